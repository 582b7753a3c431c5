// SPDX-License-Identifier: MIT
#include "Pass.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>

#include "NalUnits.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Progress.h"
#include "StreamFacts.h"

namespace inspect {

namespace {

// A DTS jump is a gap when it is longer than a second and than this many
// packet durations, so a late or lost packet or two is not one.
constexpr std::int64_t kGapDurations = 3;

// The packets after one flagged corrupt in which time lost counts as lost
// there: the parser hands out what a broken MPEG-TS PES held over the next
// packet or two (seen: the loss two packets after the flag).
constexpr int kCorruptReach = 4;

std::int64_t Clamped(std::int64_t position, std::int64_t size)
{
    return size >= 0 ? std::min(position, size) : position;
}

// Counts what the NAL units of `packet` show.
void CountNalDamage(const AVPacket* packet, NalUnitCheck& check, StreamCount& count)
{
    const NalFinding finding = check.Check(packet);
    if (finding.fault == NalFinding::Fault::None) return;
    StreamCount::NalDamage& damage = finding.fault == NalFinding::Fault::ZeroRun ? count.zeroedNal : count.overrunNal;
    if (damage.packets++ == 0) damage.firstAt = packet->pos;
}

}  // namespace

void StreamCount::Add(const AVPacket* packet, AVRational base, std::size_t events, bool noticed)
{
    ++packets;
    bytes += packet->size;
    minSize = minSize < 0 ? packet->size : std::min<std::int64_t>(minSize, packet->size);
    maxSize = std::max<std::int64_t>(maxSize, packet->size);
    if (packet->flags & AV_PKT_FLAG_KEY) {
        ++keyPackets;
        m_gop = 0;
    }
    longestGop = std::max(longestGop, ++m_gop);
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) || noticed) m_corruptReach = kCorruptReach;
    if (packet->duration > 0) {
        durationSum += packet->duration;
    } else {
        durationsKnown = false;
    }

    const std::int64_t dts = packet->dts;
    if (dts == AV_NOPTS_VALUE) {
        ++unsetDts;
    } else {
        if (m_lastDts != AV_NOPTS_VALUE) {
            if (dts <= m_lastDts) {
                ++nonMonotonic;
                if (events != m_lastEvents && dts < m_lastDts)
                    restarts.push_back(
                        {m_lastDts + std::max<std::int64_t>(m_lastDuration, 0), dts, m_lastEvents, events});
                // The clock went back: a second recording begins here.
                if (dts < m_lastDts) m_corruptReach = 0;
            } else {
                const std::int64_t step = dts - m_lastDts;
                const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, base);
                const bool gap = step > std::max(second, kGapDurations * m_lastDuration);
                if (gap) ++gaps;
                // A jump in time is loss only when something went wrong on
                // the way; a gap in an intact file is the file's own.
                const std::int64_t expected = m_lastDuration > 0 ? m_lastDuration : lastStep;
                const bool ahead = step - expected > expected / 2;
                if (events != m_lastEvents && ahead) {
                    losses.push_back({m_lastDts + expected, dts, m_lastEvents, events});
                } else if (m_corruptReach > 0 && ahead && !gap) {
                    losses.push_back({m_lastDts + expected, dts, m_lastEvents, events, true});
                    m_corruptReach = 0;
                }
                // A gap after the flag is where a later recording begins.
                if (gap) m_corruptReach = 0;
                lastStep = step;
            }
        }
        m_lastDts = dts;
        m_lastDuration = packet->duration;
        m_lastEvents = events;
    }
    if (m_corruptReach > 0) --m_corruptReach;
    const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : dts;
    if (time != AV_NOPTS_VALUE) {
        firstTime = firstTime == AV_NOPTS_VALUE ? time : std::min(firstTime, time);
        const std::int64_t end = time + std::max<std::int64_t>(packet->duration, 0);
        endTime = endTime == AV_NOPTS_VALUE ? end : std::max(endTime, end);
        const std::int64_t latest = std::max(time, dts == AV_NOPTS_VALUE ? time : dts);
        latestTime = latestTime == AV_NOPTS_VALUE ? latest : std::max(latestTime, latest);
    }
}

double StreamCount::MeasuredSeconds(AVRational base) const
{
    if (firstTime == AV_NOPTS_VALUE || endTime == AV_NOPTS_VALUE) return -1;
    return ExactSeconds(endTime - firstTime, base);
}

