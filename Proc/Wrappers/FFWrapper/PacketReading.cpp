// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/PacketReading.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kReadRetryLimit = 20;
constexpr std::int64_t kSkipStep = 1024;
constexpr std::int64_t kTailGuard = 102400;
constexpr std::int64_t kJumpThreshold = 1000000;
constexpr std::int64_t kJumpDistance = 128000;
constexpr std::int64_t kUnsetPosition = std::numeric_limits<std::int64_t>::min();

bool IsFinalReadError(int error)
{
    return error == AVERROR_EOF || error == AVERROR(ENOENT) || error == AVERROR(ENXIO) || error == AVERROR(ENODEV);
}

// Lost memory is not damage: skipping past it would only lose data.
bool IsOutOfMemory(int error)
{
    return error == AVERROR(ENOMEM);
}

// The grid a demuxer cuts the data of a lone PCM stream in: its packets
// (a whole number of sample frames each, from the start of the data), as
// the positions it indexed show; 0 where there is none. A byte skip that
// lands off it would read the rest of the file as noise.
std::int64_t PcmGrid(const AVFormatContext* s, std::int64_t* phase)
{
    if (s->nb_streams != 1) return 0;
    AVStream* st = s->streams[0];
    const AVCodecParameters* par = st->codecpar;
    if (av_get_bits_per_sample(par->codec_id) <= 0 || par->block_align <= 0) return 0;
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0) return 0;
    const AVIndexEntry* first = avformat_index_get_entry(st, 0);
    std::int64_t grid = par->block_align;
    // The smallest step between the first entries that is a whole number of
    // sample frames: the packet size.
    std::int64_t step = 0;
    for (int e = 1; e < std::min(count, 16); ++e) {
        const std::int64_t d = std::llabs(avformat_index_get_entry(st, e)->pos - first->pos);
        if (d > 0 && d % grid == 0 && (step == 0 || d < step)) step = d;
    }
    if (step > 0) grid = step;
    *phase = first->pos % grid;
    return grid;
}

// `target`, moved forward onto the PCM grid where there is one.
std::int64_t OntoPcmGrid(const AVFormatContext* s, std::int64_t target)
{
    std::int64_t phase = 0;
    const std::int64_t grid = PcmGrid(s, &phase);
    if (grid <= 0 || target > std::numeric_limits<std::int64_t>::max() - grid) return target;
    const std::int64_t off = ((target - phase) % grid + grid) % grid;
    return off == 0 ? target : target + grid - off;
}

// Where a move forward fails on a read error, FFmpeg leaves the context at
// the start of the last block it fetched, with the error kept and the
// block still buffered: inside what the demuxer was passing over (an MPEG-PS
// padding packet, an AVI JUNK chunk). A failed read uses up the buffer
// first, so bytes left in it mean a failed move.
bool StandsInsideAFailedMove(const AVIOContext* pb)
{
    return pb->eof_reached && pb->error < 0 && pb->buf_ptr < pb->buf_end;
}

// avio_tell of a read context (avio_seek(pb, 0, SEEK_CUR): the position of
// the next byte the demuxer reads), without the call into libavformat: it is
// taken twice for every packet.
std::int64_t ReadPosition(AVIOContext* pb)
{
    return pb->write_flag ? avio_tell(pb) : pb->pos - (pb->buf_end - pb->buf_ptr);
}

// One call reads at most this many times the file's size through the I/O
// context before it stops skipping: a demuxer that scans the rest of the
// file after every skip would otherwise cost (bytes left)^2 / 1024.
constexpr std::int64_t kReadBudgetFactor = 2;
constexpr std::int64_t kMaxSkipStep = std::int64_t(1) << 62;

// What one call of a skipping reader keeps between its attempts.
class ByteSkipper {
public:
    explicit ByteSkipper(AVFormatContext* s) : m_s(s), m_told(s->pb ? ReadPosition(s->pb) : -1) {}

    // One av_read_frame. FFmpeg returns the context's stored error
    // (pb->error) in place of a demuxer's end of file, so a read error met
    // before a skip would stand for every later end of file. While the
    // context can still read (no end reached), the stored error is set
    // aside for the attempt: its result then tells what this attempt met.
    // A context stuck at its end keeps the error that stopped it.
    int Read(AVPacket* pkt)
    {
        NotePosition();
        AVIOContext* pb = m_s->pb;
        if (!pb) return av_read_frame(m_s, pkt);
        // A demuxer that resumes where it stands (MPEG-PS seeks there before
        // each packet) would deliver the bytes it was passing over. It
        // resumes at the first byte not fetched, where the read failed
        // (no ground it gained); packets FFmpeg has queued still come.
        if (StandsInsideAFailedMove(pb) && avio_seek(pb, pb->pos, SEEK_SET) >= 0) m_told = std::max(m_told, pb->pos);
        const std::int64_t bytesBefore = pb->bytes_read;
        const std::int64_t furthest = std::max(m_reached, m_position);
        const std::int64_t furthestTell = m_told;
        int result = 0;
        m_attemptFailedToRead = false;
        m_metError = 0;
        if (pb->eof_reached) {
            result = av_read_frame(m_s, pkt);
        } else {
            const int stored = pb->error;
            pb->error = 0;
            result = av_read_frame(m_s, pkt);
            const int met = pb->error;
            m_attemptFailedToRead = met != 0;
            m_metError = met;
            // A clean end of the stream's data does not keep the stored error.
            if (met == 0 && !pb->eof_reached) pb->error = stored;
        }
        m_attemptRead = pb->bytes_read - bytesBefore;
        // What the attempt read without getting further counts against
        // the budget; reading on through the file does not.
        const std::int64_t reached = ContextPosition();
        const std::int64_t progress =
            furthest == kUnsetPosition || reached == kUnsetPosition ? 0 : std::max<std::int64_t>(0, reached - furthest);
        // The demuxer can also get further within the buffered data.
        const std::int64_t told = ReadPosition(pb);
        m_progressed = progress > 0 || (told >= 0 && told > furthestTell);
        m_wasted += std::max<std::int64_t>(0, m_attemptRead - progress);
        if (reached != kUnsetPosition) m_reached = std::max(m_reached, reached);
        m_told = std::max(m_told, told);
        return result;
    }

