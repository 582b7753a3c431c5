// ffwrapper-inspect: looks at a media file through the framework's eyes.

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include <iostream>
#include <memory>
#include <string>

#include "DemoClip.h"
#include "Errors.h"
#include "FileReport.h"
#include "Fnd/IO/MemoryStream.h"
#include "Json.h"
#include "LogCount.h"
#include "Options.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

using inspect::ExitCode;
using inspect::ToolError;

constexpr const char* kProgram = "ffwrapper-inspect";

ExitCode InspectFile(const inspect::Options& options)
{
    const inspect::Source source = inspect::FileSource(options.file, options.failRange);
    if (options.compare && !source.seekable) {
        throw ToolError(ExitCode::Usage, "--compare reads FILE twice, and '" + options.file + "' is a pipe");
    }
    return inspect::Inspect(source, options, std::cout, std::cerr);
}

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
    return options.file.empty() ? InspectDemo(options) : InspectFile(options);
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
        std::cout << inspect::HelpText(kProgram);
        return static_cast<int>(ExitCode::Ok);
    }

    // FFmpeg's messages reach the terminal through the library's log routing.
    FLAGS_logtostderr = true;
    FLAGS_v = options.verbosity;
    google::InitGoogleLogging(argv[0]);
    // The library drops what FFmpeg's level filters out, so -v also opens
    // FFmpeg's own filter.
    av_log_set_level(inspect::FFmpegLogLevel(options.verbosity));
    const inspect::ComplaintSink complaints;

    try {
        return static_cast<int>(Run(options));
    } catch (const ToolError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        if (options.json)
            std::cout << inspect::FailureJson(options.file, static_cast<int>(e.Code()), e.what()).dump() << "\n";
        return static_cast<int>(e.Code());
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": internal error: " << inspect::ErrorText(e) << "\n";
        return static_cast<int>(ExitCode::Internal);
    }
}
