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
///
/// A stream's failures never unwind through FFmpeg: what a stream operation
/// throws is caught inside the callback, FFmpeg gets AVERROR(ENOMEM) for
/// std::bad_alloc and AVERROR(EIO) for anything else, and the holder keeps the
/// first such exception and rethrows it once FFmpeg has returned (from the
/// constructor and the write calls; after a reader's call, from
/// RethrowStreamException()). The holders also keep the first error the
/// stream reported, so that the stream's failures are told from FFmpeg's own.
///
/// Nothing is opened that the caller did not give: the holders install an
/// io_open callback on the format context (and use its `opaque`) that refuses
/// every other file or URL FFmpeg asks for, unless the caller allowed its
/// protocol, and record what they refused.

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <boost/exception/info.hpp>

#include <memory>
#include <string>
#include <vector>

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

/// How SafeInputFormatContext opens its stream; the defaults are those of its
/// first constructor.
struct InputSettings {
    /// The demuxer to use; null: probed from the first bytes and the name.
    const AVInputFormat* format = nullptr;
    /// avformat_open_input's dictionary: what it did not use is left in it.
    AVDictionary** options = nullptr;
    /// Read ahead with avformat_find_stream_info once opened.
    bool findStreamInfo = true;
    /// Size of the AVIO buffer.
    int bufferSize = kDefaultIOBufferSize;
    /// False: no seek callback, as for a pipe.
    bool seekable = true;
    /// FFmpeg protocols (comma-separated, as FFmpeg's protocol_whitelist:
    /// "file", "file,http,https,tcp,tls") with which the demuxer may open
    /// inputs other than the stream: HLS segments, concat lists' files, image
    /// sequences, DASH segments. Empty: it opens nothing but the stream.
    std::string nestedProtocols;
};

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
    /// - what the stream threw while FFmpeg probed, opened or read ahead in
    ///   it (the first exception, rethrown once FFmpeg has returned);
    /// - Core::IOException "Can't read '<name>': <text of the stream's
    ///   error>" when the stream itself failed (a Read, SetPosition or Skip
    ///   returned an error) and FFmpeg could not open it, with TagFFmpegError
    ///   the stream's first error;
    /// - Proc::ParserException "Can't open '<name>' as media: <FFmpeg's
    ///   text>" when FFmpeg found no demuxer for it or the demuxer refused it
    ///   (a truncated or invalid file, FFmpeg's own AVERROR(EIO) included),
    ///   and Core::MemoryException with the same description (block size
    ///   `bufferSize`: FFmpeg does not say how much it asked for) when FFmpeg ran out of
    ///   memory (AVERROR(ENOMEM)); both with TagFFmpegError
    ///   avformat_open_input's result;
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
    /// Nothing but the stream is opened: see the second constructor.
    SafeInputFormatContext(IInputStream& stream, const std::string& name, const AVInputFormat* format = nullptr,
                           AVDictionary** options = nullptr, bool findStreamInfo = true,
                           int bufferSize = kDefaultIOBufferSize, bool seekable = true);
    /// As the first constructor, with its arguments and the protocols that
    /// the demuxer may open other inputs with in `settings`.
    ///
    /// By default the demuxer opens nothing beyond the stream: every other
    /// file or URL it asks for is refused, and so are the demuxers that open
    /// inputs on their own (concat, sdp, and those that ignore the stream),
    /// before they read anything. Such a refusal while opening or probing
    /// throws Proc::ParserException "Can't open '<name>' as media: it asks to
    /// open '<url>', which is not allowed" (the first one refused), or "Can't
    /// open '<name>' as media: the <demuxer> demuxer opens inputs of its own,
    /// which is not allowed", with TagFFmpegError AVERROR(EPERM). Refusals while reading packets are listed by
    /// RefusedOpens(); the demuxer reports them as it reports a missing file.
    SafeInputFormatContext(IInputStream& stream, const std::string& name, const InputSettings& settings);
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

    /// The first failure of the stream inside FFmpeg's calls so far, as
    /// FFmpeg's code (AVERROR(ENOMEM) or AVERROR(EIO) for a throw); 0 while
    /// it has not failed. A reader's error is the stream's when this is set,
    /// FFmpeg's own otherwise. An end of data is no failure, nor is a size
    /// the stream does not know.
    int StreamError() const noexcept;
    /// Rethrows the first exception the stream threw inside FFmpeg's calls
    /// (a reader's, say), if it threw; does nothing otherwise.
    void RethrowStreamException() const;
    /// What FFmpeg asked to open beyond the stream and was refused, in order.
    const std::vector<std::string>& RefusedOpens() const noexcept;

    struct State;

private:
    IInputStream& m_stream;
    // Declared first: FFmpeg's callbacks reach it until the contexts are gone.
    std::unique_ptr<State> m_state;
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
    /// The muxer gets a seek callback when the stream tells its size and
    /// position (GetSize and Skip(0) succeed); otherwise it writes forward
    /// only, and those that must go back (MP4 without fragments) refuse the
    /// header.
    ///
    /// Throws Conf::FormatException "No muxer '<formatName>' for '<name>'"
    /// (TagFFmpegError attached) when FFmpeg has no such muxer or cannot
    /// guess one, and "Muxer '<muxer>' writes files of its own, not into
    /// '<name>'" (TagFFmpegError AVERROR(EPERM)) for muxers that open their
    /// own outputs (AVFMT_NOFILE: image2, hls, segment, tee, dash ...);
    /// Core::MemoryException as SafeInputFormatContext does;
    /// Core::ArgumentException "Bad AVIO buffer size" for a `bufferSize` below 1;
    /// and what the stream's GetSize or Skip threw. Nothing stays allocated
    /// after a throw.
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
    /// The first failure of the stream inside FFmpeg's calls so far, as
    /// SafeInputFormatContext::StreamError() says.
    int StreamError() const noexcept;

    // Each of the three write calls below fails, once FFmpeg has returned,
    // whenever the output is broken, even where FFmpeg reported success:
    // - the stream threw: its first exception is rethrown;
    // - the muxer asked to open another file or URL (refused): Core::
    //   IOException "Can't write <what> '<name>': the muxer asks to open
    //   '<what>', which is not allowed";
    // - the stream failed (a write failed or, the rest of a short write
    //   given again, took nothing; a seek, a resize or a size query failed):
    //   Core::IOException "Can't write <what> '<name>': <text of the
    //   stream's error>", with TagFFmpegError the stream's first error
    //   (AVERROR(ENOSPC) for a write that took nothing).
    // The bytes already written are never cut off: growing the stream by a
    // seek stops short of the furthest byte written, whatever size it
    // reports.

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

    struct State;

private:
    IOutputStream& m_stream;
    std::string m_name;
    // Fresh, header written or finished; see SafeIO.cpp.
    int m_stage = 0;
    // Declared first: FFmpeg's callbacks reach it until the contexts are gone.
    std::unique_ptr<State> m_state;
    // Declared before the context: the context is freed first.
    details::UniquePtr<AVIOContext, details::CustomDeleterAVIOContextFree> m_io;
    details::UniquePtr<AVFormatContext, details::CustomDeleterAVFormatFreeContext> m_context;
};

/// @}

}  // namespace Proc
}  // namespace Kelbrin
