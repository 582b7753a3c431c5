// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// @brief Owners of FFmpeg format contexts that read from a framework input
/// stream or write into a framework output stream.
/// @ingroup container_io
///
/// Each holder builds the whole chain that the I/O callbacks need: an AVIO
/// buffer on FFmpeg's heap, an AVIOContext whose opaque pointer is the stream
/// as the interface type the callbacks expect (so a stream class with other
/// bases works), and the format context. Like the other holders, a
/// constructor acquires everything or throws and leaves nothing allocated; the
/// destructor frees each object once, the buffer as the AVIOContext holds it
/// at that moment (FFmpeg may have replaced the one it was given).
///
/// The stream is not owned and must outlive the holder. A holder, its
/// contexts and its stream are used by one thread at a time.

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <boost/exception/info.hpp>

#include <string>

#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/Deleters.h"
#include "Proc/Wrappers/FFWrapper/Export.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup container_io
/// @{

/// The FFmpeg error code (negative) behind a failure of the format holders.
typedef boost::error_info<struct TagFFmpegError_, int> TagFFmpegError;

/// Size of the AVIO buffer the holders allocate unless told otherwise:
/// FFmpeg's own for the files it opens (IO_BUFFER_SIZE in aviobuf.c).
constexpr int kDefaultIOBufferSize = 32768;

/// A demuxing context opened over a framework input stream, read through
/// FFReadCallback and FFSeekRCallback.
///
/// @code
/// Kelbrin::FileInputStream file("clip.mkv");
/// Kelbrin::Proc::SafeInputFormatContext input(file, "clip.mkv");
/// AVPacket* packet = CreatePacket(0);
/// while (av_read_frame_fixed(input.get(), packet) >= 0) {
///     // ...
///     av_packet_unref(packet);
/// }
/// ReleasePacket(&packet);
/// @endcode
class FFWRAPPER_API SafeInputFormatContext {
public:
    /// Opens `stream` as a container: allocates a `bufferSize`-byte AVIO
    /// buffer, the AVIOContext and the format context, probes the format
    /// from the first bytes and from `name` (unless `format` names the
    /// demuxer), opens it with `options` (avformat_open_input's dictionary:
    /// what it did not use is left in it), and then, when `findStreamInfo` is
    /// true, reads ahead with avformat_find_stream_info to complete the
    /// streams' parameters. A failure of that last step is not thrown, since
    /// FFmpeg can often read such files: see StreamInfoResult().
    ///
    /// `name` is the stream's text: FFmpeg's URL of the context and what the
    /// error descriptions quote. The stream is read from where it stands.
    ///
    /// Throws:
    /// - Core::IOException "Can't read '<name>': <FFmpeg's text>" when the
    ///   stream failed while FFmpeg probed or opened it;
    /// - Proc::ParserException "Can't open '<name>' as media: <FFmpeg's
    ///   text>" when FFmpeg found no demuxer for it or the demuxer refused it;
    /// - Core::MemoryException "Unable to allocate memory for AVIO buffer"
    ///   (block size `bufferSize`), "Unable to allocate memory for
    ///   AVIOContext" or "Unable to allocate memory for AVFormatContext" (block
    ///   size the structure's size); and, for a `bufferSize` below 1,
    ///   Core::ArgumentException "Bad AVIO buffer size".
    ///
    /// With `seekable` false the context gets no seek callback, as for a
    /// pipe, a FIFO or standard input: FFmpeg then reads forward only, short
    /// seeks forward read through the bytes and the others fail (FFmpeg's
    /// ESPIPE) instead of asking the stream to move.
    ///
    /// The first two carry TagFFmpegError with avformat_open_input's result.
    /// Nothing stays allocated after a throw.
    SafeInputFormatContext(IInputStream& stream, const std::string& name, const AVInputFormat* format = nullptr,
                           AVDictionary** options = nullptr, bool findStreamInfo = true,
                           int bufferSize = kDefaultIOBufferSize, bool seekable = true);
    /// Closes the format context, then frees the AVIOContext and its buffer.
    /// Never throws.
    ~SafeInputFormatContext();

    SafeInputFormatContext(const SafeInputFormatContext&) = delete;
    SafeInputFormatContext& operator=(const SafeInputFormatContext&) = delete;

