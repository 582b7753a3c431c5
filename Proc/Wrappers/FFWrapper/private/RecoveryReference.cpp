// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryReference.h"

#include <algorithm>
#include <climits>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryAac.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryClock.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryNal.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryRecording.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

namespace {

// Reference packets looked at per stream for NAL types, frame durations and
// the picture-order rule; the index gives sizes and layout for all.
constexpr std::size_t kReferencePackets = 600;
// The reference's first AAC frames, which the probe must delimit exactly.
constexpr std::size_t kCheckedAacFrames = 16;
// The longest NAL unit a sample may hold: eight times the reference's
// largest sample, within these bounds.
constexpr std::int64_t kMinNalLimit = std::int64_t(1) << 20;
constexpr std::int64_t kMaxNalLimit = std::int64_t(64) << 20;

[[noreturn]] void Refuse(const std::string& why)
{
    ThrowWithStack(ParserException() << TagDescription(why), FFWRAPPER_THROW_SITE);
}

// Refuses a reference whose samples together claim more bytes than the file
// holds: they would cost that much memory to learn from.
void CheckSampleBytes(std::int64_t sampleBytes, std::int64_t referenceSize, const char* how)
{
    if (sampleBytes <= referenceSize) return;
    Refuse("The reference is damaged: the samples " + std::string(how) + " come to more than its " +
           std::to_string(referenceSize) + " bytes");
}

// Most common value, the smallest among equals; `fallback` for none.
std::int64_t Mode(const std::vector<std::int64_t>& values, std::int64_t fallback)
{
    std::map<std::int64_t, int> counts;
    for (std::int64_t v : values)
        ++counts[v];
    std::int64_t best = fallback;
    int bestCount = 0;
    for (const auto& entry : counts) {
        if (entry.second > bestCount) {
            best = entry.first;
            bestCount = entry.second;
        }
    }
    return best;
}

PacketPtr NewPacket()
{
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        ThrowWithStack(Core::MemoryException("Unable to allocate a packet", sizeof(AVPacket)), FFWRAPPER_THROW_SITE);
    }
    return pkt;
}

// Sets the track's kind from its codec; false for one the walk cannot delimit.
bool Classify(const AVCodecParameters* par, ReferenceModel& m, Track& t)
{
    const char* name = avcodec_get_name(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && m.video < 0 &&
        (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)) {
        t.kind = par->codec_id == AV_CODEC_ID_H264 ? Kind::H264 : Kind::HEVC;
        // avcC keeps the length size in byte 4, hvcC in byte 21.
        const int at = t.kind == Kind::H264 ? 4 : 21;
        if (!par->extradata || par->extradata_size <= at || par->extradata[0] != 1) {
            Refuse(std::string("The reference's ") + name + " stream is not stored length-prefixed");
        }
        t.lengthSize = (par->extradata[at] & 3) + 1;
        return true;
    }
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || m.audio >= 0) return false;
    if (par->codec_id == AV_CODEC_ID_AAC) {
        t.kind = Kind::AAC;
        // The AudioSpecificConfig's object type: 2 is AAC LC.
        t.lowComplexity =
            par->profile == FF_PROFILE_AAC_LOW || (par->extradata_size > 0 && (par->extradata[0] >> 3) == 2);
        return true;
    }
    if (av_get_bits_per_sample(par->codec_id) <= 0 || std::string(name).compare(0, 4, "pcm_") != 0) return false;
    t.kind = Kind::PCM;
    t.blockAlign = par->block_align > 0
                       ? par->block_align
                       : std::int64_t(av_get_bits_per_sample(par->codec_id)) / 8 * par->ch_layout.nb_channels;
    if (t.blockAlign <= 0) Refuse("The reference's PCM stream has no block size");
    return true;
}

// The streams, their kinds and their codec parameters, copied.
void DescribeStreams(const AVFormatContext* in, ReferenceModel& m)
{
    m.streams.reset(avformat_alloc_context());
    if (!m.streams) {
        ThrowWithStack(Core::MemoryException("Unable to allocate the stream descriptions", sizeof(AVFormatContext)),
                       FFWRAPPER_THROW_SITE);
    }
    m.tracks.resize(in->nb_streams);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        const AVCodecParameters* par = st->codecpar;
        Track& t = m.tracks[i];
        t.timeBase = st->time_base;
        if (!Classify(par, m, t)) {
            const char* type = av_get_media_type_string(par->codec_type);
            Refuse(std::string("Unsupported stream in the reference: ") + (type ? type : "unknown") + " " +
                   avcodec_get_name(par->codec_id) +
                   " (one H.264/HEVC video and one AAC/PCM audio stream can be recovered)");
        }
        (t.kind == Kind::H264 || t.kind == Kind::HEVC ? m.video : m.audio) = static_cast<int>(i);
        AVStream* out = avformat_new_stream(m.streams.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, par) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to copy the reference's codec parameters", sizeof(AVStream)),
                           FFWRAPPER_THROW_SITE);
        }
        out->time_base = st->time_base;
        out->codecpar->codec_tag = 0;
        m.tags.push_back(par->codec_tag);
    }
    if (m.tracks.empty()) Refuse("The reference has no streams");
}

