// SPDX-License-Identifier: MIT
// Channel layouts: the fixed pairs against FFmpeg's named layouts, the maps,
// and the misses in both directions.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
}

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "Conf/Int/Formats.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"

using namespace Kelbrin;
using Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin;
using Kelbrin::Proc::ChannelLayoutFFMPEGIsSupported;
using Kelbrin::Proc::ChannelLayoutKelbrinFromFFMPEG;

namespace {

// The channel counts are written out apart from the masks, so a wrong mask in the converter's
// table cannot confirm itself.
struct NamedLayout {
    std::uint64_t ffmpegMask;  // from FFmpeg's own header
    int channels;
};

// Row n of the table is framework value n.
const NamedLayout kFFmpegLayouts[29] = {
    {0, 0},
    {AV_CH_LAYOUT_MONO, 1},
    {AV_CH_LAYOUT_STEREO, 2},
    {AV_CH_LAYOUT_2POINT1, 3},
    {AV_CH_LAYOUT_2_1, 3},
    {AV_CH_LAYOUT_SURROUND, 3},
    {AV_CH_LAYOUT_3POINT1, 4},
    {AV_CH_LAYOUT_4POINT0, 4},
    {AV_CH_LAYOUT_4POINT1, 5},
    {AV_CH_LAYOUT_2_2, 4},
    {AV_CH_LAYOUT_QUAD, 4},
    {AV_CH_LAYOUT_5POINT0, 5},
    {AV_CH_LAYOUT_5POINT1, 6},
    {AV_CH_LAYOUT_5POINT0_BACK, 5},
    {AV_CH_LAYOUT_5POINT1_BACK, 6},
    {AV_CH_LAYOUT_6POINT0, 6},
    {AV_CH_LAYOUT_6POINT0_FRONT, 6},
    {AV_CH_LAYOUT_HEXAGONAL, 6},
    {AV_CH_LAYOUT_6POINT1, 7},
    {AV_CH_LAYOUT_6POINT1_BACK, 7},
    {AV_CH_LAYOUT_6POINT1_FRONT, 7},
    {AV_CH_LAYOUT_7POINT0, 7},
    {AV_CH_LAYOUT_7POINT0_FRONT, 7},
    {AV_CH_LAYOUT_7POINT1, 8},
    {AV_CH_LAYOUT_7POINT1_WIDE, 8},
    {AV_CH_LAYOUT_7POINT1_WIDE_BACK, 8},
    {AV_CH_LAYOUT_OCTAGONAL, 8},
    {AV_CH_LAYOUT_HEXADECAGONAL, 16},
    {AV_CH_LAYOUT_STEREO_DOWNMIX, 2},
};

// Runs `call`, which must throw std::logic_error, and checks the message and
// the recorded throw location.
void ExpectLogicError(const std::function<void()>& call, const std::string& description, const char* function)
{
    try {
        call();
        // Reached only when the call returns normally. An exception of another type is not caught
        // here and fails the test through GoogleTest.
        ADD_FAILURE() << "no exception for " << description;
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        // The description must stand at the very start and end in a newline; the size check after
        // it requires more text behind that newline.
        EXPECT_EQ(0u, what.find(description + "\n")) << what;
        EXPECT_GT(what.size(), description.size() + 1) << "no call stack after the description";
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        const char* const* fn = boost::get_error_info<boost::throw_function>(e);
        // get_error_info returns null when the exception carries no such item, so both pointers
        // are checked before they are dereferenced.
        ASSERT_NE(nullptr, file);
        ASSERT_NE(nullptr, fn);
        // A substring is enough, because the recorded path depends on the build directory and the
        // function may be recorded with its whole signature.
        EXPECT_NE(nullptr, std::strstr(*file, "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion")) << *file;
        EXPECT_NE(nullptr, std::strstr(*fn, function)) << *fn;
    }
}

}  // namespace

TEST(ChannelLayoutsConvertion, EveryRowIsFFmpegsNamedLayoutAndRoundTrips)
{
    for (int row = 0; row < 29; ++row) {
        SCOPED_TRACE(row);
        const auto& pair = Proc::details::g_pairs[row];
        const auto layout = static_cast<Conf::ChannelLayout>(row);
        // The table must follow the order of the enumeration, as row numbers are used as framework
        // values throughout these tests.
        EXPECT_EQ(layout, pair.first);
        EXPECT_EQ(kFFmpegLayouts[row].ffmpegMask, pair.second);
        // Each channel is one bit of the mask: 0x60f has four bits in its low digit and two in
        // 0x600, which makes 6 channels.
        EXPECT_EQ(kFFmpegLayouts[row].channels, av_popcount64(pair.second));
        // The host counts the same channels for the layout.
        const Conf::ChannelLayoutRecord* record = Conf::ChannelLayoutRecord::Find(layout);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(kFFmpegLayouts[row].channels, record->m_channels);

        EXPECT_EQ(kFFmpegLayouts[row].ffmpegMask, ChannelLayoutFFMPEGFromKelbrin(layout));
        // The way back works only if no two rows share a mask. Equal channel counts are fine, as
        // with the several four-channel layouts.
        EXPECT_EQ(layout, ChannelLayoutKelbrinFromFFMPEG(ChannelLayoutFFMPEGFromKelbrin(layout)));
        EXPECT_TRUE(ChannelLayoutFFMPEGIsSupported(pair.second));
    }
}

