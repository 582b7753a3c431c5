// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/IOCallbacks.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <climits>
#include <cstdio>

#include "Fnd/IO/Stream.h"

namespace Kelbrin {
namespace Proc {

int FFReadCallback(void* opaque, uint8_t* buf, int buf_size)
{
    if (!opaque || !buf || buf_size < 1) return -1;
    IReadable& readable = *static_cast<IInputStream*>(opaque);
    const std::int64_t n = readable.Read(buf, static_cast<std::int64_t>(buf_size));
    // More than the buffer holds is a broken stream; FFmpeg would read past
    // its buffer. A failure too large for int must not turn into a count.
    if (n > buf_size || n < INT_MIN) return AVERROR(EIO);
    const int count = static_cast<int>(n);
    // FFmpeg treats 0 as "call again"; end of data must be AVERROR_EOF.
    if (count == 0) return AVERROR_EOF;
    return count;
}

int FFWriteCallback(void* opaque, compat::WriteBuffer buf, int buf_size)
{
    if (!opaque || !buf || buf_size < 1) return -1;
    IWritable& writable = *static_cast<IOutputStream*>(opaque);
    const std::int64_t n = writable.Write(buf, static_cast<std::int64_t>(buf_size));
    // A failed write is FFmpeg's error; a short one still counts as done.
    if (n < INT_MIN) return AVERROR(EIO);
    if (n < 0) return static_cast<int>(n);
    return buf_size;
}

namespace {

// The whence values both kinds of stream answer alike; SEEK_SET differs and
// is handled by each callback. The offset is already known non-negative.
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
    case AVSEEK_SIZE:
        return stream.GetSize();
    default:
        return -1;
    }
}

}  // namespace

int64_t FFSeekRCallback(void* opaque, int64_t offset, int whence)
{
    if (!opaque || offset < 0) return -1;
    IInputStream& stream = *static_cast<IInputStream*>(opaque);
    if (whence != SEEK_SET) return SeekOtherThanSet(stream, offset, whence);
    const int moved = stream.SetPosition(offset);
    return moved < 0 ? moved : offset;
}

int64_t FFSeekWCallback(void* opaque, int64_t offset, int whence)
{
    if (!opaque || offset < 0) return -1;
    IOutputStream& stream = *static_cast<IOutputStream*>(opaque);
    if (whence != SEEK_SET) return SeekOtherThanSet(stream, offset, whence);
    // Muxers seek past the end to leave room they fill in later. Without a
    // known size nothing is resized: SetSize could cut the stream short.
    const std::int64_t size = stream.GetSize();
    if (size < 0) return size;
    if (size < offset) {
        const int grown = stream.SetSize(offset);
        if (grown < 0) return grown;
    }
    const int moved = stream.SetPosition(offset);
    return moved < 0 ? moved : offset;
}

}  // namespace Proc
}  // namespace Kelbrin
