// SPDX-License-Identifier: MIT
// ctest label: concurrency
// The aligned memory store: blocks, totals, charging to MemStat through
// MemLocker, and the cases the store must survive (bad addresses, huge
// requests, frees at process exit).

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "FailingNew.h"
#include "Proc/Wrappers/FFWrapper/mem.h"

namespace {

// Exercises the 32-byte-aligned allocator behind callback_alloc, callback_realloc and
// callback_free, checking the block contents, the store's totals and the MemStat record charged
// while a MemLocker is held. The store is one instance shared by the whole process, and its peak
// and per-size history outlast a free, so tests take a Totals snapshot first and compare against
// that instead of zero. The failure tests arm FailingNew around a single call and require store
// and record to be unchanged. The last test replays a random sequence of calls against a hand-kept
// model and compares the totals after each step.
FFStorage& Store()
{
    return FFStorage::Instance();
}

// The store's totals at one moment, to compare before and after.
struct Totals {
    // Includes the alignment padding: each live block counts as its requested size plus 31.
    std::uint64_t bytes;
    std::uint64_t peak;
    std::size_t blocks;
    // Counts allocations per requested size and is not lowered by a free, unlike the live map
    // below, whose entries are erased at zero.
    MemSizeCounts history;
    MemSizeCounts live;

    // The five values come from separate calls, so they belong together only while no other thread
    // is using the store.
    static Totals Now()
    {
        return {Store().BytesInUse(), Store().PeakBytesInUse(), Store().LiveBlockCount(), Store().AllocationsBySize(),
                Store().LiveBlocksBySize()};
    }
    // Peak and history take part, so even an allocation followed at once by its free makes two
    // snapshots differ. Use it for calls that must record nothing; after a successful allocation
    // compare single totals.
    bool operator==(const Totals& o) const
    {
        return bytes == o.bytes && peak == o.peak && blocks == o.blocks && history == o.history && live == o.live;
    }
};

// A size without an entry counts as 0, which lets callers write "before + 2" whether or not the
// size was seen earlier.
std::uint64_t CountOf(const MemSizeCounts& counts, std::uint32_t size)
{
    const auto it = counts.find(size);
    return it == counts.end() ? 0 : it->second;
}

// Byte i holds seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. Neighbouring bytes
// differ, which exposes a shifted or truncated copy that a constant fill would hide.
void Fill(void* p, std::size_t size, std::uint8_t seed)
{
    auto* bytes = static_cast<std::uint8_t*>(p);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
}

bool HasPattern(const void* p, std::size_t size, std::uint8_t seed)
{
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<std::uint8_t>(seed + i * 7)) return false;
    }
    return true;
}

TEST(FFStorage, BlocksAreAlignedUsableAndRecorded)
{
    // The sizes sit on both sides of the 32-byte alignment and reach past 65536, so a size kept in
    // 16 bits would show.
    for (const std::uint32_t size : {1u, 7u, 31u, 32u, 33u, 100u, 4096u, 65537u}) {
        SCOPED_TRACE(size);
        const Totals before = Totals::Now();
        void* p = callback_alloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
        // Every requested byte is writable and keeps its value.
        Fill(p, size, 3);
        EXPECT_TRUE(HasPattern(p, size, 3));

        const auto block = Store().FindBlock(p);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->m_size, size);
        // 31 spare bytes cover the worst case: an underlying address one past a multiple of 32
        // must move up by 31 to reach the next one.
        EXPECT_EQ(block->m_underlyingSize, size + 31);
        EXPECT_TRUE(pthread_equal(block->m_thread, pthread_self()));
        EXPECT_EQ(block->m_address, p);
        // Together with the next check this puts the aligned address 0 to 31 bytes into the
        // underlying memory, so the requested size still fits behind it.
        EXPECT_LE(block->m_underlying, block->m_address);
        EXPECT_LT(block->m_address, block->m_underlying + 32);

        EXPECT_EQ(Store().BytesInUse(), before.bytes + size + 31);
        // Only a lower bound, because an earlier test may have left a higher peak.
        EXPECT_GE(Store().PeakBytesInUse(), Store().BytesInUse());
        EXPECT_EQ(Store().LiveBlockCount(), before.blocks + 1);

        callback_free(p);
        // The address serves only as a lookup key here; the memory behind it is already gone.
        EXPECT_FALSE(Store().FindBlock(p).has_value());
        EXPECT_EQ(Store().BytesInUse(), before.bytes);
        EXPECT_EQ(Store().LiveBlockCount(), before.blocks);
    }
}

