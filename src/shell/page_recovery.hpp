#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace hm::shell {

// What to do when the process that draws the page went away: load the page
// again, or, when it keeps failing, stop trying and say so. Reloading a page
// that brings its process down every time would otherwise never end.
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { Reload, GiveUp };

    static constexpr int losses_before_giving_up = 3;
    static constexpr Clock::duration loss_window = std::chrono::minutes(1);

    // The page's process ended (a crash, memory, the player ending it).
    Action page_lost(Clock::time_point now);
    bool gave_up() const { return m_gave_up; }

private:
    std::deque<Clock::time_point> m_losses;
    bool m_gave_up = false;
};

// A renderer that stopped answering is reported again and again until it
// answers (Chromium's hang monitor repeats about every 15 seconds, other
// builds more or less often). One report is no reason to act (a long script,
// a busy system); a hang that goes on is, whatever the spacing of the
// reports.
class HangWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Reports at most this far apart belong to one hang; a longer silence
    // means the renderer answered in between.
    static constexpr Clock::duration same_hang = std::chrono::seconds(45);
    // How long a hang goes on, from its first report, before the page is
    // loaded again: reports every 5, 15 or 30 seconds reach it within half a
    // minute.
    static constexpr Clock::duration hang_before_reload = std::chrono::seconds(20);

    // True when the hang has gone on long enough to load the page again;
    // the next report then starts a new hang.
    bool reported(Clock::time_point now);
    void reset() { m_first.reset(); }

private:
    std::optional<Clock::time_point> m_first;
    Clock::time_point m_last {};
};

}
