/*
 * Splits shell command text into tokens the way a POSIX shell would read it: words and the
 * operators ";", "&&", "||", line breaks, "&", "|", "|&" and parentheses, with comments and
 * redirections dropped. One Tokenizer walks the text once, building the current ShellWord from
 * literal and variable pieces; finish_word turns it into a Word token only if some character was
 * read. Each word records where an unquoted leading NAME= ends and whether only running the shell
 * could tell its value. A word still open when the text ends, or at an unclosed quote or trailing
 * backslash, is dropped.
 */
#include "proton/shell_words.hpp"

namespace hm {

namespace {

// Only ASCII letters, digits and underscores count, so any byte of a UTF-8 letter ends a name.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// For example "_x1" passes, while "1x" and "" fail.
bool is_valid_name(std::string_view name)
{
    if (name.empty() || !is_name_start(name[0]))
        return false;
    for (char c : name) {
        if (!is_name_char(c))
            return false;
    }
    return true;
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : m_text(text) { }

    // Each case advances m_pos itself. "&&" and "||" become Sequence tokens just like ";", while a
    // lone "|" or "|&" becomes Pipe.
    std::vector<ShellToken> tokens()
    {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            switch (c) {
            case ' ':
            case '\t':
                finish_word();
                ++m_pos;
                break;
            case '\n':
            case ';':
                operator_token(ShellTokenKind::Sequence, 1);
                break;
            case '&':
                if (next_is('&'))
                    operator_token(ShellTokenKind::Sequence, 2);
                else
                    operator_token(ShellTokenKind::Background, 1);
                break;
            case '|':
                if (next_is('|'))
                    operator_token(ShellTokenKind::Sequence, 2);
                else
                    operator_token(ShellTokenKind::Pipe, next_is('&') ? 2 : 1);
                break;
            case '(':
                operator_token(ShellTokenKind::OpenSubshell, 1);
                break;
            case ')':
                operator_token(ShellTokenKind::CloseSubshell, 1);
                break;
            case '<':
            case '>':
                redirection();
                break;
            case '#':
                // A "#" starts a comment only at the start of a word; the skip stops at the
                // newline, so that newline still yields a Sequence. Inside a word, as in "a#b", it
                // is plain text.
                if (!m_in_word) {
                    std::size_t end = m_text.find('\n', m_pos);
                    m_pos = end == std::string_view::npos ? m_text.size() : end;
                    break;
                }
                literal(c, false);
                ++m_pos;
                break;
            // An escaped character is quoted, so it ends any assignment name. Backslash-newline
            // joins lines and adds nothing.
            case '\\':
                if (m_pos + 1 >= m_text.size())
                    return end_inside_word();
                if (m_text[m_pos + 1] != '\n')
                    literal(m_text[m_pos + 1], true);
                m_pos += 2;
                break;
            case '\'': {
                // Single quotes keep everything literally up to the next quote, with no escapes
                // inside.
                std::size_t close = m_text.find('\'', m_pos + 1);
                if (close == std::string_view::npos)
                    return end_inside_word();
                quoted_text(m_text.substr(m_pos + 1, close - m_pos - 1));
                m_pos = close + 1;
                break;
            }
            case '"':
                if (!double_quoted())
                    return end_inside_word();
                break;
            case '$':
                dollar();
                break;
            case '`':
                // The word is marked, but reading goes on so that later operators are still seen.
                needs_the_shell();
                literal(c, false);
                ++m_pos;
                break;
            default:
                literal(c, false);
                ++m_pos;
                break;
            }
        }
        // A normal end also drops the last word: "A=1 %command%" yields only the A=1 word, because
        // "%command%" is never followed by a blank or an operator.
        return end_inside_word();
    }

private:
    bool next_is(char c) const { return m_pos + 1 < m_text.size() && m_text[m_pos + 1] == c; }

    std::vector<ShellToken> end_inside_word()
    {
        // The word the text ends in, if any, is part of the game's command.
        m_word = ShellWord {};
        m_in_word = false;
        return std::move(m_tokens);
    }

    void finish_word()
    {
        if (m_in_word)
            m_tokens.push_back(ShellToken { ShellTokenKind::Word, std::move(m_word) });
        m_word = ShellWord {};
        m_in_word = false;
        m_name_so_far = true;
    }

    void operator_token(ShellTokenKind kind, std::size_t length)
    {
        finish_word();
        m_tokens.push_back(ShellToken { kind, {} });
        m_pos += length;
    }

    // Literal text joins the last piece unless that piece is a variable, so "a$Xb" gives the
    // pieces "a", X and "b".
    void append_text(std::string_view text)
    {
        if (m_word.pieces.empty() || m_word.pieces.back().is_variable)
            m_word.pieces.push_back(ShellPiece {});
        m_word.pieces.back().text += text;
        m_in_word = true;
    }

    // A variable counts as one character. That is enough to tell an empty word from a non-empty
    // one, and since a variable ends name tracking, assigned_name_length only ever counts literal
    // characters.
    std::size_t word_length() const
    {
        std::size_t length = 0;
        for (const auto& piece : m_word.pieces)
            length += piece.is_variable ? 1 : piece.text.size();
        return length;
    }

