// SPDX-License-Identifier: MIT
// The scoped holders: SafeFrame, SafeCodec, SafeCodecContext, SafeSwsContext
// and their failures, against real FFmpeg.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <string>

#include "AllocLimit.h"
#include "Conf/Int/FormatCodec.h"
#include "ExceptionFacts.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

using namespace Kelbrin;
using Kelbrin::Proc::SafeCodec;
using Kelbrin::Proc::SafeCodecContext;
using Kelbrin::Proc::SafeFrame;
using Kelbrin::Proc::SafeSwsContext;
using test_support::Description;
using test_support::ExpectThrow;
using test_support::ExpectThrownFrom;
using test_support::MaxAllocGuard;

// Builds each scoped holder with arguments FFmpeg accepts and compares what get() returns with
// what FFmpeg's own functions report for the same input. Failures are then provoked by arguments
// FFmpeg rejects or by a MaxAllocGuard that stays in scope across the constructor call.
// ExpectThrow takes the failing construction and a checker, which reads the description, the
// attached Boost error info or public fields, and in some cases the throwing function. Later cases
// chain the holders: a codec feeds a context, which encodes a frame, and a scaler moves pixels
// from one frame to another. The pixel loops step by linesize, since rows are padded.
TEST(SafeFrame, HoldsAnAlignedPictureOfTheRequestedGeometry)
{
    // Small and odd sizes force row padding and rounded-up chroma. A BGRA line of 33 pixels needs
    // 33 * 4 = 132 bytes and is padded to 160. NV12 at 17x9 has a chroma plane of 5 lines, and
    // PAL8 adds a palette as a second plane.
    struct Case {
        AVPixelFormat format;
        int width, height, aspectNum, aspectDen;
    } const cases[] = {
        {AV_PIX_FMT_YUV420P, 4, 4, 1, 1},     {AV_PIX_FMT_RGB24, 4, 4, 16, 9}, {AV_PIX_FMT_BGRA, 33, 7, 4, 3},
        {AV_PIX_FMT_NV12, 17, 9, 0, 1},       {AV_PIX_FMT_GRAY8, 1, 1, 1, 1},  {AV_PIX_FMT_PAL8, 5, 3, 1, 1},
        {AV_PIX_FMT_YUV444P16LE, 7, 2, 8, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        SafeFrame holder(c.format, c.width, c.height, c.aspectNum, c.aspectDen);
        const AVFrame* frame = holder.get();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->format, c.format);
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_FALSE(Kelbrin::Proc::compat::IsKeyFrame(frame));
        EXPECT_EQ(frame->sample_aspect_ratio.num, c.aspectNum);
        EXPECT_EQ(frame->sample_aspect_ratio.den, c.aspectDen);
        // Without a buffer reference av_frame_free releases only the frame struct, so the pixel
        // block has to be freed separately by its owner.
        EXPECT_EQ(frame->buf[0], nullptr);  // not reference-counted
        ASSERT_NE(frame->data[0], nullptr);

        // The same line sizes as av_image_alloc with alignment 32 gives...
        uint8_t* reference[4] = {};
        int referenceLines[4] = {};
        ASSERT_GE(av_image_alloc(reference, referenceLines, c.width, c.height, c.format, 32), 0);
        // Which planes exist is noted before the block is freed, because av_freep sets
        // reference[0] to null and a later test of it would report the first plane as missing.
        bool referencePlanes[4];
        for (int plane = 0; plane < 4; ++plane) {
            referencePlanes[plane] = reference[plane] != nullptr;
        }
        // The planes all point into one allocation that starts at plane 0, so this single call
        // releases them together.
        av_freep(&reference[0]);
        // These are the bytes a line needs without padding, the lower bound for the frame's line
        // sizes. Planes the format does not use stay at zero, which also passes the multiple-of-32
        // check.
        int unaligned[4] = {};
        ASSERT_GE(av_image_fill_linesizes(unaligned, c.format, c.width), 0);
        for (int plane = 0; plane < 4; ++plane) {
            EXPECT_EQ(frame->linesize[plane], referenceLines[plane]) << plane;
            // ...which are whole multiples of 32 and hold a full line.
            EXPECT_EQ(frame->linesize[plane] % 32, 0) << plane;
            EXPECT_GE(frame->linesize[plane], unaligned[plane]) << plane;
            EXPECT_EQ(frame->data[plane] != nullptr, referencePlanes[plane]) << plane;
        }

        // The whole picture is writable (ASan checks the bounds).
        const int size = av_image_get_buffer_size(c.format, c.width, c.height, 32);
        // A negative result is an error code, which would turn into a huge length in memset. One
        // fill from data[0] reaches the later planes only because they follow in the same block:
        // NV12 at 17x9 takes 32 * 9 + 32 * 5 = 448 bytes.
        ASSERT_GT(size, 0);
        std::memset(frame->data[0], 0x5a, size);
    }
}

