// SPDX-License-Identifier: MIT
#include "Proc/Int/MediaData.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <stdexcept>

namespace Kelbrin {
namespace Proc {

// Wraps FFmpeg frames and subtitles in reference-counted objects that own their contents until
// destruction. A video object references an existing frame or allocates a zeroed picture, an audio
// object allocates silence in the described format, and a subtitle object takes over what the
// caller decoded. The frame constructors throw when setup fails, so a finished object has a frame
// and the accessors use it without a check.
IDataVideo::~IDataVideo() = default;
IDataAudio::~IDataAudio() = default;
IDataSubtitle::~IDataSubtitle() = default;

DataVideo::DataVideo(const AVFrame* frame) : m_frame(av_frame_alloc())
{
    if (!m_frame || av_frame_ref(m_frame, frame) < 0) {
        // A constructor that throws gets no destructor call, so the frame has to be freed here.
        // av_frame_free also accepts a frame pointer that is null.
        av_frame_free(&m_frame);
        throw std::runtime_error("DataVideo: cannot reference frame");
    }
    // This is a snapshot: later changes to the size or aspect through GetMutableFrame do not show
    // up in the description.
    m_description[0] = m_frame->width;
    m_description[1] = m_frame->height;
    m_description[2] = m_frame->sample_aspect_ratio.num;
    m_description[3] = m_frame->sample_aspect_ratio.den;
}

DataVideo::DataVideo(PixFmt format, int width, int height, int aspectNum, int aspectDen) : m_frame(av_frame_alloc())
{
    if (m_frame) {
        m_frame->format = format;
        m_frame->width = width;
        m_frame->height = height;
        m_frame->sample_aspect_ratio = AVRational{aspectNum, aspectDen};
    }
    // FFmpeg works out the plane sizes from the format, width and height, so these must be set
    // before the buffers are requested.
    if (!m_frame || av_frame_get_buffer(m_frame, 32) < 0) {
        av_frame_free(&m_frame);
        throw std::runtime_error("DataVideo: cannot allocate picture");
    }
    // The loop clears whole buffers, row padding included, and stops at the first empty slot.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && m_frame->buf[plane]; ++plane) {
        std::memset(m_frame->buf[plane]->data, 0, m_frame->buf[plane]->size);
    }
    m_description[0] = width;
    m_description[1] = height;
    m_description[2] = aspectNum;
    m_description[3] = aspectDen;
}

DataVideo::~DataVideo()
{
    av_frame_free(&m_frame);
}

PixFmt DataVideo::GetPixelFormat() const
{
    return static_cast<PixFmt>(m_frame->format);
}

DataAudio::DataAudio(const Conf::SampleInfo& info, int samples, std::uint64_t channelMask)
    : m_info(info), m_samples(samples), m_frame(av_frame_alloc())
{
    const int channels = info.GetChannelLayout().m_channels;
    if (!m_frame || channels == 0 || !Conf::SampleFormatRecord::Find(info.GetSampleFormat().m_format)) {
        av_frame_free(&m_frame);
        throw std::runtime_error("DataAudio: cannot allocate audio of this description");
    }
    // Each set bit stands for one channel: mask 0x3 has two bits, so it passes only for a
    // two-channel description.
    if (channelMask != 0 && av_popcount64(channelMask) != channels) {
        av_frame_free(&m_frame);
        throw std::runtime_error("DataAudio: the channel mask does not count the description's channels");
    }
    m_frame->format = info.GetSampleFormat().m_format;
    m_frame->nb_samples = samples;
    m_frame->sample_rate = info.GetSampleRate();
    // The description's own layout; FFmpeg's default for the count differs
    // for most of them.
    if (channelMask != 0) {
        av_channel_layout_from_mask(&m_frame->ch_layout, channelMask);
    } else {
        // Without a mask the frame carries just a channel count, which is enough for sizing the
        // buffers below.
        m_frame->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        m_frame->ch_layout.nb_channels = channels;
    }
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        av_frame_free(&m_frame);
        throw std::runtime_error("DataAudio: cannot allocate audio buffers");
    }
    // Silence is not zero bytes in every format: unsigned 8-bit samples rest at 0x80. Passing
    // extended_data also reaches planar channels beyond the slots in the frame's data array.
    av_samples_set_silence(m_frame->extended_data, 0, samples, channels, static_cast<AVSampleFormat>(m_frame->format));
}

DataAudio::~DataAudio()
{
    av_frame_free(&m_frame);
}

DataSubtitle::DataSubtitle(AVSubtitle* subtitle) : m_subtitle(new AVSubtitle(*subtitle))
{
    // The copy above is shallow, so both structures point at the same rectangles until this clears
    // the caller's. Without it, a later avsubtitle_free by the caller would free them twice.
    std::memset(subtitle, 0, sizeof(*subtitle));
}

DataSubtitle::~DataSubtitle()
{
    // This frees the rectangles but not the structure itself, which came from new and needs its
    // own delete.
    avsubtitle_free(m_subtitle);
    delete m_subtitle;
}

}  // namespace Proc
}  // namespace Kelbrin
