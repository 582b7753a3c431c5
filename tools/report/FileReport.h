#pragma once

// Prints what the framework sees of a container and its streams, reads every
// packet with the chosen reader, and judges whether the file was read to its
// end.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Input.h"
#include "Options.h"
#include "Readers.h"

namespace inspect {

struct StreamCount {
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
};

/// One pass over the packets.
struct PassResult {
    std::vector<StreamCount> counts;  // every stream, those found while reading included
    unsigned int streamsAtStart = 0;
    int result = 0;  // the reader's last result
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
    int corruptPackets = 0;              // flagged corrupt by the demuxer
    std::int64_t furthestPacketEnd = 0;  // within the file
    bool anyPosition = false;            // some packet said where it came from
    std::int64_t stoppedAt = 0;          // the I/O context's position, within the file
};

/// Reads packets with `reader` until it returns an error, handing each to
/// `onPacket` (may be empty).
PassResult ReadPackets(MediaInput& input, const ReaderEntry& reader, bool showProgress,
                       const std::function<void(AVPacket*)>& onPacket);

/// Whether the file was read to its end, from what the tool saw rather than
/// from the reader's word alone: the reader returned end of file, every read
/// the stream refused was later got past (bytes at or beyond it were
/// delivered afterwards), and, once reads failed, packets came from beyond
/// the furthest failed read and nothing after the furthest byte read while
/// reading packets was left unread (the stream's end came, for a stream
/// without a size).
struct Verdict {
    bool toEnd = false;
    int error = 0;    // when not: the reader's error, or the read error that stopped it
    std::string why;  // when not
};
Verdict Judge(const PassResult& pass, const ByteObserver& observer);

/// Prints the report for `source` on `out` (problems on `err`) and returns
/// the exit code it earned: Ok, ReadError or OutputFailed. Throws ToolError
/// (Unreadable, NotMedia) when there is nothing to report on. `bytesRead`,
/// when given, gets the bytes the input delivered.
ExitCode Inspect(const Source& source, const Options& options, std::ostream& out, std::ostream& err,
                 std::int64_t* bytesRead = nullptr);

}  // namespace inspect
