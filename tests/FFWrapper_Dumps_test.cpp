// SPDX-License-Identifier: MIT
// ctest label: concurrency
// Frame and subtitle dumps: real frames written as BMP files, read back with
// FFmpeg's BMP decoder; guide dots, numbering, file names, the log record
// for a missing frame, and subtitle text.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExceptionFacts.h"
#include "Files.h"
#include "Fnd/Exception/Exception.h"
#include "LogCapture.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace fs = std::filesystem;
using media_fixtures::FilesIn;
using media_fixtures::TempDir;

namespace {

// ---- Fixtures ----

struct FrameFree {
    // av_frame_free wants the address of a frame pointer and sets that pointer to null. Here it
    // gets the address of the parameter, a local copy, which is enough because unique_ptr drops
    // its own pointer by itself.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Channels are ints rather than bytes so that At can return -1 for a format it does not know, a
// value no real pixel can equal.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba& o) const { return !(*this == o); }
};

// Lets gtest and the mismatch messages in ExpectPicture print a colour as (r,g,b,a).
std::ostream& operator<<(std::ostream& os, const Rgba& c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

const Rgba kBlack{0, 0, 0, 255};
const Rgba kWhite{255, 255, 255, 255};

// A frame of one colour in `format`: RGB24 and RGBA take `colour`, GRAY8 its
// red value, PAL8 index 1 of a palette whose entry 1 is `colour`, YUV420P a
// reddish constant.
FramePtr MakeFrame(AVPixelFormat format, int width, int height, Rgba colour, int keyFrame = 1)
{
    // Format, width and height must be set before av_frame_get_buffer, which works out the planes
    // and line sizes from them.
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    Kelbrin::Proc::compat::SetKeyFrame(frame.get(), keyFrame != 0);
    frame->sample_aspect_ratio = AVRational{1, 1};
    // Rows are aligned, so a line size can be larger than the visible row. That is why the loops
    // below step by linesize and not by width. A null result is what the callers'
    // ASSERT_TRUE(frame) checks catch.
    if (av_frame_get_buffer(frame.get(), 32) < 0) return nullptr;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            switch (format) {
            case AV_PIX_FMT_RGB24:
                row[3 * x] = colour.r, row[3 * x + 1] = colour.g, row[3 * x + 2] = colour.b;
                break;
            case AV_PIX_FMT_RGBA:
                row[4 * x] = colour.r, row[4 * x + 1] = colour.g, row[4 * x + 2] = colour.b, row[4 * x + 3] = colour.a;
                break;
            case AV_PIX_FMT_GRAY8:
                row[x] = static_cast<std::uint8_t>(colour.r);
                break;
            case AV_PIX_FMT_PAL8:
                row[x] = 1;
                break;
            case AV_PIX_FMT_YUV420P:
                row[x] = 81;
                break;
            default:
                return nullptr;
            }
        }
    }
    if (format == AV_PIX_FMT_YUV420P) {
        // Chroma is halved in both directions, rounded up: a 24 x 20 frame has 12 x 10 samples in
        // each of planes 1 and 2.
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < (height + 1) / 2; ++y) {
                std::memset(frame->data[plane] + y * frame->linesize[plane], plane == 1 ? 90 : 240, (width + 1) / 2);
            }
        }
    }
    if (format == AV_PIX_FMT_PAL8) {
        // PAL8 keeps its palette in data[1] as 256 native-endian words laid out as ARGB. The
        // colour {200, 100, 50, 128} becomes 0x80C86432. The other entries are opaque black, so a
        // pixel looked up under a wrong index would not match.
        auto* palette = reinterpret_cast<std::uint32_t*>(frame->data[1]);
        std::fill(palette, palette + 256, 0xFF000000u);
        palette[1] = static_cast<std::uint32_t>(colour.a) << 24 | static_cast<std::uint32_t>(colour.r) << 16 |
                     static_cast<std::uint32_t>(colour.g) << 8 | static_cast<std::uint32_t>(colour.b);
    }
    return frame;
}

// A file that cannot be opened gives an empty vector rather than an error; DecodeBmp reports it
// through its size check.
std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A BMP file as FFmpeg's decoder reads it, with the bit count of its header.
struct Picture {
    FramePtr frame;
    int bitCount = 0;

