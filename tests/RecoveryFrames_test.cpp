// SPDX-License-Identifier: MIT
// What the ALAC bitstream says of where a frame starts and ends, checked on
// hand-made headers and on the frames FFmpeg's encoder writes.

#include "Proc/Wrappers/FFWrapper/private/RecoveryFrames.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "ContainerFixtures.h"
#include "MediaFixtures.h"

namespace {

using Kelbrin::Proc::recovery::AlacConfig;
using Kelbrin::Proc::recovery::AlacEndFits;
using Kelbrin::Proc::recovery::AlacStartFits;
using Kelbrin::Proc::recovery::ReadAlacConfig;
using Bytes = std::vector<std::uint8_t>;

// The configuration as it follows the 'alac' box header: frame length,
// version, bit depth, three tuning bytes, channels, and the rest.
Bytes Cookie(std::uint32_t frameLength, int bitDepth, int channels)
{
    Bytes box = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
    const Bytes config = {static_cast<std::uint8_t>(frameLength >> 24),
                          static_cast<std::uint8_t>(frameLength >> 16),
                          static_cast<std::uint8_t>(frameLength >> 8),
                          static_cast<std::uint8_t>(frameLength),
                          0,
                          static_cast<std::uint8_t>(bitDepth),
                          40,
                          10,
                          14,
                          static_cast<std::uint8_t>(channels),
                          0,
                          255,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0xAC,
                          0x44};
    box.insert(box.end(), config.begin(), config.end());
    return box;
}

TEST(RecoveryFrames, AlacCookieGivesFrameLengthDepthAndChannels)
{
    const Bytes box = Cookie(4096, 24, 2);
    const AlacConfig fromBox = ReadAlacConfig(box.data(), static_cast<int>(box.size()));
    EXPECT_TRUE(fromBox.valid);
    EXPECT_EQ(fromBox.frameLength, 4096u);
    EXPECT_EQ(fromBox.bitDepth, 24);
    EXPECT_EQ(fromBox.channels, 2);
    const AlacConfig bare = ReadAlacConfig(box.data() + 12, 24);
    EXPECT_TRUE(bare.valid);
    EXPECT_EQ(bare.frameLength, 4096u);
    Bytes otherBox = box;
    otherBox[4] = 'x';
    EXPECT_FALSE(ReadAlacConfig(otherBox.data(), static_cast<int>(otherBox.size())).valid);
    EXPECT_FALSE(ReadAlacConfig(box.data(), 20).valid);
    EXPECT_FALSE(ReadAlacConfig(nullptr, 0).valid);
}

TEST(RecoveryFrames, AlacFrameStartsAsTheCookieSays)
{
    const Bytes monoBox = Cookie(4096, 16, 1), stereoBox = Cookie(4096, 16, 2);
    const AlacConfig mono = ReadAlacConfig(monoBox.data(), static_cast<int>(monoBox.size()));
    const AlacConfig stereo = ReadAlacConfig(stereoBox.data(), static_cast<int>(stereoBox.size()));
    // Bits: element (3), instance (4), unused (12), has size (1), bytes
    // shifted (2), not compressed (1); with a size, 32 bits of samples from
    // the third byte's last bit on.
    struct Case {
        const char* name;
        const AlacConfig& config;
        Bytes data;
        bool fits;
    };
    const Case cases[] = {
        {"a mono element", mono, {0x00, 0x00, 0x00, 0x13}, true},
        {"a mono element of instance 5", mono, {0x0A, 0x00, 0x00, 0x13}, true},
        {"a stereo pair", stereo, {0x20, 0x00, 0x00, 0x13}, true},
        {"a pair in a mono stream", mono, {0x20, 0x00, 0x00, 0x13}, false},
        {"a mono element in a stereo stream", stereo, {0x00, 0x00, 0x00, 0x13}, false},
        {"an element ALAC has not", mono, {0xE0, 0x00, 0x00, 0x13}, false},
        {"an unused bit set", mono, {0x00, 0x01, 0x00, 0x13}, false},
        {"the last unused bit set", mono, {0x00, 0x00, 0x20, 0x13}, false},
        {"one byte shifted of 16 bits", mono, {0x00, 0x00, 0x04, 0x13}, true},
        {"two bytes shifted of 16 bits", mono, {0x00, 0x00, 0x08, 0x13}, false},
        {"a short frame's sample count", mono, {0x00, 0x00, 0x10, 0x00, 0x00, 0x08, 0x00}, true},
        {"a full frame's sample count", mono, {0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00}, true},
        {"more samples than a frame holds", mono, {0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0x02}, false},
        {"a count's first bit in the header's last byte", mono, {0x00, 0x00, 0x11, 0x00, 0x00, 0x08, 0x00}, false},
        {"no samples", mono, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, false},
        {"a sample count cut off", mono, {0x00, 0x00, 0x10, 0x00, 0x00}, false},
        {"no cookie", AlacConfig(), {0x00, 0x00, 0x00, 0x13}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlacStartFits(c.config, c.data.data(), static_cast<std::int64_t>(c.data.size())), c.fits) << c.name;
    }
}

TEST(RecoveryFrames, AlacFrameEndsWithTheEndElementAndZeroBits)
{
    const std::pair<Bytes, bool> cases[] = {
        {{0x12, 0xE0}, true},   // 111 then five zero bits
        {{0x12, 0x07}, true},   // 111 at the byte's end
        {{0x03, 0x80}, true},   // 111 across two bytes
        {{0x12, 0xC0}, false},  // 110: no end element
        {{0x01, 0x80}, false},  // 011 across two bytes
        {{0x12, 0x00}, false},  // a zero byte: the end element lies further on
        {{0xE0}, false},        // too short for a frame
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlacEndFits(c.first.data(), static_cast<std::int64_t>(c.first.size())), c.second)
            << int(c.first.front()) << " " << int(c.first.back());
    }
}

