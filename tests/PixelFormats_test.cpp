// SPDX-License-Identifier: MIT
// Pixel formats: pass-through conversions, the best-format fold, line sizes,
// component depths and alpha, against FFmpeg's descriptors.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "Fnd/Property/Property.h"
#include "Proc/Wrappers/FFWrapper/PixelFormats.h"

using namespace Kelbrin;

// Checks the pixel format helpers mostly through tables of cases, each run with its own trace so
// that a failure names its row. Expected values are written out by hand, and the descriptor and
// single-candidate loss checks also compare with what FFmpeg itself returns. The tests share no
// state. Where a loss is passed by pointer, it is an input as well as a result, so each call
// starts from a value set just before it.
TEST(PixelFormats, ConversionsPassEveryNumberThrough)
{
    // AVPixelFormat can hold -256..255 (its enumerators span -1..206).
    for (int n = -256; n <= 255; ++n) {
        SCOPED_TRACE(n);
        // Both variants have to return the number unchanged, including numbers that no enumerator
        // names; neither may turn them into PIX_FMT_NONE.
        EXPECT_EQ(n, static_cast<int>(Proc::PixelFormatKelbrinFromFFMPEGSafe(static_cast<AVPixelFormat>(n))));
        EXPECT_EQ(n, static_cast<int>(Proc::PixelFormatKelbrinFromFFMPEGUnSafe(static_cast<AVPixelFormat>(n))));
    }
    // The loop only proves that numbers survive. This check fails if the two enums give BGRA
    // different numbers.
    EXPECT_EQ(PIX_FMT_BGRA, Proc::PixelFormatKelbrinFromFFMPEGSafe(AV_PIX_FMT_BGRA));
    EXPECT_EQ(PIX_FMT_NONE, Proc::PixelFormatKelbrinFromFFMPEGUnSafe(AV_PIX_FMT_NONE));
}

TEST(PixelFormats, DescriptionIsFFmpegsOrNull)
{
    // Compares addresses, not contents: the result has to be FFmpeg's own table entry.
    EXPECT_EQ(av_pix_fmt_desc_get(AV_PIX_FMT_YUV420P), GetPixelFormatDescription(AV_PIX_FMT_YUV420P));
    EXPECT_EQ(nullptr, GetPixelFormatDescription(AV_PIX_FMT_NONE));
    // AV_PIX_FMT_NB is one past the last described format, so it tests the upper end as
    // AV_PIX_FMT_NONE, which is -1, tests the lower.
    EXPECT_EQ(nullptr, GetPixelFormatDescription(AV_PIX_FMT_NB));
}

TEST(PixelFormats, FindBestOfAnEmptyListIsNoneWithNoLoss)
{
    // Starts non-zero so that a function which leaves the loss untouched for an empty list fails
    // the check for 0.
    int loss = FF_LOSS_COLORSPACE | FF_LOSS_ALPHA;
    EXPECT_EQ(AV_PIX_FMT_NONE, FindBestPixelFormatOfList({}, AV_PIX_FMT_RGB24, 1, &loss));
    EXPECT_EQ(0, loss);
}

TEST(PixelFormats, FindBestOfOneCandidateReportsItsLoss)
{
    const struct {
        AVPixelFormat candidate, src;
        int hasAlpha;
        int expectedLoss;
    } cases[] = {
        {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 1, 0},
        {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, 1, FF_LOSS_ALPHA},
        {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, 7, FF_LOSS_ALPHA},  // any non-zero means alpha matters
        {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, 0, 0},
        {AV_PIX_FMT_GRAY8, AV_PIX_FMT_RGB24, 0, FF_LOSS_COLORSPACE | FF_LOSS_CHROMA},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, 0, FF_LOSS_RESOLUTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.candidate));
        SCOPED_TRACE(av_get_pix_fmt_name(c.src));
        // Zero on input means that no kind of loss is disregarded.
        int loss = 0;
        EXPECT_EQ(c.candidate, FindBestPixelFormatOfList({c.candidate}, c.src, c.hasAlpha, &loss));
        EXPECT_EQ(c.expectedLoss, loss);
        // Reducing hasAlpha to 0 or 1 holds the case with 7 to the same result as the case with 1.
        EXPECT_EQ(av_get_pix_fmt_loss(c.candidate, c.src, c.hasAlpha ? 1 : 0), loss);
    }
}

