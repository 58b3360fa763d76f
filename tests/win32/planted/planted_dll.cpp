// A DLL that tests drop beside a program under a system DLL's name (or a
// name of its own), as an attacker could in a Downloads folder. Loading it
// is all it does: it then creates the file that HOLLOWMERE_TEST_PLANTED_MARKER
// names, so a test can tell whether any process loaded it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t marker[MAX_PATH] = {};
    DWORD length = ::GetEnvironmentVariableW(L"HOLLOWMERE_TEST_PLANTED_MARKER", marker, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        HANDLE file = ::CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
    }
    return TRUE;
}