    // The failed attempt got further into the file without a read error:
    // the demuxer is finding its own way through bad data (an Ogg page
    // search, MPEG-TS giving up its sync search after 64 kB with
    // AVERROR(EAGAIN)), and reading again re-reads nothing. Only attempts
    // that got nowhere count as retries or lead to a skip.
    bool DemuxerMovesOn(int error) const
    {
        return error != AVERROR_EOF && m_progressed && !m_attemptFailedToRead && m_s->pb && !m_s->pb->eof_reached;
    }

    // An end of file after skipping past a read error in this call, before
    // any packet came: the container's last packets were not delivered. The
    // demuxer lost its way (Matroska reads nothing after a byte seek, FLV
    // can take garbage for a tag and seek past the end) or the damage ran
    // to the end.
    bool IsFalseEnd(int error) const { return error == AVERROR_EOF && m_damage != 0; }

    // The last attempt met a read error.
    bool MetReadError() const { return m_attemptFailedToRead; }

    // The read error the last attempt met, end of file where it met none.
    int MetError() const { return m_attemptFailedToRead && m_metError < 0 ? m_metError : AVERROR_EOF; }

    // The last attempt ended without reading a byte.
    bool ReadNothing() const { return m_attemptRead == 0; }

    // A skip was made in this call.
    bool Skipped() const { return m_skips > 0; }

    // The read error `error` is passed over by other means than a byte skip.
    void PassOver(int error)
    {
        m_retries = 0;
        if (error != AVERROR_EOF) m_damage = error;
    }

    // Where the damage was met: the furthest position noted before an attempt.
    std::int64_t Position() const { return m_position; }

    // Where reading failed: the furthest the context got in this call. What
    // lies before it was delivered, or was being passed over by a skip that
    // failed there.
    std::int64_t FailedAt() const { return std::max(m_position, m_reached); }

    // The file's size, or kUnsetPosition.
    std::int64_t FileSize() { return Size(); }

    // Skips go on until fewer than `bytes` lie beyond the position.
    void GuardTail(std::int64_t bytes) { m_tailGuard = bytes; }

    // Skips in a lone PCM stream seek by time (see SeekPcmByTime).
    void SeekPcmByTime() { m_pcmByTime = true; }

    // The call has re-read more than its budget through the I/O context:
    // bytes read by attempts beyond the ground they gained.
    bool BudgetSpent()
    {
        const std::int64_t size = Size();
        if (!m_s->pb || size == kUnsetPosition || size <= 0) return false;
        return m_wasted / kReadBudgetFactor > size;
    }

    // Counts one immediate retry of AVERROR(EAGAIN) while any are left.
    bool Retry(int error)
    {
        if (error != AVERROR(EAGAIN) || m_retries >= kReadRetryLimit) return false;
        ++m_retries;
        return true;
    }

    // Seeks 1024 bytes past the remembered position when enough of the file
    // lies beyond it and the call's read budget is not spent; false when no
    // skip is possible or FFmpeg refuses it. `error` is the failed
    // attempt's result.
    bool SkipForward(int error)
    {
        if (m_position == kUnsetPosition || m_position <= 0) return false;
        const std::int64_t size = Size();
        if (size == kUnsetPosition || size <= 0) return false;
        if (size - m_position <= m_tailGuard) return false;
        if (BudgetSpent()) return false;
        // Skips after which the demuxer ended without reading a byte grow:
        // it is not looking at the data, and 1024 bytes at a time would
        // cost a seek per kilobyte of the file.
        if (error == AVERROR_EOF && m_skips > 0 && m_attemptRead == 0) {
            m_step = std::min(2 * m_step, kMaxSkipStep);
        } else {
            m_step = kSkipStep;
        }
        m_position += std::min(m_step, size - m_position);
        m_position = std::min(OntoPcmGrid(m_s, m_position), size);
        if (!(m_pcmByTime && PcmSeekByTime(m_position)) && av_seek_frame(m_s, -1, m_position, AVSEEK_FLAG_BYTE) < 0)
            return false;
        // Where the seek put the demuxer is no ground it gained.
        m_told = std::max(m_told, avio_tell(m_s->pb));
        m_landed = m_position;
        m_retries = 0;
        ++m_skips;
        if (error != AVERROR_EOF) m_damage = error;
        return true;
    }

    // The packet the last attempt delivered, which began at `begin`, is
    // garbage: skips on from a step past where it began (what it swallowed can hold real data), as
    // after a failed attempt that met the last attempt's read error. Never
    // before where this call's last skip landed, so every skip gets further.
    bool SkipPastGarbage(std::int64_t begin)
    {
        if (begin >= 0) m_position = m_landed == kUnsetPosition ? begin : std::max(begin, m_landed);
        return SkipForward(MetError());
    }

    // What the call returns for the failed attempt `error` it gives up on:
    // a false end of file (see IsFalseEnd) returns the read error skipped
    // past.
    int GiveUp(int error) const { return IsFalseEnd(error) ? m_damage : error; }

