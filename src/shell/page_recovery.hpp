#pragma once

#include <chrono>
#include <deque>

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

// A renderer that stopped answering is reported every few seconds until it
// answers again. One report is no reason to act (a long script, a busy
// system); only a hang that goes on is.
class HangWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Reports this far apart belong to one hang.
    static constexpr Clock::duration same_hang = std::chrono::seconds(10);
    // The report of a hang on which the page is loaded again.
    static constexpr int reports_before_reload = 4;

    // True when the hang has gone on long enough to reload the page.
    bool reported(Clock::time_point now);
    void reset() { m_reports = 0; }

private:
    int m_reports = 0;
    Clock::time_point m_last {};
};

}
