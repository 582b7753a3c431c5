// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryAac.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

namespace {

// An AAC raw data block holds at most 6144 bits per channel.
constexpr std::int64_t kAacBytesPerChannel = 768;
// Syntax element ids that carry a channel's stream.
constexpr int kSce = 0, kCpe = 1, kLfe = 3, kFil = 6;
// Fill elements passed over to reach a frame's first channel element.
constexpr int kMaxFills = 3;
constexpr int kEightShortSequence = 2;
constexpr unsigned kReservedCodebook = 12;
constexpr unsigned kSectionEscape = 31;  // a long window's sect_len escape
// The most scale factor bands of a long and of a short window.
constexpr int kMaxSfbLong = 51, kMaxSfbShort = 15;
// Gains a recording may have beyond those its reference used: another
// scene's loudness. Zero bytes have gain 0, which real audio stays far from.
constexpr int kGainMargin = 40;
// Long-window bands beyond the reference's: another scene's content.
constexpr int kBandMargin = 4;
constexpr int kShortBandMargin = 2;

// Bits of a frame, most significant first; 0 past the end. Reads go
// through a 64-bit load: this runs at every byte of damage.
class Bits {
public:
    Bits(const std::uint8_t* p, std::int64_t avail) : m_p(p), m_bytes(avail) {}
    unsigned Read(int n)  // n <= 25
    {
        const std::int64_t byte = m_at >> 3;
        std::uint64_t word = 0;
        if (byte + 8 <= m_bytes) {
            for (int i = 0; i < 8; ++i)
                word = (word << 8) | m_p[byte + i];
        } else {
            for (int i = 0; i < 8; ++i)
                word = (word << 8) | (byte + i < m_bytes ? m_p[byte + i] : 0);
        }
        const unsigned v = static_cast<unsigned>((word << (m_at & 7)) >> (64 - n));
        m_at += n;
        return v;
    }
    std::int64_t Position() const { return m_at; }
    void Skip(std::int64_t n) { m_at += n; }

private:
    const std::uint8_t* m_p;
    std::int64_t m_bytes;
    std::int64_t m_at = 0;
};

// ics_info: reserved bit, window sequence and shape,
// max_sfb and, for long windows, the prediction flag.
bool ReadIcsInfo(Bits& bits, bool lowComplexity, AacStart& start)
{
    if (bits.Read(1)) return false;  // ics_reserved_bit
    start.window = static_cast<int>(bits.Read(2));
    bits.Read(1);
    if (start.window == kEightShortSequence) {
        start.bands = static_cast<int>(bits.Read(4));
        bits.Skip(7);  // scale_factor_grouping
        return start.bands <= kMaxSfbShort;
    }
    start.bands = static_cast<int>(bits.Read(6));
    if (start.bands > kMaxSfbLong) return false;
    return !(lowComplexity && bits.Read(1));
}

// The first channel's section data, for a long window of AAC LC (where the
// bits before it are known): codebooks other than the reserved 12, and
// sections that add up to exactly max_sfb bands. Other windows: true.
bool SectionsFit(Bits& bits, bool lowComplexity, const AacStart& start)
{
    if (!lowComplexity || start.window == kEightShortSequence) return true;
    int band = 0;
    while (band < start.bands) {
        if (bits.Read(4) == kReservedCodebook) return false;
        int length = 0;
        unsigned step = 0;
        do {
            step = bits.Read(5);
            length += static_cast<int>(step);
        } while (step == kSectionEscape && length <= start.bands);
        if (length == 0) return false;
        band += length;
    }
    return band == start.bands;
}

}  // namespace

