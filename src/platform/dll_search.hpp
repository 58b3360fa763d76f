#pragma once

namespace hm::platform {

// Has every later load of a DLL by its bare name search the system folder
// only, so that a DLL dropped beside the executable (in a Downloads folder,
// say) is never loaded in place of the system's own. Called first thing at
// start-up. Windows: System32 only. Elsewhere there is nothing to do.
void load_libraries_from_the_system_folder_only();

}
