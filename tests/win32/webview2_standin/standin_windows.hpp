#pragma once

// <windows.h> and the SDK's WebView2.h, as every part of the stand-in sees them.

#include <windows.h>

#include <objbase.h>

#include <WebView2.h>
