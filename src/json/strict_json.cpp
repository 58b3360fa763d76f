#include "json/strict_json.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "text/text.hpp"

namespace hm::json {

std::string ReadError::describe() const
{
    return what + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

const Node* Node::member(std::string_view key) const
{
    for (const auto& [k, v] : members) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

std::string_view Node::type_name() const
{
    switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "a boolean";
    case Type::Number: return "a number";
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
    }
    return "a value";
}

namespace {

constexpr int max_depth = 512;

class Parser {
public:
    explicit Parser(std::string_view s) : m_s(s) {}

    std::expected<Node, ReadError> document()
    {
        skip_ws();
        if (at_end())
            return fail("expected a JSON value, found the end of the text");
        auto value = parse_value(0);
        if (!value)
            return value;
        skip_ws();
        if (!at_end())
            return fail("trailing characters after the JSON value");
        return value;
    }

private:
    bool at_end() const { return m_i >= m_s.size(); }
    char peek() const { return m_s[m_i]; }

    void advance()
    {
        if (m_s[m_i] == '\n') {
            ++m_pos.line;
            m_pos.column = 1;
            ++m_i;
            return;
        }
        // Columns count characters, not bytes.
        auto b = static_cast<unsigned char>(m_s[m_i]);
        ++m_i;
        if ((b & 0xC0) != 0x80) {
            while (m_i < m_s.size() && (static_cast<unsigned char>(m_s[m_i]) & 0xC0) == 0x80)
                ++m_i;
        }
        ++m_pos.column;
    }

    void skip_ws()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }

    std::unexpected<ReadError> fail(std::string what) const { return std::unexpected(ReadError { std::move(what), m_pos }); }
    std::unexpected<ReadError> fail_at(std::string what, Position at) const { return std::unexpected(ReadError { std::move(what), at }); }

    std::string found() const
    {
        if (at_end())
            return "the end of the text";
        if (static_cast<unsigned char>(peek()) < 0x20)
            return "a control character";
        if (auto c = character_at(m_i))
            return quoted(*c);
        return "a byte that is not UTF-8";
    }

    static std::string quoted(std::string_view text)
    {
        std::string out = "'";
        out += text;
        out += '\'';
        return out;
    }

    // The whole character at a byte offset, or nothing when the bytes there
    // are not UTF-8: quoting one byte of a longer character would show a
    // broken one.
    std::optional<std::string_view> character_at(std::size_t at) const
    {
        std::size_t end = at;
        if (!text::decode_utf8(m_s, end))
            return std::nullopt;
        return m_s.substr(at, end - at);
    }

    std::expected<Node, ReadError> parse_value(int depth)
    {
        if (depth > max_depth)
            return fail("nesting too deep");
        Node node;
        node.at = m_pos;
        if (at_end())
            return fail("expected a JSON value, found the end of the text");
        char c = peek();
        if (c == '{')
            return parse_object(std::move(node), depth);
        if (c == '[')
            return parse_array(std::move(node), depth);
        if (c == '"') {
            auto s = parse_string();
            if (!s)
                return std::unexpected(s.error());
            node.type = Node::Type::String;
            node.text = std::move(*s);
            return node;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return parse_number(std::move(node));
        if (literal("true")) {
            node.type = Node::Type::Bool;
            node.boolean = true;
            return node;
        }
        if (literal("false")) {
            node.type = Node::Type::Bool;
            return node;
        }
        if (literal("null"))
            return node;
        return fail("expected a JSON value, found " + found());
    }

    bool literal(std::string_view word)
    {
        if (m_s.substr(m_i, word.size()) != word)
            return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            advance();
        return true;
    }

    std::expected<Node, ReadError> parse_object(Node node, int depth)
    {
        node.type = Node::Type::Object;
        advance();  // {
        skip_ws();
        if (!at_end() && peek() == '}') {
            advance();
            return node;
        }
        for (;;) {
            skip_ws();
            if (at_end() || peek() != '"')
                return fail("expected a key in double quotes, found " + found());
            Position key_at = m_pos;
            auto key = parse_string();
            if (!key)
                return std::unexpected(key.error());
            if (node.member(*key))
                return fail_at("repeated key \"" + *key + "\"", key_at);
            skip_ws();
            if (at_end() || peek() != ':')
                return fail("expected ':' after a key, found " + found());
            advance();
            skip_ws();
            auto value = parse_value(depth + 1);
            if (!value)
                return value;
            node.members.emplace_back(std::move(*key), std::move(*value));
            node.key_positions.push_back(key_at);
            skip_ws();
            if (at_end())
                return fail("expected ',' or '}', found the end of the text");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') {
                advance();
                return node;
            }
            return fail("expected ',' or '}', found " + found());
        }
    }

    std::expected<Node, ReadError> parse_array(Node node, int depth)
    {
        node.type = Node::Type::Array;
        advance();  // [
        skip_ws();
        if (!at_end() && peek() == ']') {
            advance();
            return node;
        }
        for (;;) {
            skip_ws();
            auto value = parse_value(depth + 1);
            if (!value)
                return value;
            node.items.push_back(std::move(*value));
            skip_ws();
            if (at_end())
                return fail("expected ',' or ']', found the end of the text");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') {
                advance();
                return node;
            }
            return fail("expected ',' or ']', found " + found());
        }
    }

    std::expected<unsigned, ReadError> hex4()
    {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end())
                return fail("expected four hexadecimal digits, found the end of the text");
            char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return fail("expected a hexadecimal digit, found " + found());
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    std::expected<std::string, ReadError> parse_string()
    {
        advance();  // opening quote
        std::string out;
        for (;;) {
            if (at_end())
                return fail("unterminated string");
            char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in a string");
            if (c == '\\') {
                advance();
                if (at_end())
                    return fail("unterminated string");
                const std::size_t escape_at = m_i;
                char e = peek();
                advance();
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi)
                        return std::unexpected(hi.error());
                    char32_t cp = *hi;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (m_s.substr(m_i, 2) != "\\u")
                            return fail("expected a low surrogate escape");
                        advance();
                        advance();
                        auto lo = hex4();
                        if (!lo)
                            return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF)
                            return fail("invalid low surrogate escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("unpaired low surrogate escape");
                    }
                    text::append_utf8(out, cp);
                    break;
                }
                default:
                    if (auto c = character_at(escape_at))
                        return fail("invalid escape " + quoted("\\" + std::string(*c)));
                    return fail("invalid escape: a byte that is not UTF-8 after '\\'");
                }
                continue;
            }
            std::size_t j = m_i;
            if (!text::decode_utf8(m_s, j))
                return fail("invalid UTF-8 in a string");
            out.append(m_s.substr(m_i, j - m_i));
            advance();
        }
    }

    std::expected<Node, ReadError> parse_number(Node node)
    {
        std::size_t start = m_i;
        auto digits = [&] {
            std::size_t n = 0;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                advance();
                ++n;
            }
            return n;
        };
        if (peek() == '-')
            advance();
        if (at_end() || !(peek() >= '0' && peek() <= '9'))
            return fail("expected a digit, found " + found());
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return fail("leading zero in a number");
        } else {
            digits();
        }
        if (!at_end() && peek() == '.') {
            advance();
            if (digits() == 0)
                return fail("expected a digit after '.', found " + found());
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                advance();
            if (digits() == 0)
                return fail("expected a digit in the exponent, found " + found());
        }
        node.type = Node::Type::Number;
        node.text = std::string(m_s.substr(start, m_i - start));
        return node;
    }

    std::string_view m_s;
    std::size_t m_i = 0;
    Position m_pos;
};