// Sample sizes and, for PCM, the chunk layout, from the index.
void LearnLayout(const AVFormatContext* in, ReferenceModel& m, std::int64_t referenceSize)
{
    struct Entry {
        std::int64_t pos;
        std::int64_t size;
        int stream;
    };
    std::vector<Entry> entries;
    std::size_t indexed = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i)
        indexed += static_cast<std::size_t>(std::max(0, avformat_index_get_entries_count(in->streams[i])));
    try {
        entries.reserve(indexed);
    } catch (const std::bad_alloc&) {
        throw AllocationFailure(static_cast<std::uint64_t>(indexed) * sizeof(Entry));
    }
    std::int64_t indexedBytes = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const int count = avformat_index_get_entries_count(in->streams[i]);
        for (int e = 0; e < count; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(in->streams[i], e);
            entries.push_back({entry->pos, entry->size, static_cast<int>(i)});
            m.tracks[i].maxSample = std::max<std::int64_t>(m.tracks[i].maxSample, entry->size);
            indexedBytes += entry->size;
        }
    }
    // Samples never share bytes, so together they fit in the file; an index
    // that says otherwise would make the reference cost any amount of memory.
    CheckSampleBytes(indexedBytes, referenceSize, "its index lists");
    if (m.audio < 0 || m.tracks[m.audio].kind != Kind::PCM) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
    Track& t = m.tracks[m.audio];
    std::int64_t unit = 0, run = 0;
    std::vector<std::int64_t> sizes;
    for (const Entry& entry : entries) {
        if (entry.stream != m.audio) {
            run = 0;
            continue;
        }
        run += entry.size;
        t.maxRun = std::max(t.maxRun, run);
        sizes.push_back(entry.size);
    }
    // The last packet may be short; the others share the unit.
    for (std::size_t s = 0; s + 1 < sizes.size(); ++s)
        unit = std::gcd(unit, sizes[s]);
    if (unit == 0 && !sizes.empty()) unit = sizes[0];
    t.unit = std::max(t.blockAlign, unit - unit % t.blockAlign);
    t.maxRun = std::max(t.maxRun, t.unit);
}

// What the reference's first packets teach, each packet looked at once as it
// is read: durations and first timestamps of every stream; the video's NAL
// types, slices per picture, key delay and picture order; the AAC frames'
// first elements, and the first frames themselves for the probe to check.
class SampleLearner {
public:
    explicit SampleLearner(ReferenceModel& m) : m_model(m), m_streams(m.tracks.size())
    {
        if (m.video < 0) return;
        m_parser = OpenPocParser(m.streams->streams[m.video]->codecpar, m_parserCtx);
        m_rules.kind = m.tracks[m.video].kind;
        m_rules.lengthSize = m.tracks[m.video].lengthSize;
        m_rules.maxNal = kMaxNalLimit;
    }

    bool Full() const
    {
        for (const PerStream& s : m_streams) {
            if (s.durations.size() < kReferencePackets) return false;
        }
        return true;
    }

    /// Takes the packet (left blank).
    void Learn(AVPacket* pkt)
    {
        Track& t = m_model.tracks[pkt->stream_index];
        PerStream& s = m_streams[pkt->stream_index];
        // A fragmented reference indexes only what has been read.
        t.maxSample = std::max<std::int64_t>(t.maxSample, pkt->size);
        if (s.durations.size() >= kReferencePackets) return;
        if (s.durations.empty()) t.firstDts = pkt->dts;
        s.durations.push_back(pkt->duration);
        if (pkt->stream_index == m_model.video) LearnVideo(pkt, t);
        if (pkt->stream_index == m_model.audio && t.kind == Kind::AAC) LearnAac(pkt, t);
    }

    /// Durations, and the rules only all the packets together give.
    void Finish()
    {
        for (std::size_t i = 0; i < m_streams.size(); ++i) {
            if (m_streams[i].durations.empty())
                Refuse("The reference's stream " + std::to_string(i) + " has no samples to learn from");
            m_model.tracks[i].duration = std::max<std::int64_t>(1, Mode(m_streams[i].durations, 1));
        }
        m_model.maxNal = kMinNalLimit;
        for (const Track& t : m_model.tracks)
            m_model.maxNal = std::max(m_model.maxNal, t.maxSample * 8);
        m_model.maxNal = std::min(m_model.maxNal, kMaxNalLimit);
        if (m_model.video >= 0) FinishVideo(m_model.tracks[m_model.video]);
        if (m_model.audio >= 0 && m_model.tracks[m_model.audio].kind == Kind::AAC)
            FinishAac(m_model.tracks[m_model.audio]);
    }

private:
    struct PerStream {
        std::vector<std::int64_t> durations;
    };
    struct Picture {
        std::int64_t dts;
        std::int64_t pts;
        bool key;  // by its slices
        int poc;
    };

