// SPDX-License-Identifier: MIT
// ctest label: concurrency
// ffwrapper-inspect, run as a process on clips made at test time.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/Compat.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/dump.h"
#include "RunProgram.h"

using Kelbrin::Conf::IFormatCodecAudio;
using Kelbrin::Conf::IFormatCodecVideo;
using media_fixtures::Clip;
using media_fixtures::ClipOptions;
using media_fixtures::SharedClip;
using media_fixtures::TempDir;
using test_support::Spawn;
using test_support::ToolRun;

namespace {

// Runs the built tool with `args` as its argument list and gives back its exit code and both
// outputs. The arguments go over one by one, so a path needs no quoting here, while a command line
// for Shell() wants Quoted() around each path. Both helpers return a ToolRun, so the checks below
// read alike for direct runs and for pipes.
ToolRun Inspect(const std::vector<std::string>& args)
{
    return Spawn(FFWRAPPER_INSPECT_PATH, args);
}

// Runs a shell command line, for pipes and FIFOs.
ToolRun Shell(const std::string& command)
{
    // The whole command is the one argument after -c, so the exit code is the shell's: for a pipe
    // that of its last command, where the tool stands in the pipes built below. With `exec` in
    // front the tool takes the shell's place, and its own end, by exit or by signal, is what the
    // test sees.
    return Spawn("/bin/sh", {"-c", command});
}

// Within single quotes a shell takes each character as it is. A single quote inside `text` is not
// escaped, so callers must keep to paths without one. The tool's messages quote file names the
// same way, so tests also build the text they expect with this.
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// `text` with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the text just put in, so a `to` that contains `from` is not
    // replaced again: "a.b.c" with "." to "/" gives "a/b/c". `from` must not be empty, since an
    // empty string is found at each position and the loop would not end.
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// `text` without the lines that start with `prefix`.
std::string WithoutLines(const std::string& text, const std::string& prefix)
{
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match at the start alone, which makes it a prefix test that
        // does not scan the line. A kept line gets its line feed back, also a last line that had
        // none, so two texts to be compared should both go through here.
        if (line.rfind(prefix, 0) != 0) kept += line + "\n";
    }
    return kept;
}

// The decimal numbers in `text`, in order.
std::vector<std::int64_t> NumbersIn(const std::string& text)
{
    std::vector<std::int64_t> numbers;
    // Takes runs of digits and nothing else. A sign, a point or a hex prefix only separates
    // numbers: "-5" gives 5, "1.5" gives 1 and 5, "0x150" gives 0 and 150. When the digits reach
    // the end of the text, `end` is npos, substr takes the rest and the loop ends. A run too large
    // for 64 bits makes std::stoll throw.
    for (std::string::size_type at = text.find_first_of("0123456789"); at != std::string::npos;) {
        const std::string::size_type end = text.find_first_not_of("0123456789", at);
        numbers.push_back(std::stoll(text.substr(at, end - at)));
        at = end == std::string::npos ? end : text.find_first_of("0123456789", end);
    }
    return numbers;
}

std::string Describe(const ToolRun& run)
{
    return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The lines of one report section: from the line that starts with `heading`
// to the next empty line.
std::string Section(const std::string& report, const std::string& heading)
{
    // The line feed put in front lets a heading on the first line be found by the same search as
    // later ones, and keeps a heading from matching in the middle of a line. The result stops
    // before the line feed of the section's last line when an empty line follows, and runs to the
    // end of the report when none does. A heading that is not there gives an empty string.
    const std::string text = "\n" + report;
    const std::string::size_type start = text.find("\n" + heading);
    if (start == std::string::npos) return std::string();
    const std::string::size_type end = text.find("\n\n", start + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The value of "  label: value" in a section.
std::string Field(const std::string& section, const std::string& label)
{
    std::istringstream lines(section);
    // The two spaces and the colon are part of the match, so "frame rate" does not hit "base frame
    // rate". The first matching line wins, and a label without a value gives an empty string. A
    // missing label gives its name in brackets, which some tests expect on purpose: "<no frame
    // rate>" for a rate the tool must leave out.
    const std::string prefix = "  " + label + ":";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string::size_type value = line.find_first_not_of(' ', prefix.size());
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return "<no " + label + ">";
}

// "stream N: K packets, B bytes" lines of the packet summary.
std::map<int, std::int64_t> PacketCounts(const std::string& report)
{
    std::map<int, std::int64_t> counts;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        // Both the prefix and " packets, " must be there, as other lines may begin with the word
        // stream. "  stream 0: 50 packets, 1234 bytes" gives the numbers 0, 50 and 1234, so
        // counts[0] becomes 50. A stream without such a line has no entry, so comparing whole maps
        // checks the set of streams too.
        if (line.rfind("  stream ", 0) != 0 || !Contains(line, " packets, ")) continue;
        const std::vector<std::int64_t> numbers = NumbersIn(line);
        if (numbers.size() >= 2) counts[static_cast<int>(numbers[0])] = numbers[1];
    }
    return counts;
}

// Reads a field that starts with a number, and gives -1 when the label is missing or its value
// begins with anything but a digit. Callers that expect zero or more thus catch a missing field as
// well.
std::int64_t Number(const std::string& report, const std::string& label)
{
    const std::string::size_type at = ("\n" + report).find("\n  " + label + ":");
    if (at == std::string::npos) return -1;
    // `at` was found in the text with a line feed in front, so in `report` itself it is the start
    // of the line. Two spaces, the label and the colon take label.size() + 3 characters: for "
    // total:  50" that is 8, and the search for the value starts at index 8.
    const std::string::size_type value = report.find_first_not_of(' ', at + label.size() + 3);
    if (value == std::string::npos || !std::isdigit(static_cast<unsigned char>(report[value]))) return -1;
    return NumbersIn(report.substr(value, 24)).front();
}

// What FFmpeg itself reads from the file, opened by path.
struct DirectRead {
    // Starts with a zero for each stream known after probing and is then counted up. A stream that
    // turns up while reading gets its entry with its first packet.
    std::map<int, std::int64_t> counts;
    std::vector<std::string> printed;  // every packet through the library's printer
    // Tells whether a reader came through to the end of a clip: if the last packet of each stream
    // is among those the tool printed, the end was delivered.
    std::map<int, std::string> last;   // each stream's last packet, printed
    // An entry appears with a stream's first key packet, so a stream without key packets is
    // missing here and at() on it throws.
    std::map<int, std::int64_t> keys;
    std::map<int, std::int64_t> minSize;
    std::map<int, std::int64_t> maxSize;
};

// The packet lines of a --packets report.
std::vector<std::string> PrintedPackets(const std::string& report)
{
    std::vector<std::string> printed;
    // Without a packet section find() gives npos, and min() turns it into the report's size, so
    // the substr is empty instead of throwing. Starting at the section also keeps the container
    // and stream lines out of the search.
    std::istringstream lines(report.substr(std::min(report.size(), report.find("\nPackets"))));
    for (std::string line; std::getline(lines, line);) {
        // "  <index><+ or blank>: pts ..."
        const std::string::size_type digits = line.find_first_not_of("0123456789", 2);
        // `digits` is the character behind the packet's stream index, a plus sign or a blank; it
        // is 2 when no digit stands there. In "  1+: pts 0" it is 3, and from 4 on the text must
        // read ": pts ". The kept line loses its two leading spaces, so it can be compared with
        // what the library's printer writes for the same packet.
        if (line.rfind("  ", 0) != 0 || digits == 2 || digits == std::string::npos) continue;
        if (line.compare(digits + 1, 6, ": pts ") == 0) printed.push_back(line.substr(2));
    }
    return printed;
}

// The yardstick for the tool: it reads the file with FFmpeg's demuxer alone and notes counts,
// sizes, key flags and printed packets in one pass. It throws when the file cannot be opened. An
// error while reading ends the loop just as the end of the file does, so it suits files that can
// be read through.
DirectRead ReadDirectly(const std::string& path)
{
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    avformat_find_stream_info(ctx, nullptr);
    DirectRead read;
    for (unsigned int i = 0; i < ctx->nb_streams; ++i)
        read.counts[static_cast<int>(i)] = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
        ++read.counts[packet->stream_index];
        std::ostringstream text;
        // Written as a qualified call since argument-dependent lookup does not find this operator:
        // AVPacket belongs to the global namespace and the stream to std, and neither is
        // Kelbrin::Proc.
        Kelbrin::Proc::operator<<(text, static_cast<const AVPacket*>(packet));
        // The tool shows FFmpeg's unset time stamp as N/A.
        read.printed.push_back(ReplaceAll(text.str(), std::to_string(AV_NOPTS_VALUE), "N/A"));
        read.last[packet->stream_index] = read.printed.back();
        const int index = packet->stream_index;
        if (packet->flags & AV_PKT_FLAG_KEY) ++read.keys[index];
        // The first packet sets the minimum directly. Without the count() test operator[] would
        // create a zero, and the minimum would stay there. The maximum needs no such test, as zero
        // is a fit start for it.
        read.minSize[index] =
            read.minSize.count(index) ? std::min<std::int64_t>(read.minSize[index], packet->size) : packet->size;
        read.maxSize[index] = std::max<std::int64_t>(read.maxSize[index], packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return read;
}

// The names in `dir`, hidden ones only when asked for.
std::vector<std::string> FilesIn(const std::string& dir, bool hidden = false)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as an empty one. readdir
    // keeps no order, so the names are sorted, and sorted as bytes: "sub-s0-1500ms" comes before
    // "sub-s0-500ms", which the lists expected by the tests follow.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && (hidden || name[0] != '.')) names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Zeroes `count` bytes in the middle of a copy of `path`.
std::string Damaged(const std::string& path, const std::string& copy, std::size_t count)
{
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(path);
    // The damage starts in the middle, away from the front of the file where it is opened and
    // probed, and stops at the end when `count` reaches past it. The size stays the same, so
    // offsets kept by a container still lead to the right places.
    const std::size_t start = bytes.size() / 2;
    for (std::size_t i = start; i < start + count && i < bytes.size(); ++i)
        bytes[i] = 0;
    media_fixtures::WriteFileBytes(copy, bytes);
    return copy;
}

// The clips every test reads. These and the clips of single tests are made
// once per run (SharedClip), and the tests never write to them: what they
// change, they change in a copy in s_dir.
class InspectTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the directory and the two clips are shared
    // by the tests below. Holding the directory by pointer lets TearDownTestSuite end its life at
    // a set time, rather than leaving it to the destruction of statics at exit.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_ts = media_fixtures::SharedClip(Clip("mpegts"));
        s_mp4 = media_fixtures::SharedClip(Clip("mp4"));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Tests write into this one directory under names of their own. Two tests using one name would
    // see each other's files, so a new test needs a new name or a TempDir of its own.
    static TempDir* s_dir;
    static std::string s_ts;
    static std::string s_mp4;
};

TempDir* InspectTest::s_dir = nullptr;
std::string InspectTest::s_ts;
std::string InspectTest::s_mp4;

// Without a FILE the tool makes a clip and reports on it. The encoders FFmpeg offers decide the
// codecs, so the test takes H.264 or MPEG-4 for the video and AAC or MP2 for the audio, and pins
// down what does not depend on that choice: container, title, size, pixel format and the number of
// video packets.
TEST_F(InspectTest, DemoWithoutFileMakesAndInspectsItsOwnClip)
{
    const ToolRun run = Inspect({});
    ASSERT_EQ(0, run.exitCode) << Describe(run);

    EXPECT_TRUE(Contains(run.out, "Demo clip: ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "muxed ")) << run.out;
    const std::string container = Section(run.out, "Container: ");
    EXPECT_TRUE(Contains(container, "Container: matroska")) << container;
    EXPECT_TRUE(Contains(container, "title=ffwrapper-inspect demo clip")) << container;

    const std::string video = Section(run.out, "Stream 0: video");
    const std::string videoCodec = Field(video, "codec");
    // The blank after the codec's name makes the prefix test exact: a longer name that begins
    // alike does not pass.
    EXPECT_TRUE(videoCodec.rfind(IFormatCodecVideo::CODEC_ID_H264 + " ", 0) == 0 ||
                videoCodec.rfind(IFormatCodecVideo::CODEC_ID_MPEG4 + " ", 0) == 0)
        << video;
    EXPECT_EQ("160x120", Field(video, "size"));
    EXPECT_EQ("yuv420p, 8 bits max, no alpha", Field(video, "pixel format"));
    EXPECT_EQ("1:1", Field(video, "aspect"));

    const std::string audio = Section(run.out, "Stream 1: audio");
    const std::string audioCodec = Field(audio, "codec");
    EXPECT_TRUE(audioCodec.rfind(IFormatCodecAudio::CODEC_ID_AAC + " ", 0) == 0 ||
                audioCodec.rfind(IFormatCodecAudio::CODEC_ID_MP2 + " ", 0) == 0)
        << audio;
    EXPECT_EQ("44100 Hz", Field(audio, "sample rate"));
    // The layout's name is looked up in the framework's table instead of being written out, so the
    // test follows the table if a name changes. The null check comes before the record is read.
    const Kelbrin::Conf::ChannelLayoutRecord* stereo =
        Kelbrin::Conf::ChannelLayoutRecord::Find(Kelbrin::Conf::CL_STEREO);
    ASSERT_NE(nullptr, stereo);
    EXPECT_EQ(std::string(stereo->m_name) + " (#2)", Field(audio, "framework layout"));

    // Two seconds at 25 frames a second, one packet per frame.
    EXPECT_EQ(50, PacketCounts(run.out)[0]) << run.out;
    EXPECT_GT(PacketCounts(run.out)[1], 0) << run.out;
    // The search starts at the packet section because Field() takes the first matching line of
    // whatever text it gets. A reader that came to the end reports the error text for AVERROR_EOF,
    // the normal way for it to finish.
    EXPECT_EQ(GetErrorDescriptionFFMPEG(AVERROR_EOF),
              Field(run.out.substr(run.out.find("\nPackets")), "reader result"));
}

// One row per clip with what the report must say about it. A row only points at the path and the
// codec names, which belong to the fixture and the framework, so those have to be filled in before
// a row is read.
struct ClipFacts {
    const char* name;
    const std::string* path;
    const std::string* videoCodec;
    const std::string* audioCodec;
    const char* container;
};

// Runs the four readers over intact clips and holds each against FFmpeg's own reading. On an
// intact file the readers may not differ: same packet counts per stream, same codecs, sizes and
// rates. What sets them apart shows once reads fail, which the tests with --fail-range cover.
TEST_F(InspectTest, StreamFactsAndPacketCountsMatchFFmpeg)
{
    const ClipFacts clips[] = {
        {"mpegts", &InspectTest::s_ts, &IFormatCodecVideo::CODEC_ID_MPEG2VIDEO, &IFormatCodecAudio::CODEC_ID_MP2,
         "Container: mpegts"},
        {"mp4", &InspectTest::s_mp4, &IFormatCodecVideo::CODEC_ID_MPEG4, &IFormatCodecAudio::CODEC_ID_AAC,
         "Container: mov,mp4"},
    };
    const Kelbrin::Conf::ChannelLayoutRecord* mono = Kelbrin::Conf::ChannelLayoutRecord::Find(Kelbrin::Conf::CL_MONO);
    ASSERT_NE(nullptr, mono);
    for (const ClipFacts& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::string& path = *clip.path;
        const DirectRead direct = ReadDirectly(path);
        for (const char* reader : {"fixed", "new", "resync", "plain"}) {
            SCOPED_TRACE(reader);
            const ToolRun run = Inspect({"--reader", reader, path});
            ASSERT_EQ(0, run.exitCode) << Describe(run);
            EXPECT_TRUE(Contains(run.out, clip.container)) << run.out;
            EXPECT_EQ(direct.counts, PacketCounts(run.out)) << run.out;
            EXPECT_TRUE(Contains(run.out, std::string("Packets (reader: ") + reader)) << run.out;

            const std::string video = Section(run.out, "Stream 0: video");
            // Compares as much of the field as the codec's name is long, since the report writes
            // more behind the name.
            EXPECT_EQ(*clip.videoCodec, Field(video, "codec").substr(0, clip.videoCodec->size())) << video;
            EXPECT_EQ("160x120", Field(video, "size"));
            EXPECT_EQ("yuv420p, 8 bits max, no alpha", Field(video, "pixel format"));
            EXPECT_EQ("1:1", Field(video, "aspect"));
            // Two seconds in microseconds, that is 50 frames of 40,000 us each.
            EXPECT_EQ("2000000 us", Field(video, "duration"));

            const std::string audio = Section(run.out, "Stream 1: audio");
            EXPECT_EQ(*clip.audioCodec, Field(audio, "codec").substr(0, clip.audioCodec->size())) << audio;
            EXPECT_EQ("44100 Hz", Field(audio, "sample rate"));
            EXPECT_EQ(std::string(mono->m_name) + " (#1)", Field(audio, "framework layout"));
        }
    }
}

TEST_F(InspectTest, Mp4TagsNameTheirCodecs)
{
    const ToolRun run = Inspect({s_mp4});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    const std::string video = Section(run.out, "Stream 0: video");
    // A container tag is four characters with the first one in the lowest byte: m, p, 4 and v are
    // 0x6d, 0x70, 0x34 and 0x76, which read as one number give 0x7634706d. The report shows the
    // tag and the codec it maps to, so a wrong byte order or a wrong mapping fails here.
    EXPECT_EQ("'mp4v' (0x7634706d) -> " + IFormatCodecVideo::CODEC_ID_MPEG4, Field(video, "container tag"));
    EXPECT_EQ("0x20 -> " + IFormatCodecVideo::CODEC_ID_MPEG4, Field(video, "mp4 object type"));
    const std::string audio = Section(run.out, "Stream 1: audio");
    EXPECT_EQ("'mp4a' (0x6134706d) -> " + IFormatCodecAudio::CODEC_ID_AAC, Field(audio, "container tag"));
    EXPECT_EQ("0x40 -> " + IFormatCodecAudio::CODEC_ID_AAC, Field(audio, "mp4 object type"));
    // The framework prefers encoders by name; FFmpeg's build may lack them.
    EXPECT_EQ(EncoderNameFromCodecId(IFormatCodecAudio::CODEC_ID_AAC),
              Field(audio, "encoder").substr(0, EncoderNameFromCodecId(IFormatCodecAudio::CODEC_ID_AAC).size()));
}

TEST_F(InspectTest, PacketsArePrintedWithTheLibraryPrinterAndUnsetTimeStampsAsNA)
{
    // AVI stores no presentation time stamps for B-frame video.
    const std::string avi = SharedClip(Clip("avi").NoAudio().Args("-bf 2"));
    // The transport stream covers packets with time stamps, the AVI those without a presentation
    // time. The plain reader must give FFmpeg's packets in FFmpeg's order, as the two lists are
    // compared element by element.
    for (const std::string& path : {s_ts, avi}) {
        SCOPED_TRACE(path);
        const DirectRead direct = ReadDirectly(path);
        const ToolRun run = Inspect({"--packets", "--reader", "plain", path});
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ(direct.printed, PrintedPackets(run.out));
        // The raw number behind an unset time stamp may not show up anywhere in the report, not
        // just in the packet lines already compared.
        EXPECT_FALSE(Contains(run.out, std::to_string(AV_NOPTS_VALUE))) << run.out;
        if (path == avi) {
            EXPECT_TRUE(Contains(run.out, ": pts N/A, dts ")) << run.out;
        }
    }
}

// Zeroes 16,384 bytes in the middle of each clip and runs the four readers over it. Which exit
// code comes depends on the container and the reader, so the test allows those that fit and checks
// that the report says how far the reader came and with what result it ended.
TEST_F(InspectTest, DamagedFilesAreReadToTheEndWithoutCrashing)
{
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"mpegts", Damaged(s_ts, s_dir->File("damaged.ts"), 16384)},
        {"mp4", Damaged(s_mp4, s_dir->File("damaged.mp4"), 16384)},
    };
    const std::string out = s_dir->File("damaged-frames");
    ASSERT_EQ(0, ::mkdir(out.c_str(), 0700));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(c.path).size());
        for (const char* reader : {"fixed", "new", "resync", "plain"}) {
            SCOPED_TRACE(reader);
            const ToolRun run = Inspect({"--reader", reader, c.path});
            // 0, 9 when the damage shows in what was read, or 5 when the
            // reader gave up before the end; never a signal.
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 9 || run.exitCode == 5) << Describe(run);
            EXPECT_EQ(run.exitCode == 9 ? "damaged" : "intact",
                      Field(Section(run.out, "Damage:"), "content").substr(0, 7))
                << run.out;
            EXPECT_TRUE(Contains(run.out, "reader result:")) << run.out;
            const std::string::size_type stopped = run.out.find("reader stopped at byte ");
            ASSERT_NE(std::string::npos, stopped) << run.out;
            // The line reads "reader stopped at byte A of B (...", and cutting it at the bracket
            // leaves the two numbers. B must be the file's size, and A may not lie beyond it.
            const std::vector<std::int64_t> reached =
                NumbersIn(run.out.substr(stopped, run.out.find('(', stopped) - stopped));
            ASSERT_EQ(2u, reached.size()) << run.out;
            EXPECT_EQ(size, reached[1]);
            EXPECT_LE(reached[0], size);
            // With exit 5 the reader gave up at an error, so its last result is not the end of the
            // file. For the other two codes it has to be.
            if (run.exitCode != 5) {
                EXPECT_EQ(GetErrorDescriptionFFMPEG(AVERROR_EOF),
                          Field(run.out.substr(run.out.find("\nPackets")), "reader result"));
            }
        }
        // Decoding the damaged data must not crash either.
        const ToolRun decoded = Inspect({"--dump-frames", "3", "--out", out, "--resample", "22050", c.path});
        EXPECT_TRUE(decoded.exitCode == 0 || decoded.exitCode == 5 || decoded.exitCode == 6 || decoded.exitCode == 9)
            << Describe(decoded);
    }
}

// Half a transport stream is still a readable one, since the format keeps no index at its end. So
// both streams must be reported, with fewer video packets than the whole clip but more than none,
// and with the size of the cut file.
TEST_F(InspectTest, TruncatedFileReportsHowFarItGot)
{
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(s_ts);
    bytes.resize(bytes.size() / 2 + 77);  // cut inside a transport packet
    const std::string path = s_dir->File("truncated.ts");
    media_fixtures::WriteFileBytes(path, bytes);

    const ToolRun run = Inspect({path});
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 5) << Describe(run);
    const DirectRead whole = ReadDirectly(s_ts);
    const std::map<int, std::int64_t> counts = PacketCounts(run.out);
    ASSERT_EQ(2u, counts.size()) << run.out;
    EXPECT_LT(counts.at(0), whole.counts.at(0));
    EXPECT_GT(counts.at(0), 0);
    EXPECT_TRUE(Contains(run.out, "of " + std::to_string(bytes.size()) + " (")) << run.out;
}

