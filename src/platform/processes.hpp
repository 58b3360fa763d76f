#pragma once

#include <string_view>

namespace hm::platform {

// Whether a running process was started with an argument whose last path
// component (after "/" or "\") equals the name, ASCII case ignored. On Linux
// a Windows game runs under a compatibility layer, so its executable shows
// up as an argument rather than as the process image. Never fails: what
// cannot be read counts as not running.
bool process_with_argument_running(std::string_view executable_name);

// The same test on one command line: arguments separated by NUL bytes.
bool command_line_names(std::string_view command_line, std::string_view executable_name);

}
