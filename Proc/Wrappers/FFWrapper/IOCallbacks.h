// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The stream I/O callbacks: FFmpeg's AVIOContext reading and writing
/// through the framework's streams.
/// @ingroup container_io

#include <cstdint>

#include "Proc/Wrappers/FFWrapper/Compat.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

/// @addtogroup container_io
/// @par Stream I/O callbacks
/// FFmpeg AVIOContext callbacks over the framework's streams. The opaque
/// pointer must be a Kelbrin::IInputStream* (reading pair) or a
/// Kelbrin::IOutputStream* (writing pair) converted to void* as that type.
/// They keep no state, never allocate and never throw; each call runs on the
/// thread driving the context. What a stream operation throws is caught
/// (an exception must not unwind through FFmpeg's C code) and becomes
/// FFmpeg's error: AVERROR(ENOMEM) for std::bad_alloc, AVERROR(EIO) for
/// anything else; the exception itself is dropped. The format holders
/// (SafeIO.h) keep it and rethrow it instead.
namespace Kelbrin {
namespace Proc {
/// @addtogroup container_io
/// @{
/// Reads up to buf_size bytes: the byte count, AVERROR_EOF when the stream
/// has nothing more, the stream's negative error (AVERROR(EIO) when it does
/// not fit in int), AVERROR(EIO) when the stream reports more than buf_size
/// bytes, or -1 for a null opaque or buffer or a buf_size below 1.
FFWRAPPER_API int FFReadCallback(void* opaque, uint8_t* buf, int buf_size);
/// Writes buf_size bytes and returns buf_size when the stream stored any
/// number of them (a short write included); a negative result of the
/// stream's Write is returned as FFmpeg's error (AVERROR(EIO) when it does
/// not fit in int). -1 on the same argument checks as FFReadCallback.
FFWRAPPER_API int FFWriteCallback(void* opaque, compat::WriteBuffer buf, int buf_size);
/// Seeks an input stream: SEEK_SET returns the offset, SEEK_CUR the stream's
/// Skip result, SEEK_END (any offset) and AVSEEK_SIZE the size; SEEK_END
/// moves to the end, AVSEEK_SIZE does not move. A negative result of the
/// stream's GetSize or SetPosition is returned as FFmpeg's error. -1 for a
/// null opaque, a negative offset or any other whence (flag bits included).
FFWRAPPER_API int64_t FFSeekRCallback(void* opaque, int64_t offset, int whence);
/// As FFSeekRCallback on an output stream; SEEK_SET past the end first grows
/// the stream to the offset. A negative result of the stream's GetSize,
/// SetSize or SetPosition is returned as FFmpeg's error (the stream is not
/// resized when its size is unknown).
FFWRAPPER_API int64_t FFSeekWCallback(void* opaque, int64_t offset, int whence);
/// @}
}  // namespace Proc
}  // namespace Kelbrin
