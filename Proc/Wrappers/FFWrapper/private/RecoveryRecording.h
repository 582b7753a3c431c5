// SPDX-License-Identifier: MIT
#pragma once

// The recording's bytes as the recovery reads them: in windows, and box by
// box to its mdat boxes. Private to the library: not installed.

#include <cstdint>
#include <memory>
#include <new>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

// An allocation of the recovery that failed, with the bytes it asked for
// (std::bad_alloc does not say).
struct AllocationFailure : std::bad_alloc {
    explicit AllocationFailure(std::uint64_t asked) : bytes(asked) {}
    std::uint64_t bytes;
};

// The recording's bytes, read in windows; a failed read ends a window early.
// A window that moves on keeps the bytes it already holds from the new
// position on, so that each byte is read once as the walk goes forward.
class Window {
public:
    explicit Window(IInputStream& in) : m_in(in) {}

    /// Up to `want` bytes at pos (never past `limit`); `avail` says how many
    /// could be read. Throws AllocationFailure when the window cannot grow.
    const std::uint8_t* At(std::int64_t pos, std::int64_t want, std::int64_t limit, std::int64_t& avail);

    /// Trades bytes with `other`, a window over the same stream: what one
    /// has read and its memory serve the other.
    void Swap(Window& other) noexcept;

    /// Lets go of the bytes held, keeping their memory: whatever is looked
    /// at next is read again.
    void Drop() noexcept;

private:
    void Fill(std::int64_t pos, std::int64_t count, std::int64_t limit);

    IInputStream& m_in;
    // Not zeroed when allocated: only the m_size bytes read are looked at.
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::int64_t m_capacity = 0;
    std::int64_t m_size = 0;
    std::int64_t m_start = 0;
    bool m_short = false;
};

/// The sample data of the next mdat box from the box at `from` on; false
/// when no more follow or the boxes stop making sense. Boxes are found one
/// at a time and empty ones passed over, so that a file of nothing but
/// headers costs no memory. `anyMdat` learns whether an mdat box, empty or
/// not, was seen.
bool NextMdat(Window& window, std::int64_t from, std::int64_t size, Range& mdat, bool* anyMdat);

// Where the recording's sample data lies.
struct MdatLayout {
    std::int64_t fileSize = 0;
    bool hasData = false;  // an mdat box with sample data
    Range first{0, 0};     // the first such box's data
    std::int64_t bytes = 0;
};

/// Finds the recording's mdat boxes, reading through `window` (a window
/// over `recording`, which keeps what was read for the walk). Throws
/// Core::IOException "Can't read the recording: ..." when its start cannot
/// be read (a pipe among others), ParserException when its size is unknown
/// or it has no mdat box.
MdatLayout FindMdat(IInputStream& recording, Window& window);

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
