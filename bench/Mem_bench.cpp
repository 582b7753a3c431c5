// SPDX-License-Identifier: MIT
// The memory store's allocation pair against glibc malloc/free and
// av_malloc/av_free, on 1 and 8 threads, and its cost over the number of
// live blocks.

extern "C" {
#include <libavutil/mem.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory_resource>
#include <mutex>
#include <vector>

#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/mem.h"

namespace {

// Each call touches its block, as any user would.
void StorePair(size_t size)
{
    void* p = callback_alloc(size);
    static_cast<volatile uint8_t*>(p)[0] = 1;
    callback_free(p);
}

void MallocPair(size_t size)
{
    void* p = std::malloc(size);
    static_cast<volatile uint8_t*>(p)[0] = 1;
    std::free(p);
}

void AvMallocPair(size_t size)
{
    void* p = av_malloc(size);
    static_cast<volatile uint8_t*>(p)[0] = 1;
    av_free(p);
}

// The store's bookkeeping written with standard parts and no library: the
// underlying allocation outside the lock, a std::mutex, and the same three
// ordered-map updates on pooled nodes (two on release). What the data model
// costs by itself, the floor for the store.
class Bookkeeping {
public:
    void* Alloc(std::uint32_t size)
    {
        auto* underlying = new std::uint8_t[size + 31];
        const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(underlying) % 32;
        std::uint8_t* const address = underlying + (misalignment == 0 ? 0 : 32 - misalignment);
        std::lock_guard<std::mutex> lock(m_lock);
        m_blocks.emplace(address, Record{size, underlying});
        ++m_history[size];
        ++m_live[size];
        m_bytes += size + 31;
        m_peak = std::max(m_peak, m_bytes);
        return address;
    }
    void Free(void* p)
    {
        std::uint8_t* underlying = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto it = m_blocks.find(static_cast<std::uint8_t*>(p));
            const auto live = m_live.find(it->second.size);
            if (--live->second == 0) m_live.erase(live);
            m_bytes -= it->second.size + 31;
            underlying = it->second.underlying;
            m_blocks.erase(it);
        }
        delete[] underlying;
    }

private:
    struct Record {
        std::uint32_t size;
        std::uint8_t* underlying;
    };
    std::mutex m_lock;
    std::pmr::unsynchronized_pool_resource m_pool;
    std::pmr::map<std::uint8_t*, Record> m_blocks{&m_pool};
    std::pmr::map<std::uint32_t, std::uint64_t> m_history{&m_pool};
    std::pmr::map<std::uint32_t, std::uint64_t> m_live{&m_pool};
    std::uint64_t m_bytes = 0;
    std::uint64_t m_peak = 0;
};

void Mem_AllocFree_vs_bookkeeping(benchmark::State& state)
{
    bench::Describe(state, "malloc/free + std::mutex + the same map updates on a pmr pool", 0);
    Bookkeeping floor;
    bench::RunPair(
        state, 256, [&](int) { StorePair(64); },
        [&](int) {
            void* p = floor.Alloc(64);
            static_cast<volatile uint8_t*>(p)[0] = 1;
            floor.Free(p);
        });
}
BENCHMARK(Mem_AllocFree_vs_bookkeeping)->UseManualTime();

void Mem_AllocFree_vs_malloc(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    // The target holds for small blocks on one thread; the rest is reported.
    bench::Describe(state, "glibc malloc/free", size == 64 && state.threads() == 1 ? 3.0 : 0);
    bench::RunPair(
        state, 256, [&](int) { StorePair(size); }, [&](int) { MallocPair(size); });
}
BENCHMARK(Mem_AllocFree_vs_malloc)->Arg(64)->Arg(64 * 1024)->UseManualTime()->Threads(1)->Threads(8);

void Mem_AllocFree_vs_av_malloc(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    bench::Describe(state, "av_malloc/av_free", size == 64 && state.threads() == 1 ? 4.0 : 0);
    bench::RunPair(
        state, 256, [&](int) { StorePair(size); }, [&](int) { AvMallocPair(size); });
}
BENCHMARK(Mem_AllocFree_vs_av_malloc)->Arg(64)->Arg(64 * 1024)->UseManualTime()->Threads(1)->Threads(8);

// Voluntary context switches of the calling thread so far: how often it
// fell asleep (on the store lock, when nothing else blocks it).
long Sleeps()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// An address the store never handed out: freeing it only takes the store
// lock and looks the address up.
char g_notABlock;

// Throughput under contention: all threads doing 64-byte pairs at once
// against one thread doing as many pairs alone, timed as wall time on
// thread 0, alternately. ratio = wall time of the threads / wall time of
// the one thread for the same number of pairs; at most 1 means the threads
// together get at least as many pairs a second done as one thread alone.
// Argument 1: the same with a free of an address that is not a block in
// place of each pair, what the lock alone costs when it changes hands.
void Mem_Throughput_vs_one_thread(benchmark::State& state)
{
    constexpr int kBatch = 256;
    const int threads = state.threads();
    const bool first = state.thread_index() == 0;
    const bool lockOnly = state.range(0) == 1;
    bench::Describe(state, lockOnly ? "the same lock-only calls on 1 thread" : "the same pairs on 1 thread",
                    lockOnly ? 0 : 1.0);
    const auto call = [lockOnly] {
        if (lockOnly) {
            callback_free(&g_notABlock);
        } else {
            StorePair(64);
        }
    };
    boost::barrier& sync = bench::ThreadBarrier(threads);
    double manyNs = 0;
    double oneNs = 0;
    long sleeps = 0;
    bool manyFirst = true;
    const auto many = [&] {
        sync.wait();
        const long before = Sleeps();
        const bench::Clock::time_point start = bench::Clock::now();
        for (int i = 0; i < kBatch; ++i)
            call();
        sleeps += Sleeps() - before;
        sync.wait();
        return bench::ElapsedNs(start, bench::Clock::now());
    };
    const auto one = [&] {
        sync.wait();
        double ns = 0;
        if (first) {
            const bench::Clock::time_point start = bench::Clock::now();
            for (int i = 0; i < kBatch * threads; ++i)
                call();
            ns = bench::ElapsedNs(start, bench::Clock::now());
        }
        sync.wait();
        return ns;
    };
    for (auto _ : state) {
        double a = 0;
        double b = 0;
        if (manyFirst) {
            a = many();
            b = one();
        } else {
            b = one();
            a = many();
        }
        manyFirst = !manyFirst;
        manyNs += a;
        oneNs += b;
        state.SetIterationTime((a + b) * 1e-9);
    }
    const double pairs = static_cast<double>(state.iterations()) * kBatch * threads;
    // Summed over the threads: only thread 0 times, every thread counts sleeps.
    state.counters["sleeps_per_kpair"] = 1000.0 * static_cast<double>(sleeps) / pairs;
    if (!first || pairs == 0 || oneNs <= 0) return;
    state.counters["lib_ns"] = manyNs / pairs;
    state.counters["ref_ns"] = oneNs / pairs;
    state.counters["ratio"] = manyNs / oneNs;
}
BENCHMARK(Mem_Throughput_vs_one_thread)->ArgName("lock_only")->Arg(0)->Arg(1)->UseManualTime()->Threads(8);

// One 64-byte pair while `live` other blocks are held, in the store and in
// malloc alike: the store's cost over the size of its three maps.
void Mem_LiveBlocks(benchmark::State& state)
{
    const long requested = state.range(0);
    const long live = bench::Smoke() ? std::min(requested, 10000L) : requested;
    bench::Describe(state, "glibc malloc/free, as many live blocks", 0);
    const size_t before = FFStorage::Instance().LiveBlockCount();
    std::vector<void*> held;
    std::vector<void*> heldMalloc;
    held.reserve(live);
    heldMalloc.reserve(live);
    // Sizes spread over 64 values, so the per-size maps have entries too.
    for (long i = 0; i < live; ++i)
        held.push_back(callback_alloc(64 + (i % 64) * 16));
    for (long i = 0; i < live; ++i)
        heldMalloc.push_back(std::malloc(64 + (i % 64) * 16));
    const bool counted = FFStorage::Instance().LiveBlockCount() >= before + static_cast<size_t>(live);
    bench::RunPair(
        state, 256, [&](int) { StorePair(64); }, [&](int) { MallocPair(64); });
    for (void* p : held)
        callback_free(p);
    for (void* p : heldMalloc)
        std::free(p);
    if (!counted) state.SkipWithError("the store does not hold the live blocks");
    state.counters["live"] = static_cast<double>(live);
}
BENCHMARK(Mem_LiveBlocks)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime();

}  // namespace
