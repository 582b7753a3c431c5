// SPDX-License-Identifier: MIT
// The repaired file of a recovery whose samples were all read first is
// written from what that read found, without walking the recording again: it
// must be the file that a recovery which read nothing writes, byte for byte,
// in every layout, intact, cut or damaged, with every choice of the settings;
// and a read cut short, or one that failed, must not change it.

#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ContainerFixtures.h"
#include "ExceptionFacts.h"
#include "Files.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "MediaFixtures.h"
#include "Mp4Boxes.h"

namespace {

using container_fixtures::PacketRecord;
using Bytes = std::vector<std::uint8_t>;
using Settings = Kelbrin::Proc::Mp4RecoverySettings;

struct Layout {
    const char* name;
    const char* video;  // ffmpeg's video encoder and its options; "" for none
    const char* audio;  // the audio encoders and options
    const char* maps;   // -map options for several audio tracks, or ""
    const char* container;
};

// B-pictures, so that dropping pictures after damage has some to drop.
const Layout kLayouts[] = {
    {"h264-aac", "libx264 -g 20 -bf 2", "-c:a aac", "", "mp4"},
    {"aac", "", "-c:a aac", "", "mp4"},
    {"h264-pcm", "libx264 -g 20 -bf 2", "-c:a pcm_s16le", "", "mov"},
    {"h264-aac-stereo-mono", "libx264 -g 20", "-c:a aac -ac:a:0 2 -ac:a:1 1", "-map 0 -map 1 -map 2", "mp4"},
    {"hevc-aac", "libx265 -x265-params log-level=error -tag:v hvc1", "-c:a aac", "", "mp4"},
};

bool Available(const Layout& l)
{
    const std::string video = l.video;
    return video.empty() || media_fixtures::HasEncoder(video.substr(0, video.find(' ')));
}

// `seconds` of the layout with a tone of `tone` Hz, made once per run.
std::string Clip(const Layout& l, double seconds, int tone)
{
    const std::string name = std::string("repair-") + l.name + "-" + std::to_string(seconds) + "-" +
                             std::to_string(tone) + "." + l.container;
    return media_fixtures::MadeOnce(name, [&](const std::string& dir) {
        const std::string path = dir + "/" + name;
        const bool video = *l.video != '\0';
        const bool twoAudio = *l.maps != '\0';
        const std::string duration = std::to_string(seconds);
        std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y";
        if (video) command += " -f lavfi -i testsrc=size=160x120:rate=25:duration=" + duration;
        command += " -f lavfi -i sine=frequency=" + std::to_string(tone) + ":sample_rate=44100:duration=" + duration;
        if (twoAudio) {
            command += " -f lavfi -i sine=frequency=" + std::to_string(tone * 3 / 2) +
                       ":sample_rate=48000:duration=" + duration + " " + l.maps;
        }
        if (video) command += std::string(" -pix_fmt yuv420p -c:v ") + l.video;
        command += std::string(" ") + l.audio + " -f " + l.container + " '" + path + "'";
        media_fixtures::RunCommand(command);
        return path;
    });
}

enum class Damage { Cut, Zeros, Random };

const char* NameOf(Damage d)
{
    return d == Damage::Cut ? "cut" : d == Damage::Zeros ? "zeros" : "random bytes";
}

// The recording without its index, cut at 90 %; with 3000 bytes of zeros or
// of random bytes at 45 % of its sample data.
Bytes Broken(const Layout& l, Damage damage)
{
    std::size_t data = 0;
    Bytes bytes = media_fixtures::StripMoov(media_fixtures::ReadFileBytes(Clip(l, 4.0, 440)), &data);
    bytes.resize(bytes.size() * 9 / 10);
    const std::size_t at = data + (bytes.size() - data) * 45 / 100;
    std::mt19937 random(7);
    for (std::size_t i = at; damage != Damage::Cut && i < at + 3000 && i < bytes.size(); ++i)
        bytes[i] = damage == Damage::Zeros ? 0 : static_cast<std::uint8_t>(random());
    return bytes;
}

std::vector<PacketRecord> ReadPackets(Kelbrin::Proc::Mp4Recovery& recovery, std::size_t most = SIZE_MAX)
{
    std::vector<PacketRecord> packets;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) throw std::bad_alloc();
    int result = 0;
    while (packets.size() < most && (result = recovery.ReadPacket(pkt)) == 0) {
        packets.push_back(container_fixtures::Record(*pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (packets.size() < most) {
        EXPECT_EQ(result, AVERROR_EOF);
    }
    return packets;
}

struct Repair {
    Bytes file;
    Kelbrin::Proc::Mp4RecoveryStats stats;
};

Repair WriteRepair(Kelbrin::Proc::Mp4Recovery& recovery)
{
    Kelbrin::MemoryOutputStream out;
    Repair r;
    r.stats = recovery.WriteRepaired(out);
    r.file = out.GetData();
    return r;
}

void ExpectSameStats(const Kelbrin::Proc::Mp4RecoveryStats& a, const Kelbrin::Proc::Mp4RecoveryStats& b)
{
    EXPECT_EQ(a.mdatBytes, b.mdatBytes);
    EXPECT_EQ(a.recoveredBytes, b.recoveredBytes);
    EXPECT_EQ(a.skippedBytes, b.skippedBytes);
    EXPECT_EQ(a.skippedRuns, b.skippedRuns);
    EXPECT_EQ(a.packets, b.packets);
}

void ExpectSameFile(const Repair& got, const Repair& want)
{
    ASSERT_EQ(got.file.size(), want.file.size());
    const auto differ = std::mismatch(got.file.begin(), got.file.end(), want.file.begin());
    EXPECT_TRUE(differ.first == got.file.end()) << "the files differ from byte " << (differ.first - got.file.begin());
    ExpectSameStats(got.stats, want.stats);
}

struct Choice {
    const char* name;
    Settings::LostTime lostTime;
    Settings::Undecodable undecodable;
};
const Choice kChoices[] = {
    {"defaults", Settings::LostTime::CloseUp, Settings::Undecodable::Keep},
    {"gap kept, undecodable pictures dropped", Settings::LostTime::KeepGap, Settings::Undecodable::Drop},
};

TEST(RecoveryRepair, AfterAReadIsTheFileOfANewWalk)
{
    int layouts = 0;
    for (const Layout& l : kLayouts) {
        if (!Available(l)) continue;
        ++layouts;
        const std::string reference = Clip(l, 1.5, 880);
        for (const Damage damage : {Damage::Cut, Damage::Zeros, Damage::Random}) {
            const Bytes broken = Broken(l, damage);
            for (const Choice& c : kChoices) {
                SCOPED_TRACE(std::string(l.name) + ", " + NameOf(damage) + ", " + c.name);
                Settings settings;
                settings.lostTime = c.lostTime;
                settings.undecodable = c.undecodable;
                const auto open = [&](Kelbrin::IInputStream& ref, Kelbrin::IInputStream& rec) {
                    return std::make_unique<Kelbrin::Proc::Mp4Recovery>(ref, rec, settings);
                };
                Kelbrin::FileInputStream ref1(reference), ref2(reference), ref3(reference);
                Kelbrin::MemoryInputStream rec1(broken), rec2(broken), rec3(broken);

                // Written without a read: a walk of its own.
                const auto unread = open(ref1, rec1);
                const Repair fresh = WriteRepair(*unread);
                EXPECT_GT(fresh.stats.recoveredBytes, 0);
                if (damage != Damage::Cut) {
                    EXPECT_GT(fresh.stats.skippedBytes, 0);
                }
                // Nor did it move the read: every packet still comes, and the
                // file written after them is the same.
                const std::vector<PacketRecord> all = ReadPackets(*unread);
                ExpectSameStats(unread->Stats(), fresh.stats);
                ExpectSameFile(WriteRepair(*unread), fresh);

                // Written after reading every sample.
                const auto read = open(ref2, rec2);
                EXPECT_TRUE(ReadPackets(*read) == all);
                ExpectSameFile(WriteRepair(*read), fresh);
                // A second repair of it, too.
                ExpectSameFile(WriteRepair(*read), fresh);

                // Written halfway through the read, which then carries on
                // where it was.
                const auto half = open(ref3, rec3);
                std::vector<PacketRecord> packets = ReadPackets(*half, all.size() / 2);
                ExpectSameFile(WriteRepair(*half), fresh);
                const std::vector<PacketRecord> rest = ReadPackets(*half);
                packets.insert(packets.end(), rest.begin(), rest.end());
                EXPECT_TRUE(packets == all);
                ExpectSameFile(WriteRepair(*half), fresh);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    EXPECT_GE(layouts, 3);
}

// A read that ran out of memory picks up again as a new walk would; the file
// is the same either way.
TEST(RecoveryRepair, AReadThatRanOutOfMemoryChangesNothing)
{
    const Layout& l = kLayouts[0];
    if (!Available(l)) GTEST_SKIP() << "no " << l.video << " encoder";
    const std::string reference = Clip(l, 1.5, 880);
    const Bytes broken = Broken(l, Damage::Random);
    Kelbrin::FileInputStream ref1(reference), ref2(reference);
    Kelbrin::MemoryInputStream rec1(broken), rec2(broken);
    Kelbrin::Proc::Mp4Recovery unread(ref1, rec1);
    const Repair fresh = WriteRepair(unread);

    Kelbrin::Proc::Mp4Recovery starved(ref2, rec2);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_NE(pkt, nullptr);
    int failures = 0;
    for (int n = 0;; ++n) {
        const bool starve = n % 3 == 0 && failures < 20;
        if (starve) av_max_alloc(64);
        const int result = starved.ReadPacket(pkt);
        if (starve) av_max_alloc(INT_MAX);
        if (result == AVERROR(ENOMEM)) {
            ++failures;
            continue;
        }
        ASSERT_TRUE(result == 0 || result == AVERROR_EOF) << result;
        if (result == AVERROR_EOF) break;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_GT(failures, 5);
    ExpectSameFile(WriteRepair(starved), fresh);
}

// The recording through a stream whose bytes from `broken` on fail to read
// once Break() is called: a disk that went bad between the read and the
// repair.
class BreakingStream : public Kelbrin::IInputStream {
public:
    BreakingStream(Bytes bytes, std::int64_t broken) : m_inner(std::move(bytes)), m_broken(broken) {}
    void Break() { m_failing = true; }

    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        if (m_failing && m_position >= m_broken) return -EIO;
        if (m_failing) count = std::min(count, m_broken - m_position);
        const std::int64_t r = static_cast<Kelbrin::IReadable&>(m_inner).Read(buffer, count);
        if (r > 0) m_position += r;
        return r;
    }
    std::int64_t GetSize() const override { return m_inner.GetSize(); }
    std::int64_t Skip(std::int64_t offset) override
    {
        const std::int64_t r = m_inner.Skip(offset);
        if (r >= 0) m_position += r;
        return r;
    }
    int SetPosition(std::int64_t position) override
    {
        const int r = m_inner.SetPosition(position);
        if (r == 0) m_position = position;
        return r;
    }

private:
    Kelbrin::MemoryInputStream m_inner;
    std::int64_t m_broken;
    bool m_failing = false;
    std::int64_t m_position = 0;
};

// The bytes of a sample the read delivered that can no longer be read are a
// failure to say, not a shorter file.
TEST(RecoveryRepair, ASampleThatCanNoLongerBeReadIsAnError)
{
    const Layout& l = kLayouts[1];
    const std::string reference = Clip(l, 1.5, 880);
    const Bytes broken = Broken(l, Damage::Cut);
    Kelbrin::FileInputStream ref(reference);
    BreakingStream recording(broken, static_cast<std::int64_t>(broken.size() / 2));
    Kelbrin::Proc::Mp4Recovery recovery(ref, recording);
    const std::vector<PacketRecord> all = ReadPackets(recovery);
    const auto lost = std::find_if(all.begin(), all.end(), [&](const PacketRecord& p) {
        return p.pos + static_cast<std::int64_t>(p.data.size()) > static_cast<std::int64_t>(broken.size() / 2);
    });
    ASSERT_NE(lost, all.end());
    recording.Break();
    Kelbrin::MemoryOutputStream out;
    test_support::ExpectThrow<Kelbrin::Core::IOException>(
        [&] { recovery.WriteRepaired(out); },
        [&](const Kelbrin::Core::IOException& e) {
            EXPECT_EQ(test_support::Description(e), "Can't read the recording: the sample at offset " +
                                                        std::to_string(lost->pos) + " can no longer be read");
        });
}

// A repair written from the samples read still calls the progress callback
// as it goes through the recording (every 16 MiB), as a walk does: a
// recording with 40 MiB of zeros (a hole in the file) amid its samples.
TEST(RecoveryRepair, ReportsProgressWhenWritingTheSamplesRead)
{
    const Layout& l = kLayouts[1];
    std::size_t data = 0;
    Bytes bytes = media_fixtures::StripMoov(media_fixtures::ReadFileBytes(Clip(l, 4.0, 440)), &data);
    ASSERT_EQ(std::memcmp(&bytes[data - 4], "mdat", 4), 0);
    std::memset(&bytes[data - 8], 0, 4);  // the box runs to the end of the file
    const std::size_t middle = data + (bytes.size() - data) / 2;
    constexpr long kHole = 40L << 20;
    media_fixtures::TempDir dir;
    const std::string path = dir.File("recording.mp4");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    bool written = std::fwrite(bytes.data(), 1, middle, out) == middle && std::fseek(out, kHole, SEEK_CUR) == 0 &&
                   std::fwrite(bytes.data() + middle, 1, bytes.size() - middle, out) == bytes.size() - middle;
    written = std::fclose(out) == 0 && written;
    ASSERT_TRUE(written);
    const std::int64_t size = static_cast<std::int64_t>(bytes.size()) + kHole;

    std::vector<std::int64_t> reached;
    Settings settings;
    settings.progress = [&](std::int64_t at, std::int64_t total) {
        EXPECT_EQ(total, size);
        reached.push_back(at);
    };
    const std::string reference = Clip(l, 1.5, 880);
    Kelbrin::FileInputStream ref1(reference), ref2(reference);
    Kelbrin::FileInputStream rec1(path), rec2(path);
    Kelbrin::Proc::Mp4Recovery unread(ref1, rec1, settings);
    const Repair fresh = WriteRepair(unread);
    EXPECT_FALSE(reached.empty());

    Kelbrin::Proc::Mp4Recovery read(ref2, rec2, settings);
    ReadPackets(read);
    reached.clear();
    ExpectSameFile(WriteRepair(read), fresh);
    ASSERT_FALSE(reached.empty());
    EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()));
    EXPECT_GE(reached.back(), 16 << 20);
    EXPECT_LE(reached.back(), size);
}

}  // namespace