    // After a read that went more than a megabyte past its packet, jumps
    // 128000 bytes beyond the packet. The remembered position is still the
    // one noted before that read.
    void JumpPastGap(const AVPacket* pkt)
    {
        const std::int64_t after = ContextPosition();
        if (m_position == kUnsetPosition || after == kUnsetPosition) return;
        if (after - m_position - pkt->size <= kJumpThreshold) return;
        // An unknown packet position (-1) would aim near the start of the
        // file, and reading on from there can repeat the same jump forever.
        if (pkt->pos < 0) return;
        av_seek_frame(m_s, -1, pkt->pos + pkt->size + kJumpDistance, AVSEEK_FLAG_BYTE);
    }

private:
    // A byte seek makes FFmpeg count a PCM stream's time from 0 again; its
    // seek by time sets the time of the sample it lands on. The time of
    // `target` is its distance from the first sample, where a seek to time
    // 0 puts the context. False when FFmpeg refuses either seek or `target`
    // is not on the stream's block grid.
    bool PcmSeekByTime(std::int64_t target)
    {
        std::int64_t phase = 0;
        if (PcmGrid(m_s, &phase) <= 0 || !m_s->pb) return false;
        const AVStream* st = m_s->streams[0];
        const AVCodecParameters* par = st->codecpar;
        if (par->sample_rate <= 0 || av_seek_frame(m_s, 0, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
        const std::int64_t start = avio_tell(m_s->pb);
        if (start < 0 || target < start || (target - start) % par->block_align != 0) return false;
        const std::int64_t samples = (target - start) / par->block_align;
        const std::int64_t time = av_rescale_q(samples, AVRational{1, par->sample_rate}, st->time_base);
        return av_seek_frame(m_s, 0, time, AVSEEK_FLAG_BACKWARD) >= 0 && avio_tell(m_s->pb) == target;
    }

    std::int64_t ContextPosition() const
    {
        return m_s->pb && m_s->pb->pos != kUnsetPosition ? m_s->pb->pos : kUnsetPosition;
    }

    // The position never moves back: a context whose reads fail can keep
    // its old pos after a byte seek, and every skip must make progress.
    void NotePosition()
    {
        const std::int64_t position = ContextPosition();
        if (position != kUnsetPosition) m_position = std::max(m_position, position);
    }

    std::int64_t Size()
    {
        if (m_size == kUnsetPosition && m_s->pb) {
            std::int64_t size = avio_size(m_s->pb);
            if (size < 0) size = avio_seek(m_s->pb, 0, SEEK_CUR);
            if (size >= 0) m_size = size;
        }
        return m_size;
    }

    AVFormatContext* m_s;
    // Bytes read by attempts beyond the ground they gained.
    std::int64_t m_wasted = 0;
    // The furthest position the context reached in this call.
    std::int64_t m_reached = kUnsetPosition;
    // The furthest read position (avio_tell) in this call.
    std::int64_t m_told;
    bool m_progressed = false;
    bool m_attemptFailedToRead = false;
    std::int64_t m_position = kUnsetPosition;
    // Where this call's last skip landed.
    std::int64_t m_landed = kUnsetPosition;
    // The error the last attempt met in the I/O context (0: none).
    int m_metError = 0;
    std::int64_t m_size = kUnsetPosition;
    // The last read error skipped past in this call (0: none).
    int m_damage = 0;
    int m_retries = 0;
    int m_skips = 0;
    std::int64_t m_step = kSkipStep;
    std::int64_t m_tailGuard = kTailGuard;
    bool m_pcmByTime = false;
    // Bytes the last attempt read through the I/O context.
    std::int64_t m_attemptRead = 0;
};

// The entry of `st`'s index whose position lies in [from, to], for an
// index in position order (AVI's, MOV's per stream); null when none.
const AVIndexEntry* EntryAt(AVStream* st, std::int64_t from, std::int64_t to)
{
    int lo = 0, hi = avformat_index_get_entries_count(st);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (avformat_index_get_entry(st, mid)->pos < from) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo >= avformat_index_get_entries_count(st)) return nullptr;
    const AVIndexEntry* entry = avformat_index_get_entry(st, lo);
    return entry->pos <= to ? entry : nullptr;
}

// How the fourth reader gets past damage that byte skips cannot cross.
// First it lets a demuxer that moves on by itself read on: MP4 steps past a
// sample it could not read. Then it seeks by time to the entries of the
// container's own index (its key frames) that lie past the failure, nearest
// first, so the step is the container's key-frame spacing. After such a
// seek, packets that lie before the failure in the file are dropped: they
// were delivered before, or belong to the damage.
class TimeResync {
public:
    explicit TimeResync(AVFormatContext* s) : m_s(s) {}

    // True when reading on after the failed attempt's `error` is still
    // allowed in this call: not after end of file (the demuxer gave up, as
    // Matroska does), and no more often than the container has samples.
    bool ReadOn(int error)
    {
        if (!m_s->pb || m_seeked || m_resampled || error == AVERROR_EOF || m_readOns >= ReadOnLimit()) return false;
        // Reading on from inside what the demuxer was passing over would
        // deliver it as packets; from where the move failed, it fails again.
        if (StandsInsideAFailedMove(m_s->pb)) return false;
        ++m_readOns;
        // The failed read left the context at its end, and a short seek
        // from there fails: MP4 would drop the samples just past the
        // damage. A seek where it stands lets it read again.
        avio_seek(m_s->pb, avio_tell(m_s->pb), SEEK_SET);
        return true;
    }

    // Seeks to the next index entry past `failedAt`; false when none is
    // left or every one is refused.
    bool SeekPastFailure(std::int64_t failedAt, std::int64_t size)
    {
        if (!m_collected) {
            Collect(failedAt);
            // Matroska reads its cues only when first asked to seek. The
            // time the failure lies at, by its share of the bytes, is as
            // good a first target as any: what comes before the failure is
            // dropped.
            if (m_points.empty() && m_s->duration > 0 && size > 0 && m_s->pb && avio_size(m_s->pb) == size) {
                const std::int64_t start = m_s->start_time == AV_NOPTS_VALUE ? 0 : m_s->start_time;
                const std::int64_t time = start + av_rescale(m_s->duration, failedAt, size);
                if (avformat_seek_file(m_s, -1, time, time, std::numeric_limits<std::int64_t>::max(), 0) >= 0) {
                    m_points.clear();
                    Collect(failedAt);
                    if (m_points.empty()) {
                        // Nothing past the failure: leave the demuxer at the
                        // end, not before the failure.
                        av_seek_frame(m_s, -1, size, AVSEEK_FLAG_BYTE);
                    }
                }
            }
        }
        while (m_next < m_points.size()) {
            const std::int64_t time = m_points[m_next++].second;
            if (avformat_seek_file(m_s, -1, time, time, std::numeric_limits<std::int64_t>::max(), 0) >= 0) {
                m_seeked = true;
                m_dropBefore = failedAt;
                m_sawPastFailure = false;
                return true;
            }
        }
        return false;
    }

