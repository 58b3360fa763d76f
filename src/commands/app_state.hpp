#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/companion_log.hpp"
#include "commands/cancel_switch.hpp"
#include "commands/recent_record.hpp"
#include "commands/step_progress.hpp"

namespace hm {

// Held by whichever game-changing command runs. It guards no data: it only
// keeps installs, removals, plug-in moves and launches apart. It is only ever
// tried, never waited for.
class BusyLock {
public:
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;
        ~Guard() = default;

    private:
        friend class BusyLock;
        Guard(std::shared_ptr<BusyLock> owner, std::unique_lock<std::mutex> lock)
            : m_owner(std::move(owner)), m_lock(std::move(lock)) {}
        // Keeps the lock alive however long the work runs.
        std::shared_ptr<BusyLock> m_owner;
        std::unique_lock<std::mutex> m_lock;
    };

    // Empty when another operation holds the lock.
    static std::optional<Guard> try_acquire(const std::shared_ptr<BusyLock>& lock)
    {
        std::unique_lock<std::mutex> l(lock->m_mutex, std::try_to_lock);
        if (!l.owns_lock())
            return std::nullopt;
        return Guard(lock, std::move(l));
    }

private:
    std::mutex m_mutex;
};

// The only state shared by commands.
struct AppState {
    std::shared_ptr<BusyLock> busy_lock = std::make_shared<BusyLock>();
    // Whether Graveyard Keeper 2 is running; asked with the lock held.
    std::function<bool()> is_game_running = [] { return false; };
    // Where notable events are written; by default nowhere (tests). The app
    // and the invoke tool aim it at this user's log.
    CompanionLog log;

    // The player may stop the mod's install and the companion's update
    // while they download.
    std::shared_ptr<CancelSwitch> mod_install_cancel = std::make_shared<CancelSwitch>();
    std::shared_ptr<CancelSwitch> app_update_cancel = std::make_shared<CancelSwitch>();

    // The mod's release record as the page last had it read, so that the
    // install that follows can read it again in the same curl run as the
    // archive.
    std::shared_ptr<RecentRecord> latest_mod_record = std::make_shared<RecentRecord>();

    const std::shared_ptr<CancelSwitch>& cancel_switch(ProgressOperation operation) const
    {
        return operation == ProgressOperation::install_mod ? mod_install_cancel : app_update_cancel;
    }
};

}
