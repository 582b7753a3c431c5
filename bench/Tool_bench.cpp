// SPDX-License-Identifier: MIT
// ffwrapper-inspect against ffprobe on the same files, each run as the
// process a user starts: --headers-only against `ffprobe -show_streams
// -show_format`, the full packet pass against `ffprobe -count_packets`.

#include <string>
#include <vector>

#include "Pair.h"
#include "Spawn.h"

namespace {

// One process each per iteration, alternating which goes first (Pair.h);
// the ratio is the tool's wall time over ffprobe's.
void Inspect(benchmark::State& state, const char* file, bool headersOnly)
{
    const std::string path = bench::MediaDir() + "/" + file;
    std::vector<std::string> tool = {FFWRAPPER_INSPECT_PATH};
    std::vector<std::string> probe = {"ffprobe", "-v", "error"};
    if (headersOnly) {
        bench::Describe(state, "ffprobe -show_streams -show_format", 1.0);
        tool.push_back("--headers-only");
        probe.insert(probe.end(), {"-show_streams", "-show_format"});
    } else {
        bench::Describe(state, "ffprobe -count_packets -show_streams", 0.8);
        probe.insert(probe.end(), {"-count_packets", "-show_streams"});
    }
    tool.push_back(path);
    probe.push_back(path);
    const char* const failed = "ffwrapper-inspect or ffprobe failed on the clip (is ffprobe installed?)";
    // Both must succeed once before their times mean anything (and the file
    // is in the page cache for both). A smoke run only checks that the row
    // runs: the timed runs' own results say so.
    if (!bench::Smoke() && (!bench::Run(tool) || !bench::Run(probe))) {
        state.SkipWithError(failed);
        return;
    }
    bool ran = true;
    bench::RunPair(
        state, 1, [&](int) { ran = bench::Run(tool) && ran; }, [&](int) { ran = bench::Run(probe) && ran; });
    if (!ran) state.SkipWithError(failed);
}

}  // namespace

BENCHMARK_CAPTURE(Inspect, headers_only_ts, "healthy.ts", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inspect, headers_only_mp4, "healthy.mp4", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inspect, packets_ts, "healthy.ts", false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inspect, packets_mp4, "healthy.mp4", false)->UseManualTime()->Unit(benchmark::kMillisecond);
// H.264 in MP4: the pass also looks inside every video packet's NAL units.
BENCHMARK_CAPTURE(Inspect, packets_avc_mp4, "healthy-avc.mp4", false)->UseManualTime()->Unit(benchmark::kMillisecond);
