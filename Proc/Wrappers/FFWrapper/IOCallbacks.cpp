// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/IOCallbacks.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/private/StreamCall.h"

namespace Kelbrin {
namespace Proc {

namespace {

// The stream operations behind the callbacks. A stream's exceptions pass
// through them; the callbacks catch them, since they must not unwind
// through FFmpeg's C frames.

int ReadFrom(IInputStream& stream, uint8_t* buf, int buf_size)
{
    IReadable& readable = stream;
    const std::int64_t n = readable.Read(buf, static_cast<std::int64_t>(buf_size));
    // More than the buffer holds is a broken stream; FFmpeg would read past
    // its buffer. A failure too large for int must not turn into a count.
    if (n > buf_size || n < INT_MIN) return AVERROR(EIO);
    const int count = static_cast<int>(n);
    // FFmpeg treats 0 as "call again"; end of data must be AVERROR_EOF.
    if (count == 0) return AVERROR_EOF;
    return count;
}

// The stream's Write result: what it stored, or FFmpeg's error.
std::int64_t WriteTo(IOutputStream& stream, compat::WriteBuffer buf, int buf_size)
{
    IWritable& writable = stream;
    const std::int64_t n = writable.Write(buf, static_cast<std::int64_t>(buf_size));
    if (n < INT_MIN) return AVERROR(EIO);
    return n;
}

// The whence values both kinds of stream answer alike; SEEK_SET differs and
// is handled by each caller. Offset and whence are already checked.
template <class Stream>
int64_t SeekOtherThanSet(Stream& stream, int64_t offset, int whence)
{
    switch (whence) {
    case SEEK_CUR:
        return stream.Skip(offset);
    case SEEK_END: {
        const std::int64_t size = stream.GetSize();
        if (size < 0) return size;
        const int moved = stream.SetPosition(size);
        return moved < 0 ? moved : size;
    }
    default:  // AVSEEK_SIZE
        return stream.GetSize();
    }
}

int64_t SeekInput(IInputStream& stream, int64_t offset, int whence)
{
    if (whence != SEEK_SET) return SeekOtherThanSet(stream, offset, whence);
    const int moved = stream.SetPosition(offset);
    return moved < 0 ? moved : offset;
}

// `written` is the furthest byte known to be written: growing stops short of
// it even when the stream reports less.
int64_t SeekOutput(IOutputStream& stream, int64_t offset, int whence, int64_t written)
{
    if (whence != SEEK_SET) return SeekOtherThanSet(stream, offset, whence);
    // Muxers seek past the end to leave room they fill in later. Without a
    // known size nothing is resized: SetSize could cut the stream short.
    const std::int64_t size = stream.GetSize();
    if (size < 0) return size;
    if (std::max(size, written) < offset) {
        const int grown = stream.SetSize(offset);
        if (grown < 0) return grown;
    }
    const int moved = stream.SetPosition(offset);
    return moved < 0 ? moved : offset;
}

bool BadTransfer(const void* opaque, const void* buf, int buf_size)
{
    return !opaque || !buf || buf_size < 1;
}

// The argument checks of both seek callbacks, whence without flag bits
// included: what they refuse never reaches the stream.
bool BadSeek(void* opaque, int64_t offset, int whence)
{
    const bool known = whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END || whence == AVSEEK_SIZE;
    return !opaque || offset < 0 || !known;
}

int ClampToInt(std::int64_t code)
{
    return static_cast<int>(std::max<std::int64_t>(code, INT_MIN));
}

// Keeps the first failure and what the stream threw; returns FFmpeg's code.
int NoteCaught(details::StreamFailure& failure) noexcept
{
    const int code = details::CaughtStreamError();
    failure.Note(code);
    if (!failure.thrown) failure.thrown = std::current_exception();
    return code;
}

}  // namespace

namespace details {

int CaughtStreamError() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    } catch (...) {
        return AVERROR(EIO);
    }
}

int InputCallRead(void* opaque, std::uint8_t* buf, int buf_size) noexcept
{
    if (BadTransfer(opaque, buf, buf_size)) return -1;
    InputCall& call = *static_cast<InputCall*>(opaque);
    try {
        const int result = ReadFrom(*call.stream, buf, buf_size);
        if (result < 0 && result != AVERROR_EOF) call.failure.Note(result);
        return result;
    } catch (...) {
        return NoteCaught(call.failure);
    }
}

std::int64_t InputCallSeek(void* opaque, std::int64_t offset, int whence) noexcept
{
    if (BadSeek(opaque, offset, whence)) return -1;
    InputCall& call = *static_cast<InputCall*>(opaque);
    try {
        const std::int64_t result = SeekInput(*call.stream, offset, whence);
        // An input that does not know its size is no failure: FFmpeg asks
        // and goes on without it.
        if (result < 0 && whence != AVSEEK_SIZE && whence != SEEK_END) call.failure.Note(ClampToInt(result));
        return result;
    } catch (...) {
        return NoteCaught(call.failure);
    }
}

int OutputCallWrite(void* opaque, compat::WriteBuffer buf, int buf_size) noexcept
{
    if (BadTransfer(opaque, buf, buf_size)) return -1;
    OutputCall& call = *static_cast<OutputCall*>(opaque);
    try {
        // A short write is retried for the rest, so that a full medium
        // reports its own error; bytes the stream never takes are lost, and
        // the container with them.
        int done = 0;
        while (done < buf_size) {
            const std::int64_t stored = WriteTo(*call.stream, buf + done, buf_size - done);
            if (stored < 0) {
                call.failure.Note(static_cast<int>(stored));
                return static_cast<int>(stored);
            }
            if (stored == 0) {
                call.failure.Note(AVERROR(ENOSPC));
                return AVERROR(ENOSPC);
            }
            const int taken = static_cast<int>(std::min<std::int64_t>(stored, buf_size - done));
            done += taken;
            call.position += taken;
            call.end = std::max(call.end, call.position);
        }
        return buf_size;
    } catch (...) {
        return NoteCaught(call.failure);
    }
}

std::int64_t OutputCallSeek(void* opaque, std::int64_t offset, int whence) noexcept
{
    if (BadSeek(opaque, offset, whence)) return -1;
    OutputCall& call = *static_cast<OutputCall*>(opaque);
    try {
        const std::int64_t result = SeekOutput(*call.stream, offset, whence, call.end);
        if (result < 0) {
            // A muxer that cannot go back leaves its container unfinished.
            if (whence != AVSEEK_SIZE) call.failure.Note(ClampToInt(result));
            return result;
        }
        if (whence != AVSEEK_SIZE) call.position = result;
        return result;
    } catch (...) {
        return NoteCaught(call.failure);
    }
}

}  // namespace details

