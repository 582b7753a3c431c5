// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <string>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"

namespace Kelbrin {
namespace Proc {

namespace details {
void CustomDeleterSwrFree::operator()(SwrContext* ctx) const noexcept
{
    swr_free(&ctx);
}
}  // namespace details

namespace {

std::string DescribeForMessage(const Conf::SampleInfo& info)
{
    return std::string("layout = ") + info.GetChannelLayout().m_name +
           " sample rate = " + std::to_string(info.GetSampleRate()) +
           " sample format = " + info.GetSampleFormat().m_name;
}

// A context whose swr_init failed still holds its options; FFmpeg must not
// see it (swr_get_delay divides by the input rate). Thrown at `where`.
void RequireInitialised(SwrContext* context, const boost::source_location& where)
{
    if (!swr_is_initialized(context)) {
        ThrowWithStack(FilterException() << TagDescription("Sample rate converter is configured but not initialized."),
                       where);
    }
}

// The planes of an audio frame: extended_data, or data when that is unset.
uint8_t** PlanesOf(AVFrame* frame)
{
    return frame->extended_data ? frame->extended_data : frame->data;
}

}  // namespace

SafeSwrContext::SafeSwrContext() = default;

SafeSwrContext::SafeSwrContext(const Conf::SampleInfo& in, const Conf::SampleInfo& out)
{
    Init(in, out);
}

SafeSwrContext::~SafeSwrContext() = default;

void SafeSwrContext::Init(const Conf::SampleInfo& in, const Conf::SampleInfo& out)
{
    // The framework numbers sample formats like FFmpeg.
    const auto inFormat = static_cast<AVSampleFormat>(in.GetSampleFormat().m_format);
    const auto outFormat = static_cast<AVSampleFormat>(out.GetSampleFormat().m_format);
    // These throw for a layout without mask, before the holder changes.
    const std::uint64_t inLayout = ChannelLayoutFFMPEGFromKelbrin(in.GetChannelLayout().m_layout);
    const std::uint64_t outLayout = ChannelLayoutFFMPEGFromKelbrin(out.GetChannelLayout().m_layout);

    // Masks from the table are never 0, so both layouts are native ones.
    AVChannelLayout inChannels{};
    AVChannelLayout outChannels{};
    av_channel_layout_from_mask(&inChannels, inLayout);
    av_channel_layout_from_mask(&outChannels, outLayout);

    // On failure FFmpeg frees the context it was given and nulls the pointer,
    // so the holder lets go of it first and takes whatever comes back.
    SwrContext* configured = m_context.release();
    swr_alloc_set_opts2(&configured, &outChannels, outFormat, out.GetSampleRate(), &inChannels, inFormat,
                        in.GetSampleRate(), 0, nullptr);
    m_context.reset(configured);
    if (!m_context) {
        // "fofmat" is the framework's text, which callers match; keep it.
        ThrowWithStack(FilterException() << TagDescription(
                           "Cannot create sample rate converter. Input fofmat: " + DescribeForMessage(in) +
                           ", output format: " + DescribeForMessage(out) + "."),
                       FFWRAPPER_THROW_SITE);
    }
    ApplyChanges();
}

void SafeSwrContext::ApplyChanges() const
{
    RequredExist();
    if (swr_init(m_context.get()) < 0) {
        ThrowWithStack(FilterException() << TagDescription("Cannot initialize context."), FFWRAPPER_THROW_SITE);
    }
}

int SafeSwrContext::Convert(const SP<Kelbrin::Proc::IDataAudio>& src, const SP<Kelbrin::Proc::IDataAudio>& dst,
                            const int offset)
{
    if (!dst) {
        ThrowWithStack(FilterException() << TagDescription("incorrect dst parameter."), FFWRAPPER_THROW_SITE);
    }
    RequredExist();
    RequireInitialised(m_context.get(), FFWRAPPER_THROW_SITE);
    // Outside [0, count] the shifted pointers would leave the buffer.
    const int capacity = dst->GetSampleCount();
    if (offset < 0 || offset > capacity) {
        ThrowWithStack(
            FilterException() << TagDescription("incorrect offset parameter: " + std::to_string(offset) +
                                                " (destination holds " + std::to_string(capacity) + " samples)."),
            FFWRAPPER_THROW_SITE);
    }

    // No source drains what the resampler still holds.
    const uint8_t** inPlanes = nullptr;
    int inCount = 0;
    if (src) {
        inPlanes = const_cast<const uint8_t**>(PlanesOf(src->GetFrame()));
        inCount = src->GetSampleCount();
    }

    uint8_t** outPlanes = PlanesOf(dst->GetFrame());
    const Conf::SampleInfo outInfo = dst->GetSampleInfo();
    const bool planar = outInfo.GetSampleFormat().m_planar;
    const int channels = outInfo.GetChannelLayout().m_channels;
    const int bytesPerSample = outInfo.GetSampleFormat().m_bitsPerSample >> 3;
    const int planes = planar ? channels : 1;
    const int shift = offset * bytesPerSample * (planar ? 1 : channels);

    // The destination's own pointers move to the offset for the call and
    // back right after it; swr_convert cannot throw in between.
    const bool shifted = shift != 0 && planes != 0;
    if (shifted) {
        for (int plane = 0; plane < planes; ++plane) {
            outPlanes[plane] += shift;
        }
    }
    const int written = swr_convert(m_context.get(), outPlanes, capacity - offset, inPlanes, inCount);
    if (shifted) {
        for (int plane = 0; plane < planes; ++plane) {
            outPlanes[plane] -= shift;
        }
    }

    if (written < 0) {
        ThrowWithStack(FilterException() << TagDescription("swr_convert() failed"), FFWRAPPER_THROW_SITE);
    }
    return written;
}

void SafeSwrContext::SetCompensation(int sampleDelta, int compensationDistance)
{
    RequredExist();
    RequireInitialised(m_context.get(), FFWRAPPER_THROW_SITE);
    if (swr_set_compensation(m_context.get(), sampleDelta, compensationDistance) < 0) {
        ThrowWithStack(FilterException() << TagDescription("swr_set_compensation() failed"), FFWRAPPER_THROW_SITE);
    }
}

std::int64_t SafeSwrContext::GetDelay(int base) const
{
    RequredExist();
    RequireInitialised(m_context.get(), FFWRAPPER_THROW_SITE);
    return swr_get_delay(m_context.get(), base);
}

void SafeSwrContext::RequredExist() const
{
    if (!m_context) {
        ThrowWithStack(FilterException() << TagDescription("Sample rate converter not initialized."),
                       FFWRAPPER_THROW_SITE);
    }
}

void SafeSwrContext::Reset()
{
    m_context.reset();
}

void SafeSwrContext::Swap(SafeSwrContext& other) noexcept
{
    m_context.swap(other.m_context);
}

}  // namespace Proc
}  // namespace Kelbrin
