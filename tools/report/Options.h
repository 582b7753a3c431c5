#pragma once

// Command line of ffwrapper-inspect.

#include <stdexcept>
#include <string>

#include "Errors.h"

namespace inspect {

enum class Reader { Fixed, New, Plain };

struct Options {
    std::string file;  // empty: inspect a demo clip made on the spot
    Reader reader = Reader::Fixed;
    bool packets = false;
    bool codecs = false;
    bool help = false;
    int dumpFrames = 0;  // 0: no dump
    std::string outDir;
    int resampleRate = 0;  // 0: no resampling
    int verbosity = 0;
    std::string reference;  // --reference: recover FILE with this finished recording
    std::string repairOut;  // --repair: write the finished file here
};

/// A command line the tool cannot run; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Parses argv. Throws UsageError for an unknown option, a missing or bad
/// value, a second FILE or an option that needs another one.
Options ParseOptions(int argc, const char* const argv[]);

/// The text --help prints.
std::string HelpText(const std::string& program);

const char* ReaderName(Reader reader);

}  // namespace inspect
