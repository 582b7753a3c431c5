// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/SafeIO.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace Kelbrin {
namespace Proc {

namespace details {

void CustomDeleterAVIOContextFree::operator()(AVIOContext* io) const noexcept
{
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
}

void CustomDeleterAVFormatCloseInput::operator()(AVFormatContext* ctx) const noexcept
{
    avformat_close_input(&ctx);
}

void CustomDeleterAVFormatFreeContext::operator()(AVFormatContext* ctx) const noexcept
{
    avformat_free_context(ctx);
}

}  // namespace details

namespace {

// An AVIOContext over `opaque` with a buffer of its own; the buffer is freed
// with the context, or here when the context cannot be made.
AVIOContext* NewIOContext(int bufferSize, bool writable, void* opaque, int (*read)(void*, uint8_t*, int),
                          int (*write)(void*, compat::WriteBuffer, int), int64_t (*seek)(void*, int64_t, int))
{
    if (bufferSize < 1) {
        ThrowWithStack(Core::ArgumentException() << TagDescription("Bad AVIO buffer size"), FFWRAPPER_THROW_SITE);
    }
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(bufferSize)));
    if (!buffer) {
        ThrowWithStack(
            Core::MemoryException("Unable to allocate memory for AVIO buffer", static_cast<std::uint64_t>(bufferSize)),
            FFWRAPPER_THROW_SITE);
    }
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, writable ? 1 : 0, opaque, read, write, seek);
    if (!io) {
        av_free(buffer);
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for AVIOContext", sizeof(AVIOContext)),
                       FFWRAPPER_THROW_SITE);
    }
    return io;
}

std::string Quoted(const std::string& name)
{
    return "'" + name + "'";
}

[[noreturn]] void ThrowWriteError(const char* what, const std::string& name, int code)
{
    ThrowWithStack(Core::IOException() << TagDescription(std::string("Can't write ") + what + " " + Quoted(name) +
                                                         ": " + GetErrorDescriptionFFMPEG(code))
                                       << TagFFmpegError(code),
                   FFWRAPPER_THROW_SITE);
}

// The output holder's states, in the order they come.
constexpr int kFresh = 0;
constexpr int kHeaderWritten = 1;
constexpr int kFinished = 2;

void ExpectState(int state, int expected, const char* what, const std::string& name)
{
    if (state == expected) return;
    const char* reason = state == kFresh           ? "the header is not written"
                         : state == kHeaderWritten ? "the header is already written"
                                                   : "the container is finished";
    ThrowWithStack(
        Core::IOException() << TagDescription(std::string("Can't write ") + what + " " + Quoted(name) + ": " + reason),
        FFWRAPPER_THROW_SITE);
}

}  // namespace

SafeInputFormatContext::SafeInputFormatContext(IInputStream& stream, const std::string& name,
                                               const AVInputFormat* format, AVDictionary** options, bool findStreamInfo,
                                               int bufferSize, bool seekable)
    : m_stream(stream)
{
    // The callbacks take the opaque pointer as an IInputStream*; `stream`
    // already is one, whatever class the object has.
    IInputStream* opaque = &stream;
    m_io.reset(NewIOContext(bufferSize, false, opaque, FFReadCallback, nullptr, seekable ? FFSeekRCallback : nullptr));

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for AVFormatContext", sizeof(AVFormatContext)),
                       FFWRAPPER_THROW_SITE);
    }
    ctx->pb = m_io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails; the AVIOContext
    // stays ours and tells whether the stream itself failed.
    const int opened = avformat_open_input(&ctx, name.c_str(), format, options);
    if (opened < 0) {
        const std::string reason = GetErrorDescriptionFFMPEG(opened);
        if (m_io->error < 0 || opened == AVERROR(EIO)) {
            ThrowWithStack(Core::IOException() << TagDescription("Can't read " + Quoted(name) + ": " + reason)
                                               << TagFFmpegError(opened),
                           FFWRAPPER_THROW_SITE);
        }
        ThrowWithStack(Proc::ParserException() << TagDescription("Can't open " + Quoted(name) + " as media: " + reason)
                                               << TagFFmpegError(opened),
                       FFWRAPPER_THROW_SITE);
    }
    m_context.reset(ctx);
    if (findStreamInfo) m_streamInfoResult = avformat_find_stream_info(ctx, nullptr);
}

SafeInputFormatContext::~SafeInputFormatContext()
{
    m_context.reset();
    m_io.reset();
}

SafeOutputFormatContext::SafeOutputFormatContext(IOutputStream& stream, const std::string& formatName,
                                                 const std::string& name, int bufferSize)
    : m_stream(stream), m_name(name)
{
    IOutputStream* opaque = &stream;
    m_io.reset(NewIOContext(bufferSize, true, opaque, nullptr, FFWriteCallback, FFSeekWCallback));

    AVFormatContext* ctx = nullptr;
    const int made = avformat_alloc_output_context2(&ctx, nullptr, formatName.empty() ? nullptr : formatName.c_str(),
                                                    name.empty() ? nullptr : name.c_str());
    if (made < 0 || !ctx) {
        if (made == AVERROR(ENOMEM)) {
            ThrowWithStack(
                Core::MemoryException("Unable to allocate memory for AVFormatContext", sizeof(AVFormatContext)),
                FFWRAPPER_THROW_SITE);
        }
        ThrowWithStack(Conf::FormatException()
                           << TagDescription("No muxer " + Quoted(formatName) + " for " + Quoted(name))
                           << TagFFmpegError(made < 0 ? made : AVERROR_MUXER_NOT_FOUND),
                       FFWRAPPER_THROW_SITE);
    }
    m_context.reset(ctx);
    ctx->pb = m_io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
}

SafeOutputFormatContext::~SafeOutputFormatContext()
{
    m_context.reset();
    m_io.reset();
}

void SafeOutputFormatContext::WriteHeader(AVDictionary** options)
{
    ExpectState(m_state, kFresh, "the header of", m_name);
    const int rc = avformat_write_header(m_context.get(), options);
    if (rc < 0) {
        m_state = kFinished;
        ThrowWriteError("the header of", m_name, rc);
    }
    m_state = kHeaderWritten;
}

void SafeOutputFormatContext::WritePacket(AVPacket* packet)
{
    ExpectState(m_state, kHeaderWritten, "a packet to", m_name);
    const int rc = av_interleaved_write_frame(m_context.get(), packet);
    if (rc < 0) ThrowWriteError("a packet to", m_name, rc);
}

void SafeOutputFormatContext::WriteTrailer()
{
    ExpectState(m_state, kHeaderWritten, "the trailer of", m_name);
    m_state = kFinished;
    // av_write_trailer flushes the AVIO buffer and reports its sticky error.
    const int rc = av_write_trailer(m_context.get());
    if (rc < 0) ThrowWriteError("the trailer of", m_name, rc);
}

}  // namespace Proc
}  // namespace Kelbrin
