// SPDX-License-Identifier: MIT
#include "Fnd/IO/FaultyInputStream.h"

#include <algorithm>
#include <utility>

namespace Kelbrin {

FaultyInputStream::FaultyInputStream(std::unique_ptr<IInputStream> inner, std::int64_t begin, std::int64_t end,
                                     int error)
    : m_inner(std::move(inner)), m_begin(begin), m_end(end), m_error(error < 0 ? error : -EIO)
{
    // The inner stream may already have moved; start where it stands.
    m_position = m_inner->Skip(0);
    if (m_position < 0) m_position = 0;
}

std::int64_t FaultyInputStream::Read(void* buffer, std::int64_t count)
{
    if (count > 0 && m_position >= m_begin && m_position < m_end) {
        ++m_failedReads;
        return m_error;
    }
    // Deliver what lies before the bad range; the next read hits it.
    if (count > 0 && m_position < m_begin) count = std::min(count, m_begin - m_position);
    const std::int64_t n = static_cast<IReadable&>(*m_inner).Read(buffer, count);
    if (n > 0) m_position += n;
    return n;
}

std::int64_t FaultyInputStream::GetSize() const
{
    return m_inner->GetSize();
}

std::int64_t FaultyInputStream::Skip(std::int64_t offset)
{
    const std::int64_t position = m_inner->Skip(offset);
    if (position >= 0) m_position = position;
    return position;
}

int FaultyInputStream::SetPosition(std::int64_t position)
{
    const int result = m_inner->SetPosition(position);
    if (result == 0) m_position = position;
    return result;
}

}  // namespace Kelbrin
