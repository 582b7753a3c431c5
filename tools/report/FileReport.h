#pragma once

// Opens a container on a framework input stream through the library's I/O
// callbacks, prints what the framework sees, and reads every packet.

#include <cstdint>
#include <ostream>
#include <string>

#include "Errors.h"
#include "Fnd/IO/Stream.h"
#include "Options.h"
#include "Owners.h"

namespace inspect {

/// A demuxer reading `stream` through FFReadCallback and FFSeekRCallback.
class MediaInput {
public:
    /// `name` is the file name FFmpeg may use as a probing hint. Throws
    /// ToolError (NotMedia) when FFmpeg does not recognise the data or finds
    /// no stream in it.
    MediaInput(Kelbrin::IInputStream& stream, const std::string& name);

    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    AVFormatContext* Context() const { return m_context.get(); }
    /// The stream's size, or -1 when it cannot say.
    std::int64_t Size() const { return m_size; }
    /// A warning from stream probing, empty when there was none.
    const std::string& ProbeWarning() const { return m_probeWarning; }

private:
    // Declared after the I/O context, so closed before it: closing the
    // demuxer may still touch the I/O context.
    IOContextPtr m_io;
    InputContextPtr m_context;
    std::int64_t m_size;
    std::string m_probeWarning;
};

/// Prints the report for `stream` on `out` (problems on `err`) and returns
/// the exit code it earned: Ok, ReadError or OutputFailed.
ExitCode Inspect(Kelbrin::IInputStream& stream, const std::string& name, const Options& options, std::ostream& out,
                 std::ostream& err);

}  // namespace inspect
