// SPDX-License-Identifier: MIT
#pragma once

// ffwrapper-inspect --reference GOOD BROKEN [--repair OUT]: recovers a
// recording whose index was never written.

#include <ostream>

#include "Errors.h"
#include "Options.h"

namespace inspect {

/// Reads options.file with options.reference as the reference, prints what
/// was recovered to `out` and, with --repair, writes the finished file.
/// The repaired file replaces OUT only once complete (ReplacingFile).
/// Throws ToolError: Usage for an OUT that is one of the inputs or that
/// exists without --force, Unreadable for a file that cannot be opened or read, Mismatch
/// when the recovery refuses the pair, ReadError when nothing was recovered,
/// OutputFailed when the repaired file cannot be written.
ExitCode Recover(const Options& options, std::ostream& out);

}  // namespace inspect