// The exported callbacks have no place to keep an exception: they turn it
// into FFmpeg's error and drop it.

int FFReadCallback(void* opaque, uint8_t* buf, int buf_size)
{
    if (BadTransfer(opaque, buf, buf_size)) return -1;
    try {
        return ReadFrom(*static_cast<IInputStream*>(opaque), buf, buf_size);
    } catch (...) {
        return details::CaughtStreamError();
    }
}

int FFWriteCallback(void* opaque, compat::WriteBuffer buf, int buf_size)
{
    if (BadTransfer(opaque, buf, buf_size)) return -1;
    try {
        const std::int64_t n = WriteTo(*static_cast<IOutputStream*>(opaque), buf, buf_size);
        // A failed write is FFmpeg's error; a short one still counts as done.
        if (n < 0) return static_cast<int>(n);
        return buf_size;
    } catch (...) {
        return details::CaughtStreamError();
    }
}

int64_t FFSeekRCallback(void* opaque, int64_t offset, int whence)
{
    if (BadSeek(opaque, offset, whence)) return -1;
    try {
        return SeekInput(*static_cast<IInputStream*>(opaque), offset, whence);
    } catch (...) {
        return details::CaughtStreamError();
    }
}

int64_t FFSeekWCallback(void* opaque, int64_t offset, int whence)
{
    if (BadSeek(opaque, offset, whence)) return -1;
    try {
        return SeekOutput(*static_cast<IOutputStream*>(opaque), offset, whence, 0);
    } catch (...) {
        return details::CaughtStreamError();
    }
}

}  // namespace Proc
}  // namespace Kelbrin
