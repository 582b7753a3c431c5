// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"

namespace Kelbrin {
namespace Proc {

namespace {

// ---- Owners ----

struct ContextFree {
    void operator()(AVFormatContext* c) const noexcept { avformat_free_context(c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct ParserClose {
    void operator()(AVCodecParserContext* p) const noexcept { av_parser_close(p); }
};

using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserClose>;

// Reference packets looked at per stream for NAL types, frame durations and
// the picture-order rule; the index gives sizes and layout for all.
constexpr int kReferencePackets = 600;
// Samples of the recording checked against the reference when it is opened.
constexpr int kCheckedSamples = 64;
// Where the recording cannot be read, the walk first tries again this far
// on, then twice as far, and so on.
constexpr std::int64_t kUnreadableStep = 4096;
// An AAC raw data block holds at most 6144 bits per channel.
constexpr std::int64_t kAacBytesPerChannel = 768;
// Probing decodes stay out of the application log: FFmpeg adds this to
// their level, which puts them past every level av_log lets through.
constexpr int kQuietLogOffset = AV_LOG_TRACE * 2;

std::uint64_t ReadBE(const std::uint8_t* p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// ---- NAL units ----

enum class Kind { H264, HEVC, AAC, PCM };

struct NalInfo {
    int type = 0;
    bool vcl = false;
    bool auStart = false;  // begins an access unit
    bool key = false;      // IDR (H.264), IRAP (HEVC)
};

// Checks a NAL unit header against the codec's rules and classifies it.
bool ParseNal(Kind kind, const std::uint8_t* nal, std::int64_t len, NalInfo& n)
{
    if (kind == Kind::H264) {
        if (len < 1 || (nal[0] & 0x80)) return false;
        const int ref = (nal[0] >> 5) & 3;
        n.type = nal[0] & 31;
        n.vcl = n.type >= 1 && n.type <= 5;
        n.key = n.type == 5;
        switch (n.type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            if (len < 2 || (n.type == 5 && ref == 0)) return false;
            n.auStart = (nal[1] & 0x80) != 0;  // first_mb_in_slice == 0
            return true;
        case 6:
        case 9:
            n.auStart = true;
            return ref == 0 && len >= 2;
        case 7:
        case 8:
            n.auStart = true;
            return ref != 0 && len >= 2;
        case 13:
        case 14:
        case 15:
            n.auStart = true;
            return len >= 2;
        case 10:
        case 11:
        case 12:  // end of sequence, end of stream, filler
            return ref == 0;
        case 19:
        case 20:
        case 21:  // auxiliary and extension slices follow the primary picture
            return len >= 2;
        default:
            return false;
        }
    }
    if (len < 2 || (nal[0] & 0x80)) return false;
    n.type = (nal[0] >> 1) & 63;
    const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    const int temporalIdPlus1 = nal[1] & 7;
    if (layer != 0 || temporalIdPlus1 == 0) return false;
    n.vcl = n.type <= 9 || (n.type >= 16 && n.type <= 21);
    n.key = n.type >= 16 && n.type <= 21;
    if (n.vcl) {
        if (len < 3 || (n.key && temporalIdPlus1 != 1)) return false;
        n.auStart = (nal[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
        return true;
    }
    switch (n.type) {
    case 32:
    case 33:
    case 36:
    case 37:  // VPS, SPS, end of sequence, end of bitstream
        n.auStart = n.type <= 33;
        return temporalIdPlus1 == 1 && (n.type >= 36 || len >= 3);
    case 34:
    case 35:
    case 39:  // PPS, AUD, prefix SEI
        n.auStart = true;
        return len >= 3;
    case 38:
    case 40:  // filler, suffix SEI
        return len >= 3;
    default:
        return false;
    }
}

// A NAL unit never holds 00 00 00, 00 00 01 or 00 00 02 (they are escaped)
// and never ends in a zero byte.
bool EscapedCleanly(const std::uint8_t* nal, std::int64_t len)
{
    if (nal[len - 1] == 0) return false;
    const std::uint8_t* p = nal;
    const std::uint8_t* const end = nal + len - 2;
    while (p < end) {
        const void* zero = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        if (!zero) return true;
        p = static_cast<const std::uint8_t*>(zero);
        if (p[1] == 0 && p[2] <= 2) return false;
        ++p;
    }
    return true;
}

// ---- What the reference says about a stream ----

struct Track {
    Kind kind = Kind::PCM;
    AVRational timeBase{1, 1};
    std::int64_t firstDts = 0;
    std::int64_t duration = 1;
    std::int64_t maxSample = 0;
    // Video.
    int lengthSize = 4;
    std::uint64_t nonVclTypes = 0;  // one bit per non-VCL type the reference uses
    int maxVcl = 1;                 // most slices in one picture
    std::int64_t keyOffset = 0;     // pts - dts of a key frame
    int pocStep = 0;                // picture order count per frame; 0: not used
    // AAC.
    unsigned firstElements = 0;  // one bit per first syntax element id
    int frameSamples = 0;
    // PCM.
    std::int64_t blockAlign = 0;
    std::int64_t unit = 0;    // packet size
    std::int64_t maxRun = 0;  // longest run of PCM between other samples
};

// Finds the length of a video sample (access unit) at p, 0 when none starts
// there.
std::int64_t MeasureVideo(const Track& t, std::int64_t maxNal, const std::uint8_t* p, std::int64_t avail, bool& key)
{
    std::int64_t off = 0;
    int vcl = 0;
    key = false;
    const int L = t.lengthSize;
    while (avail - off > L) {
        const std::uint64_t len = ReadBE(p + off, L);
        if (len == 0 || len > static_cast<std::uint64_t>(maxNal) || len > static_cast<std::uint64_t>(avail - off - L)) {
            break;
        }
        const std::uint8_t* nal = p + off + L;
        NalInfo n;
        if (!ParseNal(t.kind, nal, static_cast<std::int64_t>(len), n)) break;
        if (!n.vcl && !((t.nonVclTypes >> n.type) & 1)) break;
        // Parameter sets, SEI and the first slice lead an access unit; once
        // it has a slice, any of them starts the next one.
        if (vcl == 0 ? !n.auStart : (n.auStart || (n.vcl && vcl >= t.maxVcl))) break;
        if (!EscapedCleanly(nal, static_cast<std::int64_t>(len))) break;
        if (n.vcl) {
            ++vcl;
            key = key || n.key;
        }
        off += L + static_cast<std::int64_t>(len);
    }
    return vcl > 0 ? off : 0;
}

// Finds AAC frame lengths with FFmpeg's decoder: a packet shorter than the
// frame fails ("input buffer exhausted"), one at least as long decodes its
// first frame, so the frame length is the shortest packet that decodes.
class AacProbe {
public:
    AacProbe(const AVCodecParameters* par, const Track& track) : m_track(track)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!codec) {
            ThrowWithStack(ParserException() << TagDescription("FFmpeg has no AAC decoder to delimit AAC frames"),
                           BOOST_CURRENT_LOCATION);
        }
        m_ctx.reset(avcodec_alloc_context3(codec));
        m_packet.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        m_maxFrame =
            std::max<std::int64_t>(track.maxSample * 2, kAacBytesPerChannel * std::max(1, par->ch_layout.nb_channels));
        if (!m_ctx || !m_packet || !m_frame || av_new_packet(m_packet.get(), static_cast<int>(m_maxFrame)) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to allocate the AAC decoder", m_maxFrame),
                           BOOST_CURRENT_LOCATION);
        }
        m_ctx->thread_count = 1;
        m_ctx->log_level_offset = kQuietLogOffset;
        int result = avcodec_parameters_to_context(m_ctx.get(), par);
        if (result >= 0) result = avcodec_open2(m_ctx.get(), codec, nullptr);
        if (result < 0) {
            ThrowWithStack(ParserException() << TagDescription("Unable to open the AAC decoder with the reference's "
                                                               "parameters: " +
                                                               GetErrorDescriptionFFMPEG(result)),
                           BOOST_CURRENT_LOCATION);
        }
    }

    std::int64_t MaxFrame() const { return m_maxFrame; }

    /// The frame length at p, 0 when no frame starts there; -ENOMEM.
    std::int64_t Measure(const std::uint8_t* p, std::int64_t avail)
    {
        if (avail < 2) return 0;
        if (m_track.firstElements && !((m_track.firstElements >> (p[0] >> 5)) & 1)) return 0;
        std::int64_t hi = std::min(avail, m_maxFrame);
        int ok = Decodes(p, hi);
        if (ok <= 0) return ok;
        std::int64_t lo = 0;  // lo fails (or is 0), hi decodes
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            ok = Decodes(p, mid);
            if (ok < 0) return ok;
            (ok ? hi : lo) = mid;
        }
        return hi;
    }

    /// 1 when `size` bytes at p decode to a frame, 0 when not, -ENOMEM.
    int Decodes(const std::uint8_t* p, std::int64_t size)
    {
        if (size < 0 || size > m_maxFrame) return 0;  // more than the packet holds
        AVPacket* pkt = m_packet.get();
        if (size > 0) std::memcpy(pkt->data, p, static_cast<std::size_t>(size));
        std::memset(pkt->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        pkt->size = static_cast<int>(size);
        int result = avcodec_send_packet(m_ctx.get(), pkt);
        if (result >= 0) result = avcodec_receive_frame(m_ctx.get(), m_frame.get());
        const bool decoded = result >= 0 && (m_track.frameSamples == 0 || m_frame->nb_samples == m_track.frameSamples);
        if (result >= 0) m_lastSamples = m_frame->nb_samples;
        av_frame_unref(m_frame.get());
        avcodec_flush_buffers(m_ctx.get());
        if (result == AVERROR(ENOMEM)) return -ENOMEM;
        return decoded ? 1 : 0;
    }

    int LastSamples() const { return m_lastSamples; }

private:
    const Track& m_track;
    CodecPtr m_ctx;
    PacketPtr m_packet;
    FramePtr m_frame;
    std::int64_t m_maxFrame = 0;
    int m_lastSamples = 0;
};

// A parser that reports each picture's order count.
ParserPtr OpenPocParser(const AVCodecParameters* par, CodecPtr& ctx)
{
    ParserPtr parser(av_parser_init(par->codec_id));
    ctx.reset(avcodec_alloc_context3(nullptr));
    if (!parser || !ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) {
        ThrowWithStack(Core::MemoryException("Unable to allocate the video parser", sizeof(AVCodecParserContext)),
                       BOOST_CURRENT_LOCATION);
    }
    ctx->log_level_offset = kQuietLogOffset;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    return parser;
}

int PictureOrder(AVCodecParserContext* parser, AVCodecContext* ctx, const std::uint8_t* data, int size)
{
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
    return parser->output_picture_number;
}

// Presentation times from picture order: a key picture with order 0 (IDR)
// starts a new count at its dts plus the reorder delay.
class VideoClock {
public:
    VideoClock(const Track& t, int step) : m_track(t), m_step(step) {}
    std::int64_t Pts(std::int64_t dts, bool key, int poc)
    {
        if (m_step == 0) return dts + m_track.keyOffset;
        if (!m_started || (key && poc == 0)) {
            m_base = dts + m_track.keyOffset - static_cast<std::int64_t>(poc / m_step) * m_track.duration;
            m_started = true;
        }
        return m_base + static_cast<std::int64_t>(poc / m_step) * m_track.duration;
    }

private:
    const Track& m_track;
    int m_step;
    bool m_started = false;
    std::int64_t m_base = 0;
};

struct Range {
    std::int64_t begin;
    std::int64_t end;
};

// The recording's bytes, read in windows; a failed read ends a window early.
class Window {
public:
    explicit Window(IInputStream& in) : m_in(in) {}

    /// Up to `want` bytes at pos (never past `limit`); `avail` says how many
    /// could be read.
    const std::uint8_t* At(std::int64_t pos, std::int64_t want, std::int64_t limit, std::int64_t& avail)
    {
        want = std::min(want, limit - pos);
        const std::int64_t end = m_start + static_cast<std::int64_t>(m_bytes.size());
        // A window cut short by a failed read is kept: reading again just
        // before the bad bytes would cost as much for every byte there.
        const bool inside = pos >= m_start && pos < end;
        if (!inside || (pos + want > end && !m_short)) Fill(pos, std::max(want * 2, std::int64_t(1) << 20), limit);
        const std::int64_t have = m_start + static_cast<std::int64_t>(m_bytes.size()) - pos;
        avail = std::max<std::int64_t>(0, std::min(want, have));
        return m_bytes.data() + (pos - m_start);
    }

private:
    void Fill(std::int64_t pos, std::int64_t count, std::int64_t limit)
    {
        count = std::min(count, limit - pos);
        m_bytes.resize(static_cast<std::size_t>(count));
        m_start = pos;
        m_short = false;
        std::int64_t got = 0;
        if (m_in.SetPosition(pos) == 0) {
            IReadable& reader = m_in;
            while (got < count) {
                const std::int64_t r = reader.Read(m_bytes.data() + got, count - got);
                if (r <= 0) break;
                got += r;
            }
        }
        m_short = got < count;
        m_bytes.resize(static_cast<std::size_t>(got));
    }

    IInputStream& m_in;
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_start = 0;
    bool m_short = false;
};

// The sample data of the next mdat box from the box at `from` on; false when
// no more follow or the boxes stop making sense. Boxes are found one at a
// time and empty ones passed over, so that a file of nothing but headers
// costs no memory. `anyMdat` learns whether an mdat box, empty or not, was
// seen.
bool NextMdat(Window& window, std::int64_t from, std::int64_t size, Range& mdat, bool* anyMdat)
{
    for (std::int64_t pos = from; pos + 8 <= size;) {
        std::int64_t avail = 0;
        const std::uint8_t* header = window.At(pos, 16, size, avail);
        if (avail < 8) return false;
        std::uint64_t boxSize = ReadBE(header, 4);
        std::int64_t headerSize = 8;
        if (boxSize == 1) {
            if (avail < 16) return false;
            boxSize = ReadBE(header + 8, 8);
            headerSize = 16;
        }
        if (boxSize != 0 && boxSize < static_cast<std::uint64_t>(headerSize)) return false;
        // Size 0 runs to the end of the file; an unfinished mdat often says
        // more than the file holds.
        const std::int64_t end = boxSize == 0 || boxSize > static_cast<std::uint64_t>(size - pos)
                                     ? size
                                     : pos + static_cast<std::int64_t>(boxSize);
        if (std::memcmp(header + 4, "mdat", 4) == 0 && pos + headerSize <= end) {
            if (anyMdat) *anyMdat = true;
            if (pos + headerSize < end) {
                mdat = {pos + headerSize, end};
                return true;
            }
        }
        pos = end;
    }
    return false;
}

}  // namespace

// ---- The recovery ----

// Hidden: nested in an exported class, it would be exported too.
struct __attribute__((visibility("hidden"))) Mp4Recovery::Impl {
    explicit Impl(IInputStream& recordingStream) : recording(recordingStream) {}

    IInputStream& recording;
    std::unique_ptr<AVFormatContext, ContextFree> streams;
    std::vector<Track> tracks;
    std::vector<std::uint32_t> tags;  // the reference's sample entry types (hvc1 or hev1, ...)
    int video = -1;
    int audio = -1;
    std::int64_t maxNal = 0;
    std::int64_t recordingSize = 0;
    bool hasData = false;  // an mdat box with sample data
    Range firstMdat{0, 0};
    std::int64_t mdatBytes = 0;

    class Walker;
    std::unique_ptr<Walker> walker;

    void ReadReference(IInputStream& reference);
    void FindMdat();
    void CheckRecording();
};

// Walks the mdat boxes sample by sample.
class Mp4Recovery::Impl::Walker {
public:
    explicit Walker(const Impl& impl) : m_impl(impl), m_window(impl.recording)
    {
        m_stats.packets.assign(impl.tracks.size(), 0);
        m_stats.mdatBytes = impl.mdatBytes;
        m_next.resize(impl.tracks.size());
        for (std::size_t i = 0; i < impl.tracks.size(); ++i)
            m_next[i] = impl.tracks[i].firstDts;
        if (impl.audio >= 0 && impl.tracks[impl.audio].kind == Kind::AAC) {
            m_aac.reset(new AacProbe(impl.streams->streams[impl.audio]->codecpar, impl.tracks[impl.audio]));
        }
        if (impl.video >= 0) {
            const Track& t = impl.tracks[impl.video];
            if (t.pocStep) m_parser = OpenPocParser(impl.streams->streams[impl.video]->codecpar, m_parserCtx);
            m_clock.reset(new VideoClock(t, t.pocStep));
        }
        m_inBox = impl.hasData;
        m_box = impl.firstMdat;
        m_pos = m_box.begin;
    }

    const Mp4RecoveryStats& Stats() const { return m_stats; }
    bool LastWasKeyVideo() const { return m_lastKeyVideo; }
    std::int64_t PcmRun() const { return m_pcmRun; }
    std::int64_t Position() const { return m_pos; }

    /// The next sample as a packet: 0, AVERROR_EOF, AVERROR(ENOMEM); with
    /// `strict`, AVERROR_INVALIDDATA where no sample fits (nothing skipped).
    int Next(AVPacket* pkt, bool strict)
    {
        while (m_inBox) {
            const std::int64_t end = m_box.end;
            if (m_pos >= end) {
                m_inBox = NextMdat(m_window, end, m_impl.recordingSize, m_box, nullptr);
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

private:
    // The length of the sample at pos and its stream; 0 when none fits, -1
    // when memory ran out.
    std::int64_t Fit(std::int64_t pos, std::int64_t end, int& stream, bool& key, bool withPcm)
    {
        std::int64_t avail = 0;
        const std::uint8_t* p = m_window.At(pos, m_impl.maxNal + 16, end, avail);
        if (m_impl.video >= 0) {
            const std::int64_t len = MeasureVideo(m_impl.tracks[m_impl.video], m_impl.maxNal, p, avail, key);
            if (len > 0) {
                stream = m_impl.video;
                return len;
            }
        }
        key = false;
        if (m_aac) {
            const std::int64_t len = m_aac->Measure(p, avail);
            if (len != 0) {
                stream = m_impl.audio;
                return len;
            }
        }
        if (!withPcm || m_impl.audio < 0 || m_impl.tracks[m_impl.audio].kind != Kind::PCM) return 0;
        const Track& t = m_impl.tracks[m_impl.audio];
        std::int64_t len = std::min(t.unit, avail - avail % t.blockAlign);
        if (len <= 0) return 0;
        // A run longer than any in the reference has swallowed something
        // else: look for video at every byte.
        if (m_impl.video >= 0 && m_pcmRun + len > t.maxRun) {
            for (std::int64_t q = 1; q < len; ++q) {
                std::int64_t qAvail = 0;
                bool qKey = false;
                const std::uint8_t* qp = m_window.At(pos + q, m_impl.maxNal + 16, end, qAvail);
                if (MeasureVideo(m_impl.tracks[m_impl.video], m_impl.maxNal, qp, qAvail, qKey) > 0) {
                    len = q;
                    break;
                }
            }
        }
        stream = m_impl.audio;
        return len;
    }

    // Moves m_pos to the next place where a sample fits and the one after it
    // fits too (or ends the box); to the box end when there is none.
    int Resync(std::int64_t end)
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
    std::int64_t EndOfUnreadable(std::int64_t q, std::int64_t end)
    {
        std::int64_t avail = 0;
        std::int64_t lo = q, hi = q, step = kUnreadableStep;
        for (;;) {
            hi = std::min(end, lo + step);
            if (hi == end) break;
            m_window.At(hi, 1, end, avail);
            if (avail > 0) break;
            lo = hi;
            step = std::min<std::int64_t>(step * 2, std::int64_t(1) << 24);
        }
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            m_window.At(mid, 1, end, avail);
            (avail > 0 ? hi : lo) = mid;
        }
        return hi;
    }

    int Emit(AVPacket* pkt, int stream, std::int64_t len, bool key)
    {
        std::int64_t avail = 0;
        const std::uint8_t* p = m_window.At(m_pos, len, m_box.end, avail);
        len = std::min(len, avail);
        if (av_new_packet(pkt, static_cast<int>(len)) < 0) return AVERROR(ENOMEM);
        std::memcpy(pkt->data, p, static_cast<std::size_t>(len));
        const Track& t = m_impl.tracks[stream];
        pkt->stream_index = stream;
        pkt->pos = m_pos;
        pkt->dts = m_next[stream];
        pkt->duration = t.duration;
        m_next[stream] += t.duration;
        if (stream == m_impl.video) {
            const int poc = m_parser ? PictureOrder(m_parser.get(), m_parserCtx.get(), pkt->data, pkt->size) : 0;
            pkt->pts = std::max(pkt->dts, m_clock->Pts(pkt->dts, key, poc));
            if (key) pkt->flags |= AV_PKT_FLAG_KEY;
            m_pcmRun = 0;
        } else {
            pkt->pts = pkt->dts;
            pkt->flags |= AV_PKT_FLAG_KEY;
            m_pcmRun = t.kind == Kind::PCM ? m_pcmRun + len : 0;
        }
        m_lastKeyVideo = stream == m_impl.video && key;
        m_pos += len;
        m_stats.recoveredBytes += len;
        ++m_stats.packets[stream];
        return 0;
    }

    const Impl& m_impl;
    Window m_window;
    Mp4RecoveryStats m_stats;
    bool m_inBox = false;
    Range m_box{0, 0};
    std::int64_t m_pos = 0;
    std::vector<std::int64_t> m_next;
    std::unique_ptr<AacProbe> m_aac;
    CodecPtr m_parserCtx;
    ParserPtr m_parser;
    std::unique_ptr<VideoClock> m_clock;
    std::int64_t m_pcmRun = 0;
    bool m_lastKeyVideo = false;
};

namespace {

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

// Refuses a reference whose samples together claim more bytes than the file
// holds: they would cost that much memory to learn from.
void CheckSampleBytes(std::int64_t sampleBytes, std::int64_t referenceSize, const char* how)
{
    if (sampleBytes <= referenceSize) return;
    ThrowWithStack(
        ParserException() << TagDescription("The reference is damaged: the samples " + std::string(how) +
                                            " come to more than its " + std::to_string(referenceSize) + " bytes"),
        BOOST_CURRENT_LOCATION);
}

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

}  // namespace

void Mp4Recovery::Impl::ReadReference(IInputStream& reference)
{
    // Read from its start, wherever the stream stands.
    if (reference.SetPosition(0) != 0) {
        ThrowWithStack(ParserException() << TagDescription("The reference cannot be read from its start"),
                       BOOST_CURRENT_LOCATION);
    }
    const std::int64_t referenceSize = reference.GetSize();
    if (referenceSize < 0) {
        ThrowWithStack(ParserException() << TagDescription("The reference's size is unknown"), BOOST_CURRENT_LOCATION);
    }
    // The MP4/QuickTime demuxer whatever the name; the index, not a read
    // ahead, describes the streams.
    SafeInputFormatContext input(reference, "reference", av_find_input_format("mov"), nullptr, false);
    AVFormatContext* const in = input.get();

    streams.reset(avformat_alloc_context());
    if (!streams) {
        ThrowWithStack(Core::MemoryException("Unable to allocate the stream descriptions", sizeof(AVFormatContext)),
                       BOOST_CURRENT_LOCATION);
    }
    tracks.resize(in->nb_streams);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        const AVCodecParameters* par = st->codecpar;
        Track& t = tracks[i];
        t.timeBase = st->time_base;
        const char* name = avcodec_get_name(par->codec_id);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0 &&
            (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)) {
            t.kind = par->codec_id == AV_CODEC_ID_H264 ? Kind::H264 : Kind::HEVC;
            // avcC keeps the length size in byte 4, hvcC in byte 21.
            const int at = t.kind == Kind::H264 ? 4 : 21;
            if (!par->extradata || par->extradata_size <= at || par->extradata[0] != 1) {
                ThrowWithStack(ParserException() << TagDescription(std::string("The reference's ") + name +
                                                                   " stream is not stored length-prefixed"),
                               BOOST_CURRENT_LOCATION);
            }
            t.lengthSize = (par->extradata[at] & 3) + 1;
            video = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0 && par->codec_id == AV_CODEC_ID_AAC) {
            t.kind = Kind::AAC;
            audio = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0 && av_get_bits_per_sample(par->codec_id) > 0 &&
                   std::string(name).compare(0, 4, "pcm_") == 0) {
            t.kind = Kind::PCM;
            t.blockAlign = par->block_align > 0
                               ? par->block_align
                               : std::int64_t(av_get_bits_per_sample(par->codec_id)) / 8 * par->ch_layout.nb_channels;
            if (t.blockAlign <= 0) {
                ThrowWithStack(ParserException() << TagDescription("The reference's PCM stream has no block size"),
                               BOOST_CURRENT_LOCATION);
            }
            audio = static_cast<int>(i);
        } else {
            ThrowWithStack(ParserException() << TagDescription(std::string("Unsupported stream in the reference: ") +
                                                               av_get_media_type_string(par->codec_type) + " " + name +
                                                               " (one H.264/HEVC video and one AAC/PCM audio stream "
                                                               "can be recovered)"),
                           BOOST_CURRENT_LOCATION);
        }
        AVStream* out = avformat_new_stream(streams.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, par) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to copy the reference's codec parameters", sizeof(AVStream)),
                           BOOST_CURRENT_LOCATION);
        }
        out->time_base = st->time_base;
        out->codecpar->codec_tag = 0;
        tags.push_back(par->codec_tag);
    }
    if (tracks.empty()) {
        ThrowWithStack(ParserException() << TagDescription("The reference has no streams"), BOOST_CURRENT_LOCATION);
    }

