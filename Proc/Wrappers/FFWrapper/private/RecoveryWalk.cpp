// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryWalk.h"

#include "Fnd/Exception/Exception.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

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
// How far the walk goes between calls of the progress callback.
constexpr std::int64_t kProgressStep = std::int64_t(16) << 20;
// A run of zeros that long starts no sample when its first bytes start
// none (no NAL unit has length 0; the AAC checks read the first few bytes).
constexpr std::int64_t kZeroRun = 32;
// Pictures after damage looked at to time the first of them: more than a
// group of B-pictures in decode order holds.
constexpr int kTimedPictures = 32;
// Places where the next sample may start tried as an AAC or ALAC frame's
// end before searching for it: nearly always the first or second.
constexpr int kEndsTried = 4;

// How many pictures show between an H.264 picture and the key picture that
// ends its group when it is the last shown of those decoded after damage:
// none after a P or I picture (a picture decoded before it that showed
// after it would be a B-picture referring forward past it); after a
// B-picture, the picture it refers to forward, which was decoded before it
// (lost) and ends the group. -1 where its slices do not say.
int ShownUntilTheKey(std::uint64_t sliceKinds)
{
    std::uint64_t forward = 0;
    for (const int kind : {0, 2, 3, 4})  // P, I, SP, SI
        forward |= (std::uint64_t(1) << kind) | (std::uint64_t(1) << (kReferenceSliceKinds + kind));
    const std::uint64_t bidirectional = (std::uint64_t(1) << 1) | (std::uint64_t(1) << (kReferenceSliceKinds + 1));
    if (sliceKinds == 0) return -1;
    if ((sliceKinds & ~forward) == 0) return 0;
    if ((sliceKinds & ~bidirectional) == 0) return 1;
    return -1;
}

}  // namespace

SampleWalk::SampleWalk(const ReferenceModel& model, const MdatLayout& layout, IInputStream& recording,
                       const Mp4RecoverySettings& settings)
    : m_model(model), m_settings(settings), m_window(recording), m_fileSize(layout.fileSize)
{
    m_stats.packets.assign(model.tracks.size(), 0);
    m_stats.mdatBytes = layout.bytes;
    m_next.resize(model.tracks.size());
    for (std::size_t i = 0; i < model.tracks.size(); ++i)
        m_next[i] = model.tracks[i].firstDts;
    m_lanes.resize(model.tracks.size());
    bool mpeg4 = false;
    for (std::size_t i = 0; i < model.tracks.size(); ++i) {
        const Track& t = model.tracks[i];
        Lane& lane = m_lanes[i];
        lane.track = &t;
        if (t.kind == Kind::AAC || t.kind == Kind::ALAC)
            lane.probe.reset(new AacProbe(model.streams->streams[i]->codecpar, t));
        if (t.kind == Kind::Timecode) lane.leadingLeft = t.leading;
        m_hasUnmarked = m_hasUnmarked || t.kind == Kind::AAC || t.kind == Kind::ALAC || t.kind == Kind::MP3 ||
                        t.kind == Kind::Timecode;
        m_hasMarked = m_hasMarked || IsMarked(t.kind);
        mpeg4 = mpeg4 || t.kind == Kind::MPEG4;
    }
    m_hasUnmarked = m_hasUnmarked && mpeg4;
    if (model.video >= 0) {
        const Track& t = model.tracks[model.video];
        m_videoRules = RulesOf(t, model.maxNal);
        if (t.pocStep) m_parser = OpenPocParser(model.streams->streams[model.video]->codecpar, m_parserCtx);
        m_clock.reset(new VideoClock(t, t.pocStep));
    }
    for (const Track& t : model.tracks)
        m_longestSample = std::max(m_longestSample, 2 * t.maxSample);
    const std::uint8_t zeros[kZeroRun] = {};
    m_zerosStartNothing = true;
    for (const Lane& lane : m_lanes) {
        if (lane.probe && lane.probe->LooksLikeStart(zeros, kZeroRun)) m_zerosStartNothing = false;
        if (lane.track->kind == Kind::AMR && (lane.track->amrHeaders & AmrHeaderBit(0))) m_zerosStartNothing = false;
    }
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t first = static_cast<std::uint8_t>(b);
        bool may = model.video >= 0 && MayLeadWith(m_videoRules, first);
        for (const Lane& lane : m_lanes)
            may = may || (lane.probe && lane.probe->MayStartWith(first));
        m_startsWith[b] = may;
    }
    m_twinOf.assign(model.tracks.size(), -1);
    m_twinPhase.assign(model.twinCycles.size(), 0);
    for (std::size_t g = 0; g < model.twinCycles.size(); ++g) {
        for (int stream : model.twinCycles[g])
            m_twinOf[stream] = static_cast<int>(g);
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
            m_pcm = PcmState();
            m_aheadPos = -1;
            continue;
        }
        if (m_pos - m_reported >= kProgressStep) Progress(m_pos);
        Sample s = m_aheadPos == m_pos ? m_ahead : Fit(m_pos, end, m_pcm);
        m_aheadPos = -1;
        if (s.length < 0) return AVERROR(ENOMEM);
        // A video sample counts only when the next sample fits too (or the
        // data ends): one that damage cut short after a NAL unit is still
        // well formed. Audio samples are checked whole; an AMR frame's
        // header is one byte, which damage often holds: it counts only
        // when the next sample fits too.
        const bool chained = s.stream == m_model.video || (s.length > 0 && m_model.tracks[s.stream].kind == Kind::AMR);
        if (s.length > 0 && chained && m_pos + s.length < end) {
            PcmState after = m_pcm;
            After(s, m_model.audio, after);
            m_ahead = Fit(m_pos + s.length, end, after);
            if (m_ahead.length < 0) return AVERROR(ENOMEM);
            if (m_ahead.length > 0) {
                m_aheadPos = m_pos + s.length;
            } else if (m_model.droppedMaxSample > 0 && ForeignSampleAt(m_pos + s.length, end)) {
                m_foreignAt = m_pos + s.length;
            } else if (end - (m_pos + s.length) > m_longestSample && !StartsLikeASample(m_pos + s.length, end)) {
                // A sample damage starts in still starts right; and a
                // recording's last whole sample may be followed by one the
                // end cut short.
                s.length = 0;
            }
        }
        if (s.length == 0) {
            if (strict) return AVERROR_INVALIDDATA;
            const std::int64_t from = m_pos;
            if (m_foreignAt != m_pos && m_model.droppedMaxSample > 0 && ForeignSampleAt(m_pos, end))
                m_foreignAt = m_pos;
            const int found = Resync(end);
            if (found < 0) return found;
            m_stats.skippedBytes += m_pos - from;
            ++m_stats.skippedRuns;
            // A dropped stream's sample is no damage: no time was lost.
            if (m_pos - from > m_model.droppedMaxSample || m_foreignAt != from) Resume(m_pos - from);
            m_foreignAt = -1;
            continue;
        }
        if (Drops(s)) {
            m_pos += s.length;
            m_stats.skippedBytes += s.length;
            m_next[s.stream] += m_model.tracks[s.stream].duration;
            After(s, m_model.audio, m_pcm);
            continue;
        }
        return Emit(pkt, s);
    }
    return AVERROR_EOF;
}

