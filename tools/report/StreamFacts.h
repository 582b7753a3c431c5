// SPDX-License-Identifier: MIT
#pragma once

// What the framework makes of a container and its streams.

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include <optional>
#include <string>

namespace inspect {

/// Largest term of a reduced display aspect, as FFmpeg's own stream dump
/// bounds it.
constexpr int kAspectTermMax = 1024 * 1024;

/// The framework codec text id of `id`; none when the framework's tables lack
/// it.
std::optional<std::string> FrameworkCodec(AVCodecID id);

/// The channel layout the framework can use for `layout`: its own mask, or,
/// when FFmpeg gives no mask (unspecified order), FFmpeg's default layout for
/// the channel count, as FFmpeg's own tools take it; `defaulted` says which.
/// False when there is none the framework supports.
bool UsableLayout(const AVChannelLayout& layout, std::uint64_t& mask, bool& defaulted);

/// `value` on one line: backslash, line feed, carriage return and tab
/// become a backslash followed by \, n, r and t.
std::string Escaped(const std::string& value);

/// The framework's view, each as the reports show it.
/// The container tag looked up in the table of the stream's kind.
std::string TagMeaning(std::uint32_t tag, AVMediaType type, const std::optional<std::string>& streamCodec);
bool IsMp4Family(const AVFormatContext* ctx);
std::string Mp4ObjectType(const std::string& codecText);
std::string EncoderChoice(const std::string& codecText);
std::string DecoderChoice(AVMediaType type, AVCodecID id);
std::string FrameworkLayoutText(const AVCodecParameters* par);

/// The framework's view of one stream, worked out once for every report.
struct FrameworkView {
    std::optional<std::string> codec;          // FrameworkCodec; none when unknown to the framework
    std::string containerTag;                  // TagMeaning
    std::optional<std::string> mp4ObjectType;  // MP4 family and a codec the framework knows only
    std::string encoder;                       // EncoderChoice, or why there is none
    std::string decoder;                       // DecoderChoice
    std::optional<std::string> layout;         // FrameworkLayoutText, audio only
};
FrameworkView ViewOf(const AVFormatContext* ctx, const AVStream* stream);

/// `ts` in seconds, as close as a double gets: the quotient ts*num/den
/// rounded once (ts * av_q2d(base) rounds twice and 300.021 s would come out
/// as 300.02099999999996).
double ExactSeconds(std::int64_t ts, AVRational base);

/// FFmpeg's profile name, else its number, as ffprobe gives it (VP8's "0");
/// none when the profile is unknown.
std::optional<std::string> ProfileText(const AVCodecParameters* par);

/// The stream's id as ffprobe shows it ("0x100"), for formats whose ids mean
/// something (MPEG-TS PIDs, MPEG-PS stream ids); none for the others.
bool ShowsStreamIds(const AVFormatContext* ctx);

}  // namespace inspect
