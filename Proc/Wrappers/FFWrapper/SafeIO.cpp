// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/SafeIO.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <exception>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/private/StreamCall.h"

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

// What FFmpeg's callbacks reach through the format context's opaque and the
// AVIOContext's.
struct SafeInputFormatContext::State {
    details::InputCall call;
    std::string nestedProtocols;
    std::vector<std::string> refused;
    int (*defaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
};

struct SafeOutputFormatContext::State {
    details::OutputCall call;
    std::vector<std::string> refused;
};

namespace {

// Keeps `url` as refused; FFmpeg gets EPERM (ENOMEM when even that fails).
int Refuse(std::vector<std::string>& refused, const char* url) noexcept
{
    try {
        refused.emplace_back(url ? url : "");
    } catch (...) {
        return details::CaughtStreamError();
    }
    return AVERROR(EPERM);
}

// The demuxer's io_open: other inputs open only with a protocol the caller
// allowed. Nested contexts that copy the callback have no holder behind
// their opaque and are refused.
int OpenNestedInput(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    auto* state = static_cast<SafeInputFormatContext::State*>(s->opaque);
    if (!state || !state->defaultOpen) return AVERROR(EPERM);
    const char* protocol = url ? avio_find_protocol_name(url) : nullptr;
    if (!state->nestedProtocols.empty() && protocol &&
        av_match_list(protocol, state->nestedProtocols.c_str(), ',') > 0) {
        return state->defaultOpen(s, pb, url, flags, options);
    }
    return Refuse(state->refused, url);
}

// The muxer's io_open: the stream is its only output.
int OpenNestedOutput(AVFormatContext* s, AVIOContext**, const char* url, int, AVDictionary**)
{
    auto* state = static_cast<SafeOutputFormatContext::State*>(s->opaque);
    if (!state) return AVERROR(EPERM);
    return Refuse(state->refused, url);
}

// Demuxers that open inputs outside io_open, where only the protocol
// whitelist stops them and nothing says what was refused: concat opens its
// files as contexts of its own, sdp its RTP streams; those without a file
// (AVFMT_NOFILE, image2 aside, which opens through io_open) ignore the
// stream and open their URL.
bool OpensInputsOfItsOwn(const AVInputFormat* format)
{
    if (!format) return false;
    if (std::strcmp(format->name, "concat") == 0 || std::strcmp(format->name, "sdp") == 0) return true;
    return (format->flags & AVFMT_NOFILE) && std::strcmp(format->name, "image2") != 0;
}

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

namespace {

InputSettings MakeInputSettings(const AVInputFormat* format, AVDictionary** options, bool findStreamInfo,
                                int bufferSize, bool seekable)
{
    InputSettings settings;
    settings.format = format;
    settings.options = options;
    settings.findStreamInfo = findStreamInfo;
    settings.bufferSize = bufferSize;
    settings.seekable = seekable;
    return settings;
}

// `why` says what was refused.
[[noreturn]] void ThrowRefusedOpen(const std::string& name, const std::string& why)
{
    ThrowWithStack(Proc::ParserException()
                       << TagDescription("Can't open " + Quoted(name) + " as media: " + why + ", which is not allowed")
                       << TagFFmpegError(AVERROR(EPERM)),
                   FFWRAPPER_THROW_SITE);
}

[[noreturn]] void ThrowRefusedUrl(const std::string& name, const std::string& url)
{
    ThrowRefusedOpen(name, "it asks to open " + Quoted(url));
}

}  // namespace

SafeInputFormatContext::SafeInputFormatContext(IInputStream& stream, const std::string& name,
                                               const AVInputFormat* format, AVDictionary** options, bool findStreamInfo,
                                               int bufferSize, bool seekable)
    : SafeInputFormatContext(stream, name, MakeInputSettings(format, options, findStreamInfo, bufferSize, seekable))
{
}

SafeInputFormatContext::SafeInputFormatContext(IInputStream& stream, const std::string& name,
                                               const InputSettings& settings)
    : m_stream(stream), m_state(new State)
{
    m_state->call.stream = &stream;
    m_state->nestedProtocols = settings.nestedProtocols;
    m_io.reset(NewIOContext(settings.bufferSize, false, &m_state->call, details::InputCallRead, nullptr,
                            settings.seekable ? details::InputCallSeek : nullptr));

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for AVFormatContext", sizeof(AVFormatContext)),
                       FFWRAPPER_THROW_SITE);
    }
    ctx->pb = m_io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Nested opens: FFmpeg's own protocol whitelist stops those that do not
    // go through io_open (an empty one allows nothing); io_open refuses the
    // others and says what they were.
    ctx->protocol_whitelist = av_strdup(settings.nestedProtocols.c_str());
    if (!ctx->protocol_whitelist) {
        avformat_free_context(ctx);
        ThrowWithStack(
            Core::MemoryException("Unable to allocate memory for AVFormatContext", settings.nestedProtocols.size() + 1),
            FFWRAPPER_THROW_SITE);
    }
    ctx->opaque = m_state.get();
    m_state->defaultOpen = ctx->io_open;
    ctx->io_open = OpenNestedInput;

