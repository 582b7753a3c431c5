// SPDX-License-Identifier: MIT
// The recovery's read window over a recording: whatever way it is moved, it
// gives the recording's own bytes, stops where they cannot be read, reads
// each byte once as it goes forward with the walk's look ahead, and reads
// again what it let go of.

#include "Proc/Wrappers/FFWrapper/private/RecoveryRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/MemoryStream.h"

namespace {

using namespace Kelbrin::Proc::recovery;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMiB = std::int64_t(1) << 20;

Bytes Noise(std::size_t size)
{
    std::mt19937 random(11);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// An input over bytes the test may change, counting the bytes read.
class CountingStream : public Kelbrin::IInputStream {
public:
    explicit CountingStream(Bytes bytes) : m_bytes(std::move(bytes)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t size = GetSize();
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, size - m_position));
        if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<std::size_t>(n));
        m_position += n;
        read += n;
        return n;
    }
    std::int64_t GetSize() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    std::int64_t Skip(std::int64_t offset) override { return m_position += offset; }
    int SetPosition(std::int64_t position) override
    {
        m_position = position;
        return 0;
    }

    Bytes& Data() { return m_bytes; }
    std::int64_t read = 0;

private:
    Bytes m_bytes;
    std::int64_t m_position = 0;
};

struct Look {
    std::int64_t pos;
    std::int64_t want;
    std::int64_t limit;  // -1: the end of the recording
};

// Checks every look of `looks` against `truth`, readable up to `readable`.
void ExpectTruth(Window& window, const std::vector<Look>& looks, const Bytes& truth, std::int64_t readable)
{
    const std::int64_t size = static_cast<std::int64_t>(truth.size());
    for (const Look& l : looks) {
        const std::int64_t limit = l.limit < 0 ? size : l.limit;
        SCOPED_TRACE("at " + std::to_string(l.pos) + ", " + std::to_string(l.want) + " bytes, limit " +
                     std::to_string(limit));
        std::int64_t avail = -1;
        const std::uint8_t* p = window.At(l.pos, l.want, limit, avail);
        const std::int64_t expected = std::max<std::int64_t>(0, std::min({l.want, limit - l.pos, readable - l.pos}));
        ASSERT_EQ(avail, expected);
        if (avail > 0) {
            ASSERT_EQ(std::memcmp(p, truth.data() + l.pos, static_cast<std::size_t>(avail)), 0);
        }
    }
}

// Looks as the walk makes them: forward in samples, each a NAL unit's
// longest ahead, then up to a PCM run further on, and back to the sample.
std::vector<Look> WalkLooks(std::int64_t size, std::int64_t want)
{
    std::vector<Look> looks;
    for (std::int64_t pos = 0; pos < size; pos += 4096 + pos % 977) {
        looks.push_back({pos, want, -1});
        looks.push_back({std::min(size - 1, pos + 3 * 4096 + pos % 5000), want, -1});
        looks.push_back({pos, 4096, -1});
    }
    return looks;
}

TEST(RecoveryWindow, GivesTheRecordingsBytesWhereverItLooks)
{
    const Bytes truth = Noise(static_cast<std::size_t>(6 * kMiB + 123));
    const std::int64_t size = static_cast<std::int64_t>(truth.size());
    std::mt19937 random(5);
    std::vector<Look> scattered;
    for (int i = 0; i < 400; ++i) {
        const std::int64_t pos = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(size));
        const std::int64_t want = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(3 * kMiB));
        // Now and then within a box that ends before the recording does.
        const std::int64_t limit = i % 3 == 0 ? std::min(size, pos + want / 2 + 1) : -1;
        scattered.push_back({pos, want, limit});
    }
    const struct {
        const char* name;
        std::vector<Look> looks;
    } cases[] = {
        {"the walk's looks", WalkLooks(size, kMiB + 16)},
        {"short looks forward", WalkLooks(size, 64)},
        {"scattered looks, some within a shorter limit", scattered},
        {"backwards",
         {{5 * kMiB, kMiB, -1}, {4 * kMiB, kMiB, -1}, {4 * kMiB - 1, 2, -1}, {0, 3 * kMiB, -1}, {size - 1, 8, -1}}},
        {"a limit that grows past what the window holds",
         {{100, kMiB, 200 + kMiB}, {150, 2 * kMiB, -1}, {kMiB, 4 * kMiB, -1}, {size - 10, 100, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kelbrin::MemoryInputStream in(truth);
        Window window(in);
        ExpectTruth(window, c.looks, truth, size);
    }
}

// Bytes past a bad range's start cannot be read: a window stops there, and
// one that starts past the range reads again.
TEST(RecoveryWindow, StopsWhereTheRecordingCannotBeRead)
{
    const Bytes truth = Noise(static_cast<std::size_t>(5 * kMiB));
    const std::int64_t size = static_cast<std::int64_t>(truth.size());
    const std::int64_t bad = 3 * kMiB + 77;
    Kelbrin::FaultyInputStream in(std::make_unique<Kelbrin::MemoryInputStream>(truth), bad, bad + 4096);
    Window window(in);
    ExpectTruth(window, WalkLooks(bad - 100, kMiB + 16), truth, bad);
    ExpectTruth(window, {{bad - 10, kMiB, -1}, {bad, 16, -1}, {bad + 100, 16, -1}}, truth, bad);
    std::int64_t avail = 0;
    const std::uint8_t* p = window.At(bad + 4096, kMiB, size, avail);
    ASSERT_EQ(avail, kMiB);
    EXPECT_EQ(std::memcmp(p, truth.data() + bad + 4096, static_cast<std::size_t>(kMiB)), 0);
}

// With the walk's looks, a window reads each byte of the recording once; the
// first window of a walk goes to the next through Swap with what it read.
TEST(RecoveryWindow, ReadsEachByteOnceGoingForward)
{
    CountingStream in(Noise(static_cast<std::size_t>(12 * kMiB)));
    const std::int64_t size = in.GetSize();
    Window first(in);
    ExpectTruth(first, {{0, 16, -1}}, in.Data(), size);
    Window walk(in);
    walk.Swap(first);
    ExpectTruth(walk, WalkLooks(size, kMiB + 16), in.Data(), size);
    EXPECT_EQ(in.read, size);
}

// What a window let go of is read again; what it holds is not.
TEST(RecoveryWindow, ReadsAgainWhatItDropped)
{
    CountingStream in(Noise(static_cast<std::size_t>(kMiB / 2)));
    Window window(in);
    std::int64_t avail = 0;
    const std::uint8_t* p = window.At(1000, 10, in.GetSize(), avail);
    ASSERT_EQ(avail, 10);
    const std::uint8_t before = p[0];
    in.Data()[1000] = static_cast<std::uint8_t>(before + 1);
    p = window.At(1000, 10, in.GetSize(), avail);
    EXPECT_EQ(p[0], before);
    window.Drop();
    p = window.At(1000, 10, in.GetSize(), avail);
    ASSERT_EQ(avail, 10);
    EXPECT_EQ(p[0], static_cast<std::uint8_t>(before + 1));
}

}  // namespace
