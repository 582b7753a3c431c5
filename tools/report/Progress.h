// SPDX-License-Identifier: MIT
#pragma once

// The tool's progress lines on a terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace inspect {

/// Columns a progress line on stderr may take: clearing it writes this many
/// spaces.
constexpr int kProgressColumns = 60;

/// Work shorter than this shows no progress line.
constexpr std::chrono::seconds kProgressDelay{1};

/// "n of total (p%)", or just n when the total is unknown.
std::string OfTotal(std::int64_t n, std::int64_t total);

/// A progress line on stderr for reads that take more than kProgressDelay,
/// only when stderr is a terminal; cleared when finished or destroyed.
class ReadProgress {
public:
    /// `total`: the bytes to read, unknown when not above 0.
    ReadProgress(std::int64_t total, bool enabled);
    ~ReadProgress();
    ReadProgress(const ReadProgress&) = delete;
    ReadProgress& operator=(const ReadProgress&) = delete;

    /// Shows `position` when the line is due.
    void Update(std::int64_t position);
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    std::int64_t m_total;
    bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_start;
    Clock::time_point m_last;
};

}  // namespace inspect
