#pragma once

#include <string>
#include <vector>

namespace hm::platform {

// One argument written for a Windows command line so that the C runtime's
// parser (and CommandLineToArgvW) gives it back unchanged: quoted when it is
// empty or holds white space or a quote, with the backslashes before a
// quote doubled.
std::wstring quote_argument(const std::wstring& argument);

// The program followed by its quoted arguments.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}
