#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict_json.hpp"

namespace hm {

// The keys of one service record, read by the record's own rules: unknown
// keys are ignored (the reader already refused repeated ones), a required key
// must be there, and null counts only where a key allows it.
class RecordFields {
public:
    static std::expected<RecordFields, json::ReadError> of(const json::Node& document)
    {
        auto is_object = json::expect_object(document);
        if (!is_object)
            return std::unexpected(is_object.error());
        return RecordFields(document);
    }

    // The value of a key that must be present; null is a value like any other.
    std::expected<const json::Node*, json::ReadError> required(std::string_view key) const
    {
        if (const json::Node* value = m_object->member(key))
            return value;
        return std::unexpected(json::missing_key(*m_object, key));
    }

    // The value, or nothing when the key is absent or null.
    const json::Node* nullable(std::string_view key) const
    {
        const json::Node* value = m_object->member(key);
        return value && value->type != json::Node::Type::Null ? value : nullptr;
    }

    // The value, or nothing when the key is absent; null stays a value, for
    // keys that must not be null.
    const json::Node* optional(std::string_view key) const { return m_object->member(key); }

private:
    explicit RecordFields(const json::Node& object) : m_object(&object) {}
    const json::Node* m_object;
};

// Reads the value with `read` when there is one.
template<class Read>
auto read_if_present(const json::Node* value, Read read)
    -> std::expected<std::optional<typename decltype(read(*value))::value_type>, json::ReadError>
{
    using Value = typename decltype(read(*value))::value_type;
    if (!value)
        return std::optional<Value>();
    auto result = read(*value);
    if (!result)
        return std::unexpected(result.error());
    return std::optional<Value>(std::move(*result));
}

inline constexpr std::string_view unsigned_32_bit = "an unsigned 32-bit integer";
inline constexpr std::string_view unsigned_64_bit = "an unsigned 64-bit integer";

inline auto as_u32(const json::Node& n)
{
    return json::as_unsigned(n, std::numeric_limits<std::uint32_t>::max(), unsigned_32_bit);
}

inline auto as_u64(const json::Node& n)
{
    return json::as_unsigned(n, std::numeric_limits<std::uint64_t>::max(), unsigned_64_bit);
}

}