    // Puts the decoder's byte order back into r, g, b, a. Formats without alpha report 255, so one
    // comparison serves them all. The coordinates are not checked: frame must be set and (x, y)
    // must lie inside it.
    Rgba At(int x, int y) const
    {
        const std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
        switch (frame->format) {
        case AV_PIX_FMT_BGR24:
            return {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
        case AV_PIX_FMT_BGRA:
            return {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]};
        case AV_PIX_FMT_GRAY8:
            return {row[x], row[x], row[x], 255};
        case AV_PIX_FMT_PAL8: {
            // The pixel is an index and the palette word is ARGB, the same layout MakeFrame
            // writes.
            const std::uint32_t entry = reinterpret_cast<const std::uint32_t*>(frame->data[1])[row[x]];
            return {static_cast<int>(entry >> 16 & 0xFF), static_cast<int>(entry >> 8 & 0xFF),
                    static_cast<int>(entry & 0xFF), static_cast<int>(entry >> 24)};
        }
        default:
            ADD_FAILURE() << "unexpected decoded format " << frame->format;
            return {-1, -1, -1, -1};
        }
    }
};

// Returns a picture with a null frame after recording a test failure, so a caller has to check
// frame before using At.
Picture DecodeBmp(const fs::path& path)
{
    Picture picture;
    std::vector<std::uint8_t> bytes = ReadFile(path);
    // The bit count sits in bytes 28 and 29, so a file shorter than 30 bytes has no complete one
    // to read.
    if (bytes.size() < 30) {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes";
        return picture;
    }
    // Stored low byte first: the bytes 24 and 0 give 24.
    picture.bitCount = bytes[28] | bytes[29] << 8;

    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_BMP);
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    AVPacket* packet = av_packet_alloc();
    FramePtr frame(av_frame_alloc());
    // av_new_packet adds the zeroed padding that FFmpeg decoders may read past the end of the
    // data. The vector has no such padding, so its bytes are copied instead of being lent to the
    // packet.
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // The steps depend on one another, and the short circuit stops at the first failure. The
    // received frame holds its own buffer references, so it stays valid after the context is freed
    // below.
    if (avcodec_open2(ctx, decoder, nullptr) == 0 && avcodec_send_packet(ctx, packet) == 0 &&
        avcodec_receive_frame(ctx, frame.get()) == 0) {
        picture.frame = std::move(frame);
    } else {
        ADD_FAILURE() << "cannot decode " << path;
    }
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return picture;
}

// The dots a dump should draw: position to colour.
using Dots = std::map<std::pair<int, int>, Rgba>;

// The colour follows the position, changing every four pixels: row 0 gives 0 and black, row 4
// gives 1 and white, row 8 gives 2 and black. The caller lists the rows, so each test states by
// hand where its line must end.
Dots VerticalDots(int column, std::initializer_list<int> rows)
{
    Dots dots;
    for (int y : rows)
        dots[{column, y}] = (y / 4) % 2 ? kWhite : kBlack;
    return dots;
}

// The same pattern along a row, with the colour taken from the column: 0 black, 4 white, 8 black,
// 12 white.
Dots HorizontalDots(int row, std::initializer_list<int> columns)
{
    Dots dots;
    for (int x : columns)
        dots[{x, row}] = (x / 4) % 2 ? kWhite : kBlack;
    return dots;
}

