// SPDX-License-Identifier: MIT
#include "DemoClip.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "Errors.h"
#include "Fnd/Property/Property.h"
#include "Owners.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"
#include "Proc/Wrappers/FFWrapper/SampleFormats.h"

namespace inspect {

namespace {

using Kelbrin::Conf::IFormatCodec;
using Kelbrin::Conf::IFormatCodecAudio;
using Kelbrin::Conf::IFormatCodecVideo;
using Kelbrin::Core::Property;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrameRate = 25;
constexpr int kSeconds = 2;
constexpr int kSampleRate = 44100;
constexpr double kToneHz = 1000.0;
// A key frame every half second, so the demo's reads cross several GOPs.
constexpr int kKeyFrameInterval = kFrameRate / 2;
// Bit rates in bit/s: ample for 160x120 video and for a stereo tone.
constexpr int kVideoBitRate = 400000;
constexpr int kAudioBitRate = 128000;
// Luma steps the gradient moves per frame, and the Cb and Cr of grey in
// 8-bit video, which the colour drifts from.
constexpr int kGradientStep = 4;
constexpr int kNeutralChroma = 128;
// Samples per frame for an encoder that takes any count (frame_size 0):
// AAC's frame.
constexpr int kAnySizeFrameSamples = 1024;

[[noreturn]] void Fail(const std::string& what, int code)
{
    throw ToolError(ExitCode::Internal, "demo clip: " + what + ": " + GetErrorDescriptionFFMPEG(code));
}

// The first codec whose framework encoder this FFmpeg build has.
const AVCodec* ChooseEncoder(const std::vector<std::string>& codecTexts, std::ostream& out, std::string& chosen)
{
    for (const std::string& text : codecTexts) {
        const std::string name = EncoderNameFromCodecId(text);
        const AVCodec* encoder = name.empty() ? nullptr : avcodec_find_encoder_by_name(name.c_str());
        if (encoder) {
            out << "  " << text << ": encoder " << name << "\n";
            chosen = text;
            return encoder;
        }
        out << "  " << text << ": encoder '" << name << "' is not in this FFmpeg build\n";
    }
    throw ToolError(ExitCode::Internal, "demo clip: this FFmpeg build has none of the encoders the framework chooses");
}

/// One encoded stream of the clip: the stream, set up from a framework codec
/// description, and its encoder.
class EncodedStream {
public:
    EncodedStream(Kelbrin::Proc::SafeOutputFormatContext& muxer, const AVCodec* encoder,
                  const SP<const IFormatCodec>& description, AVRational timeBase, const Property& encoderOptions)
        : m_muxer(muxer), m_stream(CreateStream(muxer.get(), encoder)), m_encoder(encoder), m_packet(NewPacket())
    {
        if (!m_stream) throw std::bad_alloc();
        FormatCodecToCodecParameters(description, m_stream->codecpar);

        AVCodecContext* ctx = m_encoder.get();
        int rc = avcodec_parameters_to_context(ctx, m_stream->codecpar);
        if (rc < 0) Fail("codec parameters", rc);
        ctx->time_base = timeBase;
        if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
            ctx->framerate = AVRational{kFrameRate, 1};
            ctx->gop_size = kKeyFrameInterval;
        }
        if (muxer.get()->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        AVDictionary* options = nullptr;
        SetContextOptions(&options, encoderOptions);
        rc = avcodec_open2(ctx, encoder, &options);
        av_dict_free(&options);
        if (rc < 0) Fail(std::string("opening encoder ") + encoder->name, rc);

        rc = avcodec_parameters_from_context(m_stream->codecpar, ctx);
        if (rc < 0) Fail("codec parameters", rc);
        m_stream->time_base = timeBase;
    }

    EncodedStream(const EncodedStream&) = delete;
    EncodedStream& operator=(const EncodedStream&) = delete;

    AVCodecContext* Encoder() const { return m_encoder.get(); }