PassResult ReadPackets(MediaInput& input, const ReaderEntry& reader, bool showProgress,
                       const std::function<void(AVPacket*)>& onPacket, const FFmpegComplaints* complaints)
{
    AVFormatContext* ctx = input.Context();
    PassResult pass;
    pass.streamsAtStart = ctx->nb_streams;
    pass.counts.resize(ctx->nb_streams);
    input.Observer().StartPacketPass();
    const ByteObserver& observer = input.Observer();
    std::size_t failuresSeen = observer.Failures().size();
    std::size_t jumpsSeen = 0;
    int errorsSeen = complaints ? complaints->errors : 0;
    std::size_t noticesSeen = complaints ? complaints->corruptStreams.size() : 0;
    std::vector<bool> noticed;  // per stream: FFmpeg called a packet of it corrupt since its last one
    // Per stream; streams added while reading from their first packet on.
    std::vector<NalUnitCheck> nalChecks;
    auto nalCheck = [&](unsigned int stream) -> NalUnitCheck& {
        while (nalChecks.size() <= stream)
            nalChecks.emplace_back(ctx, ctx->streams[nalChecks.size()]);
        return nalChecks[stream];
    };
    auto takeNotices = [&] {
        for (; complaints && noticesSeen < complaints->corruptStreams.size(); ++noticesSeen) {
            ++pass.corruptNotices;
            const std::size_t stream = static_cast<std::size_t>(complaints->corruptStreams[noticesSeen]);
            if (stream < ctx->nb_streams) {
                if (noticed.size() < ctx->nb_streams) noticed.resize(ctx->nb_streams);
                noticed[stream] = true;
            }
        }
    };
    // What went wrong since the packet before, in the order it was noticed.
    auto takeEvents = [&] {
        for (; failuresSeen < observer.Failures().size(); ++failuresSeen) {
            const std::int64_t at = observer.Failures()[failuresSeen].position;
            pass.events.push_back({PassEvent::Kind::FailedRead, {at, at}});
        }
        for (; jumpsSeen < observer.Jumps().size(); ++jumpsSeen)
            pass.events.push_back({PassEvent::Kind::Jump, observer.Jumps()[jumpsSeen]});
        for (; complaints && errorsSeen < complaints->errors; ++errorsSeen)
            pass.events.push_back({PassEvent::Kind::FFmpegError, {0, 0}});
    };
    std::int64_t furthest = 0;
    {
        ReadProgress progress(input.Size(), showProgress);
        const PacketPtr packet = NewPacket();
        ReaderPass read(reader, ctx);
        for (;;) {
            pass.result = read.Read(packet.get());
            // What the stream threw inside FFmpeg comes out here.
            input.Observer().RethrowPending();
            if (pass.result < 0) break;
            takeEvents();
            const int index = packet->stream_index;
            // Demuxers add streams while reading (MPEG-TS, FLV): the counts
            // grow with them.
            if (index >= 0 && static_cast<unsigned int>(index) < ctx->nb_streams) {
                if (pass.counts.size() < ctx->nb_streams) pass.counts.resize(ctx->nb_streams);
                takeNotices();
                const std::size_t stream = static_cast<std::size_t>(index);
                const bool flagged = stream < noticed.size() && noticed[stream];
                if (flagged) noticed[stream] = false;
                pass.counts[stream].Add(packet.get(), ctx->streams[index]->time_base, pass.events.size(), flagged);
                CountNalDamage(packet.get(), nalCheck(static_cast<unsigned int>(index)), pass.counts[stream]);
            }
            ++pass.packets;
            pass.bytes += packet->size;
            if (packet->flags & AV_PKT_FLAG_CORRUPT) ++pass.corruptPackets;
            if (packet->pos >= 0) {
                furthest = std::max(furthest, packet->pos + packet->size);
                pass.anyPosition = true;
            }
            if (onPacket) onPacket(packet.get());
            av_packet_unref(packet.get());
            progress.Update(avio_tell(ctx->pb));
        }
    }
    takeEvents();
    if (pass.counts.size() < ctx->nb_streams) pass.counts.resize(ctx->nb_streams);
    for (unsigned int i = 0; i < ctx->nb_streams; ++i)
        pass.timeBases.push_back(ctx->streams[i]->time_base);
    pass.furthestPacketEnd = Clamped(furthest, input.Size());
    pass.stoppedAt = Clamped(std::max<std::int64_t>(avio_tell(ctx->pb), 0), input.Size());
    for (unsigned int i = pass.streamsAtStart; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_id != AV_CODEC_ID_NONE) continue;
        const char* kind = av_get_media_type_string(par->codec_type);
        pass.unidentified.push_back({i, kind ? kind : "unknown"});
    }
    return pass;
}

bool PassResult::IsUnidentified(std::size_t index) const
{
    for (const Unidentified& stream : unidentified) {
        if (stream.index == index) return true;
    }
    return false;
}

Verdict Judge(const PassResult& pass, const ByteObserver& observer)
{
    Verdict verdict;
    if (pass.result != AVERROR_EOF) {
        verdict.error = pass.result;
        verdict.why = "the reader returned " + GetErrorDescriptionFFMPEG(pass.result);
        return verdict;
    }
    const std::vector<FailedRead> uncrossed = observer.Uncrossed();
    if (!uncrossed.empty()) {
        verdict.error = uncrossed.front().error;
        verdict.why = "a read failed at byte " + std::to_string(uncrossed.front().position) +
                      " and nothing at or beyond it was read afterwards";
        return verdict;
    }
    if (!observer.Failures().empty()) {
        std::int64_t lastFailure = 0;
        for (const FailedRead& failure : observer.Failures())
            lastFailure = std::max(lastFailure, failure.position);
        // Bytes read past the damage are not enough: a demuxer that gave up
        // delivers no packet from there.
        if (pass.anyPosition && pass.furthestPacketEnd <= lastFailure) {
            verdict.error = observer.Failures().back().error;
            verdict.why = "reads failed at byte " + std::to_string(lastFailure) + " and no packet came from beyond it";
            return verdict;
        }
        // Past damage, the stream's own end is the proof of reading on.
        const std::int64_t tail = observer.UnreadTail();
        if (tail > 0 || (tail < 0 && !observer.EndSeen())) {
            verdict.error = observer.Failures().back().error;
            verdict.why = "reads failed, and after byte " + std::to_string(observer.FurthestInPass()) + " " +
                          (tail > 0 ? std::to_string(tail) + " bytes were never read" : "the stream's end never came");
            return verdict;
        }
    }
    verdict.toEnd = true;
    return verdict;
}

}  // namespace inspect
