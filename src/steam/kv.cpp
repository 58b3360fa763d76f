#include "steam/kv.hpp"

#include <optional>
#include <utility>

#include "text/text.hpp"

namespace hm {

KvValue::KvValue() : m_kind(Kind::Block) {}

KvValue KvValue::text(std::string text)
{
    KvValue v;
    v.m_kind = Kind::Text;
    v.m_text = std::move(text);
    return v;
}

KvValue KvValue::block(std::vector<KvEntry> entries)
{
    KvValue v;
    v.m_entries = std::move(entries);
    return v;
}

KvValue::KvValue(const KvValue& other) = default;
KvValue::KvValue(KvValue&& other) noexcept = default;
KvValue& KvValue::operator=(const KvValue& other) = default;
KvValue& KvValue::operator=(KvValue&& other) noexcept = default;

KvValue::~KvValue()
{
    // The reader puts no limit on nesting, so a default destructor could run
    // out of stack on a hostile file. Children are moved onto a work list and
    // released one level at a time instead.
    if (m_entries.empty())
        return;
    std::vector<std::vector<KvEntry>> pending;
    pending.push_back(std::move(m_entries));
    while (!pending.empty()) {
        std::vector<KvEntry> entries = std::move(pending.back());
        pending.pop_back();
        for (auto& entry : entries) {
            if (!entry.value.m_entries.empty())
                pending.push_back(std::move(entry.value.m_entries));
        }
    }
}

const KvValue* KvValue::get(std::string_view key) const
{
    if (m_kind != Kind::Block)
        return nullptr;
    for (const auto& entry : m_entries) {
        if (text::iequals_ascii(entry.key, key))
            return &entry.value;
    }
    return nullptr;
}

bool KvValue::operator==(const KvValue& other) const
{
    return m_kind == other.m_kind && m_text == other.m_text && m_entries == other.m_entries;
}

namespace {

enum class TokenKind { Open, Close, Conditional, End, String };

struct Token {
    TokenKind kind;
    std::string text;
};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : m_text(text)
    {
        // A single leading byte-order mark.
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_pos = 3;
    }

    std::uint64_t line() const { return m_line; }

    std::expected<Token, KvError> next()
    {
        for (;;) {
            skip_whitespace();
            if (m_pos >= m_text.size())
                return Token { TokenKind::End, {} };
            char c = m_text[m_pos];
            switch (c) {
            case '{':
                ++m_pos;
                return Token { TokenKind::Open, {} };
            case '}':
                ++m_pos;
                return Token { TokenKind::Close, {} };
            case '"':
                return quoted();
            case '[':
                return conditional();
            case '/':
                if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
                    skip_comment();
                    continue;
                }
                return unquoted();
            default:
                return unquoted();
            }
        }
    }

private:
    // The length of the white-space character at `pos`, or 0 when there is none.
    std::size_t whitespace_length(std::size_t pos) const
    {
        auto b = static_cast<unsigned char>(m_text[pos]);
        if (b < 0x80)
            return text::is_unicode_whitespace(b) ? 1 : 0;
        std::size_t next = pos;
        auto c = text::decode_utf8(m_text, next);
        if (!c || !text::is_unicode_whitespace(*c))
            return 0;
        return next - pos;
    }

    void skip_whitespace()
    {
        while (m_pos < m_text.size()) {
            std::size_t n = whitespace_length(m_pos);
            if (n == 0)
                return;
            if (m_text[m_pos] == '\n')
                ++m_line;
            m_pos += n;
        }
    }

    void skip_comment()
    {
        auto end = m_text.find('\n', m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end;
    }

    std::expected<Token, KvError> quoted()
    {
        const std::uint64_t start_line = m_line;
        ++m_pos;
        std::string out;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"')
                return Token { TokenKind::String, std::move(out) };
            if (c == '\n') {
                ++m_line;
                out += c;
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                break;
            char e = m_text[m_pos];
            switch (e) {
            case '"': out += '"'; ++m_pos; break;
            case '\\': out += '\\'; ++m_pos; break;
            case 'n': out += '\n'; ++m_pos; break;
            case 't': out += '\t'; ++m_pos; break;
            default:
                // Any other character keeps the backslash; the character
                // itself is read by the loop, so a line feed is counted there.
                out += '\\';
                break;
            }
        }
        return std::unexpected(KvError { "unterminated string", start_line });
    }

    std::expected<Token, KvError> conditional()
    {
        const std::uint64_t start_line = m_line;
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == ']')
                return Token { TokenKind::Conditional, {} };
            if (c == '\n')
                break;
        }
        return std::unexpected(KvError { "unterminated [conditional]", start_line });
    }

    std::expected<Token, KvError> unquoted()
    {
        std::size_t start = m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '"' || c == '{' || c == '}' || whitespace_length(m_pos) != 0)
                break;
            ++m_pos;
        }
        return Token { TokenKind::String, std::string(m_text.substr(start, m_pos - start)) };
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::uint64_t m_line = 1;
};

std::string quoted_key(const std::string& key) { return "\"" + key + "\""; }

// A block being read, and the key its parent will file it under.
struct Frame {
    std::vector<KvEntry> entries;
    std::string key;
};

}

std::expected<KvValue, KvError> parse_kv(std::string_view text)
{
    Tokenizer tokens(text);
    auto fail = [&](std::string message) { return std::unexpected(KvError { std::move(message), tokens.line() }); };

    // An explicit stack rather than recursion: nesting depth is unlimited.
    std::vector<Frame> stack(1);
    for (;;) {
        auto token = tokens.next();
        if (!token)
            return std::unexpected(token.error());
        const bool top_level = stack.size() == 1;
        switch (token->kind) {
        case TokenKind::End:
            if (!top_level)
                return fail("unexpected end of file, missing '}'");
            return KvValue::block(std::move(stack.front().entries));
        case TokenKind::Close:
            if (top_level)
                return fail("unbalanced '}'");
            {
                Frame done = std::move(stack.back());
                stack.pop_back();
                stack.back().entries.push_back(KvEntry { std::move(done.key), KvValue::block(std::move(done.entries)) });
            }
            continue;
        case TokenKind::Open:
            return fail("expected key, found '{'");
        case TokenKind::Conditional:
            // Also covers a conditional standing after a value: it belongs to nothing.
            continue;
        case TokenKind::String:
            break;
        }

        std::string key = std::move(token->text);
        auto value = tokens.next();
        if (!value)
            return std::unexpected(value.error());
        if (value->kind == TokenKind::Conditional) {
            // The condition is never evaluated: the block is always kept.
            value = tokens.next();
            if (!value)
                return std::unexpected(value.error());
            if (value->kind != TokenKind::Open)
                return fail("expected '{' after conditional for key " + quoted_key(key));
        }
        switch (value->kind) {
        case TokenKind::String:
            stack.back().entries.push_back(KvEntry { std::move(key), KvValue::text(std::move(value->text)) });
            break;
        case TokenKind::Open:
            stack.push_back(Frame { {}, std::move(key) });
            break;
        case TokenKind::Close:
        case TokenKind::End:
            return fail("key " + quoted_key(key) + " has no value");
        case TokenKind::Conditional:
            break; // handled above
        }
    }
}

}
