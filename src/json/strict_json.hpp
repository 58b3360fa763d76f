#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

// A reader failure: a short phrase naming what was expected or found, and
// where. describe() gives "phrase at line L column C".
struct ReadError {
    std::string what;
    Position at;
    std::string describe() const;
};

// One parsed JSON value with where it began. Numbers keep their text so that
// each record decides which forms and ranges it allows.
struct Node {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    Position at;
    bool boolean = false;
    std::string text;  // string value, or the number as written
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;  // keys unique, in order
    std::vector<Position> key_positions;

    // Defined out of line: clang instantiates the containers of the still
    // incomplete Node otherwise.
    Node();
    Node(const Node&);
    Node(Node&&) noexcept;
    Node& operator=(const Node&);
    Node& operator=(Node&&) noexcept;
    ~Node();

    const Node* member(std::string_view key) const;
    std::string_view type_name() const;
};

// Reads exactly one JSON value surrounded by optional white space. Rejects
// repeated keys (at the repeated key), trailing text, empty input, invalid
// UTF-8 and nesting deeper than 512.
std::expected<Node, ReadError> parse(std::string_view text);

// Typed readers for record fields. Each error names what was expected and
// what was found, at the value's position.
std::expected<bool, ReadError> as_bool(const Node& n);
std::expected<std::string, ReadError> as_string(const Node& n);
std::expected<std::uint64_t, ReadError> as_unsigned(const Node& n, std::uint64_t max, std::string_view what);
std::expected<std::int64_t, ReadError> as_signed(const Node& n);
std::expected<double, ReadError> as_double(const Node& n);
std::expected<std::vector<std::string>, ReadError> as_string_array(const Node& n);
std::expected<void, ReadError> expect_object(const Node& n);
ReadError missing_key(const Node& object, std::string_view key);

}