// insert keeps the entry of `a` where both maps hold a position. At a crossing such as (0,0) or
// (4,4) both lines give the same colour, so the order does not matter there.
Dots Merge(Dots a, const Dots& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// Every pixel is either an expected dot in its colour or `background`.
void ExpectPicture(const Picture& picture, int width, int height, const Dots& dots, Rgba background)
{
    // A failed ASSERT leaves only this helper, not the calling test. It is needed here because At
    // would dereference a null frame, or read outside a picture smaller than expected.
    ASSERT_TRUE(picture.frame);
    ASSERT_EQ(picture.frame->width, width);
    ASSERT_EQ(picture.frame->height, height);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto dot = dots.find({x, y});
            const Rgba expected = dot != dots.end() ? dot->second : background;
            const Rgba actual = picture.At(x, y);
            // The counter moves only on a mismatch, and the first ten are printed. A wholly wrong
            // picture therefore gives a readable report, while the final check still shows the
            // full count.
            if (actual != expected && ++wrong <= 10) {
                ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << actual << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// ---- Picture dumps ----

TEST(FrameDump, ConvertsEachSourceFormatAndDrawsTheGuides)
{
    struct Case {
        const char* label;
        AVPixelFormat source;
        Rgba colour;
        int bitCount;  // 32: BGRA, 24: BGR24, 8: GRAY8
        // False where the colour goes through a YUV conversion, whose exact result the test does
        // not pin down.
        bool exactColour;
    };
    const Case cases[] = {
        {"yuv420p", AV_PIX_FMT_YUV420P, {}, 24, false},
        {"rgb24", AV_PIX_FMT_RGB24, {200, 100, 50, 255}, 24, true},
        // Alpha matters: a format with alpha keeps it.
        {"rgba", AV_PIX_FMT_RGBA, {200, 100, 50, 128}, 32, true},
        {"gray8", AV_PIX_FMT_GRAY8, {128, 128, 128, 255}, 8, true},
        // The palette carries alpha, so the dump does too.
        {"pal8", AV_PIX_FMT_PAL8, {200, 100, 50, 128}, 32, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const FramePtr frame = MakeFrame(c.source, 24, 20, c.colour);
        ASSERT_TRUE(frame);
        // The guides lie one pixel inside the given size: width 10 puts the vertical one at column
        // 9, height 9 the horizontal one at row 8. Both are well within the 24 x 20 frame, so
        // their ends are visible too.
        AVFrame_SaveToBmp(10, 9, frame.get(), dir.File(c.label));

        const fs::path file = fs::path(dir.Path()) / (std::string(c.label) + "_000_key=1.bmp");
        ASSERT_TRUE(fs::exists(file));
        const Picture picture = DecodeBmp(file);
        ASSERT_TRUE(picture.frame);
        EXPECT_EQ(picture.bitCount, c.bitCount);

        // A pixel far from the guides shows the converted colour.
        const Rgba background = picture.At(23, 19);
        if (c.exactColour) {
            EXPECT_EQ(background, c.colour);
        } else {
            // The colour is only required to differ from both dot colours, as otherwise
            // ExpectPicture could not tell a dot from the background.
            EXPECT_NE(background, kBlack);
            EXPECT_NE(background, kWhite);
        }
        // Column 9 at rows 0, 4, 8 and row 8 at columns 0, 4, 8, each black,
        // white, black; nothing else changed.
        const Dots dots = Merge(VerticalDots(9, {0, 4, 8}), HorizontalDots(8, {0, 4, 8}));
        ExpectPicture(picture, 24, 20, dots, background);
    }
}

TEST(FrameDump, GuidesOutsideThePictureAreClippedOrLeftOut)
{
    struct Case {
        const char* label;
        int width;
        int height;
        // A guide is drawn only if its own column or row is inside the picture, and it is cut at
        // the picture's edge. For 20 x 9, column 19 is outside, so only row 8 is left, with dots
        // up to column 12. For 10 x 30, row 29 is outside and column 9 stops at row 8. A zero
        // width or height removes both guides.
        Dots dots;
    };
    // The picture is 16 x 12.
    const Case cases[] = {
        {"full", 16, 12, Merge(VerticalDots(15, {0, 4, 8}), HorizontalDots(11, {0, 4, 8, 12}))},
        {"wide", 20, 9, HorizontalDots(8, {0, 4, 8, 12})},
        {"tall", 10, 30, VerticalDots(9, {0, 4, 8})},
        {"zero-width", 0, 9, {}},
        {"zero-height", 10, 0, {}},
        {"negative", -5, -5, {}},
        {"huge", 100000, 100000, {}},
        {"one", 1, 1, Merge(VerticalDots(0, {0}), HorizontalDots(0, {0}))},
    };
    const Rgba colour{40, 160, 90, 255};
    TempDir dir;
    // One source frame serves all the cases. If a dump drew its dots into the source instead of a
    // copy, those of "full" would turn up in the later pictures and fail them.
    const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 16, 12, colour);
    ASSERT_TRUE(frame);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AVFrame_SaveToBmp(c.width, c.height, frame.get(), dir.File(c.label));
        const Picture picture = DecodeBmp(fs::path(dir.Path()) / (std::string(c.label) + "_000_key=1.bmp"));
        ExpectPicture(picture, 16, 12, c.dots, colour);
    }
}

TEST(FrameDump, NumbersCountPerPrefixAndNameTheKeyFlag)
{
    TempDir dir;
    const FramePtr key = MakeFrame(AV_PIX_FMT_RGB24, 8, 8, {1, 2, 3, 255}, 1);
    const FramePtr nonKey = MakeFrame(AV_PIX_FMT_RGB24, 8, 8, {1, 2, 3, 255}, 0);
    AVFrame_SaveToBmp(8, 8, key.get(), dir.File("v"));
    AVFrame_SaveToBmp(8, 8, nonKey.get(), dir.File("v"));
    // A dump under another prefix comes between those of "v" to show that it does not disturb
    // their count: "w" starts at 000 and "v" goes on with 002.
    AVFrame_SaveToBmp(8, 8, nonKey.get(), dir.File("w"));
    AVFrame_SaveToBmp(8, 8, key.get(), dir.File("v"));
    EXPECT_EQ(FilesIn(dir.Path()),
              (std::set<std::string>{"v_000_key=1.bmp", "v_001_key=0.bmp", "v_002_key=1.bmp", "w_000_key=0.bmp"}));
}

TEST(FrameDump, ConcurrentDumpsNumberEachPrefixWithoutGapsOrRepeats)
{
    TempDir dir;
    const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 2, 2, {9, 9, 9, 255});
    constexpr int kThreads = 8;
    // Eight threads with 130 dumps each make 1040 files, numbered 0 to 1039.
    constexpr int kPerThread = 130;  // past 999: numbers grow to four digits
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                AVFrame_SaveToBmp(2, 2, frame.get(), dir.File("shared"));
                // Two of the threads also write under a second prefix, 260 files in all, so the
                // two counters advance at the same time.
                if (t < 2) AVFrame_SaveToBmp(2, 2, frame.get(), dir.File("other"));
            }
        });
    }
    // The directory may be listed only after all threads have finished, or files could still be
    // missing.
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::string> expected;
    char name[64];
    for (int n = 0; n < kThreads * kPerThread; ++n) {
        // %03d sets a minimum width, not a limit: 7 becomes 007 and 1039 stays 1039.
        std::snprintf(name, sizeof(name), "shared_%03d_key=1.bmp", n);
        expected.insert(name);
    }
    for (int n = 0; n < 2 * kPerThread; ++n) {
        std::snprintf(name, sizeof(name), "other_%03d_key=1.bmp", n);
        expected.insert(name);
    }
    // Comparing the whole set catches both errors: a repeated number would leave one expected name
    // missing, and a gap would push a number past the end.
    EXPECT_EQ(FilesIn(dir.Path()), expected);
    EXPECT_TRUE(expected.count("shared_1039_key=1.bmp"));
}

