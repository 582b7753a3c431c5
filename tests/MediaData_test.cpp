// SPDX-License-Identifier: MIT
// The media-data stand-in: an audio object's frame carries the channel layout
// of its sample description, not FFmpeg's default for the channel count.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Conf/Int/Formats.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"

using namespace Kelbrin;

namespace {

std::string Describe(const AVChannelLayout& layout)
{
    char text[128] = {0};
    av_channel_layout_describe(&layout, text, sizeof text);
    return text;
}

}  // namespace

TEST(DataAudio, FrameCarriesTheLayoutOfItsDescription)
{
    // Every framework layout with channels; the host names them as FFmpeg does.
    for (int row = 1; row < 29; ++row) {
        const auto layout = static_cast<Conf::ChannelLayout>(row);
        const Conf::SampleInfo info(48000, Conf::SAMPLE_FMT_FLTP, layout);
        SCOPED_TRACE(info.GetChannelLayout().m_name);
        const SP<Proc::IDataAudio> audio(new Proc::DataAudio(info, 32, Proc::ChannelLayoutFFMPEGFromKelbrin(layout)));
        const AVFrame* frame = audio->GetFrame();
        EXPECT_EQ(AV_CHANNEL_ORDER_NATIVE, frame->ch_layout.order);
        EXPECT_EQ(info.GetChannelLayout().m_name, Describe(frame->ch_layout));
        ASSERT_EQ(info.GetChannelLayout().m_channels, frame->ch_layout.nb_channels);
        EXPECT_EQ(32, frame->nb_samples);
        for (int channel = 0; channel < frame->ch_layout.nb_channels; ++channel) {
            ASSERT_NE(nullptr, frame->extended_data[channel]) << channel;
            EXPECT_EQ(0.0f, reinterpret_cast<const float*>(frame->extended_data[channel])[31]) << channel;
        }
    }
}

TEST(DataAudio, MaskMustCountTheDescriptionsChannels)
{
    const Conf::SampleInfo stereo(48000, Conf::SAMPLE_FMT_S16, Conf::CL_STEREO);
    EXPECT_THROW(new Proc::DataAudio(stereo, 16, AV_CH_LAYOUT_5POINT1), std::runtime_error);
    EXPECT_THROW(new Proc::DataAudio(stereo, 16, AV_CH_LAYOUT_MONO), std::runtime_error);

    // Without a mask only the count is known.
    const Conf::ChannelLayoutRecord three{Conf::CL_NONE, 3, "three"};
    const Conf::SampleInfo counted(8000, *Conf::SampleFormatRecord::Find(Conf::SAMPLE_FMT_S16), three);
    const SP<Proc::IDataAudio> audio(new Proc::DataAudio(counted, 16, 0));
    EXPECT_EQ(AV_CHANNEL_ORDER_UNSPEC, audio->GetFrame()->ch_layout.order);
    EXPECT_EQ(3, audio->GetFrame()->ch_layout.nb_channels);
}
