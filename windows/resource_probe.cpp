// A GUI-subsystem program that only carries the companion's resources, so
// the Windows build can check them while the WebView2 shell cannot be built
// here. It shows nothing and ends at once.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
