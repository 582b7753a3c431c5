// SPDX-License-Identifier: MIT
// Encoder and decoder choice: the preferred-encoder table, the decoder
// overrides, and the small predicates.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <iostream>
#include <memory>
#include <string>

#include "Conf/Int/FormatCodec.h"
#include "ExceptionFacts.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

using Kelbrin::Conf::IFormatCodec;
using Kelbrin::Conf::IFormatCodecAudio;
using Kelbrin::Conf::IFormatCodecSubtitle;
using Kelbrin::Conf::IFormatCodecVideo;

namespace {

// avcodec_free_context takes the address of a pointer and sets it to null. Here that is the
// by-value parameter, so only the local copy is cleared and unique_ptr keeps its own bookkeeping.
struct CodecContextFree {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
typedef std::unique_ptr<AVCodecContext, CodecContextFree> CodecContextPtr;

// avformat_free_context also frees the streams of the context, so an AVStream pointer obtained
// from it must not be used once the owner has gone.
struct FormatContextFree {
    void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
};
typedef std::unique_ptr<AVFormatContext, FormatContextFree> FormatContextPtr;

// The context is allocated without a codec and never opened; type and id are set by hand, so a
// test can pair values that do not belong together. A failed allocation comes back as null, which
// the caller has to check.
CodecContextPtr MakeContext(AVMediaType type, AVCodecID id)
{
    CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    if (ctx) {
        ctx->codec_type = type;
        ctx->codec_id = id;
    }
    return ctx;
}

}  // namespace

// Rows are compared by index, so reordering the table or inserting a row before the last of these
// five fails here. A row appended after index 4 would go unnoticed.
TEST(EncoderTable, RowsInOrder)
{
    EXPECT_EQ(std::make_pair(AV_CODEC_ID_FLV1, std::string("flv")), encoders[0]);
    EXPECT_EQ(std::make_pair(AV_CODEC_ID_H264, std::string("libx264")), encoders[1]);
    EXPECT_EQ(std::make_pair(AV_CODEC_ID_HEVC, std::string("libx265")), encoders[2]);
    EXPECT_EQ(std::make_pair(AV_CODEC_ID_AAC, std::string("libfdk_aac")), encoders[3]);
    EXPECT_EQ(std::make_pair(AV_CODEC_ID_VORBIS, std::string("libvorbis")), encoders[4]);
}

// The table's names come back whether or not this FFmpeg build has the
// encoder (Debian's has no libfdk_aac); other codecs get FFmpeg's default.
TEST(EncoderNameFromCodecId, PreferredNamesThenFfmpegDefault)
{
    // text is a reference, so the string it names has to outlive the table.
    struct Case {
        const std::string& text;
        std::string expected;
    };
    const Case preferred[] = {
        {IFormatCodecVideo::CODEC_ID_FLV1, "flv"},         {IFormatCodecVideo::CODEC_ID_H264, "libx264"},
        {IFormatCodecVideo::CODEC_ID_H265, "libx265"},     {IFormatCodecAudio::CODEC_ID_AAC, "libfdk_aac"},
        {IFormatCodecAudio::CODEC_ID_VORBIS, "libvorbis"},
    };
    for (const Case& c : preferred) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, EncoderNameFromCodecId(c.text));
    }

    // MPEG-4 is not among the preferred rows, so the expected name is asked of FFmpeg at run time
    // instead of being written down. The assertion stops the test before a null descriptor is
    // read.
    const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(nullptr, mpeg4);
    EXPECT_EQ(mpeg4->name, EncoderNameFromCodecId(IFormatCodecVideo::CODEC_ID_MPEG4));

    // No encoder at all: VP6 is decode-only, and nothing encodes NONE.
    ASSERT_EQ(nullptr, avcodec_find_encoder(AV_CODEC_ID_VP6));
    // Both identifiers are known texts without an encoder, which gives an empty string. Only a
    // text missing from the list throws, as UnknownTextThrows shows.
    EXPECT_EQ("", EncoderNameFromCodecId(IFormatCodecVideo::CODEC_ID_VP6));
    EXPECT_EQ("", EncoderNameFromCodecId(IFormatCodec::CODEC_ID_NONE));
}