TEST(SafeFrame, ImpossibleSizeThrowsWithTheNegativeSizeAndWidth)
{
    // One RGB24 line would take 1073741823 * 3 = 3221225469 bytes, more than an int can hold, so
    // the size query fails before anything of that size is requested.
    const int width = INT_MAX / 2;
    // The expected code is asked of FFmpeg rather than written down, so the test does not depend
    // on which error the library picks.
    const int expected = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, 4, 32);
    ASSERT_LT(expected, 0);
    ExpectThrow<Core::MemoryException>(
        [&] { SafeFrame frame(AV_PIX_FMT_RGB24, width, 4, 1, 1); },
        [&](const Core::MemoryException& e) {
            EXPECT_EQ(Description(e), "Unable to allocate memory for AVFrame data");
            const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
            // get_error_info gives null when the tag was never attached. ASSERT leaves only this
            // checker lambda, which is enough to avoid the dereference below.
            ASSERT_NE(size, nullptr);
            // The error code widened as a signed number.
            EXPECT_EQ(*size, static_cast<std::uint64_t>(std::int64_t{expected}));
            // Sign extension sets the top bit: -22, for example, becomes 2^64 - 22. Widening
            // through an unsigned 32-bit type would stay below 2^32 and fail here.
            EXPECT_GT(*size, std::uint64_t{1} << 63);
            const std::int32_t* frameWidth = boost::get_error_info<Core::MemoryException::TagFrameWidth>(e);
            ASSERT_NE(frameWidth, nullptr);
            EXPECT_EQ(*frameWidth, width);
            ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeTypes",
                             "Kelbrin::Proc::SafeFrame::SafeFrame(AVPixelFormat, int, int, int, int)");
        });
}

TEST(SafeFrame, RefusedImageAllocationThrowsWithTheSizeNeeded)
{
    // The limit of 1048576 bytes leaves room for the AVFrame struct but not for the picture of
    // 1024 * 1024 * 4 = 4194304 bytes, so it is the second allocation that fails. Lines of 4096
    // bytes are already multiples of 32 and add no padding to the expected size.
    MaxAllocGuard limit(1 << 20);
    ExpectThrow<Core::MemoryException>(
        [] { SafeFrame frame(AV_PIX_FMT_RGBA, 1024, 1024, 1, 1); },
        [](const Core::MemoryException& e) {
            EXPECT_EQ(Description(e), "Unable to allocate memory for AVFrame data");
            const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
            ASSERT_NE(size, nullptr);
            EXPECT_EQ(*size, 1024u * 1024u * 4u);
            const std::int32_t* frameWidth = boost::get_error_info<Core::MemoryException::TagFrameWidth>(e);
            ASSERT_NE(frameWidth, nullptr);
            EXPECT_EQ(*frameWidth, 1024);
        });
}

