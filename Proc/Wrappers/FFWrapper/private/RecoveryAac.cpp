// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryAac.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

namespace {

// An AAC raw data block holds at most 6144 bits per channel.
constexpr std::int64_t kAacBytesPerChannel = 768;
// Syntax element ids that carry a channel's stream.
constexpr int kSce = 0, kCpe = 1, kLfe = 3;
constexpr int kEightShortSequence = 2;
// The most scale factor bands of a long and of a short window.
constexpr int kMaxSfbLong = 51, kMaxSfbShort = 15;
// Gains a recording may have beyond those its reference used: another
// scene's loudness. Zero bytes have gain 0, which real audio stays far from.
constexpr int kGainMargin = 40;

// Bits of a frame, most significant first; 0 past the end.
class Bits {
public:
    Bits(const std::uint8_t* p, std::int64_t avail) : m_p(p), m_bits(avail * 8) {}
    unsigned Read(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++m_at)
            v = (v << 1) | (m_at < m_bits ? (m_p[m_at >> 3] >> (7 - (m_at & 7))) & 1 : 0);
        return v;
    }

private:
    const std::uint8_t* m_p;
    std::int64_t m_bits;
    std::int64_t m_at = 0;
};

// ics_info without its grouping: reserved bit, window sequence and shape,
// max_sfb and, for long windows, the prediction flag.
bool IcsInfoPlausible(Bits& bits, bool lowComplexity)
{
    if (bits.Read(1)) return false;  // ics_reserved_bit
    const unsigned sequence = bits.Read(2);
    bits.Read(1);
    if (sequence == kEightShortSequence) return bits.Read(4) <= kMaxSfbShort;
    if (bits.Read(6) > kMaxSfbLong) return false;
    return !(lowComplexity && bits.Read(1));
}

}  // namespace

AacStart ReadAacStart(const std::uint8_t* p, std::int64_t avail, bool lowComplexity)
{
    AacStart start;
    if (avail < 4) return start;
    Bits bits(p, avail);
    start.element = static_cast<int>(bits.Read(3));
    start.tag = static_cast<int>(bits.Read(4));
    if (start.element == kSce || start.element == kLfe) {
        start.gain = static_cast<int>(bits.Read(8));
        start.plausible = IcsInfoPlausible(bits, lowComplexity);
    } else if (start.element == kCpe) {
        if (bits.Read(1)) {  // common_window: the shared info comes first
            start.plausible = IcsInfoPlausible(bits, lowComplexity) && bits.Read(2) != 3;  // ms_mask_present
        } else {
            start.gain = static_cast<int>(bits.Read(8));
            start.plausible = IcsInfoPlausible(bits, lowComplexity);
        }
    } else {
        start.plausible = true;  // no channel first: the decoder decides
    }
    return start;
}

void LearnAacStart(Track& t, const std::uint8_t* p, std::int64_t size)
{
    if (size <= 0) return;
    t.firstElements |= 1u << (p[0] >> 5);
    const int tagBit = p[0] >> 1;
    t.firstTags[tagBit >> 6] |= std::uint64_t(1) << (tagBit & 63);
    const AacStart start = ReadAacStart(p, size, t.lowComplexity);
    if (start.gain >= 0) {
        t.minGain = std::min(t.minGain, start.gain);
        t.maxGain = std::max(t.maxGain, start.gain);
    }
}

AacProbe::AacProbe(const AVCodecParameters* par, const Track& track) : m_track(track)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) {
        ThrowWithStack(ParserException() << TagDescription("FFmpeg has no AAC decoder to delimit AAC frames"),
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
    int result = avcodec_parameters_to_context(m_ctx.get(), par);
    if (result >= 0) result = avcodec_open2(m_ctx.get(), codec, nullptr);
    if (result < 0) {
        ThrowWithStack(ParserException() << TagDescription("Unable to open the AAC decoder with the reference's "
                                                           "parameters: " +
                                                           GetErrorDescriptionFFMPEG(result)),
                       FFWRAPPER_THROW_SITE);
    }
}

bool AacProbe::LooksLikeStart(const std::uint8_t* p, std::int64_t avail) const
{
    if (avail < 2) return false;
    if (!m_track.firstElements) return true;  // nothing learnt: the decoder decides
    if (!((m_track.firstElements >> (p[0] >> 5)) & 1)) return false;
    // Decoding costs microseconds; nearly every place that is no frame
    // start fails these reads first, so damage is stepped over quickly.
    const int tagBit = p[0] >> 1;
    if (!((m_track.firstTags[tagBit >> 6] >> (tagBit & 63)) & 1)) return false;
    const AacStart start = ReadAacStart(p, avail, m_track.lowComplexity);
    if (!start.plausible) return false;
    return start.gain < 0 || m_track.maxGain < 0 ||
           (start.gain >= m_track.minGain - kGainMargin && start.gain <= m_track.maxGain + kGainMargin);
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
    return hi;
}

int AacProbe::Decodes(const std::uint8_t* p, std::int64_t size)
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

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