// The sample at pos and its stream. Samples that mark their own bounds are
// tried first, then those a decoder delimits, then PCM, which takes any
// bytes; where two streams could take a sample, the one whose next sample is
// due first takes it.
SampleWalk::Sample SampleWalk::Fit(std::int64_t pos, std::int64_t end, const PcmState& pcm)
{
    Sample s;
    const bool pcmAudio = m_model.audio >= 0;
    if (pcmAudio && pcm.left > 0) {
        s.length = std::min(m_model.tracks[m_model.audio].unit, pcm.left);
        s.stream = m_model.audio;
        return s;
    }
    // Timecode samples lead the data, before any other stream's.
    if (!m_othersStarted) {
        for (std::size_t i = 0; i < m_lanes.size(); ++i) {
            const Lane& lane = m_lanes[i];
            if (lane.leadingLeft <= 0 || pos + lane.track->fixedSize > end) continue;
            const std::int64_t after = pos + lane.track->fixedSize;
            bool followed = after == end || pcmAudio;
            for (std::size_t j = 0; j < m_lanes.size() && !followed; ++j) {
                bool ignored = false;
                followed = (j != i && m_lanes[j].leadingLeft > 0) ||
                           (m_lanes[j].track->kind != Kind::Timecode && m_lanes[j].track->kind != Kind::PCM &&
                            Measure(static_cast<int>(j), after, end, ignored) > 0);
            }
            if (!followed) continue;
            s.length = lane.track->fixedSize;
            s.stream = static_cast<int>(i);
            return s;
        }
    }
    for (const bool marked : {true, false}) {
        for (std::size_t i = 0; i < m_lanes.size(); ++i) {
            const Kind kind = m_lanes[i].track->kind;
            if (IsMarked(kind) != marked || kind == Kind::PCM || kind == Kind::Timecode) continue;
            const int stream = static_cast<int>(i);
            if (s.stream >= 0 && !Earlier(stream, s.stream)) continue;
            bool key = false;
            std::int64_t length = 0;
            int vclType = -1;
            bool anchorsOrder = false;
            std::uint64_t sliceKinds = 0;
            if (stream == m_model.video) {
                std::int64_t avail = 0;
                const std::uint8_t* p = m_window.At(pos, m_model.maxNal + kWindowSlack, end, avail);
                const AccessUnit unit = DelimitAccessUnit(m_videoRules, p, avail);
                length = unit.length;
                key = unit.key;
                vclType = unit.firstVclType;
                anchorsOrder = unit.anchorsOrder;
                sliceKinds = unit.sliceKinds;
            } else {
                length = Measure(stream, pos, end, key);
            }
            if (length < 0) {
                // FFmpeg's decoder does not say what it asked for; the
                // largest packet it is given is the best size known.
                if (m_lanes[i].probe)
                    m_failedAllocation =
                        static_cast<std::uint64_t>(m_lanes[i].probe->MaxFrame()) + AV_INPUT_BUFFER_PADDING_SIZE;
                s.length = -1;
                return s;
            }
            if (length == 0) continue;
            s.length = length;
            s.key = key;
            s.vclType = vclType;
            s.anchorsOrder = anchorsOrder;
            s.sliceKinds = sliceKinds;
            s.stream = stream;
        }
        if (s.stream >= 0) return s;
    }
    if (!pcmAudio || !pcm.mayStart) return s;
    s.run = PcmRun(pos, end);
    if (s.run > 0) {
        s.length = std::min(m_model.tracks[m_model.audio].unit, s.run);
        s.stream = m_model.audio;
    }
    return s;
}

