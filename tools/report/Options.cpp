// SPDX-License-Identifier: MIT
#include "Options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace inspect {

namespace {

constexpr int kMaxRate = 768000;
constexpr int kMaxFrames = 100000;
constexpr int kMaxVerbosity = 1000;
constexpr int kMaxJobs = 64;
constexpr int kMaxStream = 65535;

int ParseNumber(const std::string& option, const std::string& text, int low, int high)
{
    bool digits = !text.empty() && text.size() <= 10;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    long long value = digits ? std::strtoll(text.c_str(), nullptr, 10) : -1;
    if (!digits || value < low || value > high) {
        std::ostringstream message;
        message << option << ": '" << text << "' is not a whole number from " << low << " to " << high;
        throw UsageError(message.str());
    }
    return static_cast<int>(value);
}

const ReaderEntry* ParseReader(const std::string& text)
{
    const ReaderEntry* reader = FindReader(text);
    if (!reader) throw UsageError("--reader: '" + text + "' is not one of " + ReaderNames(", "));
    return reader;
}

bool ParseOffset(const std::string& text, std::int64_t& value)
{
    if (text.empty() || text.size() > 18) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// FFmpeg's protocol names, comma-separated ("file", "file,http"): passed to
// its protocol_whitelist, so nothing else may reach it.
std::string ParseProtocols(const std::string& text)
{
    bool nameStarted = false;
    for (const char c : text) {
        if (c == ',') {
            if (!nameStarted) break;
            nameStarted = false;
        } else if (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                   c == '_') {
            nameStarted = true;
        } else {
            nameStarted = false;
            break;
        }
    }
    if (!nameStarted) {
        throw UsageError(
            "--allow-nested needs FFmpeg protocol names separated by commas (such as file or "
            "file,http), not '" +
            text + "'");
    }
    return text;
}

FailRange ParseFailRange(const std::string& text)
{
    const std::string::size_type colon = text.find(':');
    FailRange range;
    if (colon == std::string::npos || !ParseOffset(text.substr(0, colon), range.begin) ||
        !ParseOffset(text.substr(colon + 1), range.end) || range.begin >= range.end) {
        throw UsageError("--fail-range: '" + text + "' is not A:B, two byte offsets with A below B");
    }
    return range;
}

// Why files cannot be made in `dir`, empty when they can: a file is made
// there and removed again.
std::string WriteProblem(const std::string& dir)
{
    std::string pattern = dir + "/.ffwrapper-inspect-XXXXXX";
    const int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(pattern.c_str());
    return std::string();
}

// Seconds: digits with an optional fraction.
double ParseSeconds(const std::string& option, const std::string& text)
{
    const std::string::size_type dot = text.find('.');
    bool valid = !text.empty() && text.size() <= 16 && text != ".";
    for (std::string::size_type i = 0; i < text.size(); ++i)
        valid = valid && ((text[i] >= '0' && text[i] <= '9') || i == dot);
    if (!valid) throw UsageError(option + ": '" + text + "' is not a number of seconds (like 1.5)");
    return std::strtod(text.c_str(), nullptr);
}

// FFmpeg's level names, as its own tools take them after -v.
struct LevelName {
    const char* name;
    int level;
};
constexpr LevelName kLevelNames[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
};

// -v takes a glog verbosity or one of FFmpeg's level names.
void ParseVerbosity(const std::string& text, Options& options)
{
    int level = 0;
    if (!LogLevelByName(text, level)) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
            std::string names;
            for (const LevelName& entry : kLevelNames)
                names += std::string(names.empty() ? "" : ", ") + entry.name;
            throw UsageError("-v: '" + text + "' is neither a number from 0 to " + std::to_string(kMaxVerbosity) +
                             " nor one of " + names);
        }
        options.verbosity = ParseNumber("-v", text, 0, kMaxVerbosity);
        options.logLevel = kDefaultLogLevel;
        return;
    }
    options.logLevel = level;
    // From information on, FFmpeg's records are glog's verbose ones.
    options.verbosity = level >= AV_LOG_INFO ? level : 0;
}

