// SPDX-License-Identifier: MIT
// The owning packet: what each constructor allocates, moves that leave the
// source empty, clones that share the payload, and allocation failures.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "AllocLimit.h"
#include "ExceptionFacts.h"
#include "Proc/Wrappers/FFWrapper/Packet.h"

using Kelbrin::Proc::Packet;
using test_support::Catch;
using test_support::MaxAllocGuard;

// Follows a packet owner through its life: construction with and without a payload, transfer by
// move and release, cloning, and failed allocation. The move test compares the raw AVPacket
// address before and after each step, so a hidden copy would fail just as a lost packet would.
// Each test builds its own packets; the last one also lowers FFmpeg's allocation limit, through a
// guard that lasts for a single case.
TEST(Packet, ConstructorsAllocateTheStructAndThePaddedPayload)
{
    const Packet blank;
    ASSERT_TRUE(blank);
    EXPECT_EQ(nullptr, blank->data);
    EXPECT_EQ(0, blank->size);
    EXPECT_EQ(AV_NOPTS_VALUE, blank->pts);

    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        const Packet packet(size);
        ASSERT_TRUE(packet);
        EXPECT_EQ(static_cast<int>(size), packet->size);
        // Holds for size 0 too: a packet built with a size owns a padded buffer even when it has
        // no payload bytes, unlike the blank one above, whose data is null.
        ASSERT_NE(nullptr, packet->data);
        ASSERT_NE(nullptr, packet->buf);
        // FFmpeg's readers may look past the end: the padding is zeroed.
        const std::vector<std::uint8_t> zeros(AV_INPUT_BUFFER_PADDING_SIZE, 0);
        EXPECT_EQ(0, std::memcmp(packet->data + size, zeros.data(), zeros.size()));
    }
}

TEST(Packet, MovesLeaveTheSourceEmptyAndFreeWhatTheTargetHeld)
{
    Packet first(16);
    AVPacket* const raw = first.get();
    first->stream_index = 3;

    Packet second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(nullptr, first.get());
    EXPECT_EQ(raw, second.get());

    // The target's own packet is freed (LeakSanitizer would see it otherwise).
    Packet third(8);
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(raw, third.get());
    EXPECT_EQ(3, third->stream_index);

    // release() gives up ownership, so third's destructor no longer frees the struct and the test
    // has to.
    AVPacket* released = third.release();
    EXPECT_FALSE(third);
    EXPECT_EQ(raw, released);
    av_packet_free(&released);
}

TEST(Packet, CloneSharesThePayloadAndCopiesTheFields)
{
    Packet packet(32);
    packet->pts = 3600;
    packet->stream_index = 1;
    packet->flags = AV_PKT_FLAG_KEY;
    std::memset(packet->data, 0x5a, 32);

    const Packet copy = packet.Clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(packet.get(), copy.get());
    // Two structs, one buffer: the clone only adds a reference, hence the count of 2, and a write
    // through either packet shows in the other.
    EXPECT_EQ(packet->data, copy->data);
    EXPECT_EQ(2, av_buffer_get_ref_count(packet->buf));
    EXPECT_EQ(3600, copy->pts);
    EXPECT_EQ(1, copy->stream_index);
    EXPECT_EQ(AV_PKT_FLAG_KEY, copy->flags);
    EXPECT_EQ(32, copy->size);

    // After this move packet holds no AVPacket to take a reference from, so Clone has to throw.
    Packet moved(std::move(packet));
    EXPECT_THROW(packet.Clone(), std::logic_error);
}

TEST(Packet, AllocationFailuresThrowMemoryExceptionWithTheBlockSize)
{
    const struct {
        const char* what;
        std::size_t size;
        std::size_t limit;
    } cases[] = {
        {"payload above FFmpeg's allocation limit", 1 << 20, 1 << 16},
        // Cut to an int this would be a 16-byte packet.
        {"payload that does not fit FFmpeg's int", (std::size_t{1} << 32) + 16, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must exist before the packet is built. With INT_MAX as the limit, a size cut to 16 bytes
        // would allocate without trouble and show up here as a missing exception.
        const MaxAllocGuard limit(c.limit);
        const auto facts = Catch<Kelbrin::Core::MemoryException>([&] { Packet packet(c.size); });
        EXPECT_TRUE(facts.thrown);
        EXPECT_EQ("Unable to allocate memory for AVPacket data", facts.description);
        // No case has size 0, so an exception without a block size fails here.
        EXPECT_EQ(c.size, facts.blockSize.value_or(0));
        EXPECT_TRUE(facts.hasCallStack);
    }
}
