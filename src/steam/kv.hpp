#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace hm {

struct KvEntry;

// One value of a Steam key-value tree: a text or a block of entries in file
// order. Values are never typed further; numbers stay text.
class KvValue {
public:
    enum class Kind { Text, Block };

    // An empty block. The special members are defined out of line: clang
    // instantiates the vector of a still incomplete KvEntry otherwise.
    KvValue();
    static KvValue text(std::string text);
    static KvValue block(std::vector<KvEntry> entries);

    KvValue(const KvValue& other);
    KvValue(KvValue&& other) noexcept;
    KvValue& operator=(const KvValue& other);
    KvValue& operator=(KvValue&& other) noexcept;
    // Deeply nested trees are torn down without recursion.
    ~KvValue();

    Kind kind() const { return m_kind; }
    bool is_text() const { return m_kind == Kind::Text; }
    bool is_block() const { return m_kind == Kind::Block; }

    // Empty for a block.
    const std::string& as_text() const { return m_text; }
    // Empty for a text.
    const std::vector<KvEntry>& entries() const { return m_entries; }

    // The value of the first entry whose key equals `key` with ASCII letter
    // case ignored; null when there is none or this is a text.
    const KvValue* get(std::string_view key) const;

    bool operator==(const KvValue& other) const;

private:
    Kind m_kind;
    std::string m_text;
    std::vector<KvEntry> m_entries;
};

struct KvEntry {
    std::string key;
    KvValue value;

    bool operator==(const KvEntry&) const = default;
};

struct KvError {
    std::string message;
    // 1-based; for an unterminated string or conditional, the line it began on.
    std::uint64_t line = 1;

    bool operator==(const KvError&) const = default;
};

// Parses the whole text of a key-value file into its root block.
std::expected<KvValue, KvError> parse_kv(std::string_view text);

}
