// SPDX-License-Identifier: MIT
// av_read_frame_fixed, av_read_frame_resync and ResyncReader over healthy
// files against av_read_frame, the cost of crossing a damaged region of a framework input
// stream, and the second reader over trailing data.

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

AVFormatContext* OpenFile(const std::string& path)
{
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    return ctx;
}

// Both readers open the same file and go through it in step, one packet
// each in turn, each call timed on its own. Which reader goes first is drawn
// afresh for every packet: the second finds the data in cache, and a plain
// alternation would line up with the file's own audio/video pattern and
// favour one side. Noise that lasts longer than a packet hits both alike.
typedef int (*Reader)(AVFormatContext*, AVPacket*);

// One context's reader: `reader`, or a ResyncReader where it is null.
class ContextReader {
public:
    ContextReader(AVFormatContext* ctx, Reader reader) : m_ctx(ctx), m_reader(reader)
    {
        if (!reader && ctx) m_resync.reset(new Kelbrin::Proc::ResyncReader(ctx));
    }
    int Read(AVPacket* packet) { return m_resync ? m_resync->Read(packet) : m_reader(m_ctx, packet); }

private:
    AVFormatContext* m_ctx;
    Reader m_reader;
    std::unique_ptr<Kelbrin::Proc::ResyncReader> m_resync;
};

