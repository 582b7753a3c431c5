// SPDX-License-Identifier: MIT
// Recovery of MP4/QuickTime recordings without their index: clips made with
// the ffmpeg CLI, the moov box stripped and the file cut, read back with a
// finished reference recording of the same settings.

#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ContainerFixtures.h"
#include "ExceptionFacts.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "MediaFixtures.h"
#include "Mp4Boxes.h"

// The heap the test thread holds through operator new, and its peak since the
// last reset: how much memory a recovery's own containers take.
namespace heap {

struct Counts {
    long long live = 0;
    long long peak = 0;
};

Counts& ThisThread()
{
    static thread_local Counts counts;
    return counts;
}

void* Allocate(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    Counts& c = ThisThread();
    c.live += static_cast<long long>(malloc_usable_size(p));
    c.peak = std::max(c.peak, c.live);
    return p;
}

void Release(void* p) noexcept
{
    if (!p) return;
    ThisThread().live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

// The most the thread held at once while `run` ran, above what it held before.
template <class Run>
long long PeakDuring(Run run)
{
    Counts& c = ThisThread();
    const long long before = c.live;
    c.peak = before;
    run();
    return c.peak - before;
}

}  // namespace heap

void* operator new(std::size_t size)
{
    return heap::Allocate(size);
}
void* operator new[](std::size_t size)
{
    return heap::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return heap::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept
{
    heap::Release(p);
}
void operator delete[](void* p) noexcept
{
    heap::Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    heap::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    heap::Release(p);
}

namespace {

using container_fixtures::Demuxer;
using container_fixtures::PacketRecord;
using container_fixtures::ReadAll;
using media_fixtures::MadeOnce;
using media_fixtures::ReadFileBytes;
using media_fixtures::RunCommand;
using media_fixtures::StripMoov;
using media_fixtures::WriteFileBytes;
using test_support::Description;

using Bytes = std::vector<std::uint8_t>;

struct Settings {
    const char* name;
    const char* video;  // ffmpeg encoders; no video for ""
    const char* audio;
    const char* container;
    int width;
    // The video encoder's options; a key picture every 20 frames if null.
    const char* videoOptions = nullptr;
    const char* audio2 = "";   // a second audio track's encoder
    const char* options = "";  // more output options
};

// FFmpeg decodes AMR but cannot encode it: these audio "encoders" stand
// for an AMR storage file written here and copied into the recording.
constexpr const char* kAmrNb = "amr-nb";
constexpr const char* kAmrWb = "amr-wb";

const Settings kH264Aac{"h264-aac", "libx264", "aac", "mp4", 160};
const Settings kHevcAac{"hevc-aac", "libx265", "aac", "mp4", 160};
const Settings kH264Pcm{"h264-pcm", "libx264", "pcm_s16le", "mov", 160};
const Settings kH264AacWide{"h264-aac-wide", "libx264", "aac", "mp4", 320};
const Settings kMpeg4Aac{"mpeg4-aac", "mpeg4", "aac", "mp4", 160};
const Settings kAac{"aac", "", "aac", "mp4", 0};
// Twelve seconds with film grain (a few megabytes), so that 256 KiB of
// damage is a part of the file: H.264 with B-pictures in decode order and a
// key picture every 2 s; HEVC as x265 makes it by default, with a key
// picture every 250 frames (10 s) and leading pictures after it.
constexpr const char* kGrainH264 = "-g 50 -bf 3 -x264-params b-adapt=0:log-level=error -vf noise=alls=12:allf=t";
const Settings kGrainH264Pcm{"grain-h264-pcm", "libx264", "pcm_s16le", "mov", 320, kGrainH264};
constexpr const char* kGrainH264Fast =
    "-g 50 -bf 3 -preset veryfast -x264-params b-adapt=0:log-level=error -vf noise=alls=12:allf=t";
const Settings kGrainH264PcmFast{"grain-h264-pcm-veryfast", "libx264", "pcm_s16le", "mov", 320, kGrainH264Fast};
const Settings kGrainH264Lpcm{"grain-h264-lpcm", "libx264", "pcm_s16le", "mov", 320, kGrainH264, "", "-ar 96000"};
const Settings kGrainH264Aac{"grain-h264-aac", "libx264", "aac", "mp4", 320, kGrainH264};
const Settings kGrainH264AmrNb{"grain-h264-samr", "libx264", kAmrNb, "3gp", 320, kGrainH264};
const Settings kGrainHevcAac{"grain-hevc-aac", "libx265", "aac", "mp4", 320, "-b:v 1M -vf noise=alls=12:allf=t"};
// Tracks and codecs beyond one H.264/HEVC video and one AAC/PCM audio.
const Settings kTimecode{"h264-aac-tmcd", "libx264", "aac", "mp4", 160, nullptr, "", "-timecode 01:02:03:04"};
const Settings kTwoAac{"h264-aac-aac", "libx264", "aac", "mp4", 160, nullptr, "aac", "-ac:a:0 2"};
// Two AAC tracks of the same settings (mono, 44.1 kHz), told apart by where
// each one's frames lie, not by their bytes.
const Settings kTwinAac{"h264-aac-aac-twin", "libx264", "aac", "mp4", 160, nullptr, "aac", "-ac 1 -ar 44100"};
const Settings kAacPcm{"h264-aac-in24", "libx264", "aac", "mov", 160, nullptr, "pcm_s24le"};
const Settings kMp3{"h264-mp3", "libx264", "libmp3lame", "mp4", 160};
const Settings kMpeg4Only{"mpeg4", "mpeg4", "", "mp4", 160};
const Settings kMjpegPcm{"mjpeg-twos", "mjpeg", "pcm_s16be", "mov", 160, nullptr, "", "-pix_fmt yuvj420p"};
const Settings kMjpegAac{"mjpeg-aac", "mjpeg", "aac", "mov", 160, nullptr, "", "-pix_fmt yuvj420p"};
const Settings kAlac{"h264-alac", "libx264", "alac", "mov", 160};
// AMR, one frame a sample as FFmpeg writes it: NB in 3GP beside H.264, WB
// alone and beside H.264 in QuickTime; beside MPEG-4 Part 2 (refused).
const Settings kH264AmrNb{"h264-samr", "libx264", kAmrNb, "3gp", 160};
const Settings kMpeg4AmrNb{"mpeg4-samr", "mpeg4", kAmrNb, "3gp", 160};
const Settings kMpeg4Pcm{"mpeg4-sowt", "mpeg4", "pcm_s16le", "mov", 160};
const Settings kAmrWbOnly{"sawb", "", kAmrWb, "mov", 0};
const Settings kH264AmrWb{"h264-sawb", "libx264", kAmrWb, "mov", 160};
// Every PCM sample entry QuickTime names, beside H.264.
const Settings kTwos{"h264-twos", "libx264", "pcm_s16be", "mov", 160, nullptr, "", "-ac 2"};
const Settings kSowt{"h264-sowt", "libx264", "pcm_s16le", "mov", 160, nullptr, "", "-ac 1"};
const Settings kIn24{"h264-in24", "libx264", "pcm_s24be", "mov", 160};
const Settings kIn24Le{"h264-in24le", "libx264", "pcm_s24le", "mov", 160};
const Settings kIn32{"h264-in32", "libx264", "pcm_s32le", "mov", 160};
const Settings kFl32{"h264-fl32", "libx264", "pcm_f32be", "mov", 160};
const Settings kSixChannels{"h264-sowt-6ch", "libx264", "pcm_s16le", "mov", 160, nullptr, "", "-ac 6"};
// A rate past 16 bits takes the version-2 sound description: 'lpcm'.
const Settings kLpcm{"h264-lpcm", "libx264", "pcm_s16le", "mov", 160, nullptr, "", "-ar 96000"};
const Settings kLpcm24{"h264-lpcm-24", "libx264", "pcm_s24le", "mov", 160, nullptr, "", "-ar 96000 -ac 2"};

bool IsAmr(const char* audio)
{
    return std::string(audio) == kAmrNb || std::string(audio) == kAmrWb;
}

// An AMR storage file of `seconds` (a frame per 20 ms), random bits in each
// payload (speech frames of any bits decode): a speech mode with the
// quality bit set, and in 0.6-0.8 s of every second a pause as a
// discontinuous encoder writes it, a silence descriptor and then frames with
// no data. `seed` makes the payload differ between recordings.
void WriteAmr(const std::string& path, bool wide, double seconds, unsigned seed)
{
    // Payload bytes by frame type: NB 12.2 kbit/s (7), WB 12.65 kbit/s (2),
    // the descriptor (8, 9) and no data (15).
    const int speech = wide ? 2 : 7, speechBytes = wide ? 32 : 31;
    const int sid = wide ? 9 : 8, sidBytes = 5, noData = 15;
    Bytes file;
    const std::string magic = wide ? "#!AMR-WB\n" : "#!AMR\n";
    file.insert(file.end(), magic.begin(), magic.end());
    std::mt19937 random(seed);
    const int frames = static_cast<int>(seconds * 50);
    for (int n = 0; n < frames; ++n) {
        const int inSecond = n % 50;
        const bool pause = inSecond >= 30 && inSecond < 40;
        const int type = !pause ? speech : (inSecond == 30 || inSecond == 38) ? sid : noData;
        const int bytes = type == speech ? speechBytes : type == sid ? sidBytes : 0;
        file.push_back(static_cast<std::uint8_t>(type << 3 | 4));
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<std::uint8_t>(random()));
    }
    WriteFileBytes(path, file);
}

// The ffmpeg arguments for the video of a recording: the test picture's
// `seconds` as the input, and the encoder with `s`'s video settings.
struct VideoArgs {
    std::string input;
    std::string encoder;
};

VideoArgs VideoOf(const Settings& s, double seconds)
{
    VideoArgs args;
    args.input = " -f lavfi -i testsrc=size=" + std::to_string(s.width) + "x" + std::to_string(s.width * 3 / 4) +
                 ":rate=25:duration=" + std::to_string(seconds);
    args.encoder = std::string(" -pix_fmt yuv420p -c:v ") + s.video + " " + (s.videoOptions ? s.videoOptions : "-g 20");
    if (std::string(s.video) == "libx265") args.encoder += " -x265-params log-level=error";
    return args;
}

// Whether recordings copy their video from Video(): the recording is then
// the same file, byte for byte, as one encoding it itself. x264's packets
// and headers carry everything the muxer writes of them; x265 and FFmpeg's
// own encoders also hand the muxer a field order, disposable pictures or a
// buffer size, which NUT does not keep.
bool CopiesVideo(const Settings& s)
{
    return std::string(s.video) == "libx264";
}

// The video of recordings of `seconds` with `s`'s video settings, encoded
// once per run: it depends on neither the tone, the audio nor the
// container, and x264 takes most of a recording's making.
std::string Video(const Settings& s, double seconds)
{
    const VideoArgs args = VideoOf(s, seconds);
    std::ostringstream name;
    name << "video-" << std::hex << std::hash<std::string>()(args.input + args.encoder) << ".nut";
    return MadeOnce(name.str(), [&](const std::string& dir) {
        const std::string path = dir + "/" + name.str();
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y" + args.input + args.encoder + " -f nut '" + path +
                   "'");
        return path;
    });
}

// The file name of `s`'s recording in the directory MakeRecordings writes.
std::string FileOf(const Settings& s)
{
    return std::string(s.name) + "." + s.container;
}

// Records `seconds` of the test picture and a tone of `tone` Hz in each of
// `layouts` into `dir`, all in one ffmpeg process: one video copied from
// Video() or encoded for each from the same input, and the same audio
// inputs where they are the same.
void MakeRecordings(const std::vector<const Settings*>& layouts, double seconds, int tone, const std::string& dir)
{
    std::vector<std::string> inputs;
    // The index of an input, the same for inputs of the same arguments.
    const auto input = [&inputs](const std::string& args) {
        const auto at = std::find(inputs.begin(), inputs.end(), args);
        if (at != inputs.end()) return std::to_string(at - inputs.begin());
        inputs.push_back(args);
        return std::to_string(inputs.size() - 1);
    };
    std::vector<std::string> amrFiles;
    std::string outputs;
    for (const Settings* layout : layouts) {
        const Settings& s = *layout;
        const bool video = *s.video != '\0';
        const bool copy = video && CopiesVideo(s);
        const VideoArgs videoArgs = VideoOf(s, seconds);
        std::string output;
        if (video) output += " -map " + input(copy ? " -i '" + Video(s, seconds) + "'" : videoArgs.input);
        if (IsAmr(s.audio)) {
            const bool wide = std::string(s.audio) == kAmrWb;
            const std::string amr = dir + "/" + s.audio + ".amr";
            if (std::find(amrFiles.begin(), amrFiles.end(), amr) == amrFiles.end()) {
                WriteAmr(amr, wide, seconds, static_cast<unsigned>(tone));
                amrFiles.push_back(amr);
            }
            output += " -map " + input(" -i '" + amr + "'");
        } else if (*s.audio != '\0') {
            output += " -map " + input(" -f lavfi -i sine=frequency=" + std::to_string(tone) +
                                       ":sample_rate=44100:duration=" + std::to_string(seconds));
        }
        const bool audio2 = *s.audio2 != '\0';
        if (audio2) {
            output += " -map " + input(" -f lavfi -i sine=frequency=" + std::to_string(tone * 3 / 2) +
                                       ":sample_rate=48000:duration=" + std::to_string(seconds));
        }
        // The copy comes with NUT's time base: the track takes the timescale
        // the muxer picks for the encoder's 1/25 (doubled up to 10000 or
        // more).
        if (video) output += copy ? " -c:v copy -video_track_timescale 12800" : videoArgs.encoder;
        // hvc1 rather than the muxer's default hev1, so that keeping it shows.
        if (std::string(s.video) == "libx265") output += " -tag:v hvc1";
        if (*s.audio != '\0') {
            output += std::string(audio2 ? " -c:a:0 " : " -c:a ") + (IsAmr(s.audio) ? "copy" : s.audio);
        }
        if (audio2) output += std::string(" -c:a:1 ") + s.audio2;
        output += std::string(" ") + s.options + " -f " + s.container + " '" + dir + "/" + FileOf(s) + "'";
        outputs += output;
    }
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y";
    for (const std::string& args : inputs)
        command += args;
    RunCommand(command + outputs);
    for (const std::string& amr : amrFiles)
        std::remove(amr.c_str());
}

// The recording of `s` of `seconds`, made once per run. The reference and
// the recording differ in length and content, as two recordings of one
// camera do.
std::string Clip(const Settings& s, double seconds, int tone)
{
    const std::string name = std::string(s.name) + "-" + std::to_string(seconds) + "-" + std::to_string(tone);
    return MadeOnce(name,
                    [&](const std::string& dir) {
                        MakeRecordings({&s}, seconds, tone, dir);
                        return dir;
                    }) +
           "/" + FileOf(s);
}

// The layouts above whose recordings are made together: asked for one of
// them, MakeRecordings makes those of every layout here of the same video,
// length and tone in one go, as the tests ask for nearly all of them. A
// layout not listed is made on its own.
const Settings* const kLayouts[] = {
    &kH264Aac,   &kH264Pcm,      &kTimecode,      &kTwoAac,       &kTwinAac,        &kAacPcm,
    &kMp3,       &kAlac,         &kH264AmrNb,     &kH264AmrWb,    &kTwos,           &kSowt,
    &kIn24,      &kIn24Le,       &kIn32,          &kFl32,         &kSixChannels,    &kLpcm,
    &kLpcm24,    &kGrainH264Pcm, &kGrainH264Lpcm, &kGrainH264Aac, &kGrainH264AmrNb, &kMpeg4Aac,
    &kMpeg4Only, &kMpeg4AmrNb,   &kMpeg4Pcm,      &kMjpegPcm,     &kMjpegAac,       &kAac,
    &kAmrWbOnly,
};

// `s`'s recording of `seconds`, made once per run with those of the layouts
// that share its video, or alone.
std::string Layout(const Settings& s, double seconds, int tone)
{
    const bool listed = std::find(std::begin(kLayouts), std::end(kLayouts), &s) != std::end(kLayouts);
    if (!listed) return Clip(s, seconds, tone);
    const VideoArgs video = VideoOf(s, seconds);
    std::vector<const Settings*> family;
    std::string members;
    for (const Settings* other : kLayouts) {
        const VideoArgs otherVideo = VideoOf(*other, seconds);
        if (otherVideo.input != video.input || otherVideo.encoder != video.encoder) continue;
        family.push_back(other);
        members += std::string(other->name) + "/";
    }
    std::ostringstream name;
    name << "recordings-" << std::hex << std::hash<std::string>()(video.input + video.encoder + members) << "-"
         << std::dec << tone;
    return MadeOnce(name.str(),
                    [&](const std::string& dir) {
                        MakeRecordings(family, seconds, tone, dir);
                        return dir;
                    }) +
           "/" + FileOf(s);
}

std::string Recording(const Settings& s)
{
    return Layout(s, 3.0, 440);
}
std::string Reference(const Settings& s)
{
    return Layout(s, 1.5, 880);
}
std::string LongRecording(const Settings& s)
{
    return Layout(s, 12.0, 440);
}

std::vector<PacketRecord> IntactPackets(const std::string& path)
{
    Demuxer demuxer(path);
    std::vector<PacketRecord> packets = ReadAll(demuxer.Context(), av_read_frame).packets;
    std::stable_sort(packets.begin(), packets.end(),
                     [](const PacketRecord& a, const PacketRecord& b) { return a.pos < b.pos; });
    return packets;
}

std::vector<PacketRecord> Recover(Kelbrin::Proc::Mp4Recovery& recovery)
{
    std::vector<PacketRecord> packets;
    AVPacket* pkt = av_packet_alloc();
    int result = 0;
    while ((result = av_read_frame_recovered(&recovery, pkt)) == 0) {
        packets.push_back(container_fixtures::Record(*pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_EQ(result, AVERROR_EOF);
    return packets;
}

std::string Describe(const PacketRecord& p)
{
    std::ostringstream text;
    text << p;
    return text.str();
}

// Opens a recovery; a refusal fails the test with its reason.
std::unique_ptr<Kelbrin::Proc::Mp4Recovery> Open(Kelbrin::IInputStream& reference, Kelbrin::IInputStream& recording)
{
    try {
        return std::make_unique<Kelbrin::Proc::Mp4Recovery>(reference, recording);
    } catch (const boost::exception& e) {
        throw std::runtime_error("refused: " + Description(e));
    }
}

bool Overlaps(const PacketRecord& p, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges)
{
    for (const auto& r : ranges) {
        if (p.pos < r.second && p.pos + static_cast<std::int64_t>(p.data.size()) > r.first) return true;
    }
    return false;
}

// How the mdat box announces its size.
enum class MdatHeader {
    AsWritten,  // 32-bit size (beyond the end of a cut file)
    Zero,       // size 0, as a recorder leaves it before it knows the size
    Large,      // size 1 and a 64-bit size, in the place of the free box before it
};

struct CutCase {
    const Settings* settings;
    double keep;  // share of the moov-less file kept
    MdatHeader header;
};

// gtest would print the case's bytes, padding included.
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.settings->name << " " << c.keep;
}

class CutRecording : public ::testing::TestWithParam<CutCase> {};

// Everything the intact file holds before the cut comes back, byte for byte,
// in file order, with the intact file's timestamps; the repaired file holds
// the same packets.
TEST_P(CutRecording, RecoversEveryPacketBeforeTheCutAndRepairs)
{
    const CutCase c = GetParam();
    const std::string recordingPath = Recording(*c.settings);
    const Bytes stripped = StripMoov(ReadFileBytes(recordingPath));
    const std::size_t cut = static_cast<std::size_t>(stripped.size() * c.keep);
    Bytes broken(stripped.begin(), stripped.begin() + cut);
    const auto mdat = std::search(broken.begin(), broken.end(), "mdat", "mdat" + 4);
    ASSERT_NE(mdat, broken.end());
    if (c.header == MdatHeader::Zero) std::fill(mdat - 4, mdat, 0);
    if (c.header == MdatHeader::Large) {
        const std::uint8_t freeBox[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
        ASSERT_TRUE(std::equal(mdat - 12, mdat - 4, freeBox));
        std::uint64_t size = 0;
        for (auto b = mdat - 4; b != mdat; ++b)
            size = (size << 8) | *b;
        size += 8;
        const std::uint8_t header[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0};
        std::copy(header, header + 16, mdat - 12);
        for (int i = 0; i < 8; ++i)
            mdat[i - 4] = static_cast<std::uint8_t>(size >> (56 - 8 * i));
    }

    std::vector<PacketRecord> expected;
    for (const PacketRecord& p : IntactPackets(recordingPath)) {
        if (p.pos + static_cast<std::int64_t>(p.data.size()) <= static_cast<std::int64_t>(cut)) expected.push_back(p);
    }
    ASSERT_GT(expected.size(), 10u);

    Kelbrin::FileInputStream reference(Reference(*c.settings));
    Kelbrin::MemoryInputStream recording(broken);
    const auto opened = Open(reference, recording);
    Kelbrin::Proc::Mp4Recovery& recovery = *opened;
    const unsigned streams = Demuxer(recordingPath).Context()->nb_streams;
    ASSERT_EQ(recovery.Streams()->nb_streams, streams);
    EXPECT_TRUE(recovery.Dropped().empty()) << recovery.Dropped().front().reason;
    const std::vector<PacketRecord> recovered = Recover(recovery);

    ASSERT_GE(recovered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i) + " intact " + Describe(expected[i]) + " recovered " +
                     Describe(recovered[i]));
        EXPECT_EQ(recovered[i].stream, expected[i].stream);
        EXPECT_EQ(recovered[i].pos, expected[i].pos);
        EXPECT_TRUE(recovered[i].data == expected[i].data);
        EXPECT_EQ(recovered[i].flags & AV_PKT_FLAG_KEY, expected[i].flags & AV_PKT_FLAG_KEY);
        EXPECT_EQ(recovered[i].dts, expected[i].dts);
        EXPECT_EQ(recovered[i].pts, expected[i].pts);
        if (::testing::Test::HasFailure()) break;
    }
    // Past them only the start of a PCM packet that the cut went through.
    for (std::size_t i = expected.size(); i < recovered.size(); ++i) {
        EXPECT_EQ(std::string(avcodec_get_name(recovery.Streams()->streams[recovered[i].stream]->codecpar->codec_id))
                      .substr(0, 4),
                  "pcm_")
            << Describe(recovered[i]);
    }
    const Kelbrin::Proc::Mp4RecoveryStats& stats = recovery.Stats();
    std::int64_t bytes = 0;
    std::vector<std::int64_t> perStream(streams, 0);
    for (const PacketRecord& p : recovered) {
        bytes += static_cast<std::int64_t>(p.data.size());
        ++perStream[p.stream];
    }
    EXPECT_EQ(stats.recoveredBytes, bytes);
    EXPECT_EQ(stats.packets, perStream);
    EXPECT_EQ(stats.recoveredBytes + stats.skippedBytes, stats.mdatBytes);

    // The repaired file: the same packets, stream by stream.
    Kelbrin::MemoryOutputStream out;
    const Kelbrin::Proc::Mp4RecoveryStats written = recovery.WriteRepaired(out);
    EXPECT_EQ(written.packets, perStream);
    Kelbrin::MemoryInputStream repairedBytes(out.GetData());
    Demuxer repaired(repairedBytes);
    ASSERT_EQ(repaired.Context()->nb_streams, streams);
    Demuxer intact(recordingPath);
    for (unsigned s = 0; s < streams; ++s) {
        EXPECT_EQ(repaired.Context()->streams[s]->codecpar->codec_id, intact.Context()->streams[s]->codecpar->codec_id);
        EXPECT_EQ(repaired.Context()->streams[s]->codecpar->codec_tag,
                  intact.Context()->streams[s]->codecpar->codec_tag);
    }
    // PCM packets are pieces of the file's runs, which the muxer lays out
    // anew: a PCM stream's bytes are compared as one.
    const auto byStream = [&recovery](const std::vector<PacketRecord>& packets) {
        std::map<int, std::vector<Bytes>> streams;
        for (const PacketRecord& p : packets) {
            std::vector<Bytes>& s = streams[p.stream];
            const AVCodecID id = recovery.Streams()->streams[p.stream]->codecpar->codec_id;
            if (s.empty() || std::string(avcodec_get_name(id)).compare(0, 4, "pcm_") != 0) s.emplace_back();
            s.back().insert(s.back().end(), p.data.begin(), p.data.end());
        }
        return streams;
    };
    EXPECT_TRUE(byStream(recovered) == byStream(ReadAll(repaired.Context(), av_read_frame).packets));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, CutRecording,
    ::testing::Values(CutCase{&kH264Aac, 1.0, MdatHeader::AsWritten}, CutCase{&kH264Aac, 0.7, MdatHeader::Zero},
                      CutCase{&kH264Aac, 0.33, MdatHeader::Large}, CutCase{&kHevcAac, 1.0, MdatHeader::Large},
                      CutCase{&kHevcAac, 0.7, MdatHeader::Zero}, CutCase{&kHevcAac, 0.41, MdatHeader::AsWritten},
                      CutCase{&kH264Pcm, 1.0, MdatHeader::AsWritten}, CutCase{&kH264Pcm, 0.7, MdatHeader::Zero},
                      CutCase{&kH264Pcm, 0.52, MdatHeader::AsWritten}, CutCase{&kAac, 0.6, MdatHeader::Zero},
                      CutCase{&kTimecode, 0.3, MdatHeader::AsWritten}, CutCase{&kTimecode, 0.7, MdatHeader::Zero},
                      CutCase{&kTimecode, 0.95, MdatHeader::Large}, CutCase{&kTwoAac, 0.3, MdatHeader::Zero},
                      CutCase{&kTwoAac, 0.7, MdatHeader::AsWritten}, CutCase{&kTwoAac, 0.95, MdatHeader::AsWritten},
                      CutCase{&kTwinAac, 0.3, MdatHeader::AsWritten}, CutCase{&kTwinAac, 0.7, MdatHeader::Zero},
                      CutCase{&kTwinAac, 0.95, MdatHeader::Large}, CutCase{&kAacPcm, 0.3, MdatHeader::AsWritten},
                      CutCase{&kAacPcm, 0.7, MdatHeader::Zero}, CutCase{&kAacPcm, 0.95, MdatHeader::AsWritten},
                      CutCase{&kMp3, 0.3, MdatHeader::Large}, CutCase{&kMp3, 0.7, MdatHeader::AsWritten},
                      CutCase{&kMp3, 0.95, MdatHeader::Zero}, CutCase{&kMpeg4Aac, 0.3, MdatHeader::AsWritten},
                      CutCase{&kMpeg4Aac, 0.7, MdatHeader::Zero}, CutCase{&kMpeg4Aac, 0.95, MdatHeader::AsWritten},
                      CutCase{&kMpeg4Aac, 1.0, MdatHeader::AsWritten}, CutCase{&kMpeg4Only, 0.7, MdatHeader::AsWritten},
                      CutCase{&kMpeg4Only, 1.0, MdatHeader::AsWritten}, CutCase{&kMjpegPcm, 0.3, MdatHeader::AsWritten},
                      CutCase{&kMjpegPcm, 0.7, MdatHeader::Zero}, CutCase{&kMjpegPcm, 0.95, MdatHeader::AsWritten},
                      CutCase{&kMjpegAac, 0.3, MdatHeader::Zero}, CutCase{&kMjpegAac, 0.7, MdatHeader::AsWritten},
                      CutCase{&kMjpegAac, 0.95, MdatHeader::Zero}, CutCase{&kAlac, 0.3, MdatHeader::AsWritten},
                      CutCase{&kAlac, 0.7, MdatHeader::Zero}, CutCase{&kAlac, 0.95, MdatHeader::AsWritten},
                      CutCase{&kTwos, 0.3, MdatHeader::AsWritten}, CutCase{&kTwos, 0.95, MdatHeader::Zero},
                      CutCase{&kSowt, 0.7, MdatHeader::AsWritten}, CutCase{&kIn24, 0.3, MdatHeader::Zero},
                      CutCase{&kIn24, 0.95, MdatHeader::AsWritten}, CutCase{&kIn24Le, 0.7, MdatHeader::AsWritten},
                      CutCase{&kIn32, 0.3, MdatHeader::AsWritten}, CutCase{&kIn32, 0.95, MdatHeader::Zero},
                      CutCase{&kFl32, 0.7, MdatHeader::AsWritten}, CutCase{&kFl32, 0.95, MdatHeader::AsWritten},
                      CutCase{&kSixChannels, 0.3, MdatHeader::AsWritten},
                      CutCase{&kSixChannels, 0.95, MdatHeader::Zero}, CutCase{&kLpcm, 0.3, MdatHeader::AsWritten},
                      CutCase{&kLpcm, 0.7, MdatHeader::Zero}, CutCase{&kLpcm, 0.95, MdatHeader::AsWritten},
                      CutCase{&kLpcm24, 0.7, MdatHeader::AsWritten}, CutCase{&kH264AmrNb, 0.3, MdatHeader::AsWritten},
                      CutCase{&kH264AmrNb, 0.7, MdatHeader::Zero}, CutCase{&kH264AmrNb, 0.95, MdatHeader::Large},
                      CutCase{&kAmrWbOnly, 0.3, MdatHeader::Zero}, CutCase{&kAmrWbOnly, 0.7, MdatHeader::AsWritten},
                      CutCase{&kAmrWbOnly, 0.95, MdatHeader::AsWritten},
                      CutCase{&kH264AmrWb, 0.3, MdatHeader::AsWritten}, CutCase{&kH264AmrWb, 0.7, MdatHeader::Zero},
                      CutCase{&kH264AmrWb, 0.95, MdatHeader::AsWritten}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
        std::string name = info.param.settings->name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name + "_" + std::to_string(static_cast<int>(info.param.keep * 100));
    });

// The recovery refuses `reference` for `recording` with a ParserException
// whose description holds `says`.
void ExpectRefused(Kelbrin::IInputStream& reference, Kelbrin::IInputStream& recording, const std::string& says)
{
    try {
        Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
        ADD_FAILURE() << "accepted";
    } catch (const Kelbrin::Proc::ParserException& e) {
        EXPECT_NE(Description(e).find(says), std::string::npos) << Description(e);
    }
}

// The PCM recordings above carry the sample entries they are named after,
// so that the cut tests cover each of them.
TEST(Mp4Recovery, PcmRecordingsCarryEveryQuickTimeEntry)
{
    const std::pair<const Settings*, const char*> cases[] = {
        {&kTwos, "twos"}, {&kSowt, "sowt"},        {&kIn24, "in24"},     {&kIn24Le, "in24"}, {&kIn32, "in32"},
        {&kFl32, "fl32"}, {&kSixChannels, "sowt"}, {&kMjpegPcm, "twos"}, {&kLpcm, "lpcm"},   {&kLpcm24, "lpcm"},
    };
    for (const auto& c : cases) {
        Demuxer intact(Recording(*c.first));
        ASSERT_EQ(intact.Context()->nb_streams, 2u) << c.first->name;
        const std::uint32_t tag = intact.Context()->streams[1]->codecpar->codec_tag;
        EXPECT_EQ(tag, MKTAG(c.second[0], c.second[1], c.second[2], c.second[3])) << c.first->name;
    }
}

struct MismatchCase {
    const Settings* recording;
    const Settings* reference;
    const char* says;
};

// A reference of other codecs or settings is refused before anything is
// read, with a reason.
TEST(Mp4Recovery, RefusesAReferenceOfOtherCodecsOrSettings)
{
    const MismatchCase cases[] = {
        {&kH264Aac, &kHevcAac, "does not match the reference"},
        {&kHevcAac, &kH264Aac, "does not match the reference"},
        {&kH264Aac, &kH264Pcm, "does not match the reference"},
        {&kH264Pcm, &kH264Aac, "does not match the reference"},
        {&kH264Aac, &kH264AacWide, "does not match the reference"},
        {&kH264Aac, &kMpeg4Aac, "does not match the reference"},
        {&kMpeg4Aac, &kH264Aac, "does not match the reference"},
        {&kMjpegAac, &kMpeg4Aac, "does not match the reference"},
        {&kH264Aac, &kMp3, "does not match the reference"},
        {&kTwos, &kIn24, "does not match the reference"},
        {&kH264AmrNb, &kH264AmrWb, "does not match the reference"},
        {&kH264AmrWb, &kH264Aac, "does not match the reference"},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.recording->name) + " with a reference of " + c.reference->name);
        Kelbrin::FileInputStream reference(Reference(*c.reference));
        Kelbrin::MemoryInputStream recording(StripMoov(ReadFileBytes(Recording(*c.recording))));
        ExpectRefused(reference, recording, c.says);
    }
}

