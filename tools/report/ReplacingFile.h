// SPDX-License-Identifier: MIT
#pragma once

// A file that takes another's place only once it is complete: --repair
// writes through it so that a failed or interrupted repair leaves OUT as it
// was.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Fnd/IO/Stream.h"

namespace inspect {

/// Why `out` may not be written by a repair of `recording` with `reference`,
/// empty when it may: it is one of them (the same file by device and inode,
/// through a hard link, another path or a symbolic link included), it is a
/// directory, or it exists and `replace` is false.
std::string RepairTargetProblem(const std::string& out, const std::string& recording, const std::string& reference,
                                bool replace);

/// An output stream into a new temporary file beside `target` (same
/// directory, so that the final rename is atomic). Commit() makes it
/// `target`; until then `target` is left alone, and the temporary file is
/// removed by the destructor, or when SIGINT, SIGTERM, SIGHUP, SIGPIPE or
/// SIGXFSZ ends the process (those the process ignores stay ignored). One at
/// a time in a process; not thread-safe.
class ReplacingFile : public Kelbrin::IOutputStream {
public:
    /// Creates the temporary file. With `replace` false, Commit() refuses a
    /// `target` that exists by then. Throws ToolError (OutputFailed) naming
    /// `target` when the file cannot be made.
    ReplacingFile(const std::string& target, bool replace);
    ~ReplacingFile() override;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t GetSize() const override;
    int SetSize(std::int64_t size) override;
    std::int64_t Skip(std::int64_t offset) override;
    int SetPosition(std::int64_t position) override;

    /// Flushes the file to the disk, gives it `target`'s permissions (when
    /// `target` exists) or the usual ones for a new file, renames it to
    /// `target` and flushes the directory. Throws ToolError (OutputFailed)
    /// naming `target`; the temporary file is then removed and `target` is
    /// as it was.
    void Commit();

    /// The temporary file's path (for tests and messages).
    const std::string& TemporaryPath() const { return m_temporary; }

private:
    std::string m_target;
    std::string m_temporary;
    bool m_replace;
    int m_fd = -1;
    std::int64_t m_position = 0;
    bool m_committed = false;
};

}  // namespace inspect