    /// Encodes `frame` (null: drain) and hands the packets to the muxer.
    void Send(const AVFrame* frame)
    {
        AVCodecContext* ctx = m_encoder.get();
        int rc = avcodec_send_frame(ctx, frame);
        if (rc < 0) Fail(std::string("encoding with ") + ctx->codec->name, rc);
        while ((rc = avcodec_receive_packet(ctx, m_packet.get())) >= 0) {
            // The muxer may have chosen its own time base in write_header.
            av_packet_rescale_ts(m_packet.get(), ctx->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            m_muxer.WritePacket(m_packet.get());
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) Fail(std::string("encoding with ") + ctx->codec->name, rc);
    }

private:
    Kelbrin::Proc::SafeOutputFormatContext& m_muxer;
    AVStream* m_stream;
    Kelbrin::Proc::SafeCodecContext m_encoder;
    PacketPtr m_packet;
};

SP<const IFormatCodec> VideoDescription(const std::string& codecText)
{
    Property settings("video");
    settings.Add(Property(IFormatCodec::TAG_CODEC_ID, codecText));
    settings.Add(Property(IFormatCodec::TAG_BITRATE, kVideoBitRate));
    settings.Add(Property(IFormatCodecVideo::TAG_WIDTH, kWidth));
    settings.Add(Property(IFormatCodecVideo::TAG_HEIGHT, kHeight));
    settings.Add(Property(IFormatCodecVideo::TAG_ASPECTX, 1));
    settings.Add(Property(IFormatCodecVideo::TAG_ASPECTY, 1));
    settings.Add(Property(IFormatCodecVideo::TAG_BITS_PER_PIXEL,
                          av_get_bits_per_pixel(av_pix_fmt_desc_get(AV_PIX_FMT_YUV420P))));
    return SP<const IFormatCodec>(new Kelbrin::Conf::FormatCodecVideo(settings, Kelbrin::PIX_FMT_YUV420P));
}

SP<const IFormatCodec> AudioDescription(const std::string& codecText, const Kelbrin::Conf::SampleInfo& info)
{
    Property settings("audio");
    settings.Add(Property(IFormatCodec::TAG_CODEC_ID, codecText));
    settings.Add(Property(IFormatCodec::TAG_BITRATE, kAudioBitRate));
    return SP<const IFormatCodec>(new Kelbrin::Conf::FormatCodecAudio(settings, info));
}

// A diagonal gradient moving right and a slow colour drift.
SP<Kelbrin::Proc::DataVideo> VideoFrame(int index)
{
    SP<Kelbrin::Proc::DataVideo> video(new Kelbrin::Proc::DataVideo(Kelbrin::PIX_FMT_YUV420P, kWidth, kHeight));
    AVFrame* frame = video->GetMutableFrame();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y + index * kGradientStep);
        }
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(kNeutralChroma + index);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(kNeutralChroma - index);
        }
    }
    frame->pts = index;
    return video;
}

// An audio object of `info`, its frame tagged with the description's layout.
SP<Kelbrin::Proc::IDataAudio> NewAudio(const Kelbrin::Conf::SampleInfo& info, int samples)
{
    return SP<Kelbrin::Proc::IDataAudio>(new Kelbrin::Proc::DataAudio(
        info, samples, Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(info.GetChannelLayout().m_layout)));
}

// The same tone on every channel, planar float, starting at sample `first`.
SP<Kelbrin::Proc::IDataAudio> ToneFrame(const Kelbrin::Conf::SampleInfo& info, std::int64_t first, int samples)
{
    SP<Kelbrin::Proc::IDataAudio> audio = NewAudio(info, samples);
    AVFrame* frame = audio->GetFrame();
    for (int channel = 0; channel < info.GetChannelLayout().m_channels; ++channel) {
        float* plane = reinterpret_cast<float*>(frame->extended_data[channel]);
        for (int i = 0; i < samples; ++i) {
            plane[i] =
                static_cast<float>(0.5 * std::sin(2.0 * M_PI * kToneHz * static_cast<double>(first + i) / kSampleRate));
        }
    }
    return audio;
}

}  // namespace

