// SPDX-License-Identifier: MIT
#pragma once

// A demuxer whose packets and errors follow a script, run by the real
// libavformat (av_read_frame, byte seeks, the AVIOContext). It lets the
// readers' retry, skip and jump rules be checked to the byte; real clips
// cover how real demuxers behave. FFmpeg 5.1 declares the demuxer callbacks
// in AVInputFormat; FFmpeg 7 moved them into its private FFInputFormat, which
// starts with the public AVInputFormat, so for 7 the layout is mirrored here
// (a test fixture's need, which is why it is not in the library's Compat.h).
// Header-only.

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavformat/version.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fnd/IO/MemoryStream.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace scripted {

/// One answer of the demuxer's read_packet.
struct Step {
    /// Negative: fail with this code; otherwise deliver a packet.
    int result = 0;
    int packetSize = 10;
    /// Bytes read from the I/O context first (moves its position).
    std::int64_t consume = 0;
    /// Moves the I/O context to this absolute position first, when >= 0.
    std::int64_t seekTo = -1;
    /// Deliver the packet with an unknown position (-1).
    bool unknownPos = false;
};

inline Step Fail(int code, std::int64_t consume = 0)
{
    Step s;
    s.result = code;
    s.consume = consume;
    return s;
}

inline Step Packet(int size = 10, std::int64_t consume = 0)
{
    Step s;
    s.packetSize = size;
    s.consume = consume;
    return s;
}

/// The steps in order; the last one repeats for ever.
struct Script {
    std::vector<Step> steps;
    /// Bytes read_header reads, so the I/O position is known and above 0.
    std::int64_t headerBytes = 5000;
    std::size_t next = 0;
    int calls = 0;
};

/// A memory input stream that logs the positions it is moved to and can
/// hide its size.
class LoggingInput : public Kelbrin::MemoryInputStream {
public:
    LoggingInput(std::size_t size, bool sizeKnown)
        : Kelbrin::MemoryInputStream(std::vector<std::uint8_t>(size, 0)), m_sizeKnown(sizeKnown)
    {
    }
    std::int64_t GetSize() const override { return m_sizeKnown ? MemoryInputStream::GetSize() : -EIO; }
    int SetPosition(std::int64_t position) override
    {
        positions.push_back(position);
        return MemoryInputStream::SetPosition(position);
    }
    std::vector<std::int64_t> positions;

private:
    bool m_sizeKnown;
};

inline void Consume(AVIOContext* pb, std::int64_t n)
{
    std::vector<unsigned char> scratch(65536);
    while (pb && n > 0) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(n, static_cast<std::int64_t>(scratch.size())));
        const int got = avio_read(pb, scratch.data(), chunk);
        if (got <= 0) break;
        n -= got;
    }
}

inline int ReadHeader(AVFormatContext* s)
{
    Script* script = static_cast<Script*>(s->opaque);
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    st->time_base = AVRational{1, 1000};
    Consume(s->pb, script->headerBytes);
    return 0;
}

inline int ReadPacket(AVFormatContext* s, AVPacket* pkt)
{
    Script* script = static_cast<Script*>(s->opaque);
    ++script->calls;
    const Step& step = script->steps[std::min(script->next, script->steps.size() - 1)];
    if (script->next < script->steps.size()) ++script->next;
    if (step.seekTo >= 0 && s->pb) avio_seek(s->pb, step.seekTo, SEEK_SET);
    Consume(s->pb, step.consume);
    if (step.result < 0) return step.result;
    const int ret = av_new_packet(pkt, step.packetSize);
    if (ret < 0) return ret;
    pkt->pos = step.unknownPos || !s->pb ? -1 : avio_tell(s->pb);
    pkt->stream_index = 0;
    return 0;
}

#if LIBAVFORMAT_VERSION_MAJOR < 61
/// The demuxer: AVInputFormat itself holds the callbacks.
using Demuxer = AVInputFormat;
inline AVInputFormat* PublicPart(Demuxer& format)
{
    return &format;
}
#elif LIBAVFORMAT_VERSION_MAJOR == 61
/// The demuxer: FFmpeg 7.1's FFInputFormat (libavformat/demux.h), field for
/// field; libavformat finds it from the AVInputFormat it starts with.
struct Demuxer {
    AVInputFormat p;
    AVCodecID raw_codec_id;
    int priv_data_size;
    int flags_internal;
    int (*read_probe)(const AVProbeData*);
    int (*read_header)(AVFormatContext*);
    int (*read_packet)(AVFormatContext*, AVPacket*);
    int (*read_close)(AVFormatContext*);
    int (*read_seek)(AVFormatContext*, int stream_index, std::int64_t timestamp, int flags);
    std::int64_t (*read_timestamp)(AVFormatContext*, int stream_index, std::int64_t* pos, std::int64_t pos_limit);
    int (*read_play)(AVFormatContext*);
    int (*read_pause)(AVFormatContext*);
    int (*read_seek2)(AVFormatContext*, int stream_index, std::int64_t min_ts, std::int64_t ts, std::int64_t max_ts,
                      int flags);
    int (*get_device_list)(AVFormatContext*, struct AVDeviceInfoList* device_list);
};
inline AVInputFormat* PublicPart(Demuxer& format)
{
    return &format.p;
}
#else
#error "the scripted demuxer mirrors FFmpeg 7's private demuxer layout; compare it with libavformat/demux.h"
#endif

inline Demuxer MakeFormat(int flags)
{
    Demuxer format;
    std::memset(&format, 0, sizeof format);
    AVInputFormat& common = *PublicPart(format);
    common.name = "scripted";
    common.long_name = "scripted test demuxer";
    common.flags = flags;
    format.read_header = ReadHeader;
    format.read_packet = ReadPacket;
    return format;
}

/// An open format context over the scripted demuxer, reading `input`
/// through the library's callbacks; a null `input` gives a context without
/// an I/O context. A `direct` AVIOContext sends every seek to the stream and
/// moves its position by exactly the bytes read; otherwise it buffers 4 kB
/// reads and does short forward seeks by reading.
class Context {
public:
    Context(Script& script, Kelbrin::IInputStream* input, int formatFlags = 0, bool direct = true)
        : m_format(MakeFormat(formatFlags | (input ? 0 : AVFMT_NOFILE)))
    {
        m_ctx = avformat_alloc_context();
        if (!m_ctx) throw std::bad_alloc();
        m_ctx->opaque = &script;
        if (input) {
            const int size = 4096;
            unsigned char* buffer = static_cast<unsigned char*>(av_malloc(size));
            m_pb = avio_alloc_context(buffer, size, 0, input, Kelbrin::Proc::FFReadCallback, nullptr,
                                      Kelbrin::Proc::FFSeekRCallback);
            if (!m_pb) {
                av_free(buffer);
                avformat_free_context(m_ctx);
                throw std::bad_alloc();
            }
            m_pb->direct = direct ? 1 : 0;
            m_ctx->pb = m_pb;
        }
        const int result = avformat_open_input(&m_ctx, "", PublicPart(m_format), nullptr);
        if (result < 0) {
            FreeIO();
            throw std::runtime_error("the scripted demuxer did not open");
        }
        script.calls = 0;
    }
    ~Context()
    {
        avformat_close_input(&m_ctx);
        FreeIO();
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    AVFormatContext* get() const { return m_ctx; }

private:
    void FreeIO()
    {
        if (m_pb) {
            av_freep(&m_pb->buffer);
            avio_context_free(&m_pb);
        }
    }

    Demuxer m_format;
    AVFormatContext* m_ctx = nullptr;
    AVIOContext* m_pb = nullptr;
};

}  // namespace scripted
