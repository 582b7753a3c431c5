// SPDX-License-Identifier: MIT
#include "Content.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "StreamFacts.h"

namespace inspect {

namespace {

// Containers and FFmpeg agree on their own length to a few packets; a
// shortfall beyond this (and beyond the last packet's step) is content that
// never came.
constexpr double kDurationSlackSeconds = 0.5;

std::string Plural(std::int64_t n, const std::string& word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "3 packets of stream 0 hold zeroed bytes inside a NAL unit (the first at
// byte 4096)"
std::string NalEvidence(const StreamCount::NalDamage& damage, std::size_t stream, const std::string& what)
{
    std::string text = Plural(damage.packets, "packet") + " of stream " + std::to_string(stream) +
                       (damage.packets == 1 ? " holds " : " hold ") + what;
    if (damage.firstAt >= 0) text += " (the first at byte " + std::to_string(damage.firstAt) + ")";
    return text;
}

std::string Seconds(double seconds)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << seconds;
    return text.str();
}

bool Overlaps(const ByteRange& range, const std::vector<ByteRange>& ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const ByteRange& r) { return r.begin < range.end && range.begin < r.end; });
}

// Whether something in events [from, to) was damage: a failed read, an error
// of FFmpeg's, or a seek over bytes that were never read (demuxers also seek
// over what they read later, or over padding).
bool DamageBetween(const PassResult& pass, const std::vector<ByteRange>& skipped, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to && i < pass.events.size(); ++i) {
        const PassEvent& event = pass.events[i];
        if (event.kind != PassEvent::Kind::Jump || Overlaps(event.bytes, skipped)) return true;
    }
    return false;
}

std::vector<std::pair<double, double>> Merged(std::vector<std::pair<double, double>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// Index entries of `stream` whose packets never came: after the latest
// packet, or inside a time the stream lost.
std::int64_t IndexMissing(AVStream* stream, const StreamCount& count, const std::vector<StreamLoss>& lost)
{
    std::int64_t missing = 0;
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry) continue;
        const std::int64_t ts = entry->timestamp;
        const bool inLoss = std::any_of(lost.begin(), lost.end(),
                                        [&](const StreamLoss& loss) { return ts >= loss.from && ts < loss.to; });
        if (count.latestTime == AV_NOPTS_VALUE || ts > count.latestTime || inLoss) ++missing;
    }
    return missing;
}

// FFmpeg's guess from the bit rate is no promise.
bool Promises(const AVFormatContext* ctx)
{
    return ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
}

// The time `stream` should cover, in its time base: its own duration, else
// from its first packet to the container's end; -1 when nothing promises it.
std::int64_t PromisedTime(const AVFormatContext* ctx, const AVStream* stream, const StreamCount& count)
{
    if (!Promises(ctx)) return -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) return stream->duration;
    if (ctx->duration <= 0) return -1;
    const std::int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    const std::int64_t end = av_rescale_q(start + ctx->duration, AV_TIME_BASE_Q, stream->time_base);
    const std::int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : count.firstTime;
    return first != AV_NOPTS_VALUE ? end - first : -1;
}

