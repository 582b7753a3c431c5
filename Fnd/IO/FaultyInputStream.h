// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// A diagnostic input stream that fails over a byte range, like a disk with bad sectors.
/// @ingroup framework

#include <cerrno>
#include <cstdint>
#include <memory>

#include "Fnd/IO/Stream.h"
#include "Fnd/Visibility.h"

namespace Kelbrin {

/// A diagnostic stream that behaves like a disk with bad sectors: it reads
/// through another input stream, but bytes in [begin, end) cannot be read.
/// A read that starts before the bad range stops short at its start; a read
/// that starts inside it fails with `error` (negative, -EIO by default) and
/// does not move the position. Size and seeking pass through unchanged.
class KELBRIN_EXPORT FaultyInputStream : public IInputStream {
public:
    FaultyInputStream(std::unique_ptr<IInputStream> inner, std::int64_t begin, std::int64_t end, int error = -EIO);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t GetSize() const override;
    std::int64_t Skip(std::int64_t offset) override;
    int SetPosition(std::int64_t position) override;

    /// How many reads failed so far.
    std::int64_t GetFailedReads() const { return m_failedReads; }

private:
    std::unique_ptr<IInputStream> m_inner;
    std::int64_t m_begin;
    std::int64_t m_end;
    int m_error;
    std::int64_t m_position = 0;
    std::int64_t m_failedReads = 0;
};

}  // namespace Kelbrin