TEST(FrameDump, LongPrefixesAreNotCut)
{
    TempDir dir;
    // Components under the file system's name limit, 1200 bytes in all.
    fs::path deep = fs::path(dir.Path());
    for (int i = 0; i < 6; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string prefix = (deep / "frame").string();
    // Confirms that the path really is long, as a shorter prefix would let the test pass without
    // trying anything.
    ASSERT_GT(prefix.size(), 1024u);

    const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 4, 4, {7, 7, 7, 255});
    AVFrame_SaveToBmp(4, 4, frame.get(), prefix);
    const Picture picture = DecodeBmp(prefix + "_000_key=1.bmp");
    ASSERT_TRUE(picture.frame);
    EXPECT_EQ(picture.frame->width, 4);
}

TEST(FrameDump, AnUnopenableFileIsSkippedButStillNumbered)
{
    TempDir dir;
    // The parent directory does not exist yet, so the first dump cannot open its file. It is
    // created between the two dumps, and the second one succeeds under the same prefix.
    const std::string prefix = (fs::path(dir.Path()) / "missing" / "v").string();
    const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 4, 4, {7, 7, 7, 255});
    EXPECT_NO_THROW(AVFrame_SaveToBmp(4, 4, frame.get(), prefix));
    fs::create_directory(fs::path(dir.Path()) / "missing");
    AVFrame_SaveToBmp(4, 4, frame.get(), prefix);
    // The first dump took number 000 though it wrote nothing.
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(fs::path(dir.Path()) / "missing")) {
        written.insert(entry.path().filename().string());
    }
    EXPECT_EQ(written, (std::set<std::string>{"v_001_key=1.bmp"}));
}