// Audio whose frames do not mark their start beside MPEG-4 Part 2 video,
// whose pictures do not mark their end: refused, saying why, rather than
// pictures made of audio or audio of pictures.
TEST(Mp4Recovery, RefusesMpeg4VideoBesideAudioThatMarksNoBound)
{
    const std::pair<const Settings*, const char*> cases[] = {
        {&kMpeg4Pcm, "MPEG-4 Part 2 video beside PCM audio cannot be recovered"},
        {&kMpeg4AmrNb, "MPEG-4 Part 2 video beside AMR audio cannot be recovered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first->name);
        Kelbrin::FileInputStream reference(Reference(*c.first));
        Kelbrin::MemoryInputStream recording(StripMoov(ReadFileBytes(Recording(*c.first))));
        ExpectRefused(reference, recording, c.second);
    }
}

TEST(Mp4Recovery, RefusesWhatIsNotAReferenceOrARecording)
{
    const Bytes recording = StripMoov(ReadFileBytes(Recording(kH264Aac)));
    const Bytes reference = ReadFileBytes(Reference(kH264Aac));
    Bytes mdatOnly(recording);
    // The same bytes with the mdat box renamed: nothing to walk.
    const auto at = std::search(mdatOnly.begin(), mdatOnly.end(), "mdat", "mdat" + 4);
    ASSERT_NE(at, mdatOnly.end());
    std::copy_n("junk", 4, at);
    struct Case {
        Bytes reference;
        Bytes recording;
        const char* says;
    };
    const Case cases[] = {
        {Bytes(reference.begin(), reference.begin() + 64), recording, "Can't open 'reference' as media"},
        {recording, recording, "Can't open 'reference' as media"},
        {reference, mdatOnly, "has no mdat box"},
        {reference, Bytes(), "has no mdat box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Kelbrin::MemoryInputStream referenceStream(c.reference);
        Kelbrin::MemoryInputStream recordingStream(c.recording);
        ExpectRefused(referenceStream, recordingStream, c.says);
    }
}

struct DamageCase {
    const Settings* settings;
    bool zeros;  // zeros, else random bytes
};

// Damage inside mdat is passed over: every packet that the damage does not
// touch comes back unchanged, in order, also after the damage. Runs of
// zeros or random bytes, and a start code planted inside a video sample
// (which no NAL unit can hold), each cost the samples they touch.
TEST(Mp4Recovery, SkipsDamageAndReadsOn)
{
    const DamageCase cases[] = {{&kH264Aac, true}, {&kH264Aac, false}, {&kHevcAac, true}, {&kHevcAac, false}};
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(std::string(c.settings->name) + (c.zeros ? " zeros" : " random bytes"));
        const std::string path = Recording(*c.settings);
        const std::vector<PacketRecord> intact = IntactPackets(path);
        Bytes broken = StripMoov(ReadFileBytes(path));
        const std::int64_t size = static_cast<std::int64_t>(broken.size());
        std::vector<std::pair<std::int64_t, std::int64_t>> damage = {{size * 3 / 10, size * 3 / 10 + 3000},
                                                                     {size * 6 / 10, size * 6 / 10 + 777}};
        std::mt19937 random(7);
        for (const auto& r : damage) {
            for (std::int64_t i = r.first; i < r.second; ++i)
                broken[i] = c.zeros ? 0 : static_cast<std::uint8_t>(random());
        }
        // The first video sample of 100 bytes or more past 80 %.
        const auto victim = std::find_if(intact.begin(), intact.end(), [&](const PacketRecord& p) {
            return p.stream == 0 && p.pos > size * 8 / 10 && p.data.size() >= 100;
        });
        ASSERT_NE(victim, intact.end());
        const std::int64_t at = victim->pos + static_cast<std::int64_t>(victim->data.size()) / 2;
        broken[at] = 0;
        broken[at + 1] = 0;
        broken[at + 2] = 1;
        damage.push_back({at, at + 3});

        std::vector<PacketRecord> expected;
        for (const PacketRecord& p : intact) {
            if (!Overlaps(p, damage)) expected.push_back(p);
        }
        Kelbrin::FileInputStream reference(Reference(*c.settings));
        Kelbrin::MemoryInputStream recording(broken);
        const auto opened = Open(reference, recording);
        Kelbrin::Proc::Mp4Recovery& recovery = *opened;
        std::vector<PacketRecord> recovered;
        for (const PacketRecord& p : Recover(recovery)) {
            if (!Overlaps(p, damage)) recovered.push_back(p);
        }
        ASSERT_EQ(recovered.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(recovered[i].pos, expected[i].pos) << i;
            EXPECT_TRUE(recovered[i].data == expected[i].data) << i;
        }
        EXPECT_EQ(recovery.Stats().skippedRuns, 3);
        EXPECT_GE(recovery.Stats().skippedBytes, 777 + static_cast<std::int64_t>(victim->data.size()));
    }
}

// Zeros, random bytes or end elements (each byte one, which FFmpeg's AAC
// decoder takes as frames of no audio and no error) over exactly the sample
// after an AAC frame, short enough that the frame and the damage fit in one
// frame's reach: the frame keeps its own length, the damage is skipped
// whole, and the samples after it come back byte for byte.
TEST(Mp4Recovery, DamageRightAfterAnAacFrameStaysOutOfIt)
{
    constexpr int kRandom = -1;
    constexpr int kEndElements = 0xE0;
    struct Case {
        const Settings* settings;
        int aac;   // an AAC stream of the layout
        int fill;  // the damage's bytes, or kRandom
    };
    const Case cases[] = {{&kAac, 0, 0},     {&kAac, 0, kRandom},     {&kAac, 0, kEndElements},
                          {&kH264Aac, 1, 0}, {&kH264Aac, 1, kRandom}, {&kH264Aac, 1, kEndElements},
                          {&kTwoAac, 1, 0},  {&kTwoAac, 2, kRandom}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings->name) + " fill " + std::to_string(c.fill));
        const std::string path = Recording(*c.settings);
        std::vector<PacketRecord> intact = IntactPackets(path);
        std::sort(intact.begin(), intact.end(),
                  [](const PacketRecord& a, const PacketRecord& b) { return a.pos < b.pos; });
        Bytes broken = StripMoov(ReadFileBytes(path));
        const std::int64_t size = static_cast<std::int64_t>(broken.size());
        // Past 40 %: a sample no longer than the AAC frame right before it.
        std::size_t victim = 1;
        while (
            victim < intact.size() &&
            (intact[victim].pos < size * 4 / 10 || intact[victim - 1].stream != c.aac ||
             intact[victim - 1].pos + static_cast<std::int64_t>(intact[victim - 1].data.size()) != intact[victim].pos ||
             intact[victim].data.size() > intact[victim - 1].data.size()))
            ++victim;
        ASSERT_LT(victim + 1, intact.size());
        const std::pair<std::int64_t, std::int64_t> damage{
            intact[victim].pos, intact[victim].pos + static_cast<std::int64_t>(intact[victim].data.size())};
        std::mt19937 random(5);
        for (std::int64_t i = damage.first; i < damage.second; ++i)
            broken[i] = static_cast<std::uint8_t>(c.fill == kRandom ? random() | 1 : c.fill);

        Kelbrin::FileInputStream reference(Reference(*c.settings));
        Kelbrin::MemoryInputStream recording(broken);
        const auto opened = Open(reference, recording);
        std::map<std::int64_t, Bytes> recovered;
        for (const PacketRecord& p : Recover(*opened))
            recovered[p.pos] = p.data;
        for (std::size_t i = 0; i < intact.size(); ++i) {
            if (i == victim) continue;
            const auto found = recovered.find(intact[i].pos);
            ASSERT_NE(found, recovered.end()) << i << " " << Describe(intact[i]);
            EXPECT_TRUE(found->second == intact[i].data) << i << " " << Describe(intact[i]);
        }
        EXPECT_EQ(recovered.count(damage.first), 0u);
        EXPECT_EQ(opened->Stats().skippedRuns, 1);
        EXPECT_EQ(opened->Stats().skippedBytes, damage.second - damage.first);
    }
}