// Inputs that yield no report: exit 3 for what cannot be opened or read, exit 4 for what can be
// read but is no media file. The message on standard error must name the tool, and no packet
// section may have been printed.
TEST_F(InspectTest, UnusableInputsEndWithTheirExitCodes)
{
    const std::string text = s_dir->File("notes.txt");
    media_fixtures::WriteFileBytes(text, std::vector<std::uint8_t>{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    const std::string empty = s_dir->File("empty.mkv");
    media_fixtures::WriteFileBytes(empty, {});
    // A directory of its own that stays empty. s_dir holds files by now, and a directory given to
    // the tool stands for the files in it.
    const TempDir emptyDir;

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const std::string ioError = GetErrorDescriptionFFMPEG(AVERROR(EIO));
    const Case cases[] = {
        {{s_dir->File("missing.ts")}, 3, "No such file or directory"},
        {{emptyDir.Path()}, 3, "is a directory without files"},
        // Reads fail before FFmpeg knows the format: unreadable, not "not media".
        {{"/proc/self/mem"}, 3, "cannot be read: "},
        {{"--fail-range", "0:32768", s_ts}, 3, "cannot be read: "},
        {{text}, 4, "is not a media file"},
        {{empty}, 4, "is not a media file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun run = Inspect(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        if (Contains(c.message, "cannot be read")) {
            EXPECT_TRUE(Contains(run.err, ioError)) << run.err;
        }
        EXPECT_TRUE(Contains(run.err, "ffwrapper-inspect: ")) << run.err;
        EXPECT_FALSE(Contains(run.out, "Packets")) << run.out;
    }
}

// Each wrong command line must end with exit 2 and an empty standard output, so nothing was
// reported before the refusal. The message has to say what is wrong and point to --help. The files
// named here are intact clips, so the refusal comes from the options.
TEST_F(InspectTest, BadCommandLinesExitWithUsageCode)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The cases cover both ways to give a value, behind a blank or an equals sign, numbers that
    // are zero, negative, too large or carry a unit, and options that do not go together.
    // 99999999999 does not fit in 32 bits, so it has to be refused rather than cut down to some
    // other rate.
    const Case cases[] = {
        {{"--reader", "fast", s_ts}, "--reader: 'fast' is not one of fixed, new, resync, plain"},
        {{"--reader"}, "--reader needs a value"},
        {{"--resample", "0", s_ts}, "--resample: '0' is not a whole number"},
        {{"--resample", "44.1k", s_ts}, "--resample: '44.1k' is not a whole number"},
        {{"--resample=99999999999", s_ts}, "--resample: '99999999999' is not a whole number"},
        {{"--dump-frames", "-1", "--out", s_dir->Path(), s_ts}, "--dump-frames: '-1' is not a whole number"},
        {{"--dump-frames", "2", s_ts}, "--dump-frames needs --out DIR"},
        {{"--dump-frames", "2", "--out", s_dir->File("nowhere"), s_ts}, "is not an existing directory"},
        {{"--out", s_dir->Path(), s_ts}, "--out only goes with --dump-frames N or --subtitles"},
        // As root only a file system that takes no files refuses.
        {{"--dump-frames", "1", "--out", "/proc", s_ts}, "--out: cannot write in '/proc': "},
        {{"--fail-range", "100:100", s_ts}, "--fail-range: '100:100' is not A:B"},
        {{"--fail-range", "-5:100", s_ts}, "--fail-range: '-5:100' is not A:B"},
        {{"--fail-range", "100", s_ts}, "--fail-range: '100' is not A:B"},
        {{"-v", "loud", s_ts},
         "-v: 'loud' is neither a number from 0 to 1000 nor one of quiet, panic, fatal, "
         "error, warning, info, verbose, debug, trace"},
        {{"--json"}, "--json needs a FILE"},
        {{"--headers-only", "--packets", s_ts}, "--headers-only reads no packets"},
        {{"--headers-only", "--reader", "plain", s_ts}, "--headers-only reads no packets"},
        {{"--packets=yes", s_ts}, "--packets takes no value"},
        {{"--frobnicate", s_ts}, "unknown option '--frobnicate'"},
        {{"--dump-frames", "1", "--out", s_dir->Path(), s_ts, s_mp4}, "--dump-frames and --out take one FILE"},
        {{"--jobs", "0", s_ts, s_mp4}, "--jobs: '0' is not a whole number"},
        {{"--json", "--resample", "8000", s_ts}, "--json does not go with"},
        {{"--codecs", s_ts}, "--codecs lists the codecs and takes no FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ToolRun run = Inspect(c.args);
        EXPECT_EQ(2, run.exitCode) << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(Contains(run.err, "--help")) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST_F(InspectTest, HelpListsEveryExitCode)
{
    const ToolRun run = Inspect({"--help"});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "Usage: ffwrapper-inspect [options] [FILE...]")) << run.out;
    for (const char* option : {"--reader", "--fail-range", "--compare", "--jobs", "--json", "--packets",
                               "--dump-frames", "--out", "--resample", "--codecs", "-v"}) {
        EXPECT_TRUE(Contains(run.out, option)) << option;
    }
    // Each code from 0 to 9 must begin a line of its own with two spaces on both sides, so a digit
    // elsewhere in the text does not count. A new exit code needs the upper limit raised here.
    for (int code = 0; code <= 9; ++code) {
        EXPECT_TRUE(Contains(run.out, "\n  " + std::to_string(code) + "  ")) << "exit code " << code;
    }
    // Wrapped for a terminal: only a word too long for any line goes past.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // `text` is the first character after the indent. An empty line has none, and that is
        // tested first, so npos is not used as the start of the second search.
        const std::string::size_type text = line.find_first_not_of(' ');
        const bool oneWord = text == std::string::npos || line.find(' ', text) == std::string::npos;
        EXPECT_TRUE(line.size() < 80 || oneWord) << line;
    }
}

TEST_F(InspectTest, DumpFramesWritesThatManyBitmaps)
{
    const TempDir out;
    const ToolRun run = Inspect({"--dump-frames", "2", "--out", out.Path(), s_mp4});
    ASSERT_EQ(0, run.exitCode) << Describe(run);

    // The first frame of the clip is a key frame, the second is not; names
    // carry the stream and the time (25 frames a second).
    const std::vector<std::string> expected = {"frame-s0-0ms_000_key=1.bmp", "frame-s0-40ms_000_key=0.bmp"};
    ASSERT_EQ(expected, FilesIn(out.Path())) << run.out;
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Contains(run.out, "wrote " + out.File(name))) << run.out;
        const std::vector<std::uint8_t> bmp = media_fixtures::ReadFileBytes(out.File(name));
        // 54 bytes are the bitmap's file header of 14 and its info header of 40. With fewer, the
        // fields read below would lie past the end of the vector.
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ('B', bmp[0]);
        EXPECT_EQ('M', bmp[1]);
        // Bitmap numbers are little-endian. The highest byte is made unsigned before the shift,
        // since 0x80 or more shifted by 24 would overflow a signed int. The bytes 0xa0, 0, 0, 0
        // give 160.
        auto le32 = [&](std::size_t at) {
            return static_cast<std::int32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 |
                                             static_cast<std::uint32_t>(bmp[at + 3]) << 24);
        };
        // Offset 2 holds the file's size, 18 the width and 22 the height. A bitmap that stores its
        // rows from the top down has a negative height, so the absolute value is compared.
        EXPECT_EQ(static_cast<std::int32_t>(bmp.size()), le32(2));
        EXPECT_EQ(160, le32(18));
        EXPECT_EQ(120, std::abs(le32(22)));
    }
}

// A request that cannot be met does not cost the report: the file is read and summed up as usual,
// while exit 6 and the message say that no frame could be written. No stray file may be left in
// the output directory.
TEST_F(InspectTest, DumpFramesOfAnAudioOnlyFileFails)
{
    const std::string wav = SharedClip(Clip("wav").NoVideo());
    const TempDir out;
    const ToolRun run = Inspect({"--dump-frames", "1", "--out", out.Path(), wav});
    EXPECT_EQ(6, run.exitCode) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "no video stream in " + Quoted(wav))) << run.err;
    // The report is still complete.
    EXPECT_TRUE(Contains(run.out, "reader result:")) << run.out;
    EXPECT_TRUE(FilesIn(out.Path()).empty());
}

TEST_F(InspectTest, ResampleReportsSamplesInAndOut)
{
    const Kelbrin::Conf::ChannelLayoutRecord* mono = Kelbrin::Conf::ChannelLayoutRecord::Find(Kelbrin::Conf::CL_MONO);
    ASSERT_NE(nullptr, mono);
    for (const char* clip : {"ts", "mp4"}) {
        const std::string& path = std::string(clip) == "ts" ? s_ts : s_mp4;
        // 44100 Hz is the clip's own rate, so that run checks a conversion that keeps the rate,
        // 48000 one that adds samples and 22050 one that halves them.
        for (int rate : {44100, 48000, 22050}) {
            SCOPED_TRACE(std::string(clip) + " to " + std::to_string(rate));
            const ToolRun run = Inspect({"--resample", std::to_string(rate), path});
            ASSERT_EQ(0, run.exitCode) << Describe(run);
            const std::string report = Section(run.out, "Resampling");
            ASSERT_FALSE(report.empty()) << run.out;
            EXPECT_EQ(std::to_string(rate) + " Hz fltp " + mono->m_name, Field(report, "to")) << report;
            const std::int64_t in = Number(report, "samples in");
            const std::int64_t out = Number(report, "samples out");
            // Two seconds of 44.1 kHz, plus at most a few codec frames of padding.
            EXPECT_GE(in, 88200) << report;
            // Four frames of 1152 samples, the frame length of MP2, make 4608. AAC's frames of
            // 1024 samples are shorter, so the bound serves both clips.
            EXPECT_LE(in, 88200 + 4 * 1152) << report;
            // The number of samples must follow the ratio of the rates to within one: 88,200 in
            // give 96,000 at 48000 Hz and 44,100 at 22050 Hz. A resampler not flushed at the end
            // would come out short by what it still holds.
            EXPECT_NEAR(static_cast<double>(in) * rate / 44100.0, static_cast<double>(out), 1.0) << report;
            // A missing field reads as -1 and fails here, so this also checks that the delay is
            // reported at all.
            EXPECT_GE(Number(report, "final delay"), 0) << report;
        }
    }
}

// The tool's inventory must equal the library function's text byte for byte. The function runs in
// the test's own process, so tool and test have to load the same FFmpeg libraries.
TEST_F(InspectTest, CodecsPrintsTheInventory)
{
    const ToolRun run = Inspect({"--codecs"});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(TraceFFCodecs(), run.out);
}

TEST_F(InspectTest, VerbosityLetsFFmpegInformationThrough)
{
    // FFmpeg's informational messages go to glog's verbose level 31; libx264,
    // the demo's first choice of video encoder, writes several.
    const ToolRun quiet = Inspect({});
    const ToolRun verbose = Inspect({"-v", "31"});
    ASSERT_EQ(0, quiet.exitCode) << Describe(quiet);
    ASSERT_EQ(0, verbose.exitCode) << Describe(verbose);
    // Without libx264 the demo uses an encoder that may say nothing at this level, and the check
    // for records would then fail for a reason that has nothing to do with -v. The report of the
    // quiet run tells which encoder was taken.
    if (!Contains(quiet.out, "encoder libx264\n")) GTEST_SKIP() << "the demo's encoders here log nothing at that level";
    // glog's information records: "I" and the date, then the place and "] ".
    auto hasInfoRecord = [](const std::string& err) {
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() > 9 && line[0] == 'I' && NumbersIn(line.substr(1, 8)).size() == 1 &&
                line.find_first_not_of("0123456789", 1) == 9 && Contains(line, "] ")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(hasInfoRecord(quiet.err)) << quiet.err;
    EXPECT_TRUE(hasInfoRecord(verbose.err)) << verbose.err;
}

// The file is 8 s of video, then a clip with audio alone, then the video again. Probing ends
// inside the first part and finds one stream; the second turns up in the packet pass. The report
// must keep both views: one stream in the container section, two in the packet counts, the late
// one marked as such.
TEST_F(InspectTest, StreamsThatAppearWhileReadingAreCountedLikePlainDemuxing)
{
    // The audio's PMT and packets come only after the video part that
    // probing reads.
    const std::string video = SharedClip(Clip("mpegts").NoAudio().Seconds(8));
    // A start PID of its own keeps the audio apart from the video. Two clips numbered alike would
    // share a PID for their first stream, and the demuxer would take the audio packets for more of
    // the first one.
    const std::string audio = SharedClip(Clip("mpegts").NoVideo().Args("-mpegts_start_pid 0x200"));
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(video);
    const std::vector<std::uint8_t> audioBytes = media_fixtures::ReadFileBytes(audio);
    bytes.insert(bytes.end(), audioBytes.begin(), audioBytes.end());
    const std::vector<std::uint8_t> videoBytes = media_fixtures::ReadFileBytes(video);
    bytes.insert(bytes.end(), videoBytes.begin(), videoBytes.end());
    const std::string late = s_dir->File("late.ts");
    media_fixtures::WriteFileBytes(late, bytes);

    const DirectRead direct = ReadDirectly(late);
    // Makes sure that the joined file does what it was built for. If FFmpeg itself saw a single
    // stream, the loop below would prove nothing.
    ASSERT_EQ(2u, direct.counts.size());
    for (const char* reader : {"fixed", "new", "resync", "plain"}) {
        SCOPED_TRACE(reader);
        const ToolRun run = Inspect({"--reader", reader, late});
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ("1", Field(Section(run.out, "Container: "), "streams"));
        EXPECT_EQ(direct.counts, PacketCounts(run.out)) << run.out;
        EXPECT_TRUE(Contains(run.out, "(appeared while reading)")) << run.out;
        EXPECT_EQ(IFormatCodecAudio::CODEC_ID_MP2,
                  Field(Section(run.out, "Stream 1: audio (appeared while reading)"), "codec")
                      .substr(0, IFormatCodecAudio::CODEC_ID_MP2.size()))
            << run.out;
    }
}

// The same bytes come through "-", through /dev/stdin and through a FIFO. None of these can seek
// or tell its size, so the size is unknown and durations may differ, while the other stream facts,
// the packet counts and the word on the end of the file must equal those of the file opened by
// path.
TEST_F(InspectTest, PipesAndStandardInputGiveTheFactsOfTheFile)
{
    const ToolRun file = Inspect({s_ts});
    ASSERT_EQ(0, file.exitCode) << Describe(file);
    const std::string tool = Quoted(FFWRAPPER_INSPECT_PATH);
    const std::string fifo = s_dir->File("clip.fifo");
    // Opening a FIFO for reading waits until a writer opens it too, so the command starts cat in
    // the background and runs the tool beside it.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"-", "cat " + Quoted(s_ts) + " | " + tool + " -"},
        {"/dev/stdin", "cat " + Quoted(s_ts) + " | " + tool + " /dev/stdin"},
        {"fifo", "cat " + Quoted(s_ts) + " > " + Quoted(fifo) + " & " + tool + " " + Quoted(fifo) + "; wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Shell(c.command);
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ("unknown", Field(Section(run.out, "Container: "), "size"));
        // Estimating durations needs seeks; the rest is the same.

        for (const char* heading : {"Stream 0: video", "Stream 1: audio"}) {
            // Both sides lose their duration lines in the same way, so the comparison covers the
            // remaining lines of the section, their order and padding included.
            EXPECT_EQ(WithoutLines(Section(file.out, heading), "  duration:"),
                      WithoutLines(Section(run.out, heading), "  duration:"));
        }
        EXPECT_EQ(PacketCounts(file.out), PacketCounts(run.out)) << run.out;
        EXPECT_EQ("yes", Field(Section(run.out, "Damage:"), "read to the end")) << run.out;
    }
    // A pipe cannot be read a second time.
    const ToolRun compared = Shell("cat " + Quoted(s_ts) + " | " + tool + " --compare -");
    // --compare needs a second pass over the input. For a pipe that is refused as a wrong command
    // line, exit 2, rather than reported as a file that failed.
    EXPECT_EQ(2, compared.exitCode) << Describe(compared);
    EXPECT_TRUE(Contains(compared.err, "is a pipe")) << compared.err;
}

TEST_F(InspectTest, WavAudioUsesTheAudioTagTableAndFFmpegsDefaultLayout)
{
    // Plain PCM WAV carries no channel mask.
    const std::string wav = SharedClip(Clip("wav").NoVideo().Args("-ac 2"));
    const Kelbrin::Conf::ChannelLayoutRecord* stereo =
        Kelbrin::Conf::ChannelLayoutRecord::Find(Kelbrin::Conf::CL_STEREO);
    ASSERT_NE(nullptr, stereo);

    // With no layout in the file the tool has to assume one for two channels. The report must say
    // so, both in the stream section and in the resampler's source, or an assumed layout would
    // look like one the file gives.
    const ToolRun run = Inspect({"--resample", "22050", wav});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    const std::string audio = Section(run.out, "Stream 0: audio");
    // A WAV tag is a small number and not four letters, so the report shows it as a number: 1 is
    // plain PCM, which with 16-bit samples leads to the codec named here.
    EXPECT_EQ("0x00000001 -> " + IFormatCodecAudio::CODEC_ID_PCM_S16LE, Field(audio, "container tag")) << audio;
    EXPECT_EQ(std::string(stereo->m_name) + " (#2), FFmpeg's default for 2 channels (the file gives no layout)",
              Field(audio, "framework layout"));
    const std::string report = Section(run.out, "Resampling");
    EXPECT_TRUE(Contains(Field(report, "from"), "FFmpeg's default layout")) << report;
    EXPECT_EQ(std::string("22050 Hz fltp ") + stereo->m_name, Field(report, "to")) << report;
    EXPECT_GE(Number(report, "samples in"), 88200) << report;
}

TEST_F(InspectTest, FactsThatWereMisprinted)
{
    // One frame in MPEG-TS: FFmpeg has no average frame rate (0/0), only
    // the base rate it guessed (25/1 in 5.1, 50/1 in 7.1), as ffprobe says.
    const std::string oneFrame = SharedClip(Clip("mpegts").NoAudio().Args("-frames:v 1"));
    // Asks ffprobe for one entry of the first video stream. The output options drop section lines
    // and keys, so the first line is the bare value, such as 0/0 or 25/1.
    auto probed = [&](const std::string& entry) {
        const ToolRun probe = Shell("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                                    " -of default=noprint_wrappers=1:nokey=1 " + Quoted(oneFrame));
        EXPECT_EQ(0, probe.exitCode) << Describe(probe);
        return probe.out.substr(0, probe.out.find('\n'));
    };
    // Makes sure the clip is the awkward case: one frame has no second one to measure a distance
    // to, hence no average rate. The base rate is taken from ffprobe instead of being written out,
    // since FFmpeg's guess differs between versions.
    ASSERT_EQ("0/0", probed("avg_frame_rate"));
    const std::string base = probed("r_frame_rate");
    ASSERT_NE("0/0", base);
    const ToolRun single = Inspect({oneFrame});
    ASSERT_EQ(0, single.exitCode) << Describe(single);
    const std::string video = Section(single.out, "Stream 0: video");
    EXPECT_EQ(base, Field(video, "base frame rate")) << video;
    // The tool must leave the line out rather than print 0/0. This text is what Field() gives for
    // a label it does not find.
    EXPECT_EQ("<no frame rate>", Field(video, "frame rate")) << video;

    // A tag value with a line feed, and an attachment.
    const std::string note = s_dir->File("note.txt");
    media_fixtures::WriteFileBytes(note, std::vector<std::uint8_t>{'h', 'i', '\n'});
    // printf receives a backslash and an n and turns them into a real line feed, so the tag's
    // value spans two lines. The report must print it on one line with the line feed escaped, or
    // the second half would look like an entry of its own.
    const std::string mkv = media_fixtures::MakeClip(
        s_dir->Path(),
        Clip("matroska")
            .NoAudio()
            .Args("-attach " + Quoted(note) +
                  " -metadata:s:t mimetype=text/plain -metadata \"comment=$(printf 'one\\ntwo')\""),
        "attachment");
    const ToolRun run = Inspect({mkv});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    const std::string container = Section(run.out, "Container: ");
    EXPECT_TRUE(Contains(container, "\n    COMMENT=one\\ntwo\n")) << container;
    EXPECT_FALSE(Contains(container, "\n    two")) << container;
    const std::string attachment = Section(run.out, "Stream 1: attachment");
    EXPECT_EQ("none (an attachment is a file, not coded media)", Field(attachment, "decoder")) << attachment;
}

TEST_F(InspectTest, DumpFramesNeverOverwriteEarlierDumps)
{
    const TempDir out;
    const ToolRun first = Inspect({"--dump-frames", "1", "--out", out.Path(), s_mp4});
    ASSERT_EQ(0, first.exitCode) << Describe(first);
    const std::string earlier = out.File("frame-s0-0ms_000_key=1.bmp");
    ASSERT_EQ(std::vector<std::string>{"frame-s0-0ms_000_key=1.bmp"}, FilesIn(out.Path()));
    // Mark the earlier dump: a second run must leave it alone.
    media_fixtures::WriteFileBytes(earlier, std::vector<std::uint8_t>{'k', 'e', 'e', 'p'});

    const ToolRun second = Inspect({"--dump-frames", "1", "--out", out.Path(), s_mp4});
    ASSERT_EQ(0, second.exitCode) << Describe(second);
    // The second dump puts -2 behind the time to get a free name. It is listed first because '-'
    // comes before '_' in ASCII and FilesIn() sorts by bytes.
    EXPECT_EQ((std::vector<std::string>{"frame-s0-0ms-2_000_key=1.bmp", "frame-s0-0ms_000_key=1.bmp"}),
              FilesIn(out.Path()));
    EXPECT_EQ((std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}), media_fixtures::ReadFileBytes(earlier));
    EXPECT_TRUE(Contains(second.out, "wrote " + out.File("frame-s0-0ms-2_000_key=1.bmp"))) << second.out;
}

// At 31 informational messages pass and debug messages do not; at 48 both pass. If the tool raised
// its own level and left FFmpeg's alone, FFmpeg would drop the debug messages before they reached
// the log, and the last check would fail.
TEST_F(InspectTest, VerbosityRaisesFFmpegsOwnLogLevel)
{
    // FFmpeg's debug messages pass its own level filter only when asked.
    const ToolRun info = Inspect({"-v", "31", s_ts});
    const ToolRun debug = Inspect({"-v", "48", s_ts});
    ASSERT_EQ(0, info.exitCode) << Describe(info);
    ASSERT_EQ(0, debug.exitCode) << Describe(debug);
    EXPECT_FALSE(Contains(info.err, "] DEBUG ")) << info.err;
    EXPECT_TRUE(Contains(debug.err, "] DEBUG ")) << debug.err;
}

// The byte offsets of the first and last failed read, from the damage
// summary's "N at bytes A-B (error)".
bool FailedReadSpan(const std::string& damage, std::int64_t& low, std::int64_t& high)
{
    const std::string field = Field(damage, "failed reads");
    // The text is cut at the bracket so that digits in the error message do not count. "3 at bytes
    // 1000-5000 (...)" gives 3, 1000 and 5000. With any other count of numbers, as when no read
    // failed, the result is false and `low` and `high` keep what they had.
    const std::vector<std::int64_t> numbers = NumbersIn(field.substr(0, field.find('(')));
    if (numbers.size() != 3 || !Contains(field, " at bytes ")) return false;
    low = numbers[1];
    high = numbers[2];
    return numbers[0] > 0;
}

// "N bytes in K ranges: a-b c-d" from the damage summary.
std::vector<std::pair<std::int64_t, std::int64_t>> SkippedRanges(const std::string& damage)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const std::string field = Field(damage, "skipped");
    const std::string::size_type colon = field.find(':');
    if (colon == std::string::npos) return ranges;
    const std::vector<std::int64_t> numbers = NumbersIn(field.substr(colon));
    // The numbers come in pairs, the start and end of a range: behind the colon "10-20 30-45"
    // gives (10, 20) and (30, 45). Cutting at the colon first removes the byte and range counts in
    // front of it. Without a colon the list stays empty.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
        ranges.emplace_back(numbers[i], numbers[i + 1]);
    return ranges;
}