// "59.37.100"
std::string VersionNumber(unsigned int version)
{
    return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Walks argv, handing out an option's value from "--name=value" or from the
// next argument.
class ArgCursor {
public:
    ArgCursor(int argc, const char* const argv[]) : m_argc(argc), m_argv(argv) {}

    bool Next()
    {
        if (++m_index >= m_argc) return false;
        m_arg = m_argv[m_index];
        m_inlineValue.clear();
        m_hasInlineValue = false;
        if (m_arg.rfind("--", 0) == 0) {
            const std::string::size_type eq = m_arg.find('=');
            if (eq != std::string::npos) {
                m_inlineValue = m_arg.substr(eq + 1);
                m_hasInlineValue = true;
                m_arg.erase(eq);
            }
        }
        return true;
    }

    const std::string& Arg() const { return m_arg; }

    std::string Value()
    {
        if (m_hasInlineValue) return m_inlineValue;
        if (m_index + 1 >= m_argc) throw UsageError(m_arg + " needs a value");
        return m_argv[++m_index];
    }

    void NoValue() const
    {
        if (m_hasInlineValue) throw UsageError(m_arg + " takes no value");
    }

    bool Rest(std::string& arg)
    {
        if (++m_index >= m_argc) return false;
        arg = m_argv[m_index];
        return true;
    }

private:
    int m_argc;
    const char* const* m_argv;
    int m_index = 0;
    std::string m_arg;
    std::string m_inlineValue;
    bool m_hasInlineValue = false;
};

}  // namespace

Options ParseOptions(int argc, const char* const argv[])
{
    Options options;
    bool inspectOptions = false;
    auto setFile = [&](const std::string& file) {
        if (file.empty()) throw UsageError("FILE is an empty name");
        options.files.push_back(file);
    };

    ArgCursor args(argc, argv);
    while (args.Next()) {
        const std::string& arg = args.Arg();
        if (arg == "-h" || arg == "--help") {
            args.NoValue();
            options.help = true;
        } else if (arg == "--version") {
            args.NoValue();
            options.version = true;
        } else if (arg == "--headers-only") {
            args.NoValue();
            options.headersOnly = true;
            inspectOptions = true;
        } else if (arg == "--reader") {
            options.reader = ParseReader(args.Value());
            inspectOptions = true;
        } else if (arg == "--fail-range") {
            options.failRange = ParseFailRange(args.Value());
            inspectOptions = true;
        } else if (arg == "--allow-nested") {
            options.allowNested = ParseProtocols(args.Value());
            inspectOptions = true;
        } else if (arg == "--compare") {
            args.NoValue();
            options.compare = true;
            inspectOptions = true;
        } else if (arg == "--stream") {
            options.stream = ParseNumber(arg, args.Value(), 0, kMaxStream);
            inspectOptions = true;
        } else if (arg == "--start") {
            options.window.start = ParseSeconds(arg, args.Value());
            inspectOptions = true;
        } else if (arg == "--duration") {
            options.window.duration = ParseSeconds(arg, args.Value());
            inspectOptions = true;
        } else if (arg == "--every") {
            options.every = ParseNumber(arg, args.Value(), 1, kMaxFrames);
            inspectOptions = true;
        } else if (arg == "--subtitles") {
            args.NoValue();
            options.subtitles = true;
            inspectOptions = true;
        } else if (arg == "--jobs") {
            options.jobs = ParseNumber(arg, args.Value(), 1, kMaxJobs);
            inspectOptions = true;
        } else if (arg == "--json") {
            args.NoValue();
            options.json = true;
            inspectOptions = true;
        } else if (arg == "--packets") {
            args.NoValue();
            options.packets = true;
            inspectOptions = true;
        } else if (arg == "--codecs") {
            args.NoValue();
            options.codecs = true;
        } else if (arg == "--dump-frames") {
            options.dumpFrames = ParseNumber(arg, args.Value(), 1, kMaxFrames);
            inspectOptions = true;
        } else if (arg == "--out") {
            options.outDir = args.Value();
            if (options.outDir.empty()) throw UsageError("--out needs a directory");
            inspectOptions = true;
        } else if (arg == "--resample") {
            options.resampleRate = ParseNumber(arg, args.Value(), 1, kMaxRate);
            inspectOptions = true;
        } else if (arg == "--reference") {
            options.reference = args.Value();
            if (options.reference.empty()) throw UsageError("--reference needs a file");
        } else if (arg == "--repair") {
            options.repairOut = args.Value();
            if (options.repairOut.empty()) throw UsageError("--repair needs a file");
        } else if (arg == "--force") {
            args.NoValue();
            options.force = true;
        } else if (arg == "-v") {
            ParseVerbosity(args.Value(), options);
        } else if (arg.rfind("-v", 0) == 0 && arg.size() > 2 && arg[2] != '-') {
            ParseVerbosity(arg.substr(2), options);
        } else if (arg == "--") {
            std::string rest;
            while (args.Rest(rest))
                setFile(rest);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option '" + arg + "'");
        } else {
            setFile(arg);
        }
    }

    if (options.help || options.version) return options;
    const bool haveFile = !options.files.empty();
    // The demo clip is the text report's; a JSON reader asked for a file.
    if (options.json && !haveFile && !options.codecs) throw UsageError("--json needs a FILE");
    if (options.headersOnly && (options.packets || options.compare || options.dumpFrames > 0 ||
                                options.resampleRate > 0 || options.subtitles || options.reader != &DefaultReader())) {
        throw UsageError(
            "--headers-only reads no packets and does not go with --packets, --compare, --dump-frames, "
            "--resample, --subtitles or --reader");
    }
    if (options.codecs && (haveFile || inspectOptions)) {
        throw UsageError("--codecs lists the codecs and takes no FILE or inspection options");
    }
    if (!options.repairOut.empty() && options.reference.empty()) throw UsageError("--repair goes with --reference");
    if (options.force && options.repairOut.empty()) throw UsageError("--force goes with --repair");
    if (!options.reference.empty() && (options.files.size() != 1 || inspectOptions || options.codecs)) {
        throw UsageError("--reference GOOD recovers one FILE and takes no other option but --repair and --force");
    }
    const bool selects = options.dumpFrames > 0 || options.resampleRate > 0 || options.packets || options.subtitles;
    if ((options.stream >= 0 || options.window.Any()) && !selects) {
        throw UsageError(
            "--stream, --start and --duration go with --dump-frames, --resample, --subtitles or --packets");
    }
    if (options.every > 1 && options.dumpFrames == 0) throw UsageError("--every goes with --dump-frames");
    if (options.json && (options.dumpFrames > 0 || options.resampleRate > 0 || options.subtitles)) {
        throw UsageError("--json does not go with --dump-frames, --resample or --subtitles");
    }
    if (options.files.size() > 1 && !options.outDir.empty()) {
        throw UsageError("--dump-frames and --out take one FILE (the dumps of several would share names)");
    }
    if (options.dumpFrames > 0 && options.outDir.empty()) throw UsageError("--dump-frames needs --out DIR");
    if (options.dumpFrames == 0 && !options.subtitles && !options.outDir.empty()) {
        throw UsageError("--out only goes with --dump-frames N or --subtitles");
    }
    if (!options.outDir.empty() && !IsDirectory(options.outDir)) {
        throw UsageError("--out: '" + options.outDir + "' is not an existing directory");
    }
    if (!options.outDir.empty()) {
        const std::string problem = WriteProblem(options.outDir);
        if (!problem.empty()) throw UsageError("--out: cannot write in '" + options.outDir + "': " + problem);
    }
    return options;
}

