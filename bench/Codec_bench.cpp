// SPDX-License-Identifier: MIT
// Codec table lookups against the plain container operation they are built
// on: identifier to text (a map find), text to identifier (a linear scan).

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"

namespace {

using Kelbrin::MapCodecs;

// Counterparts are kept out of line, as the library's calls are.
__attribute__((noinline)) const std::string& MapAt(const MapCodecs& map, AVCodecID id)
{
    return map.at(id);  // std::out_of_range on a miss
}

__attribute__((noinline)) AVCodecID LinearScan(const MapCodecs& map, const std::string& text)
{
    for (const auto& entry : map) {
        if (entry.second.size() == text.size() && std::memcmp(entry.second.data(), text.data(), text.size()) == 0) {
            return entry.first;
        }
    }
    throw std::out_of_range("codec text not found");
}

// The entry at `position` in the map's walk order; position -1 is a miss.
const MapCodecs::value_type* EntryAt(const MapCodecs& map, long position)
{
    if (position < 0 || position >= static_cast<long>(map.size())) return nullptr;
    auto it = map.begin();
    std::advance(it, position);
    return &*it;
}

// Whether f() throws: a miss must cost what a real miss costs.
template <class F>
bool Throws(F f)
{
    try {
        f();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

constexpr long kMiss = -1;
constexpr long kAllShuffled = -2;

// The map's last entry: 353 with FFmpeg 5.1, one less with FFmpeg 7, which has
// no AYUV. The library's tables are built before the benchmarks register.
long LastPosition()
{
    return static_cast<long>(Kelbrin::GetFFCodecsMap().size()) - 1;
}

void Codec_ToTextID(benchmark::State& state)
{
    const MapCodecs& map = Kelbrin::GetFFCodecsMap();
    const long position = state.range(0);
    // Found: faster than the map itself. A miss costs its throw.
    bench::Describe(state, position == kMiss ? "std::map::at, throwing" : "std::map find",
                    position == kMiss ? 1.1 : 1.0);
    const MapCodecs::value_type* entry = EntryAt(map, position);
    if (position >= 0 && !entry) {
        state.SkipWithError("position outside the map");
        return;
    }
    if (position == kAllShuffled) {
        // Every identifier once per batch in a fixed scrambled order: the
        // branches of the walk cannot be learnt, as in real use.
        std::vector<AVCodecID> ids;
        for (const auto& e : map)
            ids.push_back(e.first);
        std::shuffle(ids.begin(), ids.end(), std::mt19937(12345));
        const int n = static_cast<int>(ids.size());
        bench::RunPair(
            state, n * 4, [&](int i) { benchmark::DoNotOptimize(&Kelbrin::CodecIDToTextID(ids[i % n])); },
            [&](int i) { benchmark::DoNotOptimize(&MapAt(map, ids[i % n])); });
        return;
    }
    if (entry) {
        const AVCodecID id = entry->first;
        bench::RunPair(
            state, 1024, [&](int) { benchmark::DoNotOptimize(&Kelbrin::CodecIDToTextID(id)); },
            [&](int) { benchmark::DoNotOptimize(&MapAt(map, id)); });
        return;
    }
    const AVCodecID missing = AV_CODEC_ID_WRAPPED_AVFRAME;
    if (map.count(missing) || !Throws([&] { Kelbrin::CodecIDToTextID(missing); })) {
        state.SkipWithError("the miss does not throw");
        return;
    }
    bench::RunPair(
        state, 16,
        [&](int) {
            try {
                benchmark::DoNotOptimize(&Kelbrin::CodecIDToTextID(missing));
            } catch (const std::exception& e) {
                benchmark::DoNotOptimize(&e);
            }
        },
        [&](int) {
            try {
                benchmark::DoNotOptimize(&MapAt(map, missing));
            } catch (const std::exception& e) {
                benchmark::DoNotOptimize(&e);
            }
        });
}
// Positions in walk order (first, middle, last), every identifier in a
// scrambled order (-2), and a miss (-1).
BENCHMARK(Codec_ToTextID)->Arg(0)->Arg(177)->Arg(LastPosition())->Arg(kAllShuffled)->Arg(kMiss)->UseManualTime();

// Positions in walk order: first, then every quarter, last, every text in a
// scrambled order (-2), and a miss; the lookup must not grow with the
// position (lib_ns), and at the last entry cost at most a tenth of the scan.
void Codec_FromTextID(benchmark::State& state)
{
    const MapCodecs& map = Kelbrin::GetFFCodecsMap();
    const long position = state.range(0);
    const long last = static_cast<long>(map.size()) - 1;
    const double target = position == kMiss ? 1.1 : position == last ? 0.1 : 0;
    bench::Describe(state, position == kMiss ? "linear scan, throwing" : "linear scan", target);
    const MapCodecs::value_type* entry = EntryAt(map, position);
    if (position >= 0 && !entry) {
        state.SkipWithError("position outside the map");
        return;
    }
    if (position == kAllShuffled) {
        // The SSA text is answered before any lookup; it is left out here.
        std::vector<std::string> texts;
        for (const auto& e : map) {
            if (Kelbrin::CodecIDFromTextID(e.second) == e.first) texts.push_back(e.second);
        }
        std::shuffle(texts.begin(), texts.end(), std::mt19937(12345));
        const int n = static_cast<int>(texts.size());
        bench::RunPair(
            state, n, [&](int i) { benchmark::DoNotOptimize(Kelbrin::CodecIDFromTextID(texts[i])); },
            [&](int i) { benchmark::DoNotOptimize(LinearScan(map, texts[i])); });
        state.counters["texts"] = n;
        return;
    }
    if (entry) {
        const std::string text = entry->second;
        if (Kelbrin::CodecIDFromTextID(text) != LinearScan(map, text)) {
            state.SkipWithError("library and scan disagree");
            return;
        }
        bench::RunPair(
            state, 256, [&](int) { benchmark::DoNotOptimize(Kelbrin::CodecIDFromTextID(text)); },
            [&](int) { benchmark::DoNotOptimize(LinearScan(map, text)); });
        state.counters["walked"] = static_cast<double>(position + 1);
        return;
    }
    const std::string text = "no such codec text";
    if (!Throws([&] { Kelbrin::CodecIDFromTextID(text); })) {
        state.SkipWithError("the miss does not throw");
        return;
    }
    bench::RunPair(
        state, 16,
        [&](int) {
            try {
                benchmark::DoNotOptimize(Kelbrin::CodecIDFromTextID(text));
            } catch (const std::exception& e) {
                benchmark::DoNotOptimize(&e);
            }
        },
        [&](int) {
            try {
                benchmark::DoNotOptimize(LinearScan(map, text));
            } catch (const std::exception& e) {
                benchmark::DoNotOptimize(&e);
            }
        });
    state.counters["walked"] = static_cast<double>(map.size());
}
BENCHMARK(Codec_FromTextID)
    ->Arg(0)
    ->Arg(88)
    ->Arg(177)
    ->Arg(265)
    ->Arg(LastPosition())
    ->Arg(kAllShuffled)
    ->Arg(kMiss)
    ->UseManualTime();

}  // namespace
