// SPDX-License-Identifier: MIT
// The resynchronising readers: their rules to the byte on a scripted
// demuxer, then real clips in seven containers, healthy, damaged, and read
// through a stream with a failing byte range.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ContainerFixtures.h"
#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "ReadCorpus.h"
#include "ScriptedDemuxer.h"

using namespace Kelbrin;
using container_fixtures::Demuxer;
using container_fixtures::ErrorText;
using container_fixtures::PacketReader;
using container_fixtures::ReadAll;
using container_fixtures::ReadOutcome;
using scripted::Fail;
using scripted::Packet;

namespace {

constexpr std::int64_t kHeader = 5000;

// One call of `reader` on a scripted demuxer over a stream of `size` bytes.
struct Call {
    int result = 0;
    int packetSize = -1;
    std::int64_t packetPos = 0;
    int demuxerCalls = 0;
    std::vector<std::int64_t> seeks;
};

Call CallOnce(PacketReader reader, std::vector<scripted::Step> steps, std::int64_t size = 1000000,
              bool sizeKnown = true, int formatFlags = 0, std::int64_t header = kHeader)
{
    scripted::Script script;
    script.steps = std::move(steps);
    script.headerBytes = header;
    scripted::LoggingInput input(static_cast<std::size_t>(size), sizeKnown);
    scripted::Context ctx(script, &input, formatFlags);
    // Opening probes for tags and seeks back; only the reads' seeks count.
    input.positions.clear();
    container_fixtures::Watchdog watchdog(std::chrono::seconds(20), "a scripted read");
    AVPacket* pkt = av_packet_alloc();
    Call call;
    call.result = reader(ctx.get(), pkt);
    if (call.result >= 0) {
        call.packetSize = pkt->size;
        call.packetPos = pkt->pos;
    }
    av_packet_free(&pkt);
    call.demuxerCalls = script.calls;
    call.seeks = input.positions;
    return call;
}

std::vector<scripted::Step> Repeat(const scripted::Step& step, int times, std::vector<scripted::Step> then = {})
{
    std::vector<scripted::Step> steps(times, step);
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

typedef std::vector<std::int64_t> Seeks;

TEST(ReaderRules, FirstVariant)
{
    const int eagain = AVERROR(EAGAIN);
    const int eio = AVERROR(EIO);
    struct Case {
        const char* name;
        std::vector<scripted::Step> steps;
        std::int64_t size;
        int result;
        int demuxerCalls;
        Seeks seeks;
    };
    const Case cases[] = {
        {"a packet is returned at once", {Packet(10)}, 1000000, 0, 1, {}},
        {"end of file at once, whatever the size", {Fail(AVERROR_EOF)}, 1000000, AVERROR_EOF, 1, {}},
        {"ENOENT is final", {Fail(AVERROR(ENOENT))}, 1000000, AVERROR(ENOENT), 1, {}},
        {"ENXIO is final", {Fail(AVERROR(ENXIO))}, 1000000, AVERROR(ENXIO), 1, {}},
        {"ENODEV is final", {Fail(AVERROR(ENODEV))}, 1000000, AVERROR(ENODEV), 1, {}},
        {"an error skips 1024 bytes and reads again", {Fail(eio), Packet(10)}, 1000000, 0, 2, {kHeader + 1024}},
        {"skips add up",
         {Fail(eio), Fail(AVERROR_INVALIDDATA), Packet(10)},
         1000000,
         0,
         3,
         {kHeader + 1024, kHeader + 2048}},
        {"20 EAGAINs are retried at once", Repeat(Fail(eagain), 20, {Packet(10)}), 1000000, 0, 21, {}},
        {"the 21st EAGAIN leads to a skip", Repeat(Fail(eagain), 21, {Packet(10)}), 1000000, 0, 22, {kHeader + 1024}},
        {"a skip resets the retries",
         Repeat(Fail(eagain), 21, Repeat(Fail(eagain), 20, {Packet(10)})),
         1000000,
         0,
         42,
         {kHeader + 1024}},
        {"no skip without more than 102400 bytes beyond", {Fail(eio)}, kHeader + 102400, eio, 1, {}},
        {"a skip with 102401 bytes beyond", {Fail(eio), Packet(10)}, kHeader + 102401, 0, 2, {kHeader + 1024}},
        {"skipping stops at the tail guard",
         {Fail(eio)},
         kHeader + 102400 + 3 * 1024,
         eio,
         4,
         {kHeader + 1024, kHeader + 2048, kHeader + 3072}},
        {"21 EAGAINs and no skip possible", Repeat(Fail(eagain), 30), kHeader + 1000, eagain, 21, {}},
        {"ENOMEM is final", {Fail(AVERROR(ENOMEM)), Packet(10)}, 1000000, AVERROR(ENOMEM), 1, {}},
        {"ENOMEM after a skip is final too",
         {Fail(eio), Fail(AVERROR(ENOMEM)), Packet(10)},
         1000000,
         AVERROR(ENOMEM),
         2,
         {kHeader + 1024}},
        // The demuxer gives up after the skip without reading: skipping goes
        // on, in steps that double, and the call ends with the read error.
        {"an end of file after a skipped error is not the end",
         {Fail(eio), Fail(AVERROR_EOF), Fail(AVERROR_EOF), Fail(AVERROR_EOF), Packet(10)},
         1000000,
         0,
         5,
         {kHeader + 1024, kHeader + 1024 + 2048, kHeader + 1024 + 2048 + 4096, kHeader + 1024 + 2048 + 4096 + 8192}},
        {"a false end of file that cannot be skipped gives the read error",
         {Fail(eio), Fail(AVERROR_EOF)},
         kHeader + 1024 + 2048 + 102400,
         eio,
         3,
         {kHeader + 1024, kHeader + 1024 + 2048}},
        // After the skip the demuxer reads the stream to its end and finds
        // no packet: the file's last packets were lost.
        {"an end of file at the stream's end after a skipped error gives the read error",
         {Fail(eio), Fail(AVERROR_EOF, 1000000)},
         kHeader + 1024 + 102400,
         eio,
         2,
         {kHeader + 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (PacketReader reader : {av_read_frame_fixed, av_read_frame_fixed_current}) {
            const Call call = CallOnce(reader, c.steps, c.size);
            EXPECT_EQ(c.result, call.result) << ErrorText(call.result);
            EXPECT_EQ(c.demuxerCalls, call.demuxerCalls);
            EXPECT_EQ(c.seeks, call.seeks);
        }
    }
}

TEST(ReaderRules, SecondVariant)
{
    const int eio = AVERROR(EIO);
    const std::int64_t jump = 1000000;
    struct Case {
        const char* name;
        std::vector<scripted::Step> steps;
        std::int64_t size;
        int result;
        int packetSize;
        int demuxerCalls;
        Seeks seeks;
    };
    scripted::Step unknownPos = Packet(100, jump + 100 + 1);
    unknownPos.unknownPos = true;
    const Case cases[] = {
        {"a packet is returned at once", {Packet(10)}, 1000000, 0, 10, 1, {}},
        {"empty packets do not count", {Packet(0), Packet(0), Packet(7)}, 1000000, 0, 7, 3, {}},
        {"end of file near the end is returned", {Fail(AVERROR_EOF)}, kHeader + 102400, AVERROR_EOF, -1, 1, {}},
        {"end of file far from the end leads to a skip",
         {Fail(AVERROR_EOF), Packet(10)},
         kHeader + 102401,
         0,
         10,
         2,
         {kHeader + 1024}},
        {"ENXIO leads to a skip too", {Fail(AVERROR(ENXIO)), Packet(10)}, 1000000, 0, 10, 2, {kHeader + 1024}},
        {"the 21st EAGAIN leads to a skip",
         Repeat(Fail(AVERROR(EAGAIN)), 21, {Packet(10)}),
         1000000,
         0,
         10,
         22,
         {kHeader + 1024}},
        {"no jump after a gap of exactly a million bytes", {Packet(100, jump + 100)}, 3000000, 0, 100, 1, {}},
        {"a jump after a gap of more than a million bytes",
         {Packet(100, jump + 100 + 1)},
         3000000,
         0,
         100,
         1,
         {kHeader + jump + 100 + 1 + 100 + 128000}},
        {"no jump for a packet of unknown position", {unknownPos}, 3000000, 0, 100, 1, {}},
        {"skipping stops at the tail guard",
         {Fail(eio)},
         kHeader + 102400 + 2 * 1024,
         eio,
         -1,
         3,
         {kHeader + 1024, kHeader + 2048}},
        {"ENOMEM is returned at once", {Fail(AVERROR(ENOMEM)), Packet(10)}, 1000000, AVERROR(ENOMEM), -1, 1, {}},
        {"end of file at the tail guard after a skipped error gives the read error",
         {Fail(eio), Fail(AVERROR_EOF)},
         kHeader + 1024 + 2048 + 102400,
         eio,
         -1,
         3,
         {kHeader + 1024, kHeader + 1024 + 2048}},
        {"end of file at the tail guard is end of file",
         {Fail(AVERROR_EOF)},
         kHeader + 1024 + 2048 + 102400,
         AVERROR_EOF,
         -1,
         3,
         {kHeader + 1024, kHeader + 1024 + 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Call call = CallOnce(av_read_frame_fixed_new, c.steps, c.size);
        EXPECT_EQ(c.result, call.result) << ErrorText(call.result);
        EXPECT_EQ(c.packetSize, call.packetSize);
        EXPECT_EQ(c.demuxerCalls, call.demuxerCalls);
        EXPECT_EQ(c.seeks, call.seeks);
    }
}

// Both variants give up, with the read error, where no skip is possible.
TEST(ReaderRules, WhereNoSkipIsPossible)
{
    const int eio = AVERROR(EIO);
    for (PacketReader reader : {av_read_frame_fixed_current, av_read_frame_fixed_new}) {
        SCOPED_TRACE(reader == av_read_frame_fixed_new ? "second variant" : "first variant");
        const Call atZero = CallOnce(reader, {Fail(eio), Packet(10)}, 1000000, true, 0, 0);
        EXPECT_EQ(eio, atZero.result) << "nothing read yet: position 0";
        EXPECT_EQ(Seeks{}, atZero.seeks);

        const Call unknownSize = CallOnce(reader, {Fail(eio), Packet(10)}, 1000000, false);
        EXPECT_EQ(eio, unknownSize.result) << "the size falls back to the position: nothing lies beyond";
        EXPECT_EQ(Seeks{}, unknownSize.seeks);

        const Call refused = CallOnce(reader, {Fail(eio), Packet(10)}, 1000000, true, AVFMT_NO_BYTE_SEEK);
        EXPECT_EQ(eio, refused.result) << "the read error, not the seek's";
        EXPECT_EQ(1, refused.demuxerCalls);

        // No I/O context at all.
        scripted::Script script;
        script.steps = {Fail(eio), Packet(10)};
        scripted::Context ctx(script, nullptr);
        AVPacket* pkt = av_packet_alloc();
        EXPECT_EQ(eio, reader(ctx.get(), pkt));
        EXPECT_EQ(1, script.calls);
        av_packet_free(&pkt);
    }
}

// Reads that fail from the position reached on: the byte seek is a short
// forward seek that FFmpeg does by reading, fails inside, and leaves the
// context's position where it was. The remembered position still advances
// 1024 bytes a time, so the skips end at the tail guard.
TEST(ReaderRules, SkipsMakeProgressWhenThePositionStandsStill)
{
    const std::int64_t reached = 8192;  // two 4 kB buffers cover the header
    const std::int64_t size = reached + 102400 + 10 * 1024;
    for (PacketReader reader : {av_read_frame_fixed_current, av_read_frame_fixed_new}) {
        SCOPED_TRACE(reader == av_read_frame_fixed_new ? "second variant" : "first variant");
        scripted::Script script;
        script.steps = {Fail(AVERROR(EIO))};
        FaultyInputStream input(std::unique_ptr<IInputStream>(new MemoryInputStream(std::vector<std::uint8_t>(size))),
                                reached, size);
        scripted::Context ctx(script, &input, 0, false);
        ASSERT_EQ(reached, ctx.get()->pb->pos);
        container_fixtures::Watchdog watchdog(std::chrono::seconds(20), "skips over a standing position");
        AVPacket* pkt = av_packet_alloc();
        EXPECT_EQ(AVERROR(EIO), reader(ctx.get(), pkt));
        av_packet_free(&pkt);
        EXPECT_EQ(11, script.calls) << "ten skips, then the tail guard";
        EXPECT_EQ(reached, ctx.get()->pb->pos) << "the context really stood still";
    }
}

// The second variant releases an empty packet before reading the next one
// into the same structure; the ASan build would report the leak otherwise.
TEST(ReaderRules, SecondVariantNeverReturnsAnEmptyPacket)
{
    scripted::Script script;
    script.steps = {Packet(0), Packet(0), Packet(0), Packet(5), Packet(0), Fail(AVERROR_EOF)};
    scripted::LoggingInput input(200000, true);
    scripted::Context ctx(script, &input);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(0, av_read_frame_fixed_new(ctx.get(), pkt));
    EXPECT_EQ(5, pkt->size);
    av_packet_unref(pkt);
    EXPECT_EQ(AVERROR_EOF, av_read_frame_fixed_new(ctx.get(), pkt)) << "the trailing empty packet is dropped";
    av_packet_free(&pkt);
}

// ---- Real clips ----

struct ContainerCase {
    const char* container;
    // Byte seeks resume reading cleanly (FFmpeg 5.1).
    bool resumesAfterByteSeek;
    // The demuxer refuses byte seeks.
    bool refusesByteSeek;
};

const ContainerCase kContainers[] = {
    {"mpegts", true, false},    {"vob", true, false},  {"avi", true, false}, {"ogg", true, false},
    {"matroska", false, false}, {"flv", false, false}, {"mp4", false, true},
};

struct Reader {
    const char* name;
    PacketReader read;
};

const Reader kReaders[] = {
    {"av_read_frame", av_read_frame},
    {"fixed", av_read_frame_fixed},
    {"fixed_current", av_read_frame_fixed_current},
    {"fixed_new", av_read_frame_fixed_new},
    {"resync", av_read_frame_resync},
};

// The intact clips of the corpus (made once per test run).
class RealClips : public ::testing::Test {
protected:
    static const std::vector<std::uint8_t>& Clip(const char* container)
    {
        const std::vector<std::uint8_t>* clip = read_corpus::Clip(container);
        if (!clip) throw std::runtime_error(std::string("no clip for ") + container);
        return *clip;
    }
};

// Counts the positions FFmpeg moves the stream to.
class SeekCountingInput : public MemoryInputStream {
public:
    using MemoryInputStream::MemoryInputStream;
    int SetPosition(std::int64_t position) override
    {
        ++seeks;
        return MemoryInputStream::SetPosition(position);
    }
    int seeks = 0;
};

ReadOutcome ReadBytes(const std::vector<std::uint8_t>& bytes, PacketReader reader, int* seeks = nullptr)
{
    SeekCountingInput input(bytes);
    Demuxer demuxer(input);
    ReadOutcome outcome = ReadAll(demuxer.Context(), reader);
    if (seeks) *seeks = input.seeks;
    return outcome;
}

TEST_F(RealClips, HealthyFilesReadExactlyAsAvReadFrame)
{
    for (const ContainerCase& c : kContainers) {
        SCOPED_TRACE(c.container);
        int plainSeeks = 0;
        const ReadOutcome plain = ReadBytes(Clip(c.container), av_read_frame, &plainSeeks);
        ASSERT_EQ(AVERROR_EOF, plain.lastResult);
        ASSERT_GT(plain.packets.size(), 50u);
        for (const Reader& r : kReaders) {
            SCOPED_TRACE(r.name);
            int seeks = 0;
            const ReadOutcome outcome = ReadBytes(Clip(c.container), r.read, &seeks);
            EXPECT_EQ(plain.lastResult, outcome.lastResult);
            EXPECT_EQ(plainSeeks, seeks) << "no seeks of its own";
            ASSERT_EQ(plain.packets.size(), outcome.packets.size());
            for (std::size_t i = 0; i < plain.packets.size(); ++i) {
                ASSERT_EQ(plain.packets[i], outcome.packets[i]) << "packet " << i;
            }
        }
    }
}

enum class Damage { RandomBytes, ZeroedMegabyte, Truncated, CutOut };

const char* DamageName(Damage d)
{
    switch (d) {
    case Damage::RandomBytes:
        return "random bytes";
    case Damage::ZeroedMegabyte:
        return "zeroed megabyte";
    case Damage::Truncated:
        return "truncated";
    case Damage::CutOut:
        return "cut out";
    }
    return "?";
}

std::vector<std::uint8_t> Damaged(std::vector<std::uint8_t> bytes, Damage damage, unsigned seed)
{
    std::mt19937 random(seed);
    const std::size_t size = bytes.size();
    switch (damage) {
    case Damage::RandomBytes:
        // 50 bursts of 32 random bytes past the first tenth.
        for (int burst = 0; burst < 50; ++burst) {
            const std::size_t at = size / 10 + random() % (size - size / 10 - 32);
            for (int i = 0; i < 32; ++i)
                bytes[at + i] = static_cast<std::uint8_t>(random());
        }
        break;
    case Damage::ZeroedMegabyte:
        std::fill(bytes.begin() + size / 4, bytes.begin() + std::min(size, size / 4 + (1u << 20)), 0);
        break;
    case Damage::Truncated:
        bytes.resize(size * 3 / 5);
        break;
    case Damage::CutOut:
        bytes.erase(bytes.begin() + size * 2 / 5, bytes.begin() + size * 2 / 5 + 100000);
        break;
    }
    return bytes;
}

bool StartsWith(const ReadOutcome& longer, const ReadOutcome& prefix)
{
    if (longer.packets.size() < prefix.packets.size()) return false;
    return std::equal(prefix.packets.begin(), prefix.packets.end(), longer.packets.begin());
}

TEST_F(RealClips, DamagedFilesEndInBoundedTimeWithoutCrashing)
{
    std::printf("%-9s %-16s %8s %8s %8s %8s\n", "container", "damage", "plain", "current", "new", "ms");
    for (const ContainerCase& c : kContainers) {
        for (Damage damage : {Damage::RandomBytes, Damage::ZeroedMegabyte, Damage::Truncated, Damage::CutOut}) {
            SCOPED_TRACE(std::string(c.container) + ", " + DamageName(damage));
            const std::vector<std::uint8_t> bytes = Damaged(Clip(c.container), damage, 7);
            container_fixtures::Watchdog watchdog(std::chrono::seconds(120), c.container);
            const auto start = std::chrono::steady_clock::now();
            ReadOutcome plain, current, second;
            try {
                plain = ReadBytes(bytes, av_read_frame);
                current = ReadBytes(bytes, av_read_frame_fixed_current);
                second = ReadBytes(bytes, av_read_frame_fixed_new);
            } catch (const std::runtime_error& e) {
                // Damage to the header can make the file unopenable; that is
                // FFmpeg's verdict, not a reader's.
                std::printf("%-9s %-16s not openable: %s\n", c.container, DamageName(damage), e.what());
                continue;
            }
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-9s %-16s %8zu %8zu %8zu %8lld\n", c.container, DamageName(damage), plain.packets.size(),
                        current.packets.size(), second.packets.size(), ms);
            EXPECT_LT(current.lastResult, 0);
            EXPECT_LT(second.lastResult, 0);
            EXPECT_TRUE(StartsWith(current, plain)) << "the first variant delivers what av_read_frame did, then more";
            EXPECT_FALSE(second.sawEmptyPacket);
        }
    }
}

// A disk with bad sectors: the stream's reads fail over 48 kB at 40% of the
// file.
TEST_F(RealClips, AFailingByteRange)
{
    std::printf("%-9s %8s %8s %8s  %s\n", "container", "plain", "current", "new", "last results");
    for (const ContainerCase& c : kContainers) {
        SCOPED_TRACE(c.container);
        const std::vector<std::uint8_t>& clip = Clip(c.container);
        const std::int64_t begin = static_cast<std::int64_t>(clip.size()) * 2 / 5;
        std::map<std::string, ReadOutcome> outcomes;
        std::map<std::string, std::int64_t> failures;
        for (const Reader& r : kReaders) {
            container_fixtures::Watchdog watchdog(std::chrono::seconds(120), c.container);
            FaultyInputStream input(std::unique_ptr<IInputStream>(new MemoryInputStream(clip)), begin,
                                    begin + 48 * 1024);
            Demuxer demuxer(input);
            outcomes[r.name] = ReadAll(demuxer.Context(), r.read);
            failures[r.name] = input.GetFailedReads();
        }
        const ReadOutcome& plain = outcomes["av_read_frame"];
        const ReadOutcome& current = outcomes["fixed_current"];
        const ReadOutcome& second = outcomes["fixed_new"];
        std::printf("%-9s %8zu %8zu %8zu  %s / %s / %s\n", c.container, plain.packets.size(), current.packets.size(),
                    second.packets.size(), ErrorText(plain.lastResult).c_str(), ErrorText(current.lastResult).c_str(),
                    ErrorText(second.lastResult).c_str());

        EXPECT_GT(failures["av_read_frame"], 0) << "the bad range was hit";
        EXPECT_EQ(outcomes["fixed"].packets, current.packets);
        EXPECT_TRUE(StartsWith(current, plain));
        EXPECT_FALSE(second.sawEmptyPacket);
        if (c.resumesAfterByteSeek) {
            EXPECT_GT(current.packets.size(), plain.packets.size()) << "reading went on past the bad range";
            EXPECT_GT(second.packets.size(), plain.packets.size());
            // The failed reads are forgotten: the real end is end of file.
            EXPECT_EQ(AVERROR_EOF, current.lastResult) << ErrorText(current.lastResult);
        }
        if (c.refusesByteSeek) {
            EXPECT_LT(plain.lastResult, 0);
            EXPECT_NE(AVERROR_EOF, plain.lastResult);
            EXPECT_EQ(plain.lastResult, current.lastResult) << "the read error, not the refused seek";
            EXPECT_EQ(plain.lastResult, second.lastResult);
            EXPECT_EQ(plain.packets.size(), current.packets.size());
        }
    }
}

}  // namespace

// ---- Damaged reading: results that tell the truth, in bounded work ----

// A framework stream over another one that counts the bytes it delivers and
// can report a size other than the real one.
class CountingInput : public IInputStream {
public:
    explicit CountingInput(std::unique_ptr<IInputStream> inner, std::int64_t reportedSize = -1)
        : m_inner(std::move(inner)), m_reportedSize(reportedSize)
    {
    }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t n = static_cast<IReadable&>(*m_inner).Read(buffer, count);
        if (n > 0) delivered += n;
        return n;
    }
    std::int64_t GetSize() const override { return m_reportedSize >= 0 ? m_reportedSize : m_inner->GetSize(); }
    std::int64_t Skip(std::int64_t offset) override { return m_inner->Skip(offset); }
    int SetPosition(std::int64_t position) override
    {
        ++seeks;
        return m_inner->SetPosition(position);
    }
    std::int64_t delivered = 0;
    int seeks = 0;

private:
    std::unique_ptr<IInputStream> m_inner;
    std::int64_t m_reportedSize;
};

std::unique_ptr<IInputStream> Faulty(const std::vector<std::uint8_t>& bytes, std::int64_t begin, std::int64_t end)
{
    return std::unique_ptr<IInputStream>(
        new FaultyInputStream(std::unique_ptr<IInputStream>(new MemoryInputStream(bytes)), begin, end));
}

// Where the last packet's bytes end: a reader that delivered a packet
// ending there has reached the container's end.
std::int64_t FurthestEnd(const ReadOutcome& outcome)
{
    std::int64_t end = -1;
    for (const auto& p : outcome.packets) {
        if (p.pos >= 0) end = std::max<std::int64_t>(end, p.pos + static_cast<std::int64_t>(p.data.size()));
    }
    return end;
}

struct DamageCase {
    const char* name;
    // Byte skips get past a failing range (the demuxer resumes at any byte).
    bool crosses;
};

const DamageCase kDamageCases[] = {
    {"mpegts", true}, {"vob", true},       {"avi", true},   {"ogg", true},  {"flv", true},
    {"wav", true},    {"matroska", false}, {"webm", false}, {"mp4", false},
};

class DamagedClips : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = new media_fixtures::TempDir; }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Null when FFmpeg lacks an encoder the clip needs.
    static const std::vector<std::uint8_t>* Clip(const char* name) { return read_corpus::Clip(name); }

    static media_fixtures::TempDir* s_dir;
};
media_fixtures::TempDir* DamagedClips::s_dir = nullptr;

// A disk with bad sectors over 30-50 % of the file. Each reader either
// crosses the range or not, as the container allows; it returns end of file
// only when it delivered the container's last packet, and the read error
// otherwise.
TEST_F(DamagedClips, EndOfFileOnlyAtTheRealEnd)
{
    const Reader readers[] = {kReaders[1], kReaders[2], kReaders[3]};  // the byte-skipping readers
    std::printf("%-9s %7s %7s %7s %7s\n", "container", "intact", "plain", "current", "new");
    for (const DamageCase& c : kDamageCases) {
        const std::vector<std::uint8_t>* clip = Clip(c.name);
        if (!clip) {
            std::printf("%-9s skipped: an encoder is missing\n", c.name);
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::int64_t size = static_cast<std::int64_t>(clip->size());
        const std::int64_t begin = size * 3 / 10, end = size / 2;
        const ReadOutcome intact = ReadBytes(*clip, av_read_frame);
        ASSERT_EQ(AVERROR_EOF, intact.lastResult);
        const std::int64_t lastEnd = FurthestEnd(intact);

        ReadOutcome plain;
        {
            const std::unique_ptr<IInputStream> input = Faulty(*clip, begin, end);
            Demuxer demuxer(*input);
            plain = ReadAll(demuxer.Context(), av_read_frame);
        }
        ASSERT_EQ(AVERROR(EIO), plain.lastResult) << "plain reading stops at the range";

        std::map<std::string, std::size_t> counts;
        for (const Reader& r : readers) {
            SCOPED_TRACE(r.name);
            container_fixtures::Watchdog watchdog(std::chrono::seconds(120), c.name);
            const std::unique_ptr<IInputStream> input = Faulty(*clip, begin, end);
            Demuxer demuxer(*input);
            const ReadOutcome outcome = ReadAll(demuxer.Context(), r.read);
            counts[r.name] = outcome.packets.size();

            const bool crossed = std::any_of(outcome.packets.begin(), outcome.packets.end(),
                                             [&](const container_fixtures::PacketRecord& p) { return p.pos >= end; });
            const bool reachedEnd = FurthestEnd(outcome) >= lastEnd;
            EXPECT_EQ(c.crosses, crossed);
            EXPECT_EQ(c.crosses, reachedEnd);
            EXPECT_EQ(reachedEnd ? AVERROR_EOF : AVERROR(EIO), outcome.lastResult) << ErrorText(outcome.lastResult);
            EXPECT_TRUE(StartsWith(outcome, plain)) << "what plain reading delivered comes first";
            EXPECT_FALSE(r.read == av_read_frame_fixed_new && outcome.sawEmptyPacket);
            if (std::string(c.name) == "flv") {
                EXPECT_GE(outcome.packets.size(), intact.packets.size() * 3 / 4) << "FLV recovers past the range";
            }
        }
        std::printf("%-9s %7zu %7zu %7zu %7zu\n", c.name, intact.packets.size(), plain.packets.size(),
                    counts["fixed_current"], counts["fixed_new"]);
    }
}

// Inserted zeros push the end of a WAV's audio past its data chunk; the WAV
// demuxer then scans the rest of the file for a chunk, and the second
// variant meets end of file with megabytes left. Each call must still end
// after reading a small multiple of the file.
TEST_F(DamagedClips, SecondVariantOverTrailingDataReadsBoundedBytes)
{
    const std::vector<std::uint8_t>& wav = *Clip("wav");
    for (std::size_t mebibytes : {2, 8}) {
        SCOPED_TRACE(std::to_string(mebibytes) + " MiB of zeros");
        std::vector<std::uint8_t> bytes = wav;
        const std::size_t at = bytes.size() * 3 / 10 / 4 * 4;
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), mebibytes << 20, 0);
        container_fixtures::Watchdog watchdog(std::chrono::seconds(120), "trailing data");
        CountingInput input(std::unique_ptr<IInputStream>(new MemoryInputStream(bytes)));
        Demuxer demuxer(input);
        const ReadOutcome outcome = ReadAll(demuxer.Context(), av_read_frame_fixed_new);
        EXPECT_EQ(AVERROR_EOF, outcome.lastResult) << ErrorText(outcome.lastResult);
        EXPECT_GT(outcome.packets.size(), 100u);
        // One pass to read the file, the last call's first scan of what
        // follows, at most twice the file re-read in its skips, and the
        // attempt that went over.
        EXPECT_LE(input.delivered, 5 * static_cast<std::int64_t>(bytes.size()));
    }
}

