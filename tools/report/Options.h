// SPDX-License-Identifier: MIT
#pragma once

// Command line of ffwrapper-inspect.

extern "C" {
#include <libavutil/log.h>
}

#include <stdexcept>
#include <string>
#include <vector>

#include "Errors.h"
#include "Input.h"
#include "Readers.h"

namespace inspect {

/// A stretch of time, seconds from the file's start.
struct TimeWindow {
    double start = 0;
    double duration = -1;  // negative: to the end
    bool Any() const { return start > 0 || duration >= 0; }
    /// Whether `seconds` from the file's start lie in the window.
    bool Holds(double seconds) const { return seconds >= start && (duration < 0 || seconds < start + duration); }
};

/// The FFmpeg level -v NAME chose; by default (and with -v N) warnings and
/// errors are shown.
constexpr int kDefaultLogLevel = AV_LOG_WARNING;

/// The glog verbosity the library logs FFmpeg's records of information and
/// below at: -v N shows them from this N on.
constexpr int kFFmpegVerbosity = 31;

struct Options {
    std::vector<std::string> files;  // none: inspect a demo clip made on the spot
    int jobs = 1;                    // files inspected at once
    const ReaderEntry* reader = &DefaultReader();
    FailRange failRange;      // --fail-range A:B
    std::string allowNested;  // --allow-nested: protocols FFmpeg may open beyond FILE
    bool compare = false;     // also read with plain av_read_frame
    bool packets = false;
    bool json = false;  // one JSON object instead of the text report
    bool codecs = false;
    bool help = false;
    bool version = false;      // --version
    bool headersOnly = false;  // --headers-only: probe and streams, no packet pass
    int dumpFrames = 0;        // 0: no dump
    std::string outDir;
    int resampleRate = 0;  // 0: no resampling
    int verbosity = 0;
    int logLevel = kDefaultLogLevel;  // -v NAME: FFmpeg's level whose records are shown
    int stream = -1;         // --stream N: the stream for dumps, resampling and packets; -1 the first fitting one
    TimeWindow window;       // --start, --duration
    int every = 1;           // --every N: dump every Nth frame
    bool subtitles = false;  // list subtitle events, bitmaps into --out
    std::string reference;   // --reference: recover FILE with this finished recording
    std::string repairOut;   // --repair: write the finished file here
    bool force = false;      // --force: --repair may replace an existing file
    // --lost-time close|keep and --undecodable keep|drop; empty: not given
    // (the first choice).
    std::string lostTime;
    std::string undecodable;
    bool tracksOfReference = false;  // --tracks-of-reference: recover the reference's tracks, whatever else FILE holds
};

/// A command line the tool cannot run; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Parses argv. Throws UsageError for an unknown option, a missing or bad
/// value, or an option that needs another one or does not go with several
/// FILEs.
Options ParseOptions(int argc, const char* const argv[]);

/// The text --help prints.
std::string HelpText();

/// The text --version prints: the tool's and the library's version, and
/// FFmpeg's, as built against and as loaded.
std::string VersionText();

/// FFmpeg's level for one of its names (quiet, panic, fatal, error, warning,
/// info, verbose, debug, trace); false for any other text.
bool LogLevelByName(const std::string& name, int& level);

/// FFmpeg's log level for glog verbosity `verbosity`: FFmpeg's messages of
/// a level reach glog's verbose level kFFmpegVerbosity, so from there on the
/// higher the verbosity, the more FFmpeg says.
int FFmpegLogLevel(int verbosity);

}  // namespace inspect