TEST(FrameDump, AHolderFailureWritesNothingAndKeepsTheNumber)
{
    TempDir dir;
    // No picture to allocate for an empty frame.
    const FramePtr empty = MakeFrame(AV_PIX_FMT_RGB24, 4, 4, {7, 7, 7, 255});
    // The size is cleared only after MakeFrame has run, because av_frame_get_buffer rejects a size
    // of zero and MakeFrame would return null.
    empty->width = 0;
    empty->height = 0;
    const test_support::ExceptionFacts thrown = test_support::Catch<Kelbrin::Core::MemoryException>(
        [&] { AVFrame_SaveToBmp(4, 4, empty.get(), dir.File("v")); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.description, "Unable to allocate memory for AVFrame data");
    EXPECT_TRUE(FilesIn(dir.Path()).empty());

    // The lock was released and the number not taken.
    const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 4, 4, {7, 7, 7, 255});
    AVFrame_SaveToBmp(4, 4, frame.get(), dir.File("v"));
    // Unlike a file that cannot be opened, which uses up its number, a failure at this earlier
    // stage leaves 000 for the next dump.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"v_000_key=1.bmp"}));
}

// A format FFmpeg has no descriptor for would abort inside the scaler; the
// dump only logs it.
TEST(FrameDump, AFormatFFmpegDoesNotDescribeOnlyLogs)
{
    TempDir dir;
    struct Case {
        const char* name;
        int format;
    } const cases[] = {
        {"a fresh frame (AV_PIX_FMT_NONE)", AV_PIX_FMT_NONE},
        {"AV_PIX_FMT_NB", AV_PIX_FMT_NB},
        {"9999", 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 4, 4, {7, 7, 7, 255});
        // Changed after the buffer is allocated, so the size and data are valid and the format
        // alone can be the reason for the refusal.
        frame->format = c.format;
        // A new sink for each case, so the count of one record covers this dump alone.
        CapturingSink sink;
        EXPECT_NO_THROW(AVFrame_SaveToBmp(4, 4, frame.get(), dir.File("v")));
        const std::vector<LogRecord> records = sink.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].severity, google::GLOG_ERROR);
        EXPECT_EQ(records[0].text, "AVFrame_SaveToBmp() - frame is not valid");
    }
    {
        SCOPED_TRACE("av_frame_alloc");
        // A frame straight from av_frame_alloc has no format, no size and no data; it must end in
        // a single log record as well.
        const FramePtr fresh(av_frame_alloc());
        ASSERT_TRUE(fresh);
        CapturingSink sink;
        EXPECT_NO_THROW(AVFrame_SaveToBmp(4, 4, fresh.get(), dir.File("v")));
        EXPECT_EQ(sink.Records().size(), 1u);
    }
    EXPECT_TRUE(FilesIn(dir.Path()).empty());

    // Nothing was numbered.
    const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 4, 4, {7, 7, 7, 255});
    AVFrame_SaveToBmp(4, 4, frame.get(), dir.File("v"));
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"v_000_key=1.bmp"}));
}

// ---- Framework video and the log record ----

using Record = LogRecord;

TEST(FrameworkVideoDump, DumpsTheFrameAtItsPictureSize)
{
    TempDir dir;
    const Rgba colour{30, 60, 90, 255};
    // The frame is marked as not a key frame, so key=0 in the file name shows that the flag is
    // taken from the frame.
    const FramePtr frame = MakeFrame(AV_PIX_FMT_RGB24, 12, 8, colour, 0);
    const boost::intrusive_ptr<const Kelbrin::Proc::IDataVideo> video(new Kelbrin::Proc::DataVideo(frame.get()));
    AVFrame_SaveToBmp(video, dir.File("video"));
    const Picture picture = DecodeBmp(fs::path(dir.Path()) / "video_000_key=0.bmp");
    // No size is passed in this overload, so the guides fall on the picture's own last column and
    // row, 11 and 7 for 12 x 8.
    ExpectPicture(picture, 12, 8, Merge(VerticalDots(11, {0, 4}), HorizontalDots(7, {0, 4, 8})), colour);
}

