// SPDX-License-Identifier: MIT
#pragma once

// Runs the inspection of every FILE on the command line: one after another,
// or up to --jobs at once, one thread each (FFmpeg's contexts stay with their
// thread).

#include <ostream>

#include "Errors.h"
#include "Options.h"

namespace inspect {

/// The worse of two exit statuses: an internal error before all others, then
/// the higher number.
ExitCode Worse(ExitCode a, ExitCode b);

/// Inspects options.files, a directory standing for the files in it (by
/// name, not below it, hidden ones left out): reports (or JSON lines) on `out` in the order
/// given, each file's messages on `err` next to its report; with more than
/// one file each report is written when it is complete. A progress line
/// (files done, bytes read) goes to the terminal when stderr is one. Returns
/// the worst exit status; never throws for a file that fails.
ExitCode InspectFiles(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace inspect
