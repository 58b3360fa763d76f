#include "modpack/unpacking.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t read_chunk_size = 8192;
// Chunks are gathered into writes of this size: each write is a system call,
// and a large release would otherwise make tens of thousands of them.
constexpr std::size_t write_size = 256 * 1024;
constexpr std::uint64_t no_failure = UINT64_MAX;

// What the two threads share: the position of the earliest job that failed
// (nothing after it matters any more), and the bytes the helper wrote that
// the progress has not counted yet.
struct Shared {
    std::atomic<std::uint64_t> first_failure { no_failure };
    std::atomic<std::uint64_t> helper_bytes { 0 };

    void failed_at(std::uint64_t position)
    {
        std::uint64_t earlier = first_failure.load();
        while (position < earlier && !first_failure.compare_exchange_weak(earlier, position)) {
        }
    }
};

// One thread's share of the jobs, in the order they come, and the first of
// them that failed.
class Worker {
public:
    Worker(ZipArchive& zip, const fs::path& staging, platform::DurableFiles& durable, Shared& shared,
        const CancelSwitch* cancel, std::function<void(std::uint64_t)> count)
        : m_zip(zip), m_staging(staging), m_durable(durable), m_shared(shared), m_cancel(cancel),
          m_count(std::move(count))
    {
    }

    void run(const std::vector<UnpackJob>& jobs, const std::vector<std::uint64_t>& share)
    {
        for (std::uint64_t position : share) {
            if (stopped_before(position))
                return;
            auto done = unpack(jobs[position], position);
            if (!done) {
                m_failure.emplace(position, std::move(done).error());
                m_shared.failed_at(position);
                return;
            }
        }
    }

    const std::optional<std::pair<std::uint64_t, CommandError>>& failure() const { return m_failure; }

private:
    // A job after an earlier failure is left; a stop the player asked is
    // this job's failure.
    bool stopped_before(std::uint64_t position)
    {
        if (position > m_shared.first_failure.load(std::memory_order_relaxed))
            return true;
        if (m_cancel && m_cancel->requested()) {
            m_failure.emplace(position, CommandError::cancelled());
            m_shared.failed_at(position);
            return true;
        }
        return false;
    }

    std::expected<void, CommandError> create_folder(const fs::path& folder)
    {
        if (folder == m_last_folder)
            return {};
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return std::unexpected(CommandError::io("creating " + folder.string(), SystemError::from_error_code(ec)));
        m_last_folder = folder;
        return {};
    }

    std::expected<void, CommandError> unpack(const UnpackJob& job, std::uint64_t position)
    {
        const fs::path target = m_staging / job.destination;
        if (auto created = create_folder(target.parent_path()); !created)
            return created;
        auto entry = m_zip.open_entry(job.index);
        if (!entry)
            return std::unexpected(CommandError::zip("reading " + job.destination.string(), entry.error()));
        auto file = platform::OutputFile::create(target);
        if (!file)
            return std::unexpected(CommandError::io("creating " + target.string(), file.error()));

        const std::span<std::byte> buffer = m_buffer;
        std::size_t filled = 0;
        for (bool at_end = false; !at_end;) {
            auto got = entry->read(buffer.subspan(filled, std::min(read_chunk_size, buffer.size() - filled)));
            if (!got)
                return std::unexpected(
                    CommandError::io("unpacking " + job.destination.string(), SystemError::custom(got.error())));
            filled += *got;
            at_end = *got == 0;
            if (filled == buffer.size() || (at_end && filled > 0)) {
                if (auto written = file->write_all(buffer.first(filled)); !written)
                    return std::unexpected(CommandError::io("unpacking " + job.destination.string(), written.error()));
                m_count(filled);
                filled = 0;
                // An earlier job failed meanwhile: this one no longer matters.
                if (position > m_shared.first_failure.load(std::memory_order_relaxed))
                    return {};
            }
        }
        if (auto added = m_durable.add(std::move(*file), target); !added)
            return std::unexpected(
                CommandError::io("flushing " + added.error().path.string(), std::move(added.error().error)));
        return {};
    }

    ZipArchive& m_zip;
    const fs::path& m_staging;
    platform::DurableFiles& m_durable;
    Shared& m_shared;
    const CancelSwitch* m_cancel;
    std::function<void(std::uint64_t)> m_count;
    std::vector<std::byte> m_buffer = std::vector<std::byte>(write_size);
    fs::path m_last_folder;
    std::optional<std::pair<std::uint64_t, CommandError>> m_failure;
};

// Two shares of about the same number of bytes, each in job order.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split(const std::vector<UnpackJob>& jobs)
{
    std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> shares;
    std::uint64_t first_bytes = 0, second_bytes = 0;
    for (std::uint64_t position = 0; position < jobs.size(); ++position) {
        const std::uint64_t size = jobs[position].declared_size;
        if (first_bytes <= second_bytes) {
            shares.first.push_back(position);
            first_bytes += size;
        } else {
            shares.second.push_back(position);
            second_bytes += size;
        }
    }
    return shares;
}

}

std::expected<void, CommandError> unpack_jobs(ZipArchive& zip, const fs::path& archive, const fs::path& staging,
    const std::vector<UnpackJob>& jobs, platform::DurableFiles& durable, StepProgress& progress,
    const CancelSwitch* cancel)
{
    Shared shared;
    // The progress lives on this thread; the helper's bytes join it here.
    auto count_here = [&](std::uint64_t bytes) { progress.add(bytes + shared.helper_bytes.exchange(0)); };
    auto [mine, theirs] = split(jobs);
    Worker here(zip, staging, durable, shared, cancel, count_here);

    std::optional<ZipArchive> second_reader;
    std::optional<Worker> helper;
    std::future<void> helper_done;
    if (!theirs.empty()) {
        // Each thread needs its own reader; the archive was read once
        // already, so this only fails if it changed meanwhile.
        auto opened = ZipArchive::open(archive);
        if (!opened)
            return std::unexpected(CommandError::zip("reading " + archive.string(), opened.error()));
        second_reader.emplace(std::move(*opened));
        helper.emplace(*second_reader, staging, durable, shared, cancel,
            [&](std::uint64_t bytes) { shared.helper_bytes += bytes; });
        helper_done = std::async(std::launch::async, [&] { helper->run(jobs, theirs); });
    }
    here.run(jobs, mine);
    if (helper_done.valid()) {
        while (helper_done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            count_here(0);
        // Passes on anything the helper threw.
        helper_done.get();
        count_here(0);
    }

    const std::optional<std::pair<std::uint64_t, CommandError>>* earliest = &here.failure();
    if (helper && helper->failure() && (!*earliest || helper->failure()->first < (*earliest)->first))
        earliest = &helper->failure();
    if (*earliest)
        return std::unexpected((*earliest)->second);
    if (cancel)
        return cancel->check();
    return {};
}

}
