// SPDX-License-Identifier: MIT
// Sample formats: the framework numbering is FFmpeg's, walked over every
// AVSampleFormat FFmpeg has.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <string>

#include "Conf/Int/Formats.h"
#include "Proc/Wrappers/FFWrapper/SampleFormats.h"

using namespace Kelbrin;
using Kelbrin::Proc::SampleFormatFFMPEGFromKelbrin;
using Kelbrin::Proc::SampleFormatKelbrinFromFFMPEG;

// Checks that converting a sample format in either direction keeps its number. Named pairs come
// first, then a walk over FFmpeg's enumeration that also compares the host's record of each real
// format with FFmpeg's answers, and last the numbers that have no name. The pairs catch a misnamed
// host constant, which the numeric walk alone would not notice.
TEST(SampleFormats, FrameworkNamesMatchFFmpegsEnumerators)
{
    const struct {
        Conf::SampleFormats host;
        AVSampleFormat ffmpeg;
    } cases[] = {
        {Conf::SAMPLE_FMT_NONE, AV_SAMPLE_FMT_NONE}, {Conf::SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8},
        {Conf::SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16},   {Conf::SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32},
        {Conf::SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLT},   {Conf::SAMPLE_FMT_DBL, AV_SAMPLE_FMT_DBL},
        {Conf::SAMPLE_FMT_U8P, AV_SAMPLE_FMT_U8P},   {Conf::SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16P},
        {Conf::SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32P}, {Conf::SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLTP},
        {Conf::SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_DBLP}, {Conf::SAMPLE_FMT_S64, AV_SAMPLE_FMT_S64},
        {Conf::SAMPLE_FMT_S64P, AV_SAMPLE_FMT_S64P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(c.ffmpeg, SampleFormatFFMPEGFromKelbrin(c.host));
        EXPECT_EQ(c.host, SampleFormatKelbrinFromFFMPEG(c.ffmpeg));
    }
}

TEST(SampleFormats, EveryFFmpegFormatRoundTripsAndAgreesWithTheHostRecord)
{
    // The walk starts at AV_SAMPLE_FMT_NONE, which is -1, and stops before the count, so formats
    // added by a newer FFmpeg are covered too.
    for (int n = AV_SAMPLE_FMT_NONE; n < AV_SAMPLE_FMT_NB; ++n) {
        SCOPED_TRACE(n);
        const auto ffmpeg = static_cast<AVSampleFormat>(n);
        const Conf::SampleFormats host = SampleFormatKelbrinFromFFMPEG(ffmpeg);
        EXPECT_EQ(n, static_cast<int>(host));
        EXPECT_EQ(ffmpeg, SampleFormatFFMPEGFromKelbrin(host));
        // FFmpeg has no name for this value and returns null, from which a std::string must not be
        // built.
        if (n == AV_SAMPLE_FMT_NONE) continue;
        const Conf::SampleFormatRecord* record = Conf::SampleFormatRecord::Find(host);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(std::string(av_get_sample_fmt_name(ffmpeg)), record->m_name);
        // FFmpeg counts bytes and the record counts bits: S16P gives 2 * 8 = 16.
        EXPECT_EQ(av_get_bytes_per_sample(ffmpeg) * 8, record->m_bitsPerSample);
        EXPECT_EQ(av_sample_fmt_is_planar(ffmpeg) != 0, record->m_planar);
    }
}

TEST(SampleFormats, NumbersOutsideTheEnumerationPassThrough)
{
    // Conf::SampleFormats is a fixed 32-bit type; AVSampleFormat holds -16..15.
    for (int n = -16; n <= 15; ++n) {
        // Unknown numbers are neither clamped nor turned into the NONE value: 15 stays 15 and -16
        // stays -16.
        EXPECT_EQ(n, static_cast<int>(SampleFormatKelbrinFromFFMPEG(static_cast<AVSampleFormat>(n))));
        EXPECT_EQ(n, static_cast<int>(SampleFormatFFMPEGFromKelbrin(static_cast<Conf::SampleFormats>(n))));
    }
}