    /// The opened context, for av_read_frame_fixed, av_seek_frame and the
    /// like; never null. Its `pb` belongs to the holder.
    AVFormatContext* get() const noexcept { return m_context.get(); }
    /// The stream the context reads.
    IInputStream& Stream() const noexcept { return m_stream; }
    /// avformat_find_stream_info's result (>= 0 when it succeeded); 0 when it
    /// was not asked for.
    int StreamInfoResult() const noexcept { return m_streamInfoResult; }

private:
    IInputStream& m_stream;
    // Declared before the context: the context is closed first.
    details::UniquePtr<AVIOContext, details::CustomDeleterAVIOContextFree> m_io;
    details::UniquePtr<AVFormatContext, details::CustomDeleterAVFormatCloseInput> m_context;
    int m_streamInfoResult = 0;
};

/// A muxing context that writes into a framework output stream through
/// FFWriteCallback and FFSeekWCallback. The seek callback lets containers
/// that write their index at the end (MP4, Matroska) go back and fill in
/// sizes and offsets.
///
/// Use: construct, add streams to get() (avformat_new_stream or CreateStream)
/// and set their parameters, WriteHeader(), WritePacket() for each packet,
/// WriteTrailer(). A holder destroyed before WriteTrailer() frees everything
/// but leaves the stream holding an incomplete container.
class FFWRAPPER_API SafeOutputFormatContext {
public:
    /// A context for the muxer `formatName` (an FFmpeg muxer name such as
    /// "mp4"; empty: guessed from `name`'s extension) writing into `stream`.
    /// `name` is the stream's text: FFmpeg's URL of the context and what the
    /// error descriptions quote. Writing starts where the stream stands.
    ///
    /// Throws Conf::FormatException "No muxer '<formatName>' for '<name>'"
    /// (TagFFmpegError attached) when FFmpeg has no such muxer or cannot
    /// guess one; Core::MemoryException as SafeInputFormatContext does; and
    /// Core::ArgumentException "Bad AVIO buffer size" for a `bufferSize` below 1.
    /// Nothing stays allocated after a throw.
    SafeOutputFormatContext(IOutputStream& stream, const std::string& formatName, const std::string& name = "",
                            int bufferSize = kDefaultIOBufferSize);
    /// Frees the format context (the muxer's clean-up included), then the
    /// AVIOContext and its buffer; writes nothing more. Never throws.
    ~SafeOutputFormatContext();

    SafeOutputFormatContext(const SafeOutputFormatContext&) = delete;
    SafeOutputFormatContext& operator=(const SafeOutputFormatContext&) = delete;

    /// The context, to add streams to and set up; never null. Its `pb`
    /// belongs to the holder.
    AVFormatContext* get() const noexcept { return m_context.get(); }
    /// The stream the context writes.
    IOutputStream& Stream() const noexcept { return m_stream; }

    /// avformat_write_header with `options` (what it did not use is left in
    /// it). The muxer may change the streams' time bases here. Throws
    /// Core::IOException "Can't write the header of '<name>': <FFmpeg's
    /// text>" with TagFFmpegError; after that failure the context takes no
    /// more writes.
    void WriteHeader(AVDictionary** options = nullptr);
    /// av_interleaved_write_frame: takes over the packet's payload reference
    /// and leaves `packet` blank; a null packet flushes the interleaving
    /// queue. The packet's time stamps are in its stream's time base. Throws
    /// Core::IOException "Can't write a packet to '<name>': <FFmpeg's text>"
    /// with TagFFmpegError.
    void WritePacket(AVPacket* packet);
    /// av_write_trailer, then a flush of the AVIO buffer into the stream.
    /// Throws Core::IOException "Can't write the trailer of '<name>':
    /// <FFmpeg's text>" with TagFFmpegError. The context takes no more
    /// writes afterwards, whatever the result.
    void WriteTrailer();

    // Out of order (a second header, a packet or trailer before the header
    // or after the trailer), the three throw Core::IOException "Can't write
    // <what> '<name>': <reason>" without calling FFmpeg, which does not
    // check the order itself.

private:
    IOutputStream& m_stream;
    std::string m_name;
    // Fresh, header written or finished; see SafeIO.cpp.
    int m_state = 0;
    // Declared before the context: the context is freed first.
    details::UniquePtr<AVIOContext, details::CustomDeleterAVIOContextFree> m_io;
    details::UniquePtr<AVFormatContext, details::CustomDeleterAVFormatFreeContext> m_context;
};

/// @}

}  // namespace Proc
}  // namespace Kelbrin
