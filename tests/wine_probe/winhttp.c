/* A native winhttp.dll of our own, known by the one function it exports. */
#include <windows.h>

__declspec(dllexport) int hollowmere_probe_native(void) { return 1; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
