// SPDX-License-Identifier: MIT
#pragma once

// Exit codes of ffwrapper-inspect and the error that carries one to main.

#include <boost/exception/get_error_info.hpp>

#include <stdexcept>
#include <string>

#include "Fnd/Exception/Exception.h"

namespace inspect {

/// The name the tool's messages and --help go by.
constexpr const char* kProgram = "ffwrapper-inspect";

/// What each means: kExitCodeMeanings.
enum class ExitCode : int {
    Ok = 0,
    Internal = 1,
    Usage = 2,
    Unreadable = 3,
    NotMedia = 4,
    ReadError = 5,
    OutputFailed = 6,
    Mismatch = 7,
    OutOfMemory = 8,
    Damaged = 9,
};

struct ExitCodeMeaning {
    ExitCode code;
    const char* meaning;
};

/// The exit codes as --help explains them.
constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {ExitCode::Ok, "inspected, read to its end, and nothing of its content is missing"},
    {ExitCode::Internal, "internal error"},
    {ExitCode::Usage,
     "bad command line: unknown option, missing or bad option value, or a --repair OUT that is GOOD or BROKEN, "
     "or that exists without --force, or a --stream N that FILE does not have"},
    {ExitCode::Unreadable, "FILE is missing or cannot be read (an I/O error while opening)"},
    {ExitCode::NotMedia, "FILE is not a media file FFmpeg recognises"},
    {ExitCode::ReadError, "reading stopped before the end of the file, whatever the reader returned (report printed)"},
    {ExitCode::OutputFailed, "--dump-frames, --resample, --subtitles or --repair failed (report printed)"},
    {ExitCode::Mismatch, "--reference: FILE does not fit the reference, or the reference cannot be used"},
    {ExitCode::OutOfMemory,
     "FFmpeg or the tool ran out of memory on FILE (\"Cannot allocate memory\"; a damaged header can ask for more "
     "than there is)"},
    {ExitCode::Damaged,
     "read to its end, but its content is damaged: reads failed, a stream lost time, packets its index or its "
     "duration promised never came, or FFmpeg logged an error (report printed, the evidence under Damage)"},
};

/// The exit status of several FILEs is the worst of theirs, in this order:
/// the tool's own failure first, then what went wrong in a file that was
/// reported on (a read that stopped before damaged content read to its
/// end), then the files that could not be (running out of memory is one
/// file's trouble, not the tool's).
constexpr ExitCode kWorstFirst[] = {
    ExitCode::Internal,    ExitCode::Mismatch, ExitCode::OutputFailed, ExitCode::ReadError, ExitCode::Damaged,
    ExitCode::OutOfMemory, ExitCode::NotMedia, ExitCode::Unreadable,   ExitCode::Usage,     ExitCode::Ok,
};

/// A failure the user should see as one line, ending the tool with `code`.
class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    ExitCode Code() const { return m_code; }

private:
    ExitCode m_code;
};

/// "'<file>' ...: Cannot allocate memory", what a file that ran FFmpeg or
/// the tool out of memory gets.
inline std::string OutOfMemoryText(const std::string& file)
{
    return "'" + file +
           "' cannot be inspected: Cannot allocate memory (a damaged header can ask for more than there is)";
}

/// One line for the user: a framework exception's TagDescription, else the
/// first line of what() (standard errors of the library carry the call stack
/// after it).
inline std::string ErrorText(const std::exception& e)
{
    if (const auto* framework = dynamic_cast<const Kelbrin::Exception*>(&e)) {
        const std::string* description = boost::get_error_info<Kelbrin::TagDescription>(*framework);
        if (description) return *description;
    }
    const std::string what = e.what();
    return what.substr(0, what.find('\n'));
}

}  // namespace inspect