TEST(FrameworkVideoDump, AMissingFrameOnlyLogs)
{
    TempDir dir;
    CapturingSink sink;
    // A typed null pointer selects the overload for framework video.
    AVFrame_SaveToBmp(boost::intrusive_ptr<const Kelbrin::Proc::IDataVideo>(), dir.File("video"));
    // A null FFmpeg frame is reported the same way.
    AVFrame_SaveToBmp(10, 10, nullptr, dir.File("video"));
    const std::vector<Record> records = sink.Records();
    ASSERT_EQ(records.size(), 2u);
    for (const Record& record : records) {
        EXPECT_EQ(record.severity, google::GLOG_ERROR);
        EXPECT_EQ(record.text, "AVFrame_SaveToBmp() - frame is not valid");
        const std::string suffix = "Proc/Wrappers/FFWrapper/FFWrapper.cpp";
        // Only the end of the path is compared, since its beginning depends on where the sources
        // were built. The size test comes first because the subtraction is unsigned and would wrap
        // for a shorter path.
        EXPECT_TRUE(record.file.size() >= suffix.size() &&
                    record.file.compare(record.file.size() - suffix.size(), suffix.size(), suffix) == 0)
            << record.file;
    }
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// ---- Subtitles ----

struct SubtitleFree {
    void operator()(AVSubtitle* subtitle) const
    {
        // avsubtitle_free releases the rectangles and what they hold, but not the AVSubtitle
        // itself, hence the delete. It uses FFmpeg's allocator, so whatever is attached to a
        // rectangle must come from av_malloc, av_strdup or their relatives.
        avsubtitle_free(subtitle);
        delete subtitle;
    }
};
using SubtitlePtr = std::unique_ptr<AVSubtitle, SubtitleFree>;

SubtitlePtr MakeSubtitle()
{
    // The parentheses zero the structure. AddRect relies on that: it starts from a null array and
    // a count of 0.
    SubtitlePtr subtitle(new AVSubtitle());
    return subtitle;
}

// Appends one rectangle, owned by the subtitle. Each rectangle is allocated separately and only
// the pointer array may move, so a returned pointer stays valid when more are added.
AVSubtitleRect* AddRect(AVSubtitle& subtitle, AVSubtitleType type)
{
    subtitle.rects = static_cast<AVSubtitleRect**>(
        av_realloc_array(subtitle.rects, subtitle.num_rects + 1, sizeof(AVSubtitleRect*)));
    // Zeroed memory leaves text, ass and data null until a test sets them, which is how the
    // rectangles without content are made.
    AVSubtitleRect* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    rect->type = type;
    subtitle.rects[subtitle.num_rects++] = rect;
    return rect;
}

// A w x h bitmap of index 1 (an opaque colour) with a palette of 4 colours.
AVSubtitleRect* AddBitmap(AVSubtitle& subtitle, int w, int h, std::uint32_t argb)
{
    AVSubtitleRect* rect = AddRect(subtitle, SUBTITLE_BITMAP);
    rect->w = w;
    rect->h = h;
    rect->nb_colors = 4;
    rect->linesize[0] = w + 3;  // padded rows, to show the line size is used
    rect->data[0] = static_cast<std::uint8_t*>(av_malloc(rect->linesize[0] * h));
    std::memset(rect->data[0], 1, rect->linesize[0] * h);
    rect->linesize[1] = 4 * 4;
    // The buffer has room for all 256 entries although nb_colors is 4, because FFmpeg code that
    // handles PAL8 reads a full palette.
    rect->data[1] = static_cast<std::uint8_t*>(av_mallocz(AVPALETTE_SIZE));
    reinterpret_cast<std::uint32_t*>(rect->data[1])[1] = argb;
    return rect;
}

TEST(SubtitleDump, WritesTheFirstBitmapWithABorderAndKeyOne)
{
    TempDir dir;
    const SubtitlePtr subtitle = MakeSubtitle();
    AVSubtitleRect* rect = AddBitmap(*subtitle, 9, 6, 0xFF3366CCu);
    AddBitmap(*subtitle, 3, 3, 0xFF000000u);  // only the first is dumped
    // Copies taken before the dump, padding included: 12 bytes by 6 rows. The checks at the end
    // compare the rectangle with them.
    const std::vector<std::uint8_t> indices(rect->data[0], rect->data[0] + rect->linesize[0] * rect->h);
    const std::vector<std::uint8_t> palette(rect->data[1], rect->data[1] + AVPALETTE_SIZE);

    Subtitle_SaveToBmp(*subtitle, dir.File("sub"));
    const Picture picture = DecodeBmp(fs::path(dir.Path()) / "sub_000_key=1.bmp");
    // The guides act as a border here, on the bitmap's last column and row: 8 and 5 for 9 x 6.
    ExpectPicture(picture, 9, 6, Merge(VerticalDots(8, {0, 4}), HorizontalDots(5, {0, 4, 8})),
                  Rgba{0x33, 0x66, 0xCC, 255});
    // The bitmap was only borrowed.
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), rect->data[0]));
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), rect->data[1]));
}