// Damage inside a video sample of a PCM recording: the video after it is
// found again, byte for byte.
TEST(Mp4Recovery, FindsVideoAgainAfterDamageInAPcmRecording)
{
    const std::string path = Recording(kH264Pcm);
    const std::vector<PacketRecord> intact = IntactPackets(path);
    Bytes broken = StripMoov(ReadFileBytes(path));
    // Zeros over the middle of a video sample halfway through.
    const auto victim = std::find_if(intact.begin(), intact.end(), [&](const PacketRecord& p) {
        return p.stream == 0 && p.pos > static_cast<std::int64_t>(broken.size() / 2) && p.data.size() >= 100;
    });
    ASSERT_NE(victim, intact.end());
    const std::pair<std::int64_t, std::int64_t> damage{victim->pos + 20, victim->pos + 60};
    std::fill(broken.begin() + damage.first, broken.begin() + damage.second, 0);

    Kelbrin::FileInputStream reference(Reference(kH264Pcm));
    Kelbrin::MemoryInputStream recording(broken);
    const auto opened = Open(reference, recording);
    std::map<std::int64_t, Bytes> recoveredVideo;
    for (const PacketRecord& p : Recover(*opened)) {
        if (p.stream == 0) recoveredVideo[p.pos] = p.data;
    }
    int compared = 0;
    for (const PacketRecord& p : intact) {
        if (p.stream != 0 || Overlaps(p, {damage})) continue;
        const auto found = recoveredVideo.find(p.pos);
        ASSERT_NE(found, recoveredVideo.end()) << Describe(p);
        EXPECT_TRUE(found->second == p.data) << Describe(p);
        ++compared;
    }
    EXPECT_GT(compared, 50);
}