TEST(SafeFrame, RefusedFrameAllocationThrowsWithTheFrameSize)
{
    // One byte less than the struct needs makes the frame allocation itself fail, before any
    // picture memory is requested.
    MaxAllocGuard limit(sizeof(AVFrame) - 1);
    ExpectThrow<Core::MemoryException>(
        [] { SafeFrame frame(AV_PIX_FMT_RGB24, 4, 4, 1, 1); },
        [](const Core::MemoryException& e) {
            EXPECT_EQ(Description(e), "Unable to allocate memory for AVFrame struct");
            const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
            ASSERT_NE(size, nullptr);
            EXPECT_EQ(*size, sizeof(AVFrame));
            // The missing width tells this failure apart from a refused picture, which does carry
            // one.
            EXPECT_EQ(boost::get_error_info<Core::MemoryException::TagFrameWidth>(e), nullptr);
            ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeTypes", "Kelbrin::Proc::SafeFrame::SafeFrame(");
        });
}

TEST(SafeCodec, FindsTheBmpEncoder)
{
    SafeCodec codec(AV_CODEC_ID_BMP);
    ASSERT_NE(codec.get(), nullptr);
    // FFmpeg hands out pointers to its static codec objects, so equal pointers mean the same
    // encoder and there is nothing to free.
    EXPECT_EQ(codec.get(), avcodec_find_encoder(AV_CODEC_ID_BMP));
    EXPECT_EQ(codec.get()->id, AV_CODEC_ID_BMP);
    EXPECT_TRUE(av_codec_is_encoder(codec.get()));
}

TEST(SafeCodec, NoEncoderThrowsEncoderExceptionWithTheTextID)
{
    // AV_CODEC_ID_NONE has no encoder but does have a text identifier, so the exception can carry
    // that text. The next test takes an identifier for which the text lookup fails as well.
    ExpectThrow<Proc::EncoderException>([] { SafeCodec codec(AV_CODEC_ID_NONE); },
                                        [](const Proc::EncoderException& e) {
                                            EXPECT_EQ(Description(e), "Can't find encoder by ID");
                                            const std::string* textId = boost::get_error_info<Proc::TagCodecID>(e);
                                            ASSERT_NE(textId, nullptr);
                                            EXPECT_EQ(*textId, Conf::IFormatCodec::CODEC_ID_NONE);
                                            ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeTypes",
                                                             "Kelbrin::Proc::SafeCodec::SafeCodec(AVCodecID)");
                                        });
}

TEST(SafeCodec, IdentifierOutsideTheTablesGivesTheLookupsFormatException)
{
    // A codec FFmpeg knows but cannot encode and the text tables lack.
    AVCodecID untabled = AV_CODEC_ID_NONE;
    // The search starts from null and ends when FFmpeg returns null. Which codec it finds depends
    // on the FFmpeg build, so the expected message is put together from the number found.
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d)) {
        if (!avcodec_find_encoder(d->id) && g_mapCodecs.count(d->id) == 0) {
            untabled = d->id;
            break;
        }
    }
    ASSERT_NE(untabled, AV_CODEC_ID_NONE);
    ExpectThrow<Conf::FormatException>(
        [&] { SafeCodec codec(untabled); },
        [&](const Conf::FormatException& e) {
            EXPECT_EQ(Description(e),
                      "Provided codec id (#" + std::to_string(static_cast<int>(untabled)) + ") is not found in list");
            // The lookup's exception arrives in place of the encoder one, not wrapped in it, so a
            // handler for EncoderException alone would miss this case.
            EXPECT_EQ(boost::get_error_info<Proc::TagCodecID>(e), nullptr);
            EXPECT_EQ(dynamic_cast<const Proc::EncoderException*>(&e), nullptr);
        });
}

// SafeFrame, SafeCodec and SafeCodecContext together make a BMP, as the
// frame dump does.
TEST(SafeCodecContext, EncodesASafeFrameAsBmp)
{
    SafeCodec codec(AV_CODEC_ID_BMP);
    SafeFrame picture(AV_PIX_FMT_BGR24, 4, 2, 1, 1);
    for (int y = 0; y < 2; ++y) {
        // Only the 12 pixel bytes of each row are filled. Row 0 gets 0x11 and row 1 gets 0x22, so
        // the output shows the row order.
        std::memset(picture.get()->data[0] + y * picture.get()->linesize[0], 0x11 * (y + 1), 4 * 3);
    }
    SafeCodecContext context(codec.get());
    ASSERT_NE(context.get(), nullptr);
    EXPECT_EQ(context.get()->codec_id, AV_CODEC_ID_BMP);
    // The encoder reads format, size and time base when it is opened, so they have to be set
    // before avcodec_open2.
    context.get()->pix_fmt = AV_PIX_FMT_BGR24;
    context.get()->width = 4;
    context.get()->height = 2;
    context.get()->time_base = AVRational{1, 1};
    ASSERT_EQ(avcodec_open2(context.get(), codec.get(), nullptr), 0);
    // The picture is not reference-counted, so FFmpeg copies its pixels here and the holder keeps
    // ownership of its own block.
    ASSERT_EQ(avcodec_send_frame(context.get(), picture.get()), 0);
    AVPacket* packet = av_packet_alloc();
    // The BMP encoder has no delay, so one frame yields its packet at once without a flush.
    ASSERT_EQ(avcodec_receive_packet(context.get(), packet), 0);
    // 54 header bytes, then bottom-up rows of 12 bytes.
    ASSERT_EQ(packet->size, 54 + 2 * 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->data), 2), "BM");
    // Row 1 comes first in the file, at offset 54, and row 0 follows at 66. Twelve bytes is
    // already a multiple of four, so BMP adds no padding between them.
    EXPECT_EQ(packet->data[54], 0x22);
    EXPECT_EQ(packet->data[54 + 12], 0x11);
    av_packet_free(&packet);
}

