// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The framework's byte streams. Positions and sizes are signed 64-bit byte
/// counts from the start of the stream.
///
/// Failures are returned, never thrown, so that the operations can be called
/// from C code (FFmpeg's I/O callbacks): an operation that fails returns a
/// negative POSIX error number (-EIO, -EINVAL, -ENOMEM ...) and leaves the
/// position where it was. A stream is not synchronised: one thread at a time.
/// @ingroup framework

#include <cstdint>

#include "Fnd/Visibility.h"

namespace Kelbrin {

class KELBRIN_EXPORT IReadable {
public:
    virtual ~IReadable();
    /// Copies up to `count` bytes at the current position into `buffer` and
    /// moves the position past them. Returns the number of bytes delivered,
    /// 0 at the end of the stream (or for a count of 0), or a negative error
    /// number (-EINVAL for a negative count or a null buffer).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
};

class KELBRIN_EXPORT IWritable {
public:
    virtual ~IWritable();
    /// Stores `count` bytes from `buffer` at the current position, growing the
    /// stream when the write goes past its end, and moves the position past
    /// them. Returns the number of bytes stored (fewer than `count` when the
    /// medium is full) or a negative error number.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
};

/// A readable stream with a size and a movable position. Read comes from a
/// virtual base: convert an IInputStream* to IReadable* by a cast, never
/// through void*.
class KELBRIN_EXPORT IInputStream : public virtual IReadable {
public:
    /// The stream's length in bytes, or a negative error number.
    virtual std::int64_t GetSize() const = 0;
    /// Moves forward by `offset` (>= 0) from the current position and returns
    /// the new position; -EINVAL for a negative offset. The position may pass
    /// the end; reads there deliver 0 bytes.
    virtual std::int64_t Skip(std::int64_t offset) = 0;
    /// Moves to an absolute position (>= 0; past the end is allowed). Returns
    /// 0, or -EINVAL for a negative position.
    virtual int SetPosition(std::int64_t position) = 0;
};

/// A writable stream with a size and a movable position.
class KELBRIN_EXPORT IOutputStream : public virtual IWritable {
public:
    /// The stream's length in bytes, or a negative error number.
    virtual std::int64_t GetSize() const = 0;
    /// Makes the stream exactly `size` bytes long; new bytes read as zero.
    /// The position does not move. Returns 0 or a negative error number.
    virtual int SetSize(std::int64_t size) = 0;
    /// As IInputStream::Skip. A later write past the end fills the gap with
    /// zeros.
    virtual std::int64_t Skip(std::int64_t offset) = 0;
    /// As IInputStream::SetPosition.
    virtual int SetPosition(std::int64_t position) = 0;
};

}  // namespace Kelbrin
