#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "json/json.hpp"

namespace hm {

// A service record as the core last read it, and when. An operation that
// follows soon after may then ask curl for the record again together with
// the file this copy names, over one connection, and compare the two
// records before trusting the file. Nothing is ever taken from it without
// reading the record again. Kept as JSON, so this layer needs no record
// type.
class RecentRecord {
public:
    using Clock = std::chrono::steady_clock;

    void keep(Json record, Clock::time_point when = Clock::now())
    {
        std::lock_guard lock(m_mutex);
        m_record = std::move(record);
        m_when = when;
    }

    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_record.reset();
    }

    // The record, when it was kept no longer than max_age ago.
    std::optional<Json> younger_than(Clock::duration max_age) const
    {
        std::lock_guard lock(m_mutex);
        if (!m_record || Clock::now() - m_when > max_age)
            return std::nullopt;
        return m_record;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Json> m_record;
    Clock::time_point m_when;
};

}
