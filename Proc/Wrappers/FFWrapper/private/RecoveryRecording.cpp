// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryRecording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

namespace {

// The least a window reads at once: reads of the stream stay few and large.
constexpr std::int64_t kWindowBytes = std::int64_t(1) << 20;

}  // namespace

const std::uint8_t* Window::At(std::int64_t pos, std::int64_t want, std::int64_t limit, std::int64_t& avail)
{
    want = std::min(want, limit - pos);
    const std::int64_t end = m_start + m_size;
    // A window cut short by a failed read is kept: reading again just
    // before the bad bytes would cost as much for every byte there.
    const bool inside = pos >= m_start && pos < end;
    if (!inside || (pos + want > end && !m_short)) Fill(pos, std::max(want * 2, kWindowBytes), limit);
    const std::int64_t have = m_start + m_size - pos;
    avail = std::max<std::int64_t>(0, std::min(want, have));
    return m_bytes.get() + (pos - m_start);
}

void Window::Fill(std::int64_t pos, std::int64_t count, std::int64_t limit)
{
    count = std::min(count, limit - pos);
    // Moving on from inside (a window is refilled from inside only when its
    // read was whole), the bytes held from pos on stay, and so do up to half
    // a window's before it: the walk looks ahead of the sample it delivers
    // and comes back to it.
    const std::int64_t end = m_start + m_size;
    const bool inside = pos >= m_start && pos < end && !m_short;
    const std::int64_t from = inside ? std::max(m_start, pos - count / 2) : pos;
    const std::int64_t total = pos - from + count;
    const std::int64_t kept = inside ? std::min(end, pos + count) - from : 0;
    if (total > m_capacity) {
        std::unique_ptr<std::uint8_t[]> bytes;
        try {
            bytes.reset(new std::uint8_t[static_cast<std::size_t>(total)]);
        } catch (const std::bad_alloc&) {
            throw AllocationFailure(static_cast<std::uint64_t>(total));
        }
        if (kept > 0) std::memcpy(bytes.get(), m_bytes.get() + (from - m_start), static_cast<std::size_t>(kept));
        m_bytes = std::move(bytes);
        m_capacity = total;
    } else if (kept > 0 && from > m_start) {
        std::memmove(m_bytes.get(), m_bytes.get() + (from - m_start), static_cast<std::size_t>(kept));
    }
    m_start = from;
    std::int64_t got = kept;
    if (got < total && m_in.SetPosition(from + got) == 0) {
        IReadable& reader = m_in;
        while (got < total) {
            const std::int64_t r = reader.Read(m_bytes.get() + got, total - got);
            if (r <= 0) break;
            got += r;
        }
    }
    m_short = got < total;
    m_size = got;
}

void Window::Swap(Window& other) noexcept
{
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_size, other.m_size);
    std::swap(m_start, other.m_start);
    std::swap(m_short, other.m_short);
}

void Window::Drop() noexcept
{
    m_size = 0;
    m_start = 0;
    m_short = false;
}

bool NextMdat(Window& window, std::int64_t from, std::int64_t size, Range& mdat, bool* anyMdat)
{
    for (std::int64_t pos = from; pos + 8 <= size;) {
        std::int64_t avail = 0;
        const std::uint8_t* header = window.At(pos, 16, size, avail);
        if (avail < 8) return false;
        std::uint64_t boxSize = ReadBE(header, 4);
        std::int64_t headerSize = 8;
        if (boxSize == 1) {
            if (avail < 16) return false;
            boxSize = ReadBE(header + 8, 8);
            headerSize = 16;
        }
        if (boxSize != 0 && boxSize < static_cast<std::uint64_t>(headerSize)) return false;
        // Size 0 runs to the end of the file; an unfinished mdat often says
        // more than the file holds.
        const std::int64_t end = boxSize == 0 || boxSize > static_cast<std::uint64_t>(size - pos)
                                     ? size
                                     : pos + static_cast<std::int64_t>(boxSize);
        if (std::memcmp(header + 4, "mdat", 4) == 0 && pos + headerSize <= end) {
            if (anyMdat) *anyMdat = true;
            if (pos + headerSize < end) {
                mdat = {pos + headerSize, end, boxSize != 0 && boxSize <= static_cast<std::uint64_t>(size - pos)};
                return true;
            }
        }
        pos = end;
    }
    return false;
}

MdatLayout FindMdat(IInputStream& recording, Window& window)
{
    MdatLayout layout;
    std::int64_t& recordingSize = layout.fileSize;
    recordingSize = recording.GetSize();
    if (recordingSize < 0) {
        ThrowWithStack(ParserException() << TagDescription("The recording's size is unknown"), FFWRAPPER_THROW_SITE);
    }
    // The walk reads the recording more than once and at any position, which
    // a pipe cannot do: its size reads as 0 and reading at a position fails.
    std::uint8_t first = 0;
    const int moved = recording.SetPosition(0);
    const std::int64_t got = moved == 0 ? static_cast<IReadable&>(recording).Read(&first, 1) : moved;
    if (got < 0) {
        const std::string why =
            got == -ESPIPE ? " (a recording to recover must be a file that can be read at any position, not a pipe)"
                           : "";
        ThrowWithStack(Core::IOException() << TagDescription(
                           "Can't read the recording: " + GetErrorDescriptionFFMPEG(static_cast<int>(got)) + why),
                       FFWRAPPER_THROW_SITE);
    }
    bool anyMdat = false;
    Range mdat{0, 0};
    for (std::int64_t from = 0; NextMdat(window, from, recordingSize, mdat, &anyMdat); from = mdat.end) {
        if (!layout.hasData) layout.first = mdat;
        layout.hasData = true;
        layout.bytes += mdat.end - mdat.begin;
    }
    if (!anyMdat) {
        ThrowWithStack(ParserException() << TagDescription("The recording has no mdat box"), FFWRAPPER_THROW_SITE);
    }
    return layout;
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