TEST(SubtitleDump, FrameworkSubtitleIsDumpedTheSameWay)
{
    TempDir dir;
    AVSubtitle raw = {};
    AddBitmap(raw, 5, 5, 0xFF102030u);
    const boost::intrusive_ptr<const Kelbrin::Proc::IDataSubtitle> subtitle(new Kelbrin::Proc::DataSubtitle(&raw));
    Subtitle_SaveToBmp(subtitle, dir.File("sub"));
    const Picture picture = DecodeBmp(fs::path(dir.Path()) / "sub_000_key=1.bmp");
    // Column 4 and row 4 cross at (4,4), where both lines give white.
    ExpectPicture(picture, 5, 5, Merge(VerticalDots(4, {0, 4}), HorizontalDots(4, {0, 4})),
                  Rgba{0x10, 0x20, 0x30, 255});
}

TEST(SubtitleDump, WithoutABitmapNothingIsWritten)
{
    TempDir dir;
    const SubtitlePtr none = MakeSubtitle();
    // The first rectangle decides: the bitmap behind the text is not looked for, so this subtitle
    // writes nothing either.
    const SubtitlePtr textFirst = MakeSubtitle();
    AddRect(*textFirst, SUBTITLE_TEXT)->text = av_strdup("hello");
    AddBitmap(*textFirst, 4, 4, 0xFFFFFFFFu);
    const SubtitlePtr assOnly = MakeSubtitle();
    AddRect(*assOnly, SUBTITLE_ASS)->ass = av_strdup("Dialogue: x");
    // A bitmap rectangle with no area counts as no bitmap and must not throw.
    const SubtitlePtr emptyBitmap = MakeSubtitle();
    AddBitmap(*emptyBitmap, 0, 0, 0xFFFFFFFFu);

    // All of these use the prefix "sub", so a number taken by any of them would show in the last
    // check, which expects 000.
    for (const AVSubtitle* subtitle : {none.get(), textFirst.get(), assOnly.get(), emptyBitmap.get()}) {
        EXPECT_NO_THROW(Subtitle_SaveToBmp(*subtitle, dir.File("sub")));
    }
    EXPECT_NO_THROW(Subtitle_SaveToBmp(boost::intrusive_ptr<const Kelbrin::Proc::IDataSubtitle>(), dir.File("sub")));
    EXPECT_TRUE(FilesIn(dir.Path()).empty());

    // Nothing was numbered either.
    const SubtitlePtr bitmap = MakeSubtitle();
    AddBitmap(*bitmap, 4, 4, 0xFF808080u);
    Subtitle_SaveToBmp(*bitmap, dir.File("sub"));
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"sub_000_key=1.bmp"}));
}

TEST(SubtitleText, JoinsTextAndAssRectanglesInOrder)
{
    const SubtitlePtr empty = MakeSubtitle();
    EXPECT_EQ(Subtitle_ToString(*empty), "");

    const SubtitlePtr mixed = MakeSubtitle();
    AddRect(*mixed, SUBTITLE_TEXT)->text = av_strdup("a");
    AddBitmap(*mixed, 2, 2, 0xFFFFFFFFu);  // a bitmap reads as nothing
    AddRect(*mixed, SUBTITLE_ASS)->ass = av_strdup("b");
    // The type decides, not the fields that are set: text on a rectangle of type NONE is passed
    // over.
    AddRect(*mixed, SUBTITLE_NONE)->text = av_strdup("ignored");
    AddRect(*mixed, SUBTITLE_TEXT);  // no text set
    // An ASS rectangle is read from its ass field alone. That is null here, so nothing is added
    // and its text does not stand in.
    AddRect(*mixed, SUBTITLE_ASS)->text = av_strdup("not the ass line");
    AddRect(*mixed, SUBTITLE_TEXT)->text = av_strdup("c");
    // The pieces are joined without a separator, and the skipped rectangles leave no trace.
    EXPECT_EQ(Subtitle_ToString(*mixed), "abc");
}

}  // namespace
