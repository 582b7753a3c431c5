// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryReference.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryAac.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryClock.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryFrames.h"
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

// Why the walk cannot recover a stream of this codec; empty when it can,
// with the track's kind set.
std::string Classify(const AVStream* st, Track& t)
{
    const AVCodecParameters* par = st->codecpar;
    const char* name = avcodec_get_name(par->codec_id);
    switch (par->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: {
        t.kind = par->codec_id == AV_CODEC_ID_H264 ? Kind::H264 : Kind::HEVC;
        // avcC keeps the length size in byte 4, hvcC in byte 21.
        const int at = t.kind == Kind::H264 ? 4 : 21;
        if (!par->extradata || par->extradata_size <= at || par->extradata[0] != 1)
            return std::string(name) + " stored with start codes, not length-prefixed";
        t.lengthSize = (par->extradata[at] & 3) + 1;
        return "";
    }
    case AV_CODEC_ID_MPEG4:
        t.kind = Kind::MPEG4;
        return "";
    case AV_CODEC_ID_MJPEG:
        t.kind = Kind::MJPEG;
        return "";
    case AV_CODEC_ID_AAC:
        t.kind = Kind::AAC;
        // The AudioSpecificConfig's object type: 2 is AAC LC.
        t.lowComplexity =
            par->profile == FF_PROFILE_AAC_LOW || (par->extradata_size > 0 && (par->extradata[0] >> 3) == 2);
        return "";
    case AV_CODEC_ID_ALAC:
        t.kind = Kind::ALAC;
        return "";
    case AV_CODEC_ID_MP3:
        t.kind = Kind::MP3;
        return "";
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
        t.kind = Kind::AMR;
        t.amrWide = par->codec_id == AV_CODEC_ID_AMR_WB;
        return "";
    default:
        break;
    }
    if (par->codec_type == AVMEDIA_TYPE_DATA && par->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
        t.kind = Kind::Timecode;
        return "";
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && av_get_bits_per_sample(par->codec_id) > 0 &&
        std::string(name).compare(0, 4, "pcm_") == 0) {
        t.kind = Kind::PCM;
        t.blockAlign = par->block_align > 0
                           ? par->block_align
                           : std::int64_t(av_get_bits_per_sample(par->codec_id)) / 8 * par->ch_layout.nb_channels;
        if (t.blockAlign <= 0) return "its PCM has no block size";
        if (par->sample_rate <= 0) return "its PCM has no sample rate";
        t.sampleRate = par->sample_rate;
        return "";
    }
    return std::string("nothing in unindexed ") + name + " data says where a sample ends";
}

// A stream of the reference, recovered or dropped.
struct Candidate {
    Track track;
    std::string dropped;  // why not; empty while it is kept
};

// Sample sizes, the chunk layout and the other tracks' runs between a
// track's samples, from the index.
void LearnLayout(const AVFormatContext* in, std::vector<Candidate>& c, std::int64_t referenceSize)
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
            c[i].track.maxSample = std::max<std::int64_t>(c[i].track.maxSample, entry->size);
            indexedBytes += entry->size;
        }
    }
    // Samples never share bytes, so together they fit in the file; an index
    // that says otherwise would make the reference cost any amount of memory.
    CheckSampleBytes(indexedBytes, referenceSize, "its index lists");
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
    for (std::size_t i = 0; i < c.size(); ++i) {
        Track& t = c[i].track;
        const int stream = static_cast<int>(i);
        std::int64_t unit = 0, run = 0, others = 0;
        bool othersSeen = false, fixed = true;
        std::vector<std::int64_t> sizes;
        for (const Entry& entry : entries) {
            if (entry.stream != stream) {
                run = 0;
                others += entry.size;
                othersSeen = true;
                continue;
            }
            t.maxOtherRun = std::max(t.maxOtherRun, others);
            others = 0;
            run += entry.size;
            t.maxRun = std::max(t.maxRun, run);
            if (!othersSeen) ++t.leading;
            fixed = fixed && (sizes.empty() || entry.size == sizes[0]);
            sizes.push_back(entry.size);
        }
        for (std::size_t k = 0; k + 1 < sizes.size(); ++k)
            t.minSample = k == 0 ? sizes[k] : std::min(t.minSample, sizes[k]);
        if (t.kind == Kind::Timecode && c[i].dropped.empty()) {
            if (sizes.empty() || !fixed || sizes[0] <= 0) {
                c[i].dropped = "its timecode samples are not all of one size";
            } else if (t.leading != static_cast<std::int64_t>(sizes.size())) {
                c[i].dropped = "its timecode samples lie between other samples, where nothing marks them";
            }
            t.fixedSize = sizes.empty() ? 0 : sizes[0];
        }
        if (t.kind != Kind::PCM || !c[i].dropped.empty()) continue;
        // The demuxer splits each run into packets of one size from its
        // start, the last of a run shorter where the run is no multiple of
        // it; the last packet of all may be short.
        std::int64_t step = 0;
        for (std::size_t s = 0; s + 1 < sizes.size(); ++s) {
            step = std::gcd(step, sizes[s]);
            unit = std::max(unit, sizes[s]);
        }
        if (unit == 0 && !sizes.empty()) unit = step = sizes[0];
        t.unit = std::max(t.blockAlign, unit - unit % t.blockAlign);
        // Runs of whole packets; or, where some run ends in a short packet
        // (a writer that lays runs out by time), of any number of samples.
        t.runStep = step == unit ? t.unit : t.blockAlign;
        t.maxRun = std::max(t.maxRun, t.unit);
    }
}