// Whether lane a's next sample is due before lane b's.
bool SampleWalk::Earlier(int a, int b) const
{
    const Track& ta = m_model.tracks[a];
    const Track& tb = m_model.tracks[b];
    const int order = av_compare_ts(m_next[a], ta.timeBase, m_next[b], tb.timeBase);
    return order < 0 || (order == 0 && a < b);
}

// The length of the sample of `stream` (not the H.264/HEVC one) at pos, 0
// for none, -1 when memory ran out.
std::int64_t SampleWalk::Measure(int stream, std::int64_t pos, std::int64_t end, bool& key)
{
    Lane& lane = m_lanes[stream];
    std::int64_t avail = 0;
    const std::uint8_t* p = m_window.At(pos, m_model.maxNal + kWindowSlack, end, avail);
    key = true;
    switch (lane.track->kind) {
    case Kind::H264:
    case Kind::HEVC:
        return stream == m_model.video ? DelimitAccessUnit(m_videoRules, p, avail).length : 0;
    case Kind::MPEG4:
        return MeasureMpeg4(stream, p, avail, pos, end, key);
    case Kind::MJPEG:
        return JpegLength(p, avail);
    case Kind::MP3:
        return Mp3FrameLength(p, avail, lane.track->mp3Header);
    case Kind::AMR:
        return AmrLength(*lane.track, p, avail, pos);
    case Kind::AAC:
    case Kind::ALAC: {
        // Where the data is whole, the frame ends where the next sample
        // starts: one or two decodes confirm such a place, where the search
        // for the shortest packet that decodes takes a dozen. Bytes inside
        // a frame may look like a start too, so the first few places are
        // tried in turn.
        // In damage nearly every frame start found is false, which the
        // search's first decode refutes: there the shortcut would cost more.
        if (!lane.probe->LooksLikeStart(p, avail)) return 0;
        std::int64_t next = 0;
        for (int tried = 0; !m_resyncing && tried < kEndsTried; ++tried) {
            next = NextStartWithin(lane, p, avail, pos, end, next + 1);
            if (next <= 0) break;
            const int is = lane.probe->IsLength(p, next, avail);
            if (is != 0) return is < 0 ? is : next;
        }
        return lane.probe->Measure(p, avail);
    }
    default:
        return 0;
    }
}

// The first place from p + from (within the longest frame of `lane`) where a
// sample of some stream, or the box end, may start; 0 for none. The same
// cheap checks as StartsLikeASample, which nearly every byte inside a frame
// fails.
std::int64_t SampleWalk::NextStartWithin(const Lane& lane, const std::uint8_t* p, std::int64_t avail, std::int64_t pos,
                                         std::int64_t end, std::int64_t from)
{
    const std::int64_t last = std::min(avail, lane.probe->MaxFrame());
    for (std::int64_t e = std::max<std::int64_t>(from, 2); e < last; ++e) {
        // Nearly every byte inside a frame is ruled out by its value alone.
        if (!m_startsWith[p[e]]) continue;
        const std::uint8_t* q = p + e;
        const std::int64_t left = avail - e;
        if (m_model.video >= 0 && LeadsAccessUnit(m_videoRules, q, left)) return e;
        for (const Lane& other : m_lanes) {
            if (other.probe && other.probe->LooksLikeStart(q, left)) return e;
        }
    }
    return pos + avail == end && avail <= last && from <= avail ? avail : 0;
}