void MakeDemoClip(Kelbrin::IOutputStream& stream, std::ostream& out)
{
    out << "Demo clip: " << kSeconds << " s of " << kWidth << "x" << kHeight << " video at " << kFrameRate
        << " fps and a " << static_cast<int>(kToneHz) << " Hz tone at " << kSampleRate
        << " Hz stereo, Matroska, in memory\n";

    // The library's output holder writes through FFWriteCallback and
    // FFSeekWCallback into the stream.
    Kelbrin::Proc::SafeOutputFormatContext muxer(stream, "matroska");
    PutMetadata(&muxer.get()->metadata, "title", std::string(kProgram) + " demo clip");

    std::string videoText;
    const AVCodec* videoEncoder =
        ChooseEncoder({IFormatCodecVideo::CODEC_ID_H264, IFormatCodecVideo::CODEC_ID_MPEG4}, out, videoText);
    std::string audioText;
    const AVCodec* audioEncoder =
        ChooseEncoder({IFormatCodecAudio::CODEC_ID_AAC, IFormatCodecAudio::CODEC_ID_MP2}, out, audioText);

    // The encoder takes its own first sample format; the tone is made as
    // planar float and converted by the library's resampler when they differ.
    const Kelbrin::Conf::SampleInfo toneInfo(kSampleRate, Kelbrin::Conf::SAMPLE_FMT_FLTP, Kelbrin::Conf::CL_STEREO);
    const AVSampleFormat encoderFormat = Kelbrin::Proc::compat::SupportedSampleFormats(audioEncoder)
                                             ? Kelbrin::Proc::compat::SupportedSampleFormats(audioEncoder)[0]
                                             : AV_SAMPLE_FMT_FLTP;
    const Kelbrin::Conf::SampleInfo encoderInfo(
        kSampleRate, Kelbrin::Proc::SampleFormatKelbrinFromFFMPEG(encoderFormat), Kelbrin::Conf::CL_STEREO);

    Property videoOptions("video options");
    if (std::string(videoEncoder->name) == "libx264") videoOptions.Add(Property("preset", "veryfast"));
    EncodedStream video(muxer, videoEncoder, VideoDescription(videoText), AVRational{1, kFrameRate}, videoOptions);
    EncodedStream audio(muxer, audioEncoder, AudioDescription(audioText, encoderInfo), AVRational{1, kSampleRate},
                        Property("audio options"));

    muxer.WriteHeader();

    const int frameSize = audio.Encoder()->frame_size > 0 ? audio.Encoder()->frame_size : kAnySizeFrameSamples;
    Kelbrin::Proc::SafeSwrContext toEncoder;
    if (toneInfo.GetSampleFormat().m_format != encoderInfo.GetSampleFormat().m_format) {
        toEncoder.Init(toneInfo, encoderInfo);
    }

    const int videoFrames = kSeconds * kFrameRate;
    const std::int64_t audioSamples = static_cast<std::int64_t>(kSeconds) * kSampleRate;
    int videoIndex = 0;
    std::int64_t audioPosition = 0;
    while (videoIndex < videoFrames || audioPosition < audioSamples) {
        const bool videoFirst =
            audioPosition >= audioSamples ||
            (videoIndex < videoFrames &&
             av_compare_ts(videoIndex, AVRational{1, kFrameRate}, audioPosition, AVRational{1, kSampleRate}) <= 0);
        if (videoFirst) {
            const SP<Kelbrin::Proc::DataVideo> frame = VideoFrame(videoIndex++);
            video.Send(frame->GetFrame());
            continue;
        }
        SP<Kelbrin::Proc::IDataAudio> tone = ToneFrame(toneInfo, audioPosition, frameSize);
        if (toEncoder) {
            const SP<Kelbrin::Proc::IDataAudio> converted = NewAudio(encoderInfo, frameSize);
            // Same rate on both sides: the resampler holds nothing back.
            if (toEncoder.Convert(tone, converted, 0) != frameSize) {
                throw ToolError(ExitCode::Internal, "demo clip: the resampler changed the audio frame size");
            }
            tone = converted;
        }
        tone->GetFrame()->pts = audioPosition;
        audio.Send(tone->GetFrame());
        audioPosition += frameSize;
    }
    video.Send(nullptr);
    audio.Send(nullptr);

    muxer.WriteTrailer();
    out << "  muxed " << stream.GetSize() << " bytes through FFWriteCallback and FFSeekWCallback\n\n";
}

}  // namespace inspect
