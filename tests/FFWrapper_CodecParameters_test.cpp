// SPDX-License-Identifier: MIT
// Codec descriptions into FFmpeg codec parameters, extradata, frame
// geometry, and the stream arithmetic helpers.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <boost/throw_exception.hpp>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocLimit.h"
#include "Conf/Int/FormatCodec.h"
#include "ExceptionFacts.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/Pointer/Blob.h"
#include "Fnd/Property/Property.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

using namespace Kelbrin;
using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecSubtitle;
using Conf::IFormatCodecVideo;
using test_support::Catch;
using test_support::ExceptionFacts;
using test_support::MaxAllocGuard;

namespace {

// The conversion tests own their AVCodecParameters through this deleter, so extradata and a custom
// channel map go with them even when an assertion leaves a test early. A typical test builds a
// description from property settings, converts it into a block that may be prefilled, and compares
// the fields that should change with those that should stay. avcodec_parameters_free wants the
// address of the pointer and clears it; here that is the by-value parameter, not the owner's copy.
struct ParamsDeleter {
    void operator()(AVCodecParameters* par) const { avcodec_parameters_free(&par); }
};
using Params = std::unique_ptr<AVCodecParameters, ParamsDeleter>;

// Throws instead of returning null, so the tests use the result without checking it. A fresh block
// has unknown type, no codec and format -1, which some tests rely on.
Params NewParams()
{
    Params par(avcodec_parameters_alloc());
    if (!par) throw std::bad_alloc();
    return par;
}

// Owns the context of the encoder test, so an ASSERT that fails between allocation and open does
// not leak it.
struct CodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};

// The old channel fields, which the library fills where FFmpeg still has them
// (5.1; FFmpeg 7 removed them): they must agree with ch_layout.
void ExpectOldChannelFields(const AVCodecParameters* par, int channels, std::uint64_t mask)
{
    if (!Kelbrin::Proc::compat::kHasOldChannelFields) return;
    EXPECT_EQ(channels, Kelbrin::Proc::compat::OldChannelCount(par));
    EXPECT_EQ(mask, Kelbrin::Proc::compat::OldChannelMask(par));
}

// A channel count as a demuxer leaves it: in the old field where FFmpeg has
// it, otherwise in ch_layout alone.
void SetDemuxedChannelCount(AVCodecParameters* par, int channels)
{
    if (Kelbrin::Proc::compat::kHasOldChannelFields) {
        Kelbrin::Proc::compat::SetOldChannelFields(par, channels, 0);
    } else {
        // av_channel_layout_default overwrites the structure without freeing what it held, so the
        // old layout is released first.
        av_channel_layout_uninit(&par->ch_layout);
        av_channel_layout_default(&par->ch_layout, channels);
    }
}

SP<const IBlob> Blob(const std::vector<std::uint8_t>& bytes)
{
    return SP<const IBlob>(new MemoryBlob(bytes));
}

// Counts up from `first` and wraps past 255. Neighbouring bytes differ, so a shifted or shortened
// copy cannot compare equal.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// The extradata holds exactly `bytes`, then the zeroed padding.
void ExpectExtradata(const AVCodecParameters* par, const std::vector<std::uint8_t>& bytes)
{
    // An ASSERT in a helper leaves only the helper; the calling test goes on with its next line.
    ASSERT_NE(nullptr, par->extradata);
    ASSERT_EQ(static_cast<int>(bytes.size()), par->extradata_size);
    EXPECT_EQ(0, std::memcmp(par->extradata, bytes.data(), bytes.size()));
    // FFmpeg's readers may run past the end of the data, so it asks for this many zero bytes after
    // it. They are allocated but not counted in extradata_size.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        EXPECT_EQ(0, par->extradata[bytes.size() + i]) << "padding byte " << i;
    }
}

// Holds all the settings the video conversion reads. The pixel format is not among them: it goes
// to the FormatCodecVideo constructor.
Core::Property VideoSettings(const std::string& codecId, int width, int height, int aspectX, int aspectY, int bpp)
{
    Core::Property props("video");
    props.Add(Core::Property(IFormatCodec::TAG_CODEC_ID, codecId));
    props.Add(Core::Property(IFormatCodecVideo::TAG_WIDTH, width));
    props.Add(Core::Property(IFormatCodecVideo::TAG_HEIGHT, height));
    props.Add(Core::Property(IFormatCodecVideo::TAG_ASPECTX, aspectX));
    props.Add(Core::Property(IFormatCodecVideo::TAG_ASPECTY, aspectY));
    props.Add(Core::Property(IFormatCodecVideo::TAG_BITS_PER_PIXEL, bpp));
    return props;
}

// Holds only the identity and the bit rate. Sample rate, format and layout reach the description
// through SampleInfo, and tests add the optional keys themselves.
Core::Property AudioSettings(const std::string& codecId, std::int64_t bitrate)
{
    Core::Property props("audio");
    props.Add(Core::Property(IFormatCodec::TAG_CODEC_ID, codecId));
    props.Add(Core::Property(IFormatCodec::TAG_BITRATE, bitrate));
    return props;
}

// Fields no variant writes keep these values.
void Prefill(AVCodecParameters* par)
{
    // The values all differ, so a failing check also shows where a stray value came from. The
    // tests repeat them as plain numbers (11 for the width, 13 for the sample rate, 15 for the
    // frame size), so change both together.
    par->codec_tag = 0x1234;
    par->width = 11;
    par->height = 12;
    par->sample_rate = 13;
    par->bit_rate = 14;
    par->frame_size = 15;
    par->bits_per_coded_sample = 16;
    par->block_align = 17;
    par->initial_padding = 18;
    par->profile = 19;
}

}  // namespace

