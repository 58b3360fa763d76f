// Feeds arbitrary bytes to the Steam key-value reader. Besides crashes it
// checks that an accepted tree written back in quoted form reads back the
// same, and that an error always carries a known message and a line within
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "steam/kv.hpp"

namespace {

void write_quoted(std::string& out, const std::string& text)
{
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void write_block(std::string& out, const hm::KvValue& block)
{
    // Iterative, like the reader, so deep inputs do not exhaust the stack.
    struct Pending {
        const hm::KvValue* block;
        std::size_t next;
    };
    std::vector<Pending> stack { { &block, 0 } };
    while (!stack.empty()) {
        Pending& top = stack.back();
        const auto& entries = top.block->entries();
        if (top.next == entries.size()) {
            stack.pop_back();
            if (!stack.empty())
                out += "}\n";
            continue;
        }
        const hm::KvEntry& entry = entries[top.next++];
        write_quoted(out, entry.key);
        out += ' ';
        if (entry.value.is_text()) {
            write_quoted(out, entry.value.as_text());
            out += '\n';
        } else {
            out += "{\n";
            stack.push_back({ &entry.value, 0 });
        }
    }
}

bool known_message(std::string_view m)
{
    return m == "unterminated string" || m == "unterminated [conditional]" || m == "unexpected end of file, missing '}'"
        || m == "unbalanced '}'" || m == "expected key, found '{'"
        || (m.starts_with("key \"") && m.ends_with("\" has no value"))
        || m.starts_with("expected '{' after conditional for key \"");
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = hm::parse_kv(input);
    if (!parsed) {
        std::size_t lines = 1;
        for (char c : input)
            lines += c == '\n';
        if (!known_message(parsed.error().message) || parsed.error().line < 1 || parsed.error().line > lines)
            std::abort();
        return 0;
    }
    if (!parsed->is_block())
        std::abort();
    std::string written;
    write_block(written, *parsed);
    auto again = hm::parse_kv(written);
    if (!again || !(*again == *parsed))
        std::abort();
    return 0;
}
