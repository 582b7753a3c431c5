// SPDX-License-Identifier: MIT
#include "JsonReport.h"

#include <utility>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace inspect {

namespace {

// A negative value means there is no position and becomes null; 0 is a real position and stays 0,
// so -1 gives null and 0 gives 0.
Json Position(std::int64_t at)
{
    return at >= 0 ? Json(at) : Json(nullptr);
}

// Joins two sources: `pass` supplies the corrupt packet count and the unidentified streams,
// `report` everything else. Sections with nothing to list stay as empty arrays, so their keys are
// present in every damage object.
Json DamageJson(const PassResult& pass, const DamageReport& report)
{
    const Verdict& verdict = report.verdict;
    const ContentVerdict& content = report.content;
    const FFmpegComplaints& complaints = report.complaints;
    Json damage;
    damage["read_to_end"] = verdict.toEnd;
    // The reason is dropped once the end was reached, even if `verdict.why` holds text.
    damage["why"] = verdict.toEnd ? Json(nullptr) : Json(verdict.why);
    damage["content"] = content.damaged ? "damaged" : "intact";
    damage["evidence"] = content.evidence;
    Json streams = Json::array();
    for (const StreamDamage& stream : content.streams) {
        Json times = Json::array();
        // Each range becomes a two-element array. The JSON library makes an object from braces
        // only when every element is itself a pair that starts with a string, as in the push_back
        // below.
        for (const auto& range : stream.skippedTimes)
            times.push_back({range.first, range.second});
        streams.push_back({{"index", stream.index},
                           {"skipped_seconds", stream.skippedSeconds},
                           {"skipped_time", times},
                           {"index_missing", stream.indexMissing},
                           {"zeroed_nal_packets", stream.zeroedNal.packets},
                           {"zeroed_nal_first_at", Position(stream.zeroedNal.firstAt)},
                           {"overrun_nal_packets", stream.overrunNal.packets},
                           {"overrun_nal_first_at", Position(stream.overrunNal.firstAt)}});
    }
    damage["streams"] = streams;
    Json failed = Json::array();
    for (const FailedRead& failure : report.failures) {
        failed.push_back({{"position", failure.position},
                          {"error", GetErrorDescriptionFFMPEG(failure.error)},
                          {"while_opening", failure.whileOpening}});
    }
    damage["failed_reads"] = failed;
    Json skipped = Json::array();
    for (const ByteRange& range : report.skipped)
        skipped.push_back({range.begin, range.end});
    damage["skipped"] = skipped;
    Json skippedTime = Json::array();
    for (const auto& range : content.skippedTimes)
        skippedTime.push_back({range.first, range.second});
    damage["skipped_time"] = skippedTime;
    damage["seeks"] = report.seeks;
    damage["unread_tail"] = report.unreadTail >= 0 ? Json(report.unreadTail) : Json(nullptr);
    damage["corrupt_packets"] = pass.corruptPackets;
    Json unidentified = Json::array();
    for (const PassResult::Unidentified& stream : pass.unidentified) {
        // The index is not checked here, so `counts` must have an entry for every unidentified
        // stream.
        const StreamCount& count = pass.counts[stream.index];
        unidentified.push_back(
            {{"index", stream.index}, {"codec_type", stream.kind}, {"packets", count.packets}, {"bytes", count.bytes}});
    }
    damage["unidentified_streams"] = unidentified;
    damage["ffmpeg_errors"] = complaints.errors;
    damage["ffmpeg_warnings"] = complaints.warnings;
    damage["ffmpeg_messages"] = complaints.first;
    if (const std::optional<PlainPass>& plain = report.plain) {
        damage["plain"] = {
            {"packets", plain->packets}, {"bytes", plain->bytes}, {"result", GetErrorDescriptionFFMPEG(plain->result)}};
    } else {
        damage["plain"] = nullptr;
    }
    return damage;
}

// Expects `timeBases` to be at least as long as `counts`, since both are read with the same index.
Json ReadingJson(const PassResult& pass, const ReaderEntry& reader)
{
    Json reading;
    reading["reader"] = reader.name;
    reading["function"] = reader.function;
    reading["result"] = GetErrorDescriptionFFMPEG(pass.result);
    reading["end_of_file"] = pass.result == AVERROR_EOF;
    reading["packets"] = pass.packets;
    reading["bytes"] = pass.bytes;
    Json streams = Json::array();
    for (std::size_t i = 0; i < pass.counts.size(); ++i) {
        const StreamCount& count = pass.counts[i];
        const double seconds = count.MeasuredSeconds(pass.timeBases[i]);
        // The entry carries no index of its own: its place in the array is the stream's index, so
        // no stream may be left out or reordered.
        Json stream;
        stream["packets"] = count.packets;
        stream["bytes"] = count.bytes;
        stream["key_packets"] = count.keyPackets;
        stream["longest_gop"] = count.longestGop;
        stream["min_size"] = count.minSize >= 0 ? Json(count.minSize) : Json(nullptr);
        stream["max_size"] = count.maxSize >= 0 ? Json(count.maxSize) : Json(nullptr);
        stream["measured_duration"] = seconds >= 0 ? Json(seconds) : Json(nullptr);
        // Stricter than the test for measured_duration: a length of 0 is reported as 0 there but
        // gives null here, which avoids dividing by zero. The fraction is cut off: 1000 bytes in 3
        // seconds give 8000 / 3, written as 2666.
        stream["bit_rate"] = seconds > 0 ? Json(static_cast<std::int64_t>(count.bytes * 8 / seconds)) : Json(nullptr);
        stream["unset_dts"] = count.unsetDts;
        stream["non_monotonic_dts"] = count.nonMonotonic;
        stream["gaps"] = count.gaps;
        streams.push_back(stream);
    }
    reading["streams"] = streams;
    reading["furthest_packet_end"] = pass.furthestPacketEnd;
    reading["stopped_at"] = pass.stoppedAt;
    return reading;
}

}  // namespace

