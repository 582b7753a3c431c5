// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/PacketReading.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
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

// One call reads at most this many times the file's size through the I/O
// context before it stops skipping: a demuxer that scans the rest of the
// file after every skip would otherwise cost (bytes left)^2 / 1024.
constexpr std::int64_t kReadBudgetFactor = 2;
constexpr std::int64_t kMaxSkipStep = std::int64_t(1) << 62;

// What one call of a resynchronising reader keeps between its attempts.
class ResyncReader {
public:
    explicit ResyncReader(AVFormatContext* s) : m_s(s), m_bytesReadAtStart(s->pb ? s->pb->bytes_read : 0) {}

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
        const std::int64_t bytesBefore = pb->bytes_read;
        if (pb->eof_reached) {
            const int result = av_read_frame(m_s, pkt);
            m_attemptRead = pb->bytes_read - bytesBefore;
            return result;
        }
        const int stored = pb->error;
        pb->error = 0;
        const int result = av_read_frame(m_s, pkt);
        const int met = pb->error;
        m_attemptRead = pb->bytes_read - bytesBefore;
        // A clean end of the stream's data does not keep the stored error.
        if (met == 0 && !pb->eof_reached) pb->error = stored;
        return result;
    }

    // An end of file after skipping past a read error in this call, before
    // any packet came: the container's last packets were not delivered. The
    // demuxer lost its way (Matroska reads nothing after a byte seek, FLV
    // can take garbage for a tag and seek past the end) or the damage ran
    // to the end.
    bool IsFalseEnd(int error) const { return error == AVERROR_EOF && m_damage != 0; }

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

    // The file's size, or kUnsetPosition.
    std::int64_t FileSize() { return Size(); }

    // The call has read more than its budget through the I/O context.
    bool BudgetSpent()
    {
        const std::int64_t size = Size();
        if (!m_s->pb || size == kUnsetPosition || size <= 0) return false;
        return (m_s->pb->bytes_read - m_bytesReadAtStart) / kReadBudgetFactor > size;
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
        if (size - m_position <= kTailGuard) return false;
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
        if (av_seek_frame(m_s, -1, m_position, AVSEEK_FLAG_BYTE) < 0) return false;
        m_retries = 0;
        ++m_skips;
        if (error != AVERROR_EOF) m_damage = error;
        return true;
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
    std::int64_t m_bytesReadAtStart;
    std::int64_t m_position = kUnsetPosition;
    std::int64_t m_size = kUnsetPosition;
    // The last read error skipped past in this call (0: none).
    int m_damage = 0;
    int m_retries = 0;
    int m_skips = 0;
    std::int64_t m_step = kSkipStep;
    // Bytes the last attempt read through the I/O context.
    std::int64_t m_attemptRead = 0;
};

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
        if (!m_s->pb || m_seeked || error == AVERROR_EOF || m_readOns >= ReadOnLimit()) return false;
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
        if (!m_seeked) return false;
        if (pkt->pos >= m_dropBefore) m_sawPastFailure = true;
        // Without a position it cannot be placed: trust it only once the
        // demuxer is known to be past the failure.
        if (pkt->pos < 0) return !m_sawPastFailure;
        return pkt->pos < m_dropBefore;
    }

    bool Seeked() const { return m_seeked; }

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
};

}  // namespace

int av_read_frame_fixed(AVFormatContext* s, AVPacket* pkt)
{
    return av_read_frame_fixed_current(s, pkt);
}

int av_read_frame_fixed_current(AVFormatContext* s, AVPacket* pkt)
{
    ResyncReader reader(s);
    for (;;) {
        const int result = reader.Read(pkt);
        if (result >= 0) return result;
        if (IsOutOfMemory(result)) return result;
        if (IsFinalReadError(result) && !reader.IsFalseEnd(result)) return result;
        if (reader.Retry(result)) continue;
        if (!reader.SkipForward(result)) return reader.GiveUp(result);
    }
}

int av_read_frame_fixed_new(AVFormatContext* s, AVPacket* pkt)
{
    ResyncReader reader(s);
    for (;;) {
        const int result = reader.Read(pkt);
        if (result >= 0) {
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
        if (reader.Retry(result)) continue;
        if (!reader.SkipForward(result)) return reader.GiveUp(result);
    }
}

int av_read_frame_resync(AVFormatContext* s, AVPacket* pkt)
{
    ResyncReader reader(s);
    TimeResync resync(s);
    for (;;) {
        const int result = reader.Read(pkt);
        if (result >= 0) {
            if (resync.IsBehind(pkt)) {
                av_packet_unref(pkt);
                continue;
            }
            return result;
        }
        if (IsOutOfMemory(result)) return result;
        if (IsFinalReadError(result) && !reader.IsFalseEnd(result)) return result;
        if (reader.Retry(result)) continue;
        // A byte skip after which the demuxer ended without reading is not
        // tried again: it does not resume at bytes (Matroska).
        const bool bytesHelp = !resync.Seeked() && !(reader.Skipped() && reader.ReadNothing() && result == AVERROR_EOF);
        if (bytesHelp && reader.SkipForward(result)) continue;
        if (reader.BudgetSpent()) return reader.GiveUp(result);
        if (resync.ReadOn(result) || resync.SeekPastFailure(reader.Position(), reader.FileSize())) {
            reader.PassOver(result);
            continue;
        }
        reader.PassOver(result);
        return reader.GiveUp(result);
    }
}