TEST(FFStorage, ZeroSizeGivesNullAndCountsNothing)
{
    const Totals before = Totals::Now();
    EXPECT_EQ(callback_alloc(0), nullptr);
    // The full comparison also proves that no history entry for size 0 was made.
    EXPECT_TRUE(Totals::Now() == before);
}

TEST(FFStorage, PerSizeHistoryAndLiveCounts)
{
    const std::uint32_t size = 777;
    const Totals before = Totals::Now();
    void* a = callback_alloc(size);
    void* b = callback_alloc(size);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(CountOf(Store().AllocationsBySize(), size), CountOf(before.history, size) + 2);
    EXPECT_EQ(CountOf(Store().LiveBlocksBySize(), size), CountOf(before.live, size) + 2);

    callback_free(a);
    EXPECT_EQ(CountOf(Store().LiveBlocksBySize(), size), CountOf(before.live, size) + 1);
    EXPECT_EQ(CountOf(Store().AllocationsBySize(), size), CountOf(before.history, size) + 2);

    callback_free(b);
    // Compares whole maps, so an entry left behind with count 0 would fail just as a wrong count
    // would.
    EXPECT_EQ(Store().LiveBlocksBySize(), before.live) << "the live entry goes when it reaches zero";
    EXPECT_EQ(CountOf(Store().AllocationsBySize(), size), CountOf(before.history, size) + 2);
}

TEST(FFStorage, PeakBytesInUseIsTheHighestBytesInUseExactly)
{
    // Larger than anything before, so the peak is this block's doing.
    const std::uint64_t size = Store().PeakBytesInUse() + (1 << 20);
    // The old peak is at least this value, so base + size + 31 must exceed it. With an old peak of
    // 1000 and base 0, size is 1049576 and the new peak 1049607.
    const std::uint64_t base = Store().BytesInUse();
    void* big = callback_alloc(size);
    ASSERT_NE(big, nullptr);
    const std::uint64_t high = base + size + 31;
    EXPECT_EQ(Store().BytesInUse(), high);
    EXPECT_EQ(Store().PeakBytesInUse(), high);
    callback_free(big);
    EXPECT_EQ(Store().PeakBytesInUse(), high) << "a free lowers the peak";
    void* small = callback_alloc(16);
    EXPECT_EQ(Store().BytesInUse(), base + 16 + 31);
    EXPECT_EQ(Store().PeakBytesInUse(), high);
    callback_free(small);
}

TEST(FFStorage, ReallocCopiesTheSmallerSize)
{
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
    };
    // Covers shrinking, growing and an unchanged size; the smaller of the two sizes is what must
    // survive the move.
    for (const Case c : {Case{64, 16}, Case{16, 64}, Case{1000, 10}, Case{10, 1000}, Case{33, 33}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Totals before = Totals::Now();
        void* old = callback_alloc(c.from);
        ASSERT_NE(old, nullptr);
        Fill(old, c.from, 11);

        void* fresh = callback_realloc(old, c.to);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fresh) % 32, 0u);
        // For 16 -> 64 only the first 16 bytes are checked, as the contents of the grown part are
        // unspecified.
        EXPECT_TRUE(HasPattern(fresh, std::min(c.from, c.to), 11));
        // The new block is fully usable (under ASan, an overlong copy or a
        // short block is reported here).
        Fill(fresh, c.to, 5);
        // The old address may still be known only if the new block was given that very address.
        EXPECT_FALSE(Store().FindBlock(old).has_value() && old != fresh);
        ASSERT_TRUE(Store().FindBlock(fresh).has_value());
        EXPECT_EQ(Store().FindBlock(fresh)->m_size, c.to);
        // Only the new block remains counted: 64 -> 16 ends at 47 bytes above the start, not 142.
        EXPECT_EQ(Store().BytesInUse(), before.bytes + c.to + 31);
        EXPECT_EQ(Store().LiveBlockCount(), before.blocks + 1);
        callback_free(fresh);
        EXPECT_EQ(Store().LiveBlocksBySize(), before.live);
    }
}

