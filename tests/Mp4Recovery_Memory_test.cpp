// SPDX-License-Identifier: MIT
// The recovery running out of memory: every allocation of the recovery's
// own that fails is reported with the bytes it asked for.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocLimit.h"
#include "ExceptionFacts.h"
#include "FailingNew.h"
#include "Files.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One second of noisy H.264 in MP4 (key pictures of hundreds of kB), the
// index (moov, the last box) cut off unless `whole`. x264's veryfast preset
// makes the same pictures in half the time.
Bytes Recording(const std::string& dir, const std::string& name, int seed, bool whole)
{
    const std::string path = dir + "/" + name + ".mp4";
    media_fixtures::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=640x480:rate=25:duration=1 -vf noise=alls=60:allf=t:all_seed=" +
        std::to_string(seed) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast -qp 10 -g 10 -f mp4 '" + path + "'");
    Bytes bytes = media_fixtures::ReadFileBytes(path);
    if (whole) return bytes;
    static const char kMoov[] = "moov";
    const auto moov = std::search(bytes.begin(), bytes.end(), kMoov, kMoov + 4);
    if (moov == bytes.end() || moov - bytes.begin() < 4) throw std::runtime_error("no moov box in " + path);
    bytes.erase(moov - 4, bytes.end());
    return bytes;
}

class RecoveryMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!media_fixtures::HasEncoder("libx264")) return;
        media_fixtures::TempDir dir;
        s_reference = new Bytes(Recording(dir.Path(), "reference", 1, true));
        s_recording = new Bytes(Recording(dir.Path(), "recording", 2, false));
    }
    static void TearDownTestSuite()
    {
        delete s_reference;
        delete s_recording;
        s_reference = s_recording = nullptr;
    }
    void SetUp() override
    {
        if (!s_reference) GTEST_SKIP() << "no libx264 encoder";
    }

    // Fails the n-th allocation of `call` after it calls the arming function
    // it is given, for n = 1, 2, ... until the call makes fewer. A
    // Core::MemoryException must carry a size, no greater than what the
    // failed allocation asked for (the allocator may round a container's
    // growth up), and only a small record may fail without one. Returns how
    // many failures came with a size.
    template <class Call>
    static int FailEachAllocation(Call&& call)
    {
        int sized = 0;
        for (long n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            try {
                call([n] { FailingNew::FailNth(n); });
            } catch (const Kelbrin::Core::MemoryException& e) {
                const test_support::ExceptionFacts facts = test_support::FactsOf(e);
                EXPECT_TRUE(facts.blockSize.has_value());
                EXPECT_GT(facts.blockSize.value_or(0), 0u) << facts.description;
                EXPECT_LE(facts.blockSize.value_or(0), FailingNew::FailedSize()) << facts.description;
                ++sized;
            } catch (const std::bad_alloc&) {
                EXPECT_LT(FailingNew::FailedSize(), kSmallRecord) << "a large allocation failed without its size";
            }
            const bool happened = FailingNew::Disarm();
            if (!happened) break;  // every allocation of the call has failed once
        }
        return sized;
    }

    // Records of the recovery's bookkeeping (tracks, texts) stay below this.
    static constexpr std::size_t kSmallRecord = 4096;
    static Bytes* s_reference;
    static Bytes* s_recording;
};
Bytes* RecoveryMemory::s_reference = nullptr;
Bytes* RecoveryMemory::s_recording = nullptr;

TEST_F(RecoveryMemory, OpeningReportsTheBytesAskedFor)
{
    const int sized = FailEachAllocation([](auto arm) {
        Kelbrin::MemoryInputStream reference(*s_reference);
        Kelbrin::MemoryInputStream recording(*s_recording);
        arm();
        Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
    });
    // The reference's index and the recording's read windows at least.
    EXPECT_GE(sized, 2);
}

TEST_F(RecoveryMemory, RepairingReportsTheBytesAskedFor)
{
    Kelbrin::MemoryInputStream reference(*s_reference);
    Kelbrin::MemoryInputStream recording(*s_recording);
    Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
    media_fixtures::TempDir dir;
    const std::string path = dir.File("repaired.mp4");
    const int sized = FailEachAllocation([&](auto arm) {
        // A file takes what is written without allocating.
        Kelbrin::FileOutputStream out(path);
        arm();
        recovery.WriteRepaired(out);
    });
    // The read window at least.
    EXPECT_GE(sized, 1);
}

// FFmpeg refusing a sample's packet: the block size is that packet's, with
// the padding FFmpeg adds.
TEST_F(RecoveryMemory, ASampleThatCannotBeAllocatedReportsItsSize)
{
    Kelbrin::MemoryInputStream reference(*s_reference);
    Kelbrin::MemoryInputStream recording(*s_recording);
    Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
    std::vector<int> sizes;
    AVPacket* pkt = av_packet_alloc();
    ASSERT_NE(pkt, nullptr);
    while (recovery.ReadPacket(pkt) == 0)
        sizes.push_back(pkt->size);
    av_packet_free(&pkt);
    media_fixtures::TempDir dir;
    int reported = 0;
    for (std::size_t limit = 1 << 20; limit >= 1 << 15; limit /= 2) {
        SCOPED_TRACE("allocations above " + std::to_string(limit));
        Kelbrin::FileOutputStream out(dir.File("repaired.mp4"));
        try {
            test_support::MaxAllocGuard guard(limit);
            recovery.WriteRepaired(out);
        } catch (const Kelbrin::Core::MemoryException& e) {
            const test_support::ExceptionFacts facts = test_support::FactsOf(e);
            if (facts.description != "Unable to read a sample for the repaired file") continue;
            const auto first = std::find_if(sizes.begin(), sizes.end(), [&](int size) {
                return static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE > limit;
            });
            ASSERT_NE(first, sizes.end());
            EXPECT_EQ(facts.blockSize.value_or(0), static_cast<std::uint64_t>(*first) + AV_INPUT_BUFFER_PADDING_SIZE);
            ++reported;
        } catch (const Kelbrin::Exception&) {
            // The muxer's own allocations fail first at this limit.
        }
    }
    EXPECT_GT(reported, 0);
}

}  // namespace