// The 95 % cut with 2000 bytes of zeros or random bytes at half the file, in
// the layouts beyond one H.264/HEVC video and one AAC/PCM audio: every packet
// the damage and the cut leave whole comes back, in order, byte for byte;
// those before the damage with the intact file's times. PCM takes any bytes,
// so there only the other streams' packets are compared.
TEST(Mp4Recovery, SkipsDamageInEveryLayout)
{
    const Settings* layouts[] = {&kTimecode, &kTwoAac,   &kTwinAac, &kMp3,       &kMpeg4Aac,  &kMpeg4Only,
                                 &kMjpegPcm, &kMjpegAac, &kAlac,    &kH264AmrNb, &kAmrWbOnly, &kH264AmrWb};
    for (const Settings* s : layouts) {
        for (const bool zeros : {true, false}) {
            SCOPED_TRACE(std::string(s->name) + (zeros ? " zeros" : " random bytes"));
            const std::string path = Recording(*s);
            const Bytes stripped = StripMoov(ReadFileBytes(path));
            const std::int64_t cut = static_cast<std::int64_t>(stripped.size()) * 95 / 100;
            Bytes broken(stripped.begin(), stripped.begin() + cut);
            // Less in a recording of a few kilobytes (AMR alone).
            const std::pair<std::int64_t, std::int64_t> damage{cut / 2,
                                                               cut / 2 + std::min<std::int64_t>(2000, cut / 4)};
            std::mt19937 random(11);
            for (std::int64_t i = damage.first; i < damage.second; ++i)
                broken[i] = zeros ? 0 : static_cast<std::uint8_t>(random());

            Kelbrin::FileInputStream reference(Reference(*s));
            Kelbrin::MemoryInputStream recording(broken);
            const auto opened = Open(reference, recording);
            const AVFormatContext* streams = opened->Streams();
            const auto compared = [&](const PacketRecord& p) {
                const AVCodecID id = streams->streams[p.stream]->codecpar->codec_id;
                return !Overlaps(p, {damage}) && p.pos + static_cast<std::int64_t>(p.data.size()) <= cut &&
                       std::string(avcodec_get_name(id)).compare(0, 4, "pcm_") != 0;
            };
            std::vector<PacketRecord> expected, recovered;
            for (const PacketRecord& p : IntactPackets(path)) {
                if (compared(p)) expected.push_back(p);
            }
            for (const PacketRecord& p : Recover(*opened)) {
                if (compared(p)) recovered.push_back(p);
            }
            ASSERT_GT(expected.size(), 20u);
            EXPECT_EQ(recovered.size(), expected.size());
            for (std::size_t i = 0; i < expected.size() && i < recovered.size(); ++i) {
                SCOPED_TRACE("packet " + std::to_string(i) + " intact " + Describe(expected[i]) + " recovered " +
                             Describe(recovered[i]));
                EXPECT_EQ(recovered[i].stream, expected[i].stream);
                EXPECT_EQ(recovered[i].pos, expected[i].pos);
                EXPECT_TRUE(recovered[i].data == expected[i].data);
                if (expected[i].pos < damage.first) {
                    EXPECT_EQ(recovered[i].dts, expected[i].dts);
                    EXPECT_EQ(recovered[i].pts, expected[i].pts);
                }
                if (::testing::Test::HasFailure()) break;
            }
            EXPECT_GE(opened->Stats().skippedRuns, 1);
        }
    }
}

