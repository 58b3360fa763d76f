#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/context.hpp"
#include "errors/command_error.hpp"
#include "json/json.hpp"

namespace hm {

using CommandResult = std::expected<Json, CommandError>;

// A call the command layer refuses before any work runs: a missing or
// mistyped argument. The page gets plain text, not a CommandError.
struct ArgumentError {
    std::string text;
};

// Typed access to a call's arguments; every failure names the key and the command.
class Args {
public:
    Args(std::string_view command, const Json& json) : m_command(command), m_json(json) {}

    std::expected<std::string, ArgumentError> string(std::string_view key) const;
    // Absent and null both mean no value.
    std::expected<std::optional<std::string>, ArgumentError> optional_string(std::string_view key) const;
    std::expected<std::optional<std::uint64_t>, ArgumentError> optional_unsigned(std::string_view key) const;

private:
    ArgumentError error(std::string_view key, std::string_view what) const;
    const Json* find(std::string_view key) const;

    std::string_view m_command;
    const Json& m_json;
};

// The real work of a command, made ready by its early checks.
struct Work {
    Work(std::function<CommandResult()> run, std::optional<std::filesystem::path> game_dir = std::nullopt)
        : run(std::move(run)), game_dir(std::move(game_dir)) {}

    CommandResult operator()() const { return run(); }

    std::function<CommandResult()> run;
    // The game folder a locking command changes: other copies of the app
    // keep out of it while the work runs.
    std::optional<std::filesystem::path> game_dir;
};
using Rejection = std::variant<ArgumentError, CommandError>;

enum class RunsOn { MainThread, BlockingWorker };
enum class Locking { None, BusyLock };
// What the companion's log keeps of a call: a command that changes the game,
// the settings or the companion itself has its start and outcome written;
// one that only reads, its failures.
enum class Effect { Reads, Changes };

struct CommandEntry {
    RunsOn runs_on = RunsOn::BlockingWorker;
    Locking locking = Locking::None;
    Effect effect = Effect::Reads;
    // Reads the arguments and does the early checks (before the lock).
    std::function<std::expected<Work, Rejection>(Context&, const Args&)> prepare;
};

// What goes back to the page for one call.
struct Reply {
    enum class Status { Ok, Error, Rejected };
    Status status;
    // JSON text for Ok and Error; plain text for Rejected.
    std::string body;
};

// Serialises for the page; text that is not UTF-8 is replaced, never thrown.
std::string to_wire(const Json& value);

class BlockingPool;

class CommandTable {
public:
    void add(std::string name, CommandEntry entry);
    const CommandEntry* find(std::string_view name) const;
    std::vector<std::string> names() const;

    // Carries out one call. `respond` is called exactly once: on the calling
    // thread for main-thread commands and refusals, else on a pool thread.
    void dispatch(Context& ctx, BlockingPool& pool, std::string_view name, const Json& args,
        std::function<void(Reply)> respond) const;

private:
    std::map<std::string, CommandEntry, std::less<>> m_commands;
};

// Runs a prepared command's work under the lock protocol when it locks.
CommandResult run_work(Context& ctx, Locking locking, const Work& work);

}