TEST_F(InspectTest, FailRangeExitStatusFollowsWhatTheReaderReallyRead)
{
    // Reads fail over 30-50 % of each clip. Whatever a reader returns, the
    // tool says "read to the end" exactly when the reader delivered the
    // intact clip's last packets, and otherwise exit 5 with the error. Read
    // to the end, what the failing bytes held is missing: exit 9, with the
    // time each stream lost there.
    struct Clip {
        const char* container;
        std::string path;
    };
    std::vector<Clip> clips;
    for (const char* container : {"matroska", "flv", "mpegts"}) {
        // The local struct hides the helper function of the same name, so the helper is called
        // with its namespace in front.
        clips.push_back({container, SharedClip(media_fixtures::Clip(container).Grain().Seconds(4))});
    }
    const std::string ioError = GetErrorDescriptionFFMPEG(AVERROR(EIO));
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.container);
        const DirectRead intact = ReadDirectly(clip.path);
        const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(clip.path).size());
        // For a clip of 1,000,000 bytes the failing range runs from 300,000 up to 500,000. Half
        // the file lies behind it for a reader to reach.
        const std::int64_t begin = size * 3 / 10;
        const std::int64_t end = size / 2;
        const std::string range = std::to_string(begin) + ":" + std::to_string(end);
        // Set by the plain reader, which therefore has to stay first in the list below: the
        // reports of the other readers are compared with its packet count.
        std::int64_t plainPackets = -1;
        for (const char* reader : {"plain", "fixed", "new", "resync"}) {
            SCOPED_TRACE(reader);
            const ToolRun run =
                Inspect({"--reader", reader, "--fail-range", range, "--packets", "--compare", clip.path});
            ASSERT_TRUE(run.exitCode == 9 || run.exitCode == 5) << Describe(run);
            const std::vector<std::string> printed = PrintedPackets(run.out);
            // A reader delivered the end when the last packet of each stream, as FFmpeg reads it
            // from the intact clip, is among the packets it printed. This is drawn from the
            // packets and not from the tool's verdict, so the two can be held against each other.
            bool deliveredTheEnd = true;
            for (const auto& last : intact.last)
                deliveredTheEnd =
                    deliveredTheEnd && std::find(printed.begin(), printed.end(), last.second) != printed.end();
            const std::string damage = Section(run.out, "Damage:");
            EXPECT_EQ("damaged", Field(damage, "content")) << damage;
            if (deliveredTheEnd) {
                EXPECT_EQ(9, run.exitCode) << Describe(run);
                EXPECT_EQ("yes", Field(damage, "read to the end")) << damage;
                EXPECT_TRUE(Contains(run.err, Quoted(clip.path) + " was read to its end, but its content is damaged: "))
                    << run.err;
                // Crossing means jumping over the failing bytes.
                bool overlaps = false;
                // Two ranges overlap when each begins before the other ends. One skipped range
                // that touches the failing bytes is enough, as a reader may skip in several steps.
                for (const auto& skipped : SkippedRanges(damage))
                    overlaps = overlaps || (skipped.first < end && skipped.second > begin);
                EXPECT_TRUE(overlaps) << damage;
            } else {
                EXPECT_EQ(5, run.exitCode) << Describe(run);
                EXPECT_EQ("no: ", Field(damage, "read to the end").substr(0, 4)) << damage;
                EXPECT_TRUE(Contains(run.err, "reading stopped before the end of the file: " + ioError)) << run.err;
            }
            std::int64_t low = 0;
            std::int64_t high = 0;
            ASSERT_TRUE(FailedReadSpan(damage, low, high)) << damage;
            // The failed reads must lie inside the range that was asked to fail: the first at or
            // after its start, the last before its end.
            EXPECT_GE(low, begin) << damage;
            EXPECT_LT(high, end) << damage;
            EXPECT_TRUE(Contains(Field(damage, "failed reads"), ioError)) << damage;

            // The plain reader stops at the failing bytes; --compare reads the
            // same way.
            const std::int64_t total = Number(run.out, "total");
            if (std::string(reader) == "plain") {
                EXPECT_EQ(5, run.exitCode);
                EXPECT_TRUE(Contains(Field(Section(run.out, "Packets"), "reader result"), ioError)) << run.out;
                plainPackets = total;
            }
            EXPECT_TRUE(Contains(Field(damage, "plain reader"), std::to_string(plainPackets) + " packets, ")) << damage;
            const std::int64_t beyond = total - plainPackets;
            // A gain is written with a plus sign and a loss with its own minus: 12 gives "+12
            // packets", 0 gives "0 packets", -3 gives "-3 packets". The field goes on behind a
            // comma, so the part before it is compared.
            EXPECT_EQ((beyond > 0 ? "+" : "") + std::to_string(beyond) + " packets",
                      Field(damage, "beyond plain").substr(0, Field(damage, "beyond plain").find(',')))
                << damage;
        }
    }
}

// ---- Clips with programs, chapters and side data ----

// MPEG-TS with two programs and stream ids of our choosing.
std::string ProgramsClip(const std::string& dir)
{
    // The stream ids chosen here come back in the text report in hex, and in decimal as the
    // programs' PCR PIDs: 0x150 is 336 and 0x160 is 352. A change has to be followed in the lines
    // that the test on programs expects.
    const std::string path = dir + "/programs.ts";
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
        "-f lavfi -i sine=duration=1 -c:v mpeg2video -c:a mp2 -program title=First:program_num=1:st=0 "
        "-program title=Second:program_num=2:st=1 -streamid 0:0x150 -streamid 1:0x160 " +
        Quoted(path));
    return path;
}

// Copies `in` into `format` at `out`, giving its first stream `sideData`:
// the muxer writes what it keeps of them (Matroska: mastering display, light
// level, stereo 3D, spherical; MP4: the display matrix).
void RemuxWithSideData(const std::string& in, const std::string& out, const char* format,
                       const std::vector<std::pair<AVPacketSideDataType, std::vector<std::uint8_t>>>& sideData)
{
    // Copies without decoding: open and probe the input, create matching output streams, write the
    // header, then the packets, then the trailer. An ASSERT in here leaves this function but not
    // its caller, whose test goes on with the failure recorded.
    AVFormatContext* input = nullptr;
    ASSERT_EQ(0, avformat_open_input(&input, in.c_str(), nullptr, nullptr));
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, format, out.c_str()), 0);
    for (unsigned int i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        ASSERT_NE(nullptr, stream);
        ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar), 0);
        // A tag from the input's container may mean nothing in the output's. Zero lets the muxer
        // choose a fitting one.
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
        // Side data goes to the first stream alone, and it has to be attached before
        // avformat_write_header, since the muxer writes it along with the stream's description.
        if (i != 0) continue;
        for (const auto& data : sideData) {
            std::uint8_t* added = Kelbrin::Proc::compat::AddStreamSideData(stream, data.first, data.second.size());
            ASSERT_NE(nullptr, added);
            std::memcpy(added, data.second.data(), data.second.size());
        }
    }
    ASSERT_GE(avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // avformat_write_header may have changed the output stream's time base, so the time stamps
        // are converted to the one in force now. The byte position is reset because it belongs to
        // the input file.
        av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                             output->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        ASSERT_GE(av_interleaved_write_frame(output, packet), 0);
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(output), 0);
    // The output file is closed first, as avformat_free_context does not close `pb` and would
    // leave no way to reach it.
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
}

// Copies the value's bytes as they lie in memory, the form in which FFmpeg keeps these structs as
// side data. `Struct` must be plain data without pointers to other memory, and the bytes only make
// sense to a library with the same struct layout.
template <class Struct>
std::vector<std::uint8_t> Bytes(const Struct& value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof value);
}

// Matroska with two chapters; the second ends at 1.001 s, which a time
// computed as ts * av_q2d(base) gets one bit off.
std::string ChaptersClip(const std::string& dir)
{
    const std::string chapters = dir + "/chapters.txt";
    // The chapter times are in thousandths of a second: 0 to 500, then 500 to 1001. In the command
    // below -map 0 takes the picture from the first input, and the two options ending in 1 take
    // title and chapters from the second, this text.
    const std::string text =
        ";FFMETADATA1\ntitle=With chapters\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=First\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1001\ntitle=Second\n";
    media_fixtures::WriteFileBytes(chapters, std::vector<std::uint8_t>(text.begin(), text.end()));
    const std::string path = dir + "/chapters.mkv";
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -i " +
        Quoted(chapters) + " -map 0 -map_metadata 1 -map_chapters 1 -c:v mpeg4 " + Quoted(path));
    return path;
}

// Matroska with the stream side data Matroska keeps.
std::string SideDataClip(const std::string& dir)
{
    const std::string plain = dir + "/side-data-plain.mkv";
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
        "-c:v mpeg4 " +
        Quoted(plain));

    // The values are fractions: 35400/50000 is 0.708, the white point's 15635/50000 is 0.3127, and
    // the luminance runs from 50/10000, that is 0.005, to 10000000/10000, that is 1000. The two
    // has_ flags must be set, or a reader takes the values for missing.
    AVMasteringDisplayMetadata mastering{};
    const int primaries[3][2] = {{35400, 14600}, {8500, 39850}, {6550, 2300}};
    for (int i = 0; i < 3; ++i) {
        mastering.display_primaries[i][0] = AVRational{primaries[i][0], 50000};
        mastering.display_primaries[i][1] = AVRational{primaries[i][1], 50000};
    }
    mastering.white_point[0] = AVRational{15635, 50000};
    mastering.white_point[1] = AVRational{16450, 50000};
    mastering.min_luminance = AVRational{50, 10000};
    mastering.max_luminance = AVRational{10000000, 10000};
    mastering.has_primaries = 1;
    mastering.has_luminance = 1;
    AVContentLightMetadata light{};
    light.MaxCLL = 1000;
    light.MaxFALL = 400;
    AVStereo3D stereo{};
    stereo.type = AV_STEREO3D_SIDEBYSIDE;
    AVSphericalMapping spherical{};
    spherical.projection = AV_SPHERICAL_EQUIRECTANGULAR;
    // Angles are degrees in 16.16 fixed point, so 45 shifted by 16 is 45.0. The negative angle is
    // shifted as a positive number and then negated, since shifting a negative value left was
    // undefined before C++20. The text report must show them as yaw 45.0 and pitch -10.0.
    spherical.yaw = 45 << 16;
    spherical.pitch = -(10 << 16);

    const std::string path = dir + "/side-data.mkv";
    RemuxWithSideData(plain, path, "matroska",
                      {{AV_PKT_DATA_MASTERING_DISPLAY_METADATA, Bytes(mastering)},
                       {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, Bytes(light)},
                       {AV_PKT_DATA_STEREO3D, Bytes(stereo)},
                       {AV_PKT_DATA_SPHERICAL, Bytes(spherical)}});
    return path;
}

// MP4 whose picture is to be turned a quarter.
std::string RotatedClip(const std::string& dir)
{
    const std::string plain = dir + "/rotated-plain.mp4";
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
        "-c:v mpeg4 " +
        Quoted(plain));
    // Nine 32-bit numbers, 36 bytes. av_display_rotation_set fills the whole matrix, so it needs
    // no value before. Its bytes are handed on as they lie in memory.
    std::int32_t matrix[9];
    av_display_rotation_set(matrix, 90);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(matrix);
    const std::string path = dir + "/rotated.mp4";
    RemuxWithSideData(plain, path, "mp4",
                      {{AV_PKT_DATA_DISPLAYMATRIX, std::vector<std::uint8_t>(bytes, bytes + sizeof matrix)}});
    return path;
}

// The clip `make` writes into the directory it is given, made once per run
// under `name` (the tests only read these).
std::string Shared(const std::string& name, std::string (*make)(const std::string&))
{
    // `name` must differ for each maker, as it is what tells one finished clip from another.
    return media_fixtures::MadeOnce(name, make);
}

// ---- --json ----

using nlohmann::json;

// The rows of the field table in the JSON document: a path and its types.
struct DocumentedField {
    std::string path;
    // The words of the types column without "or": "integer or null" gives integer and null. The
    // word absent is kept like a type, though HasType() matches no value with it; CheckPath()
    // looks for it to allow a missing field.
    std::vector<std::string> types;
};

// Reads the rows of the table from the document itself, so the document is what the reports are
// checked against. If it cannot be opened the list is empty, which CheckAgainstDocument() catches
// with its lower bound on the number of rows.
std::vector<DocumentedField> DocumentedFields()
{
    std::ifstream doc(FFWRAPPER_JSON_DOC);
    std::vector<DocumentedField> fields;
    for (std::string line; std::getline(doc, line);) {
        // | `path` | types | meaning |
        if (line.rfind("| `", 0) != 0) continue;
        // In the row "| `a.b` | string | ..." the path starts at index 3, behind bar, blank and
        // backtick, and the types start four characters after the closing backtick. Without that
        // backtick `close` is npos, and the row is dropped by the test after the next line.
        const std::string::size_type close = line.find('`', 3);
        const std::string::size_type typesEnd = line.find(" |", close + 4);
        if (close == std::string::npos || typesEnd == std::string::npos) continue;
        DocumentedField field{line.substr(3, close - 3), {}};
        std::istringstream types(line.substr(close + 4, typesEnd - close - 4));
        for (std::string word; types >> word;) {
            if (word != "or") field.types.push_back(word);
        }
        fields.push_back(field);
    }
    return fields;
}

// A whole number satisfies both "integer" and "number", a fraction the latter alone. A word that
// is not listed matches nothing, so a misspelt type in the document fails its row unless another
// of the row's types fits.
bool HasType(const json& value, const std::string& type)
{
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "null") return value.is_null();
    return false;
}

// Checks `path` (a.b[]...) below `value`; counts the values it checked.
void CheckPath(const json& value, const std::vector<std::string>& segments, std::size_t at,
               const DocumentedField& field, int& checked)
{
    // Goes down one segment per call. Past the last segment `value` is the field itself and must
    // have one of the documented types. `checked` counts the values that got this far, so a row
    // that met no value can be told from one that passed.
    if (at == segments.size()) {
        bool typed = false;
        for (const std::string& type : field.types)
            typed = typed || HasType(value, type);
        EXPECT_TRUE(typed) << field.path << " is " << value.dump();
        ++checked;
        return;
    }
    const std::string& segment = segments[at];
    // A segment may end in [] for the elements of a list, or in [kind] for those of one
    // codec_type. From streams[audio] the name is streams and the kind audio. Without a bracket
    // substr(0, npos) takes the whole segment as the name.
    const std::string::size_type bracket = segment.find('[');
    const std::string name = segment.substr(0, bracket);
    const bool mayBeAbsent = std::find(field.types.begin(), field.types.end(), "absent") != field.types.end();
    // Allows the last segment alone to be missing, and only where the document says absent. A
    // missing object higher up is a failure, or it would hide the rows below it.
    if (value.is_object() && !value.contains(name) && mayBeAbsent && at + 1 == segments.size()) return;
    if (!value.is_object() || !value.contains(name)) {
        ADD_FAILURE() << field.path << ": no " << name << " in " << value.dump().substr(0, 300);
        return;
    }
    const json& child = value.at(name);
    if (bracket == std::string::npos) {
        CheckPath(child, segments, at + 1, field, checked);
        return;
    }
    // The text between the brackets: the segment's length less the name and the two brackets.
    // streams[audio] has 14 characters with the bracket at 7, so 14 - 7 - 2 = 5 characters are
    // taken from index 8 on.
    const std::string kind = segment.substr(bracket + 1, segment.size() - bracket - 2);
    ASSERT_TRUE(child.is_array()) << field.path;
    for (const json& element : child) {
        if (kind.empty() || element.value("codec_type", "") == kind)
            CheckPath(element, segments, at + 1, field, checked);
    }
}

std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> segments;
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '.');)
        segments.push_back(part);
    return segments;
}

// Every documented path present with its type, and no field in `report`
// the table leaves out (below objects the table describes field by field).
void CheckAgainstDocument(const json& report, std::map<std::string, int>& seen)
{
    // Read once and kept for later calls. The lower bound guards against a missing document or a
    // changed table format, with which there would be next to nothing to check.
    static const std::vector<DocumentedField> fields = DocumentedFields();
    ASSERT_GT(fields.size(), 50u);
    std::set<std::string> documented;
    for (const DocumentedField& field : fields) {
        documented.insert(field.path);
        // Rows below a list only apply when the list has elements.
        const std::string::size_type list = field.path.find("[]");
        // An empty or missing list has no elements to check, so its rows wait for a report that
        // has some. Dots become slashes to form a JSON pointer: damage.streams[].index looks up
        // /damage/streams.
        if (list != std::string::npos) {
            const json::json_pointer pointer("/" + ReplaceAll(field.path.substr(0, list), ".", "/"));
            if (!report.contains(pointer) || report.at(pointer).empty()) continue;
        }
        // A report without the packets key was not asked for packets, so the rows for them do not
        // apply to it.
        if (field.path == "packets" || field.path.rfind("packets[", 0) == 0) {
            if (!report.contains("packets")) continue;
        }
        // Rows below an object that is null (reading and damage with
        // --headers-only) apply when it is there.
        const std::string::size_type dot = field.path.find('.');
        // The first dot must come before any bracket, so that what stands in front of it is an
        // object and not a list. npos is the largest position, which lets paths without a bracket
        // through.
        if (dot != std::string::npos && field.path.find('[') > dot) {
            const std::string top = field.path.substr(0, dot);
            if (report.contains(top) && report.at(top).is_null()) continue;
        }
        int checked = 0;
        CheckPath(report, Split(field.path), 0, field, checked);
        // Adds up over the reports a test passes in, so that the test can ask at its end whether a
        // documented row was met at all.
        seen[field.path] += checked;
    }
    // The other way round: every field is in the table, down to objects and
    // lists the table describes no further (tags, per-stream counts).
    auto describedBelow = [&](const std::string& path) {
        return std::any_of(documented.begin(), documented.end(), [&](const std::string& d) {
            return d.rfind(path + ".", 0) == 0 || d.rfind(path + "[", 0) == 0;
        });
    };
    // A std::function, since the lambda calls itself. It carries two spellings of the path side by
    // side, one with [] and one with the element's codec_type in the brackets, as the table may
    // describe a field for a whole list or for one kind of stream. A field passes when either
    // spelling is documented.
    std::function<void(const json&, const std::string&, const std::string&)> walk =
        [&](const json& value, const std::string& path, const std::string& kindPath) {
            if (value.is_object()) {
                for (const auto& item : value.items()) {
                    const std::string child = path.empty() ? item.key() : path + "." + item.key();
                    const std::string childKind = kindPath.empty() ? item.key() : kindPath + "." + item.key();
                    EXPECT_TRUE(documented.count(child) || documented.count(childKind)) << "undocumented: " << child;
                    // Goes deeper only where the table does. An object with free keys, such as
                    // tags, is one row in the table, and its contents are not held against it.
                    if (describedBelow(child) || describedBelow(childKind)) walk(item.value(), child, childKind);
                }
            } else if (value.is_array()) {
                for (const json& element : value) {
                    const std::string kind = element.is_object() ? element.value("codec_type", "") : "";
                    walk(element, path + "[]", path + "[" + kind + "]");
                }
            }
        };
    walk(report, "", "");
}

// The strict parser throws on anything but one whole JSON value, be it text left over behind it or
// a string that is not valid UTF-8, and the throw fails the test that called.
json ParseJson(const std::string& text)
{
    return json::parse(text);
}

// The JSON lines of a run over several files, in the order given.
std::vector<json> JsonLines(const std::string& out)
{
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(ParseJson(line));
    return lines;
}

// The text reports of a run over several files, each after its
// "==> FILE <==" heading, in the order given.
std::vector<std::string> TextReports(const std::string& out)
{
    std::vector<std::string> reports;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // A heading opens a new report. Lines before the first heading belong to no file and are
        // dropped, which also keeps back() from being called on an empty vector.
        if (line.rfind("==> ", 0) == 0) {
            reports.emplace_back();
        } else if (!reports.empty()) {
            reports.back() += line + "\n";
        }
    }
    return reports;
}

// ffprobe writes numbers as strings; times with six decimals.
void ExpectSameFact(const std::string& what, const json& ours, const json& theirs, int& compared)
{
    // A null says that the tool does not know the value. It is passed over and not counted, so
    // callers ask for a minimum in `compared`, or a report full of nulls would pass.
    if (ours.is_null()) return;
    ++compared;
    // There are three ways to compare. A time such as "1.480000" is compared as a number within
    // 1e-6, as ffprobe's text ends at six decimals. A whole number in a string is parsed, in base
    // 16 when it starts with 0x: "0x1b" is 27. Anything else must be equal as it stands.
    if (ours.is_number_float() ||
        (ours.is_number() && theirs.is_string() && Contains(theirs.get<std::string>(), "."))) {
        const double expected = theirs.is_string() ? std::stod(theirs.get<std::string>()) : theirs.get<double>();
        EXPECT_NEAR(expected, ours.get<double>(), 1e-6) << what;
    } else if (ours.is_number() && theirs.is_string()) {
        const std::string text = theirs.get<std::string>();
        EXPECT_EQ(std::stoll(text, nullptr, text.rfind("0x", 0) == 0 ? 16 : 10), ours.get<std::int64_t>()) << what;
    } else {
        EXPECT_EQ(theirs, ours) << what;
    }
}

// ---- Damaged content ----

// A copy of `path` at `copy`: its first `keep` share, with `zeroed` of its
// size zeroed from `at` on (shares of the size).
std::string Spoiled(const std::string& path, const std::string& copy, double keep, double at = 0, double zeroed = 0)
{
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(path);
    const std::size_t size = bytes.size();
    // With 1,000,000 bytes, `at` 0.4 and `zeroed` 0.1, about 100,000 bytes from 400,000 on are
    // blanked, and the end is held to the file's size. The zeros come before the cut, so both
    // shares refer to the whole file and not to what is kept. The defaults blank nothing.
    const std::size_t from = static_cast<std::size_t>(size * at);
    std::fill(bytes.begin() + from, bytes.begin() + std::min(size, from + static_cast<std::size_t>(size * zeroed)), 0);
    bytes.resize(static_cast<std::size_t>(size * keep));
    media_fixtures::WriteFileBytes(copy, bytes);
    return copy;
}