    // Sizes and layout from the index.
    struct Entry {
        std::int64_t pos;
        std::int64_t size;
        int stream;
    };
    std::vector<Entry> entries;
    std::int64_t indexedBytes = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const int count = avformat_index_get_entries_count(in->streams[i]);
        for (int e = 0; e < count; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(in->streams[i], e);
            entries.push_back({entry->pos, entry->size, static_cast<int>(i)});
            tracks[i].maxSample = std::max<std::int64_t>(tracks[i].maxSample, entry->size);
            indexedBytes += entry->size;
        }
    }
    // Samples never share bytes, so together they fit in the file; an index
    // that says otherwise would make the reference cost any amount of memory.
    CheckSampleBytes(indexedBytes, referenceSize, "its index lists");
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
    if (audio >= 0 && tracks[audio].kind == Kind::PCM) {
        Track& t = tracks[audio];
        std::int64_t unit = 0, run = 0;
        std::vector<std::int64_t> sizes;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].stream != audio) {
                run = 0;
                continue;
            }
            run += entries[e].size;
            t.maxRun = std::max(t.maxRun, run);
            sizes.push_back(entries[e].size);
        }
        // The last packet may be short; the others share the unit.
        for (std::size_t s = 0; s + 1 < sizes.size(); ++s)
            unit = std::gcd(unit, sizes[s]);
        if (unit == 0 && !sizes.empty()) unit = sizes[0];
        t.unit = std::max(t.blockAlign, unit - unit % t.blockAlign);
        t.maxRun = std::max(t.maxRun, t.unit);
    }

    // Durations, first timestamps, NAL types and picture order from the first
    // packets.
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        ThrowWithStack(Core::MemoryException("Unable to allocate a packet", sizeof(AVPacket)), BOOST_CURRENT_LOCATION);
    }
    struct Seen {
        std::vector<std::int64_t> durations;
        std::vector<std::int64_t> dts, pts;
        std::vector<bool> keys;
        // FFmpeg's own packets: padded as its parsers and decoders expect.
        std::vector<PacketPtr> data;
    };
    std::vector<Seen> seen(tracks.size());
    std::int64_t readBytes = 0;
    for (;;) {
        bool full = true;
        for (const Seen& s : seen)
            full = full && s.durations.size() >= kReferencePackets;
        if (full) break;
        const int r = av_read_frame(in, pkt.get());
        if (r < 0) break;
        readBytes += pkt->size;
        CheckSampleBytes(readBytes, referenceSize, "it delivers");
        Seen& s = seen[pkt->stream_index];
        // A fragmented reference indexes only what has been read.
        tracks[pkt->stream_index].maxSample = std::max<std::int64_t>(tracks[pkt->stream_index].maxSample, pkt->size);
        if (s.durations.size() < kReferencePackets) {
            if (s.dts.empty()) tracks[pkt->stream_index].firstDts = pkt->dts;
            s.durations.push_back(pkt->duration);
            s.dts.push_back(pkt->dts);
            s.pts.push_back(pkt->pts);
            s.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            PacketPtr kept(av_packet_alloc());
            if (!kept) {
                ThrowWithStack(Core::MemoryException("Unable to allocate a packet", sizeof(AVPacket)),
                               BOOST_CURRENT_LOCATION);
            }
            av_packet_move_ref(kept.get(), pkt.get());
            s.data.push_back(std::move(kept));
        }
        av_packet_unref(pkt.get());
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (seen[i].dts.empty()) {
            ThrowWithStack(ParserException() << TagDescription("The reference's stream " + std::to_string(i) +
                                                               " has no samples to learn from"),
                           BOOST_CURRENT_LOCATION);
        }
        tracks[i].duration = std::max<std::int64_t>(1, Mode(seen[i].durations, 1));
    }
    maxNal = std::int64_t(1) << 20;
    for (const Track& t : tracks)
        maxNal = std::max(maxNal, t.maxSample * 8);
    maxNal = std::min(maxNal, std::int64_t(64) << 20);

    if (video >= 0) {
        Track& t = tracks[video];
        const Seen& s = seen[video];
        bool keySeen = false;
        for (std::size_t k = 0; k < s.data.size(); ++k) {
            int vcl = 0;
            for (std::size_t off = 0; off + t.lengthSize < static_cast<std::size_t>(s.data[k]->size);) {
                const std::uint64_t len = ReadBE(s.data[k]->data + off, t.lengthSize);
                NalInfo n;
                if (len > static_cast<std::size_t>(s.data[k]->size) - off - t.lengthSize ||
                    !ParseNal(t.kind, s.data[k]->data + off + t.lengthSize, static_cast<std::int64_t>(len), n)) {
                    break;
                }
                if (n.vcl)
                    ++vcl;
                else
                    t.nonVclTypes |= std::uint64_t(1) << n.type;
                off += t.lengthSize + len;
            }
            t.maxVcl = std::max(t.maxVcl, vcl);
            if (s.keys[k] && !keySeen) {
                t.keyOffset = s.pts[k] - s.dts[k];
                keySeen = true;
            }
        }
        for (std::size_t k = 0; k < s.data.size(); ++k) {
            bool key = false;
            const std::int64_t len = MeasureVideo(t, maxNal, s.data[k]->data, s.data[k]->size, key);
            if (len != s.data[k]->size) {
                ThrowWithStack(ParserException()
                                   << TagDescription(std::string("The reference's ") + KindName(t.kind) + " sample " +
                                                     std::to_string(k) + " cannot be delimited by its NAL units"),
                               BOOST_CURRENT_LOCATION);
            }
        }
        // Which picture-order step reproduces the reference's pts.
        for (int step : {2, 1}) {
            CodecPtr ctx;
            ParserPtr parser = OpenPocParser(streams->streams[video]->codecpar, ctx);
            Track trial = t;
            trial.pocStep = step;
            VideoClock clock(trial, step);
            bool all = true;
            for (std::size_t k = 0; k < s.data.size() && all; ++k) {
                bool key = false;
                MeasureVideo(t, maxNal, s.data[k]->data, s.data[k]->size, key);
                const int poc = PictureOrder(parser.get(), ctx.get(), s.data[k]->data, s.data[k]->size);
                const std::int64_t dts = t.firstDts + static_cast<std::int64_t>(k) * t.duration;
                all = std::max(dts, clock.Pts(dts, key, poc)) == s.pts[k];
            }
            if (all) {
                t.pocStep = step;
                break;
            }
        }
    }
    if (audio >= 0 && tracks[audio].kind == Kind::AAC) {
        Track& t = tracks[audio];
        const Seen& s = seen[audio];
        for (const auto& data : s.data) {
            if (data->size > 0) t.firstElements |= 1u << (data->data[0] >> 5);
        }
        AacProbe probe(streams->streams[audio]->codecpar, t);
        // The probe must find the reference's own frames; the first one may
        // be a priming frame, so learn the frame length from the second.
        const std::size_t learnFrom = s.data.size() > 1 ? 1 : 0;
        if (!s.data.empty() && s.data[learnFrom]->size > 0 &&
            probe.Decodes(s.data[learnFrom]->data, s.data[learnFrom]->size) > 0) {
            t.frameSamples = probe.LastSamples();
            // The MP4 muxer wants it; the demuxer leaves it unset.
            AVCodecParameters* par = streams->streams[audio]->codecpar;
            if (par->frame_size == 0) par->frame_size = t.frameSamples;
        }
        for (std::size_t k = 0; k < s.data.size() && k < 16; ++k) {
            if (probe.Measure(s.data[k]->data, s.data[k]->size) != s.data[k]->size) {
                ThrowWithStack(ParserException() << TagDescription("The reference's AAC frame " + std::to_string(k) +
                                                                   " cannot be delimited by the AAC decoder"),
                               BOOST_CURRENT_LOCATION);
            }
        }
    }
}

