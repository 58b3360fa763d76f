#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steam/kv.hpp"

using namespace hm;

namespace {

KvValue text(std::string s) { return KvValue::text(std::move(s)); }
KvValue block(std::vector<KvEntry> entries) { return KvValue::block(std::move(entries)); }

KvValue parse_ok(std::string_view input)
{
    auto parsed = parse_kv(input);
    EXPECT_TRUE(parsed.has_value()) << "input: " << input << "\nerror: "
                                    << (parsed ? "" : parsed.error().message) << " at line "
                                    << (parsed ? 0 : parsed.error().line);
    return parsed ? *parsed : KvValue();
}

}

TEST(kv, texts_parse_to_the_expected_tree)
{
    struct Case {
        const char* name;
        std::string input;
        KvValue expected;
    };
    const Case cases[] = {
        { "empty text", "", block({}) },
        { "only white space and comments", " \t\r\n// a comment\n\v\f// last line without break", block({}) },
        { "unicode white space separates", "a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\x8A" "d", block({ { "a", text("b") }, { "c", text("d") } }) },
        { "byte-order mark skipped", "\xEF\xBB\xBF\"k\" \"v\"", block({ { "k", text("v") } }) },
        { "only the first byte-order mark is skipped", "\xEF\xBB\xBF\xEF\xBB\xBF k",
            // The second mark is no white space, so it starts an unquoted key.
            block({ { "\xEF\xBB\xBF", text("k") } }) },
        { "doubled backslashes", R"("path" "D:\\SteamLibrary")", block({ { "path", text("D:\\SteamLibrary") } }) },
        { "single backslash kept", R"("path" "D:\SteamLibrary")", block({ { "path", text("D:\\SteamLibrary") } }) },
        { "escapes", R"("k" "a\"b\\c\nd\te\rf\q")", block({ { "k", text("a\"b\\c\nd\te\\rf\\q") } }) },
        { "line feed inside a string", "\"k\" \"one\ntwo\"", block({ { "k", text("one\ntwo") } }) },
        { "unquoted key and value", "key value", block({ { "key", text("value") } }) },
        { "unquoted stops at quote and braces", "a\"b\" c{d e}", block({ { "a", text("b") }, { "c", block({ { "d", text("e") } }) } }) },
        { "slash and bracket inside unquoted", "a/b c[d]//e", block({ { "a/b", text("c[d]//e") } }) },
        { "single slash starts an unquoted string", "/k /v", block({ { "/k", text("/v") } }) },
        { "comment ends at the line", "// \"x\" {\n\"k\" \"v\" // trailing\n", block({ { "k", text("v") } }) },
        { "conditional then block keeps the block", "\"k\" [$WIN32] { \"a\" \"b\" }", block({ { "k", block({ { "a", text("b") } }) } }) },
        { "conditional after a text value ignored", "\"k\" \"v\" [$WIN32]\n\"k2\" \"v2\"", block({ { "k", text("v") }, { "k2", text("v2") } }) },
        { "conditional after a block ignored", "\"k\" { } [$X] \"k2\" \"v2\"", block({ { "k", block({}) }, { "k2", text("v2") } }) },
        { "conditional in key position skipped", "[$A] [$B] \"k\" \"v\"", block({ { "k", text("v") } }) },
        { "duplicate keys all kept in order", "k 1 K 2 k 3", block({ { "k", text("1") }, { "K", text("2") }, { "k", text("3") } }) },
        { "empty key and value", "\"\" \"\"", block({ { "", text("") } }) },
        { "deep nesting in file order",
            "\"a\" { \"b\" { \"c\" { \"x\" \"1\" \"y\" \"2\" } \"z\" \"3\" } }",
            block({ { "a", block({ { "b", block({ { "c", block({ { "x", text("1") }, { "y", text("2") } }) }, { "z", text("3") } }) } }) } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_ok(c.input), c.expected);
    }
}