TEST(PixelFormats, FindBestGivesTheWinnerAndLossOfTheLastComparison)
{
    // lossIn names the kinds of loss to disregard while ranking candidates; lossOut is the
    // winner's real loss, which can include the very kinds that were disregarded.
    const struct {
        const char* name;
        std::vector<AVPixelFormat> list;
        AVPixelFormat src;
        int lossIn;
        AVPixelFormat best;
        int lossOut;
    } cases[] = {
        // The lossless candidate wins wherever it stands.
        {"lossless last",
         {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P},
         AV_PIX_FMT_YUV444P,
         0,
         AV_PIX_FMT_YUV444P,
         0},
        {"lossless first",
         {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_GRAY8},
         AV_PIX_FMT_YUV444P,
         0,
         AV_PIX_FMT_YUV444P,
         0},
        {"lossy winner",
         {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P},
         AV_PIX_FMT_YUV444P,
         0,
         AV_PIX_FMT_YUV420P,
         FF_LOSS_RESOLUTION},
        // Candidates FFmpeg does not describe never win.
        {"undescribed", {AV_PIX_FMT_NB, AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE}, AV_PIX_FMT_RGB24, 0, AV_PIX_FMT_RGB24, 0},
        // With colorspace loss ignored, RGB24 keeps all chroma samples and beats
        // YUV420P, and its real (colorspace) loss is reported. Passing the first
        // step's loss (resolution) on instead of the caller's would pick YUV420P.
        {"loss input reused",
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24},
         AV_PIX_FMT_YUV444P,
         FF_LOSS_COLORSPACE,
         AV_PIX_FMT_RGB24,
         FF_LOSS_COLORSPACE},
        {"loss input ignored",
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24},
         AV_PIX_FMT_YUV444P,
         0,
         AV_PIX_FMT_YUV420P,
         FF_LOSS_RESOLUTION},
        // Ignoring chroma loss lets GRAY8 (the smaller format) win the last step.
        {"chroma ignored",
         {AV_PIX_FMT_RGB24, AV_PIX_FMT_GRAY8},
         AV_PIX_FMT_YUV444P,
         FF_LOSS_CHROMA,
         AV_PIX_FMT_GRAY8,
         FF_LOSS_COLORSPACE | FF_LOSS_CHROMA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, because the call overwrites it: a loss left from the case
        // before would be taken as one to disregard.
        int loss = c.lossIn;
        // In "lossless last", YUV420P beats GRAY8, then YUV444P beats YUV420P, and the loss
        // reported is the 0 of that last step, not the resolution loss of the step before.
        EXPECT_EQ(c.best, FindBestPixelFormatOfList(c.list, c.src, 0, &loss));
        EXPECT_EQ(c.lossOut, loss);
    }
}

