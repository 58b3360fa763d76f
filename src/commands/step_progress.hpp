#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace hm {

class AppHandle;
class CancelSwitch;

// Beside the progress lines: how far a long step has got, for the page's bar.
inline constexpr std::string_view progress_event = "companion://progress";

// The operations whose steps report their progress.
enum class ProgressOperation { install_mod, install_app_update };

// The steps that move bytes: curl writing the file, hashing it, unpacking
// the archive; and the swap, sent once as it begins, from when the operation
// can no longer be cancelled.
enum class ProgressStep { download, verify, unpack, swap };

// Where an operation's steps report, and the switch that may stop them while
// they run. Made without an application handle it reports nothing, for
// callers that show no progress; without a switch nothing stops them.
struct ProgressTarget {
    AppHandle* app = nullptr;
    ProgressOperation operation = ProgressOperation::install_mod;
    const CancelSwitch* cancel = nullptr;
};

// Counts the bytes of one step and sends them on "companion://progress" as
// {"operation", "step", "done", "total"} ("total" null when unknown): when
// the step starts, at most once per interval while it runs, and once more
// when it has succeeded. It lives on the thread that does the work, so its
// events keep their order among that thread's progress lines. A step that
// fails simply sends nothing more.
class StepProgress {
public:
    static constexpr std::chrono::milliseconds interval { 100 };

    StepProgress(ProgressTarget target, ProgressStep step, std::optional<std::uint64_t> total);
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    // Counts bytes just done. Cheap enough for a copy loop: the clock is
    // only read after every 64 KiB.
    void add(std::uint64_t bytes)
    {
        m_done += bytes;
        if (m_done >= m_next_look)
            look();
    }

    // The count so far, for a step that measures rather than counts (the
    // size of the file curl is writing).
    void set(std::uint64_t done);

    // The step has succeeded: sends its last count.
    void finish();
    void finish_at(std::uint64_t done);

    std::uint64_t done() const { return m_done; }

private:
    static constexpr std::uint64_t look_stride = 64 * 1024;
    static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

    void look();
    void send() noexcept;

    ProgressTarget m_target;
    ProgressStep m_step;
    std::optional<std::uint64_t> m_total;
    std::uint64_t m_done = 0;
    std::uint64_t m_next_look = never;
    std::chrono::steady_clock::time_point m_last_sent;
};

}