// Stream `i`'s losses and evidence; widens `allLost` and `packetsEnd`.
StreamDamage JudgeStream(const AVFormatContext* ctx, const PassResult& pass, const std::vector<ByteRange>& skipped,
                         std::size_t i, std::vector<std::pair<double, double>>& allLost, double& packetsEnd,
                         std::vector<std::string>& streamEvidence)
{
    const StreamCount& count = pass.counts[i];
    const AVRational base = pass.timeBases[i];
    StreamDamage damage;
    damage.index = i;
    std::int64_t lostTicks = 0;
    std::vector<StreamLoss> lost;
    for (const StreamLoss& loss : count.losses) {
        if (!loss.afterCorrupt && !DamageBetween(pass, skipped, loss.eventsBefore, loss.eventsAfter)) continue;
        lost.push_back(loss);
        const std::pair<double, double> range(ExactSeconds(loss.from, base), ExactSeconds(loss.to, base));
        damage.skippedTimes.push_back(range);
        lostTicks += loss.to - loss.from;
        allLost.push_back(range);
    }
    // Where the clock started again, the packets' durations against the
    // time the container promised say what the damage cost.
    const StreamLoss* restart = nullptr;
    for (const StreamLoss& candidate : count.restarts) {
        if (DamageBetween(pass, skipped, candidate.eventsBefore, candidate.eventsAfter)) {
            restart = &candidate;
            break;
        }
    }
    const std::int64_t promised = i < ctx->nb_streams ? PromisedTime(ctx, ctx->streams[i], count) : -1;
    if (restart && count.durationsKnown && promised > 0) {
        std::int64_t counted = count.durationSum;
        for (const StreamLoss& loss : lost)
            counted += loss.to - loss.from;
        const std::int64_t missing = promised - counted;
        if (missing > count.durationSum / std::max<std::int64_t>(count.packets, 1) / 2) {
            const std::pair<double, double> range(ExactSeconds(restart->from, base),
                                                  ExactSeconds(restart->from + missing, base));
            damage.skippedTimes.push_back(range);
            lostTicks += missing;
            allLost.push_back(range);
            std::sort(damage.skippedTimes.begin(), damage.skippedTimes.end());
        }
    }
    damage.skippedSeconds = ExactSeconds(lostTicks, base);
    if (i < ctx->nb_streams) damage.indexMissing = IndexMissing(ctx->streams[i], count, lost);
    if (damage.skippedSeconds > 0) {
        streamEvidence.push_back("stream " + std::to_string(i) + " lost " + Seconds(damage.skippedSeconds) +
                                 " s of its time at the damage");
    }
    if (damage.indexMissing > 0) {
        streamEvidence.push_back("stream " + std::to_string(i) + ": " + Plural(damage.indexMissing, "packet") +
                                 " the container's index lists never came");
    }
    damage.zeroedNal = count.zeroedNal;
    damage.overrunNal = count.overrunNal;
    if (count.zeroedNal.packets > 0)
        streamEvidence.push_back(NalEvidence(count.zeroedNal, i, "zeroed bytes inside a NAL unit"));
    if (count.overrunNal.packets > 0)
        streamEvidence.push_back(NalEvidence(count.overrunNal, i, "a NAL unit longer than the packet"));
    // After a restart the time stamps no longer say where the packets end.
    if (count.endTime != AV_NOPTS_VALUE && !pass.IsUnidentified(i) && !restart) {
        // A last packet without a duration lasts about as long as the
        // steps before it.
        const std::int64_t tail = count.endTime > count.latestTime ? 0 : count.lastStep;
        packetsEnd = std::max(packetsEnd, ExactSeconds(count.endTime + tail, base));
    }
    return damage;
}

// Where reads failed, appended to `evidence`.
void FailedReadsEvidence(const ByteObserver& observer, std::vector<std::string>& evidence)
{
    const std::vector<FailedRead>& failures = observer.Failures();
    if (!failures.empty()) {
        std::int64_t low = failures.front().position;
        std::int64_t high = low;
        for (const FailedRead& failure : failures) {
            low = std::min(low, failure.position);
            high = std::max(high, failure.position);
        }
        const std::string where = low == high ? " at byte " + std::to_string(low)
                                              : " of bytes " + std::to_string(low) + "-" + std::to_string(high);
        evidence.push_back(Plural(static_cast<std::int64_t>(failures.size()), "read") + where +
                           " failed: what they held is missing");
    }
}

