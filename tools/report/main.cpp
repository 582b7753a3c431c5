// SPDX-License-Identifier: MIT
// ffwrapper-inspect: looks at a media file through the framework's eyes.

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include <iostream>
#include <memory>
#include <string>

#include "Batch.h"
#include "DemoClip.h"
#include "Errors.h"
#include "FileReport.h"
#include "Fnd/IO/MemoryStream.h"
#include "LogCount.h"
#include "Options.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Recovery.h"

namespace {

using inspect::ExitCode;
using inspect::kProgram;
using inspect::ToolError;

ExitCode InspectDemo(const inspect::Options& options)
{
    Kelbrin::MemoryOutputStream clip;
    inspect::MakeDemoClip(clip, std::cout);
    return inspect::Inspect(inspect::MemorySource(clip.GetData(), "demo.mkv", options.failRange), options, std::cout,
                            std::cerr);
}

ExitCode Run(const inspect::Options& options)
{
    if (options.codecs) {
        std::cout << TraceFFCodecs();
        return ExitCode::Ok;
    }
    if (!options.reference.empty()) return inspect::Recover(options, std::cout);
    return options.files.empty() ? InspectDemo(options) : inspect::InspectFiles(options, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char* argv[])
{
    inspect::Options options;
    try {
        options = inspect::ParseOptions(argc, argv);
    } catch (const inspect::UsageError& e) {
        std::cerr << kProgram << ": " << e.what() << "\nTry '" << kProgram << " --help'.\n";
        return static_cast<int>(ExitCode::Usage);
    }
    if (options.help) {
        std::cout << inspect::HelpText();
        return static_cast<int>(ExitCode::Ok);
    }
    if (options.version) {
        std::cout << inspect::VersionText();
        return static_cast<int>(ExitCode::Ok);
    }

    // FFmpeg's messages reach the terminal through the library's log routing.
    FLAGS_logtostderr = options.logLevel >= AV_LOG_WARNING;
    FLAGS_v = options.verbosity;
    google::InitGoogleLogging(argv[0]);
    // The library drops what FFmpeg's level filters out, so -v also opens
    // FFmpeg's own filter; below warning it stays open for the damage
    // report's counts and LogEcho shows only what was asked for.
    av_log_set_level(inspect::FFmpegLogLevel(options.verbosity));
    const inspect::ComplaintSink complaints;
    std::unique_ptr<inspect::LogEcho> echo;
    if (!FLAGS_logtostderr) echo = std::make_unique<inspect::LogEcho>(options.logLevel);

    try {
        return static_cast<int>(Run(options));
    } catch (const ToolError& e) {
        // Files fail inside InspectFiles; what is left is the demo clip,
        // which --json never inspects.
        std::cerr << kProgram << ": " << e.what() << "\n";
        return static_cast<int>(e.Code());
    } catch (const std::bad_alloc&) {
        std::cerr << kProgram << ": "
                  << inspect::OutOfMemoryText(options.files.empty() ? "demo.mkv" : options.files.front()) << "\n";
        return static_cast<int>(ExitCode::OutOfMemory);
    } catch (const Kelbrin::Core::MemoryException&) {
        std::cerr << kProgram << ": "
                  << inspect::OutOfMemoryText(options.files.empty() ? "demo.mkv" : options.files.front()) << "\n";
        return static_cast<int>(ExitCode::OutOfMemory);
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": internal error: " << inspect::ErrorText(e) << "\n";
        return static_cast<int>(ExitCode::Internal);
    }
}
