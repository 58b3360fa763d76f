#pragma once

// setenv and unsetenv for the Windows C runtime. The values are UTF-8 and go
// in through the wide call, so non-ASCII text survives; _wputenv_s also
// updates the process environment block that the platform layer reads.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace hm::test::detail {

inline std::wstring wide_from_utf8(const char* text)
{
    std::string bytes(text);
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end())).native();
}

}

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name))
        return 0;
    auto wide_name = hm::test::detail::wide_from_utf8(name);
    auto wide_value = hm::test::detail::wide_from_utf8(value);
    return _wputenv_s(wide_name.c_str(), wide_value.c_str()) == 0 ? 0 : (errno = EINVAL, -1);
}

inline int unsetenv(const char* name)
{
    // An empty value removes the variable.
    auto wide_name = hm::test::detail::wide_from_utf8(name);
    return _wputenv_s(wide_name.c_str(), L"") == 0 ? 0 : (errno = EINVAL, -1);
}
