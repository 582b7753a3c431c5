// SPDX-License-Identifier: MIT
#pragma once

// Exit codes of ffwrapper-inspect and the error that carries one to main.

#include <boost/exception/get_error_info.hpp>

#include <stdexcept>
#include <string>

#include "Fnd/Exception/Exception.h"

namespace inspect {

/// --help lists these.
enum class ExitCode : int {
    Ok = 0,
    Internal = 1,      // an unexpected failure inside the tool or the library
    Usage = 2,         // unknown option, missing or bad option value
    Unreadable = 3,    // FILE is missing or cannot be read
    NotMedia = 4,      // FFmpeg does not recognise FILE as media
    ReadError = 5,     // the report is complete, but reading stopped on an error before the end
    OutputFailed = 6,  // --dump-frames, --resample, --subtitles or --repair could not be done
    Mismatch = 7,      // --reference: the recording does not fit the reference, or it cannot be used
    OutOfMemory = 8,   // FFmpeg or the tool ran out of memory on FILE (a damaged header can ask for too much)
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
