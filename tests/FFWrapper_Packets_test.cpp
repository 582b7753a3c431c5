// SPDX-License-Identifier: MIT
// Heap packets and the audio FIFO: ownership, sharing, the exact failures
// under forced allocation failures, and how the FIFO grows.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <boost/exception/get_error_info.hpp>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "AllocLimit.h"
#include "ExceptionFacts.h"
#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

using Kelbrin::Core::MemoryException;
using test_support::Catch;
using test_support::ExceptionFacts;
using test_support::MaxAllocGuard;

namespace {

// Checks packet creation, copying and release, and FIFO_write, against live FFmpeg structures by
// looking at reference counts, buffer contents and capacities. The failure tests are driven by
// tables: a MaxAllocGuard caps allocation around a single call, Catch turns the exception into an
// ExceptionFacts, and the fields are compared with the row. This helper then checks where the
// exception came from, matching file and function as substrings so that leading directories or a
// full signature do not matter. The Fifo class owns the buffer in the FIFO tests, and Pattern
// supplies recognisable bytes for checking order.
void ExpectThrownFrom(const ExceptionFacts& c, const char* function)
{
    EXPECT_TRUE(c.hasCallStack);
    EXPECT_NE(std::string::npos, c.file.find("Proc/Wrappers/FFWrapper/FFWrapper.cpp")) << c.file;
    EXPECT_NE(std::string::npos, c.function.find(function)) << c.function;
}

TEST(CreatePacket, EmptyPacketHasNoPayloadAndUnsetTimestamps)
{
    AVPacket* packet = CreatePacket(0);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(nullptr, packet->data);
    EXPECT_EQ(0, packet->size);
    // Size zero means no buffer at all, not a buffer that holds padding alone.
    EXPECT_EQ(nullptr, packet->buf);
    // Zero would be a valid timestamp, so unset has to be the distinct AV_NOPTS_VALUE.
    EXPECT_EQ(AV_NOPTS_VALUE, packet->pts);
    EXPECT_EQ(AV_NOPTS_VALUE, packet->dts);
    EXPECT_EQ(-1, packet->pos);
    EXPECT_EQ(0, packet->side_data_elems);
    ReleasePacket(&packet);
    EXPECT_EQ(nullptr, packet);
}

TEST(CreatePacket, PayloadIsRefCountedWithZeroedPadding)
{
    AVPacket* packet = CreatePacket(100);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(100, packet->size);
    ASSERT_NE(nullptr, packet->buf);
    // One reference means the packet is the sole owner, so releasing it frees the payload.
    EXPECT_EQ(1, av_buffer_get_ref_count(packet->buf));
    EXPECT_EQ(packet->data, packet->buf->data);
    // The padding counts towards the buffer's size but not the packet's: packet->size stays 100
    // while the buffer holds at least 100 + AV_INPUT_BUFFER_PADDING_SIZE bytes.
    ASSERT_GE(packet->buf->size, std::size_t(100 + AV_INPUT_BUFFER_PADDING_SIZE));
    const std::vector<std::uint8_t> zeros(AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // FFmpeg's bitstream readers may read past the end of the payload, so the bytes from offset
    // 100 on must exist and be zero.
    EXPECT_EQ(0, std::memcmp(packet->data + 100, zeros.data(), zeros.size()));
    EXPECT_EQ(AV_NOPTS_VALUE, packet->pts);
    ReleasePacket(&packet);
}

TEST(CopyPacket, SharesTheRefCountedPayloadAndCopiesProperties)
{
    AVPacket* original = CreatePacket(64);
    std::iota(original->data, original->data + 64, std::uint8_t(0));
    original->pts = 1234;
    original->dts = 1200;
    original->stream_index = 3;
    original->flags = AV_PKT_FLAG_KEY;
    std::uint8_t* side = av_packet_new_side_data(original, AV_PKT_DATA_NEW_EXTRADATA, 8);
    ASSERT_NE(nullptr, side);
    std::memset(side, 0x5a, 8);

    AVPacket* copy = CopyPacket(original);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(original->data, copy->data) << "the payload is shared, not copied";
    // One reference belongs to the original and one to the copy; the matching data pointers alone
    // would not show that the copy keeps the payload alive.
    EXPECT_EQ(2, av_buffer_get_ref_count(original->buf));
    EXPECT_EQ(64, copy->size);
    EXPECT_EQ(1234, copy->pts);
    EXPECT_EQ(1200, copy->dts);
    EXPECT_EQ(3, copy->stream_index);
    EXPECT_EQ(AV_PKT_FLAG_KEY, copy->flags);
    std::size_t sideSize = 0;
    // Side data is not part of the payload buffer, so it has to be carried over separately; its
    // size is checked before its last byte, index 7, is read.
    const std::uint8_t* copiedSide = av_packet_get_side_data(copy, AV_PKT_DATA_NEW_EXTRADATA, &sideSize);
    ASSERT_NE(nullptr, copiedSide);
    EXPECT_EQ(8u, sideSize);
    EXPECT_EQ(0x5a, copiedSide[7]);

    // Releasing one leaves the other whole.
    ReleasePacket(&original);
    EXPECT_EQ(nullptr, original);
    // The count drops from 2 to 1, so the bytes 0 to 63 must still be readable through the copy.
    EXPECT_EQ(1, av_buffer_get_ref_count(copy->buf));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(i, copy->data[i]);
    ReleasePacket(&copy);
}

TEST(CopyPacket, CopiesAPayloadThatIsNotRefCounted)
{
    std::uint8_t bytes[32];
    std::iota(bytes, bytes + 32, std::uint8_t(7));
    // An empty packet has a null buf; pointing data at the stack array gives a payload with no
    // reference count to share, so CopyPacket has to allocate its own.
    AVPacket* borrowed = CreatePacket(0);
    borrowed->data = bytes;
    borrowed->size = 32;
    AVPacket* copy = CopyPacket(borrowed);
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(nullptr, copy->buf);
    EXPECT_NE(bytes, copy->data);
    EXPECT_EQ(0, std::memcmp(bytes, copy->data, 32));
    // The array belongs to this test, so the packet is detached from it before release.
    borrowed->data = nullptr;
    borrowed->size = 0;
    ReleasePacket(&borrowed);
    ReleasePacket(&copy);
}

TEST(ReleasePacket, NullsAndRepeatedReleasesAreHarmless)
{
    EXPECT_EQ(nullptr, CopyPacket(nullptr));
    ReleasePacket(nullptr);
    AVPacket* none = nullptr;
    ReleasePacket(&none);
    EXPECT_EQ(nullptr, none);

    AVPacket* packet = CreatePacket(10);
    ReleasePacket(&packet);
    EXPECT_EQ(nullptr, packet);
    // The first release set the pointer to null, so this second one is the null case again rather
    // than a double free.
    ReleasePacket(&packet);
    EXPECT_EQ(nullptr, packet);
}

// Every failure leaves nothing allocated; the ASan build checks that.
TEST(PacketFailures, ExactExceptions)
{
    // Must outlive the table, because one of the lambdas captures it by reference.
    std::vector<std::uint8_t> big(100000, 1);
    struct Case {
        const char* name;
        std::size_t maxAlloc;  // 0: no limit
        std::function<void()> call;
        const char* description;
        // The size expected in the exception is the one requested, without padding: 100000 for
        // CreatePacket(100000).
        std::uint64_t blockSize;
        const char* function;
    };
    // A limit of sizeof(AVPacket) - 1 is just too small for the structure, while 1000 lets the
    // structure through and fails at the payload. INT_MAX + 1 is the first size that an int cannot
    // hold. (1 << 32) + 16 cut to 32 bits would be 16, a small allocation that succeeds, so it
    // must be rejected before any narrowing.
    const Case cases[] = {
        {"no room for the structure", sizeof(AVPacket) - 1, [] { CreatePacket(0); },
         "Unable to allocate memory for AVPacket", sizeof(AVPacket), "CreatePacket"},
        {"no room for the structure of a payload packet", sizeof(AVPacket) - 1, [] { CreatePacket(10); },
         "Unable to allocate memory for AVPacket", sizeof(AVPacket), "CreatePacket"},
        {"no room for the payload", 1000, [] { CreatePacket(100000); }, "Unable to allocate memory for packet", 100000,
         "CreatePacket"},
        {"a size FFmpeg cannot represent", 0, [] { CreatePacket(std::size_t(INT_MAX) + 1); },
         "Unable to allocate memory for packet", std::uint64_t(INT_MAX) + 1, "CreatePacket"},
        {"a size that would wrap to 16 bytes", 0, [] { CreatePacket((std::size_t(1) << 32) + 16); },
         "Unable to allocate memory for packet", (std::uint64_t(1) << 32) + 16, "CreatePacket"},
        {"no room for the copy of a borrowed payload", 1000,
         [&big] {
             AVPacket borrowed;
             // Zeroing leaves buf null, which makes the payload borrowed and forces CopyPacket to
             // allocate.
             std::memset(&borrowed, 0, sizeof borrowed);
             borrowed.data = big.data();
             borrowed.size = static_cast<int>(big.size());
             borrowed.pts = borrowed.dts = AV_NOPTS_VALUE;
             CopyPacket(&borrowed);
         },
         "Unable to duplicate packet", 100000, "CopyPacket"},
        {"no room for the copy's structure", sizeof(AVPacket) - 1,
         [] {
             // CopyPacket obtains its structure from CreatePacket, so this row expects
             // CreatePacket as the throwing function.
             AVPacket source;
             std::memset(&source, 0, sizeof source);
             CopyPacket(&source);
         },
         "Unable to allocate memory for AVPacket", sizeof(AVPacket), "CreatePacket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionFacts caught;
        {
            // The inner scope confines the limit to the call, so the checks below can allocate
            // freely. A table value of 0 becomes INT_MAX.
            MaxAllocGuard guard(c.maxAlloc ? c.maxAlloc : INT_MAX);
            caught = Catch<MemoryException>(c.call);
        }
        ASSERT_TRUE(caught.memory);
        EXPECT_EQ(c.description, caught.description);
        EXPECT_EQ(c.blockSize, caught.blockSize);
        ExpectThrownFrom(caught, c.function);
    }
    // The limit is back: allocation works again.
    AVPacket* packet = CreatePacket(100000);
    ReleasePacket(&packet);
}

// The byte FIFO FIFO_write serves: AVFifoBuffer with FFmpeg 5.1, AVFifo with 7.
class Fifo {
public:
    explicit Fifo(unsigned capacity) : m_fifo(Kelbrin::Proc::compat::FifoAlloc(capacity)) {}
    ~Fifo() { Kelbrin::Proc::compat::FifoFree(&m_fifo); }
    // A copy would hold the same pointer and free the buffer twice.
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    Kelbrin::Proc::compat::Fifo* get() const { return m_fifo; }
    // Free space plus stored bytes: with 10 bytes in a FIFO of 64 that is 54 + 10.
    int Capacity() const
    {
        return Kelbrin::Proc::compat::FifoSpace(m_fifo) + Kelbrin::Proc::compat::FifoStored(m_fifo);
    }
    int Stored() const { return Kelbrin::Proc::compat::FifoStored(m_fifo); }
    // Removes the bytes it returns, so successive calls walk through the contents in order.
    // Nothing here checks that n bytes are stored; callers must ask for no more than that.
    std::vector<std::uint8_t> Drain(int n)
    {
        std::vector<std::uint8_t> out(n);
        Kelbrin::Proc::compat::FifoRead(m_fifo, out.data(), n);
        return out;
    }

private:
    Kelbrin::Proc::compat::Fifo* m_fifo;
};

// Values wrap after 255, so long patterns repeat every 256 bytes.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t start)
{
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

TEST(FifoWrite, GrowsOnlyWhenNeededAndThenBySizePlusStoredPlusHeadroom)
{
    struct Case {
        const char* name;
        unsigned capacity;
        int stored;
        int write;
        int expectedCapacity;
    };
    // With 1000 of 1010 bytes stored, 10 are free: writing 10 fits exactly, and writing 11 grows
    // to 1000 + 11 + 512000 = 513011. The last row writes nothing to a full FIFO, which must not
    // grow it.
    const Case cases[] = {
        {"exactly the free space", 1010, 1000, 10, 1010},
        {"one byte more than free", 1010, 1000, 11, 1000 + 11 + 512000},
        {"empty FIFO, large write", 16, 0, 17, 17 + 512000},
        {"nothing to write", 16, 16, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fifo fifo(c.capacity);
        ASSERT_NE(nullptr, fifo.get());
        std::vector<std::uint8_t> first = Pattern(c.stored, 0);
        std::vector<std::uint8_t> second = Pattern(c.write, 100);
        FIFO_write(fifo.get(), first.data(), c.stored);
        // The first write fits by construction, so growth seen later comes from the second write
        // alone.
        ASSERT_EQ(static_cast<int>(c.capacity), fifo.Capacity());
        FIFO_write(fifo.get(), second.data(), c.write);
        EXPECT_EQ(c.expectedCapacity, fifo.Capacity());
        ASSERT_EQ(c.stored + c.write, fifo.Stored());
        EXPECT_EQ(first, fifo.Drain(c.stored));
        EXPECT_EQ(second, fifo.Drain(c.write));
    }
}

TEST(FifoWrite, KeepsOrderAcrossWrapAroundAndGrowth)
{
    Fifo fifo(100);
    std::vector<std::uint8_t> a = Pattern(80, 0);
    FIFO_write(fifo.get(), a.data(), 80);
    fifo.Drain(60);  // the next write wraps around the end of the buffer
    std::vector<std::uint8_t> b = Pattern(70, 80);
    // 20 bytes remain and 80 are free, so 70 more fit without growth, leaving 90 stored and 10
    // free.
    FIFO_write(fifo.get(), b.data(), 70);
    EXPECT_EQ(100, fifo.Capacity());
    std::vector<std::uint8_t> c = Pattern(50, 150);
    // 50 bytes exceed the 10 free, so the FIFO grows while its contents are wrapped, and the two
    // pieces must come out joined in the right order.
    FIFO_write(fifo.get(), c.data(), 50);
    EXPECT_EQ(90 + 50 + 512000, fifo.Capacity());
    // The headroom takes 512000 more bytes without growing again.
    std::vector<std::uint8_t> fill(512000, 9);
    FIFO_write(fifo.get(), fill.data(), 512000);
    EXPECT_EQ(90 + 50 + 512000, fifo.Capacity());

    // The last 20 bytes of a, then 70 of b and 50 of c, make 140 bytes that count from 60 to 199
    // without a gap.
    std::vector<std::uint8_t> expected(a.begin() + 60, a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(expected, fifo.Drain(140));
    EXPECT_EQ(fill, fifo.Drain(512000));
}

TEST(FifoWrite, FailuresLeaveTheFifoAsItWas)
{
    std::vector<std::uint8_t> data = Pattern(200000, 0);
    struct Case {
        const char* name;
        std::size_t maxAlloc;
        int size;
        bool memory;
        const char* description;
        std::uint64_t blockSize;
    };
    // The first row needs 712010 bytes against a limit of 100000. In the second the write size
    // fits an int, but the new capacity is INT_MAX + 412010, so the sum must be formed in a wider
    // type. The last blockSize is never compared.
    const Case cases[] = {
        {"growing fails", 100000, 200000, true, "Can't allocate memory for audio FIFO", 10 + 200000 + 512000},
        {"a capacity beyond int", INT_MAX, INT_MAX - 100000, true, "Can't allocate memory for audio FIFO",
         std::uint64_t(INT_MAX) - 100000 + 10 + 512000},
        {"a negative size", INT_MAX, -1, false, "Unable to write into FIFO", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built and filled before the guard exists, so the limit affects the failing write alone.
        Fifo fifo(64);
        FIFO_write(fifo.get(), data.data(), 10);
        ExceptionFacts caught;
        {
            MaxAllocGuard guard(c.maxAlloc);
            // Catches the base class because a negative size is not reported as a memory failure.
            // The second row's size far exceeds data, so the write must fail before reading the
            // source.
            caught = Catch<Kelbrin::Exception>([&] { FIFO_write(fifo.get(), data.data(), c.size); });
        }
        ASSERT_TRUE(caught.thrown);
        EXPECT_EQ(c.memory, caught.memory);
        EXPECT_EQ(c.description, caught.description);
        // A block size is attached to memory failures and must be absent otherwise.
        EXPECT_EQ(c.memory, caught.blockSize.has_value());
        if (c.memory) {
            EXPECT_EQ(c.blockSize, caught.blockSize);
        }
        ExpectThrownFrom(caught, "FIFO_write");
        // Capacity, count and contents together show that the failed write neither resized the
        // FIFO nor stored part of the input.
        EXPECT_EQ(64, fifo.Capacity());
        ASSERT_EQ(10, fifo.Stored());
        EXPECT_EQ(Pattern(10, 0), fifo.Drain(10));
    }
}

}  // namespace