    if (settings.nestedProtocols.empty()) {
        // The probe leaves what it read in the AVIO buffer, where
        // avformat_open_input probes it again without reading the stream.
        const AVInputFormat* demuxer = settings.format;
        if (!demuxer && av_probe_input_buffer2(m_io.get(), &demuxer, name.c_str(), nullptr, 0, 0) < 0) {
            demuxer = nullptr;
        }
        if (OpensInputsOfItsOwn(demuxer)) {
            avformat_free_context(ctx);
            RethrowStreamException();
            ThrowRefusedOpen(name, std::string("the ") + demuxer->name + " demuxer opens inputs of its own");
        }
    }

    // avformat_open_input frees the context when it fails; the AVIOContext
    // stays ours, and the stream's failures are recorded in its opaque.
    const int opened = avformat_open_input(&ctx, name.c_str(), settings.format, settings.options);
    if (opened < 0) {
        RethrowStreamException();
        if (!m_state->refused.empty()) ThrowRefusedUrl(name, m_state->refused.front());
        const int streamError = m_state->call.failure.error;
        if (streamError < 0) {
            ThrowWithStack(Core::IOException() << TagDescription("Can't read " + Quoted(name) + ": " +
                                                                 GetErrorDescriptionFFMPEG(streamError))
                                               << TagFFmpegError(streamError),
                           FFWRAPPER_THROW_SITE);
        }
        const std::string description =
            "Can't open " + Quoted(name) + " as media: " + GetErrorDescriptionFFMPEG(opened);
        if (opened == AVERROR(ENOMEM)) {
            // FFmpeg does not say how much it asked for; the blocks it
            // reads the stream in are the best size known.
            ThrowWithStack(Core::MemoryException(description, static_cast<std::uint64_t>(settings.bufferSize))
                               << TagFFmpegError(opened),
                           FFWRAPPER_THROW_SITE);
        }
        ThrowWithStack(Proc::ParserException() << TagDescription(description) << TagFFmpegError(opened),
                       FFWRAPPER_THROW_SITE);
    }
    m_context.reset(ctx);
    // From here a throw closes the context on the way out.
    RethrowStreamException();
    if (!m_state->refused.empty()) ThrowRefusedUrl(name, m_state->refused.front());
    if (settings.findStreamInfo) {
        m_streamInfoResult = avformat_find_stream_info(ctx, nullptr);
        RethrowStreamException();
        if (!m_state->refused.empty()) ThrowRefusedUrl(name, m_state->refused.front());
    }
}

SafeInputFormatContext::~SafeInputFormatContext()
{
    m_context.reset();
    m_io.reset();
}

int SafeInputFormatContext::StreamError() const noexcept
{
    return m_state->call.failure.error;
}

