// ffwrapper-inspect, run as a process on clips made at test time.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/dump.h"

extern char** environ;

using Kelbrin::Conf::IFormatCodecAudio;
using Kelbrin::Conf::IFormatCodecVideo;
using media_fixtures::TempDir;

namespace {

struct ToolRun {
    int exitCode = -1;  // the exit status, or -(signal) when the tool died
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[0] excluded), capturing stdout and stderr.
ToolRun Spawn(const std::string& program, const std::vector<std::string>& args)
{
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }

    ToolRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return run;
}

ToolRun Inspect(const std::vector<std::string>& args)
{
    return Spawn(FFWRAPPER_INSPECT_PATH, args);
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
    const std::string::size_type start = report.find("\n" + heading);
    if (start == std::string::npos) return std::string();
    const std::string::size_type end = report.find("\n\n", start + 1);
    return report.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The value of "  label: value" in a section.
std::string Field(const std::string& section, const std::string& label)
{
    std::istringstream lines(section);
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
    const std::regex line(R"(\n  stream (\d+): +(\d+) packets, \d+ bytes)");
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it) {
        counts[std::stoi((*it)[1])] = std::stoll((*it)[2]);
    }
    return counts;
}

std::int64_t Number(const std::string& report, const std::string& label)
{
    const std::regex pattern("\n  " + label + ": +(\\d+)");
    std::smatch match;
    if (!std::regex_search(report, match, pattern)) return -1;
    return std::stoll(match[1]);
}

// What FFmpeg itself reads from the file, opened by path.
struct DirectRead {
    std::map<int, std::int64_t> counts;
    std::vector<std::string> printed;  // every packet through the library's printer
};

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
        Kelbrin::Proc::operator<<(text, static_cast<const AVPacket*>(packet));
        read.printed.push_back(text.str());
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return read;
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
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
    const std::size_t start = bytes.size() / 2;
    for (std::size_t i = start; i < start + count && i < bytes.size(); ++i)
        bytes[i] = 0;
    media_fixtures::WriteFileBytes(copy, bytes);
    return copy;
}

// The clips every test reads, made once.
class InspectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        media_fixtures::ClipOptions options;
        options.container = "mpegts";
        s_ts = media_fixtures::MakeClip(s_dir->Path(), options, "clip");
        options.container = "mp4";
        s_mp4 = media_fixtures::MakeClip(s_dir->Path(), options, "clip");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static TempDir* s_dir;
    static std::string s_ts;
    static std::string s_mp4;
};

TempDir* InspectTest::s_dir = nullptr;
std::string InspectTest::s_ts;
std::string InspectTest::s_mp4;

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
    const Kelbrin::Conf::ChannelLayoutRecord* stereo =
        Kelbrin::Conf::ChannelLayoutRecord::Find(Kelbrin::Conf::CL_STEREO);
    ASSERT_NE(nullptr, stereo);
    EXPECT_EQ(std::string(stereo->m_name) + " (#2)", Field(audio, "framework layout"));

    // Two seconds at 25 frames a second, one packet per frame.
    EXPECT_EQ(50, PacketCounts(run.out)[0]) << run.out;
    EXPECT_GT(PacketCounts(run.out)[1], 0) << run.out;
    EXPECT_EQ(GetErrorDescriptionFFMPEG(AVERROR_EOF),
              Field(run.out.substr(run.out.find("\nPackets")), "reader result"));
}

struct ClipFacts {
    const char* name;
    const std::string* path;
    const std::string* videoCodec;
    const std::string* audioCodec;
    const char* container;
};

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
        for (const char* reader : {"fixed", "new", "plain"}) {
            SCOPED_TRACE(reader);
            const ToolRun run = Inspect({"--reader", reader, path});
            ASSERT_EQ(0, run.exitCode) << Describe(run);
            EXPECT_TRUE(Contains(run.out, clip.container)) << run.out;
            EXPECT_EQ(direct.counts, PacketCounts(run.out)) << run.out;
            EXPECT_TRUE(Contains(run.out, std::string("Packets (reader: ") + reader)) << run.out;

            const std::string video = Section(run.out, "Stream 0: video");
            EXPECT_EQ(*clip.videoCodec, Field(video, "codec").substr(0, clip.videoCodec->size())) << video;
            EXPECT_EQ("160x120", Field(video, "size"));
            EXPECT_EQ("yuv420p, 8 bits max, no alpha", Field(video, "pixel format"));
            EXPECT_EQ("1:1", Field(video, "aspect"));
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
    EXPECT_EQ("'mp4v' (0x7634706d) -> " + IFormatCodecVideo::CODEC_ID_MPEG4, Field(video, "container tag"));
    EXPECT_EQ("0x20 -> " + IFormatCodecVideo::CODEC_ID_MPEG4, Field(video, "mp4 object type"));
    const std::string audio = Section(run.out, "Stream 1: audio");
    EXPECT_EQ("'mp4a' (0x6134706d) -> " + IFormatCodecAudio::CODEC_ID_AAC, Field(audio, "container tag"));
    EXPECT_EQ("0x40 -> " + IFormatCodecAudio::CODEC_ID_AAC, Field(audio, "mp4 object type"));
    // The framework prefers encoders by name; FFmpeg's build may lack them.
    EXPECT_EQ(EncoderNameFromCodecId(IFormatCodecAudio::CODEC_ID_AAC),
              Field(audio, "encoder").substr(0, EncoderNameFromCodecId(IFormatCodecAudio::CODEC_ID_AAC).size()));
}

