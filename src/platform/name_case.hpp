#pragma once

#include <string>
#include <string_view>

namespace hm::platform {

// A name as Windows' file systems compare names: each character upper-cased
// by its simple Unicode mapping, without any language's special rules. Two
// names with the same result are one name on Windows. The same on every
// platform, since the archives the companion unpacks are meant for a Windows
// game folder.
std::string windows_name_fold(std::string_view utf8);

}