// What the reference's first packets teach, each packet looked at once as it
// is read: durations and first timestamps of every stream; the video's NAL
// types, slices per picture, key delay and picture order; the first
// elements of AAC and ALAC frames, and the first frames themselves for the
// probe to check; whether marked samples delimit themselves.
class SampleLearner {
public:
    SampleLearner(const AVFormatContext* in, std::vector<Candidate>& c) : m_in(in), m_candidates(c), m_streams(c.size())
    {
        for (std::size_t i = 0; i < c.size(); ++i) {
            const Track& t = c[i].track;
            if (!c[i].dropped.empty() || (t.kind != Kind::H264 && t.kind != Kind::HEVC)) continue;
            PerStream& s = m_streams[i];
            s.parser = OpenPocParser(in->streams[i]->codecpar, s.parserCtx);
            s.rules.kind = t.kind;
            s.rules.lengthSize = t.lengthSize;
            s.rules.maxNal = kMaxNalLimit;
        }
    }

    bool Full() const
    {
        for (std::size_t i = 0; i < m_streams.size(); ++i) {
            if (m_candidates[i].dropped.empty() && m_streams[i].durations.size() < kReferencePackets) return false;
        }
        return true;
    }

    /// Takes the packet (left blank).
    void Learn(AVPacket* pkt)
    {
        if (pkt->stream_index < 0 || static_cast<std::size_t>(pkt->stream_index) >= m_streams.size()) return;
        Candidate& c = m_candidates[pkt->stream_index];
        Track& t = c.track;
        PerStream& s = m_streams[pkt->stream_index];
        // A fragmented reference indexes only what has been read.
        t.maxSample = std::max<std::int64_t>(t.maxSample, pkt->size);
        if (!c.dropped.empty() || s.durations.size() >= kReferencePackets) return;
        if (s.durations.empty()) t.firstDts = pkt->dts;
        s.durations.push_back(pkt->duration);
        const std::size_t k = s.durations.size() - 1;
        switch (t.kind) {
        case Kind::H264:
        case Kind::HEVC:
            LearnNal(pkt, s, t);
            break;
        case Kind::MPEG4: {
            const int code = StartCodeAt(pkt->data, pkt->size);
            if (code < 0) Drop(c, "its sample " + std::to_string(k) + " does not begin with a start code");
            if (code >= 0) t.startCodes[code >> 6] |= std::uint64_t(1) << (code & 63);
            LearnOrder(pkt, s, t);
            break;
        }
        case Kind::MJPEG:
            if (JpegLength(pkt->data, pkt->size) != pkt->size)
                Drop(c, "its sample " + std::to_string(k) + " is not one JPEG picture");
            LearnOrder(pkt, s, t);
            break;
        case Kind::MP3:
            if (t.mp3Header == 0) t.mp3Header = Mp3StreamBits(pkt->data, pkt->size);
            if (Mp3FrameLength(pkt->data, pkt->size, t.mp3Header) != pkt->size)
                Drop(c, "its sample " + std::to_string(k) + " is not one MP3 frame");
            break;
        case Kind::AAC:
        case Kind::ALAC:
            LearnFrame(pkt, s, t);
            break;
        case Kind::AMR:
            LearnAmr(c, pkt, s, k);
            break;
        default:
            break;
        }
    }