// A stream that says it is far longer than it is: the second variant skips
// on end of file, and reads past the real end deliver nothing. Every call
// ends, with every packet, in a few seeks.
TEST_F(DamagedClips, AStreamThatOverReportsItsSize)
{
    for (const DamageCase& c : kDamageCases) {
        const std::vector<std::uint8_t>* clip = Clip(c.name);
        if (!clip) continue;
        const ReadOutcome intact = ReadBytes(*clip, av_read_frame);
        for (std::int64_t reported :
             {std::numeric_limits<std::int64_t>::max(), static_cast<std::int64_t>(clip->size()) + 1000000000}) {
            SCOPED_TRACE(std::string(c.name) + ", reported size " + std::to_string(reported));
            container_fixtures::Watchdog watchdog(std::chrono::seconds(120), c.name);
            CountingInput input(std::unique_ptr<IInputStream>(new MemoryInputStream(*clip)), reported);
            Demuxer demuxer(input);
            const ReadOutcome outcome = ReadAll(demuxer.Context(), av_read_frame_fixed_new);
            EXPECT_EQ(AVERROR_EOF, outcome.lastResult) << ErrorText(outcome.lastResult);
            EXPECT_EQ(intact.packets.size(), outcome.packets.size());
            EXPECT_LE(input.delivered, 3 * static_cast<std::int64_t>(clip->size()));
            EXPECT_LT(input.seeks, 200);
        }
    }
}