// The SSA text is read as ASS, whose encoder FFmpeg has (SSA itself has none).
TEST(EncoderNameFromCodecId, SsaTextLooksUpTheAssEncoder)
{
    // This is the premise of the test: if FFmpeg had an SSA encoder as well, the result could no
    // longer show which of the two identifiers was looked up.
    ASSERT_EQ(nullptr, avcodec_find_encoder(AV_CODEC_ID_SSA));
    const AVCodec* ass = avcodec_find_encoder(AV_CODEC_ID_ASS);
    ASSERT_NE(nullptr, ass);
    EXPECT_EQ(ass->name, EncoderNameFromCodecId(IFormatCodecSubtitle::CODEC_ID_SSA));
}

TEST(EncoderNameFromCodecId, UnknownTextThrows)
{
    const test_support::ExceptionFacts caught =
        test_support::Catch<Kelbrin::Conf::FormatException>([] { EncoderNameFromCodecId("no/such-codec"); });
    // Checked first and fatally, because the description and call stack mean nothing unless an
    // exception was caught.
    ASSERT_TRUE(caught.thrown);
    EXPECT_EQ("Provided codec textID ('no/such-codec') is not found in list", caught.description);
    EXPECT_TRUE(caught.hasCallStack);
}

TEST(EncoderLongNameFromCodec, TableShortNameOrFfmpegLongName)
{
    // A codec in the preferred table gives the table's short name even from this function: HEVC
    // gives "libx265", not a descriptive text.
    EXPECT_EQ("libx265", EncoderLongNameFromCodec(AV_CODEC_ID_HEVC));
    EXPECT_EQ("libfdk_aac", EncoderLongNameFromCodec(AV_CODEC_ID_AAC));
    EXPECT_EQ("flv", EncoderLongNameFromCodec(AV_CODEC_ID_FLV1));

    const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_TRUE(mpeg4 && mpeg4->long_name);
    EXPECT_EQ(mpeg4->long_name, EncoderLongNameFromCodec(AV_CODEC_ID_MPEG4));
    // Rules out the short name, which the comparison above would also accept if both names were
    // the same text.
    EXPECT_NE(mpeg4->name, EncoderLongNameFromCodec(AV_CODEC_ID_MPEG4));

    EXPECT_EQ("", EncoderLongNameFromCodec(AV_CODEC_ID_VP6));
    EXPECT_EQ("", EncoderLongNameFromCodec(AV_CODEC_ID_NONE));
    // Identifiers the text tables lack are fine here: no text lookup happens.
    EXPECT_EQ("", EncoderLongNameFromCodec(static_cast<AVCodecID>(200000)));
}

TEST(DecoderLongNameFromCodec, FfmpegDefaultDecoderIgnoringOverrides)
{
    const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ASSERT_TRUE(aac && aac->long_name);
    EXPECT_EQ(aac->long_name, DecoderLongNameFromCodec(AV_CODEC_ID_AAC));
    // FindDecoder looks for libfdk_aac when given AAC, but this function describes FFmpeg's
    // default. The two can therefore refer to different decoders for the same codec.
    EXPECT_NE("libfdk_aac", DecoderLongNameFromCodec(AV_CODEC_ID_AAC));

    const AVCodec* amrnb = avcodec_find_decoder(AV_CODEC_ID_AMR_NB);
    ASSERT_TRUE(amrnb && amrnb->long_name);
    EXPECT_EQ(amrnb->long_name, DecoderLongNameFromCodec(AV_CODEC_ID_AMR_NB));

    // PROBE is a nonzero identifier without a decoder, so the failed lookup is tried with more
    // than just NONE.
    ASSERT_EQ(nullptr, avcodec_find_decoder(AV_CODEC_ID_PROBE));
    EXPECT_EQ("", DecoderLongNameFromCodec(AV_CODEC_ID_PROBE));
    EXPECT_EQ("", DecoderLongNameFromCodec(AV_CODEC_ID_NONE));
}