// Files whose content is damaged, though every byte of them can be read to
// the end: exit 9, with the evidence in the report, the JSON line and the
// message, which names the file.
TEST_F(InspectTest, DamagedContentHasItsOwnStatusAndItsEvidence)
{
    const std::string mkv = SharedClip(Clip("matroska").Seconds(3));
    const std::string flv = SharedClip(Clip("flv").Seconds(3));
    const std::string ts = SharedClip(Clip("mpegts").Seconds(3));
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> evidence;  // parts of the evidence, in order
    };
    // The zeroed Matroska file has to stay first: the check of lost time at the end of the test
    // reads cases[0] and compares it with the intact Matroska clip.
    std::vector<Case> cases = {
        {"Matroska, 10 % zeroed at 40 %",
         Spoiled(mkv, s_dir->File("zeroed.mkv"), 1, 0.4, 0.1),
         {"stream 0 lost ", "stream 1 lost ", "FFmpeg logged 1 error (the first: ERROR matroska,webm: "}},
        {"Matroska cut in half",
         Spoiled(mkv, s_dir->File("half.mkv"), 0.5),
         {"the packets end at 1.", "the container's duration runs to 3.", "File ended prematurely"}},
        {"FLV cut to 10 %",
         Spoiled(flv, s_dir->File("tenth.flv"), 0.1),
         {"the packets end at 0.", "the container's duration runs to 3.", "1 packet flagged corrupt"}},
        // Only FFmpeg's word that a packet was corrupt and the frames
        // missing right after it tell: the zeroed bytes hold no sync byte,
        // so no read fails and FFmpeg logs no error. The audio parser drops
        // the packet's flag.
        {"MPEG-TS, 5 % zeroed at 50 %",
         Spoiled(ts, s_dir->File("zeroed.ts"), 1, 0.5, 0.05),
         {"stream 1 lost ", "FFmpeg called 1 packet corrupt while reading"}},
    };
    // Cases that need an encoder FFmpeg may lack are added when it is there, so the rest of the
    // test does not depend on it.
    if (media_fixtures::HasEncoder("libx264")) {
        // H.264's parser keeps the flag.
        const std::string avc = SharedClip(Clip("mpegts").Seconds(3).Args("-c:v libx264 -bf 2"));
        cases.push_back({"MPEG-TS of H.264, 5 % zeroed at 50 %",
                         Spoiled(avc, s_dir->File("zeroed-avc.ts"), 1, 0.5, 0.05),
                         {"stream 0 lost ", "packet flagged corrupt by the demuxer"}});
    }
    if (media_fixtures::HasEncoder("libvpx") && media_fixtures::HasEncoder("libopus")) {
        const std::string webm =
            SharedClip(Clip("webm").Seconds(3).Args("-c:v libvpx -deadline realtime -c:a libopus"));
        cases.push_back({"WebM cut to 10 %",
                         Spoiled(webm, s_dir->File("tenth.webm"), 0.1),
                         {"the packets end at 0.", "the container's duration runs to 3."}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Inspect({c.path});
        EXPECT_EQ(9, run.exitCode) << Describe(run);
        const std::string damage = Section(run.out, "Damage:");
        EXPECT_EQ("yes", Field(damage, "read to the end")) << damage;
        EXPECT_EQ("damaged", Field(damage, "content")) << damage;
        const std::string message = Quoted(c.path) + " was read to its end, but its content is damaged: ";
        EXPECT_TRUE(Contains(run.err, "ffwrapper-inspect: " + message)) << run.err;
        // Each part is searched from where the one before was found, so the evidence must come in
        // the order listed and not merely be there. After a miss `at` is npos, and the loop ends
        // instead of reporting the later parts as missing too.
        std::string::size_type at = 0;
        for (const std::string& part : c.evidence) {
            at = damage.find(part, at);
            EXPECT_NE(std::string::npos, at) << part << "\n" << damage;
            if (at == std::string::npos) break;
        }

        // The same file once more as JSON. Status, verdict and message must agree with the text
        // report, and the message has to stand at the very start of the error field.
        const json report = ParseJson(Inspect({"--json", c.path}).out);
        EXPECT_EQ(9, report.at("exit_status"));
        EXPECT_EQ("damaged", report.at("damage").at("content"));
        EXPECT_TRUE(report.at("damage").at("read_to_end"));
        EXPECT_EQ(0u, report.at("error").get<std::string>().find(message)) << report.at("error");
        // The text lists the same evidence.
        for (const json& evidence : report.at("damage").at("evidence"))
            EXPECT_TRUE(Contains(damage, "\n    " + evidence.get<std::string>() + "\n")) << evidence << damage;
        EXPECT_FALSE(report.at("damage").at("evidence").empty());
    }
    // Time lost inside the file is lost by every stream there, and the
    // packets that never came are the intact file's.
    const json zeroed = ParseJson(Inspect({"--json", cases[0].path}).out);
    const DirectRead intact = ReadDirectly(mkv);
    for (const json& stream : zeroed.at("damage").at("streams")) {
        const int index = stream.at("index");
        const std::int64_t missing =
            intact.counts.at(index) - zeroed.at("reading").at("streams").at(index).at("packets").get<std::int64_t>();
        // A video frame lasts 1/25 s, and an AAC packet of 1024 samples at 44100 Hz about 0.0232
        // s. The number of missing packets times that length must match the reported loss to
        // within one packet: ten missing frames have to read as 0.36 to 0.44 s.
        const double packet = index == 0 ? 0.04 : 1024.0 / 44100;
        EXPECT_GT(missing, 0);
        EXPECT_NEAR(missing * packet, stream.at("skipped_seconds").get<double>(), packet) << stream.dump();
        ASSERT_EQ(1u, stream.at("skipped_time").size()) << stream.dump();
    }
}

// However odd, an intact file is never called damaged, and loses no time:
// every container of the tests, a deliberate gap in the time stamps, two
// recordings joined, streams that start late or appear while reading.
TEST_F(InspectTest, IntactFilesAreNeverCalledDamaged)
{
    std::vector<std::string> files = {s_ts, s_mp4};
    for (const char* container : {"matroska", "flv", "avi", "mpeg", "vob", "wav", "ogg"})
        files.push_back(SharedClip(Clip(container)));
    if (media_fixtures::HasEncoder("libmp3lame"))
        files.push_back(SharedClip(Clip("mp3").NoVideo().AudioCodec("libmp3lame")));
    if (media_fixtures::HasEncoder("libx264")) files.push_back(SharedClip(Clip("mp4").Args("-c:v libx264 -bf 3")));
    // 5 s without packets after the first 2 s, in each stream.
    const std::string gap = s_dir->File("gap.mkv");
    // From 2 s on the time stamps of both streams move by 5 s, in the video counted in units of
    // the time base and in the audio in samples. Both get the same hole though no packet is
    // missing, so it must count as a gap, which the end of the test checks, and not as lost time.
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "\"testsrc=size=160x120:rate=25:duration=4,setpts='if(gte(T,2),PTS+5/TB,PTS)'\" -f lavfi -i "
        "\"sine=duration=4,asetpts='if(gte(T,2),PTS+5*SR,PTS)'\" -c:v mpeg4 -c:a aac " +
        Quoted(gap));
    files.push_back(gap);
    // Audio that starts 2 s in.
    const std::string late = s_dir->File("late-audio.mkv");
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
        "-f lavfi -i sine=duration=1 -filter_complex \"[1:a]adelay=2000|2000[a]\" -map 0:v -map \"[a]\" "
        "-c:v mpeg4 -c:a aac " +
        Quoted(late));
    files.push_back(late);
    // Two recordings joined, the second 20 s later; and an audio stream
    // that appears only after the part probing reads.
    const std::string first = SharedClip(Clip("mpegts").NoAudio().Args("-g 10 -bf 0"));
    const std::string second = SharedClip(Clip("mpegts").NoAudio().Args("-g 10 -bf 0 -output_ts_offset 20"));
    const std::string audio = SharedClip(Clip("mpegts").NoVideo().Args("-mpegts_start_pid 0x200"));
    std::vector<std::uint8_t> joined = media_fixtures::ReadFileBytes(first);
    // `joined` keeps growing: the first file written holds the two video clips, the second those
    // and the audio behind them. The number in the name is files.size(), which grows with each
    // push, so the names differ.
    for (const std::string& part : {second, audio}) {
        const std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(part);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
        const std::string path = s_dir->File("joined-" + std::to_string(files.size()) + ".ts");
        media_fixtures::WriteFileBytes(path, joined);
        files.push_back(path);
    }

    // One run over all of them for each form of the report: the tool reports
    // each of several files as it reports that file alone.
    for (const char* reader : {"fixed", "resync"}) {
        SCOPED_TRACE(reader);
        std::vector<std::string> args = {"--json", "--reader", reader};
        args.insert(args.end(), files.begin(), files.end());
        const ToolRun run = Inspect(args);
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        const std::vector<json> reports = JsonLines(run.out);
        ASSERT_EQ(files.size(), reports.size()) << run.out;
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            const json& report = reports[i];
            EXPECT_EQ(files[i], report.at("file"));
            EXPECT_EQ(0, report.at("exit_status"));
            const json& damage = report.at("damage");
            EXPECT_EQ("intact", damage.at("content")) << damage.dump();
            EXPECT_TRUE(damage.at("evidence").empty()) << damage.dump();
            EXPECT_TRUE(damage.at("skipped_time").empty()) << damage.dump();
            for (const json& stream : damage.at("streams")) {
                EXPECT_EQ(0, stream.at("skipped_seconds").get<double>()) << stream.dump();
                EXPECT_EQ(0, stream.at("index_missing")) << stream.dump();
            }
        }
    }
    const ToolRun text = Inspect(files);
    EXPECT_EQ(0, text.exitCode) << Describe(text);
    const std::vector<std::string> reports = TextReports(text.out);
    ASSERT_EQ(files.size(), reports.size()) << text.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ("intact", Field(Section(reports[i], "Damage:"), "content")) << reports[i];
        EXPECT_EQ("none", Field(Section(reports[i], "Damage:"), "skipped time")) << reports[i];
    }
    // The gap and the join are there, counted as gaps.
    const json gapped = ParseJson(Inspect({"--json", gap}).out);
    for (const json& stream : gapped.at("reading").at("streams"))
        EXPECT_EQ(1, stream.at("gaps")) << gapped.at("reading").dump();
}

// Where each packet of stream 0 lies in the file, in the demuxer's order.
struct PacketPlace {
    // FFmpeg gives -1 where it does not know a packet's place. The offsets are used as they come
    // to overwrite bytes, so this is for containers whose demuxer fills them in.
    std::int64_t pos;
    std::int64_t size;
};
std::vector<PacketPlace> VideoPackets(const std::string& path)
{
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    // Positions and sizes come from the demuxer alone, so the packets are read straight after
    // opening, without probing the streams first.
    std::vector<PacketPlace> places;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == 0) places.push_back({packet->pos, packet->size});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return places;
}

// A copy of `path` at `copy` with `bytes` written at `at`.
std::string Overwritten(const std::string& path, const std::string& copy, std::int64_t at,
                        const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> content = media_fixtures::ReadFileBytes(path);
    // `at` plus the length of `bytes` must stay within the file: the copy writes over bytes that
    // are there and does not make the file longer, which keeps the container's other offsets true.
    std::copy(bytes.begin(), bytes.end(), content.begin() + at);
    media_fixtures::WriteFileBytes(copy, content);
    return copy;
}

// Zeros written over the bytes inside H.264 and HEVC packets of MP4,
// Matroska and FLV leave every read whole and every time stamp true; only
// the NAL units show them. Intact clips full of zero-ish bytes (flat black
// frames coded losslessly, low-delay and intra-refresh streams, MPEG-TS,
// whose start codes may have zeros between them) stay intact.
TEST_F(InspectTest, ZeroedBytesInsideNalUnitsAreDamage)
{
    if (!media_fixtures::HasEncoder("libx264") || !media_fixtures::HasEncoder("libx265"))
        GTEST_SKIP() << "needs libx264 and libx265";
    // Writes a clip from a generated picture and a sine tone, both cut to the same length.
    // `source` is put in double quotes for the shell, `args` goes in as it is, and the ending of
    // `name` chooses the container.
    auto make = [&](const std::string& name, const std::string& source, const std::string& args,
                    const std::string& seconds = "2") {
        const std::string path = s_dir->File(name);
        media_fixtures::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + source +
                                   "\" -f lavfi -i sine=duration=" + seconds + " -t " + seconds + " " + args +
                                   " -c:a aac " + Quoted(path));
        return path;
    };
    const std::string pattern = "testsrc2=size=320x240:rate=25";
    const std::string black = "color=black:size=320x240:rate=25";
    const std::string black720 = "color=black:size=1280x720:rate=25";
    const std::string x265 = "-c:v libx265 -x265-params log-level=error";
    // The clips whose units only need to be HEVC's, however well coded.
    const std::string x265Fast = "-preset ultrafast " + x265;
    struct Intact {
        const char* name;
        std::string path;
        bool spoiled = false;  // a copy with zeros inside a packet is among the damaged cases
    };
    std::vector<Intact> intact = {
        {"H.264 in MP4, B-frames", make("nal-avc.mp4", pattern, "-c:v libx264 -bf 2"), true},
        {"H.264 in Matroska, zero latency", make("nal-avc.mkv", pattern, "-c:v libx264 -tune zerolatency"), true},
        {"H.264 in FLV, intra refresh", make("nal-avc.flv", pattern, "-c:v libx264 -intra-refresh 1 -g 25"), true},
        {"H.264 in MP4, lossless black", make("nal-black.mp4", black, "-c:v libx264 -qp 0")},
        {"H.264 in FLV, lossless black", make("nal-black.flv", black, "-c:v libx264 -qp 0")},
        {"H.264 in MPEG-TS", make("nal-avc.ts", pattern, "-c:v libx264")},
        {"HEVC in MP4", make("nal-hevc.mp4", pattern, x265Fast), true},
        {"HEVC in Matroska, lossless", make("nal-hevc.mkv", pattern, x265Fast + ":lossless=1"), true},
        {"HEVC in MP4, lossless black", make("nal-black-hevc.mp4", black, x265 + ":lossless=1")},
        // Flat intra frames of 720p code to fewer bytes than their bins allow:
        // the encoders append cabac_zero_words (00 00 03, over and over).
        // Every such frame has them: a few frames are enough, and 720p is
        // the dearest picture to encode here.
        {"H.264 in MP4, cabac_zero_words", make("nal-czw.mp4", black720, "-c:v libx264 -qp 0 -g 1", "0.4")},
        {"HEVC in Matroska, cabac_zero_words", make("nal-czw-hevc.mkv", black720, x265 + ":lossless=1", "0.4")},
        {"H.264 in FLV, CBR with filler units",
         make("nal-hrd.flv", pattern,
              "-c:v libx264 -x264-params nal-hrd=cbr -b:v 300k -minrate 300k -maxrate 300k -bufsize 100k")},
    };
    // Encoders that pad their units with zeros before the next start code:
    // turned into length prefixes, the zeros end the units (64 of them
    // before every start code of an Annex B stream, remuxed into MP4).
    const std::string annexB = s_dir->File("nal-avc.h264");
    media_fixtures::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + pattern +
                               "\" -t 2 -c:v libx264 -f h264 " + Quoted(annexB));
    const std::vector<std::uint8_t> raw = media_fixtures::ReadFileBytes(annexB);
    const std::vector<std::uint8_t> startCode = {0, 0, 0, 1};
    std::vector<std::uint8_t> padded;
    // Copies the stream byte by byte and puts 64 zeros before each 00 00 00 01. The test of the
    // remaining length comes first, so std::equal does not read past the end in the last three
    // bytes.
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw.size() - at >= startCode.size() && std::equal(startCode.begin(), startCode.end(), raw.begin() + at))
            padded.insert(padded.end(), 64, 0);
        padded.push_back(raw[at]);
    }
    media_fixtures::WriteFileBytes(s_dir->File("nal-padded.h264"), padded);
    const std::string remuxed = s_dir->File("nal-padded.mp4");
    media_fixtures::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                               Quoted(s_dir->File("nal-padded.h264")) + " -c copy " + Quoted(remuxed));
    intact.push_back({"H.264 in MP4, zeros after its units", remuxed});
    // FFmpeg's FLV muxer takes HEVC from 6.1 on.
    if (LIBAVFORMAT_VERSION_MAJOR >= 61)
        intact.push_back({"HEVC in FLV", make("nal-hevc.flv", pattern, x265Fast), true});
    // One run over all the intact clips, one over the damaged ones in each
    // form: each file of several is reported as it is alone.
    std::vector<std::string> intactArgs = {"--json"};
    for (const Intact& c : intact)
        intactArgs.push_back(c.path);
    const ToolRun intactRun = Inspect(intactArgs);
    EXPECT_EQ(0, intactRun.exitCode) << Describe(intactRun);
    const std::vector<json> intactReports = JsonLines(intactRun.out);
    ASSERT_EQ(intact.size(), intactReports.size()) << intactRun.out;
    for (std::size_t i = 0; i < intact.size(); ++i) {
        SCOPED_TRACE(intact[i].name);
        EXPECT_EQ(intact[i].path, intactReports[i].at("file"));
        EXPECT_EQ(0, intactReports[i].at("exit_status"));
        const json& damage = intactReports[i].at("damage");
        EXPECT_TRUE(damage.at("evidence").empty()) << damage.dump();
        for (const json& stream : damage.at("streams")) {
            EXPECT_EQ(0, stream.at("zeroed_nal_packets")) << stream.dump();
            EXPECT_TRUE(stream.at("zeroed_nal_first_at").is_null()) << stream.dump();
            EXPECT_EQ(0, stream.at("overrun_nal_packets")) << stream.dump();
        }
    }

    struct Damaged {
        const char* name;
        std::string path;
        std::int64_t packets;  // of stream 0 with the damage
        std::int64_t firstAt;  // the first one's byte position
        bool overrun;          // a NAL length overruns the packet, else zeros inside a NAL unit
        bool alone;            // nothing else shows it: FFmpeg complains of no parse and no decode
    };
    std::vector<Damaged> damaged;
    // 256 zeros in the middle of the largest video packet of the second
    // second, which probing never decodes: inside its payload, whatever
    // header the container puts before it.
    for (const Intact& c : intact) {
        if (!c.spoiled) continue;
        const std::vector<PacketPlace> places = VideoPackets(c.path);
        // Takes the largest packet of the second half, that is of the clip's second second. With
        // more than 1024 bytes, 256 zeros from the middle on leave at least 256 bytes behind them,
        // so the run does not reach the packet's end, where zeros would pass as padding.
        const PacketPlace largest =
            *std::max_element(places.begin() + places.size() / 2, places.end(),
                              [](const PacketPlace& a, const PacketPlace& b) { return a.size < b.size; });
        ASSERT_GT(largest.size, 1024) << c.name;
        const std::string copy = s_dir->File("zeroed-" + c.path.substr(c.path.rfind('/') + 1));
        // The report gives the place where the damaged packet starts and not where the zeros do,
        // so largest.pos is expected though the zeros begin half a packet later.
        damaged.push_back({c.name,
                           Overwritten(c.path, copy, largest.pos + largest.size / 2, std::vector<std::uint8_t>(256, 0)),
                           1, largest.pos, false, true});
    }
    // In MP4 (the first clip) the packets are the mdat's bytes as they are:
    // from the middle of video packet 30 to the middle of packet 33, three
    // packets lose their start, the two between them all of it; and one
    // length prefix made to claim 1 GB. FFmpeg's parser complains of both.
    const std::vector<PacketPlace> mp4 = VideoPackets(intact[0].path);
    ASSERT_GT(mp4.size(), 33u);
    // The zeros run from the middle of packet 30 through 31 and 32 to the middle of 33. Three
    // packets are expected, the first of them 31: in packet 30 the zeros reach the end, and zeros
    // that end a unit are not taken for damage.
    const std::int64_t from = mp4[30].pos + mp4[30].size / 2;
    damaged.push_back({"H.264 in MP4, three packets and a half zeroed",
                       Overwritten(intact[0].path, s_dir->File("zeroed-span.mp4"), from,
                                   std::vector<std::uint8_t>(mp4[33].pos + mp4[33].size / 2 - from, 0)),
                       3, mp4[31].pos, false, false});
    // The byte lands on the highest byte of the packet's four-byte length, which then claims at
    // least 0x40000000, that is 1,073,741,824 bytes. The byte position expected is again the
    // packet's start.
    damaged.push_back({"H.264 in MP4, a NAL length overrun",
                       Overwritten(intact[0].path, s_dir->File("overrun.mp4"), mp4[30].pos, {0x40}), 1, mp4[30].pos,
                       true, false});

    std::vector<std::string> damagedPaths;
    for (const Damaged& c : damaged)
        damagedPaths.push_back(c.path);
    const ToolRun texts = Inspect(damagedPaths);
    EXPECT_EQ(9, texts.exitCode) << Describe(texts);
    const std::vector<std::string> textReports = TextReports(texts.out);
    ASSERT_EQ(damaged.size(), textReports.size()) << texts.out;
    // The list has just served for the text run. With --json in front it makes the JSON run, so
    // both sets of reports come in the order of `damaged`.
    damagedPaths.insert(damagedPaths.begin(), "--json");
    const ToolRun jsons = Inspect(damagedPaths);
    EXPECT_EQ(9, jsons.exitCode) << Describe(jsons);
    const std::vector<json> jsonReports = JsonLines(jsons.out);
    ASSERT_EQ(damaged.size(), jsonReports.size()) << jsons.out;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const Damaged& c = damaged[i];
        SCOPED_TRACE(c.name);
        const std::string section = Section(textReports[i], "Damage:");
        EXPECT_EQ("yes", Field(section, "read to the end")) << section;
        EXPECT_EQ("damaged", Field(section, "content")) << section;
        EXPECT_EQ("none", Field(section, "skipped time")) << section;
        const std::string what = c.overrun ? "a NAL unit longer than the packet" : "zeroed bytes inside a NAL unit";
        // Built for one packet or for several, "1 packet of stream 0 holds ..." against "3 packets
        // of stream 0 hold ...", and compared with a whole line of the evidence, indent included.
        const std::string evidence = std::to_string(c.packets) + (c.packets == 1 ? " packet" : " packets") +
                                     " of stream 0 " + (c.packets == 1 ? "holds " : "hold ") + what +
                                     " (the first at byte " + std::to_string(c.firstAt) + ")";
        EXPECT_TRUE(Contains(section, "\n    " + evidence + "\n")) << evidence << "\n" << section;

        const json& report = jsonReports[i];
        EXPECT_EQ(c.path, report.at("file"));
        EXPECT_EQ(9, report.at("exit_status"));
        const json& stream = report.at("damage").at("streams").at(0);
        EXPECT_EQ(c.packets, stream.at(c.overrun ? "overrun_nal_packets" : "zeroed_nal_packets")) << stream.dump();
        EXPECT_EQ(c.firstAt, stream.at(c.overrun ? "overrun_nal_first_at" : "zeroed_nal_first_at")) << stream.dump();
        const json& all = report.at("damage").at("evidence");
        EXPECT_FALSE(all.empty());
        if (all.empty()) continue;
        EXPECT_EQ(evidence, all.at(0)) << all.dump();
        // 256 zeros in a payload give FFmpeg nothing to complain of here, so the look inside the
        // NAL units has to be the only evidence. The larger damage may bring further lines, which
        // then stand behind this one.
        if (c.alone) {
            EXPECT_EQ(1u, all.size()) << all.dump();
        }
        // Every packet still came.
        EXPECT_EQ(VideoPackets(c.path).size(), report.at("reading").at("streams").at(0).at("packets"));
    }
}

