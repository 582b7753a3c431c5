// SPDX-License-Identifier: MIT
// Example: encode a tone described by a framework codec description
// and mux it into a framework output stream.
//
// usage: encode_tone OUTPUT [CODEC_TEXT_ID]
//
// The container follows OUTPUT's extension (.m4a, .mp4, .mkv, .mka ...); the
// codec is a framework codec text identifier, audio/aac unless given. The
// tone is made as interleaved 16-bit samples and converted by the library's
// resampler into the sample format the encoder takes.
//
// Exit codes: 0 written, 1 a failure, 2 bad command line.

#include <glog/logging.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/Property/Property.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"
#include "Proc/Wrappers/FFWrapper/SampleFormats.h"

namespace {

using Kelbrin::Conf::IFormatCodec;
using Kelbrin::Conf::IFormatCodecAudio;
using Kelbrin::Conf::SampleInfo;

constexpr int kSampleRate = 44100;
constexpr int kSeconds = 2;
constexpr double kToneHz = 440.0;

// A failure of an FFmpeg call the library does not wrap.
struct Failed : std::runtime_error {
    Failed(const std::string& what, int code) : std::runtime_error(what + ": " + GetErrorDescriptionFFMPEG(code)) {}
};

// `samples` samples of the tone from sample `first` on, interleaved s16.
SP<Kelbrin::Proc::IDataAudio> Tone(const SampleInfo& info, std::int64_t first, int samples)
{
    SP<Kelbrin::Proc::IDataAudio> audio(new Kelbrin::Proc::DataAudio(
        info, samples, Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(info.GetChannelLayout().m_layout)));
    std::int16_t* out = reinterpret_cast<std::int16_t*>(audio->GetFrame()->data[0]);
    const int channels = info.GetChannelLayout().m_channels;
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(first + i) / kSampleRate;
        const auto value = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * M_PI * kToneHz * t));
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = value;
    }
    return audio;
}

// Sends `frame` (null: drain) and hands every packet to the muxer.
long Encode(AVCodecContext* encoder, const AVFrame* frame, Kelbrin::Proc::SafeOutputFormatContext& out,
            AVStream* stream, AVPacket* packet)
{
    int rc = avcodec_send_frame(encoder, frame);
    if (rc < 0) throw Failed("encoding", rc);
    long packets = 0;
    while ((rc = avcodec_receive_packet(encoder, packet)) >= 0) {
        // The muxer may have chosen its own time base in WriteHeader.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        out.WritePacket(packet);
        ++packets;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) throw Failed("encoding", rc);
    return packets;
}

}  // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: encode_tone OUTPUT [CODEC_TEXT_ID]\n";
        return 2;
    }
    const std::string path = argv[1];
    const std::string codecText = argc == 3 ? argv[2] : IFormatCodecAudio::CODEC_ID_AAC;

    try {
        // The framework's description of the stream: a codec text identifier
        // and a bit rate in its settings, the sample description beside them.
        // The sample format is filled in once the encoder is known.
        const std::string encoderName = EncoderNameFromCodecId(codecText);
        const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName.c_str());
        if (!encoder) {
            // The framework's preferred encoder may be missing from this FFmpeg
            // build; FFmpeg's default encoder for the codec is the fallback.
            std::cout << "encoder '" << encoderName << "' is not in this FFmpeg build; ";
            encoder = avcodec_find_encoder(Kelbrin::CodecIDFromTextID(codecText));
            if (!encoder) throw std::runtime_error("no encoder for " + codecText);
        }
        std::cout << codecText << ": encoder " << encoder->name << "\n";
        const AVSampleFormat encoderFormat = Kelbrin::Proc::compat::SupportedSampleFormats(encoder)
                                                 ? Kelbrin::Proc::compat::SupportedSampleFormats(encoder)[0]
                                                 : AV_SAMPLE_FMT_S16;
        const SampleInfo toneInfo(kSampleRate, Kelbrin::Conf::SAMPLE_FMT_S16, Kelbrin::Conf::CL_STEREO);
        const SampleInfo encoderInfo(kSampleRate, Kelbrin::Proc::SampleFormatKelbrinFromFFMPEG(encoderFormat),
                                     Kelbrin::Conf::CL_STEREO);
        Kelbrin::Core::Property settings("audio");
        settings.Add(Kelbrin::Core::Property(IFormatCodec::TAG_CODEC_ID, codecText));
        settings.Add(Kelbrin::Core::Property(IFormatCodec::TAG_BITRATE, 128000));
        const SP<const IFormatCodec> description(new Kelbrin::Conf::FormatCodecAudio(settings, encoderInfo));

        Kelbrin::FileOutputStream file(path);
        Kelbrin::Proc::SafeOutputFormatContext out(file, "", path);
        AVStream* stream = CreateStream(out.get(), encoder);
        if (!stream) throw std::bad_alloc();
        // Codec identifier, channels and layout, rate, format and bit rate.
        FormatCodecToCodecParameters(description, stream->codecpar);

        Kelbrin::Proc::SafeCodecContext context(encoder);
        AVCodecContext* ctx = context.get();
        int rc = avcodec_parameters_to_context(ctx, stream->codecpar);
        if (rc < 0) throw Failed("codec parameters", rc);
        ctx->time_base = AVRational{1, kSampleRate};
        if (out.get()->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(ctx, encoder, nullptr);
        if (rc < 0) throw Failed(std::string("opening ") + encoder->name, rc);
        rc = avcodec_parameters_from_context(stream->codecpar, ctx);
        if (rc < 0) throw Failed("codec parameters", rc);
        stream->time_base = ctx->time_base;
        out.WriteHeader();

        // Same rate on both sides, so the resampler holds nothing back.
        Kelbrin::Proc::SafeSwrContext toEncoder(toneInfo, encoderInfo);
        const int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
        AVPacket* packet = CreatePacket(0);
        long packets = 0;
        try {
            for (std::int64_t first = 0; first < std::int64_t{kSeconds} * kSampleRate; first += frameSize) {
                const SP<Kelbrin::Proc::IDataAudio> converted(new Kelbrin::Proc::DataAudio(
                    encoderInfo, frameSize,
                    Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(encoderInfo.GetChannelLayout().m_layout)));
                if (toEncoder.Convert(Tone(toneInfo, first, frameSize), converted, 0) != frameSize) {
                    throw std::runtime_error("the resampler changed the frame size");
                }
                converted->GetFrame()->pts = first;
                packets += Encode(ctx, converted->GetFrame(), out, stream, packet);
            }
            packets += Encode(ctx, nullptr, out, stream, packet);
            out.WriteTrailer();
        } catch (...) {
            ReleasePacket(&packet);
            throw;
        }
        ReleasePacket(&packet);
        std::cout << "wrote " << packets << " packets, " << file.GetSize() << " bytes to " << path << "\n";
        return 0;
    } catch (const Kelbrin::Exception& e) {
        const std::string* text = boost::get_error_info<Kelbrin::TagDescription>(e);
        std::cerr << "encode_tone: " << (text ? *text : std::string("failure")) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "encode_tone: " << e.what() << "\n";
        return 1;
    }
}
