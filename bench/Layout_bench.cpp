// SPDX-License-Identifier: MIT
// The channel-layout conversions against a std::map find over the same table.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"

namespace {

// Out of line and throwing on a miss, as the library's conversion is.
template <class Map>
__attribute__((noinline)) typename Map::mapped_type MapFind(const Map& map, const typename Map::key_type& key)
{
    const auto it = map.find(key);
    if (it == map.end()) throw std::out_of_range("layout not found");
    return it->second;
}

// All 29 layouts in turn, against a std::map built from the same table.
void Layout_FFMPEGFromKelbrin(benchmark::State& state)
{
    bench::Describe(state, "std::map find", 1.1);
    const std::map<Kelbrin::Conf::ChannelLayout, uint64_t> map =
        Kelbrin::Proc::details::initConvertionLayout_To_FFMPEG();
    std::vector<Kelbrin::Conf::ChannelLayout> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    const int n = static_cast<int>(keys.size());
    bench::RunPair(
        state, 29 * 32,
        [&](int i) { benchmark::DoNotOptimize(Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(keys[i % n])); },
        [&](int i) { benchmark::DoNotOptimize(MapFind(map, keys[i % n])); });
}
BENCHMARK(Layout_FFMPEGFromKelbrin)->UseManualTime();

void Layout_KelbrinFromFFMPEG(benchmark::State& state)
{
    bench::Describe(state, "std::map find", 1.1);
    const std::map<uint64_t, Kelbrin::Conf::ChannelLayout> map =
        Kelbrin::Proc::details::initConvertionFFMPEG_To_Layout();
    std::vector<uint64_t> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    const int n = static_cast<int>(keys.size());
    bench::RunPair(
        state, 29 * 32,
        [&](int i) { benchmark::DoNotOptimize(Kelbrin::Proc::ChannelLayoutKelbrinFromFFMPEG(keys[i % n])); },
        [&](int i) { benchmark::DoNotOptimize(MapFind(map, keys[i % n])); });
}
BENCHMARK(Layout_KelbrinFromFFMPEG)->UseManualTime();

}  // namespace