    // Tracks whether the word so far is an unquoted NAME. In "FOO=bar" the first "=" sets
    // assigned_name_length to 3. In "=x" or "1A=x" no name is recorded, and any later "=" is plain
    // text.
    void literal(char c, bool quoted)
    {
        if (quoted) {
            m_name_so_far = false;
        } else if (m_name_so_far) {
            const bool empty = word_length() == 0;
            if (c == '=' && !empty) {
                m_word.assigned_name_length = word_length();
                m_name_so_far = false;
            } else if (!(empty ? is_name_start(c) : is_name_char(c))) {
                m_name_so_far = false;
            }
        }
        append_text(std::string_view(&c, 1));
    }

    void quoted_text(std::string_view text)
    {
        m_name_so_far = false;
        append_text(text);
    }

    void variable(std::string name)
    {
        m_name_so_far = false;
        m_word.pieces.push_back(ShellPiece { .is_variable = true, .text = std::move(name) });
        m_in_word = true;
    }

    void needs_the_shell()
    {
        m_word.needs_the_shell = true;
        m_in_word = true;
    }

    // $NAME, ${NAME} and the shell's special parameters; any other "$"
    // stays as written. $(...) and other ${...} forms mark the word.
    void dollar()
    {
        // For "$(" the word is marked and the "$" kept as text; the "(" is then read on the next
        // pass, outside quotes as an OpenSubshell.
        const std::size_t start = m_pos;
        ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '(')
            needs_the_shell();
        if (m_pos < m_text.size() && is_name_start(m_text[m_pos])) {
            std::size_t end = m_pos;
            while (end < m_text.size() && is_name_char(m_text[end]))
                ++end;
            variable(std::string(m_text.substr(m_pos, end - m_pos)));
            m_pos = end;
            return;
        }
        // ${NAME} needs a closing brace and a valid name between the braces. Forms such as
        // "${A:-b}" or "${#A}" mark the word, and their characters are then read as ordinary text.
        if (m_pos < m_text.size() && m_text[m_pos] == '{') {
            std::size_t close = m_text.find('}', m_pos);
            if (close != std::string_view::npos && is_valid_name(m_text.substr(m_pos + 1, close - m_pos - 1))) {
                variable(std::string(m_text.substr(m_pos + 1, close - m_pos - 1)));
                m_pos = close + 1;
                return;
            }
            needs_the_shell();
        }
        constexpr std::string_view special_parameters = "0123456789@*#?-$!";
        if (m_pos < m_text.size() && special_parameters.find(m_text[m_pos]) != std::string_view::npos) {
            // Positional and special parameters are empty here.
            variable(std::string());
            ++m_pos;
            return;
        }
        m_pos = start + 1;
        literal('$', false);
    }

    // Returns false when the closing quote is missing.
    bool double_quoted()
    {
        // From the opening quote on, the word can no longer be an assignment name. "$" expansions
        // still apply, and a backquote marks the word.
        m_name_so_far = false;
        m_in_word = true;
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\\' && m_pos + 1 < m_text.size()) {
                char next = m_text[m_pos + 1];
                // Inside double quotes a backslash escapes only these.
                if (next == '\n') {
                    m_pos += 2;
                    continue;
                }
                if (std::string_view("\"\\$`").find(next) != std::string_view::npos) {
                    append_text(std::string_view(&next, 1));
                    m_pos += 2;
                    continue;
                }
            }
            if (c == '$') {
                dollar();
                m_name_so_far = false;
                continue;
            }
            if (c == '`')
                needs_the_shell();
            append_text(std::string_view(&c, 1));
            ++m_pos;
        }
        return false;
    }

    // A redirection and its target take no part in the environment: an
    // all-digit word before it is its descriptor, the next word its file.
    void redirection()
    {
        // In "2>/dev/null" the all-digit word "2" is discarded; in "a>b" the word "a" is kept as a
        // Word. A descriptor made from a variable, as in "$X>f", is not treated as one.
        bool descriptor = m_in_word && !m_word.pieces.empty();
        for (const auto& piece : m_word.pieces) {
            for (char c : piece.text)
                descriptor = descriptor && !piece.is_variable && c >= '0' && c <= '9';
        }
        if (descriptor) {
            m_word = ShellWord {};
            m_in_word = false;
            m_name_so_far = true;
        } else {
            finish_word();
        }
        // This also covers forms such as ">>", "2>&1", "<&-" and ">|". In "2>&1" the characters
        // ">&" are skipped here and "1" is taken as the target.
        while (m_pos < m_text.size() && std::string_view("<>&|-").find(m_text[m_pos]) != std::string_view::npos)
            ++m_pos;
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
        // The target: up to the next blank or operator, quotes kept together.
        constexpr std::string_view word_ends = " \t\n;&|()<>";
        // The target is skipped unread, so any "$" or backquote in it neither expands nor marks
        // anything. A backslash skips itself and the character after it.
        while (m_pos < m_text.size() && word_ends.find(m_text[m_pos]) == std::string_view::npos) {
            char c = m_text[m_pos];
            if (c == '\'' || c == '"') {
                std::size_t close = m_text.find(c, m_pos + 1);
                m_pos = close == std::string_view::npos ? m_text.size() : close + 1;
                continue;
            }
            m_pos += c == '\\' ? 2 : 1;
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::vector<ShellToken> m_tokens;
    ShellWord m_word;
    bool m_in_word = false;
    // Still reading an unquoted NAME at the start of the word.
    bool m_name_so_far = true;
};

}

// A fresh Tokenizer is made for each call, because tokens() moves its tokens out and leaves its
// position at the end of the text.
std::vector<ShellToken> shell_tokens(std::string_view text) { return Tokenizer(text).tokens(); }

bool is_shell_name(std::string_view name) { return is_valid_name(name); }

}
