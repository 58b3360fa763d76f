#include "platform/dll_search.hpp"

namespace hm::platform {

// The dynamic linker finds shared libraries through its own configuration,
// never in the program's folder.
void load_libraries_from_the_system_folder_only() {}

}
