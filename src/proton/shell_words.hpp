#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hm {

// The words and operators of a shell command line, split and unquoted as
// the POSIX shell does: blanks, single and double quotes, backslashes,
// comments, $NAME and ${NAME} (kept as variables, filled in when the
// command runs), and redirections, which are dropped with their targets.

// A piece of a word: text as written (quotes removed) or a variable whose
// value is put in when the command runs.
struct ShellPiece {
    bool is_variable = false;
    std::string text; // the variable's name when is_variable
};

struct ShellWord {
    std::vector<ShellPiece> pieces;
    // The length of NAME when the word starts with an unquoted NAME=, which
    // makes it an assignment to the shell; 0 otherwise.
    std::size_t assigned_name_length = 0;
    // The word holds a command substitution ($(...) or `...`) or a ${...}
    // other than ${NAME}: what it becomes is only known by running the
    // shell, and the pieces after that point are not read as the shell
    // would read them.
    bool needs_the_shell = false;
};

enum class ShellTokenKind {
    Word,
    // ";", "&&", "||" or a line break: the next command runs in this shell.
    Sequence,
    // "|" or "&": the command before (and, for "|", after) runs in a subshell.
    Pipe,
    Background,
    OpenSubshell,
    CloseSubshell,
};

struct ShellToken {
    ShellTokenKind kind;
    ShellWord word;
};

// The tokens of the text. A word still open where the text ends (a quote
// not closed, or no blank before the end) is left out: the text is the
// head of a longer command line, and that word runs on past it.
std::vector<ShellToken> shell_tokens(std::string_view text);

// Whether the text is a shell variable name: a letter or "_", then
// letters, digits and "_".
bool is_shell_name(std::string_view name);

}