bool LogLevelByName(const std::string& name, int& level)
{
    for (const LevelName& entry : kLevelNames) {
        if (name == entry.name) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

std::string VersionText(const std::string& program)
{
    std::ostringstream text;
    text << program << " " << FFWRAPPER_VERSION << "\n"
         << "libFFWrapper " << FFWRAPPER_VERSION << "\n"
         << "FFmpeg " << av_version_info() << "\n";
    // As ffprobe shows them: the version built against, then the one loaded.
    struct Library {
        const char* name;
        unsigned int built;
        unsigned int loaded;
    };
    const Library libraries[] = {
        {"libavutil", LIBAVUTIL_VERSION_INT, avutil_version()},
        {"libavcodec", LIBAVCODEC_VERSION_INT, avcodec_version()},
        {"libavformat", LIBAVFORMAT_VERSION_INT, avformat_version()},
        {"libswresample", LIBSWRESAMPLE_VERSION_INT, swresample_version()},
    };
    for (const Library& library : libraries)
        text << library.name << " " << VersionNumber(library.built) << " / " << VersionNumber(library.loaded) << "\n";
    return text.str();
}

int FFmpegLogLevel(int verbosity)
{
    if (verbosity >= AV_LOG_TRACE) return AV_LOG_TRACE;
    if (verbosity >= AV_LOG_DEBUG) return AV_LOG_DEBUG;
    if (verbosity >= AV_LOG_VERBOSE) return AV_LOG_VERBOSE;
    return AV_LOG_INFO;
}

std::string HelpText(const std::string& program)
{
    std::ostringstream text;
    text << "Usage: " << program << " [options] [FILE...]\n"
         << "  or:  " << program << " --reference GOOD BROKEN [--repair OUT [--force]]\n"
         << "  or:  " << program << " --codecs\n"
         << "  or:  " << program << " --version\n"
         << "  or:  " << program << " --help\n"
         << "\n"
         << "Looks at a media file the way the framework sees it through libFFWrapper:\n"
         << "streams with their framework codec ids, container tags, encoder and decoder\n"
         << "choice, formats and channel layouts, then reads every packet. Without FILE it\n"
         << "first makes a short demo clip (video and audio, Matroska) and inspects that.\n"
         << "FILE - reads standard input; pipes, FIFOs and standard input are read forward\n"
         << "only. A directory stands for the files in it (not below it). Several FILEs\n"
         << "get one report each (with --json one line each) in the order given, and the\n"
         << "exit status is the worst of theirs, in this order from the worst: 1, 7, 6,\n"
         << "5, 8, 4, 3, 2, 0.\n"
         << "\n"
         << "Options:\n"
         << "  --reader NAME             the packet reader, one of these:\n"
         << ReaderHelp(28) << "  --fail-range A:B          reads of bytes A to B-1 fail, as on a disk with bad\n"
         << "                            sectors (watch the reader cross them)\n"
         << "  --allow-nested PROTOCOLS  let the demuxer open files other than FILE through\n"
         << "                            these FFmpeg protocols (comma-separated, such as\n"
         << "                            file or file,http): HLS segments, concat lists,\n"
         << "                            image sequences; by default it opens nothing but\n"
         << "                            FILE, and a file that asks for more is refused\n"
         << "  --compare                 read a second time with plain av_read_frame and\n"
         << "                            show what the reader delivered beyond it\n"
         << "  --jobs N                  inspect up to N FILEs at once, one thread each\n"
         << "                            (1 to " << kMaxJobs << ", default 1)\n"
         << "  --headers-only            what probing finds (container, streams, the\n"
         << "                            framework's view) without reading the packets\n"
         << "  --packets                 print every packet\n"
         << "  --json                    print one JSON object instead of the text report\n"
         << "                            (fields: " << FFWRAPPER_DOCDIR << "/json-report.md)\n"
         << "  --dump-frames N --out DIR\n"
         << "                            decode the first N video frames and write them to\n"
         << "                            DIR as BMP files (DIR must exist; N from 1 to " << kMaxFrames << "),\n"
         << "                            named frame-s<stream>-<time>ms_<n>_key=<0|1>.bmp\n"
         << "  --resample RATE           decode the first audio stream and resample it to\n"
         << "                            RATE Hz, planar float, same layout (1 to " << kMaxRate << ")\n"
         << "  --subtitles               list subtitle events (text as text; bitmaps written\n"
         << "                            to --out DIR as sub-s<stream>-<time>ms_000_key=1.bmp)\n"
         << "  --stream N                the stream to dump, resample or list packets of\n"
         << "                            (default: the first video, the first audio, all)\n"
         << "  --start S --duration D    only frames, samples and packets from S seconds\n"
         << "                            after the file's start, for D seconds (the whole\n"
         << "                            file is still read)\n"
         << "  --every N                 dump every Nth decoded frame\n"
         << "  --reference GOOD          FILE is an MP4/QuickTime recording whose index was\n"
         << "                            never written: recover its samples with GOOD, a\n"
         << "                            finished recording of the same settings\n"
         << "  --repair OUT              with --reference: write the recovered file to OUT,\n"
         << "                            which must not be GOOD or BROKEN (nor a link to\n"
         << "                            them) and must not exist; the file is written\n"
         << "                            beside OUT under a temporary name and renamed to\n"
         << "                            OUT once complete, so a failed or interrupted\n"
         << "                            repair leaves OUT as it was\n"
         << "  --force                   with --repair: replace OUT when it exists\n"
         << "  --codecs                  list FFmpeg's codecs (enc/dec) and exit\n"
         << "  -v LEVEL                  FFmpeg's messages to show, by FFmpeg's level name:\n"
         << "                            quiet, panic, fatal, error, warning (the default),\n"
         << "                            info, verbose, debug or trace; or a glog verbosity\n"
         << "                            N: FFmpeg's messages from information on appear\n"
         << "                            from 31 on, more of them from 40 (verbose), 48\n"
         << "                            (debug) and 56 (trace)\n"
         << "  --version                 the tool's, the library's and FFmpeg's versions\n"
         << "  -h, --help                this text\n"
         << "\n"
         << "Exit codes:\n"
         << "  0  inspected and read to its end (a damaged file whose damage the reader\n"
         << "     got past included)\n"
         << "  1  internal error\n"
         << "  2  bad command line: unknown option, missing or bad option value, or a\n"
         << "     --repair OUT that is GOOD or BROKEN, or that exists without --force, or a\n"
         << "     --stream N that FILE does not have\n"
         << "  3  FILE is missing or cannot be read (an I/O error while opening)\n"
         << "  4  FILE is not a media file FFmpeg recognises\n"
         << "  5  reading stopped before the end of the file, whatever the reader returned\n"
         << "     (report printed)\n"
         << "  6  --dump-frames, --resample, --subtitles or --repair failed (report printed)\n"
         << "  7  --reference: FILE does not fit the reference, or the reference cannot be used\n"
         << "  8  FFmpeg or the tool ran out of memory on FILE (\"Cannot allocate memory\"; a\n"
         << "     damaged header can ask for more than there is)\n";
    return text.str();
}

}  // namespace inspect
