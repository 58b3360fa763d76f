#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hm {

// Windows registry value type codes that Steam's install path may carry.
inline constexpr std::uint32_t reg_sz = 1;
inline constexpr std::uint32_t reg_expand_sz = 2;
inline constexpr std::uint32_t reg_dword = 4;
inline constexpr std::uint32_t reg_multi_sz = 7;

// The text of a registry value read as raw bytes with its type code, as a
// Steam root candidate: UTF-16LE decoded (invalid sequences replaced),
// trailing NULs removed, the NULs between the strings of a multi-string
// turned into line feeds, every forward slash made a backslash. Expandable
// strings are taken literally. Empty for a type that is not a string.
std::optional<std::string> registry_value_text(std::span<const std::byte> data, std::uint32_t type);

}