// Time each stream lost at failing reads, from the packets around them:
// the video frames and audio frames that never came, in seconds, also where
// the demuxer's clock starts again after the damage (MP3).
TEST_F(InspectTest, SkippedTimeIsWhatEachStreamLost)
{
    struct Case {
        const char* name;
        std::string path;
        std::vector<double> packetSeconds;  // per stream
    };
    std::vector<Case> cases = {
        {"MPEG-TS", SharedClip(Clip("mpegts").Grain().Seconds(4)), {0.04, 1152.0 / 44100}},
    };
    if (media_fixtures::HasEncoder("libmp3lame")) {
        // 128 kbit/s are 16,000 bytes a second, so 30 s make about 480,000 bytes, and the failing
        // fifth is about 96,000 bytes or 6 s.
        ClipOptions mp3 = Clip("mp3").NoVideo().AudioCodec("libmp3lame").Seconds(30).Args("-b:a 128k");
        mp3.audioSource = "anoisesrc=sample_rate=44100";
        cases.push_back({"MP3", SharedClip(mp3), {1152.0 / 44100}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DirectRead intact = ReadDirectly(c.path);
        const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(c.path).size());
        const std::string range = std::to_string(size * 3 / 10) + ":" + std::to_string(size / 2);
        const ToolRun run = Inspect({"--json", "--fail-range", range, c.path});
        ASSERT_EQ(9, run.exitCode) << Describe(run);
        const json report = ParseJson(run.out);
        const json& streams = report.at("damage").at("streams");
        ASSERT_EQ(c.packetSeconds.size(), streams.size()) << report.at("damage").dump();
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Packets that the intact clip has and this run lacks. Times the length of a packet
            // they give the time lost: 230 missing packets of 1152 samples at 44100 Hz are about
            // 6.0 s. A margin of one and a half packets leaves room at the edges of the hole.
            const std::int64_t missing = intact.counts.at(static_cast<int>(i)) -
                                         report.at("reading").at("streams").at(i).at("packets").get<std::int64_t>();
            EXPECT_GT(missing, 0);
            EXPECT_NEAR(missing * c.packetSeconds[i], streams.at(i).at("skipped_seconds").get<double>(),
                        c.packetSeconds[i] * 1.5)
                << streams.at(i).dump();
            // It happened at the failing fifth.
            ASSERT_FALSE(streams.at(i).at("skipped_time").empty());
            const double begin = streams.at(i).at("skipped_time").at(0).at(0);
            const double duration = report.at("format").at("duration");
            const double start = report.at("format").at("start_time");
            // As a share of the duration, the lost time must begin near the 30 % where reads start
            // to fail. start_time is taken off first, as a clip's first time stamp need not be
            // zero.
            EXPECT_NEAR(0.3, (begin - start) / duration, 0.05) << streams.at(i).dump();
        }
        const std::string text =
            Field(Section(Inspect({"--fail-range", range, c.path}).out, "Damage:"), "skipped time");
        EXPECT_TRUE(Contains(text, " s of stream 0 (")) << text;
    }
}

TEST_F(InspectTest, JsonFollowsItsDocumentAndAgreesWithFFprobe)
{
    std::vector<std::string> clips = {s_ts,
                                      s_mp4,
                                      Shared("inspect-programs.ts", ProgramsClip),
                                      Shared("inspect-chapters.mkv", ChaptersClip),
                                      Shared("inspect-side-data.mkv", SideDataClip),
                                      Shared("inspect-rotated.mp4", RotatedClip)};
    // webm has to stay last, since the check of the VP8 profile after the loop takes clips.back().
    for (const char* container : {"matroska", "avi", "flv", "wav", "mpeg", "ogg", "webm"}) {
        ClipOptions options = Clip(container);
        options.video = std::string(container) != "wav";
        // VP8's profile is a number ffprobe gives as it is.
        if (options.container == "webm") {
            // WebM allows only certain codecs, so the clip gets VP8 and Vorbis instead of the
            // defaults.
            options.videoCodec = "libvpx";
            options.audioCodec = "libvorbis";
        }
        clips.push_back(SharedClip(options));
    }
    std::map<std::string, int> seen;
    for (const std::string& clip : clips) {
        SCOPED_TRACE(clip);
        const ToolRun run = Inspect({"--json", "--packets", clip});
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        ASSERT_EQ(1, std::count(run.out.begin(), run.out.end(), '\n')) << "one line per file";
        const json ours = ParseJson(run.out);
        CheckAgainstDocument(ours, seen);
        EXPECT_EQ(0, ours.at("exit_status"));
        EXPECT_EQ(true, ours.at("damage").at("read_to_end"));
        EXPECT_EQ(ReadDirectly(clip).printed.size(), ours.at("packets").size());

        const ToolRun probe =
            Shell("ffprobe -v error -count_packets -show_format -show_streams -of json " + Quoted(clip));
        ASSERT_EQ(0, probe.exitCode) << Describe(probe);
        const json theirs = ParseJson(probe.out);
        int compared = 0;
        const json& format = ours.at("format");
        for (const char* key :
             {"format_name", "format_long_name", "nb_streams", "size", "start_time", "duration", "bit_rate", "tags"}) {
            if (theirs.at("format").contains(key))
                ExpectSameFact(std::string("format.") + key, format.at(key), theirs.at("format").at(key), compared);
        }
        // A lower bound on the facts compared, because nulls in the report and keys that ffprobe
        // leaves out are passed over without a failure.
        EXPECT_GE(compared, 6);
        ASSERT_EQ(theirs.at("streams").size(), ours.at("streams").size());
        for (std::size_t i = 0; i < ours.at("streams").size(); ++i) {
            const json& stream = ours.at("streams").at(i);
            const json& other = theirs.at("streams").at(i);
            int streamCompared = 0;
            // Goes through the tool's fields and looks each up at ffprobe. A field that ffprobe
            // does not give is passed over, and of the dispositions the default one is compared by
            // itself below.
            for (const auto& item : stream.items()) {
                // Side data has a test of its own (ffprobe writes the matrix as text).
                if (item.key() == "framework" || item.key() == "disposition" || item.key() == "side_data_list" ||
                    !other.contains(item.key())) {
                    continue;
                }
                ExpectSameFact("stream " + std::to_string(i) + " " + item.key(), item.value(), other.at(item.key()),
                               streamCompared);
            }
            ExpectSameFact("disposition.default", stream.at("disposition").at("default"),
                           other.at("disposition").at("default"), streamCompared);
            EXPECT_GE(streamCompared, 10) << stream.dump();
        }
    }
    EXPECT_EQ("0", ParseJson(Inspect({"--json", clips.back()}).out).at("streams").at(0).at("profile"));

    // Damage, --compare and a pipe fill the rest of the fields.
    const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(s_ts).size());
    // Reads fail over 4096 bytes in the middle, where the plain reader ends. This fills the parts
    // that an intact file leaves empty: the failed reads, the error, and the counts of the
    // comparison pass. Those must equal the main pass, as both use the plain reader here.
    const ToolRun damaged = Inspect({"--json", "--compare", "--reader", "plain", "--fail-range",
                                     std::to_string(size / 2) + ":" + std::to_string(size / 2 + 4096), s_ts});
    ASSERT_EQ(5, damaged.exitCode) << Describe(damaged);
    const json report = ParseJson(damaged.out);
    CheckAgainstDocument(report, seen);
    EXPECT_EQ(5, report.at("exit_status"));
    EXPECT_TRUE(Contains(report.at("error").get<std::string>(), "reading stopped before the end")) << report.dump();
    EXPECT_FALSE(report.at("damage").at("read_to_end"));
    EXPECT_EQ(size / 2, report.at("damage").at("failed_reads").at(0).at("position"));
    EXPECT_EQ(report.at("reading").at("packets"), report.at("damage").at("plain").at("packets"));

    const ToolRun piped = Shell("cat " + Quoted(s_ts) + " | " + Quoted(FFWRAPPER_INSPECT_PATH) + " --json -");
    ASSERT_EQ(0, piped.exitCode) << Describe(piped);
    const json pipeReport = ParseJson(piped.out);
    CheckAgainstDocument(pipeReport, seen);
    EXPECT_TRUE(pipeReport.at("format").at("size").is_null());

    const ToolRun missing = Inspect({"--json", s_dir->File("missing.ts")});
    EXPECT_EQ(3, missing.exitCode);
    const json failure = ParseJson(missing.out);
    EXPECT_EQ(3, failure.at("exit_status"));
    EXPECT_TRUE(Contains(failure.at("error").get<std::string>(), "No such file")) << failure.dump();

    const ToolRun headers = Inspect({"--json", "--headers-only", s_ts});
    ASSERT_EQ(0, headers.exitCode) << Describe(headers);
    CheckAgainstDocument(ParseJson(headers.out), seen);

    // Every row of the document was met in some report (those of text that
    // is not UTF-8 in JsonStaysValidAndExactForBytesThatAreNotUtf8).
    for (const DocumentedField& field : DocumentedFields()) {
        // These two groups of rows need special files and are met in other tests. For the rest a
        // count of zero means that no report of this test held the field: either the document
        // names something the tool does not write, or the clips above do not bring it about.
        if (field.path.rfind("non_utf8", 0) == 0 || field.path.rfind("damage.unidentified_streams[", 0) == 0) continue;
        EXPECT_GT(seen[field.path], 0) << field.path << " never appeared";
    }
}

// ffprobe's time stamp (start_pts, duration_ts, start, end) in seconds,
// rounded once: what the report must print.
double ExpectedSeconds(const json& ts, const std::string& timeBase)
{
    // The product is made in integers and one division follows, so the result is rounded a single
    // time: 1001 with the base 1/1000 is 1001 / 1000 = 1.001. Multiplying by an already rounded
    // 0.001 can end in 1.0010000000000001, which the test below looks for. The product has to fit
    // in 64 bits.
    const std::string::size_type slash = timeBase.find('/');
    const std::int64_t num = std::stoll(timeBase.substr(0, slash));
    const std::int64_t den = std::stoll(timeBase.substr(slash + 1));
    return static_cast<double>(ts.get<std::int64_t>() * num) / static_cast<double>(den);
}

TEST_F(InspectTest, ProgramsChaptersSideDataAndExactTimesAgreeWithFFprobe)
{
    struct Clip {
        std::string path;
        std::vector<std::string> textLines;  // in the text report
    };
    const std::vector<Clip> clips = {
        {Shared("inspect-programs.ts", ProgramsClip),
         {"Programs: 2", "  program 1:        id 1, PMT PID 4096, PCR PID 336, streams 0, First",
          "  program 2:        id 2, PMT PID 4097, PCR PID 352, streams 1, Second", "  stream id:        0x150",
          "  stream id:        0x160"}},
        {Shared("inspect-chapters.mkv", ChaptersClip),
         {"Chapters: 2", "  chapter 0:        0.000-0.500 s First", "  chapter 1:        0.500-1.001 s Second"}},
        {Shared("inspect-side-data.mkv", SideDataClip),
         {"  side data:        Stereo 3D: type side by side, inverted 0",
          "  side data:        Spherical Mapping: projection equirectangular, yaw 45.0, pitch -10.0, roll 0.0",
          "  side data:        Content light level metadata: max_content 1000, max_average 400",
          "  side data:        Mastering display metadata: red_x "}},
        {Shared("inspect-rotated.mp4", RotatedClip), {"  side data:        Display Matrix: rotation "}},
        // Matroska leaves some AAC packets without a duration.
        {SharedClip(media_fixtures::ClipOptions()), {}},
    };
    // These count what the loop really compared. The clips differ in what they hold and the checks
    // below skip absent fields, so the minimums at the end keep the test from passing on nothing.
    int unknownDurations = 0;
    int sideData = 0;
    int exactTimes = 0;
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.path);
        const ToolRun text = Inspect({"--headers-only", clip.path});
        ASSERT_EQ(0, text.exitCode) << Describe(text);
        for (const std::string& line : clip.textLines)
            EXPECT_TRUE(Contains(text.out, "\n" + line)) << line << "\n" << text.out;

        const ToolRun run = Inspect({"--json", "--packets", clip.path});
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        const json ours = ParseJson(run.out);
        const ToolRun probe =
            Shell("ffprobe -v error -show_format -show_streams -show_programs -show_chapters -show_packets -of json " +
                  Quoted(clip.path));
        ASSERT_EQ(0, probe.exitCode) << Describe(probe);
        const json theirs = ParseJson(probe.out);

        EXPECT_EQ(std::stoi(theirs.at("format").at("probe_score").dump()), ours.at("format").at("probe_score"));
        EXPECT_EQ(std::stoi(theirs.at("format").at("nb_programs").dump()), ours.at("format").at("nb_programs"));
        const json& programs = ours.at("programs");
        ASSERT_EQ(theirs.at("programs").size(), programs.size());
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const json& other = theirs.at("programs").at(i);
            for (const char* key : {"program_id", "program_num", "nb_streams", "pmt_pid", "pcr_pid", "tags"})
                EXPECT_EQ(other.at(key), programs.at(i).at(key)) << key;
            // ffprobe lists whole streams under a program, the tool their indexes. The indexes are
            // gathered from ffprobe's list, so the comparison covers their order as well.
            json indexes = json::array();
            for (const json& stream : other.at("streams"))
                indexes.push_back(stream.at("index"));
            EXPECT_EQ(indexes, programs.at(i).at("stream_indexes"));
        }
        const json& chapters = ours.at("chapters");
        ASSERT_EQ(theirs.at("chapters").size(), chapters.size());
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            const json& other = theirs.at("chapters").at(i);
            for (const char* key : {"id", "time_base", "start", "end", "tags"})
                EXPECT_EQ(other.at(key), chapters.at(i).at(key)) << key;
            // Exactly, not within a margin: 1.001, never 1.0010000000000001.
            EXPECT_EQ(ExpectedSeconds(other.at("start"), other.at("time_base")), chapters.at(i).at("start_time"));
            EXPECT_EQ(ExpectedSeconds(other.at("end"), other.at("time_base")), chapters.at(i).at("end_time"));
            EXPECT_FALSE(Contains(run.out, "1.0010000000000001")) << run.out;
            exactTimes += 2;
        }

        ASSERT_EQ(theirs.at("streams").size(), ours.at("streams").size());
        for (std::size_t i = 0; i < ours.at("streams").size(); ++i) {
            const json& stream = ours.at("streams").at(i);
            const json& other = theirs.at("streams").at(i);
            const std::string base = other.at("time_base");
            if (other.contains("start_pts")) {
                EXPECT_EQ(ExpectedSeconds(other.at("start_pts"), base), stream.at("start_time"));
                ++exactTimes;
            }
            if (other.contains("duration_ts")) {
                EXPECT_EQ(ExpectedSeconds(other.at("duration_ts"), base), stream.at("duration"));
                ++exactTimes;
            }
            // Stands in for a list that ffprobe does not give, so the size check also catches side
            // data that the tool alone reports. It must outlive `list`, which is a reference to it
            // or to ffprobe's array.
            const json none = json::array();
            const json& list = other.contains("side_data_list") ? other.at("side_data_list") : none;
            ASSERT_EQ(list.size(), stream.at("side_data_list").size()) << stream.dump();
            for (std::size_t k = 0; k < list.size(); ++k) {
                const json& entry = stream.at("side_data_list").at(k);
                // Every field we give as ffprobe gives it (a newer ffprobe
                // gives more of some kinds, such as the views of Stereo 3D).
                for (const auto& ours : entry.items()) {
                    ASSERT_TRUE(list.at(k).contains(ours.key())) << ours.key() << " in " << list.at(k).dump();
                    const json& probed = list.at(k).at(ours.key());
                    if (ours.key() == "displaymatrix") {
                        // ffprobe: three rows of three numbers after a line feed each.
                        std::vector<std::int64_t> numbers;
                        std::istringstream rows(probed.get<std::string>());
                        for (std::string row; std::getline(rows, row);) {
                            // A row of the matrix reads like "00000000: 0 65536 0", and what
                            // stands up to the colon is dropped. On a line without a colon npos +
                            // 1 wraps to 0, so the whole line is read, and the empty first line
                            // adds no number.
                            std::istringstream words(row.substr(row.find(':') + 1));
                            for (std::int64_t n; words >> n;)
                                numbers.push_back(n);
                        }
                        EXPECT_EQ(json(numbers), ours.value());
                    } else if (ours.value().is_number()) {
                        // ffprobe truncates degrees to whole numbers.
                        EXPECT_EQ(probed.get<std::int64_t>(), static_cast<std::int64_t>(ours.value())) << ours.key();
                    } else {
                        EXPECT_EQ(probed, ours.value()) << ours.key();
                    }
                    ++sideData;
                }
            }
        }

        // A packet duration FFmpeg does not know is null where ffprobe has none.
        ASSERT_EQ(theirs.at("packets").size(), ours.at("packets").size());
        for (std::size_t i = 0; i < ours.at("packets").size(); ++i) {
            const json& other = theirs.at("packets").at(i);
            const json& duration = ours.at("packets").at(i).at("duration");
            if (other.contains("duration")) {
                EXPECT_EQ(other.at("duration"), duration) << i;
            } else {
                EXPECT_TRUE(duration.is_null()) << i << ": " << duration;
                ++unknownDurations;
            }
        }
    }
    // Rotation, the two mastering rows, light level, stereo, spherical and
    // CPB properties all compared.
    EXPECT_GE(sideData, 20);
    EXPECT_GE(exactTimes, 10);
    EXPECT_GT(unknownDurations, 0);
}

TEST_F(InspectTest, HeadersOnlyProbesWithoutThePacketPass)
{
    const ToolRun full = Inspect({"--json", s_ts});
    const ToolRun headers = Inspect({"--json", "--headers-only", s_ts});
    ASSERT_EQ(0, full.exitCode) << Describe(full);
    ASSERT_EQ(0, headers.exitCode) << Describe(headers);
    json ours = ParseJson(headers.out);
    json all = ParseJson(full.out);
    EXPECT_TRUE(ours.at("reading").is_null());
    EXPECT_TRUE(ours.at("damage").is_null());
    EXPECT_EQ(all.at("format"), ours.at("format"));
    ASSERT_EQ(all.at("streams").size(), ours.at("streams").size());
    for (std::size_t i = 0; i < ours.at("streams").size(); ++i) {
        EXPECT_TRUE(ours.at("streams").at(i).at("nb_read_packets").is_null());
        EXPECT_GT(all.at("streams").at(i).at("nb_read_packets"), 0);
        // The number of packets read is the one stream field that needs the packet pass. It is
        // taken out of both reports, and the rest of the stream must then be equal.
        ours["streams"][i].erase("nb_read_packets");
        all["streams"][i].erase("nb_read_packets");
        EXPECT_EQ(all.at("streams").at(i), ours.at("streams").at(i));
    }

    const ToolRun text = Inspect({"--headers-only", s_mp4});
    ASSERT_EQ(0, text.exitCode) << Describe(text);
    EXPECT_TRUE(Contains(text.out, "Container: mov,mp4")) << text.out;
    EXPECT_FALSE(Section(text.out, "Stream 1: audio").empty()) << text.out;
    EXPECT_FALSE(Contains(text.out, "\nPackets")) << text.out;
    EXPECT_FALSE(Contains(text.out, "\nDamage:")) << text.out;

    // Bytes that fail to read from a third of the file on: probing stops
    // well before them, the packet pass would not.
    media_fixtures::ClipOptions options;
    options.grain = true;
    options.seconds = 8;
    const std::string big = SharedClip(options);
    const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(big).size());
    // 2 << 20 is 2 MiB. The clip must be this large for its second third to lie behind what
    // probing reads; in a small clip probing itself could run into the failing bytes.
    ASSERT_GT(size, 2 << 20);
    const std::string range = std::to_string(size / 3) + ":" + std::to_string(size);
    const ToolRun unread = Inspect({"--headers-only", "--fail-range", range, big});
    EXPECT_EQ(0, unread.exitCode) << Describe(unread);
    // The same range without --headers-only. The packet pass runs into it and ends with exit 5,
    // which shows that the run before succeeded because it did not read that far.
    const ToolRun read = Inspect({"--fail-range", range, big});
    EXPECT_EQ(5, read.exitCode) << Describe(read);
}

TEST_F(InspectTest, AStreamThatDoesNotExistIsAUsageErrorInEveryMode)
{
    const TempDir out;
    const std::vector<std::vector<std::string>> modes = {
        {"--packets"},          {"--packets", "--json"}, {"--dump-frames", "1", "--out", out.Path()},
        {"--resample", "8000"}, {"--subtitles"},
    };
    // An audio-only FLV may still add a stream while reading: its packets
    // are read before the verdict.
    media_fixtures::ClipOptions flvOptions;
    flvOptions.container = "flv";
    flvOptions.video = false;
    const std::string flv = SharedClip(flvOptions);
    for (const std::string& file : {s_ts, s_mp4, flv}) {
        for (std::vector<std::string> args : modes) {
            SCOPED_TRACE(args[0] + " " + file);
            args.insert(args.end(), {"--stream", "9", file});
            const ToolRun run = Inspect(args);
            EXPECT_EQ(2, run.exitCode) << Describe(run);
            // The message names the last stream index: 0 for the FLV with audio alone, 1 for the
            // two clips with video and audio.
            const std::string last = file == flv ? "0" : "1";
            EXPECT_TRUE(Contains(run.err, "--stream 9: '" + file + "' has no stream 9 (streams 0 to " + last + ")"))
                << run.err;
            // args[1] exists in each mode: it is --json in the second one, and where a mode has a
            // single option it is the --stream added above.
            if (Contains(args[1], "--json")) {
                EXPECT_EQ(2, ParseJson(run.out).at("exit_status")) << run.out;
            } else if (file == s_mp4) {
                // MP4 streams are all known after probing: no packet is read.
                EXPECT_FALSE(Contains(run.out, "\nPackets")) << run.out;
            }
        }
    }
    EXPECT_TRUE(FilesIn(out.Path()).empty());
}