// Every frame FFmpeg's encoder writes passes both checks, in mono and in
// stereo, at 16 and 24 bits.
TEST(RecoveryFrames, AlacFramesOfTheEncoderFit)
{
    struct Layout {
        const char* options;
        int channels;
        int bitDepth;
    };
    for (const Layout& layout : {Layout{"-ac 1 -sample_fmt s16p", 1, 16}, Layout{"-ac 2 -sample_fmt s32p", 2, 24}}) {
        SCOPED_TRACE(layout.options);
        media_fixtures::ClipOptions options;
        options.container = "mov";
        options.video = false;
        options.audioCodec = "alac";
        options.seconds = 1.0;
        options.audioSource = "anoisesrc=sample_rate=44100:amplitude=0.3";
        options.extraArgs = layout.options;
        container_fixtures::Demuxer demuxer(media_fixtures::SharedClip(options, "alac"));
        const AVCodecParameters* par = demuxer.Context()->streams[0]->codecpar;
        ASSERT_EQ(par->codec_id, AV_CODEC_ID_ALAC);
        const AlacConfig config = ReadAlacConfig(par->extradata, par->extradata_size);
        ASSERT_TRUE(config.valid);
        EXPECT_EQ(config.channels, layout.channels);
        EXPECT_EQ(config.bitDepth, layout.bitDepth);
        EXPECT_EQ(config.frameLength, static_cast<std::uint32_t>(par->frame_size > 0 ? par->frame_size : 4096));
        const auto packets = container_fixtures::ReadAll(demuxer.Context(), av_read_frame).packets;
        ASSERT_GT(packets.size(), 5u);
        for (const auto& p : packets) {
            const std::int64_t size = static_cast<std::int64_t>(p.data.size());
            EXPECT_TRUE(AlacStartFits(config, p.data.data(), size)) << p;
            EXPECT_TRUE(AlacEndFits(p.data.data(), size)) << p;
        }
    }
}

}  // namespace
