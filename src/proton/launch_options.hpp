#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hm {

// The value that a game's Steam launch options give an environment variable
// of the game, or empty when the game gets none.
//
// Steam puts the game's own command where the options say %command% and has
// the shell run the result, so the options are read as the shell would run
// them up to that point: commands chained with ";", "&&", "||" or line
// breaks, "export" and "unset" in them, $NAME and ${NAME} expanded,
// assignments before the command word of the command that holds %command%,
// and "env" there with its options (-i, -u NAME and their long forms) and
// NAME=value operands. A wrapper program (gamemoderun and the like) passes
// the environment on; pipelines, "&" and parentheses run in a subshell,
// whose exports stay there. Options without %command% are passed to the
// game as arguments and set nothing. Steam's own environment is taken to
// lack the variable.
//
// Where the shell would have to run something to know the value (a command
// substitution, a ${...} form other than ${NAME}, eval or source, or
// subshells nested deeper than max_subshell_depth), the options cannot be
// read with certainty: the answer is `LaunchOptionsUnclear`.
struct LaunchOptionsUnclear { };
inline constexpr std::size_t max_subshell_depth = 32;

std::expected<std::optional<std::string>, LaunchOptionsUnclear> launch_options_env(std::string_view launch_options,
    std::string_view name);

}
