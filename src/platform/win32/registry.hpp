#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hm::platform::win32 {

// A registry value's raw bytes and its type code.
struct RegistryValue {
    std::vector<std::byte> data;
    std::uint32_t type = 0;
};

// Reads one value of a subkey opened with KEY_READ; nothing when the key
// cannot be opened or the value cannot be read. The buffer starts at 2048
// bytes and grows to the size the system asks for while it answers
// ERROR_MORE_DATA (a value may change size between two tries).
std::optional<RegistryValue> read_registry_value(HKEY root, const std::wstring& subkey, const std::wstring& name);

}