TEST(FFStorage, ReallocOfNullAllocatesAndToZeroFrees)
{
    const Totals before = Totals::Now();
    void* p = callback_realloc(nullptr, 48);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Store().FindBlock(p)->m_size, 48u);
    // A null result means "freed" here, not "failed", so the caller must not free p again. Compare
    // the failed realloc further down, where null leaves the old block with the caller.
    EXPECT_EQ(callback_realloc(p, 0), nullptr);
    EXPECT_FALSE(Store().FindBlock(p).has_value());
    // Peak and history did move for the 48-byte block, so single totals are compared instead of a
    // whole snapshot.
    EXPECT_EQ(Store().BytesInUse(), before.bytes);
    EXPECT_EQ(Store().LiveBlocksBySize(), before.live);
    EXPECT_EQ(callback_realloc(nullptr, 0), nullptr);
    EXPECT_EQ(Store().LiveBlockCount(), before.blocks);
}

// ---- What the store survives ----

TEST(FFStorageMends, RequestsAboveTheLimitGiveNull)
{
    // Each size would slip through a narrower check: 2^32 cut to 32 bits is 0, 5000000000 becomes
    // 705032704, and UINT64_MAX plus the 31 padding bytes wraps to 30.
    const Totals before = Totals::Now();
    for (const std::uint64_t size :
         {FFStorage::kMaxRequest + 1, std::uint64_t{1} << 32, std::uint64_t{5000000000}, UINT64_MAX}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(callback_alloc(size), nullptr);
        EXPECT_TRUE(Totals::Now() == before);
    }
}

// The statistics record's counters and maps at one moment.
struct StatTotals {
    std::uint32_t peak, current, allocations, live;
    MemSizeCounts history, liveBySize;

    static StatTotals Of(const MemStat& stat)
    {
        return {stat.Peak(), stat.Current(),           stat.Allocations(),
                stat.Live(), stat.AllocationsBySize(), stat.LiveBlocksBySize()};
    }
    // Peak is compared too, so a charge that was made and then taken back would still show.
    bool operator==(const StatTotals& o) const
    {
        return peak == o.peak && current == o.current && allocations == o.allocations && live == o.live &&
               history == o.history && liveBySize == o.liveBySize;
    }
};

