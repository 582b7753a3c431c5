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

namespace amr {

using Kelbrin::Proc::recovery::AmrFrameLength;
using Kelbrin::Proc::recovery::AmrHeaderBit;
using Kelbrin::Proc::recovery::AmrSampleLength;

constexpr std::uint32_t kAnyHeader = ~std::uint32_t(0);

std::uint8_t Header(int type, bool quality)
{
    return static_cast<std::uint8_t>(type << 3 | (quality ? 4 : 0));
}

// A frame of `type` whose payload is `payload` bytes of 0xA5.
Bytes Frame(int type, int payload)
{
    Bytes frame(1 + payload, 0xA5);
    frame[0] = Header(type, true);
    return frame;
}

// Every frame type's length agrees with what FFmpeg's AMR demuxer reads
// from a storage file holding one frame of each type, NB and WB.
TEST(RecoveryFrames, AmrFrameLengthsAreTheDemuxers)
{
    const media_fixtures::TempDir dir;
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "AMR-WB" : "AMR-NB");
        // Each frame as long as the longest, so that the demuxer's packets
        // give the lengths, whatever the payload sizes are.
        const std::string magic = wide ? "#!AMR-WB\n" : "#!AMR\n";
        Bytes file(magic.begin(), magic.end());
        std::vector<std::int64_t> lengths;
        for (int type = 0; type < 16; ++type) {
            Bytes frame = Frame(type, 64);
            lengths.push_back(AmrFrameLength(frame.data(), static_cast<std::int64_t>(frame.size()), wide, kAnyHeader));
            ASSERT_GT(lengths.back(), 0) << type;
            frame.resize(static_cast<std::size_t>(lengths.back()));
            file.insert(file.end(), frame.begin(), frame.end());
        }
        const std::string path = dir.Path() + (wide ? "/wb.amr" : "/nb.amr");
        media_fixtures::WriteFileBytes(path, file);
        container_fixtures::Demuxer demuxer(path);
        const auto packets = container_fixtures::ReadAll(demuxer.Context(), av_read_frame).packets;
        ASSERT_EQ(packets.size(), 16u);
        for (int type = 0; type < 16; ++type)
            EXPECT_EQ(static_cast<std::int64_t>(packets[type].data.size()), lengths[type]) << "frame type " << type;
    }
    // The speech modes' sizes by their bit rates: 4.75 and 12.2 kbit/s NB,
    // 6.6 and 23.85 kbit/s WB, in 20 ms and a header byte.
    const Bytes nb = Frame(0, 64), nb7 = Frame(7, 64), wb = Frame(0, 64), wb8 = Frame(8, 64);
    EXPECT_EQ(AmrFrameLength(nb.data(), 65, false, kAnyHeader), 1 + (95 + 7) / 8);
    EXPECT_EQ(AmrFrameLength(nb7.data(), 65, false, kAnyHeader), 1 + (244 + 7) / 8);
    EXPECT_EQ(AmrFrameLength(wb.data(), 65, true, kAnyHeader), 1 + (132 + 7) / 8);
    EXPECT_EQ(AmrFrameLength(wb8.data(), 65, true, kAnyHeader), 1 + (477 + 7) / 8);
}

// What is no frame: padding bits set, a header the stream does not use
// (zero bytes, the commonest damage, are type 0 with the quality bit clear),
// a frame that runs past the bytes there are.
TEST(RecoveryFrames, AmrFrameNeedsAHeaderOfTheStream)
{
    const std::uint32_t speech = AmrHeaderBit(Header(7, true));
    struct Case {
        Bytes bytes;
        std::uint32_t headers;
        std::int64_t length;
        const char* what;
    };
    Bytes padded = Frame(7, 31);
    padded[0] |= 1;
    Bytes forbidden = Frame(7, 31);
    forbidden[0] |= 0x80;
    Bytes badFrame = Frame(7, 31);
    badFrame[0] = Header(7, false);
    const Case cases[] = {
        {Frame(7, 31), speech, 32, "a speech frame"},
        {Frame(7, 40), speech, 32, "a speech frame and more"},
        {Frame(7, 30), speech, 0, "cut short"},
        {padded, kAnyHeader, 0, "padding bit set"},
        {forbidden, kAnyHeader, 0, "top bit set"},
        {badFrame, speech, 0, "quality bit clear"},
        {Bytes(40, 0), speech, 0, "zeros"},
        {Bytes(40, 0), AmrHeaderBit(0), 13, "zeros where the stream has bad frames of type 0"},
        {Frame(8, 5), speech, 0, "a descriptor the stream does not have"},
        {Frame(8, 5), speech | AmrHeaderBit(Header(8, true)), 6, "a descriptor"},
        {Frame(15, 0), AmrHeaderBit(Header(15, true)), 1, "no data"},
        {Bytes(), kAnyHeader, 0, "nothing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AmrFrameLength(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), false, c.headers), c.length)
            << c.what;
}

// A sample is the stream's number of frames; fewer only where the bytes end
// and the last sample may be short.
TEST(RecoveryFrames, AmrSampleIsTheStreamsNumberOfFrames)
{
    const std::uint32_t headers = AmrHeaderBit(Header(7, true)) | AmrHeaderBit(Header(15, true));
    Bytes three = Frame(7, 31);
    const Bytes noData = Frame(15, 0);
    three.insert(three.end(), noData.begin(), noData.end());
    const Bytes speech = Frame(7, 31);
    three.insert(three.end(), speech.begin(), speech.end());
    Bytes broken = three;
    broken[33] = 0;  // the third frame's header
    const std::int64_t size = static_cast<std::int64_t>(three.size());
    struct Case {
        const Bytes* bytes;
        std::int64_t avail;
        int frames;
        bool lastMayBeShort;
        std::int64_t length;
    };
    const Case cases[] = {
        {&three, size, 3, false, 65}, {&three, size, 2, false, 33}, {&three, size, 1, false, 32},
        {&three, 33, 3, false, 0},    {&three, 33, 3, true, 33},    {&three, 40, 3, true, 0},
        {&broken, size, 3, false, 0}, {&broken, size, 3, true, 0},  {&broken, size, 2, false, 33},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AmrSampleLength(c.bytes->data(), c.avail, false, headers, c.frames, c.lastMayBeShort), c.length)
            << c.avail << " bytes, " << c.frames << " frames" << (c.lastMayBeShort ? ", last" : "");
    }
}

}  // namespace amr

}  // namespace