TEST_F(InspectTest, VersionAndFFmpegsLevelNames)
{
    const ToolRun version = Inspect({"--version"});
    ASSERT_EQ(0, version.exitCode) << Describe(version);
    EXPECT_TRUE(Contains(version.out, "ffwrapper-inspect ")) << version.out;
    EXPECT_TRUE(Contains(version.out, "\nlibFFWrapper ")) << version.out;
    // The FFmpeg that is loaded, asked at run time as this test asks it.
    EXPECT_TRUE(Contains(version.out, std::string("\nFFmpeg ") + av_version_info() + "\n")) << version.out;
    // The version is one packed integer, which the macros take apart for the dotted form.
    // avcodec_version() answers for the library that is loaded, not for the headers the test was
    // built with.
    const unsigned int codec = avcodec_version();
    EXPECT_TRUE(Contains(version.out, " / " + std::to_string(AV_VERSION_MAJOR(codec)) + "." +
                                          std::to_string(AV_VERSION_MINOR(codec)) + "." +
                                          std::to_string(AV_VERSION_MICRO(codec)) + "\n"))
        << version.out;

    // Clips whose damage makes FFmpeg log errors (Matroska) and warnings
    // (MPEG-TS).
    media_fixtures::ClipOptions options;
    const std::string mkv = SharedClip(options);
    const std::vector<std::string> damaged = {Damaged(mkv, s_dir->File("levels-damaged.mkv"), 20000),
                                              Damaged(s_ts, s_dir->File("levels-damaged.ts"), 20000)};
    // Errors and warnings the JSON lines of both files count.
    auto counts = [](const std::string& lines) {
        std::pair<int, int> sum;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            const json damage = ParseJson(line).at("damage");
            sum.first += damage.at("ffmpeg_errors").get<int>();
            sum.second += damage.at("ffmpeg_warnings").get<int>();
        }
        return sum;
    };
    auto records = [](const std::string& err, const char* word) {
        return Contains(err, std::string("] ") + word + " ");
    };
    struct Case {
        const char* level;
        bool errors;
        bool warnings;
        bool debug;
    };
    // The columns say whether errors, warnings and debug messages must be seen. The name error
    // hides warnings while the number 16 shows them, though 16 is the value of FFmpeg's error
    // level, so a number given to -v is not on FFmpeg's scale of names.
    const Case cases[] = {
        {"quiet", false, false, false}, {"panic", false, false, false}, {"error", true, false, false},
        {"warning", true, true, false}, {"debug", true, true, true},    {"16", true, true, false},
    };
    // A run without -v gives the exit code and the counts that the other runs must repeat. Both
    // counts have to be above zero, or equal counts below would say nothing.
    const ToolRun reference = Inspect({"--json", damaged[0], damaged[1]});
    const std::pair<int, int> logged = counts(reference.out);
    ASSERT_GT(logged.first, 0) << reference.out;
    ASSERT_GT(logged.second, 0) << reference.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const ToolRun run = Inspect({"-v", c.level, "--json", damaged[0], damaged[1]});
        ASSERT_EQ(reference.exitCode, run.exitCode) << Describe(run);
        EXPECT_EQ(c.errors, records(run.err, "ERROR")) << run.err;
        EXPECT_EQ(c.warnings, records(run.err, "WARNING")) << run.err;
        EXPECT_EQ(c.debug, records(run.err, "DEBUG")) << run.err;
        // What is shown never changes what is counted.
        EXPECT_EQ(logged, counts(run.out));
    }
}

TEST_F(InspectTest, ManyFilesAtOnceGiveOneResultEachAndTheWorstStatus)
{
    // Reads of the same bytes fail in every file: inside the MPEG-TS clip,
    // past the end of the short WAV.
    const std::string wav = SharedClip(Clip("wav").NoVideo().Seconds(0.5));
    const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(s_ts).size());
    ASSERT_LT(static_cast<std::int64_t>(media_fixtures::ReadFileBytes(wav).size()), size / 2);
    const std::string range = std::to_string(size / 2) + ":" + std::to_string(size / 2 + 8192);
    const std::string text = s_dir->File("readme.txt");
    media_fixtures::WriteFileBytes(text, std::vector<std::uint8_t>(64, 'x'));
    const std::string mem = s_dir->File("memory.ts");
    // A link to a file whose reads fail from the start. It gives exit 3 in another way than the
    // missing file does.
    ASSERT_EQ(0, ::symlink("/proc/self/mem", mem.c_str()));
    // Read to its end, but only half of it is there.
    const std::string half = Spoiled(SharedClip(Clip("matroska")), s_dir->File("many-half.mkv"), 0.5);
    // The cut clip must also end before the failing range, so that its status is the 9 of damaged
    // content and not the 5 of a reader that stopped.
    ASSERT_LT(static_cast<std::int64_t>(media_fixtures::ReadFileBytes(half).size()), size / 2);
    const std::vector<std::string> files = {s_ts, wav, text, mem, s_dir->File("missing.mkv"), half, s_mp4};

    std::vector<int> alone;
    for (const std::string& file : files) {
        const ToolRun run = Inspect({"--json", "--reader", "plain", "--fail-range", range, file});
        alone.push_back(run.exitCode);
    }
    // The worst, in the order --help gives.
    const std::vector<int> worstFirst = {1, 7, 6, 5, 9, 8, 4, 3, 2, 0};
    // Returns whichever of the two codes comes first in the ranking. The ranking does not follow
    // the numbers, 5 beats 9 while 4 beats 3, so max() would not do. Two codes that are both
    // missing from the list would give `a`.
    auto worse = [&](int a, int b) {
        for (int code : worstFirst) {
            if (a == code || b == code) return code;
        }
        return a;
    };
    int worst = 0;
    for (int code : alone)
        worst = worse(worst, code);
    // The files are chosen so that five different codes occur and 5 is the worst. Were they alike,
    // neither the order of the results nor the ranking would be tested.
    ASSERT_EQ(5, worst);
    EXPECT_EQ((std::set<int>{0, 3, 4, 5, 9}), std::set<int>(alone.begin(), alone.end()));
    // Damaged content ranks below a read that stopped, above the rest.
    const ToolRun pair = Inspect({"--json", half, text, s_mp4});
    EXPECT_EQ(9, pair.exitCode) << Describe(pair);

    std::vector<std::string> args = {"--jobs", "4", "--json", "--reader", "plain", "--fail-range", range};
    args.insert(args.end(), files.begin(), files.end());
    const ToolRun batch = Inspect(args);
    EXPECT_EQ(worst, batch.exitCode) << Describe(batch);
    std::istringstream lines(batch.out);
    std::size_t i = 0;
    // The lines must come in the order of the arguments though four jobs work at once, so line i
    // is held against file i. The ASSERT guards the index against a line too many, the check after
    // the loop against one too few.
    for (std::string line; std::getline(lines, line); ++i) {
        ASSERT_LT(i, files.size()) << batch.out;
        const json report = ParseJson(line);
        EXPECT_EQ(files[i], report.at("file"));
        EXPECT_EQ(alone[i], report.at("exit_status")) << files[i];
    }
    EXPECT_EQ(files.size(), i);

    // A directory stands for its files, by name.
    const TempDir dir;
    std::vector<std::string> inDir;
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (files[n] == s_dir->File("missing.mkv")) continue;
        // The links are named a-0, b-1 and so on: the letter fixes their order by name, and the
        // number leads back to the entry in `files`. The missing file at index 4 gets no link, so
        // the names go from d-3 to f-5.
        inDir.push_back(dir.File(std::string(1, static_cast<char>('a' + n)) + "-" + std::to_string(n)));
        ASSERT_EQ(0, ::symlink(files[n].c_str(), inDir.back().c_str()));
    }
    const ToolRun scanned = Inspect({"--jobs", "4", "--json", "--reader", "plain", "--fail-range", range, dir.Path()});
    std::istringstream scannedLines(scanned.out);
    std::size_t k = 0;
    int scannedWorst = 0;
    for (std::string line; std::getline(scannedLines, line); ++k) {
        ASSERT_LT(k, inDir.size()) << scanned.out;
        const json report = ParseJson(line);
        EXPECT_EQ(inDir[k], report.at("file"));
        // Searches from the back, since the directory's own path may hold a dash. A name that ends
        // in f-5 gives 5.
        const std::size_t original = static_cast<std::size_t>(std::stoi(inDir[k].substr(inDir[k].rfind('-') + 1)));
        EXPECT_EQ(alone[original], report.at("exit_status")) << inDir[k];
        scannedWorst = worse(scannedWorst, report.at("exit_status").get<int>());
    }
    EXPECT_EQ(inDir.size(), k);
    EXPECT_EQ(scannedWorst, scanned.exitCode) << Describe(scanned);

    // Text reports, one after another in the order given.
    args.erase(args.begin() + 2);
    // The element just erased was --json, at index 2 behind --jobs and its 4, so the same command
    // line now gives text. Changing the front of `args` means changing that index.
    const ToolRun reports = Inspect(args);
    EXPECT_EQ(worst, reports.exitCode) << Describe(reports);
    std::vector<std::string> headings;
    std::istringstream reportLines(reports.out);
    for (std::string line; std::getline(reportLines, line);) {
        // The heading has "==> " before the name and " <==" behind it, four characters each, so
        // the name is what is left without them.
        if (line.rfind("==> ", 0) == 0 && line.size() > 8) headings.push_back(line.substr(4, line.size() - 8));
    }
    EXPECT_EQ(files, headings);
    // A report for each file that could be opened.
    std::size_t opened = 0;
    // Exit 0, 5 and 9 come with a report because the file could be opened. The files with 3 and 4
    // have no damage section.
    for (int code : alone)
        opened += (code == 0 || code == 5 || code == 9) ? 1 : 0;
    std::size_t damageSections = 0;
    for (std::string::size_type at = reports.out.find("\nDamage:\n"); at != std::string::npos;
         at = reports.out.find("\nDamage:\n", at + 1))
        ++damageSections;
    EXPECT_EQ(opened, damageSections) << reports.out;
}

// `bytes` with U+FFFD for each byte that is not part of a well-formed UTF-8
// sequence; the test's texts hold ASCII, Latin-1 bytes and cut or invalid
// lead bytes, never a valid multi-byte sequence.
std::string ValidUtf8Expected(const std::string& bytes)
{
    std::string valid;
    for (char c : bytes)
        valid += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xef\xbf\xbd");
    return valid;
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // Two hex digits make one byte: "6be979" is k, the byte 0xe9, and y. A single digit left over
    // at the end is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// File names, tag keys and tag values that are not UTF-8 leave every JSON
// line valid (the strict parser takes it), with U+FFFD for each bad byte and
// the exact bytes under non_utf8; alone, one after another and with --jobs,
// every file gets its line and its own status, with --headers-only too.
TEST_F(InspectTest, JsonStaysValidAndExactForBytesThatAreNotUtf8)
{
    const TempDir dir;
    const std::string tagged = dir.File("caf\xe9.mkv");  // Latin-1
    // The literal is split in two because a hex escape takes in as many hex digits as follow. The
    // e of "end" is one, so written in one piece it would become part of the escape.
    const std::string title =
        "bad\xff\xfe"
        "end";
    const std::string key = "k\xe9y", value = "v\xc3";  // a cut two-byte sequence
    const std::string language = "\xe9n";
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v mpeg4 "
        "-c:a mp2 -metadata 'title=" +
        title + "' -metadata '" + key + "=" + value + "' -metadata:s:a:0 'language=" + language + "' '" + tagged + "'");
    const std::string notes = dir.File("n\xf0tes.txt");
    media_fixtures::WriteFileBytes(notes, std::vector<std::uint8_t>(64, 'x'));
    const std::string missing = dir.File("missing\xff\xff.mkv");
    const std::string fffd = "\xef\xbf\xbd";

    // Text mode prints the bytes as they are.
    const ToolRun text = Inspect({tagged});
    ASSERT_EQ(0, text.exitCode) << Describe(text);
    EXPECT_TRUE(Contains(text.out, "title=" + title)) << text.out;

    // What each line must say, checked for every mode.
    const std::vector<std::string> files = {tagged, notes, s_ts, missing};
    const int statuses[] = {0, 4, 0, 3};
    std::map<std::string, int> seen;
    // Holds one JSON line against file i. Single runs and batches share it, so a line may not
    // depend on how its file was reached. An ASSERT in here leaves the lambda alone, and the
    // remaining files are still checked.
    const auto check = [&](const std::string& line, std::size_t i) {
        SCOPED_TRACE(files[i]);
        json report;
        ASSERT_NO_THROW(report = ParseJson(line)) << line;
        EXPECT_EQ(statuses[i], report.at("exit_status"));
        bool changed = false;
        for (char c : files[i])
            changed = changed || static_cast<unsigned char>(c) >= 0x80;
        // Builds the name as the report must show it by replacing the bytes one for one. The two
        // bad bytes of the missing file's name become two marks and not one.
        const std::string shown = ReplaceAll(
            ReplaceAll(ReplaceAll(ReplaceAll(files[i], "\xe9", fffd), "\xf0", fffd), "\xff", fffd), "\xc3", fffd);
        EXPECT_EQ(shown, report.at("file"));
        if (!changed) {
            EXPECT_FALSE(report.contains("non_utf8")) << line;
            return;
        }
        ASSERT_TRUE(report.contains("non_utf8")) << line;
        // Every entry leads to what was written, and gives the bytes before.
        std::map<std::string, std::string> exact;  // pointer -> bytes (value), "key:" pointer -> bytes (key)
        for (const json& entry : report.at("non_utf8")) {
            const std::string pointer = entry.at("pointer");
            ASSERT_TRUE(report.contains(json::json_pointer(pointer))) << pointer;
            if (entry.contains("hex")) {
                // The hex digits give the bytes as they were, the pointer leads to the text as it
                // was written. Putting U+FFFD in for the bad bytes of the first must give the
                // second, so an entry that points to the wrong place or holds the wrong bytes
                // shows up.
                exact[pointer] = FromHex(entry.at("hex"));
                const std::string written = report.at(json::json_pointer(pointer));
                EXPECT_EQ(written, ValidUtf8Expected(exact[pointer])) << pointer;
            }
            if (entry.contains("key_hex")) exact["key:" + pointer] = FromHex(entry.at("key_hex"));
        }
        EXPECT_EQ(files[i], exact["/file"]);
        if (files[i] == tagged) {
            EXPECT_EQ(title, exact["/format/tags/title"]);
            EXPECT_EQ("bad" + fffd + fffd + "end", report.at("format").at("tags").at("title"));
            // Matroska keeps keys in capitals.
            const std::string keyPointer = "/format/tags/K" + fffd + "Y";
            // In this tag both the key and the value are bad. `exact` keeps the two apart by the
            // "key:" that was put before the pointer for key bytes. The pointer itself holds the
            // key as written, with U+FFFD in it.
            EXPECT_EQ("K\xe9Y", exact["key:" + keyPointer]) << report.at("non_utf8").dump();
            EXPECT_EQ(value, exact[keyPointer]);
            EXPECT_EQ(language, exact["/streams/1/tags/language"]);
            CheckAgainstDocument(report, seen);
        } else {
            EXPECT_TRUE(Contains(exact["/error"], files[i])) << report.dump();
        }
    };

    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--json"}, {"--json", "--headers-only"}}) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::vector<std::string> args = mode;
            args.push_back(files[i]);
            const ToolRun alone = Inspect(args);
            EXPECT_EQ(statuses[i], alone.exitCode) << Describe(alone);
            EXPECT_EQ(1, std::count(alone.out.begin(), alone.out.end(), '\n')) << alone.out;
            check(alone.out.substr(0, alone.out.find('\n')), i);
        }
    }
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--json"}, {"--json", "--jobs", "4"}, {"--json", "--headers-only"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), files.begin(), files.end());
        const ToolRun batch = Inspect(args);
        // Of the statuses 0, 4, 0 and 3 the worst is 4: a file that is not media ranks above one
        // that cannot be opened.
        EXPECT_EQ(4, batch.exitCode) << Describe(batch);
        std::istringstream lines(batch.out);
        std::size_t i = 0;
        for (std::string line; std::getline(lines, line); ++i) {
            ASSERT_LT(i, files.size()) << batch.out;
            check(line, i);
        }
        EXPECT_EQ(files.size(), i) << Describe(batch);
    }
    for (const char* field : {"non_utf8", "non_utf8[].pointer", "non_utf8[].hex", "non_utf8[].key_hex"})
        EXPECT_GT(seen[field], 0) << field;
}

// An MP4 whose sample-to-chunk table claims 2^29 entries of 12 bytes: FFmpeg
// asks for 6 GiB at once, beyond what it ever allocates, and gives up with
// AVERROR(ENOMEM). Read forward only (a pipe), the boxes' sizes are not
// bounded by the file's, so they may claim that much.
std::vector<std::uint8_t> TableTooLargeMp4()
{
    std::vector<std::uint8_t> bytes;
    // Writes the low `size` bytes of `value` with the highest first, the order MP4 uses:
    // number(512, 4) gives 00 00 02 00.
    const auto number = [&](std::uint64_t value, int size) {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    const auto fourcc = [&](const char* code) { bytes.insert(bytes.end(), code, code + 4); };
    number(20, 4);
    fourcc("ftyp");
    fourcc("isom");
    number(512, 4);
    fourcc("isom");
    const char* const boxes[] = {"moov", "trak", "mdia", "minf", "stbl", "stsc"};
    // 7 GiB, more than the 6 GiB that 2^29 entries of 12 bytes take, so the table fits in the box
    // that claims to hold it. Each of the six boxes has a header of 16 bytes and contains the
    // next, so each claims 16 more than the one inside it: stsc exactly 7 GiB, moov 80 bytes more.
    const std::uint64_t claimed = std::uint64_t{7} << 30;
    for (int i = 0; i < 6; ++i) {
        number(1, 4);  // the size follows in 64 bits
        fourcc(boxes[i]);
        number(claimed + 16 * static_cast<std::uint64_t>(5 - i), 8);
    }
    number(0, 4);         // version and flags
    number(1u << 29, 4);  // entries
    // A thousand zeros stand where the entries would be, far fewer than claimed. The memory is
    // asked for in one piece from the number of entries, so they need not be there.
    bytes.resize(bytes.size() + 1000, 0);
    return bytes;
}

// FFmpeg running out of memory on a damaged header is that file's own status
// (8, "Cannot allocate memory"), not an internal error; in a batch it ranks
// below a file whose reading stopped.
TEST_F(InspectTest, RunningOutOfMemoryOnAFileHasItsOwnStatus)
{
    const TempDir dir;
    const std::string header = dir.File("table.mp4");
    media_fixtures::WriteFileBytes(header, TableTooLargeMp4());
    const std::string tool = Quoted(FFWRAPPER_INSPECT_PATH);

    const ToolRun piped = Shell("cat " + Quoted(header) + " | " + tool + " -");
    EXPECT_EQ(8, piped.exitCode) << Describe(piped);
    EXPECT_TRUE(Contains(piped.err, "Cannot allocate memory")) << piped.err;
    EXPECT_FALSE(Contains(piped.err, "internal error")) << piped.err;
    const ToolRun asJson = Shell("cat " + Quoted(header) + " | " + tool + " --json -");
    ASSERT_EQ(8, asJson.exitCode) << Describe(asJson);
    const json report = ParseJson(asJson.out);
    EXPECT_EQ(8, report.at("exit_status"));
    EXPECT_TRUE(Contains(report.at("error").get<std::string>(), "Cannot allocate memory")) << asJson.out;

    // Through a FIFO beside an intact file and one that is not media; with
    // the intact one's reads failing halfway, its 5 is the worst.
    const std::string fifo = dir.File("table-fifo.mp4");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string notes = dir.File("notes.txt");
    media_fixtures::WriteFileBytes(notes, std::vector<std::uint8_t>(64, 'x'));
    const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(s_ts).size());
    const std::string failing =
        "--reader plain --fail-range " + std::to_string(size / 2) + ":" + std::to_string(size / 2 + 8192);
    struct Case {
        std::string options;
        std::vector<int> statuses;  // fifo, intact, notes
        int worst;
    };
    // Without failing reads the statuses are 8, 0 and 4, and 8 is the worst. When the reads of the
    // intact clip fail halfway its 5 ranks above the 8, so the exit code changes though the other
    // two files end as before.
    const Case cases[] = {{"", {8, 0, 4}, 8}, {failing, {8, 5, 4}, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // cat fills the FIFO in the background while exec puts the tool in the shell's place, so
        // the exit code is the tool's.
        const ToolRun batch = Shell("cat " + Quoted(header) + " > " + Quoted(fifo) + " & exec " + tool + " --json " +
                                    c.options + " " + Quoted(fifo) + " " + Quoted(s_ts) + " " + Quoted(notes));
        EXPECT_EQ(c.worst, batch.exitCode) << Describe(batch);
        std::istringstream lines(batch.out);
        std::vector<int> statuses;
        for (std::string line; std::getline(lines, line);)
            statuses.push_back(ParseJson(line).at("exit_status"));
        EXPECT_EQ(c.statuses, statuses) << batch.out;
    }
}

// A copy of the video-only FLV at `path` in which one video tag, 90 % in
// (past what probing reads), has become an audio tag of a sound format FLV
// reserves: the demuxer adds an audio stream of no codec for it.
std::string WithAudioTagOfNoCodec(const std::string& path, const std::string& copy)
{
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(path);
    // Header, the first previous-tag size, then type, 24-bit size, time
    // stamps and stream id (11 bytes), the data and its previous-tag size.
    std::vector<std::size_t> videoTags;
    // The walk starts at 13, behind 9 bytes of header and the first 4-byte size. A step adds the
    // 11-byte tag header, the data and the 4-byte size behind it, so a tag with 100 bytes of data
    // moves on by 115. at + 12 covers the tag header and the first data byte, which are the bytes
    // read and changed here.
    for (std::size_t at = 9 + 4; at + 12 <= bytes.size();
         at += 11 + ((std::size_t{bytes[at + 1]} << 16) | (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3]) + 4) {
        if (bytes[at] == 9) videoTags.push_back(at);
    }
    if (videoTags.size() < 10) throw std::runtime_error("too few video tags in " + path);
    // Of 250 video tags this takes the one at index 225, about 9 s into a clip of 10 s.
    const std::size_t tag = videoTags[videoTags.size() * 9 / 10];
    // The type and the first data byte change and the sizes stay, so the demuxer finds the next
    // tag where it was and the rest of the file reads as before.
    bytes[tag] = 8;          // audio
    bytes[tag + 11] = 0x9F;  // sound format 9 (reserved), 44 kHz, 16 bits, stereo
    media_fixtures::WriteFileBytes(copy, bytes);
    return copy;
}

// A stream the demuxer makes of damaged bytes, of a codec FFmpeg does not
// know, is named as unidentified in the damage summary, never listed as a
// stream of the file; it is evidence of damage. One is made at test time;
// reads that fail over a fifth of an FLV may make others.
TEST_F(InspectTest, StreamsSeenInDamageAreNotListedAsFound)
{
    std::map<std::string, int> seen;
    // The unidentified streams of one run, checked against the text report.
    auto phantomsOf = [&](const std::vector<std::string>& args) {
        // The tool runs twice on the same arguments, as JSON and as text, and the two must agree:
        // an unidentified stream belongs in the damage part and may not be among the streams. The
        // JSON report is returned for the caller's own checks.
        std::vector<std::string> jsonArgs = args;
        jsonArgs.insert(jsonArgs.begin(), "--json");
        const ToolRun run = Inspect(jsonArgs);
        const json report = ParseJson(run.out);
        CheckAgainstDocument(report, seen);
        std::set<int> listed;
        for (const json& stream : report.at("streams")) {
            listed.insert(stream.at("index").get<int>());
            EXPECT_NE("none", stream.at("codec_name")) << stream.dump();
        }
        const ToolRun text = Inspect(args);
        const std::string damage = Section(text.out, "Damage:");
        const json& phantoms = report.at("damage").at("unidentified_streams");
        for (const json& phantom : phantoms) {
            const int index = phantom.at("index");
            EXPECT_EQ(0u, listed.count(index)) << report.dump();
            EXPECT_FALSE(Contains(text.out, "\nStream " + std::to_string(index) + ":")) << text.out;
            EXPECT_TRUE(Contains(Field(damage, "unidentified"), "stream " + std::to_string(index))) << text.out;
            EXPECT_TRUE(Contains(damage, "\n    stream " + std::to_string(index) +
                                             " appeared while reading, of a codec FFmpeg does not know\n"))
                << damage;
            EXPECT_EQ("damaged", report.at("damage").at("content"));
        }
        if (phantoms.empty()) {
            EXPECT_EQ("<no unidentified>", Field(damage, "unidentified"));
        }
        return report;
    };

    const std::string video = SharedClip(Clip("flv").NoAudio().Seconds(10));
    const std::string crafted = WithAudioTagOfNoCodec(video, s_dir->File("audio-of-no-codec.flv"));
    const json report = phantomsOf({crafted});
    ASSERT_EQ(1u, report.at("damage").at("unidentified_streams").size()) << report.at("damage").dump();
    const json& phantom = report.at("damage").at("unidentified_streams").at(0);
    // The clip has one video stream with index 0, so the stream made from the changed tag gets
    // index 1, and it holds the one packet of that tag.
    EXPECT_EQ(1, phantom.at("index"));
    EXPECT_EQ("audio", phantom.at("codec_type"));
    EXPECT_EQ(1, phantom.at("packets"));
    EXPECT_EQ(1u, report.at("streams").size());
    EXPECT_EQ(9, report.at("exit_status"));
    for (const char* field : {"damage.unidentified_streams[].index", "damage.unidentified_streams[].packets",
                              "damage.unidentified_streams[].codec_type", "damage.unidentified_streams[].bytes"})
        EXPECT_GT(seen[field], 0) << field;

    media_fixtures::ClipOptions options;
    options.container = "flv";
    options.grain = true;
    options.seconds = 8;
    const std::string path = SharedClip(options);
    const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(path).size());
    // Moves a failing fifth through the file in steps of a tenth, from 10-30 % to 60-80 %. No
    // number of made-up streams is expected, since that depends on where the reads fail; the
    // checks in phantomsOf hold for whatever comes.
    for (int tenth = 1; tenth <= 6; ++tenth) {
        const std::string range = std::to_string(size * tenth / 10) + ":" + std::to_string(size * (tenth + 2) / 10);
        SCOPED_TRACE(range);
        phantomsOf({"--fail-range", range, path});
    }
}

