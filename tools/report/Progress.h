// SPDX-License-Identifier: MIT
#pragma once

// What the tool's progress lines on a terminal share.

#include <chrono>

namespace inspect {

/// Columns a progress line on stderr may take: clearing it writes this many
/// spaces.
constexpr int kProgressColumns = 60;

/// Work shorter than this shows no progress line.
constexpr std::chrono::seconds kProgressDelay{1};

}  // namespace inspect