    /// Durations, and the rules only all the packets together give.
    void Finish()
    {
        for (std::size_t i = 0; i < m_streams.size(); ++i) {
            Candidate& c = m_candidates[i];
            if (!c.dropped.empty()) continue;
            if (m_streams[i].durations.empty()) {
                Drop(c, "the reference holds no sample of it to learn from");
                continue;
            }
            c.track.duration = std::max<std::int64_t>(1, Mode(m_streams[i].durations, 1));
        }
        for (std::size_t i = 0; i < m_streams.size(); ++i) {
            Candidate& c = m_candidates[i];
            if (!c.dropped.empty()) continue;
            switch (c.track.kind) {
            case Kind::H264:
            case Kind::HEVC:
                FinishNal(c, m_streams[i]);
                break;
            case Kind::MPEG4:
            case Kind::MJPEG:
                if (m_streams[i].reordered)
                    Drop(c, "its pictures are stored out of presentation order, which only the index can time");
                else
                    LearnSize(c, m_streams[i], m_in->streams[i]->codecpar);
                break;
            case Kind::AAC:
            case Kind::ALAC:
                FinishFrames(c, m_streams[i], m_in->streams[i]->codecpar);
                break;
            case Kind::AMR:
                FinishAmr(c, m_streams[i]);
                break;
            default:
                break;
            }
        }
    }

private:
    struct Picture {
        std::int64_t dts;
        std::int64_t pts;
        bool key;  // by its slices
        int poc;
    };
    struct PerStream {
        std::vector<std::int64_t> durations;
        // H.264 and HEVC.
        AccessUnitRules rules;
        CodecPtr parserCtx;
        ParserPtr parser;
        std::vector<Picture> pictures;
        int undelimited = -1;  // the first sample that is not one access unit
        bool keySeen = false;
        // MPEG-4 Part 2 and MJPEG: a picture whose pts - dts differs from the first's.
        bool reordered = false;
        // AAC and ALAC.
        std::vector<PacketPtr> frames;
        // AMR: frames in each sample.
        std::vector<int> amrCounts;
    };

    static void Drop(Candidate& c, const std::string& why)
    {
        if (c.dropped.empty()) c.dropped = why;
    }

    void LearnNal(const AVPacket* pkt, PerStream& s, Track& t)
    {
        // Every type the reference uses is allowed while learning them.
        const AccessUnit unit = DelimitAccessUnit(s.rules, pkt->data, pkt->size);
        if (unit.length != pkt->size && s.undelimited < 0) s.undelimited = static_cast<int>(s.pictures.size());
        t.nonVclTypes |= unit.nonVclTypes;
        t.sliceKinds |= unit.sliceKinds;
        t.ppsIds |= unit.ppsIds;
        t.maxVcl = std::max(t.maxVcl, unit.vcl);
        const std::int64_t lead = pkt->pts - pkt->dts;
        t.minLead = s.pictures.empty() ? lead : std::min(t.minLead, lead);
        if ((pkt->flags & AV_PKT_FLAG_KEY) && !s.keySeen) {
            t.keyOffset = pkt->pts - pkt->dts;
            s.keySeen = true;
        }
        const int poc = PictureOrder(s.parser.get(), s.parserCtx.get(), pkt->data, pkt->size);
        s.pictures.push_back({pkt->dts, pkt->pts, unit.key, poc});
    }

    static void LearnOrder(AVPacket* pkt, PerStream& s, Track& t)
    {
        if (s.durations.size() == 1) t.keyOffset = pkt->pts - pkt->dts;
        s.reordered = s.reordered || pkt->pts - pkt->dts != t.keyOffset;
        if (s.frames.empty() && (pkt->flags & AV_PKT_FLAG_KEY)) {
            PacketPtr kept = NewPacket();
            av_packet_move_ref(kept.get(), pkt);
            s.frames.push_back(std::move(kept));
        }
    }