// Keys appear in the order they are assigned, because Json is an ordered type; moving a line moves
// the field in the output.
Json ReportJson(const FileReport& report, Json packets)
{
    const AVFormatContext* ctx = report.ctx;
    Json json;
    json["schema"] = kJsonSchema;
    // May hold bytes that are not UTF-8. The JSON library checks text when it is written out, not
    // when it is stored, so JsonLine can still repair it.
    json["file"] = report.file;
    json["exit_status"] = static_cast<int>(report.code);
    json["error"] = report.error.empty() ? Json(nullptr) : Json(report.error);
    json["format"] = FormatJson(ctx, report.size);
    json["programs"] = ProgramsJson(ctx);
    json["chapters"] = ChaptersJson(ctx);
    Json streams = Json::array();
    for (const StreamReport& stream : report.streams) {
        std::optional<std::int64_t> read;
        // Without a pass `read` stays empty, which differs from a count of 0. With one, `counts`
        // must reach the index of every stream, including those that appeared while reading.
        if (report.pass) read = report.pass->counts[static_cast<std::size_t>(stream.stream->index)].packets;
        streams.push_back(StreamJson(ctx, stream.stream, stream.framework, stream.appearedWhileReading, read));
    }
    json["streams"] = streams;
    // Only null leaves the key out; an empty array is still written as [].
    if (!packets.is_null()) json["packets"] = std::move(packets);
    // A report with a pass must also have its reader set, as it is dereferenced unchecked.
    json["reading"] = report.pass ? ReadingJson(*report.pass, *report.reader) : Json(nullptr);
    // Damage likewise requires a pass.
    json["damage"] = report.damage ? DamageJson(*report.pass, *report.damage) : Json(nullptr);
    return json;
}

// Converts the packet at once, so nothing here refers to it after the call. Memory grows with each
// packet until Concluded.
void JsonReport::Packet(const AVPacket* packet)
{
    m_packets.push_back(PacketJson(packet));
}

void JsonReport::Concluded(const FileReport& report)
{
    // The list is moved, not copied, so it can be printed only once.
    m_out << JsonLine(ReportJson(report, m_listsPackets ? std::move(m_packets) : Json(nullptr))) << "\n";
}

}  // namespace inspect