// A reference of a few ALAC frames says little of the recording's frame
// sizes, and FFmpeg's decoder takes spans of other bytes for a frame: the
// frame's own start and end bits keep them out. Every packet that comes back
// is one the intact recording holds, and most of them do.
TEST(Mp4Recovery, AlacWithAShortReferenceMakesNoFrameOfOtherBytes)
{
    const std::string path = Recording(kAlac);
    const Bytes stripped = StripMoov(ReadFileBytes(path));
    const Bytes broken(stripped.begin(), stripped.begin() + static_cast<std::ptrdiff_t>(stripped.size() * 95 / 100));
    std::map<std::int64_t, PacketRecord> intact;
    for (const PacketRecord& p : IntactPackets(path))
        intact[p.pos] = p;
    Kelbrin::FileInputStream reference(Clip(kAlac, 0.3, 880));
    Kelbrin::MemoryInputStream recording(broken);
    const auto opened = Open(reference, recording);
    ASSERT_TRUE(opened->Dropped().empty()) << opened->Dropped().front().reason;
    const std::vector<PacketRecord> recovered = Recover(*opened);
    std::size_t audio = 0;
    for (const PacketRecord& p : recovered) {
        const auto at = intact.find(p.pos);
        EXPECT_TRUE(at != intact.end() && at->second.stream == p.stream && at->second.data == p.data) << Describe(p);
        audio += p.stream == 1;
    }
    std::size_t intactAudio = 0;
    for (const auto& entry : intact)
        intactAudio += entry.second.stream == 1 && entry.first + static_cast<std::int64_t>(entry.second.data.size()) <=
                                                       static_cast<std::int64_t>(broken.size());
    EXPECT_GT(audio * 4, intactAudio * 3) << audio << " of " << intactAudio << " ALAC frames";
}