TEST(SafeCodecContext, RefusedAllocationThrowsParserException)
{
    SafeCodec codec(AV_CODEC_ID_BMP);
    // Sixteen bytes is far less than a codec context needs. The codec is looked up first, so only
    // the context construction runs under the limit.
    MaxAllocGuard limit(16);
    ExpectThrow<Proc::ParserException>([&] { SafeCodecContext context(codec.get()); },
                                       [](const Proc::ParserException& e) {
                                           EXPECT_EQ(Description(e), "Can't create codec context");
                                           ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeTypes",
                                                            "Kelbrin::Proc::SafeCodecContext::SafeCodecContext(");
                                       });
}

TEST(SafeCodecContext, DeleterAcceptsNullAndFreesAContext)
{
    // Called directly because a std::unique_ptr would skip its deleter for a null pointer.
    Proc::details::CustomDeleterAVFreeCodecCtx::deleter(nullptr);

    // Freeing a context drops the references it holds; a buffer that
    // reports its own release shows the context went.
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    // av_buffer_create wraps this memory instead of copying it, and the callback only sets a flag,
    // so the bytes must not come from the heap.
    static std::uint8_t payload[16];
    bool released = false;
    // The context takes the sole reference to the buffer. The callback therefore runs when the
    // context lets go of it, and the opaque pointer leads it to the local flag.
    context->hw_device_ctx = av_buffer_create(
        payload, sizeof payload, [](void* opaque, std::uint8_t*) { *static_cast<bool*>(opaque) = true; }, &released, 0);
    ASSERT_NE(context->hw_device_ctx, nullptr);
    Proc::details::CustomDeleterAVFreeCodecCtx::deleter(context);
    EXPECT_TRUE(released);
}