    // The demuxer leaves the picture size of MPEG-4 Part 2 to the bitstream:
    // the first key picture gives it, which the muxer and the recording's
    // check need.
    static void LearnSize(Candidate& c, const PerStream& s, AVCodecParameters* par)
    {
        if (par->width > 0 && par->height > 0) return;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        CodecPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
        FramePtr frame(av_frame_alloc());
        if (!codec || s.frames.empty()) {
            Drop(c, "its picture size is unknown");
            return;
        }
        if (!ctx || !frame) {
            ThrowWithStack(Core::MemoryException("Unable to allocate the video decoder", sizeof(AVFrame)),
                           FFWRAPPER_THROW_SITE);
        }
        ctx->thread_count = 1;
        ctx->log_level_offset = kQuietLogOffset;
        int result = avcodec_parameters_to_context(ctx.get(), par);
        if (result >= 0) result = avcodec_open2(ctx.get(), codec, nullptr);
        if (result >= 0) result = avcodec_send_packet(ctx.get(), s.frames[0].get());
        if (result >= 0) result = avcodec_send_packet(ctx.get(), nullptr);
        if (result >= 0) result = avcodec_receive_frame(ctx.get(), frame.get());
        if (result < 0 || frame->width <= 0 || frame->height <= 0) {
            Drop(c, "its first key picture does not decode, so its picture size is unknown");
            return;
        }
        par->width = frame->width;
        par->height = frame->height;
        if (par->format < 0) par->format = frame->format;
    }

    static void LearnFrame(AVPacket* pkt, PerStream& s, Track& t)
    {
        // ALAC's frames begin with an element id too; the rest of what AAC's
        // start says does not apply.
        if (t.kind == Kind::AAC) LearnAacStart(t, pkt->data, pkt->size);
        if (s.frames.size() >= kCheckedAacFrames) return;
        // FFmpeg's own packets: padded as its decoders expect.
        PacketPtr kept = NewPacket();
        av_packet_move_ref(kept.get(), pkt);
        s.frames.push_back(std::move(kept));
    }

    // An AMR sample is a run of whole frames; the walk takes only the
    // header bytes the reference's frames have (damage of zeros is no
    // header then, as encoders mark good frames with the quality bit).
    static void LearnAmr(Candidate& c, const AVPacket* pkt, PerStream& s, std::size_t k)
    {
        Track& t = c.track;
        std::int64_t at = 0;
        int frames = 0;
        while (at < pkt->size) {
            const std::int64_t length = AmrFrameLength(pkt->data + at, pkt->size - at, t.amrWide, ~std::uint32_t(0));
            if (length == 0) break;
            t.amrHeaders |= AmrHeaderBit(pkt->data[at]);
            at += length;
            ++frames;
        }
        if (at != pkt->size || frames == 0) Drop(c, "its sample " + std::to_string(k) + " is not a run of AMR frames");
        s.amrCounts.push_back(frames);
    }

    // Every sample holds as many frames as the first, but a short last one.
    static void FinishAmr(Candidate& c, const PerStream& s)
    {
        Track& t = c.track;
        t.amrFrames = s.amrCounts.front();
        for (std::size_t k = 0; k < s.amrCounts.size(); ++k) {
            const bool last = k + 1 == s.amrCounts.size();
            if (s.amrCounts[k] > t.amrFrames || (!last && s.amrCounts[k] != t.amrFrames)) {
                Drop(c, "its samples hold different numbers of AMR frames");
                return;
            }
        }
    }

    static void FinishNal(Candidate& c, const PerStream& s)
    {
        Track& t = c.track;
        if (s.undelimited >= 0) {
            Drop(c, "its sample " + std::to_string(s.undelimited) + " cannot be delimited by its NAL units");
            return;
        }
        // Which picture-order step reproduces the reference's pts.
        for (int step : {2, 1}) {
            Track trial = t;
            trial.pocStep = step;
            VideoClock clock(trial, step);
            bool all = true;
            for (std::size_t k = 0; k < s.pictures.size() && all; ++k) {
                const Picture& p = s.pictures[k];
                const std::int64_t dts = t.firstDts + static_cast<std::int64_t>(k) * t.duration;
                all = std::max(dts, clock.Pts(dts, p.key, p.poc)) == p.pts;
            }
            if (all) {
                t.pocStep = step;
                return;
            }
        }
    }

