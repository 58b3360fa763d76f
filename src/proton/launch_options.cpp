#include "proton/launch_options.hpp"

#include <functional>
#include <map>
#include <vector>

#include "proton/shell_words.hpp"

namespace hm {

namespace {

constexpr std::string_view command_placeholder = "%command%";

struct Variable {
    std::optional<std::string> value;
    bool exported = false;
};
using Variables = std::map<std::string, Variable, std::less<>>;

struct Expanded {
    std::string text;
    std::size_t assigned_name_length = 0;
};

Expanded expand(const ShellWord& word, const Variables& variables)
{
    Expanded out { .assigned_name_length = word.assigned_name_length };
    for (const auto& piece : word.pieces) {
        if (!piece.is_variable) {
            out.text += piece.text;
            continue;
        }
        auto found = variables.find(piece.text);
        if (found != variables.end() && found->second.value)
            out.text += *found->second.value;
    }
    return out;
}

bool is_reserved_word(std::string_view word)
{
    for (std::string_view reserved :
        { "{", "}", "!", "if", "then", "else", "elif", "fi", "do", "done", "while", "until" }) {
        if (word == reserved)
            return true;
    }
    return false;
}

// The words of one simple command, expanded as the shell runs it.
std::vector<Expanded> expand_command(const std::vector<ShellWord>& words, const Variables& variables)
{
    std::vector<Expanded> out;
    for (const auto& word : words) {
        Expanded expanded = expand(word, variables);
        // Reserved words open or close a compound command around the
        // simple one; only where a command word may stand.
        if (out.empty() && expanded.assigned_name_length == 0 && is_reserved_word(expanded.text))
            continue;
        out.push_back(std::move(expanded));
    }
    return out;
}

std::pair<std::string, std::string> split_assignment(const std::string& text, std::size_t name_length)
{
    return { text.substr(0, name_length), text.substr(name_length + 1) };
}

// Called with a variable's name before it changes.
using BeforeChange = std::function<void(const std::string&)>;

// Commands that have the shell run text it makes up as it goes.
bool runs_made_up_text(std::string_view command) { return command == "eval" || command == "source" || command == "."; }

// The command word of a simple command: the first word after its
// assignments, or nothing.
const Expanded* command_word(const std::vector<Expanded>& words)
{
    for (const auto& word : words) {
        if (word.assigned_name_length == 0)
            return &word;
    }
    return nullptr;
}

// What a command run in this shell does to its variables: bare assignments,
// export and unset. Any other command runs as its own process.
void run_in_shell(const std::vector<Expanded>& words, Variables& variables, const BeforeChange& before_change)
{
    std::size_t i = 0;
    while (i < words.size() && words[i].assigned_name_length > 0)
        ++i;
    if (i == words.size()) {
        for (const auto& word : words) {
            auto [name, value] = split_assignment(word.text, word.assigned_name_length);
            before_change(name);
            variables[name].value = std::move(value);
        }
        return;
    }
    const std::string& command = words[i].text;
    if (command == "export") {
        bool unexport = false;
        for (++i; i < words.size(); ++i) {
            const std::string& argument = words[i].text;
            if (argument.starts_with('-')) {
                unexport = unexport || argument.find('n') != std::string::npos;
                continue;
            }
            std::size_t equals = argument.find('=');
            std::string name = argument.substr(0, equals);
            if (!is_shell_name(name))
                continue;
            before_change(name);
            Variable& variable = variables[name];
            if (equals != std::string::npos)
                variable.value = argument.substr(equals + 1);
            variable.exported = !unexport;
        }
    } else if (command == "unset") {
        for (++i; i < words.size(); ++i) {
            if (!words[i].text.starts_with('-')) {
                before_change(words[i].text);
                variables.erase(words[i].text);
            }
        }
    }
}

// The environment after "env" with the arguments from `i`: options, then
// NAME=value operands. Returns where its command begins, or nothing when
// the options cannot be followed (-S, unknown options).
std::optional<std::size_t> run_env(const std::vector<Expanded>& words, std::size_t i, Variables& environment)
{
    const std::string_view long_options[] = { "ignore-environment", "null", "unset", "chdir", "debug" };
    for (; i < words.size(); ++i) {
        const std::string& argument = words[i].text;
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument == "-") {
            environment.clear();
            continue;
        }
        if (argument.starts_with("--")) {
            std::string_view option = std::string_view(argument).substr(2);
            std::optional<std::string> value;
            if (std::size_t equals = option.find('='); equals != std::string_view::npos) {
                value = std::string(option.substr(equals + 1));
                option = option.substr(0, equals);
            }
            // Long options may be shortened while they stay unambiguous.
            std::string_view matched;
            int matches = 0;
            for (std::string_view known : long_options) {
                if (!option.empty() && known.starts_with(option)) {
                    matched = known;
                    ++matches;
                }
                if (known == option) {
                    matched = known;
                    matches = 1;
                    break;
                }
            }
            if (matches != 1)
                return std::nullopt;
            if (matched == "ignore-environment") {
                environment.clear();
            } else if (matched == "unset" || matched == "chdir") {
                if (!value) {
                    if (++i >= words.size())
                        return std::nullopt;
                    value = words[i].text;
                }
                if (matched == "unset")
                    environment.erase(*value);
            }
            continue;
        }
        if (argument.size() > 1 && argument.starts_with('-')) {
            for (std::size_t j = 1; j < argument.size(); ++j) {
                char option = argument[j];
                if (option == 'i') {
                    environment.clear();
                } else if (option == '0' || option == 'v') {
                } else if (option == 'u' || option == 'C') {
                    std::string value = argument.substr(j + 1);
                    if (value.empty()) {
                        if (++i >= words.size())
                            return std::nullopt;
                        value = words[i].text;
                    }
                    if (option == 'u')
                        environment.erase(value);
                    break;
                } else {
                    return std::nullopt;
                }
            }
            continue;
        }
        break;
    }
    for (; i < words.size(); ++i) {
        const std::string& argument = words[i].text;
        std::size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0)
            break;
        environment[argument.substr(0, equals)] = Variable { .value = argument.substr(equals + 1), .exported = true };
    }
    return i;
}

