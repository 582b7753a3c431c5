// SPDX-License-Identifier: MIT
#pragma once

// Demuxing and muxing through the library's stream I/O callbacks, packet
// records to compare, and a watchdog for reads that might never end.
// Header-only.

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace container_fixtures {

/// Everything av_read_frame reports about a packet, payload included.
struct PacketRecord {
    int stream = -1;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t pos = 0;
    std::int64_t duration = 0;
    int flags = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const PacketRecord& o) const
    {
        return stream == o.stream && pts == o.pts && dts == o.dts && pos == o.pos && duration == o.duration &&
               flags == o.flags && data == o.data;
    }
};

inline std::ostream& operator<<(std::ostream& out, const PacketRecord& p)
{
    return out << "{stream " << p.stream << " pts " << p.pts << " dts " << p.dts << " pos " << p.pos << " size "
               << p.data.size() << " flags " << p.flags << "}";
}

inline PacketRecord Record(const AVPacket& pkt)
{
    PacketRecord r;
    r.stream = pkt.stream_index;
    r.pts = pkt.pts;
    r.dts = pkt.dts;
    r.pos = pkt.pos;
    r.duration = pkt.duration;
    r.flags = pkt.flags;
    if (pkt.data && pkt.size > 0) r.data.assign(pkt.data, pkt.data + pkt.size);
    return r;
}

inline std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

/// An AVFormatContext open for reading, from a path or through
/// FFReadCallback/FFSeekRCallback over a framework input stream (which must
/// outlive it). Throws std::runtime_error when FFmpeg cannot open it.
class Demuxer {
public:
    explicit Demuxer(const std::string& path)
    {
        const int result = avformat_open_input(&m_ctx, path.c_str(), nullptr, nullptr);
        if (result < 0) throw std::runtime_error("cannot open " + path + ": " + ErrorText(result));
    }

    explicit Demuxer(Kelbrin::IInputStream& stream, bool seekable = true, int bufferSize = 32768)
    {
        unsigned char* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        if (!buffer) throw std::bad_alloc();
        m_pb = avio_alloc_context(buffer, bufferSize, 0, static_cast<Kelbrin::IInputStream*>(&stream),
                                  Kelbrin::Proc::FFReadCallback, nullptr,
                                  seekable ? Kelbrin::Proc::FFSeekRCallback : nullptr);
        if (!m_pb) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        m_ctx = avformat_alloc_context();
        if (!m_ctx) {
            FreeIO();
            throw std::bad_alloc();
        }
        m_ctx->pb = m_pb;
        const int result = avformat_open_input(&m_ctx, nullptr, nullptr, nullptr);
        if (result < 0) {
            // avformat_open_input freed the context but not our I/O context.
            FreeIO();
            throw std::runtime_error("cannot open the stream: " + ErrorText(result));
        }
    }

    ~Demuxer()
    {
        avformat_close_input(&m_ctx);
        FreeIO();
    }

    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    AVFormatContext* Context() const { return m_ctx; }
    AVIOContext* IO() const { return m_ctx->pb; }

private:
    void FreeIO()
    {
        if (m_pb) {
            av_freep(&m_pb->buffer);
            avio_context_free(&m_pb);
        }
    }

    AVFormatContext* m_ctx = nullptr;
    AVIOContext* m_pb = nullptr;
};

typedef int (*PacketReader)(AVFormatContext*, AVPacket*);

/// The packets one reader delivers until its first negative result.
struct ReadOutcome {
    std::vector<PacketRecord> packets;
    int lastResult = 0;
    bool sawEmptyPacket = false;
};

/// Reads with `reader` until it fails or `limit` packets have come.
inline ReadOutcome ReadAll(AVFormatContext* ctx, PacketReader reader, std::size_t limit = 1000000)
{
    ReadOutcome outcome;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) throw std::bad_alloc();
    while (outcome.packets.size() < limit) {
        outcome.lastResult = reader(ctx, pkt);
        if (outcome.lastResult < 0) break;
        if (pkt->size == 0) outcome.sawEmptyPacket = true;
        outcome.packets.push_back(Record(*pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return outcome;
}

/// Remuxes every packet of the file at `sourcePath` into `format` through
/// FFWriteCallback/FFSeekWCallback over `out`. Throws std::runtime_error.
inline void Remux(const std::string& sourcePath, const char* format, Kelbrin::IOutputStream& out)
{
    Demuxer source(sourcePath);
    if (avformat_find_stream_info(source.Context(), nullptr) < 0) throw std::runtime_error("no stream info");

    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, format, nullptr) < 0) {
        throw std::runtime_error(std::string("no muxer ") + format);
    }
    const int bufferSize = 4096;
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    AVIOContext* pb = avio_alloc_context(buffer, bufferSize, 1, static_cast<Kelbrin::IOutputStream*>(&out), nullptr,
                                         Kelbrin::Proc::FFWriteCallback, Kelbrin::Proc::FFSeekWCallback);
    ctx->pb = pb;
    // No random identifiers or times: the same input gives the same bytes.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    std::string failure;
    for (unsigned i = 0; i < source.Context()->nb_streams && failure.empty(); ++i) {
        AVStream* st = avformat_new_stream(ctx, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, source.Context()->streams[i]->codecpar) < 0) {
            failure = "cannot add a stream";
            break;
        }
        st->codecpar->codec_tag = 0;
        st->time_base = source.Context()->streams[i]->time_base;
    }
    if (failure.empty() && avformat_write_header(ctx, nullptr) < 0) failure = "cannot write the header";
    AVPacket* pkt = av_packet_alloc();
    while (failure.empty() && av_read_frame(source.Context(), pkt) >= 0) {
        AVStream* in = source.Context()->streams[pkt->stream_index];
        AVStream* outStream = ctx->streams[pkt->stream_index];
        av_packet_rescale_ts(pkt, in->time_base, outStream->time_base);
        pkt->pos = -1;
        if (av_interleaved_write_frame(ctx, pkt) < 0) failure = "cannot write a packet";
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (failure.empty() && av_write_trailer(ctx) < 0) failure = "cannot write the trailer";
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    avformat_free_context(ctx);
    if (!failure.empty()) throw std::runtime_error(failure + " (" + format + ")");
}

/// Aborts the process with a message when it is not destroyed within the
/// given time: a read that never ends fails fast instead of hanging the
/// suite.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : m_what(std::move(what)), m_thread([this, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish in time\n", m_what.c_str());
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace container_fixtures