// An MPEG-4 Part 2 sample: the headers the reference's samples begin with,
// one picture (VOP), up to the next sample's start code; an AAC, ALAC or
// MP3 frame or a timecode sample may begin before that, which ends the
// picture early.
std::int64_t SampleWalk::MeasureMpeg4(int stream, const std::uint8_t* p, std::int64_t avail, std::int64_t pos,
                                      std::int64_t end, bool& key)
{
    const Track& t = *m_lanes[stream].track;
    const auto begins = [&t](int code) { return code >= 0 && ((t.startCodes[code >> 6] >> (code & 63)) & 1); };
    if (!begins(StartCodeAt(p, avail))) return 0;
    std::int64_t vop = 0;
    while (vop < avail && StartCodeAt(p + vop, avail - vop) != mpeg4::kVop)
        vop = NextStartCode(p, vop + 3, avail);
    if (vop + 4 >= avail) return 0;
    key = (p[vop + 4] >> 6) == 0;  // an I-VOP
    std::int64_t e = NextStartCode(p, vop + 4, avail);
    while (e < avail && !begins(StartCodeAt(p + e, avail - e)))
        e = NextStartCode(p, e + 3, avail);
    const bool open = e == avail;  // nothing follows within reach
    if (m_hasUnmarked) {
        // The frames after the picture run up to e exactly; from inside a
        // picture a chain of frames that lands there is rare, the earliest
        // is taken. The reference's longest run of other samples, twice
        // over: another recording interleaves a little differently.
        std::int64_t from = vop + 5;
        if (!open) from = std::max(from, e - 2 * t.maxOtherRun);
        for (std::int64_t q = from; q < e; ++q) {
            std::int64_t at = q;
            for (;;) {
                const std::int64_t len = FitUnmarked(pos + at, pos + e);
                if (len < 0) return -1;
                if (len == 0) break;
                at += len;
            }
            if (at != q && at == e) return q;
        }
    }
    if (!open) return e;
    // Nothing follows the last picture: it is whole where the box says it
    // ends there, not where the file was cut.
    return pos + avail == end && m_box.whole ? avail : 0;
}

// The length of an AAC, ALAC or MP3 frame at pos that might follow an
// MPEG-4 Part 2 picture, or of a timecode sample still due; 0 for none, -1
// when memory ran out. The frame must be of a size the reference's frames
// have (one smaller than any but its last only where it ends at `end`): the
// decoder takes runs of a picture's bytes for frames, mostly of other sizes.
std::int64_t SampleWalk::FitUnmarked(std::int64_t pos, std::int64_t end)
{
    for (Lane& lane : m_lanes) {
        const Track& t = *lane.track;
        if (lane.leadingLeft > 0 && !m_othersStarted && pos + t.fixedSize <= end) return t.fixedSize;
        if (!lane.probe && t.kind != Kind::MP3) continue;
        std::int64_t avail = 0;
        const std::uint8_t* p = m_window.At(pos, m_model.maxNal + kWindowSlack, end, avail);
        const std::int64_t len = lane.probe ? lane.probe->Measure(p, avail) : Mp3FrameLength(p, avail, t.mp3Header);
        if (len < 0) return len;
        if (len > 0 && len <= t.maxSample && (len >= t.minSample || pos + len == end)) return len;
    }
    return 0;
}

// The length of the AMR sample of `t` at pos: the reference's number of
// frames, fewer only for the last sample of a box that ends where its size
// says.
std::int64_t SampleWalk::AmrLength(const Track& t, const std::uint8_t* p, std::int64_t avail, std::int64_t pos) const
{
    const bool last = m_box.whole && pos + avail == m_box.end;
    return AmrSampleLength(p, avail, t.amrWide, t.amrHeaders, t.amrFrames, last);
}

// Whether a whole sample of a stream other than the PCM one starts at pos.
bool SampleWalk::OtherStarts(std::int64_t pos, std::int64_t end)
{
    for (std::size_t i = 0; i < m_lanes.size(); ++i) {
        const Kind kind = m_lanes[i].track->kind;
        if (kind == Kind::PCM || kind == Kind::Timecode) continue;
        bool ignored = false;
        if (Measure(static_cast<int>(i), pos, end, ignored) > 0) return true;
    }
    return false;
}

// The length of a PCM run that starts at pos, as the reference lays runs
// out: whole packets, no longer than its longest run, up to where the next
// video sample starts or the data ends; 0 when no such end is found. The
// ends are first tried for a whole access unit, then, should damage start
// in the sample after the run, for one that starts right.
std::int64_t SampleWalk::PcmRun(std::int64_t pos, std::int64_t end)
{
    const Track& t = m_model.tracks[m_model.audio];
    const std::int64_t whole = (end - pos) - (end - pos) % t.blockAlign;
    bool others = false;
    for (const Track& other : m_model.tracks)
        others = others || (other.kind != Kind::PCM && other.kind != Kind::Timecode);
    if (!others) return std::min(t.unit, whole);
    for (const bool wholeUnit : {true, false}) {
        for (std::int64_t run = t.runStep; run <= t.maxRun; run += t.runStep) {
            // A run the end of the data cuts short.
            if (pos + run >= end) return whole;
            std::int64_t avail = 0;
            const std::uint8_t* p = m_window.At(pos + run, m_model.maxNal + kWindowSlack, end, avail);
            if (avail == 0 || !MayStart(p, avail)) continue;
            if (wholeUnit ? OtherStarts(pos + run, end)
                          : (m_model.video >= 0 && LeadsAccessUnit(m_videoRules, p, avail))) {
                return run;
            }
        }
    }
    // Audio often outlasts video: the last run may be longer than any other
    // and end with the data, up to a second of audio with no video in it.
    const std::int64_t second = m_model.streams->streams[m_model.audio]->codecpar->sample_rate * t.blockAlign;
    if (end - pos > std::max(t.maxRun, second)) return 0;
    for (std::int64_t q = pos + 1; q < end; ++q) {
        if (OtherStarts(q, end)) return 0;
    }
    return whole;
}

