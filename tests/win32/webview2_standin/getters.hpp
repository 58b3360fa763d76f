#pragma once

// How the stand-in's getters hand out a value, as COM getters do: a null
// out-pointer is E_POINTER, a string is the caller's to free with
// CoTaskMemFree, an interface comes with a reference of its own.

#include "standin_windows.hpp"

#include <string_view>

#include "com_object.hpp"
#include "transcript.hpp"

namespace standin {

inline HRESULT give(LPWSTR* out, std::wstring_view text)
{
    if (!out)
        return E_POINTER;
    *out = co_string(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

inline HRESULT give(BOOL* out, bool value)
{
    if (!out)
        return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
}

template <typename Interface, typename Object>
HRESULT give(Interface** out, const ComPtr<Object>& object)
{
    if (!out)
        return E_POINTER;
    *out = object.Get();
    if (*out)
        (*out)->AddRef();
    return S_OK;
}

}
