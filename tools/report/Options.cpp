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
#include <functional>
#include <sstream>
#include <vector>

namespace inspect {

namespace {

// Far above any audio rate in use (768 kHz is studio converters' highest
// PCM rate), so a typo cannot ask the resampler for gigabytes.
constexpr int kMaxRate = 768000;
// Frames --dump-frames may write, and the --every step: enough for any
// look at a file, far from filling a disk with bitmaps by a typo.
constexpr int kMaxFrames = 100000;
// From 56 (AV_LOG_TRACE) on more verbosity shows no more of FFmpeg; the
// bound leaves room for glog's own levels without taking any int.
constexpr int kMaxVerbosity = 1000;
// Threads --jobs starts; reading is I/O bound long before that.
constexpr int kMaxJobs = 64;
// Stream indices: FFmpeg's demuxers cap a file's streams far below this
// (max_streams defaults to 1000).
constexpr int kMaxStream = 65535;
// Lengths of a number, an offset and seconds: 10 digits always fit a long
// long, so strtoll never overflows before the range check; 18 digits fit
// an int64_t; 16 characters are more than any file's time needs.
constexpr std::size_t kMaxNumberDigits = 10;
constexpr std::size_t kMaxOffsetDigits = 18;
constexpr std::size_t kMaxSecondsChars = 16;

int ParseNumber(const std::string& option, const std::string& text, int low, int high)
{
    bool digits = !text.empty() && text.size() <= kMaxNumberDigits;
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
    if (text.empty() || text.size() > kMaxOffsetDigits) return false;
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
    bool valid = !text.empty() && text.size() <= kMaxSecondsChars && text != ".";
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
void ParseVerbosity(Options& options, const std::string& option, const std::string& text)
{
    int level = 0;
    if (!LogLevelByName(text, level)) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
            std::string names;
            for (const LevelName& entry : kLevelNames)
                names += std::string(names.empty() ? "" : ", ") + entry.name;
            throw UsageError(option + ": '" + text + "' is neither a number from 0 to " +
                             std::to_string(kMaxVerbosity) + " nor one of " + names);
        }
        options.verbosity = ParseNumber(option, text, 0, kMaxVerbosity);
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

// What an option does with its value; `option` is its name, for messages.
using Setter = std::function<void(Options& options, const std::string& option, const std::string& value)>;

Setter Switch(bool Options::*field)
{
    return [field](Options& options, const std::string&, const std::string&) { options.*field = true; };
}

Setter Number(int Options::*field, int low, int high)
{
    return [=](Options& options, const std::string& option, const std::string& value) {
        options.*field = ParseNumber(option, value, low, high);
    };
}

Setter Seconds(double TimeWindow::*field)
{
    return [field](Options& options, const std::string& option, const std::string& value) {
        options.window.*field = ParseSeconds(option, value);
    };
}

// A file or directory name, which may not be empty; `what` names it in the
// message ("a file").
Setter Name(std::string Options::*field, const char* what)
{
    return [=](Options& options, const std::string& option, const std::string& value) {
        if (value.empty()) throw UsageError(option + " needs " + what);
        options.*field = value;
    };
}

// A value that `parse` checks and turns into the field's type.
template <class T>
Setter Parsed(T Options::*field, T (*parse)(const std::string&))
{
    return [=](Options& options, const std::string&, const std::string& value) { options.*field = parse(value); };
}

// One of two words; the first is what leaving the option out means.
Setter Choice(std::string Options::*field, const char* first, const char* second)
{
    return [=](Options& options, const std::string& option, const std::string& value) {
        if (value != first && value != second)
            throw UsageError(option + " is " + first + " or " + second + ", not '" + value + "'");
        options.*field = value;
    };
}

// Inspection options shape the report, so --codecs and --reference, which
// make none, refuse them; the others choose what the tool does.
enum class Scope { Inspection, Tool };

// One option: how it is spelt, what it sets and what --help says of it.
struct OptionRow {
    const char* name;      // "--jobs"
    const char* argument;  // what --help calls its value; null: the option takes none
    Scope scope;
    Setter set;
    std::string help;                  // empty: --help lists it with the row before ("--start S --duration D")
    std::string more = std::string();  // lines of their own after the text (one per --reader value)
    const char* alias = nullptr;       // a short spelling ("-h")
};

// Column at which --help's texts start, and the width it wraps them to.
constexpr std::size_t kHelpColumn = 28;
constexpr std::size_t kHelpWidth = 79;

// Every option, in the order --help lists them: parsing and --help both
// walk this table, so a new option is one row here and its field in Options.
std::vector<OptionRow> OptionTable()
{
    return {
        {"--reader", "NAME", Scope::Inspection, Parsed(&Options::reader, ParseReader),
         "the packet reader, one of these:", ReaderHelp(kHelpColumn)},
        {"--fail-range", "A:B", Scope::Inspection, Parsed(&Options::failRange, ParseFailRange),
         "reads of bytes A to B-1 fail, as on a disk with bad sectors (watch the reader cross them)"},
        {"--allow-nested", "PROTOCOLS", Scope::Inspection, Parsed(&Options::allowNested, ParseProtocols),
         "let the demuxer open files other than FILE through these FFmpeg protocols (comma-separated, such as "
         "file or file,http): HLS segments, concat lists, image sequences; by default it opens nothing but FILE, "
         "and a file that asks for more is refused"},
        {"--compare", nullptr, Scope::Inspection, Switch(&Options::compare),
         "read a second time with plain av_read_frame and show what the reader delivered beyond it"},
        {"--jobs", "N", Scope::Inspection, Number(&Options::jobs, 1, kMaxJobs),
         "inspect up to N FILEs at once, one thread each (1 to " + std::to_string(kMaxJobs) + ", default 1)"},
        {"--headers-only", nullptr, Scope::Inspection, Switch(&Options::headersOnly),
         "what probing finds (container, streams, the framework's view) without reading the packets"},
        {"--packets", nullptr, Scope::Inspection, Switch(&Options::packets), "print every packet"},
        {"--json", nullptr, Scope::Inspection, Switch(&Options::json),
         std::string("print one JSON object instead of the text report (fields: ") + FFWRAPPER_DOCDIR +
             "/json-report.md)"},
        {"--dump-frames", "N", Scope::Inspection, Number(&Options::dumpFrames, 1, kMaxFrames),
         "decode the first N video frames and write them to DIR as BMP files (DIR must exist; N from 1 to " +
             std::to_string(kMaxFrames) + "), named frame-s<stream>-<time>ms_<n>_key=<0|1>.bmp"},
        {"--out", "DIR", Scope::Inspection, Name(&Options::outDir, "a directory"), ""},
        {"--resample", "RATE", Scope::Inspection, Number(&Options::resampleRate, 1, kMaxRate),
         "decode the first audio stream and resample it to RATE Hz, planar float, same layout (1 to " +
             std::to_string(kMaxRate) + ")"},
        {"--subtitles", nullptr, Scope::Inspection, Switch(&Options::subtitles),
         "list subtitle events (text as text; bitmaps written to --out DIR as sub-s<stream>-<time>ms_000_key=1.bmp)"},
        {"--stream", "N", Scope::Inspection, Number(&Options::stream, 0, kMaxStream),
         "the stream to dump, resample or list packets of (default: the first video, the first audio, all)"},
        {"--start", "S", Scope::Inspection, Seconds(&TimeWindow::start),
         "only frames, samples and packets from S seconds after the file's start, for D seconds (the whole file is "
         "still read)"},
        {"--duration", "D", Scope::Inspection, Seconds(&TimeWindow::duration), ""},
        {"--every", "N", Scope::Inspection, Number(&Options::every, 1, kMaxFrames), "dump every Nth decoded frame"},
        {"--reference", "GOOD", Scope::Tool, Name(&Options::reference, "a file"),
         "FILE is an MP4/QuickTime recording whose index was never written: recover its samples with GOOD, a "
         "finished recording of the same settings"},
        {"--repair", "OUT", Scope::Tool, Name(&Options::repairOut, "a file"),
         "with --reference: write the recovered file to OUT, which must not be GOOD or BROKEN (nor a link to them) "
         "and must not exist; the file is written beside OUT under a temporary name and renamed to OUT once "
         "complete, so a failed or interrupted repair leaves OUT as it was"},
        {"--force", nullptr, Scope::Tool, Switch(&Options::force), "with --repair: replace OUT when it exists"},
        {"--lost-time", "close|keep", Scope::Tool, Choice(&Options::lostTime, "close", "keep"),
         "with --reference: after damage every stream goes on from one time, so they stay in step; close (the "
         "default) closes up the time the damage held, keep keeps it as a gap, estimated from the recording's byte "
         "rate"},
        {"--undecodable", "keep|drop", Scope::Tool, Choice(&Options::undecodable, "keep", "drop"),
         "with --reference: pictures after damage up to the next key picture, which may refer to lost ones and then "
         "decode with errors: keep them (the default) or drop them (counted as skipped; their time passes)"},
        {"--tracks-of-reference", nullptr, Scope::Tool, Switch(&Options::tracksOfReference),
         "with --reference: recover the tracks GOOD has even when BROKEN holds a track GOOD lacks (without it such "
         "a pair does not fit: exit 7)"},
        {"--codecs", nullptr, Scope::Tool, Switch(&Options::codecs), "list FFmpeg's codecs (enc/dec) and exit"},
        {"-v", "LEVEL", Scope::Tool, ParseVerbosity,
         "FFmpeg's messages to show, by FFmpeg's level name: quiet, panic, fatal, error, warning (the default), "
         "info, verbose, debug or trace; or a glog verbosity N: FFmpeg's messages from information on appear from " +
             std::to_string(kFFmpegVerbosity) + " on, more of them from " + std::to_string(AV_LOG_VERBOSE) +
             " (verbose), " + std::to_string(AV_LOG_DEBUG) + " (debug) and " + std::to_string(AV_LOG_TRACE) +
             " (trace)"},
        {"--version", nullptr, Scope::Tool, Switch(&Options::version),
         "the tool's, the library's and FFmpeg's versions"},
        {"--help", nullptr, Scope::Tool, Switch(&Options::help), "this text", std::string(), "-h"},
    };
}

// The row `arg` names, or null. A short option may carry its value
// attached ("-v3"), which then goes to `value`.
const OptionRow* FindOption(const std::vector<OptionRow>& table, const std::string& arg, std::string& value,
                            bool& attached)
{
    for (const OptionRow& row : table) {
        if (arg == row.name || (row.alias && arg == row.alias)) return &row;
    }
    for (const OptionRow& row : table) {
        const std::string name = row.name;
        const bool shortOption = name.size() == 2 && name[0] == '-' && name[1] != '-';
        if (shortOption && row.argument && arg.size() > 2 && arg.compare(0, 2, name) == 0 && arg[2] != '-') {
            value = arg.substr(2);
            attached = true;
            return &row;
        }
    }
    return nullptr;
}

// `text` broken between words into lines of at most kHelpWidth characters,
// the first one going on from column `from`, the others starting at
// column `indent`. Each line ends with a newline.
std::string Wrapped(const std::string& text, std::size_t from, std::size_t indent)
{
    std::string out;
    std::size_t column = from;
    bool lineEmpty = true;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (!lineEmpty && column + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + "\n";
}

// "  --start S --duration D  only frames, ..." for each row with a text of
// its own, the rows without one named beside it.
std::string OptionsHelp(const std::vector<OptionRow>& table)
{
    std::string text;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const OptionRow& row = table[i];
        std::string label = std::string("  ") + (row.alias ? std::string(row.alias) + ", " : "") + row.name;
        if (row.argument) label += std::string(" ") + row.argument;
        for (std::size_t next = i + 1; next < table.size() && table[next].help.empty(); ++next) {
            label += std::string(" ") + table[next].name;
            if (table[next].argument) label += std::string(" ") + table[next].argument;
        }
        if (row.help.empty()) continue;
        if (label.size() + 2 <= kHelpColumn) {
            label.resize(kHelpColumn, ' ');
        } else {
            label += "\n" + std::string(kHelpColumn, ' ');
        }
        text += label + Wrapped(row.help, kHelpColumn, kHelpColumn) + row.more;
    }
    return text;
}

}  // namespace

Options ParseOptions(int argc, const char* const argv[])
{
    Options options;
    bool inspectOptions = false;
    auto setFile = [&](const std::string& file) {
        if (file.empty()) throw UsageError("FILE is an empty name");
        options.files.push_back(file);
    };

    const std::vector<OptionRow> table = OptionTable();
    ArgCursor args(argc, argv);
    while (args.Next()) {
        const std::string& arg = args.Arg();
        std::string attached;
        bool isAttached = false;
        const OptionRow* row = FindOption(table, arg, attached, isAttached);
        if (row) {
            if (!row->argument) {
                args.NoValue();
                row->set(options, row->name, std::string());
            } else {
                row->set(options, row->name, isAttached ? attached : args.Value());
            }
            inspectOptions = inspectOptions || row->scope == Scope::Inspection;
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
    if ((!options.lostTime.empty() || !options.undecodable.empty()) && options.reference.empty())
        throw UsageError("--lost-time and --undecodable go with --reference");
    if (options.tracksOfReference && options.reference.empty())
        throw UsageError("--tracks-of-reference goes with --reference");
    if (!options.reference.empty() && (options.files.size() != 1 || inspectOptions || options.codecs)) {
        throw UsageError(
            "--reference GOOD recovers one FILE and takes no other option but --repair, --force, --lost-time, "
            "--undecodable and --tracks-of-reference");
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

std::string VersionText()
{
    std::ostringstream text;
    text << kProgram << " " << FFWRAPPER_VERSION << "\n"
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

std::string HelpText()
{
    std::string worstFirst;
    for (const ExitCode code : kWorstFirst)
        worstFirst += (worstFirst.empty() ? "" : ", ") + std::to_string(static_cast<int>(code));
    const std::string program = kProgram;
    std::string text = "Usage: " + program + " [options] [FILE...]\n" +                               //
                       "  or:  " + program + " --reference GOOD BROKEN [--repair OUT [--force]]\n" +  //
                       "  or:  " + program + " --codecs\n" +                                          //
                       "  or:  " + program + " --version\n" +                                         //
                       "  or:  " + program + " --help\n" +                                            //
                       "\n";
    text += Wrapped(
        "Looks at a media file the way the framework sees it through libFFWrapper: streams with their framework "
        "codec ids, container tags, encoder and decoder choice, formats and channel layouts, then reads every "
        "packet. Without FILE it first makes a short demo clip (video and audio, Matroska) and inspects that. FILE "
        "- reads standard input; pipes, FIFOs and standard input are read forward only. A directory stands for "
        "the files in it (not below it). Several FILEs get one report each (with --json one line each) in the "
        "order given, and the exit status is the worst of theirs, in this order from the worst: " +
            worstFirst + ".",
        0, 0);
    text += "\nOptions:\n" + OptionsHelp(OptionTable()) + "\nExit codes:\n";
    for (const ExitCodeMeaning& exit : kExitCodeMeanings) {
        const std::string code = "  " + std::to_string(static_cast<int>(exit.code)) + "  ";
        text += code + Wrapped(exit.meaning, code.size(), code.size());
    }
    return text;
}

}  // namespace inspect
