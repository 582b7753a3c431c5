// SPDX-License-Identifier: MIT
// Packets and the audio FIFO against the FFmpeg calls they wrap.

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/fifo.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

// Size 0 measures the bare packet without a payload; the label and the reference side then both
// leave out av_new_packet.
void Packet_CreateRelease(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    bench::Describe(
        state, size ? "av_packet_alloc + av_new_packet + av_packet_free" : "av_packet_alloc + av_packet_free", 1.05);
    // The lambda cannot end the run from inside a batch, so it records a failure here and the
    // error is raised once RunPair returns.
    bool failed = false;
    bench::RunPair(
        state, 256,
        [&](int) {
            AVPacket* packet = CreatePacket(size);
            benchmark::DoNotOptimize(packet->data);
            ReleasePacket(&packet);
        },
        [&](int) {
            AVPacket* packet = av_packet_alloc();
            if (!packet) {
                failed = true;
                return;
            }
            // A failed payload allocation still leaves a valid empty packet, so control goes on to
            // av_packet_free.
            if (size && av_new_packet(packet, static_cast<int>(size)) < 0) failed = true;
            benchmark::DoNotOptimize(packet->data);
            av_packet_free(&packet);
        });
    if (failed) state.SkipWithError("FFmpeg could not allocate a packet");
}
BENCHMARK(Packet_CreateRelease)->Arg(0)->Arg(1024)->Arg(64 * 1024)->UseManualTime();

// A copy of a reference-counted packet with timestamps: a new reference to
// the payload, and the release of the copy.
void Packet_Copy(benchmark::State& state)
{
    bench::Describe(state, "av_packet_clone + av_packet_free", 1.05);
    AVPacket* source = av_packet_alloc();
    // The test stops at a null packet before av_new_packet would use it. av_packet_free accepts a
    // null packet, so one exit serves both failures.
    if (!source || av_new_packet(source, 4096) < 0) {
        av_packet_free(&source);
        state.SkipWithError("FFmpeg could not allocate a packet");
        return;
    }
    std::memset(source->data, 0x47, 4096);
    source->pts = 90000;
    source->dts = 87000;
    source->duration = 3000;
    source->stream_index = 1;
    source->flags = AV_PKT_FLAG_KEY;
    bool failed = false;
    bench::RunPair(
        state, 256,
        [&](int) {
            AVPacket* copy = CopyPacket(source);
            benchmark::DoNotOptimize(copy->data);
            ReleasePacket(&copy);
        },
        [&](int) {
            AVPacket* copy = av_packet_clone(source);
            if (!copy) {
                failed = true;
                return;
            }
            benchmark::DoNotOptimize(copy->data);
            av_packet_free(&copy);
        });
    // The source must outlive both sides, since each copy shares its payload; freeing a copy drops
    // only that copy's reference.
    av_packet_free(&source);
    if (failed) state.SkipWithError("av_packet_clone failed");
}
BENCHMARK(Packet_Copy)->UseManualTime();

constexpr int kFifoChunk = 4096;
constexpr int kFifoHeadroom = 512000;

// The same growth rule written out over the FIFO FFmpeg has (AVFifoBuffer in
// 5.1, AVFifo in 7): when a chunk does not fit, grow to the stored bytes +
// the chunk + 512000.
__attribute__((noinline)) bool DirectWrite(Kelbrin::Proc::compat::Fifo* fifo, uint8_t* data, int size)
{
    using namespace Kelbrin::Proc::compat;
    // With 4096 bytes stored and no space left, the next chunk asks for 4096 + 4096 + 512000 =
    // 520192 bytes, room for 126 further chunks after it. Growth is therefore rare, but recurs by
    // a fixed step rather than by doubling. If it fails, nothing of the chunk is written.
    if (FifoSpace(fifo) < size) {
        if (FifoGrowTo(fifo, static_cast<unsigned int>(size + FifoStored(fifo) + kFifoHeadroom)) < 0) {
            return false;
        }
    }
    return FifoWrite(fifo, data, size) >= 0;
}

// One call is the fill of a fresh FIFO with `total` bytes in 4 KiB chunks.
void Fifo_Write(benchmark::State& state)
{
    bench::Describe(state, "FFmpeg's FIFO write, same growth", 1.05);
    const long total = bench::Smoke() ? (1L << 20) : 100L * 1000 * 1000;
    // Division drops the remainder: 100000000 / 4096 gives 24414 chunks, 99999744 bytes. A smoke
    // run writes 256 chunks.
    const int chunks = static_cast<int>(total / kFifoChunk);
    std::vector<uint8_t> data(kFifoChunk);
    for (int i = 0; i < kFifoChunk; ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    bool failed = false;
    long libSize = 0;
    long refSize = 0;
    bench::RunPair(
        state, 1,
        [&](int) {
            // Starting with the capacity of a single chunk brings the growth path into the timing,
            // and both sides start alike.
            Kelbrin::Proc::compat::Fifo* fifo = Kelbrin::Proc::compat::FifoAlloc(kFifoChunk);
            for (int c = 0; c < chunks; ++c)
                FIFO_write(fifo, data.data(), kFifoChunk);
            // Read before the FIFO is freed; the value of the last iteration is what the check
            // after the run sees.
            libSize = Kelbrin::Proc::compat::FifoStored(fifo);
            Kelbrin::Proc::compat::FifoFree(&fifo);
        },
        [&](int) {
            Kelbrin::Proc::compat::Fifo* fifo = Kelbrin::Proc::compat::FifoAlloc(kFifoChunk);
            for (int c = 0; c < chunks; ++c)
                failed |= !DirectWrite(fifo, data.data(), kFifoChunk);
            refSize = Kelbrin::Proc::compat::FifoStored(fifo);
            Kelbrin::Proc::compat::FifoFree(&fifo);
        });
    // Comparing the two sizes alone would miss both sides losing the same bytes, so the total is
    // also held against the bytes sent.
    if (failed || libSize != refSize || libSize != static_cast<long>(chunks) * kFifoChunk) {
        state.SkipWithError("the two FIFOs do not hold the bytes written");
    }
    state.counters["MB"] = static_cast<double>(chunks) * kFifoChunk / 1e6;
}
BENCHMARK(Fifo_Write)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