// Every allocation that alloc makes fails once, in turn: the block's own
// (alloc gives null) and each made while recording it (std::bad_alloc leaves
// alloc). Either way the store and the charged record are as they were and
// alloc keeps no memory. A size never requested before makes every per-size
// map grow a node.
TEST(FFStorageMends, AllocThatFailsPartWayLeavesStoreAndRecordAsTheyWere)
{
    MemStat stat("rollback");
    // Held for the whole test so that recording a block also grows the record's two per-size maps,
    // not just the store's.
    MemLocker locker(stat, "rollback");
    void* warm = callback_alloc(8);  // the record's first entries exist
    ASSERT_NE(warm, nullptr);
    std::uint32_t size = 1000003;
    // Looks in the history rather than the live map, because a size that was used and freed still
    // has its history node.
    while (Store().AllocationsBySize().count(size))
        ++size;

    // The maps' nodes come from a pool that takes memory in 16 KiB slabs, so
    // an allocation made while recording happens only where a slab runs out,
    // at whichever of the five nodes that is. Fill the pool with live
    // blocks, alternating new sizes (five nodes each) and a repeated one
    // (one node), with the first allocation after the block's own armed to
    // fail, until forty slab boundaries have fallen at varying nodes; at
    // each, alloc must leave the store and the record as they were.
    std::vector<void*> fillers;
    int boundaries = 0;
    for (std::size_t i = 0; boundaries < 40; ++i) {
        // Ends the test with a message if the armed failure stops firing, instead of filling
        // memory without end.
        ASSERT_LT(fillers.size(), 200000u) << "the pool never asked for memory";
        // Two of every three rounds take a new size and the third repeats 64. The uneven node use
        // is what moves the slab boundary from one map to another.
        const bool newSize = i % 3 != 0;
        std::uint32_t fillerSize = 64;
        if (newSize) {
            do
                ++size;
            while (Store().AllocationsBySize().count(size));
            fillerSize = size;
        }
        const Totals before = Totals::Now();
        const StatTotals statBefore = StatTotals::Of(stat);
        // Read after the snapshots, whose map copies allocate as well, so that the difference
        // below covers callback_alloc alone.
        const long allocations = FailingNew::Allocations();
        const long releases = FailingNew::Releases();
        FailingNew::FailNth(2);
        void* filler = nullptr;
        bool threw = false;
        try {
            filler = callback_alloc(fillerSize);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Must come straight after the call: the armed failure would otherwise hit the test's own
        // allocations, such as the push_back below. The result tells whether it fired.
        const bool failed = FailingNew::Disarm();
        // Net allocations left over from the call. When recording fails, the block's memory had
        // already been obtained, so a result of 0 proves that it was handed back.
        const long kept = (FailingNew::Allocations() - allocations) - (FailingNew::Releases() - releases);
        // No slab was needed this time. The block stays live as a filler, because freeing it would
        // return its nodes and the pool would not run out.
        if (!failed) {
            ASSERT_NE(filler, nullptr);
            fillers.push_back(filler);
            continue;
        }
        SCOPED_TRACE("slab boundary " + std::to_string(boundaries));
        ++boundaries;
        EXPECT_TRUE(threw);
        EXPECT_EQ(filler, nullptr);
        EXPECT_TRUE(Totals::Now() == before);
        EXPECT_TRUE(StatTotals::Of(stat) == statBefore);
        EXPECT_EQ(kept, 0) << "a failed alloc kept memory";
    }
    // The sweep below needs a size whose history nodes don't exist yet. The fill loop ended on a
    // failed slab request, so recording this size has to ask for memory again.
    do
        ++size;
    while (Store().AllocationsBySize().count(size));

    int nulls = 0;
    int throws = 0;
    void* block = nullptr;
    // Fails allocation 1, then 2, and so on, until n is larger than the number the call makes and
    // it succeeds. n = 1 hits the block itself and gives null; later ones hit the recording and
    // throw.
    for (long n = 1; !block; ++n) {
        ASSERT_LT(n, 100) << "alloc never succeeded";
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const Totals before = Totals::Now();
        const StatTotals statBefore = StatTotals::Of(stat);
        const long allocations = FailingNew::Allocations();
        const long releases = FailingNew::Releases();
        FailingNew::FailNth(n);
        bool threw = false;
        try {
            block = callback_alloc(size);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = FailingNew::Disarm();
        const long kept = (FailingNew::Allocations() - allocations) - (FailingNew::Releases() - releases);
        if (block) {
            EXPECT_FALSE(failed) << "alloc succeeded although an allocation of its own failed";
            break;
        }
        // Without a fired failure, a null or an exception would mean that alloc gave up for some
        // other reason.
        ASSERT_TRUE(failed);
        threw ? ++throws : ++nulls;
        EXPECT_TRUE(Totals::Now() == before);
        EXPECT_TRUE(StatTotals::Of(stat) == statBefore);
        EXPECT_EQ(kept, 0) << "a failed alloc kept memory";
    }
    EXPECT_LE(nulls, 1) << "only the block's own allocation gives null";
    EXPECT_GE(throws, 1) << "no allocation made while recording was reached";
    // Exactly 1 although the same size was tried several times: a failed attempt that left its
    // count behind would make this 2 or more.
    EXPECT_EQ(CountOf(Store().LiveBlocksBySize(), size), 1u);
    EXPECT_EQ(CountOf(stat.LiveBlocksBySize(), size), 1u);
    callback_free(block);
    for (void* filler : fillers)
        callback_free(filler);
    callback_free(warm);
}

TEST(FFStorageMends, FailedReallocLeavesTheOldBlockLiveAndUntouched)
{
    void* p = callback_alloc(100);
    ASSERT_NE(p, nullptr);
    Fill(p, 100, 9);
    const Totals before = Totals::Now();
    // As with the standard realloc, a null result for a non-zero size leaves the caller owning the
    // old block.
    EXPECT_EQ(callback_realloc(p, FFStorage::kMaxRequest + 1), nullptr);
    EXPECT_TRUE(Totals::Now() == before);
    ASSERT_TRUE(Store().FindBlock(p).has_value());
    EXPECT_EQ(Store().FindBlock(p)->m_size, 100u);
    EXPECT_TRUE(HasPattern(p, 100, 9));
    callback_free(p);
}

TEST(FFStorageMends, UnknownOrReleasedAddressesChangeNothing)
{
    void* released = callback_alloc(64);
    ASSERT_NE(released, nullptr);
    callback_free(released);
    void* live = callback_alloc(64);
    ASSERT_NE(live, nullptr);
    int onStack = 0;

    MemStat stat("bad addresses");
    // Taken after the blocks above were made, so the record starts at zero and a single wrong
    // charge or discharge would show.
    MemLocker locker(stat, "bad addresses");
    const Totals before = Totals::Now();
    // The released address may have been reused by `live`; skip it then.
    std::vector<void*> bad = {&onStack, static_cast<char*>(live) + 1};
    if (released != live) bad.push_back(released);
    for (void* p : bad) {
        callback_free(p);
        // An unknown address is not treated like null: no new 32-byte block is made for it.
        EXPECT_EQ(callback_realloc(p, 32), nullptr);
        EXPECT_EQ(callback_realloc(p, 0), nullptr);
    }
    EXPECT_TRUE(Totals::Now() == before);
    EXPECT_EQ(stat.Allocations(), 0u);
    EXPECT_EQ(stat.Live(), 0u);
    EXPECT_EQ(stat.Current(), 0u);
    EXPECT_TRUE(stat.LiveBlocksBySize().empty());
    // The address one byte into this block was freed above; only an exact start address may
    // release it.
    EXPECT_TRUE(Store().FindBlock(live).has_value());
    callback_free(live);
}

// Charging follows the moment of the call, not the block: a free made under a locker is taken from
// that locker's record even if the allocation was never charged there.
TEST(FFStorageMends, FreeOfABlockChargedElsewhereKeepsTheSizeMapConsistent)
{
    void* early = callback_alloc(300);
    ASSERT_NE(early, nullptr);
    MemStat stat("late");
    {
        MemLocker locker(stat, "late");
        void* charged = callback_alloc(200);
        callback_free(early);
        // No entry for 300 was ever made here: none appears, none wraps.
        EXPECT_EQ(stat.LiveBlocksBySize(), (MemSizeCounts{{200, 1}}));
        callback_free(charged);
    }
    EXPECT_TRUE(stat.LiveBlocksBySize().empty());
    EXPECT_EQ(stat.AllocationsBySize(), (MemSizeCounts{{200, 1}}));
    // The scalar counters follow their documented modulo-2^32 rule.
    EXPECT_EQ(stat.Current(), static_cast<std::uint32_t>(0u - 300u));
    // Live goes 1, 0, then wraps to 4294967295. Current goes 200, then 200 - 300 wraps, and after
    // the last free it stands at 4294966996, which is 2^32 - 300.
    EXPECT_EQ(stat.Live(), static_cast<std::uint32_t>(0u - 1u));
}

// Frees a block from a destructor that runs at process exit, after the
// store's first use; the store must still be there.
struct FreeAtExit {
    void* block = nullptr;
    // Frees the old block, then makes and frees another, so the store must still be able to record
    // and not merely exist. The printed count is what the parent process matches.
    ~FreeAtExit()
    {
        callback_free(block);
        void* again = callback_alloc(8);
        callback_free(again);
        std::fprintf(stderr, "live blocks at exit: %zu\n", FFStorage::Instance().LiveBlockCount());
    }
};

TEST(FFStorageMends, StoreOutlivesItsLastUserAtExit)
{
    // A fresh process, so this destructor's object is made before the store.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static objects are destroyed in reverse order of construction, so a store that was a plain
    // static, made after freer, would be gone when ~FreeAtExit runs. Both exit code 0 (one live
    // block before exit) and the printed count 0 are required.
    EXPECT_EXIT(
        {
            static FreeAtExit freer;
            freer.block = callback_alloc(64);
            std::exit(Store().LiveBlockCount() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "live blocks at exit: 0");
}

// ---- Charging to MemStat ----

TEST(MemStatCharging, ChargesEveryThreadWhileALockerIsHeld)
{
    MemStat stat("threads");
    EXPECT_EQ(stat.Name(), "threads");
    void* fromOther = nullptr;
    void* fromOtherLate = nullptr;
    {
        MemLocker locker(stat, "unused");
        // Joined at once, so the counts below don't depend on timing.
        std::thread([&] { fromOther = callback_alloc(100); }).join();
        void* mine = callback_alloc(50);
        EXPECT_EQ(stat.Allocations(), 2u);
        EXPECT_EQ(stat.Live(), 2u);
        // The record counts requested sizes only: 100 + 50 = 150, whereas the store adds 31 to
        // each and counts 181 - 100 + 131 = 212 bytes.
        EXPECT_EQ(stat.Current(), 150u);
        EXPECT_EQ(stat.Peak(), 150u);
        EXPECT_EQ(stat.AllocationsBySize(), (MemSizeCounts{{50, 1}, {100, 1}}));
        EXPECT_EQ(stat.LiveBlocksBySize(), (MemSizeCounts{{50, 1}, {100, 1}}));
        EXPECT_TRUE(pthread_equal(Store().FindBlock(mine)->m_thread, pthread_self()));
        EXPECT_FALSE(pthread_equal(Store().FindBlock(fromOther)->m_thread, pthread_self()));

        // A free from a different thread than the allocating one is discharged as well, leaving
        // 100.
        std::thread([&] { callback_free(mine); }).join();
        EXPECT_EQ(stat.Current(), 100u);
        EXPECT_EQ(stat.Peak(), 150u);
        EXPECT_EQ(stat.Live(), 1u);
        EXPECT_EQ(stat.LiveBlocksBySize(), (MemSizeCounts{{100, 1}}));
        EXPECT_EQ(stat.Allocations(), 2u);
    }
    // After the locker: neither allocations nor frees reach the record.
    std::thread([&] {
        fromOtherLate = callback_alloc(70);
        callback_free(fromOther);
    }).join();
    EXPECT_EQ(stat.Allocations(), 2u);
    // The 100-byte block is freed by now, yet the record still shows it because no locker was held
    // at that time.
    EXPECT_EQ(stat.Current(), 100u);
    EXPECT_EQ(stat.LiveBlocksBySize(), (MemSizeCounts{{100, 1}}));
    callback_free(fromOtherLate);
}

// One thread may nest lockers without blocking itself, but the inner one's end clears the charged
// record rather than restoring the outer one.
TEST(MemStatCharging, EndOfANestedLockerStopsChargingForTheOuterOneToo)
{
    MemStat outer("outer");
    MemStat inner("inner");
    {
        MemLocker outerLocker(outer, "outer");
        void* a = callback_alloc(10);
        {
            MemLocker innerLocker(inner, "inner");
            void* b = callback_alloc(20);
            callback_free(b);
        }
        // Made after the inner locker ended, so the outer record stays at 1 allocation and 10
        // bytes although its locker is still in scope.
        void* c = callback_alloc(30);
        EXPECT_EQ(outer.Allocations(), 1u);
        EXPECT_EQ(outer.Current(), 10u);
        EXPECT_EQ(inner.Allocations(), 1u);
        EXPECT_EQ(inner.Current(), 0u);
        EXPECT_EQ(inner.Peak(), 20u);
        callback_free(a);
        callback_free(c);
        EXPECT_EQ(outer.Current(), 10u) << "frees after the inner locker are charged to no one";
    }
}

TEST(MemStatCharging, ASecondThreadsLockerWaitsForTheFirst)
{
    MemStat first("first");
    MemStat second("second");
    std::atomic<bool> started{false};
    std::atomic<bool> acquired{false};
    // Declared outside the block because it can be joined only after the first locker is gone; a
    // join inside would wait forever.
    std::thread waiter;
    {
        MemLocker locker(first, "first");
        waiter = std::thread([&] {
            started = true;
            MemLocker late(second, "second");
            acquired = true;
            callback_free(callback_alloc(5));
        });
        while (!started)
            std::this_thread::yield();
        // started is set just before the waiter builds its locker, so the pause gives it time to
        // reach that point. Had it got in, acquired would be true.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(acquired.load());
        // The waiter holds no store lock while it waits: the store still
        // serves, and still charges the first record.
        void* p = callback_alloc(40);
        ASSERT_NE(p, nullptr);
        callback_free(p);
        EXPECT_FALSE(acquired.load());
    }
    waiter.join();
    EXPECT_TRUE(acquired.load());
    // Only the 40-byte block counts here; the waiter's 5 bytes go to the second record, whose
    // locker began later.
    EXPECT_EQ(first.Allocations(), 1u);
    EXPECT_EQ(first.AllocationsBySize(), (MemSizeCounts{{40, 1}}));
    EXPECT_EQ(second.Allocations(), 1u);
    EXPECT_EQ(second.AllocationsBySize(), (MemSizeCounts{{5, 1}}));
}

TEST(MemStatCharging, DestroyingAStatUnderAnActiveLockerStopsCharging)
{
    // Held by pointer so that it can be destroyed while the locker, declared after it, is still
    // alive. The locker's own destructor therefore also runs after the record is gone.
    auto stat = std::make_unique<MemStat>("short-lived");
    MemLocker locker(*stat, "misuse");
    stat.reset();
    // malloc hands the freed record's memory straight to the next record of
    // that size, so a store still charging the destroyed record would charge
    // this one (and ASan reports the write into freed memory).
    const MemStat next("next");
    const Totals before = Totals::Now();
    callback_free(callback_alloc(12));
    EXPECT_EQ(0u, next.Allocations());
    EXPECT_EQ(0u, next.Peak());
    EXPECT_TRUE(next.AllocationsBySize().empty());
    // The store itself still counted the pair.
    EXPECT_EQ(CountOf(before.history, 12) + 1, CountOf(Totals::Now().history, 12));
}

// ---- A random sequence against a model of the counters ----

TEST(FFStorageModel, RandomSequenceMatchesTheModel)
{
    struct Live {
        std::uint32_t size;
        std::uint8_t seed;
    };
    // Uses the same 32-bit unsigned type as the record, so both wrap alike when an uncharged block
    // is freed under a locker.
    struct StatModel {
        std::uint32_t peak = 0, current = 0, allocations = 0, live = 0;
        MemSizeCounts history, liveBySize;
    };

    const Totals base = Totals::Now();
    std::map<void*, Live> blocks;
    // The model starts from the current totals because earlier tests leave history and possibly
    // live blocks in the store.
    std::uint64_t bytes = base.bytes;
    MemSizeCounts history = base.history;
    MemSizeCounts liveBySize = base.live;
    StatModel expected;
    MemStat stat("model");
    std::unique_ptr<MemLocker> locker;

    // A size without an entry is skipped, and an entry that reaches zero is erased, matching how
    // the live maps behave.
    const auto dropLive = [](MemSizeCounts& counts, std::uint32_t size) {
        const auto it = counts.find(size);
        if (it != counts.end() && --it->second == 0) counts.erase(it);
    };
    const auto onAlloc = [&](void* p, std::uint32_t size, std::uint8_t seed) {
        blocks[p] = Live{size, seed};
        bytes += size + 31;
        ++history[size];
        ++liveBySize[size];
        if (locker) {
            expected.current += size;
            expected.peak = std::max(expected.peak, expected.current);
            ++expected.allocations;
            ++expected.live;
            ++expected.history[size];
            ++expected.liveBySize[size];
        }
    };
    // Reads the size before erasing the block, and takes it from the record's model whenever a
    // locker is held now, whether or not the allocation was charged.
    const auto onFree = [&](void* p) {
        const std::uint32_t size = blocks.at(p).size;
        blocks.erase(p);
        bytes -= size + 31;
        dropLive(liveBySize, size);
        if (locker) {
            expected.current -= size;
            --expected.live;
            dropLive(expected.liveBySize, size);
        }
    };
    // Needs at least one live block: with none, size() - 1 would wrap and the iterator would run
    // past the end. The step loop guards this by allocating when blocks is empty.
    const auto anyLive = [&](std::mt19937& rng) {
        auto it = blocks.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, blocks.size() - 1)(rng));
        return it->first;
    };

    // The fixed seed makes a failure repeatable; the step number in the trace then leads back to
    // the same call.
    std::mt19937 rng(20240611);
    std::uint8_t nextSeed = 1;
    std::vector<void*> released;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        // Charging is on for steps 700 to 1499 and again from 2100, so blocks cross its start and
        // end in both directions. The same record continues with its old counters.
        if (step == 700 || step == 2100) locker = std::make_unique<MemLocker>(stat, "model");
        if (step == 1500) locker.reset();

        // Of the ten values, 0 to 3 allocate, 4 to 6 free, 7 and 8 reallocate, and 9 frees a stale
        // address.
        const int op = std::uniform_int_distribution<int>(0, 9)(rng);
        const std::uint32_t size = std::uniform_int_distribution<std::uint32_t>(0, 400)(rng);
        if (op <= 3 || blocks.empty()) {
            void* p = callback_alloc(size);
            if (size == 0) {
                EXPECT_EQ(p, nullptr);
            } else {
                ASSERT_NE(p, nullptr);
                Fill(p, size, nextSeed);
                onAlloc(p, size, nextSeed++);
            }
        } else if (op <= 6) {
            void* p = anyLive(rng);
            ASSERT_TRUE(HasPattern(p, blocks.at(p).size, blocks.at(p).seed));
            callback_free(p);
            onFree(p);
            released.push_back(p);
        } else if (op <= 8) {
            void* p = anyLive(rng);
            // A copy, because the bookkeeping below changes the map while the old size and seed
            // are still needed.
            const Live old = blocks.at(p);
            void* q = callback_realloc(p, size);
            // The new block is had before the old one goes, as the peak sees.
            if (size == 0) {
                EXPECT_EQ(q, nullptr);
            } else {
                ASSERT_NE(q, nullptr);
                ASSERT_TRUE(HasPattern(q, std::min(old.size, size), old.seed));
                Fill(q, size, nextSeed);
                // Must run before onFree. Growing 100 to 200 bytes with nothing else charged
                // briefly counts 300, so the peak is 300 while current ends at 200; the other
                // order would expect 200.
                onAlloc(q, size, nextSeed++);
            }
            onFree(p);
        } else if (!released.empty()) {
            // A stale address: harmless unless it was handed out again.
            void* stale = released[std::uniform_int_distribution<std::size_t>(0, released.size() - 1)(rng)];
            if (!blocks.count(stale)) callback_free(stale);
        }

        // Checked after every step, so the first wrong total stops the test at the call that
        // caused it.
        ASSERT_EQ(Store().BytesInUse(), bytes);
        ASSERT_EQ(Store().LiveBlockCount(), base.blocks + blocks.size());
        ASSERT_EQ(Store().AllocationsBySize(), history);
        ASSERT_EQ(Store().LiveBlocksBySize(), liveBySize);
        ASSERT_EQ(stat.Current(), expected.current);
        ASSERT_EQ(stat.Peak(), expected.peak);
        ASSERT_EQ(stat.Allocations(), expected.allocations);
        ASSERT_EQ(stat.Live(), expected.live);
        ASSERT_EQ(stat.AllocationsBySize(), expected.history);
        ASSERT_EQ(stat.LiveBlocksBySize(), expected.liveBySize);
    }
    // Charging ends before the clean-up; the frees below then reach only the store.
    locker.reset();
    for (const auto& entry : blocks)
        callback_free(entry.first);
    // Only bytes and live counts return to their start; peak and history keep what the run added.
    EXPECT_EQ(Store().BytesInUse(), base.bytes);
    EXPECT_EQ(Store().LiveBlocksBySize(), base.live);
}

}  // namespace
