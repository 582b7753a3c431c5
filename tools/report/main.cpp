// ffwrapper-inspect: looks at a media file through the framework's eyes.

#include <glog/logging.h>

#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <string>

#include "DemoClip.h"
#include "Errors.h"
#include "FileReport.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "Options.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Recovery.h"

namespace {

using inspect::ExitCode;
using inspect::ToolError;

constexpr const char* kProgram = "ffwrapper-inspect";

ExitCode InspectFile(const inspect::Options& options)
{
    struct stat info;
    if (::stat(options.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw ToolError(ExitCode::Unreadable, "'" + options.file + "' is a directory, not a file");
    }
    std::unique_ptr<Kelbrin::FileInputStream> file;
    try {
        file = std::make_unique<Kelbrin::FileInputStream>(options.file);
    } catch (const Kelbrin::Core::IOException& e) {
        throw ToolError(ExitCode::Unreadable, inspect::ErrorText(e));
    }
    return inspect::Inspect(*file, options.file, options, std::cout, std::cerr);
}

ExitCode InspectDemo(const inspect::Options& options)
{
    Kelbrin::MemoryOutputStream clip;
    inspect::MakeDemoClip(clip, std::cout);
    Kelbrin::MemoryInputStream input(clip.GetData());
    return inspect::Inspect(input, "demo.mkv", options, std::cout, std::cerr);
}

ExitCode Run(const inspect::Options& options)
{
    if (options.codecs) {
        std::cout << TraceFFCodecs();
        return ExitCode::Ok;
    }
    if (!options.reference.empty()) return inspect::Recover(options, std::cout);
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

    try {
        return static_cast<int>(Run(options));
    } catch (const ToolError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return static_cast<int>(e.Code());
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": internal error: " << inspect::ErrorText(e) << "\n";
        return static_cast<int>(ExitCode::Internal);
    }
}
