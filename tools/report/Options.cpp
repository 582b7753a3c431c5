#include "Options.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace inspect {

namespace {

constexpr int kMaxRate = 768000;
constexpr int kMaxFrames = 100000;
constexpr int kMaxVerbosity = 1000;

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

Reader ParseReader(const std::string& text)
{
    if (text == "fixed") return Reader::Fixed;
    if (text == "new") return Reader::New;
    if (text == "plain") return Reader::Plain;
    throw UsageError("--reader: '" + text + "' is not one of fixed, new, plain");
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
    bool haveFile = false;
    bool inspectOptions = false;
    auto setFile = [&](const std::string& file) {
        if (haveFile)
            throw UsageError("only one FILE can be inspected at a time (got '" + options.file + "' and '" + file +
                             "')");
        if (file.empty()) throw UsageError("FILE is an empty name");
        options.file = file;
        haveFile = true;
    };

    ArgCursor args(argc, argv);
    while (args.Next()) {
        const std::string& arg = args.Arg();
        if (arg == "-h" || arg == "--help") {
            args.NoValue();
            options.help = true;
        } else if (arg == "--reader") {
            options.reader = ParseReader(args.Value());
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
        } else if (arg == "-v") {
            options.verbosity = ParseNumber(arg, args.Value(), 0, kMaxVerbosity);
        } else if (arg.rfind("-v", 0) == 0 && arg.size() > 2 && arg[2] != '-') {
            options.verbosity = ParseNumber("-v", arg.substr(2), 0, kMaxVerbosity);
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

    if (options.help) return options;
    if (options.codecs && (haveFile || inspectOptions)) {
        throw UsageError("--codecs lists the codecs and takes no FILE or inspection options");
    }
    if (!options.repairOut.empty() && options.reference.empty()) throw UsageError("--repair goes with --reference");
    if (!options.reference.empty() && (!haveFile || inspectOptions || options.codecs)) {
        throw UsageError("--reference GOOD recovers one FILE and takes no other option but --repair");
    }
    if (options.dumpFrames > 0 && options.outDir.empty()) throw UsageError("--dump-frames needs --out DIR");
    if (options.dumpFrames == 0 && !options.outDir.empty()) throw UsageError("--out only goes with --dump-frames N");
    if (!options.outDir.empty() && !IsDirectory(options.outDir)) {
        throw UsageError("--out: '" + options.outDir + "' is not an existing directory");
    }
    return options;
}

const char* ReaderName(Reader reader)
{
    switch (reader) {
    case Reader::Fixed:
        return "fixed (av_read_frame_fixed)";
    case Reader::New:
        return "new (av_read_frame_fixed_new)";
    case Reader::Plain:
        return "plain (av_read_frame)";
    }
    return "?";
}

std::string HelpText(const std::string& program)
{
    std::ostringstream text;
    text << "Usage: " << program << " [options] [FILE]\n"
         << "       " << program << " --reference GOOD BROKEN [--repair OUT]\n"
         << "\n"
         << "Looks at a media file the way the framework sees it through libFFWrapper:\n"
         << "streams with their framework codec ids, container tags, encoder and decoder\n"
         << "choice, formats and channel layouts, then reads every packet. Without FILE it\n"
         << "first makes a short demo clip (video and audio, Matroska) and inspects that.\n"
         << "\n"
         << "Options:\n"
         << "  --reader fixed|new|plain  packet reader: av_read_frame_fixed (default),\n"
         << "                            av_read_frame_fixed_new, or FFmpeg's av_read_frame\n"
         << "  --packets                 print every packet\n"
         << "  --dump-frames N --out DIR decode the first N video frames and write them to\n"
         << "                            DIR as BMP files (DIR must exist; N from 1 to " << kMaxFrames << ")\n"
         << "  --resample RATE           decode the first audio stream and resample it to\n"
         << "                            RATE Hz, planar float, same layout (1 to " << kMaxRate << ")\n"
         << "  --reference GOOD          FILE is an MP4/QuickTime recording whose index was\n"
         << "                            never written: recover its samples with GOOD, a\n"
         << "                            finished recording of the same settings\n"
         << "  --repair OUT              with --reference: write the recovered file to OUT\n"
         << "  --codecs                  list FFmpeg's codecs (enc/dec) and exit\n"
         << "  -v N                      glog verbosity; FFmpeg's informational messages\n"
         << "                            appear from 31 on\n"
         << "  -h, --help                this text\n"
         << "\n"
         << "Exit codes:\n"
         << "  0  inspected (a damaged file that could be read to its end included)\n"
         << "  1  internal error\n"
         << "  2  bad command line: unknown option, missing or bad option value\n"
         << "  3  FILE is missing or cannot be read\n"
         << "  4  FILE is not a media file FFmpeg recognises\n"
         << "  5  reading stopped on an error before the end of the file (report printed)\n"
         << "  6  --dump-frames, --resample or --repair could not be done (report printed)\n"
         << "  7  --reference: FILE does not fit the reference, or the reference cannot be used\n";
    return text.str();
}

}  // namespace inspect
