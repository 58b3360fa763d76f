/* Stands in for the game under Wine: loads winhttp.dll by name, as the game
   does, and says through its exit code which copy Wine gave it: 1 the one
   beside it (native), 2 Wine's own (built-in), 3 none. */
#include <windows.h>

int main(void)
{
    HMODULE module = LoadLibraryW(L"winhttp.dll");
    if (!module)
        return 3;
    return GetProcAddress(module, "hollowmere_probe_native") ? 1 : 2;
}