TEST(FormatCodecToCodecParameters, VideoDescription)
{
    const std::vector<std::uint8_t> bytes = Bytes(10, 0xa0);
    // The static type of the pointer picks the overload. Through SP<const IFormatCodec> the
    // description-wide one runs, which writes codec id, type and extradata as well as the video
    // fields.
    const SP<const IFormatCodec> codec(new Conf::FormatCodecVideo(
        VideoSettings(IFormatCodecVideo::CODEC_ID_H264, 1920, 1080, 1, 1, 24), PIX_FMT_YUV420P, Blob(bytes)));
    const Params par = NewParams();
    Prefill(par.get());

    FormatCodecToCodecParameters(codec, par.get());

    EXPECT_EQ(AV_CODEC_ID_H264, par->codec_id);
    EXPECT_EQ(AVMEDIA_TYPE_VIDEO, par->codec_type);
    EXPECT_EQ(1920, par->width);
    EXPECT_EQ(1080, par->height);
    EXPECT_EQ(1, par->sample_aspect_ratio.num);
    EXPECT_EQ(1, par->sample_aspect_ratio.den);
    EXPECT_EQ(AV_PIX_FMT_YUV420P, par->format);
    EXPECT_EQ(24, par->bits_per_coded_sample);
    ExpectExtradata(par.get(), bytes);
    // Audio fields and fields nobody names are left alone.
    EXPECT_EQ(13, par->sample_rate);
    EXPECT_EQ(14, par->bit_rate);
    EXPECT_EQ(0x1234u, par->codec_tag);
    EXPECT_EQ(19, par->profile);
}

TEST(FormatCodecToCodecParameters, VideoVariantKeepsTheLow32BitsAndWritesOnlyItsFields)
{
    // 2^32 + 640 is 4294967936. Its low 32 bits are 640, the width expected below.
    const std::int64_t wide = (std::int64_t(1) << 32) + 640;
    Core::Property props = VideoSettings(IFormatCodecVideo::CODEC_ID_MPEG4, 0, 480, 16, 11, 12);
    // Set replaces the width of 0 that VideoSettings already added under this tag.
    props.Set(Core::Property(IFormatCodecVideo::TAG_WIDTH, wide));
    // Held as a video description on purpose: this static type selects the overload that writes
    // the video fields alone.
    const SP<const IFormatCodecVideo> codec(new Conf::FormatCodecVideo(props, PIX_FMT_RGB24, Blob(Bytes(4, 1))));
    const Params par = NewParams();
    // PNG and DATA differ from the MPEG4 and VIDEO the description stands for, so a write to
    // either field would show.
    par->codec_id = AV_CODEC_ID_PNG;
    par->codec_type = AVMEDIA_TYPE_DATA;

    FormatCodecToCodecParameters(codec, par.get());

    EXPECT_EQ(640, par->width);
    EXPECT_EQ(480, par->height);
    EXPECT_EQ(16, par->sample_aspect_ratio.num);
    EXPECT_EQ(11, par->sample_aspect_ratio.den);
    EXPECT_EQ(AV_PIX_FMT_RGB24, par->format);
    EXPECT_EQ(12, par->bits_per_coded_sample);
    // The identity and the extradata belong to the description-wide variant.
    EXPECT_EQ(AV_CODEC_ID_PNG, par->codec_id);
    EXPECT_EQ(AVMEDIA_TYPE_DATA, par->codec_type);
    EXPECT_EQ(nullptr, par->extradata);
}