// A stream that reads normally but cannot tell its size: the size falls
// back to the position reached, so nothing lies beyond it and no skip is
// tried. The read error comes back, never end of file.
TEST_F(DamagedClips, AStreamWithoutASizeGivesTheReadError)
{
    class Sizeless : public CountingInput {
    public:
        using CountingInput::CountingInput;
        std::int64_t GetSize() const override { return -EIO; }
    };
    const std::vector<std::uint8_t>& clip = *Clip("mpegts");
    const std::int64_t begin = static_cast<std::int64_t>(clip.size()) * 3 / 10;
    std::map<std::string, ReadOutcome> outcomes;
    std::map<std::string, int> seeks;
    for (const Reader& r : kReaders) {
        Sizeless input(Faulty(clip, begin, begin + 65536));
        Demuxer demuxer(input);
        ASSERT_LT(avio_size(demuxer.IO()), 0);
        outcomes[r.name] = ReadAll(demuxer.Context(), r.read);
        seeks[r.name] = input.seeks;
    }
    const ReadOutcome& plain = outcomes["av_read_frame"];
    ASSERT_GT(plain.packets.size(), 20u) << "the failure comes well past position 0";
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(AVERROR(EIO), outcomes[r.name].lastResult) << ErrorText(outcomes[r.name].lastResult);
        EXPECT_EQ(plain.packets, outcomes[r.name].packets);
        EXPECT_EQ(seeks["av_read_frame"], seeks[r.name]) << "no skip";
    }
}

