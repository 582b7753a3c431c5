// SPDX-License-Identifier: MIT
#pragma once

// One file's report as data: the container and its streams with the
// framework's view of each, what the packet pass counted, the verdicts on
// it with their evidence, and the exit code they earn. The counting and
// verdict code fills it once; the text and the JSON renderers only format
// it.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Content.h"
#include "Errors.h"
#include "Input.h"
#include "LogCount.h"
#include "Pass.h"
#include "Readers.h"
#include "StreamFacts.h"

namespace inspect {

/// One stream the report lists.
struct StreamReport {
    /// FFmpeg's own facts of the stream (parameters, tags, side data); the
    /// input owns it and it stays valid while the report is rendered.
    const AVStream* stream = nullptr;
    FrameworkView framework;
    bool appearedWhileReading = false;
};

/// What the plain reader's pass of --compare delivered.
struct PlainPass {
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
    int result = 0;
};

/// Whether the file was read to its end and its content is whole, with what
/// the input saw on the way.
struct DamageReport {
    Verdict verdict;
    ContentVerdict content;
    std::vector<FailedRead> failures;  // reads the input refused, opening included
    std::vector<ByteRange> skipped;    // bytes the pass seeked over and never read
    int seeks = 0;                     // while reading packets
    std::int64_t unreadTail = -1;      // bytes never read after furthestRead; -1: the size is unknown
    std::int64_t furthestRead = 0;     // the furthest byte read while reading packets
    FFmpegComplaints complaints;       // of the whole inspection
    std::optional<PlainPass> plain;    // with --compare
};

struct FileReport {
    std::string file;
    /// FFmpeg's own facts of the container; the input owns it.
    const AVFormatContext* ctx = nullptr;
    std::int64_t size = -1;  // -1: unknown
    /// The streams found at opening; once the pass has run, every stream
    /// but those it found unidentified, taken again since the demuxer may
    /// have added or filled some.
    std::vector<StreamReport> streams;
    const ReaderEntry* reader = nullptr;  // the pass's reader; null when no packet is read
    std::optional<PassResult> pass;
    std::optional<DamageReport> damage;
    ExitCode code = ExitCode::Ok;
    /// Why `code` is not Ok, as standard error and JSON's "error" say it;
    /// empty when it is, or when the failed output already said why.
    std::string error;
};

/// The report on `input` as opened, before any packet is read.
FileReport OpenedReport(const std::string& file, MediaInput& input);

/// Adds the pass over `input` (with `report.reader`) and its verdicts;
/// `complaints` are those of the whole inspection, `plain` the plain
/// reader's pass of --compare.
void AddPass(FileReport& report, PassResult pass, const MediaInput& input, const FFmpegComplaints& complaints,
             const std::optional<PlainPass>& plain);

/// Sets the exit code and its message: Usage when `--stream` named no
/// stream even after the pass (`wantedStream`, -1 when none was named),
/// then ReadError (OutOfMemory) when the file was not read to its end,
/// OutputFailed when `outputFailed`, Damaged when its content is damaged.
void Conclude(FileReport& report, int wantedStream, bool outputFailed);

/// "--stream 5: 'clip.ts' has no stream 5 (streams 0 to 1)"
std::string NoSuchStream(int wanted, const std::string& file, const AVFormatContext* ctx);

/// What renders a report as it is built: the text report prints each part as
/// soon as it is known, the JSON one prints one object at the end.
class ReportRenderer {
public:
    virtual ~ReportRenderer() = default;
    /// The container and its streams are known.
    virtual void Opened(const FileReport&) {}
    /// The packet pass is about to start.
    virtual void Reading(const FileReport&) {}
    /// A packet the report lists (--packets and the selection).
    virtual void Packet(const AVPacket*) {}
    /// The pass and its verdicts are in.
    virtual void Read(const FileReport&) {}
    /// The exit code is known: nothing more comes.
    virtual void Concluded(const FileReport&) {}
};

}  // namespace inspect