    static void FinishFrames(Candidate& c, PerStream& s, AVCodecParameters* par)
    {
        Track& t = c.track;
        AacProbe probe(par, t);
        // The probe must find the reference's own frames; the first one may
        // be a priming frame, so learn the frame length from the second.
        const std::size_t learnFrom = s.frames.size() > 1 ? 1 : 0;
        const AVPacket* learn = s.frames.empty() ? nullptr : s.frames[learnFrom].get();
        if (learn && learn->size > 0 && probe.Decodes(learn->data, learn->size) > 0) {
            t.frameSamples = probe.LastSamples();
            // The MP4 muxer wants it; the demuxer leaves it unset.
            if (par->frame_size == 0) par->frame_size = t.frameSamples;
        }
        for (std::size_t k = 0; k < s.frames.size(); ++k) {
            // ALAC's last frame may be short: it is the stream's end.
            const bool last = k + 1 == s.frames.size() && t.kind == Kind::ALAC;
            if (!last && probe.Measure(s.frames[k]->data, s.frames[k]->size) != s.frames[k]->size) {
                Drop(c, std::string("its frame ") + std::to_string(k) + " cannot be delimited by the " +
                            KindName(t.kind) + " decoder");
                return;
            }
        }
    }

    const AVFormatContext* m_in;
    std::vector<Candidate>& m_candidates;
    std::vector<PerStream> m_streams;
};

// The kept candidates as the model's streams; the others as dropped tracks.
void Keep(const AVFormatContext* in, std::vector<Candidate>& c, ReferenceModel& m)
{
    m.streams.reset(avformat_alloc_context());
    if (!m.streams) {
        ThrowWithStack(Core::MemoryException("Unable to allocate the stream descriptions", sizeof(AVFormatContext)),
                       FFWRAPPER_THROW_SITE);
    }
    std::string why;
    int nal = 0, pcm = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const Kind kind = c[i].track.kind;
        if (!c[i].dropped.empty()) continue;
        // A second of either would need a timing or a layout of its own.
        if ((kind == Kind::H264 || kind == Kind::HEVC) && nal++)
            c[i].dropped = "only the first H.264/HEVC stream is recovered: pictures of two cannot be timed apart";
        if (kind == Kind::PCM && pcm++)
            c[i].dropped =
                "only the first PCM stream is recovered: PCM takes any bytes, so two runs cannot be told apart";
    }
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        if (!c[i].dropped.empty()) {
            m.dropped.push_back({static_cast<int>(i), st->codecpar->codec_type, st->codecpar->codec_id,
                                 st->codecpar->codec_tag, c[i].dropped});
            why += "; stream " + std::to_string(i) + ": " + c[i].dropped;
            m.droppedMaxSample = std::max(m.droppedMaxSample, c[i].track.maxSample);
            continue;
        }
        AVStream* out = avformat_new_stream(m.streams.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, st->codecpar) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to copy the reference's codec parameters", sizeof(AVStream)),
                           FFWRAPPER_THROW_SITE);
        }
        out->id = static_cast<int>(i);
        out->time_base = st->time_base;
        // A timecode track's rate is only in its sample entry's frame duration.
        out->avg_frame_rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        out->codecpar->codec_tag = 0;
        c[i].track.timeBase = st->time_base;
        const Kind kind = c[i].track.kind;
        if (kind == Kind::H264 || kind == Kind::HEVC) m.video = static_cast<int>(m.tracks.size());
        if (kind == Kind::PCM) m.audio = static_cast<int>(m.tracks.size());
        m.tracks.push_back(c[i].track);
        m.tags.push_back(st->codecpar->codec_tag);
    }
    if (in->nb_streams == 0) Refuse("The reference has no streams");
    if (m.tracks.empty()) Refuse("Nothing in the reference can be recovered" + why);
    bool mpeg4 = false, amr = false;
    for (const Track& t : m.tracks) {
        mpeg4 = mpeg4 || t.kind == Kind::MPEG4;
        amr = amr || t.kind == Kind::AMR;
    }
    // PCM takes any bytes and an MPEG-4 Part 2 picture has no end mark.
    if (m.audio >= 0 && mpeg4)
        Refuse(
            "MPEG-4 Part 2 video beside PCM audio cannot be recovered: nothing marks where a picture ends and the "
            "audio after it begins");
    // A picture's last bytes often pass for an AMR frame: its mark is one
    // byte of a few values.
    if (amr && mpeg4)
        Refuse(
            "MPEG-4 Part 2 video beside AMR audio cannot be recovered: an AMR frame's one-byte header does not mark "
            "where a picture ends and the audio after it begins");
}

// Whether two streams' frames look alike: the same codec and parameters.
bool Alike(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->profile == b->profile &&
           a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}