TEST(kv, errors_carry_their_message_and_line)
{
    struct Case {
        std::string input;
        const char* message;
        std::uint64_t line;
    };
    const Case cases[] = {
        { "\"k\" \"never closed\nsecond line", "unterminated string", 1 },
        { "\n\n\"k\" \"ends after a backslash\\", "unterminated string", 3 },
        { "a\n\"k\" [$WIN32\n{ }", "unterminated [conditional]", 2 },
        { "\"k\" [$WIN32", "unterminated [conditional]", 1 },
        { "\"a\" {\n\"b\" \"c\"\n", "unexpected end of file, missing '}'", 3 },
        { "\"a\" { }\n}", "unbalanced '}'", 2 },
        { "{ }", "expected key, found '{'", 1 },
        { "\"a\" {\n { }\n}", "expected key, found '{'", 2 },
        { "\"a\" \"b\"\n\"lonely\"", "key \"lonely\" has no value", 2 },
        { "\"a\" {\n\"lonely\"\n}", "key \"lonely\" has no value", 3 },
        { "\"k\" [$WIN32] \"text\"", "expected '{' after conditional for key \"k\"", 1 },
        { "\"k\" [$WIN32]\n}", "expected '{' after conditional for key \"k\"", 2 },
        { "\"k\" [$WIN32] [$X] { }", "expected '{' after conditional for key \"k\"", 1 },
        // Line feeds inside quoted strings count.
        { "\"k\" \"a\nb\nc\" }", "unbalanced '}'", 3 },
        // A stopping line feed after an unquoted token is counted once.
        { "k v\n\n}", "unbalanced '}'", 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_kv(c.input);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), (KvError { c.message, c.line }));
    }
}

TEST(kv, get_ignores_ascii_case_only_and_returns_the_first_match)
{
    const char* manifests[] = {
        "\"AppState\" { \"installdir\" \"Graveyard Keeper 2\" }",
        "\"appstate\" { \"InstallDir\" \"Graveyard Keeper 2\" }",
        "\xEF\xBB\xBF\"APPSTATE\"\n{\n\t\"INSTALLDIR\"\t\t\"Graveyard Keeper 2\"\n}\n",
    };
    for (const char* manifest : manifests) {
        SCOPED_TRACE(manifest);
        KvValue root = parse_ok(manifest);
        const KvValue* app = root.get("AppState");
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(app->is_block());
        const KvValue* dir = app->get("installdir");
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir->as_text(), "Graveyard Keeper 2");
    }

    KvValue root = parse_ok("k first K second \"\xC3\x84\" umlaut");
    EXPECT_EQ(root.get("K")->as_text(), "first");
    // Only ASCII letters fold; other bytes must match and lengths must agree.
    EXPECT_EQ(root.get("\xC3\xA4"), nullptr);
    EXPECT_NE(root.get("\xC3\x84"), nullptr);
    EXPECT_EQ(root.get("kk"), nullptr);
    EXPECT_EQ(root.get(""), nullptr);
    // A text has no entries.
    EXPECT_EQ(root.get("k")->get("anything"), nullptr);
}

TEST(kv, very_deep_nesting_neither_recurses_nor_fails)
{
    // Nesting has no limit; a hostile file must not exhaust the stack while
    // parsing or when the tree is released.
    const int depth = 200000;
    std::string input;
    for (int i = 0; i < depth; ++i)
        input += "k{";
    input += "leaf value";
    input.append(depth, '}');
    auto parsed = parse_kv(input);
    ASSERT_TRUE(parsed.has_value());
    const KvValue* v = &*parsed;
    for (int i = 0; i < depth; ++i) {
        v = v->get("k");
        ASSERT_NE(v, nullptr);
    }
    EXPECT_EQ(v->get("leaf")->as_text(), "value");

    input.pop_back();
    auto unclosed = parse_kv(input);
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error().message, "unexpected end of file, missing '}'");
}