// An override names the decoder to use; when the build lacks it the answer
// is null, never FFmpeg's own decoder for the codec.
TEST(FindDecoder, OverridesByNameWithoutFallback)
{
    struct Case {
        AVCodecID id;
        const char* name;
    };
    const Case overrides[] = {
        {AV_CODEC_ID_AAC, "libfdk_aac"},
        {AV_CODEC_ID_AMR_NB, "libopencore_amrnb"},
        {AV_CODEC_ID_AMR_WB, "libopencore_amrwb"},
    };
    int missing = 0;
    for (const Case& c : overrides) {
        SCOPED_TRACE(c.name);
        const AVCodec* named = avcodec_find_decoder_by_name(c.name);
        // Descriptor pointers are compared, and two nulls are equal, so this line holds in both
        // cases. The branches below then state what each case means.
        EXPECT_EQ(named, FindDecoder(c.id));
        if (named) {
            EXPECT_STREQ(c.name, FindDecoder(c.id)->name);
        } else {
            ++missing;
            // FFmpeg has a decoder of its own, which must not be substituted.
            EXPECT_NE(nullptr, avcodec_find_decoder(c.id));
            EXPECT_EQ(nullptr, FindDecoder(c.id));
        }
    }
    // Which decoders exist depends on the build, so a run that never reached the null branch
    // passes but says so.
    if (missing == 0) {
        std::cout << "note: this FFmpeg has every override decoder; the null case went untried\n";
    }
}

TEST(FindDecoder, OtherCodecsGetFfmpegDefault)
{
    const AVCodec* mp3 = avcodec_find_decoder(AV_CODEC_ID_MP3);
    ASSERT_NE(nullptr, mp3);
    EXPECT_EQ(mp3, FindDecoder(AV_CODEC_ID_MP3));
    // There is no null check as for MP3: in a build without an H.264 decoder both sides are null
    // and still agree.
    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_H264), FindDecoder(AV_CODEC_ID_H264));
    EXPECT_EQ(nullptr, FindDecoder(AV_CODEC_ID_NONE));
    EXPECT_EQ(nullptr, FindDecoder(AV_CODEC_ID_PROBE));
}

TEST(CreateStream, AddsStreamOrPassesNullThrough)
{
    // The allocation function writes through a raw pointer, so the smart pointer can take
    // ownership only afterwards. Naming the format directly means no file name is needed, and no
    // file is opened.
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "matroska", nullptr), 0);
    FormatContextPtr ctx(raw);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);

    // The stream belongs to ctx and is freed with it, so the test never releases it.
    AVStream* first = CreateStream(ctx.get(), codec);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1u, ctx->nb_streams);
    EXPECT_EQ(ctx->streams[0], first);
    EXPECT_EQ(0, first->index);

    // A null codec is accepted: nb_streams goes from 1 to 2 and the new stream gets index 1.
    AVStream* second = CreateStream(ctx.get(), nullptr);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(1, second->index);

    // FFmpeg refuses a stream past max_streams; that null comes back as is.
    ctx->max_streams = 2;
    // With two streams and a limit of two, the third request is refused, and the count must stay
    // at 2.
    EXPECT_EQ(nullptr, CreateStream(ctx.get(), codec));
    EXPECT_EQ(2u, ctx->nb_streams);
}

TEST(IsValidCodec, OnlySubtitleContextsWithACodec)
{
    struct Case {
        const char* what;
        AVMediaType type;
        AVCodecID id;
        bool valid;
    };
    // The type comes from the context, not from the identifier: DVD_SUBTITLE is valid with the
    // subtitle type and invalid with the unknown one. A subtitle type with NONE is invalid too, so
    // both conditions are needed.
    const Case cases[] = {
        {"subtitle with codec", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, true},
        {"text subtitle", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP, true},
        {"subtitle without codec", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_NONE, false},
        {"video", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, false},
        {"audio", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, false},
        {"subtitle codec, unknown type", AVMEDIA_TYPE_UNKNOWN, AV_CODEC_ID_DVD_SUBTITLE, false},
        {"subtitle codec, data type", AVMEDIA_TYPE_DATA, AV_CODEC_ID_SUBRIP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CodecContextPtr ctx = MakeContext(c.type, c.id);
        // A null context is also reported as invalid, so without this check a failed allocation
        // would let the five false rows pass untested.
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ(c.valid, IsValidCodec(ctx.get()));
    }
    EXPECT_FALSE(IsValidCodec(nullptr));
}

TEST(IsTextSubtitle, TrueForEveryIdentifier)
{
    // The list mixes bitmap subtitles, text subtitles, a video codec and NONE. The answer is true
    // for each, so true does not tell text from bitmap.
    for (AVCodecID id : {AV_CODEC_ID_DVD_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS,
                         AV_CODEC_ID_H264, AV_CODEC_ID_NONE}) {
        EXPECT_TRUE(IsTextSubtitle(id)) << avcodec_get_name(id);
    }
}
