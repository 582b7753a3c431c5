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

}  // namespace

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

std::int64_t AacProbe::Measure(const std::uint8_t* p, std::int64_t avail)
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
