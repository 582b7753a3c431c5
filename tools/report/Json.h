// SPDX-License-Identifier: MIT
#pragma once

// The --json report: one object per file, fields as docs/json-report.md
// describes them. FFmpeg's own facts carry ffprobe's field names.

extern "C" {
#include <libavformat/avformat.h>
}

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace inspect {

using Json = nlohmann::ordered_json;

/// The version of the field layout; it changes only when a field changes
/// meaning or goes.
constexpr const char* kJsonSchema = "ffwrapper-inspect/1";

/// The container: format_name, format_long_name, size, nb_streams,
/// start_time, duration, bit_rate, tags.
Json FormatJson(const AVFormatContext* ctx, std::int64_t size);

/// One stream: ffprobe's facts, then "framework" with the framework's view.
Json StreamJson(const AVFormatContext* ctx, const AVStream* stream, bool appearedWhileReading);

/// One packet: stream_index, pts, dts, duration, size, pos (null when
/// unset), flags as ffprobe writes them ("K__").
Json PacketJson(const AVPacket* packet);

/// The object a file that could not be inspected gets.
Json FailureJson(const std::string& file, int exitStatus, const std::string& error);

}  // namespace inspect