void Mp4Recovery::Impl::FindMdat()
{
    recordingSize = recording.GetSize();
    if (recordingSize < 0) {
        ThrowWithStack(ParserException() << TagDescription("The recording's size is unknown"), BOOST_CURRENT_LOCATION);
    }
    // The walk reads the recording more than once and at any position, which
    // a pipe cannot do: its size reads as 0 and reading at a position fails.
    std::uint8_t first = 0;
    const int moved = recording.SetPosition(0);
    const std::int64_t got = moved == 0 ? static_cast<IReadable&>(recording).Read(&first, 1) : moved;
    if (got < 0) {
        const std::string why =
            got == -ESPIPE ? " (a recording to recover must be a file that can be read at any position, not a pipe)"
                           : "";
        ThrowWithStack(Core::IOException() << TagDescription(
                           "Can't read the recording: " + GetErrorDescriptionFFMPEG(static_cast<int>(got)) + why),
                       BOOST_CURRENT_LOCATION);
    }
    Window window(recording);
    bool anyMdat = false;
    Range mdat{0, 0};
    for (std::int64_t from = 0; NextMdat(window, from, recordingSize, mdat, &anyMdat); from = mdat.end) {
        if (!hasData) firstMdat = mdat;
        hasData = true;
        mdatBytes += mdat.end - mdat.begin;
    }
    if (!anyMdat) {
        ThrowWithStack(ParserException() << TagDescription("The recording has no mdat box"), BOOST_CURRENT_LOCATION);
    }
}

