// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryWalk.h"

#include <algorithm>
#include <cstring>

namespace Kelbrin {
namespace Proc {
namespace recovery {

namespace {

// Where the recording cannot be read, the walk first tries again this far
// on, then twice as far, and so on up to the largest step.
constexpr std::int64_t kUnreadableStep = 4096;
constexpr std::int64_t kUnreadableStepMax = std::int64_t(1) << 24;
// A window holds the longest NAL unit and its length field with room over.
constexpr std::int64_t kWindowSlack = 16;

}  // namespace

SampleWalk::SampleWalk(const ReferenceModel& model, const MdatLayout& layout, IInputStream& recording)
    : m_model(model), m_window(recording), m_fileSize(layout.fileSize)
{
    m_stats.packets.assign(model.tracks.size(), 0);
    m_stats.mdatBytes = layout.bytes;
    m_next.resize(model.tracks.size());
    for (std::size_t i = 0; i < model.tracks.size(); ++i)
        m_next[i] = model.tracks[i].firstDts;
    if (model.audio >= 0 && model.tracks[model.audio].kind == Kind::AAC) {
        m_aac.reset(new AacProbe(model.streams->streams[model.audio]->codecpar, model.tracks[model.audio]));
    }
    if (model.video >= 0) {
        const Track& t = model.tracks[model.video];
        m_videoRules = RulesOf(t, model.maxNal);
        if (t.pocStep) m_parser = OpenPocParser(model.streams->streams[model.video]->codecpar, m_parserCtx);
        m_clock.reset(new VideoClock(t, t.pocStep));
    }
    m_inBox = layout.hasData;
    m_box = layout.first;
    m_pos = m_box.begin;
}

int SampleWalk::Next(AVPacket* pkt, bool strict)
{
    while (m_inBox) {
        const std::int64_t end = m_box.end;
        if (m_pos >= end) {
            m_inBox = NextMdat(m_window, end, m_fileSize, m_box, nullptr);
            m_pos = m_box.begin;
            continue;
        }
        int stream = -1;
        bool key = false;
        std::int64_t len = Fit(m_pos, end, stream, key, /*withPcm=*/true);
        if (len < 0) return AVERROR(ENOMEM);
        if (len == 0) {
            if (strict) return AVERROR_INVALIDDATA;
            const std::int64_t from = m_pos;
            const int found = Resync(end);
            if (found < 0) return found;
            m_stats.skippedBytes += m_pos - from;
            ++m_stats.skippedRuns;
            continue;
        }
        return Emit(pkt, stream, len, key);
    }
    return AVERROR_EOF;
}

// The length of the sample at pos and its stream; 0 when none fits, -1 when
// memory ran out.
std::int64_t SampleWalk::Fit(std::int64_t pos, std::int64_t end, int& stream, bool& key, bool withPcm)
{
    std::int64_t avail = 0;
    const std::uint8_t* p = m_window.At(pos, m_model.maxNal + kWindowSlack, end, avail);
    if (m_model.video >= 0) {
        const AccessUnit unit = DelimitAccessUnit(m_videoRules, p, avail);
        if (unit.length > 0) {
            key = unit.key;
            stream = m_model.video;
            return unit.length;
        }
    }
    key = false;
    if (m_aac) {
        const std::int64_t len = m_aac->Measure(p, avail);
        if (len != 0) {
            stream = m_model.audio;
            return len;
        }
    }
    if (!withPcm || m_model.audio < 0 || m_model.tracks[m_model.audio].kind != Kind::PCM) return 0;
    const std::int64_t len = FitPcm(pos, end, avail);
    if (len > 0) stream = m_model.audio;
    return len;
}

// PCM takes any bytes: a packet of the reference's size, cut short where
// video starts once the run is longer than any the reference holds.
std::int64_t SampleWalk::FitPcm(std::int64_t pos, std::int64_t end, std::int64_t avail)
{
    const Track& t = m_model.tracks[m_model.audio];
    std::int64_t len = std::min(t.unit, avail - avail % t.blockAlign);
    if (len <= 0) return 0;
    // A run longer than any in the reference has swallowed something else:
    // look for video at every byte.
    if (m_model.video >= 0 && m_pcmRun + len > t.maxRun) {
        for (std::int64_t q = 1; q < len; ++q) {
            std::int64_t qAvail = 0;
            const std::uint8_t* qp = m_window.At(pos + q, m_model.maxNal + kWindowSlack, end, qAvail);
            if (DelimitAccessUnit(m_videoRules, qp, qAvail).length > 0) {
                len = q;
                break;
            }
        }
    }
    return len;
}

// Moves m_pos to the next place where a sample fits and the one after it
// fits too (or ends the box); to the box end when there is none.
int SampleWalk::Resync(std::int64_t end)
{
    for (std::int64_t q = m_pos + 1; q < end; ++q) {
        std::int64_t avail = 0;
        m_window.At(q, 1, end, avail);
        if (avail == 0) {
            q = EndOfUnreadable(q, end) - 1;
            continue;
        }
        int stream = -1;
        bool key = false;
        const std::int64_t len = Fit(q, end, stream, key, false);
        if (len < 0) return AVERROR(ENOMEM);
        if (len == 0) continue;
        if (q + len < end) {
            const std::int64_t next = Fit(q + len, end, stream, key, false);
            if (next < 0) return AVERROR(ENOMEM);
            if (next == 0) continue;
        }
        m_pos = q;
        return 0;
    }
    m_pos = end;
    return 0;
}

// The first readable byte after the unreadable one at q: steps forward,
// doubling, to a readable byte, then halves back to the first one.
std::int64_t SampleWalk::EndOfUnreadable(std::int64_t q, std::int64_t end)
{
    std::int64_t avail = 0;
    std::int64_t lo = q, hi = q, step = kUnreadableStep;
    for (;;) {
        hi = std::min(end, lo + step);
        if (hi == end) break;
        m_window.At(hi, 1, end, avail);
        if (avail > 0) break;
        lo = hi;
        step = std::min(step * 2, kUnreadableStepMax);
    }
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        m_window.At(mid, 1, end, avail);
        (avail > 0 ? hi : lo) = mid;
    }
    return hi;
}

int SampleWalk::Emit(AVPacket* pkt, int stream, std::int64_t len, bool key)
{
    std::int64_t avail = 0;
    const std::uint8_t* p = m_window.At(m_pos, len, m_box.end, avail);
    len = std::min(len, avail);
    if (av_new_packet(pkt, static_cast<int>(len)) < 0) return AVERROR(ENOMEM);
    std::memcpy(pkt->data, p, static_cast<std::size_t>(len));
    const Track& t = m_model.tracks[stream];
    pkt->stream_index = stream;
    pkt->pos = m_pos;
    pkt->dts = m_next[stream];
    pkt->duration = t.duration;
    m_next[stream] += t.duration;
    if (stream == m_model.video) {
        const int poc = m_parser ? PictureOrder(m_parser.get(), m_parserCtx.get(), pkt->data, pkt->size) : 0;
        pkt->pts = std::max(pkt->dts, m_clock->Pts(pkt->dts, key, poc));
        if (key) pkt->flags |= AV_PKT_FLAG_KEY;
        m_pcmRun = 0;
    } else {
        pkt->pts = pkt->dts;
        pkt->flags |= AV_PKT_FLAG_KEY;
        m_pcmRun = t.kind == Kind::PCM ? m_pcmRun + len : 0;
    }
    m_lastKeyVideo = stream == m_model.video && key;
    m_pos += len;
    m_stats.recoveredBytes += len;
    ++m_stats.packets[stream];
    return 0;
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