TEST(SafeSwsContext, SameSizeScalesWithPointSampling)
{
    // Both dimensions must match for the flags to be replaced. The last two rows change one
    // dimension each, so a check of width or height alone would fail. The pixel formats differ in
    // every row and so do not prevent the replacement.
    struct Case {
        const char* name;
        int srcW, srcH, dstW, dstH;
        int flags;
        std::int64_t expected;
    } const cases[] = {
        {"same size, bicubic", 64, 48, 64, 48, SWS_BICUBIC, SWS_POINT},
        {"same size, every caller bit dropped", 64, 48, 64, 48, SWS_FAST_BILINEAR | SWS_ACCURATE_RND, SWS_POINT},
        {"other size, bicubic", 64, 48, 32, 24, SWS_BICUBIC, SWS_BICUBIC},
        {"other width only", 64, 48, 32, 48, SWS_BILINEAR | SWS_ACCURATE_RND, SWS_BILINEAR | SWS_ACCURATE_RND},
        {"other height only", 64, 48, 64, 24, SWS_AREA, SWS_AREA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SafeSwsContext scaler(c.srcW, c.srcH, AV_PIX_FMT_YUV420P, c.dstW, c.dstH, AV_PIX_FMT_RGB24, c.flags, nullptr,
                              nullptr, nullptr);
        ASSERT_NE(scaler.get(), nullptr);
        std::int64_t flags = 0;
        // Reads the flags the scaler really holds, through FFmpeg's option system, which writes a
        // 64-bit integer. Exact equality also shows that modifier bits such as SWS_ACCURATE_RND
        // are gone in the same-size case.
        ASSERT_GE(av_opt_get_int(scaler.get(), "sws_flags", 0, &flags), 0);
        EXPECT_EQ(flags, c.expected);
    }
}

TEST(SafeSwsContext, ConvertsBetweenSafeFrames)
{
    SafeFrame gray(AV_PIX_FMT_GRAY8, 8, 4, 1, 1);
    for (int y = 0; y < 4; ++y) {
        std::memset(gray.get()->data[0] + y * gray.get()->linesize[0], 0x80, 8);
    }
    SafeFrame rgb(AV_PIX_FMT_RGB24, 8, 4, 1, 1);
    SafeSwsContext scaler(8, 4, AV_PIX_FMT_GRAY8, 8, 4, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_EQ(
        sws_scale(scaler.get(), gray.get()->data, gray.get()->linesize, 0, 4, rgb.get()->data, rgb.get()->linesize), 4);
    for (int y = 0; y < 4; ++y) {
        const uint8_t* row = rgb.get()->data[0] + y * rgb.get()->linesize[0];
        for (int x = 0; x < 8 * 3; ++x) {
            // The tolerance allows for rounding in the conversion. Gray must be treated as full
            // range: stretching 128 from the 16 to 235 range would give (128 - 16) * 255 / 219,
            // about 130, and fail.
            EXPECT_NEAR(row[x], 0x80, 1) << y << "," << x;
        }
    }
}

TEST(SafeSwsContext, FailureCarriesTheCallersArguments)
{
    // The test owns both filters. The cases and the exceptions refer to them by plain pointer, so
    // they have to live until the loop is done.
    SwsFilter* srcFilter = sws_getDefaultFilter(0.5f, 0.5f, 0, 0, 0, 0, 0);
    SwsFilter* dstFilter = sws_getDefaultFilter(0, 0, 0.3f, 0, 0, 0, 0);
    ASSERT_NE(srcFilter, nullptr);
    ASSERT_NE(dstFilter, nullptr);
    const double param[2] = {0.25, 0.75};
    // Each row fails for a different reason: the output format, the input format, or a source
    // width of zero. Sizes such as 32x8 and 0x16 would reveal width and height stored in the wrong
    // order.
    struct Case {
        const char* name;
        int srcW, srcH;
        AVPixelFormat srcFormat;
        int dstW, dstH;
        AVPixelFormat dstFormat;
        int flags;
        SwsFilter* srcFilter;
        SwsFilter* dstFilter;
        const double* param;
    } const cases[] = {
        // The flags recorded are the caller's, not the SWS_POINT used.
        {"same size, unsupported output", 16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_VAAPI, SWS_FAST_BILINEAR,
         nullptr, nullptr, nullptr},
        {"unsupported input, filters and parameters", 16, 16, AV_PIX_FMT_VAAPI, 32, 8, AV_PIX_FMT_RGB24, SWS_BICUBIC,
         srcFilter, dstFilter, param},
        {"empty source", 0, 16, AV_PIX_FMT_YUV420P, 32, 32, AV_PIX_FMT_RGB24, SWS_LANCZOS, nullptr, dstFilter, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectThrow<SafeSwsContext::Exception>(
            [&] {
                SafeSwsContext scaler(c.srcW, c.srcH, c.srcFormat, c.dstW, c.dstH, c.dstFormat, c.flags, c.srcFilter,
                                      c.dstFilter, c.param);
            },
            [&](const SafeSwsContext::Exception& e) {
                EXPECT_EQ(Description(e), "Can't create transformation");
                EXPECT_EQ(e.srcW, c.srcW);
                EXPECT_EQ(e.srcH, c.srcH);
                EXPECT_EQ(e.srcFormat, c.srcFormat);
                EXPECT_EQ(e.srcFilter, c.srcFilter);
                EXPECT_EQ(e.dstW, c.dstW);
                EXPECT_EQ(e.dstH, c.dstH);
                EXPECT_EQ(e.dstFormat, c.dstFormat);
                EXPECT_EQ(e.dstFilter, c.dstFilter);
                EXPECT_EQ(e.flags, c.flags);
                // Pointers are compared, not the two numbers behind them, so what the exception
                // refers to is valid only while the caller's array exists.
                EXPECT_EQ(e.param, c.param);
                ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeTypes",
                                 "Kelbrin::Proc::SafeSwsContext::SafeSwsContext(int, int, AVPixelFormat, int, int, "
                                 "AVPixelFormat, int, SwsFilter*, SwsFilter*, const double*)");
                // A family exception, but not a processing one.
                EXPECT_NE(dynamic_cast<const Kelbrin::Exception*>(&e), nullptr);
                // A handler for ProcException would let this failure through, so callers have to
                // catch SafeSwsContext::Exception or the common base.
                EXPECT_EQ(dynamic_cast<const Proc::ProcException*>(&e), nullptr);
            });
    }
    sws_freeFilter(srcFilter);
    sws_freeFilter(dstFilter);
}
