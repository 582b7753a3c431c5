// SPDX-License-Identifier: MIT
#include "Fnd/IO/MemoryStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace Kelbrin {

// Provides movable-position reading and writing over byte vectors, each stream keeping a 64-bit
// position separate from the vector's length. The position never drops below zero but may run past
// the end: a read there delivers nothing, while a write there first extends the vector through
// SetSize. Arguments are checked and storage is grown before the position changes, so a failed
// call leaves it where it was.
MemoryInputStream::MemoryInputStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

std::int64_t MemoryInputStream::Read(void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && !buffer)) return -EINVAL;
    const std::int64_t size = GetSize();
    if (m_position >= size) return 0;
    // The position is below the size here, so the difference is positive: with 10 bytes and
    // position 7, a request for 5 is cut to 3.
    const std::int64_t n = std::min(count, size - m_position);
    // A count of 0 may come with a null buffer, which must not reach memcpy.
    if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return n;
}

std::int64_t MemoryInputStream::GetSize() const
{
    return static_cast<std::int64_t>(m_bytes.size());
}

std::int64_t MemoryInputStream::Skip(std::int64_t offset)
{
    // Comparing with the room left below the maximum avoids a signed addition that could overflow,
    // which is undefined behaviour.
    if (offset < 0 || offset > std::numeric_limits<std::int64_t>::max() - m_position) return -EINVAL;
    m_position += offset;
    return m_position;
}

int MemoryInputStream::SetPosition(std::int64_t position)
{
    if (position < 0) return -EINVAL;
    m_position = position;
    return 0;
}

std::int64_t MemoryOutputStream::Write(const void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && !buffer)) return -EINVAL;
    if (count == 0) return 0;
    if (count > std::numeric_limits<std::int64_t>::max() - m_position) return -EFBIG;
    const std::int64_t end = m_position + count;
    // A write that ends inside the data only overwrites. With 4 bytes stored and position 6,
    // writing 2 bytes gives an end of 8, and bytes 4 and 5 become zero.
    if (end > GetSize()) {
        // Also fills a gap left by a position past the end with zeros.
        const int grown = SetSize(end);
        if (grown < 0) return grown;
    }
    std::memcpy(m_bytes.data() + m_position, buffer, static_cast<std::size_t>(count));
    m_position = end;
    return count;
}

std::int64_t MemoryOutputStream::GetSize() const
{
    return static_cast<std::int64_t>(m_bytes.size());
}

int MemoryOutputStream::SetSize(std::int64_t size)
{
    if (size < 0) return -EINVAL;
    // The size is known to be non-negative, so the cast keeps its value; the check also comes
    // before the narrowing to size_t below.
    if (static_cast<std::uint64_t>(size) > m_bytes.max_size()) return -ENOMEM;
    try {
        m_bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (const std::length_error&) {
        return -ENOMEM;
    }
    return 0;
}

std::int64_t MemoryOutputStream::Skip(std::int64_t offset)
{
    if (offset < 0 || offset > std::numeric_limits<std::int64_t>::max() - m_position) return -EINVAL;
    m_position += offset;
    return m_position;
}

int MemoryOutputStream::SetPosition(std::int64_t position)
{
    if (position < 0) return -EINVAL;
    m_position = position;
    return 0;
}

}  // namespace Kelbrin
