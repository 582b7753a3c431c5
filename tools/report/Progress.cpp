// SPDX-License-Identifier: MIT
#include "Progress.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace inspect {

namespace {

// A long read's progress is shown five times a second, often enough to see
// it move.
constexpr std::chrono::milliseconds kProgressInterval{200};

}  // namespace

// The percentage is cut off by integer division: 412 of 1024 gives 41200 / 1024 = 40. A total of 0
// or below prints n alone, which also keeps the division away from zero.
std::string OfTotal(std::int64_t n, std::int64_t total)
{
    std::string text = std::to_string(n);
    if (total > 0) text += " of " + std::to_string(total) + " (" + std::to_string(n * 100 / total) + "%)";
    return text;
}

ReadProgress::ReadProgress(std::int64_t total, bool enabled)
    : m_total(total), m_enabled(enabled && ::isatty(STDERR_FILENO)), m_start(Clock::now()), m_last(m_start)
{
}

ReadProgress::~ReadProgress()
{
    Finish();
}

void ReadProgress::Update(std::int64_t position)
{
    if (!m_enabled) return;
    const Clock::time_point now = Clock::now();
    // m_last starts out equal to m_start, so kProgressDelay alone decides when the first line
    // appears; after that the interval spaces the rewrites.
    if (now - m_start < kProgressDelay || now - m_last < kProgressInterval) return;
    m_last = now;
    std::cout.flush();
    std::fprintf(stderr, "\rreading: byte %s   ", OfTotal(position, m_total).c_str());
    std::fflush(stderr);
    m_shown = true;
}

void ReadProgress::Finish()
{
    // Makes a second call harmless, such as the destructor's after an explicit Finish.
    if (!m_shown) return;
    std::fprintf(stderr, "\r%*s\r", kProgressColumns, "");
    std::fflush(stderr);
    m_shown = false;
}

}  // namespace inspect