TEST_F(InspectTest, PacketPassStatisticsPerStream)
{
    // A key frame every 10 frames; then the same video again 20 s later.
    const std::string first = SharedClip(Clip("mpegts").NoAudio().Args("-g 10 -bf 0"));
    const std::string later = SharedClip(Clip("mpegts").NoAudio().Args("-g 10 -bf 0 -output_ts_offset 20"));
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(first);
    const std::vector<std::uint8_t> laterBytes = media_fixtures::ReadFileBytes(later);
    bytes.insert(bytes.end(), laterBytes.begin(), laterBytes.end());
    const std::string gapped = s_dir->File("gapped.ts");
    media_fixtures::WriteFileBytes(gapped, bytes);

    struct Case {
        std::string path;
        std::int64_t keys, longestGop, gaps, nonMonotonic;
        double seconds;
    };
    // Two seconds at 25 frames a second with a key frame every 10 make 50 frames and 5 key frames.
    // The joined file has twice as many, one gap between the copies, and spans 20 + 2 = 22 s.
    const Case cases[] = {
        {first, 5, 10, 0, 0, 2.0},
        {gapped, 10, 10, 1, 0, 22.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const DirectRead direct = ReadDirectly(c.path);
        const ToolRun run = Inspect({"--json", c.path});
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        const json stream = ParseJson(run.out).at("reading").at("streams").at(0);
        EXPECT_EQ(direct.keys.at(0), stream.at("key_packets"));
        EXPECT_EQ(c.keys, stream.at("key_packets"));
        EXPECT_EQ(c.longestGop, stream.at("longest_gop"));
        EXPECT_EQ(direct.minSize.at(0), stream.at("min_size"));
        EXPECT_EQ(direct.maxSize.at(0), stream.at("max_size"));
        EXPECT_EQ(c.gaps, stream.at("gaps"));
        EXPECT_EQ(c.nonMonotonic, stream.at("non_monotonic_dts"));
        // Within a frame: the later copy starts where FFmpeg's offset puts it.
        const double seconds = stream.at("measured_duration").get<double>();
        // The margin is one frame of 0.04 s and a little for rounding. The bit rate checked next
        // is bytes times 8 over this measured duration, to within one bit a second.
        EXPECT_NEAR(c.seconds, seconds, 0.041);
        EXPECT_NEAR(stream.at("bytes").get<std::int64_t>() * 8 / seconds,
                    static_cast<double>(stream.at("bit_rate").get<std::int64_t>()), 1.0)
            << stream.dump();
    }
    // Time stamps that run backwards: the same clip twice.
    bytes = media_fixtures::ReadFileBytes(first);
    const std::vector<std::uint8_t> again = media_fixtures::ReadFileBytes(first);
    bytes.insert(bytes.end(), again.begin(), again.end());
    const std::string twice = s_dir->File("twice.ts");
    media_fixtures::WriteFileBytes(twice, bytes);
    const ToolRun run = Inspect({"--json", twice});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    const json stream = ParseJson(run.out).at("reading").at("streams").at(0);
    // The second copy begins again at the clip's first time stamp. That is one step backwards and
    // must not be counted as a gap.
    EXPECT_EQ(1, stream.at("non_monotonic_dts")) << stream.dump();
    EXPECT_EQ(0, stream.at("gaps")) << stream.dump();
}

TEST_F(InspectTest, StreamsShowShapeProfileColourLanguageAndDisposition)
{
    const std::string mkv =
        SharedClip(Clip("matroska")
                       .AudioCodec("flac")
                       // On the frames, not as encoder options: ffmpeg 7 gives the
                       // encoder the frames' primaries and transfer over its options.
                       .Args("-aspect 16:9 -vf setparams=colorspace=bt709:color_primaries=bt470bg:color_trc=smpte170m:"
                             "range=tv -metadata:s:a language=fre -disposition:a default+comment"));
    const ToolRun run = Inspect({mkv});
    ASSERT_EQ(0, run.exitCode) << Describe(run);

    const std::string video = Section(run.out, "Stream 0: video");
    // 160x120 is a 4:3 picture. To fill 16:9 a pixel has to be (16/9) / (4/3) = 4/3 times as wide
    // as it is high. So "aspect" is the shape of a pixel, 4:3 here, and "display aspect" the shape
    // of the picture as shown.
    EXPECT_EQ("4:3", Field(video, "aspect")) << video;
    EXPECT_EQ("16:9", Field(video, "display aspect")) << video;
    EXPECT_EQ("Simple Profile", Field(video, "profile")) << video;
    EXPECT_EQ("progressive", Field(video, "field order")) << video;
    // Prints an FFmpeg enum with the library's operator, called by its full name as in
    // ReadDirectly(). The report is thus held against the library's wording and not against fixed
    // text. `auto` lets the enum's type pick the overload.
    auto printed = [](auto value) {
        std::ostringstream text;
        Kelbrin::Proc::operator<<(text, value);
        return text.str();
    };
    // Range, space, primaries and transfer are each set to a different value, so a report that
    // mixed up two of them would fail.
    EXPECT_EQ(printed(AVCOL_RANGE_MPEG), Field(video, "colour range")) << video;
    EXPECT_EQ(printed(AVCOL_SPC_BT709), Field(video, "colour space")) << video;
    EXPECT_EQ(printed(AVCOL_PRI_BT470BG), Field(video, "colour primaries")) << video;
    EXPECT_EQ(printed(AVCOL_TRC_SMPTE170M), Field(video, "colour transfer")) << video;
    EXPECT_EQ("unknown", Field(video, "language")) << video;

    const std::string audio = Section(run.out, "Stream 1: audio");
    EXPECT_EQ("16", Field(audio, "raw sample bits")) << audio;
    EXPECT_EQ("fre", Field(audio, "language")) << audio;
    EXPECT_EQ("default, comment", Field(audio, "disposition")) << audio;
}

TEST_F(InspectTest, SelectionByStreamTimeAndEveryNthFrame)
{
    // Frames 1.0 s to 1.4 s after the start, every other one: 1000, 1080,
    // 1160, 1240, 1320 ms; at most three of them.
    const TempDir out;
    // The limit of three counts frames written and not frames passed. If it counted those skipped
    // by --every 2 as well, the files for 1000 and 1080 ms would be the only ones.
    const ToolRun dump = Inspect({"--dump-frames", "3", "--out", out.Path(), "--stream", "0", "--start", "1",
                                  "--duration", "0.4", "--every", "2", s_mp4});
    ASSERT_EQ(0, dump.exitCode) << Describe(dump);
    EXPECT_EQ((std::vector<std::string>{"frame-s0-1000ms_000_key=0.bmp", "frame-s0-1080ms_000_key=0.bmp",
                                        "frame-s0-1160ms_000_key=0.bmp"}),
              FilesIn(out.Path()))
        << dump.out;

    // Packets of one stream in a window.
    const DirectRead direct = ReadDirectly(s_ts);
    const ToolRun packets = Inspect({"--packets", "--stream", "1", "--start", "0.5", "--duration", "0.5", s_ts});
    ASSERT_EQ(0, packets.exitCode) << Describe(packets);
    const std::vector<std::string> printed = PrintedPackets(packets.out);
    ASSERT_FALSE(printed.empty()) << packets.out;
    for (const std::string& line : printed)
        EXPECT_EQ("1", line.substr(0, 1)) << line;
    // Half a second of a two-second clip is about a quarter of its packets. Less than half leaves
    // room at the edges and still fails when the window is ignored.
    EXPECT_LT(printed.size(), static_cast<std::size_t>(direct.counts.at(1)) / 2);
    // The whole file is still read and counted.
    EXPECT_EQ(direct.counts, PacketCounts(packets.out));

    // Resampling half a second of the audio.
    const ToolRun resampled = Inspect({"--resample", "44100", "--start", "0.5", "--duration", "0.5", s_mp4});
    ASSERT_EQ(0, resampled.exitCode) << Describe(resampled);
    const std::int64_t in = Number(Section(resampled.out, "Resampling"), "samples in");
    // Half a second at 44100 Hz is 22,050 samples. AAC packets hold 1024, and the window may fall
    // inside one at either end, so the count may be off by two packets.
    EXPECT_NEAR(22050, in, 2 * 1024) << resampled.out;

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"--dump-frames", "1", "--out", out.Path(), "--stream", "1", s_mp4}, 6, "stream 1 is not a video stream"},
        {{"--resample", "8000", "--stream", "9", s_mp4}, 2, "has no stream 9"},
        {{"--stream", "0", s_mp4}, 2, "--stream, --start and --duration go with"},
        {{"--every", "2", "--packets", s_mp4}, 2, "--every goes with --dump-frames"},
        {{"--packets", "--start", "1,5", s_mp4}, 2, "'1,5' is not a number of seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = Inspect(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
}

// Two DVD (bitmap) subtitles at 0.5 s and 1.5 s, muxed as Matroska with
// FFmpeg's encoder: the ffmpeg tool cannot turn text into bitmaps.
void MakeBitmapSubtitles(const std::string& path)
{
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    ASSERT_NE(nullptr, encoder);
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    ASSERT_NE(nullptr, codec);
    codec->width = 160;
    codec->height = 120;
    codec->time_base = AVRational{1, 1000};
    ASSERT_EQ(0, avcodec_open2(codec, encoder, nullptr));
    AVFormatContext* muxer = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&muxer, nullptr, "matroska", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    ASSERT_NE(nullptr, stream);
    ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, codec), 0);
    stream->time_base = AVRational{1, 1000};
    ASSERT_GE(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(muxer, nullptr), 0);
    for (int at : {500, 1500}) {
        AVSubtitle subtitle = {};
        // Display times in an AVSubtitle are milliseconds. 400 is also the duration the packet
        // gets below, so both say the same about when the picture goes.
        subtitle.end_display_time = 400;
        subtitle.num_rects = 1;
        // The list, the rectangle, its pixels and its palette all come from FFmpeg's allocator,
        // because avsubtitle_free() below releases them with av_freep. Memory from new or a local
        // array must not be put here.
        subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
        AVSubtitleRect* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
        subtitle.rects[0] = rect;
        rect->type = SUBTITLE_BITMAP;
        rect->x = 16;
        rect->y = 80;
        rect->w = 32;
        rect->h = 16;
        rect->nb_colors = 4;
        rect->linesize[0] = rect->w;
        rect->data[0] = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(rect->w * rect->h)));
        // Draws upright stripes four pixels wide: pixels 0 to 3 get colour 0, 4 to 7 colour 1, and
        // 16 to 19 colour 0 again. A row of 32 pixels holds the pattern twice, so the rows are
        // alike.
        for (int i = 0; i < rect->w * rect->h; ++i)
            rect->data[0][i] = static_cast<std::uint8_t>((i / 4) % 4);
        // FFmpeg's palettes have 256 entries of four bytes with alpha in the highest. The four
        // that nb_colors announces are filled, and the rest stay zero.
        rect->data[1] = static_cast<std::uint8_t*>(av_mallocz(256 * sizeof(std::uint32_t)));
        const std::uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff000000, 0xff808080};
        std::memcpy(rect->data[1], palette, sizeof palette);
        std::vector<std::uint8_t> buffer(65536);
        const int size = avcodec_encode_subtitle(codec, buffer.data(), static_cast<int>(buffer.size()), &subtitle);
        avsubtitle_free(&subtitle);
        ASSERT_GT(size, 0);
        AVPacket* packet = av_packet_alloc();
        ASSERT_EQ(0, av_new_packet(packet, size));
        std::memcpy(packet->data, buffer.data(), static_cast<std::size_t>(size));
        // The muxer may have replaced the time base asked for above, so the milliseconds are
        // converted to the one in force now. In a base of 1/1000 the 500 stays 500.
        packet->pts = packet->dts = av_rescale_q(at, AVRational{1, 1000}, stream->time_base);
        packet->duration = av_rescale_q(400, AVRational{1, 1000}, stream->time_base);
        packet->flags |= AV_PKT_FLAG_KEY;
        EXPECT_GE(av_interleaved_write_frame(muxer, packet), 0);
        av_packet_free(&packet);
    }
    EXPECT_GE(av_write_trailer(muxer), 0);
    avio_closep(&muxer->pb);
    avformat_free_context(muxer);
    avcodec_free_context(&codec);
}

TEST_F(InspectTest, SubtitlesListTextAndWriteBitmaps)
{
    const std::string srt = s_dir->File("lines.srt");
    // Markup, two lines, an ASS override tag and commas: what a reader sees.
    const std::string lines =
        "1\n00:00:00,500 --> 00:00:01,000\nHello <i>there</i>,\nfriend\n\n"
        "2\n00:00:01,200 --> 00:00:01,800\n{\\an8}Second, line\n\n";
    media_fixtures::WriteFileBytes(srt, std::vector<std::uint8_t>(lines.begin(), lines.end()));
    const std::string text = s_dir->File("with-text.mkv");
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
        "-i testsrc=size=160x120:rate=25:duration=2 -i " +
        Quoted(srt) + " -c:v mpeg4 -c:s srt -f matroska " + Quoted(text));

    const ToolRun all = Inspect({"--subtitles", text});
    ASSERT_EQ(0, all.exitCode) << Describe(all);
    const std::string events = Section(all.out, "Subtitle events:");
    // The line break inside the event is expected as a backslash and an n, which keeps an event on
    // one line. The italics and the override tag in braces are gone, while the commas of the text
    // stay, though commas also separate the fields of an ASS event.
    EXPECT_TRUE(Contains(events, "\n  s1 0.500-1.000 s: Hello there,\\nfriend\n")) << events;
    EXPECT_TRUE(Contains(events, "\n  s1 1.200-1.800 s: Second, line\n")) << events;
    EXPECT_TRUE(Contains(events, "s1: 2 events, 2 with text, 0 bitmaps written")) << events;
    // The first event ends at 1.000 s, so a window that starts at 1 s leaves the second one alone.
    const ToolRun later = Inspect({"--subtitles", "--start", "1", text});
    ASSERT_EQ(0, later.exitCode) << Describe(later);
    EXPECT_TRUE(Contains(later.out, "s1: 1 events, 1 with text")) << later.out;
    EXPECT_FALSE(Contains(later.out, "Hello there")) << later.out;

    const std::string bitmaps = s_dir->File("bitmaps.mkv");
    MakeBitmapSubtitles(bitmaps);
    // Without --out the bitmaps are decoded and counted but not written. The report says so, and
    // this is no error.
    const ToolRun unwritten = Inspect({"--subtitles", bitmaps});
    ASSERT_EQ(0, unwritten.exitCode) << Describe(unwritten);
    EXPECT_TRUE(Contains(unwritten.out, "2 bitmaps not written (no --out)")) << unwritten.out;
    const TempDir out;
    const ToolRun written = Inspect({"--subtitles", "--out", out.Path(), bitmaps});
    ASSERT_EQ(0, written.exitCode) << Describe(written);
    EXPECT_EQ((std::vector<std::string>{"sub-s0-1500ms_000_key=1.bmp", "sub-s0-500ms_000_key=1.bmp"}),
              FilesIn(out.Path()))
        << written.out;
    for (const std::string& name : FilesIn(out.Path())) {
        const std::vector<std::uint8_t> bmp = media_fixtures::ReadFileBytes(out.File(name));
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ('B', bmp[0]);
        EXPECT_EQ('M', bmp[1]);
    }
    EXPECT_TRUE(Contains(written.out, "s0: 2 events, 0 with text, 2 bitmaps written")) << written.out;

    // A file without subtitles.
    const ToolRun none = Inspect({"--subtitles", s_mp4});
    EXPECT_EQ(6, none.exitCode) << Describe(none);
    EXPECT_TRUE(Contains(none.err, "there is no subtitle stream in " + Quoted(s_mp4))) << none.err;
}

// --reference recovers a recording cut before its index was written, reports
// the packets, and --repair writes a file FFmpeg reads with those packets.
// An H.264 + AAC MP4 of `seconds` with a tone of `tone` Hz, as a camera
// records it.
std::string MakeRecording(const std::string& path, int tone, const char* seconds)
{
    // Without an option to move it, FFmpeg's MP4 muxer writes the index at the end of the file.
    // CutRecording() counts on that: losing the tail means losing the index.
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=" +
        std::to_string(tone) + " -t " + seconds + " -pix_fmt yuv420p -c:v libx264 -c:a aac -f mp4 '" + path + "'");
    return path;
}

// MakeRecording's recording, made once per run and never written to.
std::string SharedRecording(int tone, const char* seconds)
{
    // The name holds the tone and the length, the two things that change the file, so calls with
    // the same pair share one recording. A test that cuts or changes it has to work on a copy.
    return media_fixtures::MadeOnce(
        "recording-" + std::to_string(tone) + "Hz-" + seconds + "s.mp4",
        [&](const std::string& dir) { return MakeRecording(dir + "/recording.mp4", tone, seconds); });
}

// A copy of `from` at `to`.
std::string Copied(const std::string& from, const std::string& to)
{
    media_fixtures::WriteFileBytes(to, media_fixtures::ReadFileBytes(from));
    return to;
}

// The first 60 % of `recording` at `path`: the index, at the end, is lost.
std::vector<std::uint8_t> CutRecording(const std::string& recording, const std::string& path)
{
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(recording);
    // Of 100,000 bytes 60,000 are kept. The kept bytes are also returned, as a test needs their
    // number to tell which packets lie before the cut.
    bytes.resize(bytes.size() * 6 / 10);
    media_fixtures::WriteFileBytes(path, bytes);
    return bytes;
}

// Through damage in an H.264 + PCM recording, what the tool calls recovered
// is what fits a sample: the streams' bytes add up to it, it is no more
// than the intact file holds clear of the damage, and the damage is counted
// as skipped, with either choice of --lost-time and --undecodable.
TEST_F(InspectTest, ReferenceCountsOnlySamplesThatFitThroughDamage)
{
    const auto make = [](const std::string& path, int tone, const char* seconds) {
        media_fixtures::RunCommand(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=" +
            std::to_string(tone) + " -t " + seconds + " -pix_fmt yuv420p -c:v libx264 -g 25 -c:a pcm_s16le -f mov '" +
            path + "'");
        return path;
    };
    const std::string recording = make(s_dir->File("pcm-recording.mov"), 440, "6");
    const std::string reference = make(s_dir->File("pcm-reference.mov"), 880, "1.5");
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(recording);
    const std::size_t cut = bytes.size() * 95 / 100;  // the index, at the end, is lost
    const std::size_t from = bytes.size() * 4 / 10, to = from + (64 << 10);
    // The fixed seed gives the same damage in each run, so a failure can be repeated. Unlike
    // zeros, random bytes may look like sample lengths by chance, and what they pretend must not
    // be counted as recovered.
    std::mt19937 random(5);
    for (std::size_t i = from; i < to; ++i)
        bytes[i] = static_cast<std::uint8_t>(random());
    bytes.resize(cut);
    const std::string broken = s_dir->File("pcm-broken.mov");
    media_fixtures::WriteFileBytes(broken, bytes);

    std::int64_t clear = 0;  // intact sample bytes clear of the damage and the cut
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(0, avformat_open_input(&ctx, recording.c_str(), nullptr, nullptr));
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) == 0) {
        const std::int64_t end = pkt->pos + pkt->size;
        // A packet counts when it ends before the cut and lies wholly on one side of the damage,
        // ending at or before `from` or starting at or after `to`. One that touches the damage
        // with a single byte is left out.
        if (end <= static_cast<std::int64_t>(cut) &&
            (end <= static_cast<std::int64_t>(from) || pkt->pos >= static_cast<std::int64_t>(to)))
            clear += pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);

    const std::vector<std::string> choices[] = {{}, {"--lost-time", "keep", "--undecodable", "drop"}};
    for (const std::vector<std::string>& choice : choices) {
        std::vector<std::string> args = {"--reference", reference, broken};
        args.insert(args.end(), choice.begin(), choice.end());
        const ToolRun run = Inspect(args);
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        const auto number = [&run](const std::string& field) { return std::stoll(Field(run.out, field)); };
        const std::string video = Field(run.out, "stream 0"), audio = Field(run.out, "stream 1");
        const auto streamBytes = [](const std::string& line) {
            // The byte count stands behind the last comma of the stream's line, and stoll stops at
            // the first character after the digits.
            const std::size_t at = line.rfind(", ");
            return std::stoll(line.substr(at + 2));
        };
        const std::int64_t recovered = number("recovered");
        // The sums must come out: the two streams add up to what was recovered, and recovered plus
        // skipped is the whole of the sample data. In between, the recovery may claim no more than
        // the clear bytes and must find over nine tenths of them, and the 65,536 damaged bytes
        // have to be among the skipped.
        EXPECT_EQ(streamBytes(video) + streamBytes(audio), recovered) << run.out;
        EXPECT_LE(recovered, clear) << run.out;
        EXPECT_GT(recovered, clear * 9 / 10) << run.out;
        EXPECT_GE(number("skipped"), 64 << 10) << run.out;
        EXPECT_EQ(recovered + number("skipped"), number("sample data")) << run.out;
    }
}

