// SPDX-License-Identifier: MIT
#pragma once

// What the format holders give FFmpeg as an AVIOContext's opaque: the stream,
// and a record of how it failed while FFmpeg called it, so that the holder can
// tell the stream's failures from FFmpeg's and rethrow what the stream threw
// once FFmpeg has returned. Only the library's own units include this header;
// it is not installed.

#include <cstdint>
#include <exception>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/Compat.h"

namespace Kelbrin {
namespace Proc {
namespace details {

/// The first failure of a stream inside FFmpeg's calls.
struct StreamFailure {
    /// FFmpeg's code for it (a negative result, or what a throw became);
    /// 0 while the stream has not failed.
    int error = 0;
    /// What the stream threw, when it threw.
    std::exception_ptr thrown;

    void Note(int code) noexcept
    {
        if (error == 0) error = code;
    }
};

/// The opaque of a holder's reading AVIOContext.
struct InputCall {
    IInputStream* stream = nullptr;
    StreamFailure failure;
};

/// The opaque of a holder's writing AVIOContext. It follows the position and
/// the furthest byte written, so that growing the stream never cuts off what
/// was written, whatever size the stream reports.
struct OutputCall {
    IOutputStream* stream = nullptr;
    StreamFailure failure;
    std::int64_t position = 0;
    std::int64_t end = 0;
};

/// FFReadCallback and FFSeekRCallback over an InputCall; failures and
/// exceptions are recorded in it, and nothing is thrown.
int InputCallRead(void* call, std::uint8_t* buf, int buf_size) noexcept;
std::int64_t InputCallSeek(void* call, std::int64_t offset, int whence) noexcept;
/// FFWriteCallback and FFSeekWCallback over an OutputCall; the rest of a
/// short write is written again, a stream that takes nothing more has failed
/// (AVERROR(ENOSPC): the medium is full), and SEEK_SET grows the stream only
/// past both its reported size and the furthest byte written.
int OutputCallWrite(void* call, compat::WriteBuffer buf, int buf_size) noexcept;
std::int64_t OutputCallSeek(void* call, std::int64_t offset, int whence) noexcept;

/// FFmpeg's code for the exception being handled: AVERROR(ENOMEM) for
/// std::bad_alloc, AVERROR(EIO) for anything else. Call only inside a catch.
int CaughtStreamError() noexcept;

}  // namespace details
}  // namespace Proc
}  // namespace Kelbrin
