#include "platform/win32/registry.hpp"

namespace hm::platform::win32 {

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

}

std::optional<RegistryValue> read_registry_value(HKEY root, const std::wstring& subkey, const std::wstring& name)
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    RegistryKey key(opened);

    RegistryValue value;
    value.data.resize(2048);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(value.data.size());
        LSTATUS status = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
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
