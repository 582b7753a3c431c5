// SPDX-License-Identifier: MIT
#pragma once

// The --json report: one object per file, fields as docs/json-report.md
// describes them. FFmpeg's own facts carry ffprobe's field names.

extern "C" {
#include <libavformat/avformat.h>
}

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "StreamFacts.h"

namespace inspect {

using Json = nlohmann::ordered_json;

/// The version of the field layout; it changes only when a field changes
/// meaning or goes.
constexpr const char* kJsonSchema = "ffwrapper-inspect/1";

/// The container: format_name, format_long_name, size, nb_streams,
/// nb_programs, probe_score, start_time, duration, bit_rate, tags.
Json FormatJson(const AVFormatContext* ctx, std::int64_t size);

/// One stream: ffprobe's facts, then "framework" with the framework's view.
/// `readPackets`: the packets the packet pass delivered, none without one.
Json StreamJson(const AVFormatContext* ctx, const AVStream* stream, const FrameworkView& view,
                bool appearedWhileReading, std::optional<std::int64_t> readPackets);

/// ffprobe's chapters: id, time_base, start, start_time, end, end_time, tags.
Json ChaptersJson(const AVFormatContext* ctx);

/// ffprobe's programs, with the indexes of their streams.
Json ProgramsJson(const AVFormatContext* ctx);

/// One packet: stream_index, pts, dts, duration, size, pos (null when
/// unset), flags as ffprobe writes them ("K__").
Json PacketJson(const AVPacket* packet);

/// The object a file that could not be inspected gets.
Json FailureJson(const std::string& file, int exitStatus, const std::string& error);

/// `text` as valid UTF-8: each byte that does not belong to a well-formed
/// UTF-8 sequence becomes U+FFFD. Sets `changed` when one did.
std::string ValidUtf8(const std::string& text, bool& changed);

/// `report` as one line of JSON, without the line feed. Text that is not
/// UTF-8 (file names, tags, FFmpeg's messages) is made valid with
/// ValidUtf8, and the exact bytes are listed in "non_utf8" (one entry per
/// string or key changed: its JSON pointer after the change and the bytes
/// in hex), as docs/json-report.md describes. Never throws for the text it
/// is given.
std::string JsonLine(Json report);

}  // namespace inspect