// The environment the game gets from the command that holds %command%:
// its assignments, then "env" (and "exec" or "command") before the game or
// a wrapper program.
std::optional<Variables> game_environment(const std::vector<Expanded>& words, const Variables& shell)
{
    Variables environment;
    for (const auto& [name, variable] : shell) {
        if (variable.exported && variable.value)
            environment.emplace(name, variable);
    }
    std::size_t i = 0;
    for (; i < words.size() && words[i].assigned_name_length > 0; ++i) {
        auto [name, value] = split_assignment(words[i].text, words[i].assigned_name_length);
        environment[name] = Variable { .value = std::move(value), .exported = true };
    }
    while (i < words.size()) {
        const std::string& command = words[i].text;
        if (command == "env" || command.ends_with("/env")) {
            auto next = run_env(words, i + 1, environment);
            if (!next)
                return std::nullopt;
            i = *next;
        } else if (command == "exec" || command == "command") {
            for (++i; i < words.size() && words[i].text.starts_with('-'); ++i) {
                if (command == "exec" && words[i].text == "-a")
                    ++i;
            }
        } else {
            break;
        }
    }
    return environment;
}

}

std::expected<std::optional<std::string>, LaunchOptionsUnclear> launch_options_env(std::string_view launch_options,
    std::string_view name)
{
    std::size_t placeholder = launch_options.find(command_placeholder);
    if (placeholder == std::string_view::npos)
        return std::nullopt;

    Variables variables;
    // For each open subshell, the variables it changed as they were before:
    // put back when it closes, so no subshell copies them all.
    std::vector<std::map<std::string, std::optional<Variable>, std::less<>>> saved;
    const BeforeChange before_change = [&](const std::string& changed) {
        if (saved.empty() || saved.back().contains(changed))
            return;
        auto found = variables.find(changed);
        saved.back().emplace(changed, found == variables.end() ? std::nullopt : std::optional(found->second));
    };
    std::vector<ShellWord> command;
    // A command before or after "|", or before "&", runs in a subshell.
    bool in_pipeline = false;
    bool unclear = false;
    auto finish_command = [&](ShellTokenKind ending) {
        const bool subshell = in_pipeline || ending == ShellTokenKind::Pipe || ending == ShellTokenKind::Background;
        std::vector<Expanded> words = expand_command(command, variables);
        if (const Expanded* word = command_word(words); word && runs_made_up_text(word->text))
            unclear = true;
        else if (!subshell)
            run_in_shell(words, variables, before_change);
        command.clear();
        in_pipeline = ending == ShellTokenKind::Pipe;
    };

    for (ShellToken& token : shell_tokens(launch_options.substr(0, placeholder))) {
        switch (token.kind) {
        case ShellTokenKind::Word:
            if (token.word.needs_the_shell)
                return std::unexpected(LaunchOptionsUnclear {});
            command.push_back(std::move(token.word));
            break;
        case ShellTokenKind::Sequence:
        case ShellTokenKind::Pipe:
        case ShellTokenKind::Background:
            finish_command(token.kind);
            break;
        case ShellTokenKind::OpenSubshell:
            finish_command(ShellTokenKind::Sequence);
            if (saved.size() == max_subshell_depth)
                return std::unexpected(LaunchOptionsUnclear {});
            saved.emplace_back();
            break;
        case ShellTokenKind::CloseSubshell:
            finish_command(ShellTokenKind::Sequence);
            if (!saved.empty()) {
                for (auto& [changed, before] : saved.back()) {
                    if (before)
                        variables[changed] = std::move(*before);
                    else
                        variables.erase(changed);
                }
                saved.pop_back();
            }
            break;
        }
        if (unclear)
            return std::unexpected(LaunchOptionsUnclear {});
    }

    const std::vector<Expanded> words = expand_command(command, variables);
    if (const Expanded* word = command_word(words); word && runs_made_up_text(word->text))
        return std::unexpected(LaunchOptionsUnclear {});
    auto environment = game_environment(words, variables);
    if (!environment)
        return std::nullopt;
    auto found = environment->find(name);
    if (found == environment->end() || !found->second.value)
        return std::nullopt;
    return *found->second.value;
}

}