    // A packet read after a seek by time that must not be delivered.
    bool IsBehind(const AVPacket* pkt)
    {
        if (!m_seeked && !m_resampled) return false;
        if (pkt->pos >= m_dropBefore) m_sawPastFailure = true;
        // Without a position it cannot be placed: trust it only once the
        // demuxer is known to be past the failure.
        if (pkt->pos < 0) return !m_sawPastFailure;
        return pkt->pos < m_dropBefore;
    }

    bool Seeked() const { return m_seeked; }

    // MOV/MP4, which count composition offsets per sample read: a sample
    // passed over unread shifts the offsets of every later one of its
    // stream. Where stepping over (below) is not allowed, the reader seeks
    // by time to the next sample in the file (of any stream) past
    // `dropBefore` and past the last one it sought, which sets every
    // stream's count right; packets that lie before `dropBefore` in the
    // file are dropped. False when no sample is left or every seek is
    // refused.
    bool SeekToNextSample(std::int64_t dropBefore)
    {
        m_dropBefore = std::max(m_dropBefore, dropBefore);
        m_sawPastFailure = false;
        while (NextSample(m_dropBefore - 1)) {
            if (SeekTo(m_sought, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD)) return true;
        }
        return false;
    }

    // After a failed read in MOV/MP4, the demuxer has passed over the sample
    // it could not read: reading on reaches the samples after it, in file
    // order, as the naive retry loop does, but a stream whose sample was
    // passed over counts its composition offsets one sample behind from
    // then on. True when reading on is allowed (see ReadOn).
    bool StepOver(int error)
    {
        // Where the first failed read stood: what lies from there on in the
        // file was not delivered in this call.
        const std::int64_t at = m_s->pb ? avio_tell(m_s->pb) : -1;
        if (!ReadOn(error)) return false;
        // MOV reaches the next sample a short way ahead by reading up to
        // it, through the damage: from the start, its seek is a real one.
        avio_seek(m_s->pb, 0, SEEK_SET);
        if (!m_steppedOver && m_firstFailure < 0) m_firstFailure = at;
        m_steppedOver = true;
        return true;
    }

    // Samples were stepped over in this call and no seek has set the
    // counts right since.
    bool SteppedOver() const { return m_steppedOver; }

    // `pkt`, the first packet read after stepping over: its dts is true,
    // its pts too if it is audio (no composition offsets). The reader seeks
    // by time to each sample from the first failed one on, in file order,
    // backward and then forward (MOV takes the time for a pts, so a stream
    // can start a sample or two early), and reads a few packets there. It
    // resumes where they follow the file's order of samples until every
    // stream came, from the earliest sample not yet delivered (reading on
    // from inside the damage can fail on samples just past it, which a seek
    // reads): the first such place at or before `pkt`, else the earliest
    // within a few samples of the first found. Seeking there again sets
    // every stream's count right. `pkt` then comes again, afresh, unless
    // the place lies past it: audio is delivered now, other packets are
    // dropped. True when `pkt` is to be delivered now. `probe(packet)` reads
    // one packet and returns its position (-1: none).
    template <class Probe>
    bool Resume(AVPacket* pkt, Probe&& probe)
    {
        m_steppedOver = false;
        const std::int64_t at = pkt->pos;
        const bool trueTime = m_s->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        AVPacket* read = at >= 0 ? av_packet_alloc() : nullptr;
        if (!read) {
            // Unplaced, or no memory to look: what comes is read on.
            m_steppedOver = true;
            return trueTime;
        }
        const std::int64_t from = std::max<std::int64_t>(0, std::min(m_firstFailure, at));
        m_cursor = std::max<std::int64_t>(m_cursor, from - 1);
        Landing best;
        int triedSinceBest = 0;
        while (!(best.complete && best.start <= at) && (!best.complete || triedSinceBest++ < kSeeksPastBest) &&
               NextSample(from - 1)) {
            for (int flags : {AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD, AVSEEK_FLAG_ANY}) {
                if (!SeekTo(m_sought, flags)) continue;
                Landing landing = Land(from, probe, read);
                landing.sample = m_sought;
                landing.flags = flags;
                if (landing.Better(best)) best = landing;
            }
        }
        av_packet_free(&read);
        if (best.run == 0 || !SeekTo(best.sample, best.flags)) {
            // Nowhere to resume: what comes from here on is read on.
            m_steppedOver = true;
            m_dropBefore = std::max(m_dropBefore, at + 1);
            return trueTime;
        }
        m_dropBefore = std::max(m_dropBefore, best.start);
        m_sawPastFailure = false;
        return best.start > at && trueTime;
    }

private:
    // Each read on consumes one of the container's samples at most.
    std::size_t ReadOnLimit() const
    {
        std::size_t entries = 16;
        for (unsigned i = 0; i < m_s->nb_streams; ++i) {
            entries += static_cast<std::size_t>(std::max(0, avformat_index_get_entries_count(m_s->streams[i])));
        }
        return entries;
    }

    // The key-frame entries past the failure, by position, as times in
    // AV_TIME_BASE units.
    void Collect(std::int64_t failedAt)
    {
        m_collected = true;
        for (unsigned i = 0; i < m_s->nb_streams; ++i) {
            AVStream* st = m_s->streams[i];
            const int count = avformat_index_get_entries_count(st);
            for (int e = 0; e < count; ++e) {
                const AVIndexEntry* entry = avformat_index_get_entry(st, e);
                if (!entry || !(entry->flags & AVINDEX_KEYFRAME) || entry->pos <= failedAt ||
                    entry->timestamp == AV_NOPTS_VALUE) {
                    continue;
                }
                m_points.emplace_back(entry->pos, av_rescale_q(entry->timestamp, st->time_base, AV_TIME_BASE_Q));
            }
        }
        std::sort(m_points.begin(), m_points.end());
    }

