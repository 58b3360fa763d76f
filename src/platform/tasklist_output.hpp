#pragma once

#include <string_view>

namespace hm::platform {

// Whether the output of `tasklist /FI "IMAGENAME eq <name>" /FO CSV /NH`
// names the image: the bytes read as UTF-8 (invalid sequences replaced),
// ASCII letters lowered, and the lowered name found anywhere in it. When no
// process matches, tasklist prints an information line instead, which does
// not contain the name.
bool tasklist_output_names(std::string_view output, std::string_view image_name);

}