TEST_F(InspectTest, ReferenceRecoversARecordingWithoutItsIndex)
{
    // Recording and reference differ in tone and length and were encoded with the same settings.
    // The reference has to match in its codecs, not in its content.
    const std::string recording = SharedRecording(440, "3");
    const std::string reference = SharedRecording(880, "1.5");
    const std::string other = s_mp4;  // other codecs (MPEG-4 Part 2 video)
    const std::string broken = s_dir->File("broken.mp4");
    const std::vector<std::uint8_t> bytes = CutRecording(recording, broken);
    const std::string repaired = s_dir->File("repaired.mp4");

    // Without --reference the tool says what the file is and what to do.
    const ToolRun unrecovered = Inspect({broken});
    EXPECT_EQ(4, unrecovered.exitCode) << Describe(unrecovered);
    EXPECT_TRUE(Contains(unrecovered.err, "index (its moov box) was never written")) << unrecovered.err;
    EXPECT_TRUE(Contains(unrecovered.err, "--reference GOOD " + Quoted(broken))) << unrecovered.err;

    const ToolRun run = Inspect({"--reference", reference, broken, "--repair", repaired});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    const std::string videoLine = Field(run.out, "stream 0");
    const std::string audioLine = Field(run.out, "stream 1");
    EXPECT_EQ(0u, videoLine.find("video h264, ")) << run.out;
    EXPECT_EQ(0u, audioLine.find("audio aac, ")) << run.out;
    // The number of packets starts two characters behind the first comma, after "video h264" or
    // "audio aac".
    const std::int64_t videoPackets = std::stoll(videoLine.substr(videoLine.find(", ") + 2));
    const std::int64_t audioPackets = std::stoll(audioLine.substr(audioLine.find(", ") + 2));

    // The intact file's packets that end before the cut.
    std::int64_t wantVideo = 0, wantAudio = 0;
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(0, avformat_open_input(&ctx, recording.c_str(), nullptr, nullptr));
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) == 0) {
        // A packet that the cut goes through cannot be recovered whole, so one counts when its
        // last byte lies before the cut. Stream 0 is the video and stream 1 the audio.
        if (pkt->pos + pkt->size <= static_cast<std::int64_t>(bytes.size()))
            ++(pkt->stream_index ? wantAudio : wantVideo);
        av_packet_unref(pkt);
    }
    avformat_close_input(&ctx);
    EXPECT_EQ(wantVideo, videoPackets) << run.out;
    EXPECT_EQ(wantAudio, audioPackets) << run.out;
    EXPECT_EQ(Field(run.out, "repaired file"),
              repaired + " (" + std::to_string(videoPackets + audioPackets) + " packets)");

    std::int64_t gotVideo = 0, gotAudio = 0;
    ASSERT_EQ(0, avformat_open_input(&ctx, repaired.c_str(), nullptr, nullptr));
    // `pkt` serves again, as av_packet_unref() emptied it without freeing it.
    // avformat_close_input() set `ctx` to null, which avformat_open_input() needs in order to
    // allocate a new context.
    while (av_read_frame(ctx, pkt) == 0) {
        ++(pkt->stream_index ? gotAudio : gotVideo);
        av_packet_unref(pkt);
    }
    avformat_close_input(&ctx);
    av_packet_free(&pkt);
    EXPECT_EQ(videoPackets, gotVideo);
    EXPECT_EQ(audioPackets, gotAudio);

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // The exit codes keep the causes apart: 7 when recording and reference do not work together, 3
    // for a file that is not there, 6 for an output that cannot be written and 2 for a wrong
    // command line. For 7 the message has to name the files concerned.
    const Case cases[] = {
        {{"--reference", other, broken}, 7, "does not match the reference"},
        {{"--reference", broken, broken}, 7, "Can't open " + Quoted(broken) + " as media"},
        {{"--reference", other, broken}, 7, Quoted(broken) + " with the reference " + Quoted(other)},
        {{"--reference", s_dir->File("missing.mp4"), broken}, 3, "missing.mp4"},
        {{"--reference", reference, broken, "--repair", s_dir->File("no/such/dir.mp4")}, 6, "dir.mp4"},
        {{"--repair", repaired, broken}, 2, "--repair goes with --reference"},
        {{"--reference", reference}, 2, "--reference GOOD recovers one FILE"},
        {{"--reference", reference, broken, "--packets"}, 2, "--reference GOOD recovers one FILE"},
        {{"--reference", reference, broken, "--lost-time", "later"}, 2, "--lost-time is close or keep, not 'later'"},
        {{"--reference", reference, broken, "--undecodable", "fix"}, 2, "--undecodable is keep or drop, not 'fix'"},
        {{"--lost-time", "keep", broken}, 2, "--lost-time and --undecodable go with --reference"},
        {{"--undecodable", "drop", broken}, 2, "--lost-time and --undecodable go with --reference"},
    };
    for (const Case& c : cases) {
        const ToolRun failed = Inspect(c.args);
        EXPECT_EQ(c.exitCode, failed.exitCode) << Describe(failed);
        EXPECT_TRUE(Contains(failed.err, c.says)) << Describe(failed);
    }
    // A reference without the recording's audio (or video) does not fit,
    // unless only its tracks are asked for; a recording without audio fits
    // a reference without it.
    const std::string videoOnly = s_dir->File("reference-video.mp4");
    const std::string audioOnly = s_dir->File("reference-audio.mp4");
    const std::string silent = s_dir->File("silent.mp4");
    const std::string silentBroken = s_dir->File("silent-broken.mp4");
    // Takes the reference apart into its video and its audio and drops the sound from the
    // recording, copying without encoding. The files then fit or fail to fit by the kinds of their
    // tracks alone.
    media_fixtures::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quoted(reference) +
                               " -an -c copy " + Quoted(videoOnly) +
                               " && ffmpeg -nostdin -hide_banner -loglevel "
                               "error -y -i " +
                               Quoted(reference) + " -vn -c copy " + Quoted(audioOnly) +
                               " && ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quoted(recording) +
                               " -an -c copy " + Quoted(silent));
    CutRecording(silent, silentBroken);
    const Case tracks[] = {
        {{"--reference", videoOnly, broken},
         7,
         Quoted(broken) + " does not fit the reference " + Quoted(videoOnly) + ": the reference has no audio track"},
        {{"--reference", audioOnly, broken}, 7, Quoted(audioOnly) + " has no video track"},
        {{"--reference", audioOnly, broken}, 7, Quoted(broken) + " with the reference " + Quoted(audioOnly)},
        {{"--tracks-of-reference", broken}, 2, "--tracks-of-reference goes with --reference"},
    };
    for (const Case& c : tracks) {
        const ToolRun failed = Inspect(c.args);
        EXPECT_EQ(c.exitCode, failed.exitCode) << Describe(failed);
        EXPECT_TRUE(Contains(failed.err, c.says)) << Describe(failed);
    }
    const ToolRun videoAlone = Inspect({"--reference", videoOnly, "--tracks-of-reference", broken});
    EXPECT_EQ(0, videoAlone.exitCode) << Describe(videoAlone);
    EXPECT_EQ(0u, Field(videoAlone.out, "stream 0").find("video h264, ")) << videoAlone.out;
    EXPECT_EQ("<no stream 1>", Field(videoAlone.out, "stream 1")) << videoAlone.out;
    const ToolRun silentRun = Inspect({"--reference", videoOnly, silentBroken});
    EXPECT_EQ(0, silentRun.exitCode) << Describe(silentRun);
    EXPECT_EQ(0u, Field(silentRun.out, "stream 0").find("video h264, ")) << silentRun.out;
    // A stream the recovery cannot delimit is dropped, on a line of its own
    // saying why; the others are recovered.
    const std::string withSubtitles = s_dir->File("subtitled.mp4");
    // printf writes the subtitle file in the same shell command, and mov_text gives the reference
    // a third stream. The recovery must name it as dropped and still give the very same video and
    // audio lines as with the plain reference.
    media_fixtures::RunCommand("printf '1\\n00:00:00,000 --> 00:00:01,000\\nOne\\n' > '" + withSubtitles +
                               ".srt' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                               "testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=880 -i '" +
                               withSubtitles +
                               ".srt' -t 1.5 -map 0:v -map 1:a -map 2:s -pix_fmt yuv420p -c:v libx264 -c:a aac "
                               "-c:s mov_text -f mp4 '" +
                               withSubtitles + "'");
    const ToolRun dropping = Inspect({"--reference", withSubtitles, broken});
    ASSERT_EQ(0, dropping.exitCode) << Describe(dropping);
    EXPECT_EQ(Field(dropping.out, "dropped"),
              "the reference's stream 2 (subtitle mov_text): nothing in unindexed mov_text data says where a "
              "sample ends")
        << dropping.out;
    EXPECT_EQ(Field(dropping.out, "stream 0"), videoLine) << dropping.out;
    EXPECT_EQ(Field(dropping.out, "stream 1"), audioLine) << dropping.out;

    // Recovery reads both files more than once: a pipe is refused, saying so.
    const std::string tool = Quoted(FFWRAPPER_INSPECT_PATH);
    const struct {
        std::string command;
        const char* says;
    } piped[] = {
        {"cat " + Quoted(broken) + " | " + tool + " --reference " + Quoted(reference) + " -",
         "--reference reads the recording more than once, and '-' is a pipe"},
        {"cat " + Quoted(broken) + " | " + tool + " --reference " + Quoted(reference) + " /dev/stdin",
         "--reference reads the recording more than once, and '/dev/stdin' is a pipe"},
        {"cat " + Quoted(reference) + " | " + tool + " --reference /dev/stdin " + Quoted(broken),
         "--reference reads the reference more than once, and '/dev/stdin' is a pipe"},
    };
    for (const auto& c : piped) {
        const ToolRun failed = Shell(c.command);
        EXPECT_EQ(2, failed.exitCode) << Describe(failed);
        EXPECT_TRUE(Contains(failed.err, c.says)) << Describe(failed);
    }
}

// --repair never writes over what it reads, replaces an existing OUT only
// with --force, and changes OUT only once the whole file is written: a write
// that fails or a signal that ends the tool leaves OUT as it was and no
// temporary file behind.
TEST_F(InspectTest, RepairNeverDestroysItsInputsNorAnOutThatWasNotGiven)
{
    // A directory of its own, because after each case its whole content is compared with a fixed
    // list, hidden names included.
    const TempDir dir;
    const std::string reference = Copied(SharedRecording(880, "1.5"), dir.File("reference.mp4"));
    const std::string broken = dir.File("broken.mp4");
    CutRecording(Copied(SharedRecording(440, "3"), dir.File("intact.mp4")), broken);
    // Other names for the same two files. Together with the path through sub/.. in the cases
    // below, they cannot be recognised by comparing path strings. The dangling link leads to a
    // name that does not exist, so writing through it would create a file that was not named.
    ASSERT_EQ(0, ::link(broken.c_str(), dir.File("hardlink.mp4").c_str()));
    ASSERT_EQ(0, ::symlink("broken.mp4", dir.File("symlink.mp4").c_str()));
    ASSERT_EQ(0, ::symlink("reference.mp4", dir.File("reflink.mp4").c_str()));
    ASSERT_EQ(0, ::symlink("elsewhere.mp4", dir.File("dangling.mp4").c_str()));
    ASSERT_EQ(0, ::mkdir(dir.File("sub").c_str(), 0755));
    const std::vector<std::uint8_t> referenceBytes = media_fixtures::ReadFileBytes(reference);
    const std::vector<std::uint8_t> brokenBytes = media_fixtures::ReadFileBytes(broken);
    const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    const std::string existing = dir.File("existing.mp4");
    const std::string tool = FFWRAPPER_INSPECT_PATH;
    // The repaired file is about 28 kB; writes past 10 kB fail (EFBIG) or,
    // when SIGXFSZ is not ignored, end the tool.
    const std::string limited = "ulimit -f 20; exec '" + tool + "' --reference '" + reference + "' '" + broken +
                                "' --repair '" + existing + "' --force";

    struct Case {
        const char* what;
        std::vector<std::string> args;  // empty: `shell` instead
        std::string shell;
        int exitCode;  // -N: ended by signal N
        std::vector<std::string> says;
        bool existingReplaced;
    };
    const auto repair = [&](const std::string& out, bool force) {
        // The command line that the cases share. The output path varies, and `force` decides
        // whether an existing file may be replaced.
        std::vector<std::string> args = {"--reference", reference, broken, "--repair", out};
        if (force) args.push_back("--force");
        return args;
    };
    const Case cases[] = {
        {"OUT is the recording", repair(broken, true), "", 2, {Quoted(broken), "is the recording"}, false},
        {"OUT is the reference", repair(reference, true), "", 2, {Quoted(reference), "is the reference"}, false},
        {"OUT is a hard link to the recording",
         repair(dir.File("hardlink.mp4"), true),
         "",
         2,
         {Quoted(dir.File("hardlink.mp4")), Quoted(broken), "the same file"},
         false},
        {"OUT is another path to the reference",
         repair(dir.Path() + "/sub/../reference.mp4", true),
         "",
         2,
         {Quoted(dir.Path() + "/sub/../reference.mp4"), Quoted(reference)},
         false},
        {"OUT is a symbolic link to the recording",
         repair(dir.File("symlink.mp4"), true),
         "",
         2,
         {Quoted(dir.File("symlink.mp4")), Quoted(broken)},
         false},
        {"OUT is a symbolic link to the reference",
         repair(dir.File("reflink.mp4"), false),
         "",
         2,
         {Quoted(dir.File("reflink.mp4")), Quoted(reference)},
         false},
        {"OUT is a dangling symbolic link", repair(dir.File("dangling.mp4"), true), "", 2, {"symbolic link"}, false},
        {"OUT is a directory", repair(dir.File("sub"), true), "", 2, {"is a directory"}, false},
        {"OUT exists", repair(existing, false), "", 2, {Quoted(existing), "--force"}, false},
        {"--force alone", {"--reference", reference, broken, "--force"}, "", 2, {"--force goes with --repair"}, false},
        {"the write fails", {}, "trap '' XFSZ; " + limited, 6, {existing, "File too large"}, false},
        {"a signal ends the repair", {}, limited, -SIGXFSZ, {}, false},
        {"--force replaces OUT", repair(existing, true), "", 0, {"repaired file:    " + existing}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The existing file is set up anew for each case, so a change made by one is not carried
        // into the next. The permissions 0640 are not the usual ones of a new file, so it shows
        // whether a replacement keeps them.
        media_fixtures::WriteFileBytes(existing, earlier);
        ASSERT_EQ(0, ::chmod(existing.c_str(), 0640));
        // The two cases with a limit on file size need a shell to set it. They end in exec, so the
        // tool takes the shell's place and a signal that ends it reaches the test as a signal. An
        // ignored SIGXFSZ stays ignored across exec, and the write then fails with an error
        // instead.
        const ToolRun run = c.args.empty() ? Shell(c.shell) : Inspect(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << Describe(run);
        for (const std::string& text : c.says)
            EXPECT_TRUE(Contains(run.err + run.out, text)) << text << "\n" << Describe(run);
        // Checked after each case and not once at the end, so the trace names the case that
        // changed an input. The hard link is read too, as it shares its content with the
        // recording.
        EXPECT_EQ(referenceBytes, media_fixtures::ReadFileBytes(reference));
        EXPECT_EQ(brokenBytes, media_fixtures::ReadFileBytes(broken));
        EXPECT_EQ(brokenBytes, media_fixtures::ReadFileBytes(dir.File("hardlink.mp4")));
        const std::vector<std::string> expected = {"broken.mp4",   "dangling.mp4", "existing.mp4",
                                                   "hardlink.mp4", "intact.mp4",   "reference.mp4",
                                                   "reflink.mp4",  "sub",          "symlink.mp4"};
        EXPECT_EQ(expected, FilesIn(dir.Path(), true)) << "a temporary file was left behind";
        EXPECT_TRUE(FilesIn(dir.File("sub"), true).empty());

        const std::vector<std::uint8_t> now = media_fixtures::ReadFileBytes(existing);
        if (!c.existingReplaced) {
            EXPECT_EQ(earlier, now);
            continue;
        }
        // A finished MP4 that FFmpeg opens, with the permissions of the file it replaced.
        struct stat info;
        ASSERT_EQ(0, ::stat(existing.c_str(), &info));
        // st_mode holds the file type as well, so the mask keeps the nine permission bits.
        EXPECT_EQ(0640u, info.st_mode & 0777);
        AVFormatContext* ctx = nullptr;
        ASSERT_EQ(0, avformat_open_input(&ctx, existing.c_str(), nullptr, nullptr));
        EXPECT_EQ(2u, ctx->nb_streams);
        avformat_close_input(&ctx);
    }

    // A new OUT appears only once complete, with the usual permissions.
    const std::string fresh = dir.File("sub/fresh.mp4");
    // The tool inherits the umask, so it is set to a known value for this run and put back at
    // once, as it belongs to the whole test process. A new file then gets 0666 without the bits of
    // 022, that is 0644. Permissions of 0600, as temporary files often have, would fail below.
    const mode_t mask = ::umask(022);
    const ToolRun made = Inspect(repair(fresh, false));
    ::umask(mask);
    ASSERT_EQ(0, made.exitCode) << Describe(made);
    EXPECT_EQ(std::vector<std::string>{"fresh.mp4"}, FilesIn(dir.File("sub"), true));
    struct stat info;
    ASSERT_EQ(0, ::stat(fresh.c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777);
}

// The resynchronising reader crosses a failing fifth of a Matroska file by
// seeking through its cues; the damage summary names the time it lost, which
// lies inside the clip and between the packets around the failure.
TEST_F(InspectTest, ResyncReaderReportsTheTimeItSkipped)
{
    const std::string path = SharedClip(Clip("matroska").Grain().Seconds(8));
    const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(path).size());
    const std::string range = std::to_string(size * 3 / 10) + ":" + std::to_string(size / 2);

    // The fixed reader does not get across the failing fifth of this file and ends with exit 5.
    // What lies behind the stop was not read rather than skipped, so no skipped time may be named.
    const ToolRun fixed = Inspect({"--reader", "fixed", "--fail-range", range, path});
    EXPECT_EQ(5, fixed.exitCode) << Describe(fixed);
    EXPECT_EQ("none", Field(Section(fixed.out, "Damage:"), "skipped time"));

    const ToolRun resync = Inspect({"--reader", "resync", "--fail-range", range, "--json", path});
    ASSERT_EQ(9, resync.exitCode) << Describe(resync);
    const json report = ParseJson(resync.out);
    EXPECT_TRUE(report.at("damage").at("read_to_end"));
    EXPECT_EQ("damaged", report.at("damage").at("content"));
    // Each stream lost about the failing fifth of its 8 s.
    for (const json& stream : report.at("damage").at("streams")) {
        // A fifth of 8 s is 1.6 s. The lower bound lies just below that, and the upper one leaves
        // room for a reader that starts again at a cue some way behind the failing bytes.
        EXPECT_GT(stream.at("skipped_seconds").get<double>(), 1.5) << stream.dump();
        EXPECT_LT(stream.at("skipped_seconds").get<double>(), 3.0) << stream.dump();
    }
    const json& times = report.at("damage").at("skipped_time");
    // Each stream has its own loss, but they overlap, and the summary for the file must give them
    // as one stretch.
    ASSERT_EQ(1u, times.size()) << report.at("damage").dump();
    const double begin = times.at(0).at(0), end = times.at(0).at(1);
    // A fifth of 8 s fails from 30 % on: the time lost starts near 2.4 s and
    // covers at least the failing fifth.
    EXPECT_GT(begin, 1.5);
    EXPECT_LT(begin, 3.0);
    EXPECT_GE(end - begin, 1.5);
    EXPECT_LT(end, 8.0);
}

// ADTS packets carry no time: past a failing range the resynchronising
// reader times them from the position and the rate it measured before, so
// it must keep what it learnt over the whole pass. The time runs on without
// falling back, and the time lost is the failing range's.
TEST_F(InspectTest, ResyncReaderKeepsItsTimeRulesAcrossThePass)
{
    const std::string path = SharedClip(Clip("adts").NoVideo().Seconds(30).Args("-b:a 128k"));
    const std::int64_t size = static_cast<std::int64_t>(media_fixtures::ReadFileBytes(path).size());
    // At 128 kbit/s, 16,000 bytes a second, 30 s make about 480,000 bytes. The failing tenth is
    // then about 48,000 bytes, or 3 s of sound.
    const std::string range = std::to_string(size * 3 / 10) + ":" + std::to_string(size * 4 / 10);

    const ToolRun resync = Inspect({"--reader", "resync", "--fail-range", range, "--json", path});
    ASSERT_EQ(9, resync.exitCode) << Describe(resync);
    const json report = ParseJson(resync.out);
    EXPECT_TRUE(report.at("damage").at("read_to_end"));
    const json& stream = report.at("reading").at("streams").at(0);
    // A time stamp lower than the one before would mean that the clock had started again behind
    // the failing range.
    EXPECT_EQ(0, stream.at("non_monotonic_dts")) << stream.dump();
    // Time after the range is the file's: the stream still spans 30 s.
    EXPECT_NEAR(30.0, stream.at("measured_duration").get<double>(), 0.2) << stream.dump();
    const json& times = report.at("damage").at("skipped_time");
    ASSERT_EQ(1u, times.size()) << report.at("damage").dump();
    // A tenth of 30 s fails from 9 s on; reads of 32 kB (2 s) that reach
    // into the range fail whole.
    const double begin = times.at(0).at(0), end = times.at(0).at(1);
    EXPECT_NEAR(9.0, begin, 0.5);
    // The range itself takes 3 s, and the reads of about 2 s that reach into it can add up to 2 s
    // more, hence the bounds of 2.9 and 5.0.
    EXPECT_GE(end - begin, 2.9);
    EXPECT_LE(end - begin, 5.0);
}

}  // namespace

// A playlist names other files: the tool opens them only when told to.
TEST_F(InspectTest, APlaylistOpensItsSegmentsOnlyWithAllowNested)
{
    // ffmpeg runs inside this directory, so the playlist holds bare segment names. They have to be
    // resolved against the playlist's own place, and the refusal must name the segment with its
    // full path.
    const std::string dir = s_dir->Path() + "/hls";
    media_fixtures::RunCommand("mkdir -p '" + dir + "' && cd '" + dir +
                               "' && ffmpeg -nostdin -hide_banner -loglevel error -f lavfi"
                               " -i testsrc=size=64x48:rate=25:duration=2 -c:v mpeg2video -f hls -hls_time 1"
                               " -hls_list_size 0 list.m3u8");
    const std::string playlist = dir + "/list.m3u8";

    const ToolRun refused = Inspect({playlist});
    EXPECT_EQ(4, refused.exitCode) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "it asks to open '" + dir + "/list0.ts', which is not allowed"))
        << Describe(refused);

    const ToolRun allowed = Inspect({"--allow-nested", "file", playlist});
    ASSERT_EQ(0, allowed.exitCode) << Describe(allowed);
    std::int64_t direct = 0;
    for (const auto& count : ReadDirectly(playlist).counts)
        direct += count.second;
    EXPECT_GT(direct, 0);
    EXPECT_EQ(direct, Number(allowed.out, "total")) << allowed.out;

    // Each of these must be refused as a wrong command line: an empty list, an empty name at
    // either end, a wrong separator and capital letters.
    for (const char* bad : {"", "file,", ",file", "file;http", "FILE"}) {
        const ToolRun run = Inspect({"--allow-nested", bad, playlist});
        EXPECT_EQ(2, run.exitCode) << bad << "\n" << Describe(run);
    }
}