    AVFormatContext* m_s;
    std::size_t m_readOns = 0;
    bool m_collected = false;
    // (position, time) of the index entries past the failure.
    std::vector<std::pair<std::int64_t, std::int64_t>> m_points;
    std::size_t m_next = 0;
    bool m_seeked = false;
    std::int64_t m_dropBefore = 0;
    bool m_sawPastFailure = false;
    // Where a seek resumes reading after stepping over: the packets read
    // there, against the file's order of samples.
    struct Landing {
        std::pair<int, std::int64_t> sample;
        int flags = 0;
        // Where the first packet read lies.
        std::int64_t start = std::numeric_limits<std::int64_t>::max();
        // How many packets came in the file's order from there.
        int run = 0;
        // Every stream with samples left came so.
        bool complete = false;

        bool Better(const Landing& o) const
        {
            if (run == 0 || o.run == 0) return run > o.run;
            if (complete != o.complete) return complete;
            if (start != o.start) return start < o.start;
            return run > o.run;
        }
    };

    // The sample that follows `after` in the file (of any stream), or null.
    const AVIndexEntry* FollowingSample(std::int64_t after, unsigned* stream) const
    {
        const AVIndexEntry* next = nullptr;
        for (unsigned i = 0; i < m_s->nb_streams; ++i) {
            const AVIndexEntry* e = EntryAt(m_s->streams[i], after + 1, std::numeric_limits<std::int64_t>::max());
            if (e && (!next || e->pos < next->pos)) {
                next = e;
                *stream = i;
            }
        }
        return next;
    }

    // Reads up to kProbePackets packets after a seek: the first must lie at
    // or past `from` (not yet delivered), each next one be the sample that
    // follows it in the file.
    template <class ReadOne>
    Landing Land(std::int64_t from, ReadOne&& readOne, AVPacket* read)
    {
        Landing landing;
        std::vector<bool> seen(m_s->nb_streams);
        std::size_t waiting = 0;
        std::int64_t after = -1;
        for (int n = 0; n < kProbePackets; ++n) {
            const std::int64_t pos = readOne(read);
            const int stream = read->stream_index;
            av_packet_unref(read);
            if (pos < 0 || stream < 0 || static_cast<unsigned>(stream) >= seen.size()) break;
            if (n == 0) {
                if (pos < from) break;
                landing.start = pos;
                // The streams with a sample from here on.
                for (unsigned i = 0; i < m_s->nb_streams; ++i) {
                    seen[i] = !EntryAt(m_s->streams[i], pos, std::numeric_limits<std::int64_t>::max());
                    if (!seen[i]) ++waiting;
                }
            } else {
                unsigned expectedStream = 0;
                const AVIndexEntry* expected = FollowingSample(after, &expectedStream);
                if (!expected || expected->pos != pos || static_cast<int>(expectedStream) != stream) break;
            }
            ++landing.run;
            after = pos;
            if (!seen[static_cast<unsigned>(stream)]) {
                seen[static_cast<unsigned>(stream)] = true;
                if (--waiting == 0) break;
            }
        }
        landing.complete = landing.run > 0 && waiting == 0;
        return landing;
    }

    // The next sample in the file (of any stream) past `after` and past the
    // last one sought, as m_sought; false when none is left.
    bool NextSample(std::int64_t after)
    {
        unsigned stream = 0;
        const AVIndexEntry* next = FollowingSample(std::max(after, m_cursor), &stream);
        if (!next) return false;
        m_cursor = next->pos;
        m_sought = std::make_pair(static_cast<int>(stream), next->timestamp);
        return true;
    }

    // FFmpeg reaches a position a short way ahead by reading up to it,
    // from inside the damage where the failed read left it: a seek back to
    // the start first makes MOV's own seek to the sample a real one.
    // Backward, the other streams' samples at that time come again (and are
    // dropped) rather than being passed over.
    bool SeekTo(std::pair<int, std::int64_t> sample, int flags)
    {
        if (m_s->pb) avio_seek(m_s->pb, 0, SEEK_SET);
        if (av_seek_frame(m_s, sample.first, sample.second, flags) < 0) return false;
        m_resampled = true;
        return true;
    }