TEST(FormatCodecToCodecParameters, AudioDescriptionWithAndWithoutOptionalSettings)
{
    const struct {
        const char* name;
        bool optionalKeys;
        int blockAlignment;
    } cases[] = {
        {"all optional settings", true, 4},
        {"no optional settings", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Core::Property props = AudioSettings(IFormatCodecAudio::CODEC_ID_PCM_S16LE, 1536000);
        // The three keys are optional in the description. When one is absent the conversion must
        // skip its field, not write zero.
        if (c.optionalKeys) {
            props.Add(Core::Property(IFormatCodecAudio::TAG_BITS_PER_SAMPLE, 24));
            props.Add(Core::Property(IFormatCodecAudio::TAG_FRAME_SIZE, 1024));
            props.Add(Core::Property(IFormatCodecAudio::TAG_INITIAL_PADDING, 312));
        }
        // Block alignment is a constructor argument, not a property, and 0 means it is not given.
        const SP<const IFormatCodec> codec(new Conf::FormatCodecAudio(
            props, Conf::SampleInfo(48000, Conf::SAMPLE_FMT_S16, Conf::CL_STEREO), c.blockAlignment));
        const Params par = NewParams();
        Prefill(par.get());

        FormatCodecToCodecParameters(codec, par.get());

        EXPECT_EQ(AV_CODEC_ID_PCM_S16LE, par->codec_id);
        EXPECT_EQ(AVMEDIA_TYPE_AUDIO, par->codec_type);
        ExpectOldChannelFields(par.get(), 2, AV_CH_LAYOUT_STEREO);
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        EXPECT_EQ(0, av_channel_layout_compare(&par->ch_layout, &stereo));
        EXPECT_EQ(48000, par->sample_rate);
        EXPECT_EQ(AV_SAMPLE_FMT_S16, par->format);
        EXPECT_EQ(1536000, par->bit_rate);
        EXPECT_EQ(c.optionalKeys ? 24 : 16, par->bits_per_coded_sample);
        // Without a setting the Prefill value stays: 15 here, and likewise 17 for the block
        // alignment and 18 for the initial padding.
        EXPECT_EQ(c.optionalKeys ? 1024 : 15, par->frame_size);
        EXPECT_EQ(c.blockAlignment ? 4 : 17, par->block_align);
        EXPECT_EQ(c.optionalKeys ? 312 : 18, par->initial_padding);
        EXPECT_EQ(11, par->width);
        // The description was built without a blob, so no block is allocated, not even one of
        // padding only.
        EXPECT_EQ(nullptr, par->extradata);
        EXPECT_EQ(0, par->extradata_size);
    }
}

TEST(FormatCodecToCodecParameters, AudioBitRateIsCutToSigned32Bits)
{
    // The bit_rate field has 64 bits, so the cut happens in the conversion. 2^32 + 64000 loses its
    // high half and becomes 64000; 0x80000000 has only the sign bit of a 32-bit number and becomes
    // INT32_MIN.
    const struct {
        std::int64_t setting;
        std::int64_t expected;
    } cases[] = {
        {128000, 128000},
        {(std::int64_t(1) << 32) + 64000, 64000},
        {std::int64_t(0x80000000), INT32_MIN},
        {-1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const SP<const IFormatCodecAudio> codec(
            new Conf::FormatCodecAudio(AudioSettings(IFormatCodecAudio::CODEC_ID_MP2, c.setting),
                                       Conf::SampleInfo(44100, Conf::SAMPLE_FMT_S16, Conf::CL_MONO)));
        const Params par = NewParams();
        FormatCodecToCodecParameters(codec, par.get());
        EXPECT_EQ(c.expected, par->bit_rate);
    }
}

TEST(FormatCodecToCodecParameters, ChannelLayoutReplacesTheOldOne)
{
    // Each row pairs a host layout with FFmpeg's mask for it and the number of bits set in that
    // mask, such as 6 for 5.1.
    const struct {
        Conf::ChannelLayout layout;
        std::uint64_t mask;
        int channels;
    } cases[] = {
        {Conf::CL_MONO, AV_CH_LAYOUT_MONO, 1},
        {Conf::CL_5POINT1, AV_CH_LAYOUT_5POINT1, 6},
        {Conf::CL_HEXADECAGONAL, AV_CH_LAYOUT_HEXADECAGONAL, 16},
        {Conf::CL_STEREO_DOWNMIX, AV_CH_LAYOUT_STEREO_DOWNMIX, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const SP<const IFormatCodecAudio> codec(
            new Conf::FormatCodecAudio(AudioSettings(IFormatCodecAudio::CODEC_ID_PCM_S16LE, 0),
                                       Conf::SampleInfo(8000, Conf::SAMPLE_FMT_FLTP, c.layout)));
        const Params par = NewParams();
        // A custom layout owns a map: it must be released, not overwritten.
        par->ch_layout.order = AV_CHANNEL_ORDER_CUSTOM;
        par->ch_layout.nb_channels = 3;
        // The map has to come from FFmpeg's allocator, because releasing a custom layout frees it
        // with the matching call.
        par->ch_layout.u.map = static_cast<AVChannelCustom*>(av_calloc(3, sizeof(AVChannelCustom)));
        ASSERT_NE(nullptr, par->ch_layout.u.map);

        FormatCodecToCodecParameters(codec, par.get());

        ExpectOldChannelFields(par.get(), c.channels, c.mask);
        // Native order means the mask alone says which channels there are. A leftover custom order
        // would make FFmpeg read the same union as a map pointer.
        EXPECT_EQ(AV_CHANNEL_ORDER_NATIVE, par->ch_layout.order);
        EXPECT_EQ(c.mask, par->ch_layout.u.mask);
        EXPECT_EQ(c.channels, par->ch_layout.nb_channels);
        EXPECT_EQ(AV_SAMPLE_FMT_FLTP, par->format);
    }
}

TEST(FormatCodecToCodecParameters, EmptyMaskLeavesOnlyTheChannelCount)
{
    // The second row builds its layout record by hand, to get a count of 2 together with a layout
    // that names no channels.
    const struct {
        const char* name;
        Conf::SampleInfo info;
    } cases[] = {
        {"no layout", Conf::SampleInfo(8000, Conf::SAMPLE_FMT_S16, Conf::CL_NONE)},
        {"count without layout", Conf::SampleInfo(8000, *Conf::SampleFormatRecord::Find(Conf::SAMPLE_FMT_S16),
                                                  Conf::ChannelLayoutRecord{Conf::CL_NONE, 2, "none"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SP<const IFormatCodecAudio> codec(
            new Conf::FormatCodecAudio(AudioSettings(IFormatCodecAudio::CODEC_ID_PCM_S16LE, 0), c.info));
        const Params par = NewParams();
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // Starting from stereo gives the block a native order and a mask, so a conversion that
        // wrote only the count would be noticed.
        ASSERT_EQ(0, av_channel_layout_copy(&par->ch_layout, &stereo));

        FormatCodecToCodecParameters(codec, par.get());

        const int channels = c.info.GetChannelLayout().m_channels;
        ExpectOldChannelFields(par.get(), channels, 0);
        // Unspecified order is FFmpeg's way to say how many channels there are without saying
        // which.
        EXPECT_EQ(AV_CHANNEL_ORDER_UNSPEC, par->ch_layout.order);
        EXPECT_EQ(channels, par->ch_layout.nb_channels);
    }
}

TEST(FormatCodecToCodecParameters, SubtitleAndOtherKindsGetOnlyIdentityAndExtradata)
{
    // The expected media type follows from the kind number alone. Whether fields beyond identity
    // and extradata are written depends on the class of the description.
    const struct {
        const char* name;
        int kind;
        bool subtitleClass;
        AVMediaType type;
    } cases[] = {
        {"subtitle", IFormatCodec::MEDIA_SUBTITLE, true, AVMEDIA_TYPE_SUBTITLE},
        {"text subtitle", IFormatCodec::MEDIA_SUBTITLE_TEXT, true, AVMEDIA_TYPE_SUBTITLE},
        {"subtitle kind, plain class", IFormatCodec::MEDIA_SUBTITLE, false, AVMEDIA_TYPE_SUBTITLE},
        {"unknown kind", 7, false, AVMEDIA_TYPE_UNKNOWN},
        {"kind 0", 0, false, AVMEDIA_TYPE_UNKNOWN},
        // The kind says video but the class is not a video description:
        // nothing of the video fields can be read.
        {"video kind, plain class", IFormatCodec::MEDIA_VIDEO, false, AVMEDIA_TYPE_VIDEO},
        {"audio kind, plain class", IFormatCodec::MEDIA_AUDIO, false, AVMEDIA_TYPE_AUDIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Core::Property props("subtitle");
        props.Add(Core::Property(IFormatCodec::TAG_CODEC_ID, IFormatCodecSubtitle::CODEC_ID_ASS));
        const std::vector<std::uint8_t> header = Bytes(33, 0x20);
        // The cast gives both arms of the conditional one pointer type. The SP then takes over
        // whichever object was made.
        const SP<const IFormatCodec> codec(
            c.subtitleClass
                ? static_cast<const IFormatCodec*>(new Conf::FormatCodecSubtitle(props, c.kind, Blob(header)))
                : new Conf::FormatCodec(c.kind, props, Blob(header)));
        const Params par = NewParams();
        Prefill(par.get());
        // No row expects ATTACHMENT, so a match below proves the type was written, even where the
        // answer is UNKNOWN.
        par->codec_type = AVMEDIA_TYPE_ATTACHMENT;

        FormatCodecToCodecParameters(codec, par.get());

        EXPECT_EQ(AV_CODEC_ID_ASS, par->codec_id);
        EXPECT_EQ(c.type, par->codec_type);
        ExpectExtradata(par.get(), header);
        EXPECT_EQ(11, par->width);
        EXPECT_EQ(12, par->height);
        EXPECT_EQ(13, par->sample_rate);
        EXPECT_EQ(14, par->bit_rate);
        EXPECT_EQ(15, par->frame_size);
        // Prefill does not touch the format; -1 is the value a fresh block starts with.
        EXPECT_EQ(-1, par->format);
    }
}

TEST(FormatCodecToCodecParameters, UnknownLayoutKeepsTheFieldsWrittenBeforeIt)
{
    // The host gives a layout it does not know 0 channels.
    const SP<const IFormatCodec> codec(new Conf::FormatCodecAudio(
        AudioSettings(IFormatCodecAudio::CODEC_ID_MP2, 192000),
        Conf::SampleInfo(44100, Conf::SAMPLE_FMT_S16P, static_cast<Conf::ChannelLayout>(29)), 0, Blob(Bytes(5, 9))));
    const Params par = NewParams();
    Prefill(par.get());
    // Old and new channel fields both start as a four-channel layout, so the zeros expected after
    // the throw must have been written by the conversion.
    Kelbrin::Proc::compat::SetOldChannelFields(par.get(), 4, AV_CH_LAYOUT_QUAD);
    ASSERT_EQ(0, av_channel_layout_from_mask(&par->ch_layout, AV_CH_LAYOUT_QUAD));
    const std::vector<std::uint8_t> earlier = Bytes(3, 0x77);
    // Gives the block extradata of its own. The description carries five other bytes, so the last
    // check can tell whether the replacement was reached.
    SetExtradata(par.get(), Blob(earlier));

    try {
        FormatCodecToCodecParameters(codec, par.get());
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        // The message is matched letter by letter, spelling included. The stack follows the line
        // feed, so only the start of the text is compared.
        EXPECT_EQ(0u, std::string(e.what()).find("undefined convertion from ChannelLayout\n"));
    }

    // The conversion does not roll back. Identity, sample rate, format and channel count are in
    // place when the layout lookup throws, so a caller that catches the error holds a mix of new
    // and old fields.
    EXPECT_EQ(AV_CODEC_ID_MP2, par->codec_id);
    EXPECT_EQ(AVMEDIA_TYPE_AUDIO, par->codec_type);
    EXPECT_EQ(44100, par->sample_rate);
    EXPECT_EQ(AV_SAMPLE_FMT_S16P, par->format);
    // The count is written; the old and new layout fields agree with it.
    ExpectOldChannelFields(par.get(), 0, 0);
    EXPECT_EQ(AV_CHANNEL_ORDER_UNSPEC, par->ch_layout.order);
    EXPECT_EQ(0, par->ch_layout.nb_channels);
    // Not reached: the bit rate and the new extradata.
    EXPECT_EQ(14, par->bit_rate);
    ExpectExtradata(par.get(), earlier);
}

TEST(FormatCodecToCodecParameters, FailuresBeforeAnyField)
{
    const Params par = NewParams();
    Prefill(par.get());
    par->codec_id = AV_CODEC_ID_PNG;
    par->codec_type = AVMEDIA_TYPE_DATA;

    // An unknown codec text throws before anything is written.
    const SP<const IFormatCodec> unknown(new Conf::FormatCodecVideo(VideoSettings("no such codec", 320, 240, 1, 1, 24),
                                                                    PIX_FMT_RGB24, Blob(Bytes(4, 0))));
    // The codec text is looked up before the first write, so this failure leaves the block as it
    // was, unlike the missing height below.
    EXPECT_THROW(FormatCodecToCodecParameters(unknown, par.get()), Conf::FormatException);
    EXPECT_EQ(AV_CODEC_ID_PNG, par->codec_id);
    EXPECT_EQ(AVMEDIA_TYPE_DATA, par->codec_type);
    EXPECT_EQ(11, par->width);
    EXPECT_EQ(nullptr, par->extradata);

    // A video setting read unconditionally but missing: the tree's own error.
    Core::Property noHeight("video");
    noHeight.Add(Core::Property(IFormatCodec::TAG_CODEC_ID, IFormatCodecVideo::CODEC_ID_H264));
    noHeight.Add(Core::Property(IFormatCodecVideo::TAG_WIDTH, 320));
    // The width is present and gets written; reading the height then throws. That is why the width
    // is 320 afterwards while the height is still Prefill's 12.
    const SP<const IFormatCodec> partial(new Conf::FormatCodecVideo(noHeight, PIX_FMT_RGB24));
    EXPECT_THROW(FormatCodecToCodecParameters(partial, par.get()), Core::CoreException);
    EXPECT_EQ(320, par->width);
    EXPECT_EQ(12, par->height);
}

TEST(FormatCodecToCodecParameters, ParametersOpenFFmpegsEncoder)
{
    // For PCM the description asks for bit rate 0, yet the opened encoder reports 48000 * 6 * 16 =
    // 4608000, because it works the rate out itself. MP2 keeps the 192000 it is given.
    const struct {
        const std::string& codecId;
        AVCodecID id;
        Conf::SampleFormats format;
        Conf::ChannelLayout layout;
        int rate;
        std::int64_t bitrate;
        std::uint64_t expectedMask;
        std::int64_t openedBitrate;
    } cases[] = {
        {IFormatCodecAudio::CODEC_ID_MP2, AV_CODEC_ID_MP2, Conf::SAMPLE_FMT_S16, Conf::CL_STEREO, 44100, 192000,
         AV_CH_LAYOUT_STEREO, 192000},
        {IFormatCodecAudio::CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16LE, Conf::SAMPLE_FMT_S16, Conf::CL_5POINT1, 48000, 0,
         AV_CH_LAYOUT_5POINT1, 48000 * 6 * 16},  // PCM encoders state their own rate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codecId);
        const SP<const IFormatCodec> codec(new Conf::FormatCodecAudio(AudioSettings(c.codecId, c.bitrate),
                                                                      Conf::SampleInfo(c.rate, c.format, c.layout)));
        const Params par = NewParams();
        FormatCodecToCodecParameters(codec, par.get());
        ASSERT_EQ(c.id, par->codec_id);

        const AVCodec* encoder = avcodec_find_encoder(par->codec_id);
        ASSERT_NE(nullptr, encoder);
        std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(encoder));
        ASSERT_NE(nullptr, ctx);
        // Copies the converted fields into the encoder's context. From here on FFmpeg itself
        // judges whether they fit together.
        ASSERT_EQ(0, avcodec_parameters_to_context(ctx.get(), par.get()));
        // Codec parameters carry no time base, so it is set by hand: one tick per sample.
        ctx->time_base = AVRational{1, c.rate};
        ASSERT_EQ(0, avcodec_open2(ctx.get(), encoder, nullptr));

        EXPECT_EQ(c.rate, ctx->sample_rate);
        // The cast compares the host's sample format number directly with FFmpeg's, so the two
        // enumerations have to agree for the formats used here.
        EXPECT_EQ(static_cast<AVSampleFormat>(c.format), ctx->sample_fmt);
        EXPECT_EQ(AV_CHANNEL_ORDER_NATIVE, ctx->ch_layout.order);
        EXPECT_EQ(c.expectedMask, ctx->ch_layout.u.mask);
        // In a native layout each set bit is one channel, so the count must equal the number of
        // bits: 2 for stereo, 6 for 5.1.
        EXPECT_EQ(av_popcount64(c.expectedMask), ctx->ch_layout.nb_channels);
        EXPECT_EQ(c.openedBitrate, ctx->bit_rate);
    }
}

namespace {

// A blob that only claims its size: the bytes behind it are never read when
// the size cannot be allocated.
class HugeBlob : public IBlob, public RefCounted {
public:
    explicit HugeBlob(std::uint64_t size) : m_size(size) {}
    const std::uint8_t* GetData() const override { return m_byte; }
    std::uint64_t GetSize() const override { return m_size; }

private:
    // Private, so the object cannot live on the stack or be deleted directly; its owner is the SP
    // that counts its references.
    ~HugeBlob() override = default;
    std::uint64_t m_size;
    std::uint8_t m_byte[1] = {0};
};

}  // namespace

TEST(SetExtradata, ReplacesOrRemovesTheOldBlock)
{
    const struct {
        const char* name;
        SP<const IBlob> blob;
        std::vector<std::uint8_t> expected;  // empty: no extradata
    } cases[] = {
        {"null blob", SP<const IBlob>(), {}},
        {"empty blob", Blob({}), {}},
        {"one byte", Blob({0xff}), {0xff}},
        {"new bytes", Blob(Bytes(100, 3)), Bytes(100, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Params par = NewParams();
        // Starting from a 20-byte block makes each row test replacement or removal, not just a
        // first write.
        SetExtradata(par.get(), Blob(Bytes(20, 0x40)));
        ExpectExtradata(par.get(), Bytes(20, 0x40));

        SetExtradata(par.get(), c.blob);

        // A null blob and an empty one end the same way: the old block is gone, the pointer is
        // null and the size is 0.
        if (c.expected.empty()) {
            EXPECT_EQ(nullptr, par->extradata);
            EXPECT_EQ(0, par->extradata_size);
        } else {
            ExpectExtradata(par.get(), c.expected);
        }
    }
}

TEST(SetExtradata, FailedAllocationThrowsMemoryException)
{
    // blockSize is the payload plus 64 bytes of padding: 1000 gives 1064, and INT_MAX - 64 gives
    // exactly INT_MAX, the last size that is tried. One byte more passes INT_MAX and is turned
    // down beforehand. sizeAfter shows the difference: a size that was tried stays in
    // extradata_size, one turned down leaves 0.
    const struct {
        const char* name;
        SP<const IBlob> blob;
        std::uint64_t blockSize;
        int sizeAfter;
    } cases[] = {
        {"allocation refused", Blob(Bytes(1000, 0)), 1064, 1000},
        {"largest size FFmpeg can hold", SP<const IBlob>(new HugeBlob(INT_MAX - 64)), std::uint64_t(INT_MAX),
         INT_MAX - 64},
        // Past INT_MAX no block is tried and no truncated size is left.
        {"block past INT_MAX", SP<const IBlob>(new HugeBlob(INT_MAX - 63)), std::uint64_t(INT_MAX) + 1, 0},
        {"size past 32 bits", SP<const IBlob>(new HugeBlob((std::uint64_t(1) << 32) + 10)),
         (std::uint64_t(1) << 32) + 74, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Params par = NewParams();
        SetExtradata(par.get(), Blob(Bytes(8, 1)));
        // The first row needs 1064 bytes, above this limit of 500, so its allocation fails without
        // using up real memory. The eight-byte block is set before the limit applies.
        const MaxAllocGuard guard(500);
        const ExceptionFacts thrown = Catch<Core::MemoryException>([&] { SetExtradata(par.get(), c.blob); });
        ASSERT_TRUE(thrown.thrown);
        EXPECT_EQ("Failed to allocate extradata.", thrown.description);
        EXPECT_EQ(c.blockSize, thrown.blockSize);
        EXPECT_TRUE(thrown.hasCallStack);
        // The recorded location has to name SetExtradata itself, so the throw cannot move into a
        // shared helper without changing what is reported.
        EXPECT_NE(std::string::npos, thrown.file.find("Proc/Wrappers/FFWrapper/FFWrapper")) << thrown.file;
        EXPECT_NE(std::string::npos, thrown.function.find("SetExtradata")) << thrown.function;
        // The old block is already gone when the exception leaves, even in the rows where a size
        // remains. After a failure the pointer, not extradata_size, tells whether there is data.
        EXPECT_EQ(nullptr, par->extradata);
        EXPECT_EQ(c.sizeAfter, par->extradata_size);
    }
}

TEST(FillAvFrameParams, StampsGeometryAndClearsKeyFrame)
{
    const SP<Proc::DataVideo> video(new Proc::DataVideo(PIX_FMT_RGB24, 64, 48, 4, 3));
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(nullptr, frame);
    // Set beforehand so that clearing it can be seen. The timestamp on the next line is the
    // opposite case, a field the call must leave alone.
    Kelbrin::Proc::compat::SetKeyFrame(frame, true);
    frame->pts = 1234;

    FillAvFrameParams(*frame, *video);

    EXPECT_EQ(AV_PIX_FMT_RGB24, frame->format);
    EXPECT_EQ(64, frame->width);
    EXPECT_EQ(48, frame->height);
    EXPECT_FALSE(Kelbrin::Proc::compat::IsKeyFrame(frame));
    EXPECT_EQ(4, frame->sample_aspect_ratio.num);
    EXPECT_EQ(3, frame->sample_aspect_ratio.den);
    EXPECT_EQ(1234, frame->pts);
    // Only the description of the picture is stamped; the frame gets no pixel memory from this
    // call.
    EXPECT_EQ(nullptr, frame->data[0]);
    EXPECT_EQ(nullptr, frame->buf[0]);
    // The frame has no owner object. The checks after its allocation are EXPECT, which do not
    // leave the test, so this line is reached.
    av_frame_free(&frame);
}

TEST(GetAudioBitrate, PcmIsComputedEverythingElseIsTheStoredRate)
{
    // For a PCM codec the result is rate * channels * bits per sample: 10 * 2 * 16 = 320, or 96000
    // * 6 * 24 = 13824000. In the wrapping rows 100000000 * 2 * 16 = 3200000000 does not fit 32
    // signed bits and comes out 2^32 lower, 2^26 * 2 * 32 is exactly 2^32 and leaves 0, and 2^28 *
    // 8 = 2^31 becomes INT32_MIN.
    const struct {
        AVCodecID id;
        int rate, channels;
        std::int64_t expected;
    } cases[] = {
        {AV_CODEC_ID_PCM_S16LE, 10, 2, 320},
        {AV_CODEC_ID_PCM_S16BE, 10, 2, 320},
        {AV_CODEC_ID_PCM_U16LE, 10, 2, 320},
        {AV_CODEC_ID_PCM_U16BE, 10, 2, 320},
        {AV_CODEC_ID_PCM_S8, 10, 2, 160},
        {AV_CODEC_ID_PCM_U8, 10, 2, 160},
        {AV_CODEC_ID_PCM_MULAW, 8000, 1, 64000},
        {AV_CODEC_ID_PCM_ALAW, 8000, 1, 64000},
        {AV_CODEC_ID_PCM_S32LE, 10, 2, 640},
        {AV_CODEC_ID_PCM_S32BE, 10, 2, 640},
        {AV_CODEC_ID_PCM_U32LE, 10, 2, 640},
        {AV_CODEC_ID_PCM_U32BE, 10, 2, 640},
        {AV_CODEC_ID_PCM_S24LE, 10, 2, 480},
        {AV_CODEC_ID_PCM_S24BE, 10, 2, 480},
        {AV_CODEC_ID_PCM_U24LE, 10, 2, 480},
        {AV_CODEC_ID_PCM_U24BE, 10, 2, 480},
        {AV_CODEC_ID_PCM_S24DAUD, 96000, 6, 13824000},
        // The 32-bit product wraps before it is widened.
        {AV_CODEC_ID_PCM_S16LE, 100000000, 2, 3200000000LL - (1LL << 32)},
        {AV_CODEC_ID_PCM_S32LE, 1 << 26, 2, 0},
        {AV_CODEC_ID_PCM_S8, 0x10000000, 1, INT32_MIN},
        // Not in the table.
        {AV_CODEC_ID_AAC, 48000, 2, 777},
        {AV_CODEC_ID_PCM_F32LE, 48000, 2, 777},
        {AV_CODEC_ID_PCM_S64LE, 48000, 2, 777},
        {AV_CODEC_ID_NONE, 48000, 2, 777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << avcodec_get_name(c.id) << " " << c.rate << " Hz " << c.channels);
        const Params par = NewParams();
        par->codec_id = c.id;
        par->sample_rate = c.rate;
        // No PCM row expects 777, so it shows up only where the stored rate is returned.
        par->bit_rate = 777;
        SetDemuxedChannelCount(par.get(), c.channels);
        EXPECT_EQ(c.expected, GetAudioBitrate(par.get()));
    }
}

TEST(GetAudioBitrate, CountsChannelsOfTheNewLayoutWhenTheOldCountIsUnset)
{
    const Params par = NewParams();
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = 48000;
    // Fills ch_layout only and leaves any old count at 0, so the six channels can come from
    // nowhere else.
    av_channel_layout_default(&par->ch_layout, 6);
    EXPECT_EQ(48000 * 6 * 16, GetAudioBitrate(par.get()));
    // Where both are set, the old count is the one FFmpeg 5.1 also prefers.
    if (Kelbrin::Proc::compat::kHasOldChannelFields) {
        // The two places now disagree, 2 against 6, and the result shows which one is read.
        Kelbrin::Proc::compat::SetOldChannelFields(par.get(), 2, 0);
        EXPECT_EQ(48000 * 2 * 16, GetAudioBitrate(par.get()));
    }
}

TEST(GetStreamAspect, ChoosesBetweenStreamAndCodecParameters)
{
    // A ratio with a zero term counts as 0.0. When the two values differ by more than 0.1, the
    // stream's is taken if set, otherwise the codec's. When they are closer, the smaller numerator
    // wins and a tie goes to the codec: 10:11 and 10:12 differ by about 0.08, so 10:12 is chosen
    // and reduced to 5:6. A choice that is not positive becomes 1:1.
    const struct {
        AVRational stream, codec;
        long long num, den;
    } cases[] = {
        {{16, 15}, {0, 1}, 16, 15},  // far apart, stream set
        {{0, 1}, {4, 3}, 4, 3},      // far apart, stream unset
        {{2, 2}, {1, 1}, 1, 1},      // equal values, codec's smaller numerator
        {{1, 1}, {2, 2}, 1, 1},      // equal values, stream's smaller numerator
        {{4, 3}, {40, 30}, 4, 3},
        {{40, 30}, {4, 3}, 4, 3},
        {{0, 0}, {0, 0}, 1, 1},
        {{32, 30}, {0, 0}, 16, 15},  // reduced
        {{1, 1}, {1, 0}, 1, 1},      // a zero denominator counts as 0.0
        {{-4, 3}, {0, 1}, 1, 1},     // not positive
        {{4, -3}, {0, 1}, 1, 1},
        {{10, 11}, {11, 12}, 10, 11},  // within 0.1: smaller numerator
        {{4, 3}, {16, 9}, 4, 3},       // apart by more than 0.1: stream
        // Within 0.1 and equal numerators: the codec's, reduced.
        {{10, 11}, {10, 12}, 5, 6},
        {{10, 12}, {10, 11}, 10, 11},
    };
    AVFormatContext* ctx = avformat_alloc_context();
    ASSERT_NE(nullptr, ctx);
    // avformat_new_stream also allocates codecpar, which the loop writes to. One stream serves all
    // rows because both ratios are set anew each time.
    AVStream* stream = avformat_new_stream(ctx, nullptr);
    ASSERT_NE(nullptr, stream);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << c.stream.num << ":" << c.stream.den << " codec " << c.codec.num
                                        << ":" << c.codec.den);
        stream->sample_aspect_ratio = c.stream;
        stream->codecpar->sample_aspect_ratio = c.codec;
        // No row expects -99, so a path that left an output unwritten would fail.
        long long num = -99, den = -99;
        GetStreamAspect(stream, num, den);
        EXPECT_EQ(c.num, num);
        EXPECT_EQ(c.den, den);
    }
    // Frees the stream along with the context. The loop uses EXPECT only, so a failing row does
    // not skip this.
    avformat_free_context(ctx);
}

TEST(Reduce, DividesByTheGcdOfAtLeastTwo)
{
    // A divisor of 0 or 1 leaves the pair as it is. That matters for 0:0, whose gcd is 0 and must
    // not be divided by. The sign stays where it was: -12:8 becomes -3:2.
    const struct {
        long long a, b, ra, rb;
    } signedCases[] = {
        {12, 8, 3, 2}, {7, 5, 7, 5}, {0, 5, 0, 1},  // gcd(0, 5) is 5
        {0, 0, 0, 0},  {1, 1, 1, 1}, {-12, 8, -3, 2}, {1920, 1080, 16, 9}, {1LL << 40, 1LL << 20, 1LL << 20, 1},
    };
    for (const auto& c : signedCases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        // reduce changes its arguments in place, so it works on copies of the constant row.
        long long a = c.a, b = c.b;
        reduce(a, b);
        EXPECT_EQ(c.ra, a);
        EXPECT_EQ(c.rb, b);
    }

    // Covers the unsigned overload with values above INT_MAX. 4294967295 is 3 * 1431655765; read
    // as a signed int it would be -1.
    const struct {
        unsigned int a, b, ra, rb;
    } unsignedCases[] = {
        {12, 8, 3, 2},
        {7, 5, 7, 5},
        {0, 5, 0, 1},
        {0, 0, 0, 0},
        {4000000000u, 2000000000u, 2, 1},  // beyond int: divided unsigned
        {4294967295u, 3u, 1431655765u, 1},
    };
    for (const auto& c : unsignedCases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        unsigned int a = c.a, b = c.b;
        reduce(a, b);
        EXPECT_EQ(c.ra, a);
        EXPECT_EQ(c.rb, b);
    }
}

TEST(TimeHelpers, StreamAndGlobalTimeBases)
{
    // Global time counts microseconds. 25 ticks of 1/25 s are one second, 1000000; 3 ticks of
    // 1001/30000 s are 0.1001 s, 100100. These rows divide evenly, so one table can check both
    // directions.
    const struct {
        long long streamTs;
        AVRational tb;
        long long globalTs;
    } exact[] = {
        {25, {1, 25}, 1000000},
        {0, {1, 25}, 0},
        {-50, {1, 25}, -2000000},
        {90000, {1, 90000}, 1000000},
        {3, {1001, 30000}, 100100},
        {1, {1, 1000000}, 1},
        {1LL << 40, {1, 1}, (1LL << 40) * 1000000},
    };
    for (const auto& c : exact) {
        SCOPED_TRACE(testing::Message() << c.streamTs << " in " << c.tb.num << "/" << c.tb.den);
        EXPECT_EQ(c.globalTs, stream_to_global(c.streamTs, c.tb));
        EXPECT_EQ(c.streamTs, global_to_stream(c.globalTs, c.tb));
    }
    // Both directions round to the nearest tick.
    EXPECT_EQ(333333, stream_to_global(1, AVRational{1, 3}));
    EXPECT_EQ(666667, stream_to_global(2, AVRational{1, 3}));
    // One tick of 1/25 s is 40000 microseconds. 19999 is just under half a tick and gives 0; 20000
    // is exactly half and goes up to 1.
    EXPECT_EQ(0, global_to_stream(19999, AVRational{1, 25}));
    EXPECT_EQ(1, global_to_stream(20000, AVRational{1, 25}));

    for (const AVRational tb : {AVRational{1, 25}, AVRational{1, 1000000}, AVRational{1001, 30000}}) {
        // AV_NOPTS_VALUE marks a missing timestamp and must pass through unchanged. Scaled like a
        // number it would turn into an ordinary time that later code could not tell from a real
        // one.
        EXPECT_EQ(AV_NOPTS_VALUE, stream_to_global(AV_NOPTS_VALUE, tb));
        EXPECT_EQ(AV_NOPTS_VALUE, global_to_stream(AV_NOPTS_VALUE, tb));
    }
}

TEST(TimeHelpers, AvRescale)
{
    // The result is a * b / c, rounded to nearest with halves away from zero: 9 * 3 / 4 = 6.75
    // gives 7, and -7.5 gives -8.
    const struct {
        long long a, b, c, expected;
    } cases[] = {
        {10, 3, 4, 8},                                                // 7.5 rounds away from zero
        {-10, 3, 4, -8}, {9, 3, 4, 7}, {1LL << 62, 3, 4, 3LL << 60},  // no 64-bit overflow in between
        {0, 5, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " / " << c.c);
        EXPECT_EQ(c.expected, AvRescale(c.a, c.b, c.c));
    }
}

// The complete conversion, whatever static type the description pointer has;
// the Part's audio overload, given the same description, leaves identity and
// type alone.
TEST(FormatCodecToCodecParametersComplete, AnyDescriptionPointerGetsTheWholeConversion)
{
    const std::vector<std::uint8_t> header = Bytes(6, 0x5a);
    const SP<Conf::FormatCodecAudio> audio(
        new Conf::FormatCodecAudio(AudioSettings(IFormatCodecAudio::CODEC_ID_MP2, 192000),
                                   Conf::SampleInfo(44100, Conf::SAMPLE_FMT_S16, Conf::CL_STEREO), 0, Blob(header)));
    const SP<Conf::FormatCodecVideo> video(new Conf::FormatCodecVideo(
        VideoSettings(IFormatCodecVideo::CODEC_ID_H264, 640, 360, 1, 1, 24), PIX_FMT_YUV420P, Blob(header)));
    // Each lambda passes the same object through a different static pointer type. With the plain
    // conversion that type would pick the overload; here it must make no difference. The lambdas
    // capture audio and video by reference, so they are valid within this test only.
    const struct {
        const char* pointer;
        std::function<void(AVCodecParameters*)> convert;
        AVMediaType type;
        AVCodecID id;
    } cases[] = {
        {"SP<FormatCodecAudio>", [&](AVCodecParameters* p) { FormatCodecToCodecParametersComplete(audio, p); },
         AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2},
        {"SP<const IFormatCodecAudio>",
         [&](AVCodecParameters* p) { FormatCodecToCodecParametersComplete(SP<const IFormatCodecAudio>(audio), p); },
         AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2},
        {"SP<IFormatCodec>",
         [&](AVCodecParameters* p) { FormatCodecToCodecParametersComplete(SP<IFormatCodec>(audio), p); },
         AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2},
        {"SP<FormatCodecVideo>", [&](AVCodecParameters* p) { FormatCodecToCodecParametersComplete(video, p); },
         AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},
        {"SP<const IFormatCodecVideo>",
         [&](AVCodecParameters* p) { FormatCodecToCodecParametersComplete(SP<const IFormatCodecVideo>(video), p); },
         AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        const Params par = NewParams();
        c.convert(par.get());
        EXPECT_EQ(c.type, par->codec_type);
        EXPECT_EQ(c.id, par->codec_id);
        // The extradata is the sign that the whole conversion ran, since the overloads for one
        // media kind do not write it.
        ExpectExtradata(par.get(), header);
        if (c.type == AVMEDIA_TYPE_AUDIO) {
            EXPECT_EQ(44100, par->sample_rate);
            EXPECT_EQ(AV_SAMPLE_FMT_S16, par->format);
            EXPECT_EQ(2, par->ch_layout.nb_channels);
        } else {
            EXPECT_EQ(640, par->width);
            EXPECT_EQ(360, par->height);
            EXPECT_EQ(AV_PIX_FMT_YUV420P, par->format);
        }
    }

    // The Part's overload chosen by SP<const IFormatCodecAudio> writes the
    // audio fields only: fresh parameters keep type -1 and codec 0.
    const Params partial = NewParams();
    FormatCodecToCodecParameters(SP<const IFormatCodecAudio>(audio), partial.get());
    EXPECT_EQ(AVMEDIA_TYPE_UNKNOWN, partial->codec_type);
    EXPECT_EQ(AV_CODEC_ID_NONE, partial->codec_id);
    EXPECT_EQ(44100, partial->sample_rate);
}

TEST(FormatCodecToCodecParametersComplete, NullArgumentsThrowInvalidArgument)
{
    const Params par = NewParams();
    // Each argument is null in turn while the other is valid, so each check is proved on its own.
    EXPECT_THROW(FormatCodecToCodecParametersComplete(SP<const IFormatCodec>(), par.get()), std::invalid_argument);
    const SP<const IFormatCodec> codec(new Conf::FormatCodecVideo(
        VideoSettings(IFormatCodecVideo::CODEC_ID_H264, 640, 360, 1, 1, 24), PIX_FMT_YUV420P));
    EXPECT_THROW(FormatCodecToCodecParametersComplete(codec, nullptr), std::invalid_argument);
    // The null description was refused before the block was touched, so the codec id is still that
    // of a fresh one.
    EXPECT_EQ(AV_CODEC_ID_NONE, par->codec_id);
}