void SafeInputFormatContext::RethrowStreamException() const
{
    if (m_state->call.failure.thrown) std::rethrow_exception(m_state->call.failure.thrown);
}

const std::vector<std::string>& SafeInputFormatContext::RefusedOpens() const noexcept
{
    return m_state->refused;
}

namespace {

// After each of FFmpeg's calls: a broken output is a failure even where
// FFmpeg reported success.
void CheckWritten(const SafeOutputFormatContext::State& state, int& stage, const std::string& name, const char* what,
                  int result)
{
    const details::StreamFailure& failure = state.call.failure;
    if (failure.thrown) {
        stage = kFinished;
        std::rethrow_exception(failure.thrown);
    }
    if (!state.refused.empty()) {
        ThrowWithStack(Core::IOException() << TagDescription(std::string("Can't write ") + what + " " + Quoted(name) +
                                                             ": the muxer asks to open " +
                                                             Quoted(state.refused.front()) + ", which is not allowed")
                                           << TagFFmpegError(AVERROR(EPERM)),
                       FFWRAPPER_THROW_SITE);
    }
    if (failure.error < 0) ThrowWriteError(what, name, failure.error);
    if (result < 0) ThrowWriteError(what, name, result);
}

}  // namespace

SafeOutputFormatContext::SafeOutputFormatContext(IOutputStream& stream, const std::string& formatName,
                                                 const std::string& name, int bufferSize)
    : m_stream(stream), m_name(name), m_state(new State)
{
    m_state->call.stream = &stream;
    // Muxers go back only over a stream that knows where it is and how long
    // it is; the others write forward (or refuse the header).
    const std::int64_t position = stream.Skip(0);
    const bool seekable = position >= 0 && stream.GetSize() >= 0;
    m_state->call.position = m_state->call.end = seekable ? position : 0;
    m_io.reset(NewIOContext(bufferSize, true, &m_state->call, nullptr, details::OutputCallWrite,
                            seekable ? details::OutputCallSeek : nullptr));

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
    // Muxers without a file of their own open their outputs by name.
    if (ctx->oformat->flags & AVFMT_NOFILE) {
        ThrowWithStack(Conf::FormatException() << TagDescription("Muxer " + Quoted(ctx->oformat->name) +
                                                                 " writes files of its own, not into " + Quoted(name))
                                               << TagFFmpegError(AVERROR(EPERM)),
                       FFWRAPPER_THROW_SITE);
    }
    ctx->pb = m_io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->opaque = m_state.get();
    ctx->io_open = OpenNestedOutput;
}

SafeOutputFormatContext::~SafeOutputFormatContext()
{
    m_context.reset();
    m_io.reset();
}

int SafeOutputFormatContext::StreamError() const noexcept
{
    return m_state->call.failure.error;
}

void SafeOutputFormatContext::WriteHeader(AVDictionary** options)
{
    ExpectState(m_stage, kFresh, "the header of", m_name);
    const int rc = avformat_write_header(m_context.get(), options);
    m_stage = rc < 0 ? kFinished : kHeaderWritten;
    CheckWritten(*m_state, m_stage, m_name, "the header of", rc);
}

void SafeOutputFormatContext::WritePacket(AVPacket* packet)
{
    ExpectState(m_stage, kHeaderWritten, "a packet to", m_name);
    CheckWritten(*m_state, m_stage, m_name, "a packet to", av_interleaved_write_frame(m_context.get(), packet));
}

void SafeOutputFormatContext::WriteTrailer()
{
    ExpectState(m_stage, kHeaderWritten, "the trailer of", m_name);
    m_stage = kFinished;
    // av_write_trailer flushes the AVIO buffer and reports its sticky error.
    CheckWritten(*m_state, m_stage, m_name, "the trailer of", av_write_trailer(m_context.get()));
}

}  // namespace Proc
}  // namespace Kelbrin