// Whether a video or AAC sample starts at pos by its first bytes, as one
// that damage cuts short still does.
bool SampleWalk::StartsLikeASample(std::int64_t pos, std::int64_t end)
{
    std::int64_t avail = 0;
    const std::uint8_t* p = m_window.At(pos, m_model.maxNal + kWindowSlack, end, avail);
    if (m_model.video >= 0 && LeadsAccessUnit(m_videoRules, p, avail)) return true;
    for (const Lane& lane : m_lanes) {
        if (lane.probe && lane.probe->LooksLikeStart(p, avail)) return true;
    }
    return false;
}

// What may follow sample `s`.
void SampleWalk::After(const Sample& s, int audio, PcmState& pcm)
{
    if (s.stream != audio) {
        pcm = PcmState();
    } else {
        pcm.left = (s.run > 0 ? s.run : pcm.left) - s.length;
        pcm.mayStart = false;
    }
}

// Moves m_pos to the next place where a sample fits and the one after it
// fits too (or ends the box); to the box end when there is none. PCM fits
// no such place: a run can be told from damage only by where it ends.
int SampleWalk::Resync(std::int64_t end)
{
    struct Resyncing {
        bool& flag;
        explicit Resyncing(bool& f) : flag(f) { flag = true; }
        ~Resyncing() { flag = false; }
    } resyncing(m_resyncing);
    PcmState none;
    none.mayStart = false;
    for (std::int64_t q = m_pos + 1; q < end; ++q) {
        if (q - m_reported >= kProgressStep) Progress(q);
        std::int64_t avail = 0;
        const std::uint8_t* p = m_window.At(q, m_model.maxNal + kWindowSlack, end, avail);
        if (avail == 0) {
            q = EndOfUnreadable(q, end) - 1;
            continue;
        }
        if (m_zerosStartNothing && p[0] == 0) {
            // Zeros, the commonest damage, start no sample: past a run of
            // them at the speed of a scan.
            const std::int64_t run = ZeroRun(p, avail);
            if (run >= kZeroRun) {
                q += run - kZeroRun;
                continue;
            }
        }
        if (!MayStart(p, avail)) continue;
        const Sample first = Fit(q, end, none);
        if (first.length < 0) return AVERROR(ENOMEM);
        if (first.length == 0) continue;
        // A decoder takes runs of damaged or foreign bytes for frames, mostly
        // of sizes the reference's frames do not have; a frame found must
        // lead on to a sample that marks itself where there are such.
        const Track& found = m_model.tracks[first.stream];
        const bool decoded = found.kind == Kind::AAC || found.kind == Kind::ALAC;
        if (decoded && (first.length > found.maxSample || first.length < found.minSample)) continue;
        // An AMR header is a byte: one found in damage must lead on
        // through more samples.
        const bool weak = decoded || found.kind == Kind::AMR;
        if (q + first.length < end) {
            if (weak && (m_hasMarked || found.kind == Kind::AMR)) {
                const int chained = ChainsToMarked(q + first.length, end);
                if (chained < 0) return AVERROR(ENOMEM);
                if (chained == 0) continue;
            } else {
                PcmState after = none;
                After(first, m_model.audio, after);
                const Sample second = Fit(q + first.length, end, after);
                if (second.length < 0) return AVERROR(ENOMEM);
                if (second.length == 0) continue;
            }
        }
        m_pos = q;
        return 0;
    }
    m_pos = end;
    return 0;
}

