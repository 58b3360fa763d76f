#pragma once

#include <future>
#include <string_view>

#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"

namespace hm::test {

// Dispatches one command as the page would and waits for its reply.
inline Reply call_and_wait(CommandTable& table, Context& ctx, BlockingPool& pool, std::string_view name,
    const Json& args)
{
    std::promise<Reply> done;
    auto reply = done.get_future();
    table.dispatch(ctx, pool, name, args, [&](Reply r) { done.set_value(std::move(r)); });
    return reply.get();
}

// The same on a pool of its own, which waits for the command's worker as it
// goes.
inline Reply call_and_wait(CommandTable& table, Context& ctx, std::string_view name, const Json& args)
{
    BlockingPool pool;
    return call_and_wait(table, ctx, pool, name, args);
}

}