// A stream the walk cannot delimit (here subtitles) is dropped with its
// reason; the others are recovered whole, its samples passed over.
TEST(Mp4Recovery, DropsAStreamItCannotDelimitAndRecoversTheOthers)
{
    const auto make = [](const std::string& name, int tone, const char* seconds) {
        return MadeOnce(name, [&](const std::string& dir) {
            const std::string path = dir + "/" + name, srt = path + ".srt";
            RunCommand(
                "printf '1\\n00:00:00,000 --> 00:00:01,000\\nOne\\n\\n2\\n00:00:01,000 --> "
                "00:00:02,500\\nTwo two\\n' > '" +
                srt + "'");
            RunCommand(
                "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                "-f lavfi -i sine=frequency=" +
                std::to_string(tone) + " -i '" + srt + "' -t " + seconds +
                " -map 0:v -map 2:s -map 1:a -pix_fmt yuv420p -c:v libx264 -g 20 -c:s mov_text -c:a aac "
                "-f mp4 '" +
                path + "'");
            return path;
        });
    };
    const std::string path = make("h264-sub-aac-3.mp4", 440, "3");
    const Bytes stripped = StripMoov(ReadFileBytes(path));
    const Bytes broken(stripped.begin(), stripped.begin() + static_cast<std::ptrdiff_t>(stripped.size() * 7 / 10));
    Kelbrin::FileInputStream reference(make("h264-sub-aac-1.5.mp4", 880, "1.5"));
    Kelbrin::MemoryInputStream recording(broken);
    const auto opened = Open(reference, recording);

    ASSERT_EQ(opened->Dropped().size(), 1u);
    const Kelbrin::Proc::Mp4DroppedTrack& dropped = opened->Dropped()[0];
    EXPECT_EQ(dropped.referenceIndex, 1);
    EXPECT_EQ(dropped.type, AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(dropped.codec, AV_CODEC_ID_MOV_TEXT);
    EXPECT_NE(dropped.reason.find("mov_text"), std::string::npos) << dropped.reason;
    const AVFormatContext* streams = opened->Streams();
    ASSERT_EQ(streams->nb_streams, 2u);
    EXPECT_EQ(streams->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(streams->streams[1]->codecpar->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(streams->streams[1]->id, 2);

    std::vector<PacketRecord> expected;
    std::int64_t droppedBytes = 0;
    for (PacketRecord p : IntactPackets(path)) {
        if (p.pos + static_cast<std::int64_t>(p.data.size()) > static_cast<std::int64_t>(broken.size())) continue;
        if (p.stream == 1) {
            droppedBytes += static_cast<std::int64_t>(p.data.size());
            continue;
        }
        p.stream = p.stream == 2 ? 1 : 0;
        expected.push_back(p);
    }
    const std::vector<PacketRecord> recovered = Recover(*opened);
    ASSERT_EQ(recovered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i) + " intact " + Describe(expected[i]) + " recovered " +
                     Describe(recovered[i]));
        EXPECT_EQ(recovered[i].stream, expected[i].stream);
        EXPECT_EQ(recovered[i].pos, expected[i].pos);
        EXPECT_TRUE(recovered[i].data == expected[i].data);
        EXPECT_EQ(recovered[i].dts, expected[i].dts);
        EXPECT_EQ(recovered[i].pts, expected[i].pts);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(opened->Stats().skippedBytes, droppedBytes);

    // With nothing left to recover the reference is refused, saying why.
    const std::string only = MadeOnce("mpeg2-1.5.mp4", [](const std::string& dir) {
        const std::string out = dir + "/mpeg2-1.5.mp4";
        RunCommand(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1.5 "
            "-c:v mpeg2video -f mp4 '" +
            out + "'");
        return out;
    });
    Kelbrin::FileInputStream onlyMpeg2(only);
    Kelbrin::MemoryInputStream again(broken);
    ExpectRefused(onlyMpeg2, again, "Nothing in the reference can be recovered; stream 0: ");
}

// Bytes the stream cannot deliver are skipped like damage.
TEST(Mp4Recovery, SkipsUnreadableBytes)
{
    const std::string path = Recording(kH264Aac);
    Bytes broken = StripMoov(ReadFileBytes(path));
    const std::pair<std::int64_t, std::int64_t> bad{static_cast<std::int64_t>(broken.size() / 2),
                                                    static_cast<std::int64_t>(broken.size() / 2) + 5000};
    std::vector<PacketRecord> expected;
    for (const PacketRecord& p : IntactPackets(path)) {
        if (!Overlaps(p, {bad})) expected.push_back(p);
    }
    Kelbrin::FileInputStream reference(Reference(kH264Aac));
    Kelbrin::FaultyInputStream recording(std::make_unique<Kelbrin::MemoryInputStream>(broken), bad.first, bad.second);
    const auto opened = Open(reference, recording);
    Kelbrin::Proc::Mp4Recovery& recovery = *opened;
    std::vector<PacketRecord> recovered = Recover(recovery);
    EXPECT_GT(recording.GetFailedReads(), 0);
    ASSERT_EQ(recovered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recovered[i].pos, expected[i].pos) << i;
        EXPECT_TRUE(recovered[i].data == expected[i].data) << i;
    }
}

TEST(Mp4Recovery, ReadFunctionFollowsAvReadFrameRules)
{
    Kelbrin::FileInputStream reference(Reference(kH264Aac));
    Kelbrin::MemoryInputStream recording(StripMoov(ReadFileBytes(Recording(kH264Aac))));
    const auto opened = Open(reference, recording);
    Kelbrin::Proc::Mp4Recovery& recovery = *opened;
    EXPECT_EQ(av_read_frame_recovered(nullptr, nullptr), AVERROR(EINVAL));
    EXPECT_EQ(recovery.ReadPacket(nullptr), AVERROR(EINVAL));
    AVPacket* pkt = av_packet_alloc();
    // A packet left filled by the caller is replaced, not leaked.
    ASSERT_EQ(av_new_packet(pkt, 100), 0);
    ASSERT_EQ(recovery.ReadPacket(pkt), 0);
    EXPECT_NE(pkt->buf, nullptr);
    EXPECT_EQ(pkt->stream_index, 0);
    EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
    while (recovery.ReadPacket(pkt) == 0) {
    }
    // At the end: blank packet, and the end stays the end.
    EXPECT_EQ(pkt->data, nullptr);
    EXPECT_EQ(pkt->size, 0);
    EXPECT_EQ(recovery.ReadPacket(pkt), AVERROR_EOF);
    av_packet_free(&pkt);
}

// Memory running out costs nothing: the read fails with AVERROR(ENOMEM), and
// once memory is back the same sample comes next.
TEST(Mp4Recovery, ReadingAfterAnAllocationFailureLosesNothing)
{
    const Bytes broken = StripMoov(ReadFileBytes(Recording(kH264Aac)));
    std::vector<PacketRecord> plain;
    {
        Kelbrin::FileInputStream reference(Reference(kH264Aac));
        Kelbrin::MemoryInputStream recording(broken);
        plain = Recover(*Open(reference, recording));
    }
    Kelbrin::FileInputStream reference(Reference(kH264Aac));
    Kelbrin::MemoryInputStream recording(broken);
    const auto recovery = Open(reference, recording);
    AVPacket* pkt = av_packet_alloc();
    std::vector<PacketRecord> packets;
    int failures = 0;
    while (true) {
        // Every third read with allocations above 64 bytes failing.
        const bool starve = packets.size() % 3 == 0 && failures < 40;
        if (starve) av_max_alloc(64);
        const int result = recovery->ReadPacket(pkt);
        if (starve) av_max_alloc(INT_MAX);
        if (result == AVERROR(ENOMEM)) {
            EXPECT_EQ(pkt->data, nullptr);
            ++failures;
            continue;
        }
        ASSERT_TRUE(result == 0 || result == AVERROR_EOF) << result;
        if (result == AVERROR_EOF) break;
        packets.push_back(container_fixtures::Record(*pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_GT(failures, 10);
    EXPECT_TRUE(packets == plain);

    av_max_alloc(256);
    EXPECT_THROW(Kelbrin::Proc::Mp4Recovery(reference, recording), Kelbrin::Core::MemoryException);
    av_max_alloc(INT_MAX);
}

std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

void Put32(Bytes& b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A reference whose index claims more sample bytes than the file holds
// (samples that overlap, or reach past the end) is refused before anything
// is learnt from it: learning from such samples took hundreds of times the
// file's size.
TEST(Mp4Recovery, RefusesAReferenceWhoseSamplesClaimMoreThanTheFile)
{
    const Bytes intact = ReadFileBytes(Reference(kH264Aac));
    const Kelbrin::MemoryInputStream recordingBytes(StripMoov(ReadFileBytes(Recording(kH264Aac))));
    struct Case {
        const char* name;
        std::uint32_t (*size)(std::uint32_t original, std::size_t fileSize);
    };
    const Case cases[] = {
        // Every video sample as long as half the file: they overlap.
        {"overlapping", [](std::uint32_t, std::size_t file) { return static_cast<std::uint32_t>(file / 2); }},
        // Each a little larger, reaching into the next one.
        {"grown", [](std::uint32_t original, std::size_t) { return original * 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reference = intact;
        const auto stsz = std::search(reference.begin(), reference.end(), "stsz", "stsz" + 4);
        ASSERT_NE(stsz, reference.end());
        const std::size_t at = static_cast<std::size_t>(stsz - reference.begin());
        ASSERT_EQ(Get32(reference, at + 8), 0u);  // sizes listed one by one
        const std::uint32_t count = Get32(reference, at + 12);
        ASSERT_GT(count, 10u);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = at + 16 + 4 * i;
            Put32(reference, entry, c.size(Get32(reference, entry), reference.size()));
        }
        Kelbrin::MemoryInputStream referenceStream(reference);
        Kelbrin::MemoryInputStream recording(StripMoov(ReadFileBytes(Recording(kH264Aac))));
        ExpectRefused(referenceStream, recording,
                      "The reference is damaged: the samples its index lists come to more than "
                      "its " +
                          std::to_string(reference.size()) + " bytes");
    }
}

// Empty mdat boxes cost nothing to pass over, however many there are: the
// boxes are found one at a time, not listed.
TEST(Mp4Recovery, PassesOverEmptyMdatBoxesInFlatMemory)
{
    const std::string path = Recording(kH264Aac);
    const Bytes stripped = StripMoov(ReadFileBytes(path));
    const auto mdat = std::search(stripped.begin(), stripped.end(), "mdat", "mdat" + 4);
    ASSERT_NE(mdat, stripped.end());
    const std::size_t box = static_cast<std::size_t>(mdat - stripped.begin()) - 4;
    // 16 MB of empty boxes before the sample data.
    constexpr std::size_t kEmpty = 2 << 20;
    const std::uint8_t empty[8] = {0, 0, 0, 8, 'm', 'd', 'a', 't'};
    Bytes padded(stripped.begin(), stripped.begin() + box);
    for (std::size_t i = 0; i < kEmpty; ++i)
        padded.insert(padded.end(), empty, empty + 8);
    padded.insert(padded.end(), stripped.begin() + box, stripped.end());
    const std::int64_t shift = 8 * static_cast<std::int64_t>(kEmpty);

    Kelbrin::FileInputStream reference(Reference(kH264Aac));
    Kelbrin::MemoryInputStream recording(std::move(padded));
    std::unique_ptr<Kelbrin::Proc::Mp4Recovery> opened;
    const long long peak = heap::PeakDuring([&] { opened = Open(reference, recording); });
    // A list of the boxes took 16 bytes each, 32 MB here, and twice that
    // while it grew; the reading window takes about 1 MB.
    EXPECT_LT(peak, 8LL << 20);
    const std::vector<PacketRecord> recovered = Recover(*opened);
    const std::vector<PacketRecord> intact = IntactPackets(path);
    ASSERT_EQ(recovered.size(), intact.size());
    for (std::size_t i = 0; i < intact.size(); ++i) {
        EXPECT_EQ(recovered[i].pos, intact[i].pos + shift) << i;
        EXPECT_TRUE(recovered[i].data == intact[i].data) << i;
    }
    EXPECT_EQ(opened->Stats().skippedBytes, 0);
    EXPECT_EQ(opened->Stats().recoveredBytes, opened->Stats().mdatBytes);
}

// A recording on a pipe cannot be walked (the walk goes back to its start
// and reads at any position): it is refused as unreadable, with the reason,
// not taken for a file without sample data.
TEST(Mp4Recovery, RefusesARecordingOnAPipeSayingWhy)
{
    const Bytes recording = StripMoov(ReadFileBytes(Recording(kH264Aac)));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // What fits in the pipe without a reader; then the end of the data.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const ssize_t written = ::write(fds[1], recording.data(), std::min<std::size_t>(recording.size(), 16384));
    ASSERT_GT(written, 0);
    ::close(fds[1]);
    Kelbrin::FileInputStream pipe("/proc/self/fd/" + std::to_string(fds[0]));
    Kelbrin::FileInputStream reference(Reference(kH264Aac));
    try {
        Kelbrin::Proc::Mp4Recovery recovery(reference, pipe);
        ADD_FAILURE() << "accepted";
    } catch (const Kelbrin::Core::IOException& e) {
        EXPECT_NE(Description(e).find("Can't read the recording: Illegal seek"), std::string::npos) << Description(e);
        EXPECT_NE(Description(e).find("not a pipe"), std::string::npos) << Description(e);
    }
    ::close(fds[0]);
}

// Damage as a recording suffers it: a run of zeros (a block the medium
// lost) or of random bytes, in place, in the middle of the sample data.
struct DamageRun {
    std::int64_t begin;
    std::int64_t end;
    bool zeros;
};

Bytes Damaged(const std::string& path, double at, std::int64_t length, bool zeros, DamageRun& run)
{
    Bytes bytes = StripMoov(ReadFileBytes(path));
    run.begin = static_cast<std::int64_t>(bytes.size() * at);
    run.end = run.begin + length;
    run.zeros = zeros;
    if (run.end > static_cast<std::int64_t>(bytes.size())) throw std::runtime_error("damage past the end of " + path);
    std::mt19937 random(11);
    for (std::int64_t i = run.begin; i < run.end; ++i)
        bytes[i] = zeros ? 0 : static_cast<std::uint8_t>(random());
    return bytes;
}

// A recovery through damage next to the intact recording, packet by packet.
struct Comparison {
    std::vector<std::string> bogus;        // recovered packets the intact file does not hold
    std::vector<PacketRecord> missed;      // intact packets clear of the damage not recovered
    std::vector<std::string> timeFaults;   // before the damage: other times than the intact ones
    std::int64_t firstOffset = 0;          // after it: recovered - intact dts of the first packet, in us
    std::int64_t offsetSpread = 0;         // the largest and the smallest such offset differ by this
    std::vector<std::string> orderFaults;  // video pts - dts not kept, or pts < dts
    std::int64_t lost = 0;                 // the intact time the damage held, in us
    int after = 0;                         // recovered packets after the damage
};

Comparison Compare(const AVFormatContext* streams, const std::vector<PacketRecord>& intact,
                   const std::vector<PacketRecord>& recovered, const DamageRun& damage)
{
    Comparison c;
    const auto us = [streams](const PacketRecord& p, std::int64_t t) {
        return av_rescale_q(t, streams->streams[p.stream]->time_base, AV_TIME_BASE_Q);
    };
    std::map<std::int64_t, const PacketRecord*> byPos;
    for (const PacketRecord& p : intact)
        byPos[p.pos] = &p;
    std::map<std::int64_t, const PacketRecord*> found;
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const PacketRecord& r : recovered) {
        const auto at = byPos.find(r.pos);
        if (at == byPos.end() || at->second->stream != r.stream || at->second->data != r.data) {
            c.bogus.push_back(Describe(r));
            continue;
        }
        const PacketRecord& i = *at->second;
        found[r.pos] = &r;
        if (r.pos < damage.begin) {
            if (r.pts != i.pts || r.dts != i.dts) c.timeFaults.push_back(Describe(r) + " intact " + Describe(i));
            continue;
        }
        const std::int64_t offset = us(r, r.dts) - us(i, i.dts);
        if (c.after++ == 0) c.firstOffset = offset;
        lo = std::min(lo, offset);
        hi = std::max(hi, offset);
        if (r.pts - r.dts != i.pts - i.dts && streams->streams[r.stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            c.orderFaults.push_back(Describe(r) + " intact " + Describe(i));
    }
    c.offsetSpread = c.after ? hi - lo : 0;
    std::int64_t before = INT64_MIN, resumed = INT64_MAX;
    for (const PacketRecord& i : intact) {
        if (Overlaps(i, {{damage.begin, damage.end}})) continue;
        if (!found.count(i.pos)) c.missed.push_back(i);
        if (i.pos < damage.begin) before = std::max(before, us(i, i.dts + i.duration));
        if (i.pos >= damage.end) resumed = std::min(resumed, us(i, i.dts));
    }
    c.lost = resumed - before;
    return c;
}

using Settings_ = Kelbrin::Proc::Mp4RecoverySettings;

// After damage the streams go on within rounding of one time: a video frame
// and an audio packet, each stream's time on its own grid of durations.
std::int64_t StepTolerance(const AVFormatContext* streams, const std::vector<PacketRecord>& intact)
{
    std::map<int, std::int64_t> longest;
    for (const PacketRecord& p : intact) {
        const std::int64_t us = av_rescale_q(p.duration, streams->streams[p.stream]->time_base, AV_TIME_BASE_Q);
        longest[p.stream] = std::max(longest[p.stream], us);
    }
    std::int64_t tolerance = 0;
    for (const auto& entry : longest)
        tolerance += entry.second;
    return tolerance;
}

// The positions of the video packets in presentation order.
std::vector<std::int64_t> PresentationOrder(std::vector<PacketRecord> packets, int video,
                                            const std::map<std::int64_t, PacketRecord>* keep = nullptr)
{
    packets.erase(
        std::remove_if(packets.begin(), packets.end(),
                       [&](const PacketRecord& p) { return p.stream != video || (keep && !keep->count(p.pos)); }),
        packets.end());
    std::stable_sort(packets.begin(), packets.end(),
                     [](const PacketRecord& a, const PacketRecord& b) { return a.pts < b.pts; });
    std::vector<std::int64_t> order;
    for (const PacketRecord& p : packets)
        order.push_back(p.pos);
    return order;
}

struct StepCase {
    const Settings* settings;
    std::int64_t length;
    bool zeros;
    Settings_::LostTime lostTime;
};

// After 256 KiB of zeros or 64 KiB of random bytes the streams go on in
// step, every picture on the intact file's presentation order: H.264 with
// B-pictures in decode order, HEVC with no key picture for seconds after
// the damage, PCM. Closed up, every stream resumes where the intact file
// resumes less the time lost; with the gap kept, where the intact file does,
// to the byte rate's estimate. Nothing but intact packets comes back, each
// with the intact file's time before the damage.
TEST(Mp4Recovery, StreamsStayInStepAfterDamage)
{
    const Settings_::LostTime close = Settings_::LostTime::CloseUp, keep = Settings_::LostTime::KeepGap;
    const StepCase cases[] = {
        {&kGrainH264Aac, 256 << 10, true, close},    {&kGrainH264Aac, 64 << 10, false, close},
        {&kGrainHevcAac, 256 << 10, true, close},    {&kGrainHevcAac, 64 << 10, false, close},
        {&kGrainH264Pcm, 256 << 10, true, close},    {&kGrainH264Aac, 256 << 10, true, keep},
        {&kGrainHevcAac, 256 << 10, true, keep},     {&kGrainHevcAac, 64 << 10, false, keep},
        {&kGrainH264Pcm, 64 << 10, false, keep},     {&kGrainH264PcmFast, 256 << 10, true, close},
        {&kGrainH264PcmFast, 64 << 10, false, keep}, {&kGrainH264AmrNb, 256 << 10, true, close},
        {&kGrainH264AmrNb, 64 << 10, false, close},  {&kGrainH264AmrNb, 64 << 10, false, keep},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(c.settings->name) + (c.zeros ? " zeros" : " random bytes") +
                     (c.lostTime == keep ? ", gap kept" : ", closed up"));
        const std::string path = LongRecording(*c.settings);
        DamageRun damage;
        const Bytes broken = Damaged(path, 0.4, c.length, c.zeros, damage);
        Kelbrin::FileInputStream reference(Reference(*c.settings));
        Kelbrin::MemoryInputStream recording(broken);
        Settings_ settings;
        settings.lostTime = c.lostTime;
        Kelbrin::Proc::Mp4Recovery recovery(reference, recording, settings);
        const std::vector<PacketRecord> recovered = Recover(recovery);
        const std::vector<PacketRecord> intact = IntactPackets(path);
        const Comparison r = Compare(recovery.Streams(), intact, recovered, damage);
        EXPECT_TRUE(r.bogus.empty()) << r.bogus.front();
        EXPECT_TRUE(r.timeFaults.empty()) << r.timeFaults.front();
        EXPECT_TRUE(r.orderFaults.empty()) << r.orderFaults.front();
        ASSERT_GT(r.after, 100);
        const std::int64_t tolerance = StepTolerance(recovery.Streams(), intact);
        EXPECT_LE(r.offsetSpread, tolerance);
        // Time resumes after the last picture shown, which with B-pictures
        // may be ahead of the last one decoded by the reorder span.
        std::int64_t least = INT64_MAX, most = INT64_MIN, frame = 0;
        for (const PacketRecord& p : intact) {
            if (p.stream != 0) continue;
            least = std::min(least, p.pts - p.dts);
            most = std::max(most, p.pts - p.dts);
            frame = p.duration;
        }
        const std::int64_t span =
            av_rescale_q(most - least + frame, recovery.Streams()->streams[0]->time_base, AV_TIME_BASE_Q);
        const std::int64_t expected = c.lostTime == close ? -r.lost : 0;
        const std::int64_t slack = c.lostTime == close ? 0 : r.lost / 10;  // the byte rate's estimate
        EXPECT_GE(r.firstOffset, expected - tolerance - slack) << "lost " << r.lost;
        EXPECT_LE(r.firstOffset, expected + tolerance + span + slack) << "lost " << r.lost << " span " << span;
        // Presentation order across the damage too: no picture after it
        // shows before one ahead of it.
        std::map<std::int64_t, PacketRecord> got;
        for (const PacketRecord& p : recovered)
            got[p.pos] = p;
        const std::vector<std::int64_t> order = PresentationOrder(recovered, 0);
        const std::vector<std::int64_t> intactOrder = PresentationOrder(intact, 0, &got);
        ASSERT_EQ(order.size(), intactOrder.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(order[i], intactOrder[i])
                << "picture " << i << " in presentation order: " << Describe(got[order[i]]) << " in the place of "
                << Describe(got[intactOrder[i]]);
        }
        for (const PacketRecord& p : recovered)
            EXPECT_GE(p.pts, p.dts) << Describe(p);
        // AAC and AMR frames and video samples clear of the damage all come back;
        // of PCM, at most the runs whose ends the damage hides (below).
        if (std::string(c.settings->audio) == "aac" || IsAmr(c.settings->audio)) {
            EXPECT_TRUE(r.missed.empty()) << Describe(r.missed.front());
        }
    }
}

// The pictures found after damage may be only the last few of a group,
// up to the key picture that starts the next: however few, each keeps the
// intact file's pts - dts. The group before a key picture ends with a P
// picture alone (50 frames a group) or with a P picture and the B-pictures
// decoded after it (48); the damage ends right before the 1st to 5th
// picture ahead of the key picture, in decode order.
TEST(Mp4Recovery, TimesTheLastPicturesOfAGroupAfterDamage)
{
    const Settings groups[] = {
        {"grain-h264-aac-g50", "libx264", "aac", "mp4", 320, kGrainH264},
        {"grain-h264-aac-g48", "libx264", "aac", "mp4", 320,
         "-g 48 -bf 3 -x264-params b-adapt=0:log-level=error -vf noise=alls=12:allf=t"},
    };
    for (const Settings& s : groups) {
        const std::string path = Recording(s);
        const std::vector<PacketRecord> intact = IntactPackets(path);
        std::vector<const PacketRecord*> video;
        for (const PacketRecord& p : intact) {
            if (p.stream == 0) video.push_back(&p);
        }
        // The key picture after the first (2 s in).
        std::size_t key = 1;
        while (key < video.size() && !(video[key]->flags & AV_PKT_FLAG_KEY))
            ++key;
        ASSERT_LT(key, video.size());
        for (std::size_t ahead = 1; ahead <= 5; ++ahead) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(ahead) + " pictures before the key picture");
            DamageRun damage;
            damage.end = video[key - ahead]->pos;
            damage.begin = damage.end - (48 << 10);
            damage.zeros = true;
            Bytes broken = StripMoov(ReadFileBytes(path));
            std::fill(broken.begin() + damage.begin, broken.begin() + damage.end, 0);
            Kelbrin::FileInputStream reference(Reference(s));
            Kelbrin::MemoryInputStream recording(broken);
            Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
            const std::vector<PacketRecord> recovered = Recover(recovery);
            const Comparison r = Compare(recovery.Streams(), intact, recovered, damage);
            EXPECT_TRUE(r.bogus.empty()) << r.bogus.front();
            EXPECT_TRUE(r.orderFaults.empty()) << r.orderFaults.front();
            const auto first = std::find_if(recovered.begin(), recovered.end(), [&](const PacketRecord& p) {
                return p.stream == 0 && p.pos >= damage.end;
            });
            ASSERT_NE(first, recovered.end());
            EXPECT_EQ(first->pos, damage.end);
            std::map<std::int64_t, PacketRecord> got;
            for (const PacketRecord& p : recovered)
                got[p.pos] = p;
            EXPECT_EQ(PresentationOrder(recovered, 0), PresentationOrder(intact, 0, &got));
        }
    }
}

// In an H.264 + PCM recording damage never becomes audio: every packet
// that comes back is one the intact file holds, byte for byte, and in step
// with the video. What is missed is audio next to the damage: the PCM run
// the damage starts in, whose end (the next video sample) it hides, and the
// run between its end and the first video sample found after it, whose
// start is the end of a damaged sample. The counts say only what fits.
TEST(Mp4Recovery, DamageInAPcmRecordingNeverBecomesAudio)
{
    const std::pair<std::int64_t, bool> damages[] = {{256 << 10, true}, {64 << 10, false}};
    for (const Settings* layout : {&kGrainH264Pcm, &kGrainH264PcmFast, &kGrainH264Lpcm})
        for (const auto& c : damages) {
            SCOPED_TRACE(std::string(layout->name) + (c.second ? " zeros" : " random bytes"));
            const std::string path = LongRecording(*layout);
            const std::vector<PacketRecord> intact = IntactPackets(path);
            DamageRun damage;
            const Bytes broken = Damaged(path, 0.4, c.first, c.second, damage);
            Kelbrin::FileInputStream reference(Reference(*layout));
            Kelbrin::MemoryInputStream recording(broken);
            Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
            const std::vector<PacketRecord> recovered = Recover(recovery);
            const Comparison r = Compare(recovery.Streams(), intact, recovered, damage);
            EXPECT_TRUE(r.bogus.empty()) << r.bogus.front();
            EXPECT_TRUE(r.timeFaults.empty()) << r.timeFaults.front();
            EXPECT_LE(r.offsetSpread, StepTolerance(recovery.Streams(), intact));
            std::int64_t lastVideoBefore = 0, firstVideoAfter = INT64_MAX, bytes = 0;
            for (const PacketRecord& p : recovered) {
                bytes += static_cast<std::int64_t>(p.data.size());
                if (p.stream != 0) continue;
                if (p.pos < damage.begin) lastVideoBefore = p.pos;
                if (p.pos >= damage.end) firstVideoAfter = std::min(firstVideoAfter, p.pos);
            }
            // The runs the missed PCM packets belong to (no video sample
            // between two packets of one run), and the last video sample
            // before the damage.
            std::set<std::int64_t> missedAt, missedRuns;
            for (const PacketRecord& m : r.missed)
                missedAt.insert(m.pos);
            std::int64_t run = 0, lastIntactVideo = -1;
            bool afterLastIntactVideo = false, runIntoDamage = false;
            for (const PacketRecord& p : intact) {
                // Whether the damage begins in the packet after the last
                // intact video sample: the run after it starts in the damage.
                if (afterLastIntactVideo) runIntoDamage = Overlaps(p, {{damage.begin, damage.end}});
                afterLastIntactVideo = false;
                if (p.stream == 0) run = p.pos;
                if (p.stream == 0 && p.pos + static_cast<std::int64_t>(p.data.size()) <= damage.begin) {
                    lastIntactVideo = p.pos;
                    afterLastIntactVideo = true;
                }
                if (p.stream == 1 && missedAt.count(p.pos)) missedRuns.insert(run);
            }
            for (const PacketRecord& m : r.missed) {
                // A video sample is missed only where the run after it hides
                // its end in the damage (one the damage cut short after a NAL
                // unit looks the same): that run is missed too, or the
                // damage begins in its first packet.
                if (m.stream == 0) {
                    EXPECT_EQ(m.pos, lastIntactVideo) << Describe(m);
                    EXPECT_TRUE(missedRuns.count(m.pos) || runIntoDamage) << Describe(m);
                    missedRuns.insert(m.pos);
                } else {
                    EXPECT_EQ(m.stream, 1) << Describe(m);
                }
                EXPECT_GT(m.pos, lastVideoBefore) << Describe(m);
                EXPECT_LT(m.pos, firstVideoAfter) << Describe(m);
            }
            EXPECT_LE(missedRuns.size(), 2u);
            const Kelbrin::Proc::Mp4RecoveryStats& stats = recovery.Stats();
            EXPECT_EQ(stats.recoveredBytes, bytes);
            EXPECT_EQ(stats.recoveredBytes + stats.skippedBytes, stats.mdatBytes);
            EXPECT_GE(stats.skippedBytes, c.first);
            EXPECT_EQ(stats.skippedRuns, 1);

            // QuickTime times PCM by its sample count: the repaired file has
            // silence for the time the damage held, so its audio ends where its
            // video does, as in the intact file.
            for (const Settings_::LostTime lost : {Settings_::LostTime::CloseUp, Settings_::LostTime::KeepGap}) {
                Kelbrin::FileInputStream again(Reference(*layout));
                Kelbrin::MemoryInputStream damaged(broken);
                Settings_ settings;
                settings.lostTime = lost;
                Kelbrin::Proc::Mp4Recovery repair(again, damaged, settings);
                Kelbrin::MemoryOutputStream out;
                repair.WriteRepaired(out);
                Kelbrin::MemoryInputStream repairedBytes(out.GetData());
                Demuxer repaired(repairedBytes);
                const auto skew = [](const AVFormatContext* ctx, const std::vector<PacketRecord>& packets) {
                    std::map<int, std::int64_t> ends;
                    for (const PacketRecord& p : packets) {
                        const std::int64_t end =
                            av_rescale_q(p.pts + p.duration, ctx->streams[p.stream]->time_base, AV_TIME_BASE_Q);
                        ends[p.stream] = std::max(ends[p.stream], end);
                    }
                    return ends[1] - ends[0];
                };
                Demuxer intactFile(path);
                const std::int64_t want = skew(intactFile.Context(), intact);
                const std::int64_t got = skew(repaired.Context(), ReadAll(repaired.Context(), av_read_frame).packets);
                EXPECT_LE(std::abs(got - want), StepTolerance(recovery.Streams(), intact) + 40000)
                    << (lost == Settings_::LostTime::KeepGap ? "gap kept: " : "closed up: ") << got << " against "
                    << want;
            }
        }
}

// AMR-WB alone in QuickTime, several frames a sample as other writers lay
// it out (FFmpeg's muxer takes no more than one AMR-NB frame a packet): the
// frames of the storage file WriteAmr makes, `pattern` giving each sample's
// frame count in turn.
std::string AmrSamples(const std::string& name, double seconds, unsigned seed, const std::vector<int>& pattern)
{
    return MadeOnce(name + ".mov", [&](const std::string& dir) {
        const std::string amr = dir + "/" + name + ".amr", path = dir + "/" + name + ".mov";
        WriteAmr(amr, true, seconds, seed);
        const auto fail = [](const char* what) { throw std::runtime_error(std::string("AMR samples: ") + what); };
        struct Input {
            AVFormatContext* c = nullptr;
            ~Input() { avformat_close_input(&c); }
        } input;
        if (avformat_open_input(&input.c, amr.c_str(), nullptr, nullptr) < 0) fail("cannot open the frames");
        AVFormatContext* rawOutput = nullptr;
        if (avformat_alloc_output_context2(&rawOutput, nullptr, "mov", path.c_str()) < 0) fail("no muxer");
        const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(rawOutput, [](AVFormatContext* c) {
            avio_closep(&c->pb);
            avformat_free_context(c);
        });
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, input.c->streams[0]->codecpar) < 0) fail("no stream");
        stream->codecpar->codec_tag = 0;
        stream->time_base = AVRational{1, 16000};
        if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
            avformat_write_header(output.get(), nullptr) < 0)
            fail("cannot write");
        const std::unique_ptr<AVPacket, void (*)(AVPacket*)> frame(av_packet_alloc(),
                                                                   [](AVPacket* p) { av_packet_free(&p); });
        const std::unique_ptr<AVPacket, void (*)(AVPacket*)> sample(av_packet_alloc(),
                                                                    [](AVPacket* p) { av_packet_free(&p); });
        if (!frame || !sample) fail("no packet");
        Bytes bytes;
        std::int64_t start = 0;
        int frames = 0;
        std::size_t k = 0;
        bool more = true;
        while (more) {
            more = av_read_frame(input.c, frame.get()) >= 0;
            if (more) {
                bytes.insert(bytes.end(), frame->data, frame->data + frame->size);
                av_packet_unref(frame.get());
                ++frames;
            }
            if (frames == 0 || (more && frames < pattern[k % pattern.size()])) continue;
            if (av_new_packet(sample.get(), static_cast<int>(bytes.size())) < 0) fail("no memory");
            std::copy(bytes.begin(), bytes.end(), sample->data);
            sample->pts = sample->dts = start;
            sample->duration = 320 * frames;
            sample->flags = AV_PKT_FLAG_KEY;
            start += sample->duration;
            if (av_write_frame(output.get(), sample.get()) < 0) fail("cannot write a sample");
            av_packet_unref(sample.get());
            bytes.clear();
            frames = 0;
            ++k;
        }
        if (av_write_trailer(output.get()) < 0) fail("cannot finish");
        std::remove(amr.c_str());
        return path;
    });
}

// Samples of several AMR frames each come back whole, byte for byte with the
// intact times, up to a cut; a reference whose samples hold different
// numbers of frames leaves the stream nothing to delimit it by: dropped.
TEST(Mp4Recovery, AmrSamplesOfSeveralFrames)
{
    const std::string recordingPath = AmrSamples("amr-5-frames", 3.0, 440, {5});
    Bytes broken = StripMoov(ReadFileBytes(recordingPath));
    const std::int64_t cut = static_cast<std::int64_t>(broken.size()) * 7 / 10;
    broken.resize(static_cast<std::size_t>(cut));
    std::vector<PacketRecord> expected;
    for (const PacketRecord& p : IntactPackets(recordingPath)) {
        if (p.pos + static_cast<std::int64_t>(p.data.size()) <= cut) expected.push_back(p);
    }
    ASSERT_GT(expected.size(), 10u);
    Kelbrin::FileInputStream reference(AmrSamples("amr-5-frames-reference", 1.5, 880, {5}));
    Kelbrin::MemoryInputStream recording(broken);
    const auto opened = Open(reference, recording);
    const std::vector<PacketRecord> recovered = Recover(*opened);
    ASSERT_EQ(recovered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i) + " intact " + Describe(expected[i]) + " recovered " +
                     Describe(recovered[i]));
        EXPECT_EQ(recovered[i].pos, expected[i].pos);
        EXPECT_TRUE(recovered[i].data == expected[i].data);
        EXPECT_EQ(recovered[i].dts, expected[i].dts);
        if (::testing::Test::HasFailure()) break;
    }

    Kelbrin::FileInputStream mixed(AmrSamples("amr-mixed-frames-reference", 1.5, 880, {5, 4}));
    Kelbrin::MemoryInputStream again(broken);
    ExpectRefused(mixed, again, "its samples hold different numbers of AMR frames");
}