void Mp4Recovery::Impl::CheckRecording()
{
    Walker walk(*this);
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        ThrowWithStack(Core::MemoryException("Unable to allocate a packet", sizeof(AVPacket)), BOOST_CURRENT_LOCATION);
    }
    std::string codecs;
    for (const Track& t : tracks)
        codecs += std::string(codecs.empty() ? "" : " + ") + KindName(t.kind);
    bool keyChecked = video < 0;
    for (int n = 0; n < kCheckedSamples; ++n) {
        const int r = walk.Next(pkt.get(), true);
        if (r == AVERROR_EOF) break;
        if (r == AVERROR(ENOMEM)) {
            ThrowWithStack(Core::MemoryException("Unable to allocate a sample", 0), BOOST_CURRENT_LOCATION);
        }
        // Once every stream has had a sample, a misfit is damage or the cut,
        // which reading gets past.
        const std::vector<std::int64_t>& counts = walk.Stats().packets;
        if (r < 0 && std::find(counts.begin(), counts.end(), 0) == counts.end()) break;
        if (r < 0) {
            ThrowWithStack(ParserException()
                               << TagDescription("The recording does not match the reference: no " + codecs +
                                                 " sample at offset " + std::to_string(walk.Position())),
                           BOOST_CURRENT_LOCATION);
        }
        if (audio >= 0 && tracks[audio].kind == Kind::PCM && walk.PcmRun() > tracks[audio].maxRun) {
            ThrowWithStack(ParserException() << TagDescription("The recording does not match the reference: a run of "
                                                               "audio longer than any the reference holds"),
                           BOOST_CURRENT_LOCATION);
        }
        if (!keyChecked && walk.LastWasKeyVideo()) {
            // The first key picture must decode with the reference's
            // parameter sets and come out at its size.
            const AVCodecParameters* par = streams->streams[video]->codecpar;
            const AVCodec* codec = avcodec_find_decoder(par->codec_id);
            if (codec) {
                CodecPtr ctx(avcodec_alloc_context3(codec));
                FramePtr frame(av_frame_alloc());
                if (!ctx || !frame) {
                    ThrowWithStack(Core::MemoryException("Unable to allocate the video decoder", sizeof(AVFrame)),
                                   BOOST_CURRENT_LOCATION);
                }
                ctx->thread_count = 1;
                ctx->err_recognition = AV_EF_EXPLODE;
                ctx->log_level_offset = kQuietLogOffset;
                int result = avcodec_parameters_to_context(ctx.get(), par);
                if (result >= 0) result = avcodec_open2(ctx.get(), codec, nullptr);
                if (result >= 0) result = avcodec_send_packet(ctx.get(), pkt.get());
                if (result >= 0) result = avcodec_send_packet(ctx.get(), nullptr);
                if (result >= 0) result = avcodec_receive_frame(ctx.get(), frame.get());
                if (result < 0 || frame->decode_error_flags || frame->width != par->width ||
                    frame->height != par->height) {
                    ThrowWithStack(ParserException() << TagDescription(
                                       "The recording does not match the reference: its first key picture does "
                                       "not decode with the reference's " +
                                       std::string(KindName(tracks[video].kind)) + " parameters"),
                                   BOOST_CURRENT_LOCATION);
                }
            }
            keyChecked = true;
        }
        av_packet_unref(pkt.get());
    }
    if (!keyChecked && walk.Stats().recoveredBytes > 0) {
        ThrowWithStack(ParserException() << TagDescription("The recording does not match the reference: no key "
                                                           "picture among its first samples"),
                       BOOST_CURRENT_LOCATION);
    }
}