    // SeekToNextSample sought, last to the sample at m_cursor: (stream, time).
    bool m_resampled = false;
    std::int64_t m_cursor = -1;
    std::pair<int, std::int64_t> m_sought;
    bool m_steppedOver = false;
    std::int64_t m_firstFailure = -1;
    // Resume looks this many samples further for a better place to resume,
    // reading up to kProbePackets at each.
    static constexpr int kSeeksPastBest = 8;
    static constexpr int kProbePackets = 32;
};

// How a container gives its packets their time after a jump (a skip or a
// seek of ours, or the demuxer stepping over garbage by itself).
enum class TimeRule {
    // The container stores time stamps: FFmpeg's are the file's.
    Stored,
    // AVI counts chunks; its index records every chunk's position and time.
    AviIndex,
    // No stored times (elementary audio, PCM): from the byte position and
    // the stream's rate.
    Position,
};

// The demuxers whose time is not the one they store: AVI, and those whose
// packets carry no time of their own (FFmpeg counts them from the start, so
// after a jump its count starts again). Every other container stores it.
struct FormatRule {
    const char* name;
    TimeRule rule;
};
const FormatRule kFormatRules[] = {
    {"aac", TimeRule::Position}, {"ac3", TimeRule::Position}, {"aiff", TimeRule::Position}, {"au", TimeRule::Position},
    {"avi", TimeRule::AviIndex}, {"dts", TimeRule::Position}, {"eac3", TimeRule::Position}, {"mp3", TimeRule::Position},
    {"w64", TimeRule::Position}, {"wav", TimeRule::Position},
};

// Looked up for every call of av_read_frame_resync: the first letter
// decides most names without a call.
TimeRule RuleFor(const AVFormatContext* s)
{
    if (!s->iformat) return TimeRule::Stored;
    const char* name = s->iformat->name;
    for (const FormatRule& f : kFormatRules) {
        if (f.name[0] == name[0] && std::strcmp(f.name, name) == 0) return f.rule;
    }
    return TimeRule::Stored;
}

// MOV/MP4 count composition offsets per sample read; a sample skipped
// without being read shifts every later offset.
bool CountsCompositionOffsets(const AVFormatContext* s)
{
    return s->iformat && std::strncmp(s->iformat->name, "mov,", 4) == 0;
}

// A large packet cut short, by a read error or by the end of the file
// (FLV stops 12 bytes short of it: its tag trailer); a real stream's one
// small last packet is not.
bool CutShort(const AVFormatContext* s, const AVPacket* pkt, bool metReadError)
{
    constexpr int kLargePacket = 64 * 1024;
    constexpr std::int64_t kTrailer = 64;
    if (pkt->size <= kLargePacket) return false;
    if (metReadError) return true;
    const std::int64_t size = s->pb ? avio_size(s->pb) : -1;
    return size > 0 && pkt->pos >= 0 && pkt->pos + pkt->size + kTrailer >= size;
}

// The first packet of a stream decodes, or is at least taken by a decoder
// without complaint.
bool Decodes(const AVCodecParameters* par, const AVPacket* pkt)
{
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Without memory to check, the stream gets the benefit of the doubt.
    if (!ctx) return true;
    bool decodes = avcodec_parameters_to_context(ctx, par) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0;
    if (decodes) {
        int result = avcodec_send_packet(ctx, pkt);
        decodes = result >= 0 || result == AVERROR(EAGAIN);
        AVFrame* frame = decodes ? av_frame_alloc() : nullptr;
        if (frame) {
            result = avcodec_receive_frame(ctx, frame);
            decodes = result >= 0 || result == AVERROR(EAGAIN) || result == AVERROR_EOF;
            av_frame_free(&frame);
        }
    }
    avcodec_free_context(&ctx);
    return decodes;
}

// A packet of a stream that did not exist before `streams` were known, cut
// short by a read error or by the file's end, that its decoder does not
// take: garbage the demuxer took for a header after damage (FLV reads a tag
// of any type and size from it, and its size runs to the end).
bool IsGarbage(const AVFormatContext* s, const AVPacket* pkt, unsigned streams, bool metReadError)
{
    if (pkt->stream_index < 0) return false;
    const unsigned index = static_cast<unsigned>(pkt->stream_index);
    if (index < streams || index >= s->nb_streams) return false;
    return CutShort(s, pkt, metReadError) && !Decodes(s->streams[index]->codecpar, pkt);
}

// The time a stream's packets had in the file, kept across reads.
class Timeline {
public:
    explicit Timeline(AVFormatContext* s) : m_s(s), m_rule(RuleFor(s)), m_streamsBeforeDamage(s->nb_streams) {}

    // Where the last packet of an invented stream began (-1: none since
    // asked); the garbage it holds can hide real data.
    std::int64_t TakeInventedAt()
    {
        const std::int64_t at = m_inventedAt;
        m_inventedAt = -1;
        return at;
    }

    TimeRule Rule() const { return m_rule; }

    // A skip or seek of ours: streams that appear from now on are checked.
    void Jumped() { Damaged(m_s->nb_streams); }

    // A read failed; `streams` were known before it. A demuxer that finds
    // its own way on (FLV after a failed read) can take garbage for a
    // header before any skip of ours.
    void Damaged(unsigned streams)
    {
        if (!m_jumped) m_streamsBeforeDamage = streams;
        m_jumped = true;
    }

    // A seek by time of ours: packets of a stream up to the furthest
    // position already delivered come again and are dropped.
    void SeekedByTime()
    {
        Jumped();
        m_afterTimeSeek = true;
    }

    // Gives `pkt` its time in the file; false when it must not be
    // delivered (it came before, or is garbage). `metReadError`: reading
    // it met a read error.
    bool Deliver(AVPacket* pkt, bool metReadError)
    {
        if (pkt->stream_index < 0) return true;
        const std::size_t index = static_cast<std::size_t>(pkt->stream_index);
        Track& t = TrackFor(index);
        if (m_jumped && index >= m_streamsBeforeDamage && !t.checked) {
            // A stream that appears after damage is garbage the demuxer
            // took for a header (FLV reads a tag of any type and size from
            // it) when its first packet cannot be decoded, or when it holds
            // the rest of the file: PCM decoders take any bytes, and a size
            // read from garbage runs on to the next read error or the end.
            // One that starts late (MPEG-TS) decodes, and ends where its
            // packet does.
            t.checked = true;
            t.invented = CutShort(m_s, pkt, metReadError) || !Decodes(m_s->streams[pkt->stream_index]->codecpar, pkt);
        }
        // Garbage taken for a tag of a known stream: cut short, and many
        // times its largest packet (a 16th of the file where none came yet).
        if (t.invented || (m_jumped && pkt->size > 4 * t.maxSize && CutShort(m_s, pkt, metReadError) &&
                           (t.maxSize > 0 || pkt->size > avio_size(m_s->pb) / 16))) {
            m_inventedAt = pkt->pos;
            return false;
        }
        if (m_afterTimeSeek && pkt->pos >= 0 && pkt->pos <= t.maxPos) return false;
        AVStream* st = m_s->streams[pkt->stream_index];
        if (m_rule == TimeRule::AviIndex) {
            FromAviIndex(st, pkt);
        } else if (m_rule == TimeRule::Position) {
            FromPosition(st, t, pkt);
        }
        // A stream's time never runs back: what a wrong guess would leave.
        if (pkt->dts != AV_NOPTS_VALUE && t.lastDts != AV_NOPTS_VALUE && pkt->dts < t.lastDts) {
            const std::int64_t lift = t.lastDts - pkt->dts;
            pkt->dts += lift;
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += lift;
        }
        if (pkt->dts != AV_NOPTS_VALUE) t.lastDts = pkt->dts;
        t.maxSize = std::max(t.maxSize, pkt->size);
        if (pkt->pos >= 0) {
            t.maxPos = std::max(t.maxPos, pkt->pos);
            if (pkt->dts != AV_NOPTS_VALUE) {
                if (t.firstPos < 0) {
                    t.firstPos = pkt->pos;
                    t.firstTime = pkt->dts;
                }
                t.lastStart = pkt->pos;
                t.lastStartTime = pkt->dts;
                t.CountSize(pkt->size);
                if (pkt->duration > 0) t.lastDuration = pkt->duration;
            }
        }
        return true;
    }

private:
    struct Track {
        std::int64_t maxPos = -1;
        std::int64_t lastDts = AV_NOPTS_VALUE;
        // Where the first and the last packet with a time began, and when.
        std::int64_t firstPos = -1;
        std::int64_t firstTime = 0;
        std::int64_t lastStart = -1;
        std::int64_t lastStartTime = 0;
        std::int64_t lastDuration = 0;
        // Added to FFmpeg's times since the last jump.
        std::int64_t offset = 0;
        // A stream that appeared after damage: checked, and found garbage.
        bool checked = false;
        bool invented = false;
        // Packets whose size is within 1/64 of the one before, of all.
        std::int64_t steady = 0;
        std::int64_t counted = 0;
        int lastSize = 0;
        // The largest packet delivered.
        int maxSize = 0;

