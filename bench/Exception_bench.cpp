// SPDX-License-Identifier: MIT
// A throw of the exception family, which reads the call stack, against the
// same throw without the stack: the process's first throw (the reader
// starts), a throw whose frames are read afresh, and a repeated throw from
// the same place (its frames' text is kept).

#include <dlfcn.h>

#include "Fnd/Exception/Exception.h"
#include "Pair.h"

namespace {

__attribute__((noinline)) void ThrowWithItsStack()
{
    Kelbrin::ThrowWithStack(Kelbrin::Conf::FormatException() << Kelbrin::TagDescription("codec not found"),
                            BOOST_CURRENT_LOCATION);
}

__attribute__((noinline)) void ThrowPlain()
{
    boost::throw_exception(Kelbrin::Conf::FormatException() << Kelbrin::TagDescription("codec not found"),
                           BOOST_CURRENT_LOCATION);
}

template <class F>
void Caught(F f)
{
    try {
        f();
    } catch (const Kelbrin::Exception& e) {
        benchmark::DoNotOptimize(&e);
    }
}

struct FirstThrow {
    double libNs;
    double refNs;
};

// Timed once, before any other throw with a stack in the process. The
// unwinder is warmed by a plain throw first, so only the reader's start is
// the difference.
const FirstThrow& First()
{
    static const FirstThrow first = [] {
        Caught(ThrowPlain);
        bench::Clock::time_point start = bench::Clock::now();
        Caught(ThrowPlain);
        const double refNs = bench::ElapsedNs(start, bench::Clock::now());
        start = bench::Clock::now();
        Caught(ThrowWithItsStack);
        return FirstThrow{bench::ElapsedNs(start, bench::Clock::now()), refNs};
    }();
    return first;
}

const int kFirst = 0;
const int kFresh = 1;
const int kRepeated = 2;

void Exception_Throw(benchmark::State& state)
{
    const FirstThrow& first = First();
    const int kind = static_cast<int>(state.range(0));
    if (kind == kFirst) {
        bench::Describe(state, "first throw with a stack vs plain throw", 0);
        for (auto _ : state)
            state.SetIterationTime(first.libNs * 1e-9);
        using benchmark::Counter;
        state.counters["lib_ns"] = Counter(first.libNs);
        state.counters["ref_ns"] = Counter(first.refNs);
        state.counters["ratio"] = Counter(first.libNs / first.refNs);
        return;
    }
    if (kind == kFresh) {
        bench::Describe(state, "plain throw; stack frames read afresh", 0);
        bench::RunPair(
            state, 1, [](int) { Caught(ThrowWithItsStack); }, [](int) { Caught(ThrowPlain); },
            [] {
                // Unloading an object is what makes the reader forget frames.
                void* stub = dlopen(FFWRAPPER_BENCH_STUB, RTLD_NOW | RTLD_LOCAL);
                if (stub) dlclose(stub);
            });
        return;
    }
    bench::Describe(state, "plain throw; repeated throw", 3.0);
    bench::RunPair(
        state, 16, [](int) { Caught(ThrowWithItsStack); }, [](int) { Caught(ThrowPlain); });
}
BENCHMARK(Exception_Throw)->Arg(kFirst)->Iterations(1)->UseManualTime();
BENCHMARK(Exception_Throw)->Arg(kFresh)->Arg(kRepeated)->UseManualTime();

}  // namespace
