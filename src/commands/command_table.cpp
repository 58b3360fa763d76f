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

static Reply reply_from(const Rejection& rejection)
{
    if (auto* arg = std::get_if<ArgumentError>(&rejection))
        return Reply { Reply::Status::Rejected, arg->text };
    return reply_from(CommandResult(std::unexpected(std::get<CommandError>(rejection))));
}

static Reply carry_out(Context& ctx, std::string_view name, const CommandEntry& entry, const Json& args)
{
    Args typed(name, args);
    auto prepared = entry.prepare(ctx, typed);
    if (!prepared)
        return reply_from(prepared.error());
    return reply_from(run_work(ctx, entry.locking, *prepared));
}

void CommandTable::dispatch(Context& ctx, BlockingPool& pool, std::string_view name, const Json& args,
    std::function<void(Reply)> respond) const
{
    const CommandEntry* entry = find(name);
    if (!entry) {
        respond(Reply { Reply::Status::Rejected, "command " + std::string(name) + " not found" });
        return;
    }
    if (entry->runs_on == RunsOn::MainThread) {
        respond(carry_out(ctx, name, *entry, args));
        return;
    }
    pool.submit([&ctx, entry, name = std::string(name), args, respond = std::move(respond)] {
        Reply reply;
        try {
            reply = carry_out(ctx, name, *entry, args);
        } catch (const std::exception& e) {
            reply = reply_from(CommandResult(std::unexpected(CommandError::io("background task failed",
                SystemError::custom(std::string("the task stopped with an exception: ") + e.what())))));
        } catch (...) {
            reply = reply_from(CommandResult(std::unexpected(CommandError::io("background task failed",
                SystemError::custom("the task stopped with an unknown exception")))));
        }
        respond(std::move(reply));
    });
}

}