        void CountSize(int size)
        {
            if (counted > 0 && std::abs(size - lastSize) <= std::max(lastSize, size) / 64) ++steady;
            ++counted;
            lastSize = size;
        }
        // Nine in ten packets of one size (a frame's padding byte aside).
        bool ConstantSize() const { return counted >= 16 && steady * 10 >= counted * 9; }
    };

    // The chunk's entry in the stream's index: AVI's index points at the
    // chunk header, 8 bytes before the packet's data.
    static void FromAviIndex(AVStream* st, AVPacket* pkt)
    {
        if (pkt->pos < 0) return;
        const AVIndexEntry* entry = EntryAt(st, pkt->pos - 8, pkt->pos);
        if (!entry) return;
        if (pkt->dts == AV_NOPTS_VALUE) {
            pkt->dts = entry->timestamp;
            if (pkt->pts == AV_NOPTS_VALUE && st->codecpar->video_delay == 0) pkt->pts = pkt->dts;
            return;
        }
        const std::int64_t shift = entry->timestamp - pkt->dts;
        pkt->dts += shift;
        if (pkt->pts != AV_NOPTS_VALUE) {
            pkt->pts += shift;
        } else if (st->codecpar->video_delay == 0) {
            pkt->pts = pkt->dts;
        }
    }

    // The time the bytes from the last packet's start stand for: exact for
    // PCM, by the rate measured so far (or the stated bit rate) otherwise,
    // in whole packets. It differs from FFmpeg's count after a jump, or
    // after a packet that holds garbage (a parser keeps what lies between
    // two frames). FFmpeg's time stands where it agrees within 0.1 s and a
    // tenth of the span.
    static void FromPosition(const AVStream* st, Track& t, AVPacket* pkt)
    {
        if (pkt->dts == AV_NOPTS_VALUE) return;
        if (pkt->pos >= 0 && t.lastStart >= 0 && pkt->pos > t.lastStart) {
            bool exact = false;
            const double ticks = GapTicks(st, t, pkt->pos - t.lastStart, &exact);
            if (ticks >= 0) {
                // A rate is an average: the span holds whole packets.
                const std::int64_t packet = exact ? 0 : t.lastDuration;
                const std::int64_t span =
                    packet > 0 ? std::llround(ticks / static_cast<double>(packet)) * packet : std::llround(ticks);
                const std::int64_t expected = t.lastStartTime + span;
                // Packets of one size (PCM, constant bit rate): a packet's
                // difference is real. Otherwise the rate is only an average.
                const double tolerance = exact || t.ConstantSize()
                                             ? static_cast<double>(std::max<std::int64_t>(packet, 1)) / 2
                                             : av_q2d(av_inv_q(st->time_base)) / 10 + ticks / 10;
                if (std::fabs(static_cast<double>(pkt->dts + t.offset - expected)) > tolerance) {
                    t.offset = expected - pkt->dts;
                }
            }
        }
        pkt->dts += t.offset;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += t.offset;
    }

    // Time-base ticks that `bytes` of the stream's data stand for; negative
    // when unknown. `exact` tells PCM, where bytes are samples.
    static double GapTicks(const AVStream* st, const Track& t, std::int64_t bytes, bool* exact)
    {
        const AVCodecParameters* par = st->codecpar;
        const double ticksPerSecond = av_q2d(av_inv_q(st->time_base));
        if (av_get_bits_per_sample(par->codec_id) > 0 && par->block_align > 0 && par->sample_rate > 0) {
            *exact = true;
            return static_cast<double>(bytes / par->block_align) / par->sample_rate * ticksPerSecond;
        }
        if (t.lastStart > t.firstPos && t.lastStartTime > t.firstTime) {
            return static_cast<double>(bytes) * static_cast<double>(t.lastStartTime - t.firstTime) /
                   static_cast<double>(t.lastStart - t.firstPos);
        }
        if (par->bit_rate > 0)
            return static_cast<double>(bytes) * 8 / static_cast<double>(par->bit_rate) * ticksPerSecond;
        return -1;
    }

    AVFormatContext* m_s;
    TimeRule m_rule;
    std::size_t m_streamsBeforeDamage;
    bool m_jumped = false;
    bool m_afterTimeSeek = false;
    std::int64_t m_inventedAt = -1;
    // The first streams' tracks inline: av_read_frame_resync builds a
    // Timeline for every packet, and a heap block per call shows in its
    // cost next to av_read_frame (it moves where the next packet lands).
    std::array<Track, 4> m_firstTracks;
    std::vector<Track> m_moreTracks;