TEST_F(InspectTest, PacketsArePrintedWithTheLibraryPrinter)
{
    const DirectRead direct = ReadDirectly(s_ts);
    const ToolRun run = Inspect({"--packets", "--reader", "plain", s_ts});
    ASSERT_EQ(0, run.exitCode) << Describe(run);

    std::vector<std::string> printed;
    std::istringstream lines(run.out.substr(run.out.find("\nPackets")));
    const std::regex packetLine(R"(  (\d+[+ ]: pts .*))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, packetLine)) printed.push_back(match[1]);
    }
    EXPECT_EQ(direct.printed, printed);
}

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
        for (const char* reader : {"fixed", "new", "plain"}) {
            SCOPED_TRACE(reader);
            const ToolRun run = Inspect({"--reader", reader, c.path});
            // 0, or 5 when the reader gave up before the end; never a signal.
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 5) << Describe(run);
            EXPECT_TRUE(Contains(run.out, "reader result:")) << run.out;
            const std::regex reached("reader stopped at byte (\\d+) of " + std::to_string(size) + " ");
            std::smatch match;
            ASSERT_TRUE(std::regex_search(run.out, match, reached)) << run.out;
            EXPECT_LE(std::stoll(match[1]), size);
            if (run.exitCode == 0) {
                EXPECT_EQ(GetErrorDescriptionFFMPEG(AVERROR_EOF),
                          Field(run.out.substr(run.out.find("\nPackets")), "reader result"));
            }
        }
        // Decoding the damaged data must not crash either.
        const ToolRun decoded = Inspect({"--dump-frames", "3", "--out", out, "--resample", "22050", c.path});
        EXPECT_TRUE(decoded.exitCode == 0 || decoded.exitCode == 5 || decoded.exitCode == 6) << Describe(decoded);
    }
}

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

TEST_F(InspectTest, UnusableInputsEndWithTheirExitCodes)
{
    const std::string text = s_dir->File("notes.txt");
    media_fixtures::WriteFileBytes(text, std::vector<std::uint8_t>{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    const std::string empty = s_dir->File("empty.mkv");
    media_fixtures::WriteFileBytes(empty, {});

    struct Case {
        std::string file;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {s_dir->File("missing.ts"), 3, "No such file or directory"},
        {s_dir->Path(), 3, "is a directory"},
        {text, 4, "is not a media file"},
        {empty, 4, "is not a media file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun run = Inspect({c.file});
        EXPECT_EQ(c.exitCode, run.exitCode) << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(Contains(run.err, "ffwrapper-inspect: ")) << run.err;
        EXPECT_FALSE(Contains(run.out, "Packets")) << run.out;
    }
}

TEST_F(InspectTest, BadCommandLinesExitWithUsageCode)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--reader", "fast", s_ts}, "--reader: 'fast' is not one of fixed, new, plain"},
        {{"--reader"}, "--reader needs a value"},
        {{"--resample", "0", s_ts}, "--resample: '0' is not a whole number"},
        {{"--resample", "44.1k", s_ts}, "--resample: '44.1k' is not a whole number"},
        {{"--resample=99999999999", s_ts}, "--resample: '99999999999' is not a whole number"},
        {{"--dump-frames", "-1", "--out", s_dir->Path(), s_ts}, "--dump-frames: '-1' is not a whole number"},
        {{"--dump-frames", "2", s_ts}, "--dump-frames needs --out DIR"},
        {{"--dump-frames", "2", "--out", s_dir->File("nowhere"), s_ts}, "is not an existing directory"},
        {{"--out", s_dir->Path(), s_ts}, "--out only goes with --dump-frames N"},
        {{"-v", "loud", s_ts}, "-v: 'loud' is not a whole number"},
        {{"--packets=yes", s_ts}, "--packets takes no value"},
        {{"--frobnicate", s_ts}, "unknown option '--frobnicate'"},
        {{s_ts, s_mp4}, "only one FILE"},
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
    EXPECT_TRUE(Contains(run.out, "Usage: ffwrapper-inspect [options] [FILE]")) << run.out;
    for (const char* option : {"--reader", "--packets", "--dump-frames", "--out", "--resample", "--codecs", "-v"}) {
        EXPECT_TRUE(Contains(run.out, option)) << option;
    }
    for (int code = 0; code <= 6; ++code) {
        EXPECT_TRUE(Contains(run.out, "\n  " + std::to_string(code) + "  ")) << "exit code " << code;
    }
}

TEST_F(InspectTest, DumpFramesWritesThatManyBitmaps)
{
    const TempDir out;
    const ToolRun run = Inspect({"--dump-frames", "2", "--out", out.Path(), s_mp4});
    ASSERT_EQ(0, run.exitCode) << Describe(run);

    // The first frame of the clip is a key frame, the second is not.
    const std::vector<std::string> expected = {"frame_000_key=1.bmp", "frame_001_key=0.bmp"};
    ASSERT_EQ(expected, FilesIn(out.Path())) << run.out;
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Contains(run.out, "wrote " + out.File(name))) << run.out;
        const std::vector<std::uint8_t> bmp = media_fixtures::ReadFileBytes(out.File(name));
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ('B', bmp[0]);
        EXPECT_EQ('M', bmp[1]);
        auto le32 = [&](std::size_t at) {
            return static_cast<std::int32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 |
                                             static_cast<std::uint32_t>(bmp[at + 3]) << 24);
        };
        EXPECT_EQ(static_cast<std::int32_t>(bmp.size()), le32(2));
        EXPECT_EQ(160, le32(18));
        EXPECT_EQ(120, std::abs(le32(22)));
    }
}