AacStart ReadAacStart(const std::uint8_t* p, std::int64_t avail, bool lowComplexity)
{
    AacStart start;
    if (avail < 4) return start;
    Bits bits(p, avail);
    start.element = static_cast<int>(bits.Read(3));
    start.tag = static_cast<int>(bits.Read(4));
    // Fill elements (an encoder's name, padding) may come first: the
    // channel element after them is what can be checked.
    int element = start.element;
    for (int fills = 0; element == kFil && fills < kMaxFills; ++fills) {
        std::int64_t count = fills == 0 ? start.tag : static_cast<int>(bits.Read(4));
        if (count == 15) count += static_cast<int>(bits.Read(8)) - 1;
        if (bits.Position() + count * 8 > avail * 8) return start;
        bits.Skip(count * 8);
        element = static_cast<int>(bits.Read(3));
        if (element != kFil) start.next = element << 4 | static_cast<int>(bits.Read(4));
    }
    if (start.element != kFil) start.next = start.element << 4 | start.tag;
    if (element == kSce || element == kLfe) {
        start.gain = static_cast<int>(bits.Read(8));
        start.plausible = ReadIcsInfo(bits, lowComplexity, start) && SectionsFit(bits, lowComplexity, start);
    } else if (element == kCpe) {
        if (bits.Read(1)) {  // common_window: the shared info comes first
            start.plausible = ReadIcsInfo(bits, lowComplexity, start);
            const unsigned ms = bits.Read(2);  // ms_mask_present; 3 is reserved
            if (ms == 3) start.plausible = false;
            if (ms == 1 && start.window != kEightShortSequence) bits.Skip(start.bands);
            start.gain = static_cast<int>(bits.Read(8));
            start.plausible = start.plausible && SectionsFit(bits, lowComplexity, start);
        } else {
            start.gain = static_cast<int>(bits.Read(8));
            start.plausible = ReadIcsInfo(bits, lowComplexity, start) && SectionsFit(bits, lowComplexity, start);
        }
    } else {
        start.plausible = element != kFil;  // no channel first: what the reference has decides
    }
    return start;
}

void LearnAacStart(Track& t, const std::uint8_t* p, std::int64_t size)
{
    if (size <= 0) return;
    const bool first = t.firstElements == 0;
    t.endsBare = (first || t.endsBare) && AlacEndFits(p, size);
    t.firstElements |= 1u << (p[0] >> 5);
    const int tagBit = p[0] >> 1;
    t.firstTags[tagBit >> 6] |= std::uint64_t(1) << (tagBit & 63);
    const AacStart start = ReadAacStart(p, size, t.lowComplexity);
    if (start.gain >= 0) {
        t.minGain = std::min(t.minGain, start.gain);
        t.maxGain = std::max(t.maxGain, start.gain);
    }
    if (start.next >= 0) t.nextElements[start.next >> 6] |= std::uint64_t(1) << (start.next & 63);
    if (start.window >= 0 && start.window != kEightShortSequence) {
        t.minBands = std::min(t.minBands, start.bands);
        t.maxBands = std::max(t.maxBands, start.bands);
    }
    if (start.window == kEightShortSequence) {
        t.minShortBands = std::min(t.minShortBands, start.bands);
        t.maxShortBands = std::max(t.maxShortBands, start.bands);
    }
}

AacProbe::AacProbe(const AVCodecParameters* par, const Track& track) : m_track(track)
{
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        ThrowWithStack(
            ParserException() << TagDescription(std::string("FFmpeg has no ") + avcodec_get_name(par->codec_id) +
                                                " decoder to delimit its frames"),
            FFWRAPPER_THROW_SITE);
    }
    m_ctx.reset(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    m_maxFrame =
        std::max<std::int64_t>(track.maxSample * 2, kAacBytesPerChannel * std::max(1, par->ch_layout.nb_channels));
    if (!m_ctx || !m_packet || !m_frame || av_new_packet(m_packet.get(), static_cast<int>(m_maxFrame)) < 0) {
        ThrowWithStack(Core::MemoryException("Unable to allocate the AAC decoder", m_maxFrame), FFWRAPPER_THROW_SITE);
    }
    m_ctx->thread_count = 1;
    m_ctx->log_level_offset = kQuietLogOffset;
    if (track.kind == Kind::ALAC) m_alac = ReadAlacConfig(par->extradata, par->extradata_size);
    int result = avcodec_parameters_to_context(m_ctx.get(), par);
    if (result >= 0) result = avcodec_open2(m_ctx.get(), codec, nullptr);
    if (result < 0) {
        ThrowWithStack(ParserException() << TagDescription(
                           std::string("Unable to open the ") + avcodec_get_name(par->codec_id) +
                           " decoder with the reference's parameters: " + GetErrorDescriptionFFMPEG(result)),
                       FFWRAPPER_THROW_SITE);
    }
}