    Track& TrackFor(std::size_t index)
    {
        if (index < m_firstTracks.size()) return m_firstTracks[index];
        const std::size_t more = index - m_firstTracks.size();
        if (more >= m_moreTracks.size()) m_moreTracks.resize(more + 1);
        return m_moreTracks[more];
    }
};

// The resynchronising read: byte skips, reading on, seeks by time, and the
// times of `timeline`.
int ReadResync(AVFormatContext* s, AVPacket* pkt, Timeline& timeline)
{
    ByteSkipper reader(s);
    // Where the time comes from the byte position, a skip into the last
    // 100 kB loses nothing: it may go on to the last step (in a 1 MB MP3
    // the tail guard alone is a tenth of the file).
    if (timeline.Rule() == TimeRule::Position) {
        reader.GuardTail(kSkipStep);
        // FFmpeg then keeps a PCM stream's time itself, so it is true in
        // every call, not only where a Timeline remembers the stream.
        reader.SeekPcmByTime();
    }
    TimeResync resync(s);
    for (;;) {
        const unsigned streams = s->nb_streams;
        const int result = reader.Read(pkt);
        if (result >= 0) {
            if (resync.IsBehind(pkt)) {
                av_packet_unref(pkt);
                continue;
            }
            if (resync.SteppedOver()) {
                const auto probe = [&](AVPacket* next) -> std::int64_t {
                    return reader.Read(next) >= 0 ? next->pos : -1;
                };
                const bool keep = resync.Resume(pkt, probe);
                timeline.SeekedByTime();
                if (!keep) {
                    av_packet_unref(pkt);
                    continue;
                }
            }
            if (!timeline.Deliver(pkt, reader.MetReadError())) {
                const std::int64_t invented = timeline.TakeInventedAt();
                // What the demuxer read as one packet of garbage can hold
                // the file's next real packets: read again a little past
                // where it began.
                if (invented >= 0 && pkt->size > kSkipStep) {
                    av_seek_frame(s, -1, invented + kSkipStep, AVSEEK_FLAG_BYTE);
                }
                av_packet_unref(pkt);
                continue;
            }
            return result;
        }
        if (IsOutOfMemory(result)) return result;
        if (IsFinalReadError(result) && !reader.IsFalseEnd(result)) return result;
        timeline.Damaged(streams);
        if (reader.DemuxerMovesOn(result)) continue;
        if (reader.Retry(result)) continue;
        // A byte skip after which the demuxer ended without reading is not
        // tried again: it does not resume at bytes (Matroska).
        const bool bytesHelp = !resync.Seeked() && !(reader.Skipped() && reader.ReadNothing() && result == AVERROR_EOF);
        if (bytesHelp && reader.SkipForward(result)) {
            timeline.Jumped();
            continue;
        }
        if (reader.BudgetSpent()) return reader.GiveUp(result);
        if (CountsCompositionOffsets(s)) {
            if (resync.StepOver(result)) {
                reader.PassOver(result);
                continue;
            }
            // Where the failed read stopped: inside the sample that failed.
            if (resync.SeekToNextSample(s->pb ? avio_tell(s->pb) : -1)) {
                timeline.SeekedByTime();
                reader.PassOver(result);
                continue;
            }
        } else if (resync.ReadOn(result)) {
            reader.PassOver(result);
            continue;
        }
        if (resync.SeekPastFailure(reader.FailedAt(), reader.FileSize())) {
            timeline.SeekedByTime();
            reader.PassOver(result);
            continue;
        }
        reader.PassOver(result);
        return reader.GiveUp(result);
    }
}

}  // namespace

int av_read_frame_fixed(AVFormatContext* s, AVPacket* pkt)
{
    return av_read_frame_fixed_current(s, pkt);
}

int av_read_frame_fixed_current(AVFormatContext* s, AVPacket* pkt)
{
    ByteSkipper reader(s);
    const unsigned streams = s->nb_streams;
    for (;;) {
        const int result = reader.Read(pkt);
        if (result >= 0) {
            if (!IsGarbage(s, pkt, streams, reader.MetReadError())) return result;
            const std::int64_t begin = pkt->pos;
            av_packet_unref(pkt);
            if (!reader.SkipPastGarbage(begin)) return reader.GiveUp(reader.MetError());
            continue;
        }
        if (IsOutOfMemory(result)) return result;
        if (IsFinalReadError(result) && !reader.IsFalseEnd(result)) return result;
        if (reader.DemuxerMovesOn(result)) continue;
        if (reader.Retry(result)) continue;
        if (!reader.SkipForward(result)) return reader.GiveUp(result);
    }
}

int av_read_frame_fixed_new(AVFormatContext* s, AVPacket* pkt)
{
    ByteSkipper reader(s);
    const unsigned streams = s->nb_streams;
    for (;;) {
        const int result = reader.Read(pkt);
        if (result >= 0) {
            if (IsGarbage(s, pkt, streams, reader.MetReadError())) {
                const std::int64_t begin = pkt->pos;
                av_packet_unref(pkt);
                if (!reader.SkipPastGarbage(begin)) return reader.GiveUp(reader.MetError());
                continue;
            }
            if (pkt->size == 0) {
                // Read the next packet into the same structure, not on top of
                // this one's references.
                av_packet_unref(pkt);
                continue;
            }
            reader.JumpPastGap(pkt);
            return result;
        }
        if (IsOutOfMemory(result)) return result;
        if (reader.DemuxerMovesOn(result)) continue;
        if (reader.Retry(result)) continue;
        if (!reader.SkipForward(result)) return reader.GiveUp(result);
    }
}

int av_read_frame_resync(AVFormatContext* s, AVPacket* pkt)
{
    Timeline timeline(s);
    return ReadResync(s, pkt, timeline);
}

namespace Kelbrin {
namespace Proc {

struct ResyncReader::State {
    explicit State(AVFormatContext* s) : context(s), timeline(s) {}
    AVFormatContext* context;
    Timeline timeline;
};

ResyncReader::ResyncReader(AVFormatContext* s) : m_state(new State(s)) {}

ResyncReader::~ResyncReader() = default;

int ResyncReader::Read(AVPacket* pkt)
{
    return ReadResync(m_state->context, pkt, m_state->timeline);
}

}  // namespace Proc
}  // namespace Kelbrin