// The cycle in which the reference lays out the samples of `members`
// between other samples: the shortest sequence that every run of theirs
// repeats from its start, each run but the last holding it whole; empty for
// none.
std::vector<int> LearnCycle(const AVFormatContext* in, const ReferenceModel& m, const std::vector<int>& members)
{
    constexpr std::size_t kLongestCycle = 64;
    std::vector<std::pair<std::int64_t, int>> samples;  // position, stream of m or -1 for any other
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        int stream = -1;
        for (int k : members)
            stream = m.streams->streams[k]->id == static_cast<int>(i) ? k : stream;
        const int count = avformat_index_get_entries_count(in->streams[i]);
        for (int e = 0; e < count; ++e)
            samples.emplace_back(avformat_index_get_entry(in->streams[i], e)->pos, stream);
    }
    std::stable_sort(
        samples.begin(), samples.end(),
        [](const std::pair<std::int64_t, int>& a, const std::pair<std::int64_t, int>& b) { return a.first < b.first; });
    std::vector<std::vector<int>> runs(1);
    for (const auto& sample : samples) {
        if (sample.second >= 0) {
            runs.back().push_back(sample.second);
        } else if (!runs.back().empty()) {
            runs.emplace_back();
        }
    }
    if (runs.back().empty()) runs.pop_back();
    if (runs.empty()) return {};
    for (std::size_t period = members.size(); period <= kLongestCycle && period <= runs[0].size(); ++period) {
        const std::vector<int> cycle(runs[0].begin(), runs[0].begin() + static_cast<std::ptrdiff_t>(period));
        bool fits = true;
        for (int k : members)
            fits = fits && std::find(cycle.begin(), cycle.end(), k) != cycle.end();
        for (std::size_t r = 0; r < runs.size() && fits; ++r) {
            fits = r + 1 == runs.size() || runs[r].size() % period == 0;
            for (std::size_t i = 0; i < runs[r].size() && fits; ++i)
                fits = runs[r][i] == cycle[i % period];
        }
        if (fits) return cycle;
    }
    return {};
}

// Sets of alike AAC, ALAC, MP3 or AMR streams and the cycles they are laid out in.
void LearnTwins(const AVFormatContext* in, ReferenceModel& m)
{
    std::vector<bool> grouped(m.tracks.size());
    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
        const Kind kind = m.tracks[i].kind;
        if (grouped[i] || (kind != Kind::AAC && kind != Kind::ALAC && kind != Kind::MP3 && kind != Kind::AMR)) continue;
        std::vector<int> members{static_cast<int>(i)};
        for (std::size_t j = i + 1; j < m.tracks.size(); ++j) {
            if (!grouped[j] && Alike(m.streams->streams[i]->codecpar, m.streams->streams[j]->codecpar)) {
                members.push_back(static_cast<int>(j));
                grouped[j] = true;
            }
        }
        if (members.size() < 2) continue;
        std::vector<int> cycle = LearnCycle(in, m, members);
        if (!cycle.empty()) m.twinCycles.push_back(std::move(cycle));
    }
}

}  // namespace

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::H264:
        return "H.264";
    case Kind::HEVC:
        return "HEVC";
    case Kind::MPEG4:
        return "MPEG-4 Part 2";
    case Kind::MJPEG:
        return "MJPEG";
    case Kind::AAC:
        return "AAC";
    case Kind::ALAC:
        return "ALAC";
    case Kind::MP3:
        return "MP3";
    case Kind::AMR:
        return "AMR";
    case Kind::Timecode:
        return "timecode";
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
    std::vector<Candidate> candidates(in->nb_streams);
    for (unsigned i = 0; i < in->nb_streams; ++i)
        candidates[i].dropped = Classify(in->streams[i], candidates[i].track);
    LearnLayout(in, candidates, referenceSize);

    PacketPtr pkt = NewPacket();
    SampleLearner learner(in, candidates);
    std::int64_t readBytes = 0;
    while (!learner.Full() && av_read_frame(in, pkt.get()) >= 0) {
        readBytes += pkt->size;
        CheckSampleBytes(readBytes, referenceSize, "it delivers");
        learner.Learn(pkt.get());
        av_packet_unref(pkt.get());
    }
    learner.Finish();
    Keep(in, candidates, model);
    LearnTwins(in, model);
    model.maxNal = kMinNalLimit;
    for (const Track& t : model.tracks)
        model.maxNal = std::max(model.maxNal, t.maxSample * 8);
    model.maxNal = std::min(model.maxNal, kMaxNalLimit);
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