    void LearnVideo(const AVPacket* pkt, Track& t)
    {
        // Every type the reference uses is allowed while learning them.
        const AccessUnit unit = DelimitAccessUnit(m_rules, pkt->data, pkt->size);
        if (unit.length != pkt->size && m_undelimited < 0) m_undelimited = static_cast<int>(m_pictures.size());
        t.nonVclTypes |= unit.nonVclTypes;
        t.maxVcl = std::max(t.maxVcl, unit.vcl);
        const std::int64_t lead = pkt->pts - pkt->dts;
        t.minLead = m_pictures.empty() ? lead : std::min(t.minLead, lead);
        if ((pkt->flags & AV_PKT_FLAG_KEY) && !m_keySeen) {
            t.keyOffset = pkt->pts - pkt->dts;
            m_keySeen = true;
        }
        const int poc = PictureOrder(m_parser.get(), m_parserCtx.get(), pkt->data, pkt->size);
        m_pictures.push_back({pkt->dts, pkt->pts, unit.key, poc});
    }

    void LearnAac(AVPacket* pkt, Track& t)
    {
        LearnAacStart(t, pkt->data, pkt->size);
        if (m_aacFrames.size() >= kCheckedAacFrames) return;
        // FFmpeg's own packets: padded as its decoders expect.
        PacketPtr kept = NewPacket();
        av_packet_move_ref(kept.get(), pkt);
        m_aacFrames.push_back(std::move(kept));
    }

    void FinishVideo(Track& t)
    {
        if (m_undelimited >= 0) {
            Refuse(std::string("The reference's ") + KindName(t.kind) + " sample " + std::to_string(m_undelimited) +
                   " cannot be delimited by its NAL units");
        }
        // Which picture-order step reproduces the reference's pts.
        for (int step : {2, 1}) {
            Track trial = t;
            trial.pocStep = step;
            VideoClock clock(trial, step);
            bool all = true;
            for (std::size_t k = 0; k < m_pictures.size() && all; ++k) {
                const Picture& p = m_pictures[k];
                const std::int64_t dts = t.firstDts + static_cast<std::int64_t>(k) * t.duration;
                all = std::max(dts, clock.Pts(dts, p.key, p.poc)) == p.pts;
            }
            if (all) {
                t.pocStep = step;
                return;
            }
        }
    }

    void FinishAac(Track& t)
    {
        AacProbe probe(m_model.streams->streams[m_model.audio]->codecpar, t);
        // The probe must find the reference's own frames; the first one may
        // be a priming frame, so learn the frame length from the second.
        const std::size_t learnFrom = m_aacFrames.size() > 1 ? 1 : 0;
        const AVPacket* learn = m_aacFrames.empty() ? nullptr : m_aacFrames[learnFrom].get();
        if (learn && learn->size > 0 && probe.Decodes(learn->data, learn->size) > 0) {
            t.frameSamples = probe.LastSamples();
            // The MP4 muxer wants it; the demuxer leaves it unset.
            AVCodecParameters* par = m_model.streams->streams[m_model.audio]->codecpar;
            if (par->frame_size == 0) par->frame_size = t.frameSamples;
        }
        for (std::size_t k = 0; k < m_aacFrames.size(); ++k) {
            if (probe.Measure(m_aacFrames[k]->data, m_aacFrames[k]->size) != m_aacFrames[k]->size) {
                Refuse("The reference's AAC frame " + std::to_string(k) + " cannot be delimited by the AAC decoder");
            }
        }
    }

    ReferenceModel& m_model;
    std::vector<PerStream> m_streams;
    AccessUnitRules m_rules;
    CodecPtr m_parserCtx;
    ParserPtr m_parser;
    std::vector<Picture> m_pictures;
    int m_undelimited = -1;  // the first sample that is not one access unit
    bool m_keySeen = false;
    std::vector<PacketPtr> m_aacFrames;
};

}  // namespace

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::H264:
        return "H.264";
    case Kind::HEVC:
        return "HEVC";
    case Kind::AAC:
        return "AAC";
    default:
        return "PCM";
    }
}

void ReadReference(IInputStream& reference, ReferenceModel& model)
{
    // Read from its start, wherever the stream stands.
    if (reference.SetPosition(0) != 0) Refuse("The reference cannot be read from its start");
    const std::int64_t referenceSize = reference.GetSize();
    if (referenceSize < 0) Refuse("The reference's size is unknown");
    // The MP4/QuickTime demuxer whatever the name; the index, not a read
    // ahead, describes the streams.
    SafeInputFormatContext input(reference, "reference", av_find_input_format("mov"), nullptr, false);
    AVFormatContext* const in = input.get();
    DescribeStreams(in, model);
    LearnLayout(in, model, referenceSize);

    PacketPtr pkt = NewPacket();
    SampleLearner learner(model);
    std::int64_t readBytes = 0;
    while (!learner.Full() && av_read_frame(in, pkt.get()) >= 0) {
        readBytes += pkt->size;
        CheckSampleBytes(readBytes, referenceSize, "it delivers");
        learner.Learn(pkt.get());
        av_packet_unref(pkt.get());
    }
    learner.Finish();
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
