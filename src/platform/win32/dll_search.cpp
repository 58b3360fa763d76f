#include "platform/dll_search.hpp"

#include <windows.h>

namespace hm::platform {

void load_libraries_from_the_system_folder_only()
{
    // Nothing is left to do when it fails (an invalid flag is the only
    // documented cause): loads that matter ask for System32 by themselves.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}