// The resynchronising reader crosses the failing range in every container:
// byte skips where the demuxer resumes at bytes, reading on or seeking by
// time through the container's index where it does not. No packet comes
// twice or out of its stream's order, and where it seeks by time every
// packet is one of the intact file's.
TEST_F(DamagedClips, ResyncCrossesInEveryContainer)
{
    std::printf("%-9s %7s %7s %7s\n", "container", "intact", "plain", "resync");
    for (const DamageCase& c : kDamageCases) {
        const std::vector<std::uint8_t>* clip = Clip(c.name);
        if (!clip) continue;
        for (double at : {0.3, 0.55}) {
            SCOPED_TRACE(std::string(c.name) + " failing from " + std::to_string(at));
            const std::int64_t size = static_cast<std::int64_t>(clip->size());
            const std::int64_t begin = static_cast<std::int64_t>(static_cast<double>(size) * at);
            const std::int64_t end = begin + size / 5;
            const ReadOutcome intact = ReadBytes(*clip, av_read_frame);
            ReadOutcome plain, resync;
            {
                const std::unique_ptr<IInputStream> input = Faulty(*clip, begin, end);
                Demuxer demuxer(*input);
                plain = ReadAll(demuxer.Context(), av_read_frame);
            }
            {
                container_fixtures::Watchdog watchdog(std::chrono::seconds(120), c.name);
                const std::unique_ptr<IInputStream> input = Faulty(*clip, begin, end);
                Demuxer demuxer(*input);
                resync = ReadAll(demuxer.Context(), av_read_frame_resync);
            }
            std::printf("%-9s %7zu %7zu %7zu\n", c.name, intact.packets.size(), plain.packets.size(),
                        resync.packets.size());
            EXPECT_TRUE(StartsWith(resync, plain));
            const bool crossed = std::any_of(resync.packets.begin(), resync.packets.end(),
                                             [&](const container_fixtures::PacketRecord& p) { return p.pos >= end; });
            EXPECT_TRUE(crossed);
            // A fifth of the file fails; well over half of the packets come.
            EXPECT_GE(resync.packets.size(), intact.packets.size() * 3 / 5);
            const bool reachedEnd = FurthestEnd(resync) >= FurthestEnd(intact);
            EXPECT_EQ(reachedEnd ? AVERROR_EOF : AVERROR(EIO), resync.lastResult) << ErrorText(resync.lastResult);

            // Nothing twice, nothing older: per stream, the packets found in
            // the intact file come in its order. (After a byte skip the
            // first packet can be a cut one that the intact file lacks.)
            // Parsers split packets that then share a position and size.
            std::map<std::tuple<int, std::int64_t, std::size_t>, std::vector<std::size_t>> intactIndex;
            for (std::size_t i = 0; i < intact.packets.size(); ++i) {
                const auto& p = intact.packets[i];
                intactIndex[std::make_tuple(p.stream, p.pos, p.data.size())].push_back(i);
            }
            std::map<int, std::size_t> next;  // per stream, the first intact index still to come
            for (const auto& p : resync.packets) {
                const auto found = intactIndex.find(std::make_tuple(p.stream, p.pos, p.data.size()));
                if (found == intactIndex.end()) continue;
                const std::vector<std::size_t>& at = found->second;
                const auto later = std::lower_bound(at.begin(), at.end(), next[p.stream]);
                ASSERT_TRUE(later != at.end()) << "twice or out of order: " << p;
                next[p.stream] = *later + 1;
            }
            if (std::string(c.name) == "mp4") {
                // MP4 steps past each sample it cannot read: every sample
                // outside the damage comes, but those FFmpeg would reach by
                // reading through from inside it (a short seek: within its
                // 32 kB buffer and 32 kB threshold past the damage).
                const std::int64_t reachedByReading = end + 64 * 1024;
                for (const auto& p : intact.packets) {
                    const bool before = p.pos + static_cast<std::int64_t>(p.data.size()) <= begin;
                    if (!before && p.pos < reachedByReading) continue;
                    EXPECT_TRUE(std::find(resync.packets.begin(), resync.packets.end(), p) != resync.packets.end())
                        << "lost: " << p;
                }
            }
            if (!c.crosses) {
                // Recovered by the index: each packet is the intact file's,
                // timestamps included, in the intact file's order.
                std::size_t next = 0;
                for (const auto& p : resync.packets) {
                    // FFmpeg's own cut packet at the edge of the damage.
                    if (p.flags & AV_PKT_FLAG_CORRUPT) continue;
                    while (next < intact.packets.size() && !(intact.packets[next] == p))
                        ++next;
                    ASSERT_LT(next, intact.packets.size()) << "not one of the intact file's, or out of order: " << p;
                    ++next;
                }
            }
        }
    }
}

// Damage that runs into the last 100 kB leaves byte skips no room: the
// reader seeks by time to the index entries past it. AVI puts each stream
// where the time falls, audio often before the failure: those packets came
// before and must not come again.
TEST_F(DamagedClips, ResyncByTimeNearTheEndDeliversNothingTwice)
{
    media_fixtures::ClipOptions options = read_corpus::Options("avi", 8, "", "", "-g 1");
    const std::vector<std::uint8_t> clip =
        media_fixtures::ReadFileBytes(media_fixtures::MakeClip(s_dir->Path(), options, "intra"));
    const std::int64_t size = static_cast<std::int64_t>(clip.size());
    const ReadOutcome intact = ReadBytes(clip, av_read_frame);
    const std::int64_t begin = size * 8 / 10, end = size - 90 * 1024;
    container_fixtures::Watchdog watchdog(std::chrono::seconds(120), "avi near the end");
    const std::unique_ptr<IInputStream> input = Faulty(clip, begin, end);
    Demuxer demuxer(*input);
    const ReadOutcome outcome = ReadAll(demuxer.Context(), av_read_frame_resync);
    EXPECT_TRUE(std::any_of(outcome.packets.begin(), outcome.packets.end(),
                            [&](const container_fixtures::PacketRecord& p) { return p.pos >= end; }))
        << "reading went on past the damage";
    std::map<std::pair<int, std::int64_t>, int> seen;
    for (const auto& p : outcome.packets) {
        EXPECT_EQ(1, ++seen[std::make_pair(p.stream, p.pos)]) << "twice: " << p;
    }
    EXPECT_EQ(FurthestEnd(intact), FurthestEnd(outcome));
    EXPECT_EQ(AVERROR_EOF, outcome.lastResult) << ErrorText(outcome.lastResult);
}

