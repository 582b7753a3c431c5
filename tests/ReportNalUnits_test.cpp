// SPDX-License-Identifier: MIT
// The inspect tool's look inside length-prefixed H.264 and HEVC packets:
// which extradata says the packets carry length prefixes, and which packets'
// NAL units hold zeros no encoder writes, or lengths that overrun them.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NalUnits.h"

using inspect::kZeroRunInNal;
using inspect::NalFinding;
using inspect::NalLengthSize;
using inspect::NalUnitCheck;
using inspect::ScanNalUnits;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One NAL unit behind a big-endian length prefix of `lengthSize` bytes.
Bytes Unit(const Bytes& payload, int lengthSize = 4)
{
    Bytes unit;
    for (int i = lengthSize - 1; i >= 0; --i)
        unit.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

Bytes Cat(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Slice-like bytes: no zero among them.
Bytes Coded(std::size_t n, std::uint8_t seed = 0x41)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 37) % 255);
    return bytes;
}

Bytes Zeros(std::size_t n)
{
    return Bytes(n, 0);
}

NalFinding Scan(const Bytes& packet, int lengthSize = 4)
{
    return ScanNalUnits(packet.data(), packet.size(), lengthSize);
}

std::string Name(NalFinding::Fault fault)
{
    switch (fault) {
    case NalFinding::Fault::None:
        return "none";
    case NalFinding::Fault::ZeroRun:
        return "zero run";
    case NalFinding::Fault::Overrun:
        return "overrun";
    }
    return "?";
}

}  // namespace

TEST(NalUnits, LengthSizeComesFromAvcCAndHvcCOnly)
{
    // avcC: version 1, profile, compatibility, level, 6 bits set and the
    // length size minus one, then the parameter sets.
    const Bytes avcc4 = {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 0};
    const Bytes avcc2 = {1, 0x64, 0, 0x1f, 0xfd, 0xe1, 0, 0};
    const Bytes annexB = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1f};
    // hvcC: 22 bytes of configuration, the length size in byte 21.
    Bytes hvcc = Zeros(23);
    hvcc[0] = 1;
    hvcc[21] = 0xf0 | 3;
    Bytes hvcc1 = hvcc;
    hvcc1[21] = 0xf0;
    // Writers of old left the version 0; a start code is what says Annex B.
    Bytes hvccVersion0 = hvcc;
    hvccVersion0[0] = 0;
    hvccVersion0[1] = 1;
    Bytes hevcAnnexB = Zeros(23);
    hevcAnnexB[3] = 1;
    Bytes hevcShortStart = Zeros(23);
    hevcShortStart[2] = 1;
    struct Case {
        const char* name;
        AVCodecID codec;
        Bytes extradata;
        int expected;
    } cases[] = {
        {"avcC, 4-byte lengths", AV_CODEC_ID_H264, avcc4, 4},
        {"avcC, 2-byte lengths", AV_CODEC_ID_H264, avcc2, 2},
        {"H.264 Annex B", AV_CODEC_ID_H264, annexB, 0},
        {"avcC cut short", AV_CODEC_ID_H264, Bytes(avcc4.begin(), avcc4.begin() + 6), 0},
        {"no extradata", AV_CODEC_ID_H264, {}, 0},
        {"hvcC, 4-byte lengths", AV_CODEC_ID_HEVC, hvcc, 4},
        {"hvcC, 1-byte lengths", AV_CODEC_ID_HEVC, hvcc1, 1},
        {"hvcC of version 0", AV_CODEC_ID_HEVC, hvccVersion0, 4},
        {"HEVC Annex B", AV_CODEC_ID_HEVC, hevcAnnexB, 0},
        {"HEVC Annex B, 3-byte start code", AV_CODEC_ID_HEVC, hevcShortStart, 0},
        {"hvcC cut short", AV_CODEC_ID_HEVC, Bytes(hvcc.begin(), hvcc.begin() + 22), 0},
        {"another codec with avcC-like bytes", AV_CODEC_ID_MPEG4, avcc4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected,
                  NalLengthSize(c.codec, c.extradata.empty() ? nullptr : c.extradata.data(), c.extradata.size()));
    }
}