std::unexpected<ReadError> type_error(const Node& n, std::string_view expected)
{
    return std::unexpected(ReadError { "expected " + std::string(expected) + ", found " + std::string(n.type_name()), n.at });
}

// The power of ten of the first significant digit, plus one: positive for
// values of 1 and more. Only used to tell overflow from underflow.
long long decimal_magnitude(std::string_view t)
{
    if (!t.empty() && t[0] == '-')
        t.remove_prefix(1);
    std::size_t e = t.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view ex = t.substr(e + 1);
        bool negative = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+'))
            ex.remove_prefix(1);
        for (char c : ex)
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
        t = t.substr(0, e);
    }
    std::size_t dot = t.find('.');
    std::string_view int_part = t.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view {} : t.substr(dot + 1);
    std::size_t nz = int_part.find_first_not_of('0');
    if (nz != std::string_view::npos)
        return static_cast<long long>(int_part.size() - nz) + exponent;
    std::size_t fz = frac.find_first_not_of('0');
    if (fz == std::string_view::npos)
        return -1'000'000'000;
    return -static_cast<long long>(fz) + exponent;
}

bool is_integer_form(const std::string& t) { return t.find_first_of(".eE") == std::string::npos; }

}

std::expected<Node, ReadError> parse(std::string_view text)
{
    if (!text::is_valid_utf8(text)) {
        // Point at the first bad byte.
        Position at;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t j = i;
            if (!text::decode_utf8(text, j))
                break;
            if (text[i] == '\n') {
                ++at.line;
                at.column = 1;
            } else {
                ++at.column;
            }
            i = j;
        }
        return std::unexpected(ReadError { "invalid UTF-8", at });
    }
    return Parser(text).document();
}