void Read_Healthy(benchmark::State& state, const char* file, Reader reader)
{
    bench::Describe(state, "av_read_frame", 1.01);
    const std::string path = bench::MediaDir() + "/" + file;
    double libNs = 0;
    double refNs = 0;
    long packets = 0;
    long bytes = 0;
    bool same = true;
    bool opened = true;
    bool libOpensFirst = true;
    for (auto _ : state) {
        // The opening order swaps too: neither context always sits first in memory.
        AVFormatContext* first = OpenFile(path);
        AVFormatContext* second = OpenFile(path);
        AVFormatContext* libCtx = libOpensFirst ? first : second;
        AVFormatContext* refCtx = libOpensFirst ? second : first;
        libOpensFirst = !libOpensFirst;
        AVPacket* libPacket = av_packet_alloc();
        AVPacket* refPacket = av_packet_alloc();
        opened = libCtx && refCtx && libPacket && refPacket;
        ContextReader libReader(libCtx, reader);
        double passNs = 0;
        packets = 0;
        bytes = 0;
        std::minstd_rand coin(20240601);
        while (opened) {
            const bool libFirst = (coin() & 1) != 0;
            int libResult = 0;
            int refResult = 0;
            double a = 0;
            double b = 0;
            for (int side = 0; side < 2; ++side) {
                const bool lib = (side == 0) == libFirst;
                const bench::Clock::time_point start = bench::Clock::now();
                if (lib) {
                    libResult = libReader.Read(libPacket);
                } else {
                    refResult = av_read_frame(refCtx, refPacket);
                }
                (lib ? a : b) = bench::ElapsedNs(start, bench::Clock::now());
            }
            libNs += a;
            refNs += b;
            passNs += a + b;
            // Over a healthy file the two must read exactly alike.
            if (libResult != refResult ||
                (libResult >= 0 && (libPacket->size != refPacket->size || libPacket->pts != refPacket->pts ||
                                    libPacket->stream_index != refPacket->stream_index))) {
                same = false;
            }
            if (libResult < 0 || refResult < 0) {
                if (libResult != AVERROR_EOF) same = false;
                break;
            }
            ++packets;
            bytes += refPacket->size;
            // Released in reading order, so the payload buffer that malloc
            // hands out next does not always go to the same side.
            av_packet_unref(libFirst ? libPacket : refPacket);
            av_packet_unref(libFirst ? refPacket : libPacket);
        }
        av_packet_free(&libPacket);
        av_packet_free(&refPacket);
        avformat_close_input(&libCtx);
        avformat_close_input(&refCtx);
        state.SetIterationTime(passNs * 1e-9);
        if (!opened || !same) break;
    }
    if (!opened) {
        state.SkipWithError(("cannot open " + path + " (made by bench/run.sh)").c_str());
        return;
    }
    if (!same) {
        state.SkipWithError("the reader read otherwise than av_read_frame");
        return;
    }
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(packets + 1);
    state.counters["lib_ns"] = libNs / calls;
    state.counters["ref_ns"] = refNs / calls;
    state.counters["ratio"] = refNs > 0 ? libNs / refNs : 0;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["packets"] = static_cast<double>(packets);
}
// Two seconds of passes a row; a smoke run has the single pass that the
// command line's minimum time of 0 gives.
void HealthyRuns(benchmark::internal::Benchmark* b)
{
    if (!bench::Smoke()) b->MinTime(2.0);
}
BENCHMARK_CAPTURE(Read_Healthy, ts, "healthy.ts", av_read_frame_fixed)
    ->Apply(HealthyRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read_Healthy, mp4, "healthy.mp4", av_read_frame_fixed)
    ->Apply(HealthyRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read_Healthy, resync_ts, "healthy.ts", av_read_frame_resync)
    ->Apply(HealthyRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read_Healthy, resync_mp4, "healthy.mp4", av_read_frame_resync)
    ->Apply(HealthyRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The reader with a memory: its time rules look at every packet.
BENCHMARK_CAPTURE(Read_Healthy, resync_reader_ts, "healthy.ts", nullptr)
    ->Apply(HealthyRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read_Healthy, resync_reader_mp4, "healthy.mp4", nullptr)
    ->Apply(HealthyRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The seek callback counts what FFmpeg asks of the stream; past a limit it
// refuses, so a reader that stopped making progress cannot spin for ever.
struct SeekCount {
    long seeks = 0;
    long limit = 0;
};
SeekCount g_seeks;

int64_t CountingSeek(void* opaque, int64_t offset, int whence)
{
    if (whence != AVSEEK_SIZE && ++g_seeks.seeks > g_seeks.limit) return -1;
    return Kelbrin::Proc::FFSeekRCallback(opaque, offset, whence);
}

// The first 16 MB of the MPEG-TS clip (whole TS packets), or all of a small
// one: room for the largest region with healthy data on both sides.
const std::vector<uint8_t>& LoadedTs()
{
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream file(bench::MediaDir() + "/healthy.ts", std::ios::binary);
        std::vector<uint8_t> all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t limit = 188 * (16 * 1000 * 1000 / 188);
        if (all.size() > limit) all.resize(limit);
        return all;
    }();
    return bytes;
}

// The MPEG-TS clip in memory, behind a stream whose reads fail over
// `length` bytes from a quarter into the data; read to its end with
// `reader` (null: a ResyncReader). Time and seeks are those of the calls
// that met the damage; the healthy rest of the file is not counted.
void Read_DamagedRegion(benchmark::State& state, Reader reader)
{
    const int64_t length = state.range(0);
    bench::Describe(state, "-", 0);
    const std::vector<uint8_t>& bytes = LoadedTs();
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int64_t begin = size / 4;
    if (size == 0 || begin + length + 200 * 1024 > size) {
        state.SkipWithError("the MPEG-TS clip is missing or too small (made by bench/run.sh)");
        return;
    }
    Kelbrin::FaultyInputStream stream(std::make_unique<Kelbrin::MemoryInputStream>(bytes), begin, begin + length);
    Kelbrin::IInputStream* input = &stream;
    g_seeks.limit = 16 * (length / 1024) + 10000;

    double crossingNs = 0;
    long seeksInCrossing = 0;
    long callsInCrossing = 0;
    long packetsAfter = 0;
    long failedBefore = 0;
    bool resumed = true;
    bool opened = true;
    long passes = 0;
    for (auto _ : state) {
        stream.SetPosition(0);
        g_seeks.seeks = 0;
        const int bufferSize = 32768;
        AVIOContext* pb = avio_alloc_context(static_cast<unsigned char*>(av_malloc(bufferSize)), bufferSize, 0, input,
                                             Kelbrin::Proc::FFReadCallback, nullptr, CountingSeek);
        AVFormatContext* ctx = avformat_alloc_context();
        ctx->pb = pb;
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&ctx, nullptr, av_find_input_format("mpegts"), nullptr) < 0) {
            opened = false;
        } else {
            AVPacket* packet = av_packet_alloc();
            ContextReader contextReader(ctx, reader);
            double passNs = 0;
            bool crossed = false;
            long after = 0;
            int result = 0;
            for (;;) {
                const long failed = stream.GetFailedReads();
                const long seeks = g_seeks.seeks;
                const bench::Clock::time_point start = bench::Clock::now();
                result = contextReader.Read(packet);
                const double ns = bench::ElapsedNs(start, bench::Clock::now());
                if (stream.GetFailedReads() != failed) {
                    passNs += ns;
                    seeksInCrossing += g_seeks.seeks - seeks;
                    ++callsInCrossing;
                    crossed = true;
                }
                if (result < 0) break;
                if (crossed) ++after;
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            avformat_close_input(&ctx);
            // Reading must have gone on past the damage to the real end.
            if (!crossed || after == 0 || result != AVERROR_EOF) resumed = false;
            packetsAfter += after;
            crossingNs += passNs;
            state.SetIterationTime(passNs * 1e-9);
        }
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        ++passes;
    }
    failedBefore = stream.GetFailedReads();
    if (!opened) {
        state.SkipWithError("cannot open the damaged stream");
        return;
    }
    if (passes == 0) return;
    state.counters["lib_ns"] = crossingNs / passes;
    state.counters["stream_seeks"] = static_cast<double>(seeksInCrossing) / passes;
    state.counters["failed_reads"] = static_cast<double>(failedBefore) / passes;
    state.counters["calls"] = static_cast<double>(callsInCrossing) / passes;
    state.counters["ns_per_KiB"] = crossingNs / passes / (static_cast<double>(length) / 1024);
    state.counters["KiB"] = static_cast<double>(length) / 1024;
    if (!resumed) state.SkipWithError("reading did not go on past the damaged region to the end of the file");
}

void DamagedSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64 * 1024);
    if (bench::Smoke()) return;
    b->Arg(256 * 1024)->Arg(1024 * 1024)->Arg(4 * 1024 * 1024);
}
// Each pass reads the whole 16 MB: a fixed number of passes, not a time.
BENCHMARK_CAPTURE(Read_DamagedRegion, fixed, av_read_frame_fixed)
    ->Apply(DamagedSizes)
    ->Iterations(bench::Smoke() ? 1 : 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read_DamagedRegion, resync_reader, nullptr)
    ->Apply(DamagedSizes)
    ->Iterations(bench::Smoke() ? 1 : 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A PCM WAV in memory: 4 MiB of a 440 Hz tone, s16 stereo at 44100 Hz, with
// `zeros` bytes inserted at 30 % of the data. The data chunk keeps its
// declared size, so the tone's last `zeros` bytes lie past the chunk: the
// WAV demuxer scans them for a chunk, and the second reader meets end of
// file with all of them left.
std::vector<uint8_t> WavWithTrailingData(int64_t zeros)
{
    const uint32_t dataSize = 4u << 20;
    std::vector<uint8_t> wav;
    auto put32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&wav](uint16_t v) {
        wav.push_back(static_cast<uint8_t>(v));
        wav.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&wav](const char* t) { wav.insert(wav.end(), t, t + 4); };
    tag("RIFF");
    put32(36 + dataSize);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    tag("data");
    put32(dataSize);
    for (uint32_t i = 0; i < dataSize / 4; ++i) {
        const int16_t sample = static_cast<int16_t>(8000 * ((i / 50) % 2 ? 1 : -1) * ((i % 50) < 25 ? 1 : 0));
        put16(static_cast<uint16_t>(sample));
        put16(static_cast<uint16_t>(sample));
    }
    const size_t at = 44 + static_cast<size_t>(dataSize) * 3 / 10 / 4 * 4;
    wav.insert(wav.begin() + static_cast<std::ptrdiff_t>(at), static_cast<size_t>(zeros), 0);
    return wav;
}

// Counts the bytes a stream delivers.
class CountingStream : public Kelbrin::MemoryInputStream {
public:
    using Kelbrin::MemoryInputStream::MemoryInputStream;
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t n = Kelbrin::MemoryInputStream::Read(buffer, count);
        if (n > 0) delivered += n;
        return n;
    }
    std::int64_t delivered = 0;
};

// av_read_frame_fixed_new over a WAV whose last megabytes lie past its data
// chunk: the cost per megabyte of file and the bytes read per byte of file
// stay flat as the trailing data grows (each call reads at most about twice
// the file).
void Read_TrailingData(benchmark::State& state)
{
    bench::Describe(state, "-", 0);
    const std::vector<uint8_t> bytes = WavWithTrailingData(state.range(0));
    double ns = 0;
    double delivered = 0;
    long packets = 0;
    bool ended = true;
    for (auto _ : state) {
        CountingStream stream(bytes);
        Kelbrin::IInputStream* input = &stream;
        const int bufferSize = 32768;
        AVIOContext* pb = avio_alloc_context(static_cast<unsigned char*>(av_malloc(bufferSize)), bufferSize, 0, input,
                                             Kelbrin::Proc::FFReadCallback, nullptr, Kelbrin::Proc::FFSeekRCallback);
        AVFormatContext* ctx = avformat_alloc_context();
        ctx->pb = pb;
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&ctx, nullptr, av_find_input_format("wav"), nullptr) < 0) {
            ended = false;
        } else {
            AVPacket* packet = av_packet_alloc();
            const bench::Clock::time_point start = bench::Clock::now();
            int result = 0;
            packets = 0;
            while ((result = av_read_frame_fixed_new(ctx, packet)) >= 0) {
                ++packets;
                av_packet_unref(packet);
            }
            const double passNs = bench::ElapsedNs(start, bench::Clock::now());
            if (result != AVERROR_EOF) ended = false;
            ns += passNs;
            delivered += static_cast<double>(stream.delivered);
            state.SetIterationTime(passNs * 1e-9);
            av_packet_free(&packet);
            avformat_close_input(&ctx);
        }
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        if (!ended) break;
    }
    if (!ended) {
        state.SkipWithError("the WAV did not read to end of file");
        return;
    }
    const double passes = static_cast<double>(state.iterations());
    const double fileMB = static_cast<double>(bytes.size()) / 1e6;
    state.counters["file_MB"] = fileMB;
    state.counters["lib_ns"] = ns / passes;
    state.counters["ns_per_MB"] = ns / passes / fileMB;
    state.counters["read_per_byte"] = delivered / passes / static_cast<double>(bytes.size());
    state.counters["packets"] = static_cast<double>(packets);
}

void TrailingSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1 << 20);
    if (bench::Smoke()) return;
    b->Arg(4 << 20)->Arg(16 << 20);
}
BENCHMARK(Read_TrailingData)
    ->Apply(TrailingSizes)
    ->Iterations(bench::Smoke() ? 1 : 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