// What the container's duration, FFmpeg's log and streams that appeared
// say, appended to `evidence`.
void ContainerEvidence(const AVFormatContext* ctx, const PassResult& pass, const ByteObserver& observer,
                       const FFmpegComplaints& complaints, double packetsEnd, std::vector<std::string>& evidence)
{
    // Streams whose clock started again have said what they lost above.
    if (ctx->duration > 0 && Promises(ctx) && (packetsEnd >= 0 || pass.packets == 0)) {
        const double start = ctx->start_time != AV_NOPTS_VALUE ? ExactSeconds(ctx->start_time, AV_TIME_BASE_Q) : 0;
        const double promised = start + ExactSeconds(ctx->duration, AV_TIME_BASE_Q);
        if (packetsEnd < promised - kDurationSlackSeconds) {
            std::string where =
                packetsEnd < 0 ? "no packet with a time came" : "the packets end at " + Seconds(packetsEnd) + " s";
            if (pass.anyPosition)
                where += " (byte " + std::to_string(pass.furthestPacketEnd) + " of " +
                         (observer.Size() >= 0 ? std::to_string(observer.Size()) : std::string("?")) + ")";
            evidence.push_back(where + ", while the container's duration runs to " + Seconds(promised) + " s");
        }
    }
    if (complaints.errors > 0) {
        std::string text = "FFmpeg logged " + Plural(complaints.errors, "error");
        for (const std::string& message : complaints.first) {
            if (message.rfind("WARNING ", 0) != 0) {
                text += " (the first: " + message + ")";
                break;
            }
        }
        evidence.push_back(text);
    }
    for (const PassResult::Unidentified& stream : pass.unidentified) {
        evidence.push_back("stream " + std::to_string(stream.index) +
                           " appeared while reading, of a codec FFmpeg does not know");
    }
}

}  // namespace

ContentVerdict JudgeContent(const AVFormatContext* ctx, const PassResult& pass, const ByteObserver& observer,
                            const FFmpegComplaints& complaints)
{
    ContentVerdict content;
    const std::vector<ByteRange> skipped = observer.Skipped();
    std::vector<std::pair<double, double>> allLost;
    double packetsEnd = -1;
    std::vector<std::string> streamEvidence;
    for (std::size_t i = 0; i < pass.counts.size(); ++i)
        content.streams.push_back(JudgeStream(ctx, pass, skipped, i, allLost, packetsEnd, streamEvidence));
    content.skippedTimes = Merged(allLost);
    FailedReadsEvidence(observer, content.evidence);
    content.evidence.insert(content.evidence.end(), streamEvidence.begin(), streamEvidence.end());
    ContainerEvidence(ctx, pass, observer, complaints, packetsEnd, content.evidence);
    content.damaged = !content.evidence.empty();
    // Alone a corrupt flag proves nothing: MPEG-TS flags the packet before
    // any break in its continuity counters, the join of two intact
    // recordings included; with time lost right after it, it is a loss
    // above.
    if (content.damaged && pass.corruptPackets > 0) {
        content.evidence.push_back(Plural(pass.corruptPackets, "packet") + " flagged corrupt by the demuxer");
    } else if (content.damaged && pass.corruptNotices > 0) {
        content.evidence.push_back("FFmpeg called " + Plural(pass.corruptNotices, "packet") + " corrupt while reading");
    }
    return content;
}

std::string SkippedTimeText(const ContentVerdict& content)
{
    std::string text;
    for (const StreamDamage& stream : content.streams) {
        if (stream.skippedTimes.empty()) continue;
        text += (text.empty() ? "" : ", ") + Seconds(stream.skippedSeconds) + " s of stream " +
                std::to_string(stream.index) + " (";
        constexpr std::size_t kShown = 3;
        for (std::size_t i = 0; i < stream.skippedTimes.size() && i < kShown; ++i) {
            text += (i ? ", " : "") + Seconds(stream.skippedTimes[i].first) + "-" +
                    Seconds(stream.skippedTimes[i].second) + " s";
        }
        text += stream.skippedTimes.size() > kShown ? ", ...)" : ")";
    }
    return text.empty() ? "none" : text;
}

}  // namespace inspect