// The first tests of Fit, inline: nearly every byte of damage fails them,
// so most of it never costs a call. A length field in bounds and a NAL
// header's forbidden bit clear may start video; the first element and tag
// of an AAC frame the reference has may start audio, a start code MPEG-4
// Part 2 video, FF an MP3 frame or a JPEG picture.
bool SampleWalk::MayStart(const std::uint8_t* p, std::int64_t avail) const
{
    const int L = m_videoRules.lengthSize;
    if (m_model.video >= 0 && avail > L) {
        const std::uint64_t len = L == 4 ? ReadBE32(p) : ReadBE(p, L);
        if (len != 0 && len <= static_cast<std::uint64_t>(m_videoRules.maxNal) && !(p[L] & 0x80)) return true;
    }
    const int tagBit = p[0] >> 1;
    for (const Lane& lane : m_lanes) {
        const Track& t = *lane.track;
        switch (t.kind) {
        case Kind::AAC:
        case Kind::ALAC:
            if (!t.firstElements || ((t.firstTags[tagBit >> 6] >> (tagBit & 63)) & 1)) return true;
            break;
        case Kind::MP3:
        case Kind::MJPEG:
            if (p[0] == 0xFF) return true;
            break;
        case Kind::MPEG4:
            if (p[0] == 0) return true;
            break;
        case Kind::AMR:
            if (AmrHeaderBit(p[0]) & t.amrHeaders) return true;
            break;
        case Kind::Timecode:
            if (lane.leadingLeft > 0 && !m_othersStarted) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// How many zero bytes p starts with, within `avail`.
std::int64_t SampleWalk::ZeroRun(const std::uint8_t* p, std::int64_t avail)
{
    std::int64_t i = 0;
    for (; i + 8 <= avail; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word) break;
    }
    while (i < avail && p[i] == 0)
        ++i;
    return i;
}

// Whether a sample of a dropped stream may lie at pos: one of the others
// fits (and the one after it) no further on than the dropped streams'
// largest sample.
bool SampleWalk::ForeignSampleAt(std::int64_t pos, std::int64_t end)
{
    PcmState none;
    none.mayStart = false;
    for (std::int64_t k = 1; k <= m_model.droppedMaxSample && pos + k < end; ++k) {
        const Sample first = Fit(pos + k, end, none);
        if (first.length <= 0) continue;
        if (pos + k + first.length < end && Fit(pos + k + first.length, end, none).length <= 0) continue;
        return true;
    }
    return false;
}

// Whether the frames a decoder delimits, from pos on, lead to a sample that
// marks itself (or the box end).
int SampleWalk::ChainsToMarked(std::int64_t pos, std::int64_t end)
{
    constexpr int kMostFrames = 64;
    // AMR samples in a row that stand for a marked one: each header byte
    // one of the few the reference has, which damage rarely chains.
    constexpr int kAmrChain = 8;
    int amr = 0;
    PcmState none;
    none.mayStart = false;
    for (int n = 0; n < kMostFrames && pos < end; ++n) {
        const Sample s = Fit(pos, end, none);
        if (s.length < 0) return -1;
        if (s.length == 0) return 0;
        if (IsMarked(m_model.tracks[s.stream].kind)) return 1;
        if (m_model.tracks[s.stream].kind == Kind::AMR && ++amr == kAmrChain) return 1;
        pos += s.length;
    }
    return pos >= end ? 1 : 0;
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

// After `skipped` bytes of damage every stream goes on from one time: where
// the stream furthest on had got to, plus, to keep the gap, the time those
// bytes held at the recording's byte rate so far. Each stream's next time
// is on its own grid of sample durations, so they meet within a sample.
void SampleWalk::Resume(std::int64_t skipped)
{
    m_pcm = PcmState();
    m_pcm.mayStart = false;
    m_orders.clear();
    bool moved = false;
    std::int64_t latest = INT64_MIN, start = INT64_MAX;
    // Pictures after the damage show after those before it.
    if (m_model.video >= 0 && m_shownUntil != INT64_MIN) {
        const Track& t = m_model.tracks[m_model.video];
        latest = av_rescale_q(m_shownUntil - t.minLead, t.timeBase, AV_TIME_BASE_Q);
    }
    for (std::size_t i = 0; i < m_next.size(); ++i) {
        const Track& t = m_model.tracks[i];
        moved = moved || m_next[i] != t.firstDts;
        latest = std::max(latest, av_rescale_q(m_next[i], t.timeBase, AV_TIME_BASE_Q));
        start = std::min(start, av_rescale_q(t.firstDts, t.timeBase, AV_TIME_BASE_Q));
    }
    if (!moved) return;  // no time has passed yet
    std::int64_t gap = 0;
    if (m_settings.lostTime == Mp4RecoverySettings::LostTime::KeepGap && m_stats.recoveredBytes > 0)
        gap = av_rescale(skipped, latest - start, m_stats.recoveredBytes);
    for (std::size_t i = 0; i < m_next.size(); ++i) {
        const Track& t = m_model.tracks[i];
        const std::int64_t at = av_rescale_q_rnd(latest + gap, AV_TIME_BASE_Q, t.timeBase,
                                                 static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX));
        if (at <= m_next[i]) continue;
        m_next[i] += (at - m_next[i] + t.duration - 1) / t.duration * t.duration;
    }
    std::fill(m_twinPhase.begin(), m_twinPhase.end(), -1);
    m_rebase = m_model.video >= 0;
    m_resetParser = true;
    m_dropping = m_model.video >= 0 && m_settings.undecodable == Mp4RecoverySettings::Undecodable::Drop;
    m_droppingLeading = false;
}

// Whether sample `s` is a picture the settings drop after damage.
bool SampleWalk::Drops(const Sample& s)
{
    if (s.stream != m_model.video) return false;
    if (m_dropping) {
        if (!s.key) return true;
        m_dropping = false;
        // An HEVC key picture's leading pictures may refer to lost ones.
        m_droppingLeading = m_model.tracks[m_model.video].kind == Kind::HEVC;
        return false;
    }
    if (m_droppingLeading) {
        if (s.vclType == hevc::kRaslN || s.vclType == hevc::kRaslR) return true;
        m_droppingLeading = false;
    }
    return false;
}

int SampleWalk::PictureOrderAt(const AVPacket* pkt)
{
    while (!m_orders.empty() && m_orders.front().first < m_pos)
        m_orders.pop_front();
    if (!m_orders.empty() && m_orders.front().first == m_pos) {
        const int order = m_orders.front().second;
        m_orders.pop_front();
        return order;
    }
    return PictureOrder(m_parser.get(), m_parserCtx.get(), pkt->data, pkt->size);
}

// The order count of the picture of `length` bytes at pos, parsed; INT_MIN
// where the recording holds fewer bytes.
int SampleWalk::ParseOrderAt(std::int64_t pos, std::int64_t length)
{
    std::int64_t avail = 0;
    const std::uint8_t* p = m_window.At(pos, length, m_box.end, avail);
    if (avail < length) return INT_MIN;
    m_peek.assign(p, p + length);
    m_peek.resize(static_cast<std::size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return PictureOrder(m_parser.get(), m_parserCtx.get(), m_peek.data(), static_cast<int>(length));
}

// The parser counts afresh after damage, from nothing: a first picture
// that anchors no count (a non-reference one) is counted from that
// nothing, and the pictures after the next anchoring one from that one, so
// the two need not agree by a whole count cycle. Parsing the anchoring
// picture first (from `from` on, up to a key picture) has the pictures
// before it counted from it too; it is parsed again in its turn, which
// gives the same count.
void SampleWalk::AnchorOrderCount(std::int64_t from)
{
    PcmState pcm;
    std::int64_t q = from;
    for (int seen = 0; seen < kTimedPictures && q < m_box.end;) {
        const Sample s = Fit(q, m_box.end, pcm);
        if (s.length <= 0) return;
        if (s.stream == m_model.video) {
            if (s.key) return;
            if (s.anchorsOrder) {
                ParseOrderAt(q, s.length);
                return;
            }
            ++seen;
        }
        After(s, m_model.audio, pcm);
        q += s.length;
    }
}

// The clock's base for the first picture after damage (`pkt` at m_pos, of
// order `poc`), when it is no key picture that starts a count. Nothing says
// where in its group it stood, so it is timed from the pictures that follow
// it, up to the next key picture: each of them needs pts - dts at least the
// reference's least, and the smallest base that gives them all that is the
// one they were encoded with (some picture of a group has the least lead).
// A few pictures before a key picture that starts a count need not hold
// one that has: they end their group, and the one shown last among them
// shows right before the key picture, or before the lost picture a
// B-picture refers forward to (see ShownUntilTheKey).
std::int64_t SampleWalk::BaseAfterDamage(const AVPacket* pkt, const Sample& first, int poc)
{
    const Track& t = m_model.tracks[m_model.video];
    const auto baseFor = [&t](std::int64_t dts, int order) {
        return dts + t.minLead - static_cast<std::int64_t>(order / t.pocStep) * t.duration;
    };
    std::int64_t base = baseFor(pkt->dts, poc);
    std::int64_t dts = pkt->dts;
    int last = poc;  // the greatest order, and what shows between its picture and the key one
    int between = ShownUntilTheKey(first.sliceKinds);
    bool leading = m_droppingLeading;
    PcmState pcm;
    std::int64_t q = m_pos + pkt->size;
    for (int timed = 0; timed < kTimedPictures && q < m_box.end;) {
        const Sample s = Fit(q, m_box.end, pcm);
        if (s.length <= 0) break;
        if (s.stream == m_model.video) {
            dts += t.duration;
            if (s.key) {
                if (leading || between < 0) break;
                const int order = ParseOrderAt(q, s.length);
                if (order == INT_MIN) break;
                m_orders.emplace_back(q, order);
                const std::int64_t shownBefore = dts + t.keyOffset - (1 + between) * t.duration -
                                                 static_cast<std::int64_t>(last / t.pocStep) * t.duration;
                if (order == 0 && shownBefore >= base) base = shownBefore;
                break;
            }
            leading = leading && (s.vclType == hevc::kRaslN || s.vclType == hevc::kRaslR);
            if (!leading) {
                const int order = ParseOrderAt(q, s.length);
                if (order == INT_MIN) break;
                m_orders.emplace_back(q, order);
                base = std::max(base, baseFor(dts, order));
                if (order > last) {
                    last = order;
                    between = ShownUntilTheKey(s.sliceKinds);
                }
                ++timed;
            }
        }
        After(s, m_model.audio, pcm);
        q += s.length;
    }
    return base;
}

// The stream sample `s` belongs to. Alike audio streams take their samples
// in the reference's cycle, which each run of theirs starts afresh; time
// decides where the cycle is not known.
int SampleWalk::TwinFor(const Sample& s)
{
    const int group = m_twinOf[s.stream];
    for (std::size_t g = 0; g < m_twinPhase.size(); ++g) {
        if (static_cast<int>(g) != group) m_twinPhase[g] = 0;
    }
    if (group < 0) return s.stream;
    int& phase = m_twinPhase[group];
    if (phase < 0) phase = PhaseAhead(group);
    if (phase < 0) return s.stream;
    const std::vector<int>& cycle = m_model.twinCycles[group];
    const int stream = cycle[phase];
    phase = (phase + 1) % static_cast<int>(cycle.size());
    return stream;
}

// Where in its cycle the sample at m_pos stands, after damage: the run it
// is in ends with a whole cycle, so the samples up to that end say; -1 where
// the run's end is not found.
int SampleWalk::PhaseAhead(int group)
{
    const int period = static_cast<int>(m_model.twinCycles[group].size());
    PcmState pcm = m_pcm;
    std::int64_t q = m_pos;
    for (int n = 0; n <= 4 * period; ++n) {
        if (q >= m_box.end) return -1;
        const Sample s = Fit(q, m_box.end, pcm);
        if (s.length <= 0) return -1;
        if (m_twinOf[s.stream] != group) return (period - n % period) % period;
        After(s, m_model.audio, pcm);
        q += s.length;
    }
    return -1;
}

void SampleWalk::Progress(std::int64_t reached)
{
    m_reported = reached;
    if (!m_settings.progress) return;
    try {
        m_settings.progress(reached, m_fileSize);
    } catch (...) {
        // A progress line is not worth a recovery.
    }
}

int SampleWalk::Emit(AVPacket* pkt, const Sample& s)
{
    if (s.stream == m_model.video && m_rebase && m_parser && m_resetParser) {
        // Order counts across damage would be inferred from the last
        // picture before it, as if nothing were lost: count afresh.
        try {
            m_parser = OpenPocParser(m_model.streams->streams[m_model.video]->codecpar, m_parserCtx);
        } catch (const Core::MemoryException& e) {
            const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
            m_failedAllocation = size ? *size : 0;
            return AVERROR(ENOMEM);
        }
        m_resetParser = false;
        m_orders.clear();
        if (!s.anchorsOrder) AnchorOrderCount(m_pos + s.length);
    }
    std::int64_t avail = 0;
    const std::uint8_t* p = m_window.At(m_pos, s.length, m_box.end, avail);
    const std::int64_t len = std::min(s.length, avail);
    if (av_new_packet(pkt, static_cast<int>(len)) < 0) {
        m_failedAllocation = static_cast<std::uint64_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE;
        return AVERROR(ENOMEM);
    }
    std::memcpy(pkt->data, p, static_cast<std::size_t>(len));
    const int stream = TwinFor(s);
    const Track& t = m_model.tracks[stream];
    pkt->stream_index = stream;
    pkt->pos = m_pos;
    pkt->dts = m_next[stream];
    // A PCM packet lasts as many samples as it holds: the last of a run
    // may be short.
    pkt->duration =
        t.kind == Kind::PCM ? av_rescale_q(len / t.blockAlign, AVRational{1, t.sampleRate}, t.timeBase) : t.duration;
    if (stream == m_model.video) {
        const int poc = m_parser ? PictureOrderAt(pkt) : 0;
        if (m_rebase) {
            m_rebase = false;
            if (m_parser && !(s.key && poc == 0)) m_clock->Rebase(BaseAfterDamage(pkt, s, poc));
        }
        pkt->pts = std::max(pkt->dts, m_clock->Pts(pkt->dts, s.key, poc));
        m_shownUntil = std::max(m_shownUntil, pkt->pts + t.duration);
        if (s.key) pkt->flags |= AV_PKT_FLAG_KEY;
    } else {
        // Other pictures (MPEG-4 Part 2, MJPEG) are stored in presentation
        // order.
        pkt->pts = pkt->dts + (IsVideo(t.kind) ? t.keyOffset : 0);
        if (s.key || !IsVideo(t.kind)) pkt->flags |= AV_PKT_FLAG_KEY;
    }
    if (t.kind == Kind::Timecode && !m_othersStarted) {
        --m_lanes[stream].leadingLeft;
    } else {
        m_othersStarted = true;
    }
    m_next[stream] += pkt->duration;
    After(s, m_model.audio, m_pcm);
    m_lastKeyVideo = IsVideo(t.kind) && s.key;
    m_pos += len;
    m_stats.recoveredBytes += len;
    ++m_stats.packets[stream];
    return 0;
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
