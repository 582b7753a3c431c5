// SPDX-License-Identifier: MIT
#pragma once

// One file's inspection: opens it, reads every packet with the chosen reader
// (feeding the decoding jobs asked for), builds the report and has it
// rendered as text or JSON.

#include <cstdint>
#include <ostream>

#include "Errors.h"
#include "Input.h"
#include "Options.h"

namespace inspect {

/// Prints the report for `source` on `out` (problems on `err`) and returns
/// the exit code it earned: Ok, ReadError or OutputFailed. Throws ToolError
/// (Unreadable, NotMedia) when there is nothing to report on. `bytesRead`,
/// when given, gets the bytes the input delivered.
ExitCode Inspect(const Source& source, const Options& options, std::ostream& out, std::ostream& err,
                 std::int64_t* bytesRead = nullptr);

}  // namespace inspect
