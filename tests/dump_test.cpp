// SPDX-License-Identifier: MIT
// The stream printers: one compact text per FFmpeg value, numbers in
// decimal, a placeholder where FFmpeg has no name, and the packet summary.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <sstream>
#include <string>

#include "Proc/Wrappers/FFWrapper/dump.h"

namespace {

template <class T>
std::string Print(T value)
{
    using Kelbrin::Proc::operator<<;
    std::ostringstream os;
    os << value;
    return os.str();
}

// The first side-data type this FFmpeg has no name for: 26 in 5.1, later
// in FFmpeg 7, which added types.
AVFrameSideDataType FirstUnnamedSideDataType()
{
    int type = 0;
    while (av_frame_side_data_name(static_cast<AVFrameSideDataType>(type)))
        ++type;
    return static_cast<AVFrameSideDataType>(type);
}

template <class T>
struct Case {
    T value;
    std::string text;
};

template <class T>
void ExpectPrints(std::initializer_list<Case<T>> cases)
{
    for (const Case<T>& c : cases) {
        EXPECT_EQ(Print(c.value), c.text) << static_cast<int>(c.value);
        // The named printer, which needs no using-declaration, says the same.
        EXPECT_EQ(Kelbrin::Proc::ToString(c.value), c.text) << static_cast<int>(c.value);
    }
}

TEST(Printers, PictureType)
{
    ExpectPrints<AVPictureType>({
        {AV_PICTURE_TYPE_I, "'I' value(1)"},
        {AV_PICTURE_TYPE_P, "'P' value(2)"},
        {AV_PICTURE_TYPE_B, "'B' value(3)"},
        // FFmpeg's own placeholder letter.
        {AV_PICTURE_TYPE_NONE, "'?' value(0)"},
    });
}

// Values FFmpeg has no name for are taken inside each enumeration's range
// (an out-of-range enum value is itself undefined behaviour).
TEST(Printers, ColourDescriptions)
{
    ExpectPrints<AVColorRange>({
        {AVCOL_RANGE_MPEG, "'tv' value(1)"},
        {AVCOL_RANGE_JPEG, "'pc' value(2)"},
        {AVCOL_RANGE_UNSPECIFIED, "'unknown' value(0)"},
        {AVCOL_RANGE_NB, "'unknown' value(3)"},
    });
    ExpectPrints<AVColorPrimaries>({
        {AVCOL_PRI_BT709, "'bt709' value(1)"},
        {AVCOL_PRI_EBU3213, "'ebu3213' value(22)"},
        // A gap in FFmpeg's own numbering.
        {static_cast<AVColorPrimaries>(13), "'unknown' value(13)"},
    });
    ExpectPrints<AVColorTransferCharacteristic>({
        {AVCOL_TRC_BT709, "'bt709' value(1)"},
        {AVCOL_TRC_SMPTE2084, "'smpte2084' value(16)"},
        {AVCOL_TRC_RESERVED0, "'reserved' value(0)"},
        {AVCOL_TRC_NB, "'unknown' value(19)"},
    });
    ExpectPrints<AVColorSpace>({
        {AVCOL_SPC_RGB, "'gbr' value(0)"},
        {AVCOL_SPC_BT709, "'bt709' value(1)"},
        // FFmpeg 7 has more colour spaces than 5.1: the end is its own.
        {AVCOL_SPC_NB, "'unknown' value(" + std::to_string(AVCOL_SPC_NB) + ")"},
    });
    ExpectPrints<AVChromaLocation>({
        {AVCHROMA_LOC_UNSPECIFIED, "'unspecified' value(0)"},
        {AVCHROMA_LOC_LEFT, "'left' value(1)"},
        {AVCHROMA_LOC_TOPLEFT, "'topleft' value(3)"},
        {AVCHROMA_LOC_NB, "'unknown' value(7)"},
    });
    ExpectPrints<AVFrameSideDataType>({
        {AV_FRAME_DATA_PANSCAN, "'AVPanScan' value(0)"},
        {AV_FRAME_DATA_MOTION_VECTORS, "'Motion vectors' value(8)"},
        {FirstUnnamedSideDataType(),
         "'unknown' value(" + std::to_string(static_cast<int>(FirstUnnamedSideDataType())) + ")"},
    });
}

TEST(Printers, NumbersAreDecimalWhateverTheStreamFlags)
{
    using Kelbrin::Proc::operator<<;
    std::ostringstream os;
    os << std::hex << std::showbase << AVCOL_PRI_EBU3213;
    EXPECT_EQ(os.str(), "'ebu3213' value(22)");
}

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

PacketPtr MakePacket(int streamIndex, std::int64_t pts, std::int64_t dts, std::int64_t duration, int size, int flags)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0) return nullptr;
    packet->stream_index = streamIndex;
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = duration;
    packet->flags = flags;
    return packet;
}

TEST(Printers, PacketSummary)
{
    struct PacketCase {
        int stream;
        std::int64_t pts, dts, duration;
        int size, flags;
        const char* text;
    };
    const PacketCase cases[] = {
        {1, 3600, 3000, 1800, 1520, AV_PKT_FLAG_KEY, "1+: pts 3600, dts 3000, dur 1800, size 1520, flags 1"},
        {0, 10, 10, 1, 4, 0, "0 : pts 10, dts 10, dur 1, size 4, flags 0"},
        {2, AV_NOPTS_VALUE, -20, 0, 0, AV_PKT_FLAG_CORRUPT,
         "2 : pts -9223372036854775808, dts -20, dur 0, size 0, flags 2"},
        // Any flags with the key bit print the marker and the whole value.
        {3, 1, 2, 3, 8, AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD, "3+: pts 1, dts 2, dur 3, size 8, flags 5"},
    };
    for (const PacketCase& c : cases) {
        const PacketPtr packet = MakePacket(c.stream, c.pts, c.dts, c.duration, c.size, c.flags);
        ASSERT_TRUE(packet);
        EXPECT_EQ(Print(static_cast<const AVPacket*>(packet.get())), c.text);
        // A non-const pointer picks the same printer, not the address one.
        EXPECT_EQ(Print(packet.get()), c.text);
        EXPECT_EQ(Kelbrin::Proc::ToString(packet.get()), c.text);
    }
}

TEST(Printers, NullPacketPrintsNULL)
{
    EXPECT_EQ(Print(static_cast<const AVPacket*>(nullptr)), "NULL");
    EXPECT_EQ(Print(static_cast<AVPacket*>(nullptr)), "NULL");
    EXPECT_EQ(Kelbrin::Proc::ToString(static_cast<const AVPacket*>(nullptr)), "NULL");
}

TEST(Printers, WriteAfterWhatIsAlreadyInTheStream)
{
    using Kelbrin::Proc::operator<<;
    std::ostringstream os;
    os << "type " << AV_PICTURE_TYPE_I << ", range " << AVCOL_RANGE_JPEG;
    EXPECT_EQ(os.str(), "type 'I' value(1), range 'pc' value(2)");
}

}  // namespace