// An AMR frame's header is one byte: damage that begins right after an
// intact frame with a byte the stream's frames begin with (speech, no data)
// must not become a frame, nor may the chain after it. Random bytes follow,
// in a recording with video and in one of AMR alone; every intact packet
// clear of the damage comes back, and nothing else.
TEST(Mp4Recovery, DamageAfterAnAmrFrameNeverBecomesAudio)
{
    for (const Settings* layout : {&kH264AmrNb, &kAmrWbOnly}) {
        const std::string path = Recording(*layout);
        const std::vector<PacketRecord> intact = IntactPackets(path);
        const bool wide = std::string(layout->audio) == kAmrWb;
        const int amr = layout == &kAmrWbOnly ? 0 : 1;
        const std::uint8_t speech = wide ? (2 << 3 | 4) : (7 << 3 | 4), noData = 15 << 3 | 4;
        for (const std::uint8_t first : {speech, noData}) {
            SCOPED_TRACE(std::string(layout->name) + " damage beginning with " + std::to_string(first));
            Bytes broken = StripMoov(ReadFileBytes(path));
            // After the first speech frame past 40 %.
            const auto after = std::find_if(intact.begin(), intact.end(), [&](const PacketRecord& p) {
                return p.stream == amr && p.pos > static_cast<std::int64_t>(broken.size() * 4 / 10) &&
                       p.data[0] == speech;
            });
            ASSERT_NE(after, intact.end());
            DamageRun damage;
            damage.begin = after->pos + static_cast<std::int64_t>(after->data.size());
            damage.end = damage.begin + std::min<std::int64_t>(4000, static_cast<std::int64_t>(broken.size()) / 5);
            damage.zeros = false;
            std::mt19937 random(5);
            for (std::int64_t i = damage.begin; i < damage.end; ++i)
                broken[i] = static_cast<std::uint8_t>(random());
            broken[damage.begin] = first;
            Kelbrin::FileInputStream reference(Reference(*layout));
            Kelbrin::MemoryInputStream recording(broken);
            Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
            const std::vector<PacketRecord> recovered = Recover(recovery);
            const Comparison r = Compare(recovery.Streams(), intact, recovered, damage);
            EXPECT_TRUE(r.bogus.empty()) << r.bogus.front();
            EXPECT_TRUE(r.timeFaults.empty()) << r.timeFaults.front();
            EXPECT_TRUE(r.missed.empty()) << Describe(r.missed.front());
            EXPECT_GT(r.after, 20);
            EXPECT_EQ(recovery.Stats().skippedRuns, 1);
        }
    }
}

