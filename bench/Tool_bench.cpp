// SPDX-License-Identifier: MIT
// ffwrapper-inspect against ffprobe on the same files, each run as the
// process a user starts: --headers-only against `ffprobe -show_streams
// -show_format`, the full packet pass against `ffprobe -count_packets`.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Pair.h"

extern char** environ;

namespace {

// Runs `args` (args[0] found on PATH) with its output to /dev/null; true
// when it exits with 0.
bool Run(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
    // Both must succeed once before their times mean anything.
    if (!Run(tool) || !Run(probe)) {
        state.SkipWithError("ffwrapper-inspect or ffprobe failed on the clip (is ffprobe installed?)");
        return;
    }
    bench::RunPair(
        state, 1, [&](int) { benchmark::DoNotOptimize(Run(tool)); },
        [&](int) { benchmark::DoNotOptimize(Run(probe)); });
}

}  // namespace

BENCHMARK_CAPTURE(Inspect, headers_only_ts, "healthy.ts", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inspect, headers_only_mp4, "healthy.mp4", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inspect, packets_ts, "healthy.ts", false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inspect, packets_mp4, "healthy.mp4", false)->UseManualTime()->Unit(benchmark::kMillisecond);
