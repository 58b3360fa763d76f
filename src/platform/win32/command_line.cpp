#include "platform/win32/command_line.hpp"

namespace hm::platform {

std::wstring quote_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote must not escape it.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args)
{
    std::wstring line = quote_argument(program);
    for (const auto& a : args) {
        line.push_back(L' ');
        line += quote_argument(a);
    }
    return line;
}

}
