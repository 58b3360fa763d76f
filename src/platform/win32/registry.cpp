#include "platform/registry.hpp"

#include <windows.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

namespace {

class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : m_key(key) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { ::RegCloseKey(m_key); }
    HKEY get() const { return m_key; }

private:
    HKEY m_key;
};

HKEY root_key(RegistryHive hive)
{
    return hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

}

// The key is opened with KEY_READ. The buffer starts at 2048 bytes and grows
// to the size the system asks for while it answers ERROR_MORE_DATA (a value
// may change size between two tries).
std::optional<RegistryValue> registry_value(RegistryHive hive, std::string_view subkey, std::string_view name)
{
    const std::wstring wide_subkey = win32::widen(subkey);
    const std::wstring wide_name = win32::widen(name);
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root_key(hive), wide_subkey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    RegistryKey key(opened);

    RegistryValue value;
    value.data.resize(2048);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(value.data.size());
        LSTATUS status = ::RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type,
            reinterpret_cast<LPBYTE>(value.data.data()), &size);
        if (status == ERROR_MORE_DATA) {
            value.data.resize(size > value.data.size() ? size : value.data.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        value.data.resize(size);
        value.type = type;
        return value;
    }
}

}