// The first slice's NAL unit type of a length-prefixed HEVC sample.
int HevcPictureType(const Bytes& sample)
{
    for (std::size_t at = 0; at + 6 <= sample.size();) {
        const std::size_t length = Get32(sample, at);
        const int type = (sample[at + 4] >> 1) & 63;
        if (type < 32) return type;
        at += 4 + length;
    }
    return -1;
}

// Dropping what cannot decode: after the damage no video comes back before
// the next key picture; from it on every intact picture does but, with
// HEVC, its leading pictures (RASL), which refer to pictures before it. The
// time keeps passing, so video and audio stay in step.
TEST(Mp4Recovery, DropsPicturesThatCannotDecodeUntilTheNextKeyPicture)
{
    for (const Settings* s : {&kGrainH264Aac, &kGrainHevcAac}) {
        SCOPED_TRACE(s->name);
        const std::string path = LongRecording(*s);
        DamageRun damage;
        const Bytes broken = Damaged(path, 0.4, 64 << 10, false, damage);
        const std::vector<PacketRecord> intact = IntactPackets(path);
        Kelbrin::FileInputStream reference(Reference(*s));
        Kelbrin::MemoryInputStream recording(broken);
        Settings_ settings;
        settings.undecodable = Settings_::Undecodable::Drop;
        Kelbrin::Proc::Mp4Recovery recovery(reference, recording, settings);
        const std::vector<PacketRecord> recovered = Recover(recovery);
        const Comparison r = Compare(recovery.Streams(), intact, recovered, damage);
        EXPECT_TRUE(r.bogus.empty()) << r.bogus.front();
        EXPECT_TRUE(r.orderFaults.empty()) << r.orderFaults.front();
        EXPECT_LE(r.offsetSpread, StepTolerance(recovery.Streams(), intact));
        const auto key = std::find_if(intact.begin(), intact.end(), [&](const PacketRecord& p) {
            return p.stream == 0 && p.pos >= damage.end && (p.flags & AV_PKT_FLAG_KEY);
        });
        ASSERT_NE(key, intact.end());
        const auto firstVideo = std::find_if(recovered.begin(), recovered.end(), [&](const PacketRecord& p) {
            return p.stream == 0 && p.pos >= damage.end;
        });
        ASSERT_NE(firstVideo, recovered.end());
        EXPECT_EQ(firstVideo->pos, key->pos);
        int leading = 0;
        for (const PacketRecord& m : r.missed) {
            // Those before the key picture are dropped (none came back).
            if (m.stream != 0 || m.pos <= key->pos) continue;
            ASSERT_EQ(s->video, std::string("libx265")) << Describe(m);
            const int type = HevcPictureType(m.data);
            EXPECT_TRUE(type == 8 || type == 9) << Describe(m) << " type " << type;
            ++leading;
        }
        if (s == &kGrainHevcAac) {
            EXPECT_GT(leading, 0);
        }
        // Audio clear of the damage all comes back.
        for (const PacketRecord& m : r.missed)
            EXPECT_EQ(m.stream, 0) << Describe(m);
    }
}

}  // namespace
