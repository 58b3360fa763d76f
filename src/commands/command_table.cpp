#include "commands/command_table.hpp"

#include <cmath>
#include <exception>

#include "commands/app_state.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/copy_lock.hpp"

namespace hm {

std::string to_wire(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* Args::find(std::string_view key) const
{
    if (!m_json.is_object())
        return nullptr;
    auto it = m_json.find(key);
    return it == m_json.end() ? nullptr : &*it;
}

ArgumentError Args::error(std::string_view key, std::string_view what) const
{
    return ArgumentError { "invalid args `" + std::string(key) + "` for command `" + std::string(m_command)
        + "`: " + std::string(what) };
}

std::expected<std::string, ArgumentError> Args::string(std::string_view key) const
{
    const Json* value = find(key);
    if (!value)
        return std::unexpected(error(key, "missing required key"));
    if (!value->is_string())
        return std::unexpected(error(key, std::string("expected a string, found ") + value->type_name()));
    return value->get<std::string>();
}

std::expected<std::optional<std::string>, ArgumentError> Args::optional_string(std::string_view key) const
{
    const Json* value = find(key);
    if (!value || value->is_null())
        return std::optional<std::string> {};
    if (!value->is_string())
        return std::unexpected(error(key, std::string("expected a string or null, found ") + value->type_name()));
    return value->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, ArgumentError> Args::optional_unsigned(std::string_view key) const
{
    const Json* value = find(key);
    if (!value || value->is_null())
        return std::optional<std::uint64_t> {};
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        if (value->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(value->get<std::int64_t>());
        return std::unexpected(error(key, "expected a non-negative integer, found a negative number"));
    }
    if (value->is_number_float())
        return std::unexpected(error(key, "expected a non-negative integer, found a fractional number"));
    return std::unexpected(error(key, std::string("expected a non-negative integer or null, found ")
        + value->type_name()));
}

void CommandTable::add(std::string name, CommandEntry entry) { m_commands.insert_or_assign(std::move(name), std::move(entry)); }

const CommandEntry* CommandTable::find(std::string_view name) const
{
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const
{
    std::vector<std::string> out;
    for (const auto& [name, entry] : m_commands)
        out.push_back(name);
    return out;
}

CommandResult run_work(Context& ctx, Locking locking, const Work& work)
{
    if (locking == Locking::None)
        return work();
    auto guard = BusyLock::try_acquire(ctx.state.busy_lock);
    if (!guard)
        return std::unexpected(CommandError::busy());
    // Another copy of the app may be changing the same game folder.
    std::optional<platform::FileLock> other_copies;
    if (work.game_dir) {
        auto locked = lock_out_other_copies(Guarded::GameFolder, *work.game_dir);
        if (!locked)
            return std::unexpected(locked.error());
        other_copies.emplace(std::move(*locked));
    }
    if (ctx.state.is_game_running())
        return std::unexpected(CommandError::game_running());
    return work();
    // Both locks are released on every path, also when the work throws.
}

static Reply reply_from(const CommandResult& result)
{
    if (result)
        return Reply { Reply::Status::Ok, to_wire(*result) };
    return Reply { Reply::Status::Error, to_wire(result.error().to_json()) };
}

// Every call's trace in the companion's log is written here, so no command
// has to remember it.
static void log_start(const CompanionLog& log, std::string_view name, const CommandEntry& entry, const Json& args)
{
    if (entry.effect == Effect::Changes)
        log.write(std::string(name) + " " + to_wire(args) + ": started");
}

static void log_failure(const CompanionLog& log, std::string_view name, const CommandEntry& entry,
    std::string_view what)
{
    std::string event = std::string(name) + ": " + std::string(what);
    if (entry.effect == Effect::Changes)
        log.write(event);
    else
        log.write_failure_once(name, event);
}

static void log_outcome(const CompanionLog& log, std::string_view name, const CommandEntry& entry,
    const CommandResult& result)
{
    if (!result) {
        const CommandError& error = result.error();
        log_failure(log, name, entry, "failed: " + std::string(kind_code(error.kind())) + ": " + error.message());
    } else if (entry.effect == Effect::Changes) {
        log.write(std::string(name) + ": done: " + to_wire(*result));
    } else {
        log.note_success(name);
    }
}

// Runs the call; an argument error comes back in `refused` instead.
static CommandResult carry_out(Context& ctx, std::string_view name, const CommandEntry& entry, const Json& args,
    std::optional<ArgumentError>& refused)
{
    Args typed(name, args);
    auto prepared = entry.prepare(ctx, typed);
    if (!prepared) {
        if (auto* arg = std::get_if<ArgumentError>(&prepared.error())) {
            refused = *arg;
            return Json();
        }
        return std::unexpected(std::get<CommandError>(prepared.error()));
    }
    log_start(ctx.state.log, name, entry, args);
    return run_work(ctx, entry.locking, *prepared);
}

static Reply carry_out_and_log(Context& ctx, std::string_view name, const CommandEntry& entry, const Json& args)
{
    std::optional<ArgumentError> refused;
    CommandResult result;
    try {
        result = carry_out(ctx, name, entry, args, refused);
    } catch (const std::exception& e) {
        result = std::unexpected(CommandError::io("background task failed",
            SystemError::custom(std::string("the task stopped with an exception: ") + e.what())));
    } catch (...) {
        result = std::unexpected(CommandError::io("background task failed",
            SystemError::custom("the task stopped with an unknown exception")));
    }
    if (refused) {
        log_failure(ctx.state.log, name, entry, "refused: " + refused->text);
        return Reply { Reply::Status::Rejected, refused->text };
    }
    log_outcome(ctx.state.log, name, entry, result);
    return reply_from(result);
}

void CommandTable::dispatch(Context& ctx, BlockingPool& pool, std::string_view name, const Json& args,
    std::function<void(Reply)> respond) const
{
    const CommandEntry* entry = find(name);
    if (!entry) {
        std::string text = "command " + std::string(name) + " not found";
        ctx.state.log.write_failure_once(name, text);
        respond(Reply { Reply::Status::Rejected, std::move(text) });
        return;
    }
    if (entry->runs_on == RunsOn::MainThread) {
        respond(carry_out_and_log(ctx, name, *entry, args));
        return;
    }
    pool.submit([&ctx, entry, name = std::string(name), args, respond = std::move(respond)] {
        respond(carry_out_and_log(ctx, name, *entry, args));
    });
}

}
