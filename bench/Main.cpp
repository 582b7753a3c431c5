// SPDX-License-Identifier: MIT
// Entry point shared by the benchmark binaries.

#include <benchmark/benchmark.h>
#include <glog/logging.h>

int main(int argc, char** argv)
{
    // glog as an application that keeps its log in its own sinks sets it up:
    // initialised, so records take the normal path (not the pre-init one to
    // stderr), no log files, nothing on stderr below FATAL.
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    FLAGS_minloglevel = google::GLOG_INFO;
    for (int severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
