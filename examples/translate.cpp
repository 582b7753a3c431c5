// SPDX-License-Identifier: MIT
// Example: translate codec identities and channel layouts between
// FFmpeg and the framework, both ways.
//
// usage: translate
//
// Prints each pair and checks that it comes back unchanged; shows what a
// value without a partner does (an exception, never a near match). Exit
// code 0 when every translation came back, 1 otherwise.

#include <glog/logging.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"

namespace {

std::string MaskName(std::uint64_t mask)
{
    AVChannelLayout layout;
    char text[128] = "";
    if (av_channel_layout_from_mask(&layout, mask) < 0) return "no FFmpeg layout";
    av_channel_layout_describe(&layout, text, sizeof text);
    av_channel_layout_uninit(&layout);
    return text;
}

}  // namespace

int main(int, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    int failures = 0;

    // Codec identity: FFmpeg's AVCodecID to the framework's text and back.
    std::cout << "codecs:\n";
    for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AV1, AV_CODEC_ID_AAC,
                         AV_CODEC_ID_MP3, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_ASS}) {
        const std::string& text = Kelbrin::CodecIDToTextID(id);
        const AVCodecID back = Kelbrin::CodecIDFromTextID(text);
        std::cout << "  " << std::left << std::setw(12) << avcodec_get_name(id) << " -> " << std::setw(24) << text
                  << " -> " << avcodec_get_name(back) << "\n";
        if (back != id) ++failures;
    }
    // The framework's constants are the texts to use on its side.
    if (Kelbrin::CodecIDFromTextID(Kelbrin::Conf::IFormatCodecAudio::CODEC_ID_AAC) != AV_CODEC_ID_AAC) ++failures;
    try {
        Kelbrin::CodecIDFromTextID("audio/no-such-codec");
        ++failures;
    } catch (const Kelbrin::Conf::FormatException& e) {
        std::cout << "  audio/no-such-codec: " << *boost::get_error_info<Kelbrin::TagDescription>(e) << "\n";
    }

    // Channel layouts: the framework's numbers to FFmpeg's masks and back,
    // exact pairs only.
    std::cout << "channel layouts:\n";
    for (int value = Kelbrin::Conf::CL_MONO; value <= Kelbrin::Conf::CL_STEREO_DOWNMIX; ++value) {
        const auto layout = static_cast<Kelbrin::Conf::ChannelLayout>(value);
        const std::uint64_t mask = Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(layout);
        const Kelbrin::Conf::ChannelLayout back = Kelbrin::Proc::ChannelLayoutKelbrinFromFFMPEG(mask);
        const Kelbrin::Conf::ChannelLayoutRecord* record = Kelbrin::Conf::ChannelLayoutRecord::Find(layout);
        std::cout << "  " << std::right << std::setw(2) << value << " " << std::left << std::setw(18)
                  << (record ? record->m_name : "?") << " -> 0x" << std::hex << std::setw(6) << mask << std::dec << " ("
                  << MaskName(mask) << ") -> " << back << "\n";
        if (back != layout) ++failures;
    }
    // Front left and low frequency only: FFmpeg has no name for it, and the
    // table no partner.
    const std::uint64_t odd = AV_CH_FRONT_LEFT | AV_CH_LOW_FREQUENCY;
    if (Kelbrin::Proc::ChannelLayoutFFMPEGIsSupported(odd)) ++failures;
    try {
        Kelbrin::Proc::ChannelLayoutKelbrinFromFFMPEG(odd);
        ++failures;
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        std::cout << "  0x" << std::hex << odd << std::dec << ": " << what.substr(0, what.find('\n')) << "\n";
    }

    std::cout << (failures == 0 ? "every translation came back\n" : "some translations did not come back\n");
    return failures == 0 ? 0 : 1;
}
