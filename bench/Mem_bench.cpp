// The memory store's allocation pair against glibc malloc/free and
// av_malloc/av_free, on 1 and 8 threads, and its cost over the number of
// live blocks.

extern "C" {
#include <libavutil/mem.h>
}

#include <cstdint>
#include <cstdlib>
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

void Mem_AllocFree_vs_malloc(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    // The target holds for small blocks on one thread; the rest is reported.
    bench::Describe(state, "glibc malloc/free", size == 64 && state.threads() == 1 ? 4.0 : 0);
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