TEST(ChannelLayoutsConvertion, NonZeroRowsAreFFmpegNativeLayoutsOfTheirCount)
{
    // Row 0 is left out because its mask is zero, which av_channel_layout_from_mask rejects as
    // invalid.
    for (int row = 1; row < 29; ++row) {
        SCOPED_TRACE(row);
        AVChannelLayout layout{};
        ASSERT_EQ(0, av_channel_layout_from_mask(&layout, Proc::details::g_pairs[row].second));
        // Native order means that the mask alone describes the layout, with no custom channel map.
        EXPECT_EQ(AV_CHANNEL_ORDER_NATIVE, layout.order);
        EXPECT_EQ(kFFmpegLayouts[row].channels, layout.nb_channels);
        av_channel_layout_uninit(&layout);
    }
}

TEST(ChannelLayoutsConvertion, BuildersReturnTheWholeTableEveryTime)
{
    const auto toFFmpeg = Proc::details::initConvertionLayout_To_FFMPEG();
    const auto toLayout = Proc::details::initConvertionFFMPEG_To_Layout();
    // The full size in both directions also shows that keys are unique; a repeated value or mask
    // would collapse two rows into one entry.
    EXPECT_EQ(29u, toFFmpeg.size());
    EXPECT_EQ(29u, toLayout.size());
    // A second call must build an equal map, so the result does not depend on the builder running
    // only once.
    EXPECT_EQ(toFFmpeg, Proc::details::initConvertionLayout_To_FFMPEG());
    EXPECT_EQ(toLayout, Proc::details::initConvertionFFMPEG_To_Layout());
    for (const auto& pair : Proc::details::g_pairs) {
        EXPECT_EQ(pair.second, toFFmpeg.at(pair.first));
        EXPECT_EQ(pair.first, toLayout.at(pair.second));
    }
}

TEST(ChannelLayoutsConvertion, KnownValues)
{
    // Literal numbers pin the masks independently of FFmpeg's macros. 0x3 is front left plus front
    // right, and the 16-channel mask has 16 bits set.
    EXPECT_EQ(0x3u, ChannelLayoutFFMPEGFromKelbrin(Conf::CL_STEREO));
    EXPECT_EQ(0x18003f737u, ChannelLayoutFFMPEGFromKelbrin(Conf::CL_HEXADECAGONAL));
    EXPECT_EQ(0u, ChannelLayoutFFMPEGFromKelbrin(Conf::CL_NONE));
    // 0x60f is 5.1 with side channels; the variant with back channels is a different row and has a
    // different mask.
    EXPECT_EQ(Conf::CL_5POINT1, ChannelLayoutKelbrinFromFFMPEG(0x60f));
    EXPECT_EQ(Conf::CL_NONE, ChannelLayoutKelbrinFromFFMPEG(0));
    // Zero counts as supported because it has a row of its own, so a true result does not promise
    // any channels.
    EXPECT_TRUE(ChannelLayoutFFMPEGIsSupported(0));
}

TEST(ChannelLayoutsConvertion, MasksOnlyMatchExactly)
{
    const std::uint64_t misses[] = {
        0x7ff,                             // valid FFmpeg bits, no named layout
        AV_CH_FRONT_LEFT,                  // contained in stereo
        0x60f | AV_CH_TOP_CENTER,          // contains 5.1(side)
        0x5,                               // two channels, like stereo
        0x18003f737u & ~std::uint64_t(1),  // hexadecagonal less one bit
        0x8000000000000004u,               // mono plus the top bit: all 64 bits count
        AV_CH_LOW_FREQUENCY_2,
        ~std::uint64_t(0),
    };
    for (const std::uint64_t mask : misses) {
        SCOPED_TRACE(mask);
        // The query must answer false without throwing for exactly the masks that make the
        // conversion throw, so callers can ask first.
        EXPECT_FALSE(ChannelLayoutFFMPEGIsSupported(mask));
        ExpectLogicError([mask] { ChannelLayoutKelbrinFromFFMPEG(mask); }, "undefined convertion from FFMPEG layout",
                         "ChannelLayoutKelbrinFromFFMPEG");
    }
}

TEST(ChannelLayoutsConvertion, UnknownFrameworkValuesThrow)
{
    // 29 is the first value past the last row, 28. The negative and extreme values show that the
    // input is not taken as an index into the table.
    const std::int32_t misses[] = {29, 30, 1000, -1, INT_MIN, INT_MAX};
    for (const std::int32_t value : misses) {
        SCOPED_TRACE(value);
        ExpectLogicError([value] { ChannelLayoutFFMPEGFromKelbrin(static_cast<Conf::ChannelLayout>(value)); },
                         "undefined convertion from ChannelLayout", "ChannelLayoutFFMPEGFromKelbrin");
    }
}