Mp4Recovery::Mp4Recovery(IInputStream& reference, IInputStream& recording) : m_impl(new Impl(recording))
{
    try {
        m_impl->ReadReference(reference);
        m_impl->FindMdat();
        m_impl->CheckRecording();
        m_impl->walker.reset(new Impl::Walker(*m_impl));
    } catch (const std::bad_alloc&) {
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for the recovery", 0), BOOST_CURRENT_LOCATION);
    }
}

Mp4Recovery::~Mp4Recovery() = default;

const AVFormatContext* Mp4Recovery::Streams() const noexcept
{
    return m_impl->streams.get();
}

int Mp4Recovery::ReadPacket(AVPacket* pkt) noexcept
{
    if (!pkt) return AVERROR(EINVAL);
    av_packet_unref(pkt);
    int result = AVERROR(ENOMEM);
    try {
        result = m_impl->walker->Next(pkt, false);
    } catch (const std::bad_alloc&) {
        // The read window could not grow.
    }
    if (result < 0) av_packet_unref(pkt);
    return result;
}

const Mp4RecoveryStats& Mp4Recovery::Stats() const noexcept
{
    return m_impl->walker->Stats();
}

Mp4RecoveryStats Mp4Recovery::WriteRepaired(IOutputStream& out)
{
    const AVFormatContext* in = m_impl->streams.get();
    const char* muxer = "mp4";
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (!mp4 || avformat_query_codec(mp4, in->streams[i]->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            muxer = "mov";
        }
    }
    SafeOutputFormatContext output(out, muxer, "repaired");
    AVFormatContext* const oc = output.get();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(oc, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to copy the codec parameters", sizeof(AVStream)),
                           BOOST_CURRENT_LOCATION);
        }
        st->time_base = in->streams[i]->time_base;
        // Keep the reference's sample entry where the muxer knows it.
        const AVCodecTag* const tables[] = {oc->oformat->codec_tag ? oc->oformat->codec_tag[0] : nullptr, nullptr};
        if (tables[0] && av_codec_get_id(tables, m_impl->tags[i]) == st->codecpar->codec_id) {
            st->codecpar->codec_tag = m_impl->tags[i];
        }
    }
    output.WriteHeader();
    Impl::Walker walk(*m_impl);
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        ThrowWithStack(Core::MemoryException("Unable to allocate a packet", sizeof(AVPacket)), BOOST_CURRENT_LOCATION);
    }
    for (;;) {
        int r = AVERROR(ENOMEM);
        try {
            r = walk.Next(pkt.get(), false);
        } catch (const std::bad_alloc&) {
            // Reported below.
        }
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            ThrowWithStack(Core::MemoryException("Unable to read a sample for the repaired file", 0),
                           BOOST_CURRENT_LOCATION);
        }
        av_packet_rescale_ts(pkt.get(), in->streams[pkt->stream_index]->time_base,
                             oc->streams[pkt->stream_index]->time_base);
        pkt->pos = -1;
        output.WritePacket(pkt.get());
    }
    output.WriteTrailer();
    return walk.Stats();
}

}  // namespace Proc
}  // namespace Kelbrin

int av_read_frame_recovered(Kelbrin::Proc::Mp4Recovery* recovery, AVPacket* pkt)
{
    if (!recovery) return AVERROR(EINVAL);
    return recovery->ReadPacket(pkt);
}
