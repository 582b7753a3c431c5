// SPDX-License-Identifier: MIT
#pragma once

// Interleaved timing of a library path against its counterpart.
//
// Every benchmark iteration runs one batch of each side and times the two
// batches apart; which side goes first alternates from one iteration to the
// next, so warm caches and clock ramps fall on both alike. Noise that hits
// the machine during a run hits both sides within microseconds of each other
// and cancels in the ratio lib/ref, which is exported as a counter together
// with the per-call times. With several threads, all threads run the same
// side at the same time (a barrier between batches), so contention is
// measured side against side.

#include <benchmark/benchmark.h>

#include <boost/thread/barrier.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace bench {

/// FFWRAPPER_BENCH_SMOKE=1: small inputs, so the suite runs in seconds.
inline bool Smoke()
{
    const char* value = std::getenv("FFWRAPPER_BENCH_SMOKE");
    return value && *value && std::string(value) != "0";
}

/// Directory of the clips run.sh made (FFWRAPPER_BENCH_MEDIA), or "".
inline std::string MediaDir()
{
    const char* value = std::getenv("FFWRAPPER_BENCH_MEDIA");
    return value ? value : "";
}

using Clock = std::chrono::steady_clock;

inline double ElapsedNs(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::nano>(to - from).count();
}

/// Runs f(0) … f(batch-1) and returns the elapsed nanoseconds.
template <class F>
double TimeBatch(F& f, int batch)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < batch; ++i)
        f(i);
    return ElapsedNs(start, Clock::now());
}

/// One barrier per thread count, shared by the threads of a run. Every
/// thread of a run passes it equally often, so it can be reused by the next
/// run with the same count.
inline boost::barrier& ThreadBarrier(int threads)
{
    static std::mutex guard;
    static std::map<int, std::unique_ptr<boost::barrier>> barriers;
    std::lock_guard<std::mutex> lock(guard);
    std::unique_ptr<boost::barrier>& slot = barriers[threads];
    if (!slot) slot.reset(new boost::barrier(static_cast<unsigned>(threads)));
    return *slot;
}

/// Describes the row in the report: what the library path is compared with
/// and the ratio aimed for (0: report only).
inline void Describe(benchmark::State& state, const std::string& counterpart, double target)
{
    state.SetLabel(counterpart);
    state.counters["target"] = benchmark::Counter(target, benchmark::Counter::kAvgThreads);
}

/// Times `batch` calls of lib(i) against `batch` calls of ref(i), alternately,
/// for as many iterations as the benchmark asks. Register with
/// UseManualTime(); the reported time is that of both sides together.
/// Counters: lib_ns and ref_ns per call, ratio = lib / ref.
/// `untimed()` runs after every iteration, outside both timings (clean-up
/// that must not pile up over a run).
template <class Lib, class Ref, class Untimed>
void RunPair(benchmark::State& state, int batch, Lib&& lib, Ref&& ref, Untimed&& untimed)
{
    boost::barrier* sync = state.threads() > 1 ? &ThreadBarrier(state.threads()) : nullptr;
    double libNs = 0;
    double refNs = 0;
    bool libFirst = true;
    for (auto _ : state) {
        double a = 0;
        double b = 0;
        if (sync) sync->wait();
        if (libFirst) {
            a = TimeBatch(lib, batch);
        } else {
            b = TimeBatch(ref, batch);
        }
        if (sync) sync->wait();
        if (libFirst) {
            b = TimeBatch(ref, batch);
        } else {
            a = TimeBatch(lib, batch);
        }
        libFirst = !libFirst;
        libNs += a;
        refNs += b;
        state.SetIterationTime((a + b) * 1e-9);
        untimed();
    }
    const double calls = static_cast<double>(state.iterations()) * batch;
    if (calls == 0 || refNs <= 0) return;
    using benchmark::Counter;
    state.counters["lib_ns"] = Counter(libNs / calls, Counter::kAvgThreads);
    state.counters["ref_ns"] = Counter(refNs / calls, Counter::kAvgThreads);
    state.counters["ratio"] = Counter(libNs / refNs, Counter::kAvgThreads);
}

template <class Lib, class Ref>
void RunPair(benchmark::State& state, int batch, Lib&& lib, Ref&& ref)
{
    RunPair(state, batch, lib, ref, [] {});
}

/// Times `batch` calls of lib(i) alone (rows with no counterpart).
/// Counter: lib_ns per call.
template <class Lib>
void RunAlone(benchmark::State& state, int batch, Lib&& lib)
{
    double libNs = 0;
    for (auto _ : state) {
        const double a = TimeBatch(lib, batch);
        libNs += a;
        state.SetIterationTime(a * 1e-9);
    }
    const double calls = static_cast<double>(state.iterations()) * batch;
    if (calls == 0) return;
    state.counters["lib_ns"] = benchmark::Counter(libNs / calls, benchmark::Counter::kAvgThreads);
}

}  // namespace bench