// The library's readers (plain av_read_frame stops at the first failure, or
// reads on wherever FFmpeg leaves it).
const Reader kOurReaders[] = {
    {"fixed", av_read_frame_fixed},
    {"fixed_current", av_read_frame_fixed_current},
    {"fixed_new", av_read_frame_fixed_new},
    {"resync", av_read_frame_resync},
};

// The chunks of an AVI file's movi list, in file order: where each header
// begins, its tag and its size.
struct AviChunk {
    std::size_t at;
    std::string tag;
    std::uint32_t size;
};

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::vector<AviChunk> MoviChunks(const std::vector<std::uint8_t>& avi)
{
    static const char kMovi[] = "movi";
    const auto movi = std::search(avi.begin(), avi.end(), kMovi, kMovi + 4);
    std::vector<AviChunk> chunks;
    if (movi == avi.end()) return chunks;
    for (std::size_t at = static_cast<std::size_t>(movi - avi.begin()) + 4; at + 8 <= avi.size();) {
        AviChunk chunk{at,
                       std::string(avi.begin() + static_cast<std::ptrdiff_t>(at),
                                   avi.begin() + static_cast<std::ptrdiff_t>(at) + 4),
                       Le32(avi, at + 4)};
        if (chunk.tag == "idx1") break;
        chunks.push_back(chunk);
        at += 8 + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

// A demuxer that skips a chunk it does not read (AVI's JUNK) and fails to
// get past it stands where the skip began, with the chunk's body already
// buffered. Reading on from there would take that body for the file's
// data: here it holds what looks like a video chunk, which no reader may
// deliver. The damage lies in the last 100 kB, where the readers make no
// byte skips.
TEST_F(DamagedClips, NoReaderDeliversTheBodyOfASkippedChunk)
{
    media_fixtures::ClipOptions options = media_fixtures::Clip("avi").NoAudio().Seconds(1);
    options.videoCodec = "mjpeg";
    options.fps = 10;
    std::vector<std::uint8_t> clip =
        media_fixtures::ReadFileBytes(media_fixtures::MakeClip(s_dir->Path(), options, "junk"));
    const std::vector<AviChunk> chunks = MoviChunks(clip);
    ASSERT_GE(chunks.size(), 8u);
    // The fourth frame becomes a JUNK chunk whose body begins with a small
    // video chunk of its own.
    const AviChunk& junk = chunks[3];
    const AviChunk& next = chunks[4];
    ASSERT_EQ("00dc", junk.tag);
    constexpr std::uint32_t kHiddenSize = 64;
    ASSERT_GT(junk.size, 1024u);
    const std::vector<std::uint8_t> hidden(kHiddenSize, 0x5a);
    const std::uint8_t header[] = {'0', '0', 'd', 'c', kHiddenSize, 0, 0, 0};
    std::memcpy(&clip[junk.at], "JUNK", 4);
    std::copy(std::begin(header), std::end(header), clip.begin() + static_cast<std::ptrdiff_t>(junk.at + 8));
    std::copy(hidden.begin(), hidden.end(), clip.begin() + static_cast<std::ptrdiff_t>(junk.at + 16));
    // From inside the JUNK body, past the hidden chunk, into the next frame.
    const std::int64_t begin = static_cast<std::int64_t>(junk.at + 16 + kHiddenSize + 32);
    const std::int64_t end = static_cast<std::int64_t>(next.at + 8 + next.size / 2);
    ASSERT_LT(static_cast<std::int64_t>(clip.size()) - begin, 100 * 1024);

    for (const Reader& r : kOurReaders) {
        SCOPED_TRACE(r.name);
        const ReadOutcome intact = ReadBytes(clip, r.read);
        ASSERT_EQ(AVERROR_EOF, intact.lastResult) << ErrorText(intact.lastResult);
        ASSERT_EQ(chunks.size() - 1, intact.packets.size()) << "every frame but the JUNK chunk";
        container_fixtures::Watchdog watchdog(std::chrono::seconds(60), "avi with a JUNK chunk");
        const std::unique_ptr<IInputStream> input = Faulty(clip, begin, end);
        Demuxer demuxer(*input);
        const ReadOutcome damaged = ReadAll(demuxer.Context(), r.read);
        for (const auto& p : damaged.packets) {
            EXPECT_NE(hidden, p.data) << "the JUNK chunk's body delivered: " << p;
            const bool known = std::any_of(
                intact.packets.begin(), intact.packets.end(),
                [&](const container_fixtures::PacketRecord& q) { return q.pos == p.pos && q.data == p.data; });
            EXPECT_TRUE(known || (p.flags & AV_PKT_FLAG_CORRUPT)) << "not in the file: " << p;
        }
        // The frames before the damage come; the resynchronising reader
        // goes on past it by the index.
        EXPECT_GE(damaged.packets.size(), 3u);
        if (r.read == av_read_frame_resync) {
            EXPECT_TRUE(std::any_of(damaged.packets.begin(), damaged.packets.end(),
                                    [&](const container_fixtures::PacketRecord& p) { return p.pos >= end; }))
                << "reading went on past the damage";
        }
    }
}

// MPEG-PS passes over a padding packet with one skip. Where the skip fails,
// FFmpeg leaves the context at the start of the last block it fetched,
// inside the padding, and MPEG-PS starts each packet where the context
// stands; the parser's flush at the failure returns a frame, so the next
// call would read on from there. Video packets hidden in the padding must
// not come. Where the last block begins depends on the damage: four starts.
TEST_F(DamagedClips, NoReaderDeliversTheBodyOfAPaddingPacket)
{
    media_fixtures::ClipOptions options = media_fixtures::Clip("vob").NoAudio().Seconds(1);
    options.fps = 10;
    std::vector<std::uint8_t> clip =
        media_fixtures::ReadFileBytes(media_fixtures::MakeClip(s_dir->Path(), options, "padding"));
    static const std::uint8_t kPackStart[] = {0, 0, 1, 0xba};
    std::vector<std::size_t> packs;
    for (auto at = clip.begin(); (at = std::search(at, clip.end(), kPackStart, kPackStart + 4)) != clip.end(); ++at)
        packs.push_back(static_cast<std::size_t>(at - clip.begin()));
    ASSERT_GE(packs.size(), 6u);
    // A padding packet before a pack in the middle; its body holds a video
    // PES every 512 bytes, each with a run of marker bytes.
    constexpr std::size_t kBody = 40000;
    constexpr std::uint8_t kMarker = 0x5a;
    constexpr std::uint8_t kHiddenPayload = 64;
    std::vector<std::uint8_t> padding = {0, 0, 1, 0xbe, kBody >> 8, kBody & 0xff};
    padding.resize(6 + kBody, 0xff);
    for (std::size_t at = 6; at + 512 <= padding.size(); at += 512) {
        const std::uint8_t pes[] = {0, 0, 1, 0xe0, 0, 3 + kHiddenPayload, 0x80, 0, 0};
        std::copy(std::begin(pes), std::end(pes), padding.begin() + static_cast<std::ptrdiff_t>(at));
        std::fill_n(padding.begin() + static_cast<std::ptrdiff_t>(at + sizeof pes), kHiddenPayload, kMarker);
    }
    const std::size_t at = packs[packs.size() / 2];
    clip.insert(clip.begin() + static_cast<std::ptrdiff_t>(at), padding.begin(), padding.end());
    const std::vector<std::uint8_t> markers(16, kMarker);
    const auto holdsMarkers = [&](const container_fixtures::PacketRecord& p) {
        return std::search(p.data.begin(), p.data.end(), markers.begin(), markers.end()) != p.data.end();
    };

    for (const Reader& r : kOurReaders) {
        SCOPED_TRACE(r.name);
        const ReadOutcome intact = ReadBytes(clip, r.read);
        ASSERT_EQ(AVERROR_EOF, intact.lastResult) << ErrorText(intact.lastResult);
        ASSERT_GE(intact.packets.size(), 8u);
        ASSERT_TRUE(std::none_of(intact.packets.begin(), intact.packets.end(), holdsMarkers));
        for (std::size_t into : {8000u, 16500u, 25000u, 33700u}) {
            SCOPED_TRACE("failing from " + std::to_string(into) + " bytes into the padding");
            const std::int64_t begin = static_cast<std::int64_t>(at + 6 + into);
            const std::int64_t end = static_cast<std::int64_t>(at + padding.size() + 1000);
            container_fixtures::Watchdog watchdog(std::chrono::seconds(60), "mpeg-ps with padding");
            const std::unique_ptr<IInputStream> input = Faulty(clip, begin, end);
            Demuxer demuxer(*input);
            const ReadOutcome damaged = ReadAll(demuxer.Context(), r.read);
            for (const auto& p : damaged.packets) {
                EXPECT_FALSE(holdsMarkers(p)) << "the padding's body delivered: " << p;
                // The parser's last frame before the failure can be cut short.
                const bool known = std::any_of(intact.packets.begin(), intact.packets.end(),
                                               [&](const container_fixtures::PacketRecord& q) {
                                                   return q.data.size() >= p.data.size() &&
                                                          std::equal(p.data.begin(), p.data.end(), q.data.begin());
                                               });
                EXPECT_TRUE(known || (p.flags & AV_PKT_FLAG_CORRUPT)) << "not in the file: " << p;
            }
            // What lies before the padding comes.
            const std::size_t before = static_cast<std::size_t>(std::count_if(
                intact.packets.begin(), intact.packets.end(), [&](const container_fixtures::PacketRecord& p) {
                    return p.pos >= 0 && p.pos < static_cast<std::int64_t>(at);
                }));
            EXPECT_GE(damaged.packets.size(), before);
        }
    }
}

// Past a failing range, FLV reads a tag header from wherever the skip
// lands. Bytes of 0x12 read as a script tag of 1.2 MB at any offset; where
// that runs past the end of the file, FFmpeg cannot check the tag's size
// and makes a data stream of it whose one packet swallows the real tags
// behind it (as a clip made by FFmpeg 7.1 had, by chance). Every skipping
// reader drops that packet and reads again a little past where it began.
// Resync goes on until it lands in the zeros that follow, from which FFmpeg
// finds the next real tags: every packet from a little past the garbage on
// comes. The first readers re-read the garbage's run to the end on each
// step and may spend their budget first: then they end with the read error,
// never with end of file.
TEST_F(DamagedClips, EveryReaderReadsOnPastAnFlvTagOfGarbage)
{
    std::vector<std::uint8_t> clip = *Clip("flv");
    const std::int64_t size = static_cast<std::int64_t>(clip.size());
    const std::int64_t tag = 11 + 0x121212;
    const std::int64_t end = size - tag + 4 * 1024, begin = end - 256 * 1024;
    const std::int64_t zeros = end + 64 * 1024, garbageEnd = zeros + 4 * 1024;
    ASSERT_GT(begin, size / 2);
    const ReadOutcome intact = ReadBytes(clip, av_read_frame);
    std::fill(clip.begin() + end, clip.begin() + zeros, 0x12);
    std::fill(clip.begin() + zeros, clip.begin() + garbageEnd, 0);

    const struct {
        const char* name;
        int (*read)(AVFormatContext*, AVPacket*);
        bool mayEndWithTheError;
    } readers[] = {
        {"fixed", av_read_frame_fixed, true},
        {"fixed_current", av_read_frame_fixed_current, true},
        {"fixed_new", av_read_frame_fixed_new, true},
        {"resync", av_read_frame_resync, false},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        container_fixtures::Watchdog watchdog(std::chrono::seconds(120), "flv tag of garbage");
        const std::unique_ptr<IInputStream> input = Faulty(clip, begin, end);
        Demuxer demuxer(*input);
        const ReadOutcome outcome = ReadAll(demuxer.Context(), r.read);
        const bool endedWithTheError = r.mayEndWithTheError && outcome.lastResult == AVERROR(EIO);
        if (!endedWithTheError) {
            EXPECT_EQ(AVERROR_EOF, outcome.lastResult) << ErrorText(outcome.lastResult);
        }
        bool madeADataStream = false;
        for (unsigned i = 0; i < demuxer.Context()->nb_streams; ++i)
            madeADataStream |= demuxer.Context()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA;
        ASSERT_TRUE(madeADataStream) << "the skip landed in the garbage";
        for (const auto& p : outcome.packets) {
            EXPECT_NE(AVMEDIA_TYPE_DATA, demuxer.Context()->streams[p.stream]->codecpar->codec_type)
                << "garbage: " << p;
        }
        // FFmpeg's own resync needs a couple of whole tags after the zeros.
        const std::int64_t resumed = garbageEnd + 64 * 1024;
        std::size_t expected = 0;
        for (const auto& p : intact.packets) {
            const bool before = p.pos + static_cast<std::int64_t>(p.data.size()) < begin;
            if (!before && (p.pos < resumed || endedWithTheError)) continue;
            ++expected;
            EXPECT_TRUE(std::find(outcome.packets.begin(), outcome.packets.end(), p) != outcome.packets.end())
                << "lost: " << p;
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_GT(expected, 100u);
        if (::testing::Test::HasFailure()) break;
    }
}

// Matroska written to a pipe has no cues: there is no index to
// resynchronise by time, and the reader ends with the read error.
TEST_F(DamagedClips, ResyncWithoutAnIndexEndsWithTheError)
{
    const std::string path = s_dir->File("nocues.mkv");
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=160x120:rate=25:duration=8 -vf noise=alls=40:allf=t -c:v mpeg4 -q:v 2 "
        "-f matroska pipe:1 > '" +
        path + "'");
    const std::vector<std::uint8_t> clip = media_fixtures::ReadFileBytes(path);
    const std::int64_t size = static_cast<std::int64_t>(clip.size());
    ASSERT_GT(size, 1000000);
    container_fixtures::Watchdog watchdog(std::chrono::seconds(120), "matroska without cues");
    const std::unique_ptr<IInputStream> input = Faulty(clip, size * 3 / 10, size / 2);
    Demuxer demuxer(*input);
    for (unsigned i = 0; i < demuxer.Context()->nb_streams; ++i) {
        ASSERT_EQ(0, avformat_index_get_entries_count(demuxer.Context()->streams[i]));
    }
    const ReadOutcome outcome = ReadAll(demuxer.Context(), av_read_frame_resync);
    EXPECT_EQ(AVERROR(EIO), outcome.lastResult) << ErrorText(outcome.lastResult);
    EXPECT_GT(outcome.packets.size(), 20u);
}

TEST(ReaderRules, ResyncReturnsOutOfMemoryAtOnce)
{
    const Call call = CallOnce(av_read_frame_resync, {Fail(AVERROR(ENOMEM)), Packet(10)});
    EXPECT_EQ(AVERROR(ENOMEM), call.result);
    EXPECT_EQ(1, call.demuxerCalls);
    EXPECT_EQ(Seeks{}, call.seeks);
}

// ---- The corpus: every container, every damage, every packet checked ----

namespace {

// A packet's identity in the intact file: its stream and payload.
std::uint64_t PayloadHash(const std::vector<std::uint8_t>& data)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t c : data) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

enum class Harm { FailRange, TwoFailRanges, Zeroed, Random, Truncated, TrailingZeros };

struct HarmCase {
    const char* name;
    Harm harm;
    // Where it starts, as a share of the file.
    double at;
    // How much, as a share of the file (bytes for trailing zeros).
    double amount;
    // Only for this container (null: every one).
    const char* only = nullptr;
};

const HarmCase kHarms[] = {
    {"unreadable 5% at 20%", Harm::FailRange, 0.20, 0.05},
    {"unreadable 5% at 50%", Harm::FailRange, 0.50, 0.05},
    {"unreadable 5% at 85%", Harm::FailRange, 0.85, 0.05},
    {"unreadable 3% at 25% and 60%", Harm::TwoFailRanges, 0.25, 0.03},
    {"5% zeroed in 4 kB blocks", Harm::Zeroed, 0.10, 0.05},
    {"5% random in 4 kB blocks", Harm::Random, 0.10, 0.05},
    {"truncated at 60%", Harm::Truncated, 0.60, 0},
    {"1 MB of zeros after the end", Harm::TrailingZeros, 1, 1 << 20},
    {"10 MB of zeros after the end", Harm::TrailingZeros, 1, 10 << 20, "mpegts"},
    // FLV takes garbage past a failed read for a tag: of a new stream that
    // PCM decoders take (running to the end, or to the next failed range),
    // or of a known one.
    {"unreadable 5% at 32%", Harm::FailRange, 0.32, 0.05, "flv"},
    {"unreadable 3% at 27% and 62%", Harm::TwoFailRanges, 0.27, 0.03, "flv"},
    {"unreadable 3% at 28% and 63%", Harm::TwoFailRanges, 0.28, 0.03, "flv"},
};

// Bytes of `bytes` overwritten in 4 kB blocks spread past `from`, `share`
// of the file in all; zeros or random bytes.
std::vector<std::uint8_t> Overwritten(std::vector<std::uint8_t> bytes, double from, double share, bool zeros)
{
    std::mt19937 random(11);
    const std::size_t size = bytes.size();
    const std::size_t block = 4096;
    const std::size_t blocks = static_cast<std::size_t>(static_cast<double>(size) * share) / block;
    const std::size_t begin = static_cast<std::size_t>(static_cast<double>(size) * from);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t at = begin + random() % (size - begin - block);
        for (std::size_t i = 0; i < block; ++i)
            bytes[at + i] = zeros ? 0 : static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// The damaged file as a framework stream.
std::unique_ptr<IInputStream> Harmed(const std::vector<std::uint8_t>& clip, const HarmCase& h)
{
    const std::int64_t size = static_cast<std::int64_t>(clip.size());
    const auto span = [&](double at, double share) {
        return std::make_pair(static_cast<std::int64_t>(static_cast<double>(size) * at),
                              static_cast<std::int64_t>(static_cast<double>(size) * (at + share)));
    };
    switch (h.harm) {
    case Harm::FailRange: {
        const auto r = span(h.at, h.amount);
        return Faulty(clip, r.first, r.second);
    }
    case Harm::TwoFailRanges: {
        const auto a = span(h.at, h.amount), b = span(h.at + 0.35, h.amount);
        return std::unique_ptr<IInputStream>(new FaultyInputStream(Faulty(clip, a.first, a.second), b.first, b.second));
    }
    case Harm::Zeroed:
    case Harm::Random:
        return std::unique_ptr<IInputStream>(
            new MemoryInputStream(Overwritten(clip, h.at, h.amount, h.harm == Harm::Zeroed)));
    case Harm::Truncated:
        return std::unique_ptr<IInputStream>(
            new MemoryInputStream(std::vector<std::uint8_t>(clip.begin(), clip.begin() + size * 6 / 10)));
    case Harm::TrailingZeros: {
        std::vector<std::uint8_t> bytes = clip;
        bytes.resize(bytes.size() + static_cast<std::size_t>(h.amount), 0);
        return std::unique_ptr<IInputStream>(new MemoryInputStream(std::move(bytes)));
    }
    }
    return nullptr;
}

// The naive retry loop: av_read_frame again after any error but end of
// file (with a bound, for errors that never clear).
int NaiveRetry(AVFormatContext* s, AVPacket* pkt)
{
    int result = 0;
    for (int errors = 0; errors < 1000; ++errors) {
        result = av_read_frame(s, pkt);
        if (result >= 0 || result == AVERROR_EOF) return result;
    }
    return result;
}

// Opens `input` as callers do: the header, then the stream facts.
std::unique_ptr<Demuxer> OpenAsCallersDo(IInputStream& input)
{
    std::unique_ptr<Demuxer> demuxer(new Demuxer(input));
    avformat_find_stream_info(demuxer->Context(), nullptr);
    return demuxer;
}

// What one read of a damaged file delivered, against the intact file.
struct Verdict {
    std::size_t delivered = 0;
    // Found in the intact file (stream and payload), each intact packet once.
    std::size_t matched = 0;
    // Matched, but on another time than the intact file gives it.
    std::size_t wrongTime = 0;
    // Matched, without a time.
    std::size_t untimed = 0;
    // A stream's dts smaller than the one before it.
    std::size_t dtsBack = 0;
    // Packets of a stream the intact file does not have.
    std::size_t invented = 0;
    int lastResult = 0;
    std::string firstWrongTime;
    // The intact file's last packet came.
    bool lastCame = false;
};

struct Intact {
    ReadOutcome outcome;
    std::map<std::pair<int, std::uint64_t>, std::vector<std::size_t>> index;
    std::vector<AVRational> timeBases;
    unsigned streams = 0;
};

Intact ReadIntact(const std::vector<std::uint8_t>& clip)
{
    Intact intact;
    MemoryInputStream input(clip);
    const std::unique_ptr<Demuxer> demuxer = OpenAsCallersDo(input);
    intact.outcome = ReadAll(demuxer->Context(), av_read_frame);
    intact.streams = demuxer->Context()->nb_streams;
    for (unsigned i = 0; i < intact.streams; ++i)
        intact.timeBases.push_back(demuxer->Context()->streams[i]->time_base);
    for (std::size_t i = 0; i < intact.outcome.packets.size(); ++i) {
        const auto& p = intact.outcome.packets[i];
        intact.index[std::make_pair(p.stream, PayloadHash(p.data))].push_back(i);
    }
    return intact;
}

// `toleranceSeconds`: how far a packet's time may lie from the intact
// file's (0: exact), plus a tenth of the span since the stream's last
// packet that came.
Verdict Judge(const Intact& intact, const ReadOutcome& outcome, double toleranceSeconds = 0)
{
    Verdict v;
    v.delivered = outcome.packets.size();
    v.lastResult = outcome.lastResult;
    std::vector<bool> used(intact.outcome.packets.size());
    std::map<int, std::int64_t> lastDts;
    std::map<int, std::int64_t> lastIntactDts;
    std::map<int, std::size_t> nextIntact;
    for (const auto& p : outcome.packets) {
        if (p.stream < 0 || static_cast<unsigned>(p.stream) >= intact.streams) {
            ++v.invented;
            continue;
        }
        if (p.dts != AV_NOPTS_VALUE) {
            const auto last = lastDts.find(p.stream);
            if (last != lastDts.end() && p.dts < last->second) ++v.dtsBack;
            lastDts[p.stream] = p.dts;
        }
        const auto found = intact.index.find(std::make_pair(p.stream, PayloadHash(p.data)));
        if (found == intact.index.end()) continue;
        // A payload can repeat (silence, a still, a short loop of noise):
        // the one at the same position, else the first unused one after the
        // stream's last match, else the first unused one.
        const std::size_t* pick = nullptr;
        const std::size_t* after = nullptr;
        const std::size_t* any = nullptr;
        for (const std::size_t& i : found->second) {
            const auto& q = intact.outcome.packets[i];
            if (used[i] || q.data != p.data) continue;
            if (q.pos == p.pos && p.pos >= 0) pick = &i;
            if (!after && i >= nextIntact[p.stream]) after = &i;
            if (!any) any = &i;
        }
        if (!pick) pick = after ? after : any;
        if (!pick) continue;
        used[*pick] = true;
        nextIntact[p.stream] = *pick + 1;
        ++v.matched;
        const auto& q = intact.outcome.packets[*pick];
        // A packet without a time (Ogg before the page that ends it, MXF's
        // first dts after a skip) does not lie about it.
        const bool untimed = (p.dts == AV_NOPTS_VALUE && (p.pts == AV_NOPTS_VALUE || p.pts == q.pts));
        if (untimed) ++v.untimed;
        bool wrong = !untimed && (p.pts != q.pts || p.dts != q.dts);
        if (wrong && toleranceSeconds > 0 && p.dts != AV_NOPTS_VALUE && q.dts != AV_NOPTS_VALUE) {
            const double tb = av_q2d(intact.timeBases[static_cast<std::size_t>(p.stream)]);
            const auto before = lastIntactDts.find(p.stream);
            const double span = before == lastIntactDts.end() ? 0 : static_cast<double>(q.dts - before->second) * tb;
            wrong = std::fabs(static_cast<double>(p.dts - q.dts) * tb) > toleranceSeconds + span / 10 ||
                    (p.pts - p.dts) != (q.pts - q.dts);
        }
        lastIntactDts[p.stream] = q.dts;
        if (wrong) {
            if (v.wrongTime++ == 0) {
                std::ostringstream text;
                text << "got " << p << ", intact " << q;
                v.firstWrongTime = text.str();
            }
        }
    }
    v.lastCame = !used.empty() && used.back();
    return v;
}

// Reads with a ResyncReader until its first negative result.
ReadOutcome ReadAllResyncing(AVFormatContext* ctx)
{
    Kelbrin::Proc::ResyncReader reader(ctx);
    ReadOutcome outcome;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) throw std::bad_alloc();
    for (;;) {
        outcome.lastResult = reader.Read(pkt);
        if (outcome.lastResult < 0) break;
        if (pkt->size == 0) outcome.sawEmptyPacket = true;
        outcome.packets.push_back(container_fixtures::Record(*pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return outcome;
}

struct CorpusReader {
    const char* name;
    std::function<ReadOutcome(AVFormatContext*)> read;
};

const CorpusReader kCorpusReaders[] = {
    {"plain", [](AVFormatContext* c) { return ReadAll(c, av_read_frame); }},
    {"naive", [](AVFormatContext* c) { return ReadAll(c, NaiveRetry); }},
    {"current", [](AVFormatContext* c) { return ReadAll(c, av_read_frame_fixed_current); }},
    {"new", [](AVFormatContext* c) { return ReadAll(c, av_read_frame_fixed_new); }},
    {"resync1", [](AVFormatContext* c) { return ReadAll(c, av_read_frame_resync); }},
    {"resync", ReadAllResyncing},
};

// What each container allows, where it falls short of the rule.
struct CorpusExpectation {
    const char* container;
    // The byte-skipping readers get past damage (byte seeks resume).
    bool skipsCross;
    // Time comes from the position (and AVI's index), so it must be right
    // even where damaged bytes were read; elsewhere damaged bytes can hold
    // damaged time stamps, and only unreadable ranges are judged.
    bool timeFromPosition;
    // How far the time may lie off in seconds (a tenth of the span
    // added): variable bit rate, timed by an average rate.
    double timeTolerance;
    // Truncated MXF loses its index and with it FFmpeg's time for every
    // packet: judged only where the file's end is there.
    bool timeAfterSkips;
    // The container stores time stamps: no reader's dts falls back where
    // the bytes are the file's (unreadable ranges, a cut, trailing zeros),
    // and resync's over any damage (MPEG-PS included: neither its intact
    // file nor any reader has one).
    bool storesTime;
    // The one damage resync cannot cross (no index entry past it), if any;
    // over every other unreadable range it reads on to end of file.
    const char* resyncStopsAt;
    // The time rule needs no earlier packet (stored stamps, AVI's index, a
    // PCM sample's position): av_read_frame_resync's times are true past an
    // unreadable range too, not only ResyncReader's. Elementary audio needs
    // the rate and time of the packets before the damage.
    bool timeEveryCall = true;
};

const CorpusExpectation kExpectations[] = {
    {"mpegts", true, false, 0, true, true, nullptr},
    {"vob", true, false, 0, true, true, nullptr},
    {"avi", true, true, 0, true, false, nullptr},
    {"ogg", true, false, 0, true, true, nullptr},
    {"flv", true, false, 0, true, true, nullptr},
    {"wav", true, true, 0, true, false, nullptr},
    {"matroska", false, false, 0, true, true, nullptr},
    // The last cue lies before 85 % of the file.
    {"webm", false, false, 0, true, true, "unreadable 5% at 85%"},
    {"mp4", false, false, 0, true, true, nullptr},
    {"mov", false, false, 0, true, true, nullptr},
    {"mxf", true, false, 0, false, true, nullptr},
    // Position-timed, 1 MB: the 100 kB tail guard of the first readers is a
    // tenth of the file; resync skips on into it.
    {"adts", true, false, 0.1, true, false, nullptr, false},
    {"mp3", true, true, 0, true, false, nullptr, false},
};

const CorpusExpectation& ExpectationFor(const std::string& container)
{
    for (const CorpusExpectation& e : kExpectations) {
        if (container == e.container) return e;
    }
    throw std::runtime_error("no expectation for " + container);
}

class Corpus : public ::testing::TestWithParam<const char*> {};

// Every reader over every damage of the container's clip, each packet
// found in the intact file by stream and payload. The resynchronising
// readers deliver at least what the naive retry loop does, on the intact
// file's time, never a stream the file lacks, never a dts that falls back,
// and end of file only once the file's last packet came; the skipping
// readers at least what the naive loop does wherever byte seeks let them
// cross; over trailing zeros every reader but plain reading ends with end
// of file and every packet.
TEST_P(Corpus, EveryDamage)
{
    const std::vector<std::uint8_t>* clip = read_corpus::Clip(GetParam());
    if (!clip) GTEST_SKIP() << "an encoder is missing";
    // A copy: g++ 14 takes the reference for one into the temporary name.
    const CorpusExpectation expect = ExpectationFor(GetParam());
    const Intact intact = ReadIntact(*clip);
    ASSERT_EQ(AVERROR_EOF, intact.outcome.lastResult);
    // What the readers are held to: the intact file's own dts never fall back.
    EXPECT_EQ(0u, Judge(intact, intact.outcome).dtsBack) << "in the intact file";
    std::printf("%-8s %-30s %-8s %7s %7s %7s %7s %6s %6s %s\n", GetParam(), "damage", "reader", "deliv", "matched",
                "wrongT", "untimed", "dtsBk", "invent", "last");
    for (const HarmCase& h : kHarms) {
        if (h.only && std::string(h.only) != GetParam()) continue;
        SCOPED_TRACE(h.name);
        const bool unreadable = h.harm == Harm::FailRange || h.harm == Harm::TwoFailRanges;
        const bool bytesIntact = unreadable || h.harm == Harm::Truncated || h.harm == Harm::TrailingZeros;
        std::map<std::string, Verdict> verdicts;
        for (const CorpusReader& r : kCorpusReaders) {
            SCOPED_TRACE(r.name);
            container_fixtures::Watchdog watchdog(std::chrono::seconds(120), std::string(GetParam()) + ", " + h.name);
            std::unique_ptr<IInputStream> input = Harmed(*clip, h);
            ReadOutcome outcome;
            try {
                const std::unique_ptr<Demuxer> demuxer = OpenAsCallersDo(*input);
                outcome = r.read(demuxer->Context());
            } catch (const std::runtime_error& e) {
                ADD_FAILURE() << "not openable: " << e.what();
                break;
            }
            const Verdict v = Judge(intact, outcome, expect.timeTolerance);
            verdicts[r.name] = v;
            std::printf("%-8s %-30s %-8s %7zu %7zu %7zu %7zu %6zu %6zu %s %s\n", GetParam(), h.name, r.name,
                        v.delivered, v.matched, v.wrongTime, v.untimed, v.dtsBack, v.invented,
                        ErrorText(v.lastResult).c_str(), v.firstWrongTime.c_str());
            EXPECT_FALSE(std::string(r.name) == "new" && outcome.sawEmptyPacket);
            // Over changed bytes the first readers pass on the demuxer's own
            // stamps (a cluster rebuilt from zeros may carry any time); only
            // resync re-establishes them, checked below for every damage.
            if (expect.storesTime && bytesIntact) {
                EXPECT_EQ(0u, v.dtsBack) << "a stream's dts fell back";
            }
            if (unreadable && std::string(r.name) != "plain") {
                // Past an unreadable range what comes is the file's own
                // packets: a few cut at its edges, no noise (PCM read off
                // its sample grid would all be new).
                const std::size_t ranges = h.harm == Harm::TwoFailRanges ? 2 : 1;
                EXPECT_LE(v.delivered - v.matched, 5 * ranges) << "packets the intact file does not have";
            }
        }
        const Verdict& naive = verdicts["naive"];
        for (const char* name : {"resync1", "resync"}) {
            SCOPED_TRACE(name);
            const Verdict& v = verdicts[name];
            EXPECT_GE(v.matched, naive.matched) << "fewer packets than the naive retry loop";
            EXPECT_EQ(0u, v.invented) << "a stream the file does not have";
            if (unreadable && !(expect.resyncStopsAt && std::string(expect.resyncStopsAt) == h.name)) {
                EXPECT_EQ(AVERROR_EOF, v.lastResult) << "did not cross: " << ErrorText(v.lastResult);
            }
            if (bytesIntact && h.harm != Harm::Truncated && v.lastResult == AVERROR_EOF) {
                EXPECT_TRUE(v.lastCame) << "end of file before the file's last packet";
            }
            const bool timeJudged =
                (bytesIntact || expect.timeFromPosition) && !(h.harm == Harm::Truncated && !expect.timeAfterSkips);
            if (std::string(name) == "resync") {
                EXPECT_EQ(0u, v.dtsBack) << "a stream's dts fell back";
                if (timeJudged) {
                    EXPECT_EQ(0u, v.wrongTime) << v.firstWrongTime;
                }
            } else if (timeJudged && unreadable && expect.timeEveryCall) {
                EXPECT_EQ(0u, v.wrongTime) << "in a call of its own: " << v.firstWrongTime;
            }
        }
        for (const char* name : {"current", "new"}) {
            SCOPED_TRACE(name);
            const Verdict& v = verdicts[name];
            if (expect.skipsCross) {
                EXPECT_GE(v.matched, naive.matched) << "fewer packets than the naive retry loop";
            }
            // Over one unreadable range or two, a skip that lands in garbage
            // taken for a header of a new stream its decoder rejects drops
            // it and reads on. (FLV's extra cases hold garbage a PCM decoder
            // takes, which these readers cannot tell from a stream.)
            if (expect.skipsCross && unreadable && !h.only) {
                EXPECT_EQ(0u, v.invented) << "a stream the file does not have";
                if (v.lastResult == AVERROR_EOF) {
                    EXPECT_TRUE(v.lastCame) << "end of file before the file's last packet";
                }
            }
        }
        if (h.harm == Harm::TrailingZeros) {
            for (const char* name : {"current", "new", "resync1", "resync"}) {
                SCOPED_TRACE(name);
                EXPECT_EQ(AVERROR_EOF, verdicts[name].lastResult) << ErrorText(verdicts[name].lastResult);
                EXPECT_EQ(intact.outcome.packets.size(), verdicts[name].matched);
            }
        }
    }
    std::printf("%-8s intact: %zu packets\n", GetParam(), intact.outcome.packets.size());
}

INSTANTIATE_TEST_SUITE_P(Containers, Corpus,
                         ::testing::Values("mpegts", "vob", "avi", "ogg", "flv", "wav", "matroska", "webm", "mp4",
                                           "mov", "mxf", "adts", "mp3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// MOV steps over a sample it cannot read but counts composition offsets
// only for the samples it delivers: every later video packet of that
// stream would carry its predecessor's offset. The damage covers one video
// frame, alone (audio comes first past it, as on the corpus' ranges) or
// with the audio after it (video comes first). The resynchronising readers
// deliver everything from the first packet past the damage on, once each,
// on the intact file's time.
TEST(MovDamage, EveryPacketPastAFrameKeepsItsTime)
{
    const std::pair<const char*, PacketReader> readers[] = {
        {"resync1", av_read_frame_resync},
        {"resync", nullptr},
    };
    struct Damage {
        const char* name;
        bool withAudio;
    };
    const Damage damages[] = {{"one frame", false}, {"one frame and the audio after it", true}};
    for (const char* name : {"mp4", "mov"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t>* clip = read_corpus::Clip(name);
        if (!clip) continue;
        const ReadOutcome intact = ReadBytes(*clip, av_read_frame);
        ASSERT_EQ(AVERROR_EOF, intact.lastResult);
        // A video frame at 40 % of the packets followed by audio, then by a
        // video frame of another composition offset.
        std::size_t frame = 0, nextFrame = 0;
        for (std::size_t i = intact.packets.size() * 2 / 5; i + 2 < intact.packets.size() && nextFrame == 0; ++i) {
            const auto& v = intact.packets[i];
            if (v.stream != 0 || intact.packets[i + 1].stream == 0) continue;
            std::size_t j = i + 1;
            while (j < intact.packets.size() && intact.packets[j].stream != 0)
                ++j;
            if (j < intact.packets.size() && v.pts - v.dts != intact.packets[j].pts - intact.packets[j].dts) {
                frame = i;
                nextFrame = j;
            }
        }
        ASSERT_GT(nextFrame, 0u) << "no video frame followed by audio and another offset";
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            const std::size_t next = d.withAudio ? nextFrame : frame + 1;
            const std::int64_t begin = intact.packets[frame].pos, end = intact.packets[next].pos;
            for (const auto& r : readers) {
                SCOPED_TRACE(r.first);
                container_fixtures::Watchdog watchdog(std::chrono::seconds(60), std::string(name) + ", " + d.name);
                const std::unique_ptr<IInputStream> input = Faulty(*clip, begin, end);
                Demuxer demuxer(*input);
                const ReadOutcome outcome =
                    r.second ? ReadAll(demuxer.Context(), r.second) : ReadAllResyncing(demuxer.Context());
                EXPECT_EQ(AVERROR_EOF, outcome.lastResult) << ErrorText(outcome.lastResult);
                std::set<std::int64_t> positions;
                for (const auto& p : outcome.packets) {
                    EXPECT_TRUE(positions.insert(p.pos).second) << "twice: " << p;
                    const auto same = std::find_if(intact.packets.begin(), intact.packets.end(),
                                                   [&](const container_fixtures::PacketRecord& q) {
                                                       return q.stream == p.stream && q.pos == p.pos;
                                                   });
                    ASSERT_NE(intact.packets.end(), same) << "not in the file: " << p;
                    EXPECT_EQ(same->pts, p.pts) << p;
                    EXPECT_EQ(same->dts, p.dts) << p;
                }
                for (std::size_t i = next; i < intact.packets.size(); ++i) {
                    EXPECT_EQ(1u, positions.count(intact.packets[i].pos)) << "lost: " << intact.packets[i];
                    if (::testing::Test::HasFailure()) break;
                }
            }
        }
    }
}

}  // namespace