TEST(NalUnits, ZerosInsideAUnitAndOverrunsAreFound)
{
    const std::size_t run = kZeroRunInNal;
    // What escaped slice data and cabac_zero_words look like: 00 00 03.
    const Bytes escaped = {0x65, 0x88, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0x80};
    const Bytes cabacZeroWords = Cat({Coded(40), {0x80}, {0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0}});
    const Bytes sei = Cat({{0x06}, Coded(30), {0x80}});
    struct Case {
        const char* name;
        Bytes packet;
        int lengthSize;
        NalFinding::Fault fault;
        std::size_t offset;  // when there is a fault
    } cases[] = {
        {"escaped units", Cat({Unit(sei), Unit(escaped), Unit(Coded(500))}), 4, NalFinding::Fault::None, 0},
        {"cabac_zero_words", Unit(cabacZeroWords), 4, NalFinding::Fault::None, 0},
        {"2-byte prefixes", Cat({Unit(Coded(300), 2), Unit(escaped, 2)}), 2, NalFinding::Fault::None, 0},
        {"1-byte prefixes", Cat({Unit(Coded(200), 1), Unit(escaped, 1)}), 1, NalFinding::Fault::None, 0},
        {"one zero short of a run", Unit(Cat({Coded(100), Zeros(run - 1), Coded(100)})), 4, NalFinding::Fault::None, 0},
        {"a run inside a unit", Cat({Unit(sei), Unit(Cat({Coded(100), Zeros(run), Coded(100)}))}), 4,
         NalFinding::Fault::ZeroRun, 4 + sei.size() + 4 + 100},
        {"a long run inside a unit, 2-byte prefixes", Unit(Cat({Coded(10), Zeros(1000), Coded(10)}), 2), 2,
         NalFinding::Fault::ZeroRun, 2 + 10},
        // FFmpeg drops a unit's trailing zeros, which writers that turned
        // start codes into prefixes may have kept; and padding after the
        // last unit is no unit.
        {"zeros ending a unit", Cat({Unit(Cat({Coded(50), Zeros(200)})), Unit(Coded(50))}), 4, NalFinding::Fault::None,
         0},
        {"padding after the last unit", Cat({Unit(Coded(50)), Zeros(300)}), 4, NalFinding::Fault::None, 0},
        {"a tail too short for a prefix", Cat({Unit(Coded(50)), {0, 0, 1}}), 4, NalFinding::Fault::None, 0},
        {"nothing but zeros", Zeros(2000), 4, NalFinding::Fault::ZeroRun, 0},
        {"zeros where units should begin", Cat({Unit(Coded(50)), Zeros(100), Unit(Coded(50))}), 4,
         NalFinding::Fault::ZeroRun, 54},
        {"a stray empty unit", Cat({Unit({}), Unit(Coded(50))}), 4, NalFinding::Fault::None, 0},
        {"a length past the packet", Cat({Unit(sei), Unit(Coded(50)), {0, 0, 1, 0}, Coded(100)}), 4,
         NalFinding::Fault::Overrun, 4 + sei.size() + 54},
        {"a length one past the packet", Cat({{0, 0, 0, 51}, Coded(50)}), 4, NalFinding::Fault::Overrun, 0},
        {"a unit that fills the packet", Cat({{0, 0, 0, 50}, Coded(50)}), 4, NalFinding::Fault::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NalFinding finding = Scan(c.packet, c.lengthSize);
        EXPECT_EQ(Name(c.fault), Name(finding.fault));
        if (c.fault != NalFinding::Fault::None) {
            EXPECT_EQ(c.offset, finding.offset);
        }
    }
}

// The scan reads only some bytes of a unit: a run is found wherever it lies,
// and one a zero shorter nowhere.
TEST(NalUnits, ARunIsFoundAtEveryOffset)
{
    for (std::size_t at = 0; at < 3 * kZeroRunInNal; ++at) {
        SCOPED_TRACE(at);
        // From the unit's first byte on (its header zeroed) to well inside it.
        for (std::size_t length : {kZeroRunInNal, kZeroRunInNal - 1}) {
            const Bytes payload = Cat({Coded(at), Zeros(length), Coded(1 + 2 * kZeroRunInNal)});
            const NalFinding finding = Scan(Unit(payload));
            if (length >= kZeroRunInNal) {
                EXPECT_EQ("zero run", Name(finding.fault));
                EXPECT_EQ(4 + at, finding.offset);
            } else {
                EXPECT_EQ("none", Name(finding.fault));
            }
        }
        // A run after a shorter one, both in the same unit.
        const Bytes twice = Cat({Coded(1), Zeros(kZeroRunInNal - 1), Coded(1 + at), Zeros(kZeroRunInNal), Coded(5)});
        const NalFinding second = Scan(Unit(twice));
        EXPECT_EQ("zero run", Name(second.fault));
        EXPECT_EQ(4 + 1 + (kZeroRunInNal - 1) + 1 + at, second.offset);
    }
}

namespace {

// avcC with `lengthSize`-byte prefixes and no parameter sets.
Bytes AvcC(int lengthSize)
{
    return {1, 0x64, 0, 0x1f, static_cast<std::uint8_t>(0xfc | (lengthSize - 1)), 0xe0, 0};
}

struct ContextFree {
    void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Context = std::unique_ptr<AVFormatContext, ContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// A demuxer's context as `demuxer` opens it, with one stream of `codec`.
Context OneStream(const char* demuxer, AVCodecID codec, const Bytes& extradata)
{
    Context ctx(avformat_alloc_context());
    ctx->iformat = av_find_input_format(demuxer);
    AVStream* stream = avformat_new_stream(ctx.get(), nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = codec;
    stream->codecpar->extradata =
        static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(stream->codecpar->extradata, extradata.data(), extradata.size());
    stream->codecpar->extradata_size = static_cast<int>(extradata.size());
    return ctx;
}

// A packet of `data`, with `newExtradata` as its side data when not empty.
Packet MakePacket(const Bytes& data, const Bytes& newExtradata = {})
{
    Packet packet(av_packet_alloc());
    av_new_packet(packet.get(), static_cast<int>(data.size()));
    std::memcpy(packet->data, data.data(), data.size());
    if (!newExtradata.empty()) {
        std::uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, newExtradata.size());
        std::memcpy(side, newExtradata.data(), newExtradata.size());
    }
    return packet;
}

}  // namespace

// A stream is looked inside only where its container keeps NAL lengths,
// with the prefix size its latest extradata gives.
TEST(NalUnits, AStreamFollowsItsContainerAndItsNewExtradata)
{
    const Bytes twoByteUnit = Unit(Coded(300), 2);
    const Bytes zeroed = Unit(Cat({Coded(10), Zeros(100), Coded(10)}));
    struct Step {
        Bytes packet;
        Bytes newExtradata;
        const char* expected;
    };
    struct Case {
        const char* name;
        const char* demuxer;
        AVCodecID codec;
        Bytes extradata;
        std::vector<Step> steps;
    } cases[] = {
        {"FLV whose new sequence header shortens the prefixes",
         "flv",
         AV_CODEC_ID_H264,
         AvcC(4),
         {{twoByteUnit, {}, "overrun"},
          {twoByteUnit, AvcC(2), "none"},
          {twoByteUnit, {}, "none"},
          {Unit(Coded(300)), AvcC(4), "none"},
          {zeroed, {}, "zero run"}}},
        {"Matroska of HEVC",
         "matroska",
         AV_CODEC_ID_HEVC,
         [] {
             Bytes hvcc = Zeros(23);
             hvcc[0] = 1;
             hvcc[21] = 0xf3;
             return hvcc;
         }(),
         {{zeroed, {}, "zero run"}}},
        {"MP4 of H.264 stored as Annex B, then given avcC",
         "mov,mp4,m4a,3gp,3g2,mj2",
         AV_CODEC_ID_H264,
         {0, 0, 0, 1, 0x67},
         {{zeroed, {}, "none"}, {zeroed, AvcC(4), "zero run"}}},
        // Start codes there, and zeros may lie between units: nothing is
        // looked at, whatever extradata comes.
        {"MPEG-TS", "mpegts", AV_CODEC_ID_H264, AvcC(4), {{zeroed, {}, "none"}, {zeroed, AvcC(4), "none"}}},
        {"FLV of another codec", "flv", AV_CODEC_ID_FLV1, AvcC(4), {{zeroed, AvcC(4), "none"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Context ctx = OneStream(c.demuxer, c.codec, c.extradata);
        ASSERT_NE(nullptr, ctx->iformat);
        NalUnitCheck check(ctx.get(), ctx->streams[0]);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("packet " + std::to_string(i));
            const Packet packet = MakePacket(c.steps[i].packet, c.steps[i].newExtradata);
            EXPECT_EQ(c.steps[i].expected, Name(check.Check(packet.get()).fault));
        }
    }
}