TEST(PixelFormats, LineSize)
{
    // Expected values are bytes per line of one plane. RGB24 packs 3 bytes a pixel, so 10 pixels
    // give 30. NV12 at width 10 has 5 chroma pairs of 2 bytes, so 10. YUV420P10LE keeps each
    // 10-bit sample in 2 bytes, so 20.
    const struct {
        PixFmt fmt;
        // Plane numbers 0 to 3 are valid: one the format lacks gives 0, while -1 and 4 give an
        // error. Width behaves alike, with 0 giving 0 and -1 an error, so callers must tell a
        // negative result from an empty line.
        int width, plane, expected;
    } cases[] = {
        {PIX_FMT_RGB24, 10, 0, 30},
        {PIX_FMT_RGBA, 7, 0, 28},
        {PIX_FMT_YUV420P, 10, 0, 10},
        {PIX_FMT_YUV420P, 10, 1, 5},
        {PIX_FMT_YUV420P, 11, 2, 6},  // chroma width rounds up
        {PIX_FMT_YUV420P, 10, 3, 0},  // no fourth plane
        {PIX_FMT_NV12, 10, 1, 10},    // interleaved chroma
        {PIX_FMT_YUV420P10LE, 10, 0, 20},
        {PIX_FMT_MONOB, 9, 0, 2},  // bits, rounded up to bytes
        {PIX_FMT_RGB24, 0, 0, 0},
        {PIX_FMT_RGB24, -1, 0, AVERROR(EINVAL)},
        {PIX_FMT_NONE, 10, 0, AVERROR(EINVAL)},
        {PIX_FMT_VAAPI, 10, 0, AVERROR(EINVAL)},  // hardware frames have no lines
        {PIX_FMT_RGB24, 10, 4, AVERROR(EINVAL)},
        {PIX_FMT_RGB24, 10, -1, AVERROR(EINVAL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fmt << " width " << c.width << " plane " << c.plane);
        EXPECT_EQ(c.expected, GetLineSize(c.fmt, c.width, c.plane));
    }
}

TEST(PixelFormats, MaximalBitsAndAlpha)
{
    // bits is the depth of the deepest component, not the size of a pixel: RGBA gives 8, not 32,
    // and RGB565LE, with depths 5, 6 and 5, gives 6.
    const struct {
        AVPixelFormat fmt;
        int bits;
        bool alpha;
    } cases[] = {
        {AV_PIX_FMT_RGB24, 8, false},
        {AV_PIX_FMT_RGBA, 8, true},
        {AV_PIX_FMT_BGRA, 8, true},
        {AV_PIX_FMT_YUV420P10LE, 10, false},
        {AV_PIX_FMT_YUVA444P16LE, 16, true},
        {AV_PIX_FMT_GRAY8, 8, false},      // one component
        {AV_PIX_FMT_GRAY10LE, 10, false},  // one component
        {AV_PIX_FMT_MONOBLACK, 1, false},
        {AV_PIX_FMT_YA16LE, 16, true},
        {AV_PIX_FMT_RGB565LE, 6, false},  // the largest, not the first, component
        {AV_PIX_FMT_X2RGB10LE, 10, false},
        {AV_PIX_FMT_VAAPI, 0, false},  // no components
        // Numbers FFmpeg does not describe.
        {AV_PIX_FMT_NONE, 0, false},
        {AV_PIX_FMT_NB, 0, false},
        {static_cast<AVPixelFormat>(255), 0, false},
    };
    for (const auto& c : cases) {
        // Traced by number because some rows have no name: av_get_pix_fmt_name returns null for
        // them.
        SCOPED_TRACE(static_cast<int>(c.fmt));
        EXPECT_EQ(c.bits, GetPixelChannelMaximalBits(c.fmt));
        // For undescribed formats there is no descriptor to read flags from, so the answer has to
        // be false.
        EXPECT_EQ(c.alpha, HasAlpha(c.fmt));
    }
}

TEST(PixelFormats, MaximalBitsOfAVideoDescription)
{
    // This overload takes the format from a codec description. RGB48LE has three 16-bit
    // components, so its answer is 16, not 48.
    const SP<const Conf::IFormatCodecVideo> tenBit(new Conf::FormatCodecVideo(Core::Property(), PIX_FMT_YUV420P10LE));
    EXPECT_EQ(10, GetPixelChannelMaximalBits(tenBit));
    const SP<const Conf::IFormatCodecVideo> rgb(new Conf::FormatCodecVideo(Core::Property(), PIX_FMT_RGB48LE));
    EXPECT_EQ(16, GetPixelChannelMaximalBits(rgb));
    // A null description gives 0, the same answer as a format without components, so callers
    // cannot tell the two apart.
    EXPECT_EQ(0, GetPixelChannelMaximalBits(SP<const Conf::IFormatCodecVideo>()));
}