bool AacProbe::LooksLikeStart(const std::uint8_t* p, std::int64_t avail) const
{
    if (avail < 2) return false;
    if (m_alac.valid) return AlacStartFits(m_alac, p, avail);
    if (!m_track.firstElements) return true;  // nothing learnt: the decoder decides
    // Decoding costs microseconds; nearly every place that is no frame
    // start fails these reads first, so damage is stepped over quickly.
    if (!MayStartWith(p[0])) return false;
    const AacStart start = ReadAacStart(p, avail, m_track.lowComplexity);
    if (!start.plausible || start.next < 0) return false;
    if (!((m_track.nextElements[start.next >> 6] >> (start.next & 63)) & 1)) return false;
    if (start.gain >= 0 && m_track.maxGain >= 0 &&
        (start.gain < m_track.minGain - kGainMargin || start.gain > m_track.maxGain + kGainMargin))
        return false;
    // The bands of the reference's long windows, which its bandwidth sets
    // (a recording's content changes the window sequence, not its bands).
    // No bands: silence, which any recording may have.
    if (start.bands == 0) return true;
    if (start.window == kEightShortSequence) {
        if (m_track.maxShortBands < 0) return true;
        return start.bands >= m_track.minShortBands - kShortBandMargin &&
               start.bands <= m_track.maxShortBands + kShortBandMargin;
    }
    return start.window < 0 || m_track.maxBands < 0 ||
           (start.bands >= m_track.minBands - kBandMargin && start.bands <= m_track.maxBands + kBandMargin);
}

bool AacProbe::MayStartWith(std::uint8_t first) const
{
    if (m_alac.valid || !m_track.firstElements) return true;
    const int tagBit = first >> 1;
    return ((m_track.firstElements >> (first >> 5)) & 1) && ((m_track.firstTags[tagBit >> 6] >> (tagBit & 63)) & 1);
}

std::int64_t AacProbe::Measure(const std::uint8_t* p, std::int64_t avail)
{
    if (avail < 2) return 0;
    if (!LooksLikeStart(p, avail)) return 0;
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
    // The decoder takes a frame cut short when the bits it lacks happen to
    // decode; ALAC's end element says where a frame ends.
    if (m_alac.valid && !AlacEndFits(p, hi)) return 0;
    return hi;
}

int AacProbe::IsLength(const std::uint8_t* p, std::int64_t size, std::int64_t avail)
{
    if (size < 2 || size > m_maxFrame || !LooksLikeStart(p, size)) return 0;
    // Both codecs end a frame with the same end element; AAC pads it with
    // zero bits where its reference does.
    if ((m_alac.valid || m_track.endsBare) && !AlacEndFits(p, size)) return 0;
    // A frame ends with its end element, so its last byte is never 0: where
    // FFmpeg keeps what the decoder leaves of a packet, a packet that
    // decodes with nothing left is exactly one frame, in one decode.
    if (m_leftovers == Leftovers::Reported && p[size - 1] != 0) return Decode(p, size, true);
    const int whole = Decodes(p, size);
    if (whole <= 0) return whole;
    const int shorter = Decodes(p, size - 1);
    if (shorter != 0) return shorter < 0 ? shorter : 0;
    if (m_leftovers == Leftovers::Unknown && size < avail && size < m_maxFrame && p[size] != 0) {
        // A confirmed frame with one more byte after it: is the byte kept
        // as left over, and the frame alone taken whole?
        const int longer = Decode(p, size + 1, true);
        if (longer < 0) return longer;
        const int alone = longer == 0 ? Decode(p, size, true) : 0;
        if (alone < 0) return alone;
        m_leftovers = alone == 1 ? Leftovers::Reported : Leftovers::Hidden;
    }
    return 1;
}

int AacProbe::Decodes(const std::uint8_t* p, std::int64_t size)
{
    return Decode(p, size, false);
}

// With `whole`, the packet must hold nothing after its frame but zeros:
// FFmpeg keeps a reference to a packet whose bytes its decoder did not all
// take, to decode the rest on the next receive. Whatever that rest decodes
// to (an end element alone gives no frame and no error), the reference
// says it is there.
int AacProbe::Decode(const std::uint8_t* p, std::int64_t size, bool whole)
{
    if (size < 0 || size > m_maxFrame) return 0;  // more than the packet holds
    AVPacket* pkt = m_packet.get();
    if (size > 0) std::memcpy(pkt->data, p, static_cast<std::size_t>(size));
    std::memset(pkt->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    pkt->size = static_cast<int>(size);
    int result = avcodec_send_packet(m_ctx.get(), pkt);
    if (result >= 0) result = avcodec_receive_frame(m_ctx.get(), m_frame.get());
    bool decoded = result >= 0 && (m_track.frameSamples == 0 || m_frame->nb_samples == m_track.frameSamples);
    if (result >= 0) m_lastSamples = m_frame->nb_samples;
    av_frame_unref(m_frame.get());
    if (decoded && whole) decoded = av_buffer_get_ref_count(pkt->buf) == 1;
    avcodec_flush_buffers(m_ctx.get());
    if (result == AVERROR(ENOMEM)) return -ENOMEM;
    return decoded ? 1 : 0;
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