TEST_F(InspectTest, DumpFramesOfAnAudioOnlyFileFails)
{
    media_fixtures::ClipOptions options;
    options.container = "wav";
    options.video = false;
    const std::string wav = media_fixtures::MakeClip(s_dir->Path(), options, "tone");
    const TempDir out;
    const ToolRun run = Inspect({"--dump-frames", "1", "--out", out.Path(), wav});
    EXPECT_EQ(6, run.exitCode) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "no video stream")) << run.err;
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
            EXPECT_LE(in, 88200 + 4 * 1152) << report;
            EXPECT_NEAR(static_cast<double>(in) * rate / 44100.0, static_cast<double>(out), 1.0) << report;
            EXPECT_GE(Number(report, "final delay"), 0) << report;
        }
    }
}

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
    if (!Contains(quiet.out, "encoder libx264\n")) GTEST_SKIP() << "the demo's encoders here log nothing at that level";
    const std::regex infoRecord(R"((^|\n)I\d{8} [^\n]*\] )");
    EXPECT_FALSE(std::regex_search(quiet.err, infoRecord)) << quiet.err;
    EXPECT_TRUE(std::regex_search(verbose.err, infoRecord)) << verbose.err;
}

// --reference recovers a recording cut before its index was written, reports
// the packets, and --repair writes a file FFmpeg reads with those packets.
TEST_F(InspectTest, ReferenceRecoversARecordingWithoutItsIndex)
{
    const auto make = [&](const std::string& name, int tone, const char* seconds) {
        const std::string path = s_dir->File(name);
        media_fixtures::RunCommand(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=" +
            std::to_string(tone) + " -t " + seconds + " -pix_fmt yuv420p -c:v libx264 -c:a aac -f mp4 '" + path + "'");
        return path;
    };
    const std::string recording = make("recording.mp4", 440, "3");
    const std::string reference = make("reference.mp4", 880, "1.5");
    const std::string other = s_mp4;  // MPEG-4 Part 2 video: not recoverable
    std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(recording);
    bytes.resize(bytes.size() * 6 / 10);  // the index is at the end
    const std::string broken = s_dir->File("broken.mp4");
    media_fixtures::WriteFileBytes(broken, bytes);
    const std::string repaired = s_dir->File("repaired.mp4");

    const ToolRun run = Inspect({"--reference", reference, broken, "--repair", repaired});
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    const std::string videoLine = Field(run.out, "stream 0");
    const std::string audioLine = Field(run.out, "stream 1");
    EXPECT_EQ(0u, videoLine.find("video h264, ")) << run.out;
    EXPECT_EQ(0u, audioLine.find("audio aac, ")) << run.out;
    const std::int64_t videoPackets = std::stoll(videoLine.substr(videoLine.find(", ") + 2));
    const std::int64_t audioPackets = std::stoll(audioLine.substr(audioLine.find(", ") + 2));

    // The intact file's packets that end before the cut.
    std::int64_t wantVideo = 0, wantAudio = 0;
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(0, avformat_open_input(&ctx, recording.c_str(), nullptr, nullptr));
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) == 0) {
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
        const char* says;
    };
    const Case cases[] = {
        {{"--reference", other, broken}, 7, "Unsupported stream in the reference"},
        {{"--reference", broken, broken}, 7, "Can't open 'reference' as media"},
        {{"--reference", s_dir->File("missing.mp4"), broken}, 3, "missing.mp4"},
        {{"--reference", reference, broken, "--repair", s_dir->File("no/such/dir.mp4")}, 6, "dir.mp4"},
        {{"--repair", repaired, broken}, 2, "--repair goes with --reference"},
        {{"--reference", reference}, 2, "--reference GOOD recovers one FILE"},
        {{"--reference", reference, broken, "--packets"}, 2, "--reference GOOD recovers one FILE"},
    };
    for (const Case& c : cases) {
        const ToolRun failed = Inspect(c.args);
        EXPECT_EQ(c.exitCode, failed.exitCode) << Describe(failed);
        EXPECT_TRUE(Contains(failed.err, c.says)) << Describe(failed);
    }
}

}  // namespace