std::expected<bool, ReadError> as_bool(const Node& n)
{
    if (n.type != Node::Type::Bool)
        return type_error(n, "a boolean");
    return n.boolean;
}

std::expected<std::string, ReadError> as_string(const Node& n)
{
    if (n.type != Node::Type::String)
        return type_error(n, "a string");
    return n.text;
}

std::expected<std::uint64_t, ReadError> as_unsigned(const Node& n, std::uint64_t max, std::string_view what)
{
    if (n.type != Node::Type::Number)
        return type_error(n, what);
    if (!is_integer_form(n.text))
        return std::unexpected(ReadError { "expected " + std::string(what) + ", found a number with a fraction or exponent", n.at });
    if (n.text.starts_with('-'))
        return std::unexpected(ReadError { "expected " + std::string(what) + ", found a negative number", n.at });
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec != std::errc() || v > max)
        return std::unexpected(ReadError { "number out of range for " + std::string(what), n.at });
    return v;
}

std::expected<std::int64_t, ReadError> as_signed(const Node& n)
{
    if (n.type != Node::Type::Number)
        return type_error(n, "an integer");
    if (!is_integer_form(n.text))
        return std::unexpected(ReadError { "expected an integer, found a number with a fraction or exponent", n.at });
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec != std::errc())
        return std::unexpected(ReadError { "number out of range for a 64-bit integer", n.at });
    return v;
}

std::expected<double, ReadError> as_double(const Node& n)
{
    if (n.type != Node::Type::Number)
        return type_error(n, "a number");
    // from_chars ignores the process locale, which the toolkit may change.
    double v = 0;
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too large in magnitude holds no finite value; too small is zero.
        return decimal_magnitude(n.text) > 0 ? (n.text.starts_with('-') ? -HUGE_VAL : HUGE_VAL) : 0.0;
    }
    return v;
}

std::expected<std::vector<std::string>, ReadError> as_string_array(const Node& n)
{
    if (n.type != Node::Type::Array)
        return type_error(n, "an array of strings");
    std::vector<std::string> out;
    for (const auto& item : n.items) {
        if (item.type != Node::Type::String)
            return type_error(item, "a string");
        out.push_back(item.text);
    }
    return out;
}

std::expected<void, ReadError> expect_object(const Node& n)
{
    if (n.type != Node::Type::Object)
        return type_error(n, "an object");
    return {};
}

ReadError missing_key(const Node& object, std::string_view key)
{
    return ReadError { "missing key \"" + std::string(key) + "\"", object.at };
}

}
