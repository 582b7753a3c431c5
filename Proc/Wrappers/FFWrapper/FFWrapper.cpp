// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/bprint.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <glog/logging.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Conf/Int/Formats.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/PixelFormats.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"
#include "Proc/Wrappers/FFWrapper/SampleFormats.h"

// ---- Load-time objects, constructed in this order and destroyed in reverse ----

namespace {

// Serialises picture dumps; _debug_frame_info is touched only under it.
boost::mutex g_saveGuard;
std::map<std::string, int> _debug_frame_info;

// "Overrided" is the framework's spelling of these names; keep it.
Kelbrin::MapCodecs MakeOverridedDecoders()
{
    Kelbrin::MapCodecs decoders;
    decoders.insert({AV_CODEC_ID_AAC, "libfdk_aac"});
    decoders.insert({AV_CODEC_ID_AMR_NB, "libopencore_amrnb"});
    decoders.insert({AV_CODEC_ID_AMR_WB, "libopencore_amrwb"});
    return decoders;
}
const Kelbrin::MapCodecs g_overridedDecoders = MakeOverridedDecoders();

// One record at a time from FFMpegLogCallback. Recursive: a thread inside the
// callback may log through FFmpeg again.
boost::recursive_mutex g_logMutex;

// Only FFMpegLogCallback answers a message with this exact format pointer;
// that tells unloading whether our callback is still FFmpeg's. Empty, so an
// application's callback that prints everything it gets prints nothing.
const char kLogProbe[] = "";
std::atomic<bool> g_logProbeSeen{false};

// Restores FFmpeg's default callback at unload, before g_logMutex is gone, so
// no message can reach a destroyed mutex. Leaves a callback installed by
// someone else alone.
struct LogCallbackUninstaller {
    ~LogCallbackUninstaller()
    {
        g_logProbeSeen.store(false);
        // A level above every real one: any other callback drops it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
        // Empty on purpose: only its address matters.
        av_log(nullptr, INT_MAX, kLogProbe);
#pragma GCC diagnostic pop
        if (g_logProbeSeen.load()) {
            av_log_set_callback(av_log_default_callback);
        }
    }
};
LogCallbackUninstaller g_logCallbackUninstaller;

}  // namespace

FFMPEG_Initializer g_FFMPEG_Initializer;

namespace {

struct ErrorEntry {
    int code;
    std::string message;
};

const std::vector<ErrorEntry> error_entries = {
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR(ENOMEM), "Out of memory"},
    {AVERROR(EINVAL), "Invalid parameters"},
};

}  // namespace

// clang-format off
const std::pair<AVCodecID, std::string> encoders[5] = {
    {AV_CODEC_ID_FLV1, "flv"},
    {AV_CODEC_ID_H264, "libx264"},
    {AV_CODEC_ID_HEVC, "libx265"},
    {AV_CODEC_ID_AAC, "libfdk_aac"},
    {AV_CODEC_ID_VORBIS, "libvorbis"},
};
// clang-format on

// ---- FFmpeg start-up ----

FFMPEG_Initializer::FFMPEG_Initializer()
{
    if (m_refCount.AddRefImpl() == 1) {
        InitFFMPEG();
        CheckPixFmtDescriptions();
    }
}

FFMPEG_Initializer::~FFMPEG_Initializer()
{
    if (m_refCount.ReleaseImpl() == 0) {
        avformat_network_deinit();
    }
}

void FFMPEG_Initializer::InitFFMPEG()
{
    const auto lock = GetLock();
    av_log_set_callback(FFMpegLogCallback);
    avformat_network_init();
}

void FFMPEG_Initializer::CheckPixFmtDescriptions()
{
    const std::vector<Kelbrin::PixFmtDescription>& records = Kelbrin::PixFmtDescription::s_pixelFormatRecords;
    if (records.empty()) return;
    std::for_each(records.begin() + 1, records.end(), [](const Kelbrin::PixFmtDescription& record) {
        const AVPixFmtDescriptor* desc = GetPixelFormatDescription(static_cast<AVPixelFormat>(record.m_pixFmt));
        const auto sameFlag = [&](std::uint32_t hostBit, std::uint64_t ffmpegBit) {
            return ((record.m_flags & hostBit) != 0) == ((desc->flags & ffmpegBit) != 0);
        };
        // A record FFmpeg has no descriptor for disagrees by definition.
        const bool agrees = desc && record.m_components == desc->nb_components &&
                            record.m_chromaShiftW == desc->log2_chroma_w &&
                            record.m_chromaShiftH == desc->log2_chroma_h &&
                            sameFlag(Kelbrin::PixFmtDescription::FLAG_PLANAR, AV_PIX_FMT_FLAG_PLANAR) &&
                            sameFlag(Kelbrin::PixFmtDescription::FLAG_RGB, AV_PIX_FMT_FLAG_RGB) &&
                            sameFlag(Kelbrin::PixFmtDescription::FLAG_ALPHA, AV_PIX_FMT_FLAG_ALPHA);
        if (!agrees) {
            Kelbrin::ThrowWithStack(std::logic_error("Bad pixel format descriptions"), FFWRAPPER_THROW_SITE);
        }
    });
}

std::shared_ptr<boost::unique_lock<boost::mutex>> FFMPEG_Initializer::GetLock()
{
    return std::make_shared<boost::unique_lock<boost::mutex>>(m_lock);
}

int my_lockmgr_cb(void** mutex, AVLockOp op)
{
    if (!mutex) return -1;
    switch (op) {
    case AV_LOCK_CREATE: {
        *mutex = nullptr;
        pthread_mutex_t* created = new pthread_mutex_t;
        const int res = pthread_mutex_init(created, nullptr);
        if (res != 0) {
            delete created;
            boost::throw_exception(boost::thread_resource_error(res, "my_lockmgr_cb: cannot create mutex"));
        }
        *mutex = created;
        return 0;
    }
    case AV_LOCK_OBTAIN: {
        int res;
        do {
            res = pthread_mutex_lock(static_cast<pthread_mutex_t*>(*mutex));
        } while (res == EINTR);
        if (res != 0) {
            boost::throw_exception(boost::lock_error(res, "my_lockmgr_cb: cannot lock mutex"));
        }
        return 0;
    }
    case AV_LOCK_RELEASE: {
        int res;
        do {
            res = pthread_mutex_unlock(static_cast<pthread_mutex_t*>(*mutex));
        } while (res == EINTR);
        return 0;
    }
    case AV_LOCK_DESTROY:
        if (*mutex) {
            pthread_mutex_t* existing = static_cast<pthread_mutex_t*>(*mutex);
            int res;
            do {
                res = pthread_mutex_destroy(existing);
            } while (res == EINTR);
            delete existing;
        }
        return 0;
    }
    return 0;
}

// ---- FFmpeg log routing ----

namespace {

// glog verbosity of FFmpeg's informational and debug messages: they show only
// when the application asks for --v=31 or more, far above its own levels.
constexpr int kFFmpegVerbosity = 31;
// One record's text at most, terminator included; longer messages are cut.
constexpr std::size_t kLogMessageBytes = 1024;

// What follows the level test, out of line: a message dropped by its level
// then sets up no message buffer.
__attribute__((noinline)) void RouteLogMessage(void* avcl, int level, const char* fmt, va_list vl)
{
    const AVClass* avc = avcl ? *static_cast<AVClass* const*>(avcl) : nullptr;
    const char* name = (avc && avc->item_name) ? avc->item_name(avcl) : nullptr;

    if (level == AV_LOG_ERROR && name) {
        if ((std::strcmp(name, "dvd") == 0 || std::strcmp(name, "mpeg") == 0) && std::strstr(fmt, "underflow")) {
            return;
        }
    } else {
        // libvpx's warnings and chatter are dropped; its errors pass.
        if (level > AV_LOG_ERROR && name && std::strcmp(name, "libvpx") == 0) return;
        if (level == AV_LOG_WARNING) {
            static const char kDeprecatedPixFmt[] =
                "deprecated pixel format used, make sure you did set range correctly\n";
            static const char kClipping[] = "clipping %d times. Please reduce gain.\n";
            if (std::strncmp(fmt, kDeprecatedPixFmt, sizeof(kDeprecatedPixFmt) - 1) == 0) return;
            if (std::strncmp(fmt, kClipping, sizeof(kClipping) - 1) == 0) return;
        }
    }

    const char* shown = name ? name : "Global";
    boost::lock_guard<boost::recursive_mutex> lock(g_logMutex);
    char buffer[kLogMessageBytes];
    std::memset(buffer, 0, sizeof(buffer));
    std::vsnprintf(buffer, sizeof(buffer), fmt, vl);

    switch (level) {
    case AV_LOG_PANIC:
        LOG(ERROR) << "PANIC " << shown << ": " << buffer;
        break;
    case AV_LOG_FATAL:
        LOG(ERROR) << "FATAL " << shown << ": " << buffer;
        break;
    case AV_LOG_ERROR:
        LOG(ERROR) << "ERROR " << shown << ": " << buffer;
        break;
    case AV_LOG_WARNING:
        LOG(WARNING) << "WARNING " << shown << ": " << buffer;
        break;
    case AV_LOG_INFO:
        VLOG(kFFmpegVerbosity) << "INFO " << shown << ": " << buffer;
        break;
    case AV_LOG_VERBOSE:
        VLOG(kFFmpegVerbosity) << "VERBOSE " << shown << ": " << buffer;
        break;
    case AV_LOG_DEBUG:
        VLOG(kFFmpegVerbosity) << "DEBUG " << shown << ": " << buffer;
        break;
    case AV_LOG_QUIET:
        VLOG(kFFmpegVerbosity) << "QUIET " << shown << ": " << buffer;
        break;
    default:
        VLOG(kFFmpegVerbosity) << ((avcl && avc) ? av_default_item_name(avcl) : "Global") << ": " << buffer;
        break;
    }
}

}  // namespace

// Called through its GOT entry, not the PLT stub: one jump less on every
// message (GCC only; clang has no such attribute).
#if __has_attribute(noplt)
extern "C" int av_log_get_level(void) __attribute__((noplt));
#endif

void FFMpegLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    if (fmt == kLogProbe) {
        g_logProbeSeen.store(true);
        return;
    }
    if (level > av_log_get_level()) return;
    RouteLogMessage(avcl, level, fmt, vl);
}

// ---- FFmpeg error text ----

// glibc's XSI strerror_r: 0 and the text on success, an error number when the
// number is unknown or the text does not fit. With _GNU_SOURCE the header
// declares only the GNU variant, which reports neither.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

std::string GetErrorDescriptionFFMPEG(int code)
{
    for (const ErrorEntry& entry : error_entries) {
        if (entry.code == code) return entry.message;
    }

    // Negated wide: INT_MIN has no int negation and is no error number.
    const long long errnum = -static_cast<long long>(code);
    char text[256] = {};
    const int res = errnum <= INT_MAX ? __xpg_strerror_r(static_cast<int>(errnum), text, sizeof(text)) : EINVAL;

    std::ostringstream number;
    // Plain digits whatever the application's global locale groups them by.
    number.imbue(std::locale::classic());
    number << code;
    if (res == 0) return std::string(text) + " (" + number.str() + ")";
    return "Error number " + number.str();
}

// ---- Encoder and decoder choice ----

namespace {

// The preferred encoder's name for `id`, or null when `encoders` has no row.
const std::string* PreferredEncoder(AVCodecID id)
{
    for (const auto& row : encoders) {
        if (row.first == id) return &row.second;
    }
    return nullptr;
}

std::string TextOrEmpty(const char* text)
{
    return text ? std::string(text) : std::string();
}

}  // namespace

std::string EncoderNameFromCodecId(const std::string& textId)
{
    const AVCodecID id = Kelbrin::CodecIDFromTextID(textId);
    // The table's names are returned whether or not this FFmpeg build has them.
    if (const std::string* preferred = PreferredEncoder(id)) return *preferred;
    const AVCodec* encoder = avcodec_find_encoder(id);
    return encoder ? TextOrEmpty(encoder->name) : std::string();
}

std::string EncoderLongNameFromCodec(AVCodecID id)
{
    // The table holds short names only; they stand in for the long name.
    if (const std::string* preferred = PreferredEncoder(id)) return *preferred;
    const AVCodec* encoder = avcodec_find_encoder(id);
    return encoder ? TextOrEmpty(encoder->long_name) : std::string();
}

std::string DecoderLongNameFromCodec(AVCodecID id)
{
    const AVCodec* decoder = avcodec_find_decoder(id);
    return decoder ? TextOrEmpty(decoder->long_name) : std::string();
}

const AVCodec* FindDecoder(AVCodecID id)
{
    const auto overrided = g_overridedDecoders.find(id);
    // A missing override is not replaced by FFmpeg's default: the caller asked
    // for that decoder, and a silent substitute would decode differently.
    if (overrided != g_overridedDecoders.end()) return avcodec_find_decoder_by_name(overrided->second.c_str());
    return avcodec_find_decoder(id);
}

AVStream* CreateStream(AVFormatContext* s, const AVCodec* c)
{
    return avformat_new_stream(s, c);
}

bool IsValidCodec(const AVCodecContext* ctx)
{
    return ctx && ctx->codec_id != AV_CODEC_ID_NONE && ctx->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

bool IsTextSubtitle(AVCodecID)
{
    return true;
}

// ---- Codec parameters and time helpers ----

namespace {

// Settings are 64-bit; FFmpeg's int fields keep the low 32 bits.
int ParamsLow32(std::int64_t value)
{
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

// The old and the new channel fields describe the same layout, so code
// reading either sees it; a mask of 0 leaves only the count known.
void SetParamsChannels(AVCodecParameters* par, int channels, std::uint64_t mask)
{
    Kelbrin::Proc::compat::SetOldChannelFields(par, channels, mask);
    av_channel_layout_uninit(&par->ch_layout);
    if (mask == 0 || av_channel_layout_from_mask(&par->ch_layout, mask) < 0) {
        par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        par->ch_layout.nb_channels = channels;
    }
}

// FFmpeg 5.1's own demuxers still fill the old count; callers that use only
// the new field leave it 0.
int ParamsChannelCount(const AVCodecParameters* par)
{
    const int channels = Kelbrin::Proc::compat::OldChannelCount(par);
    return channels != 0 ? channels : par->ch_layout.nb_channels;
}

double AspectAsDouble(const AVRational& r)
{
    return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
}

}  // namespace

void FormatCodecToCodecParametersComplete(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodec>& codec,
                                          AVCodecParameters* par)
{
    if (!codec || !par) {
        throw std::invalid_argument(!codec ? "FormatCodecToCodecParametersComplete: no codec description"
                                           : "FormatCodecToCodecParametersComplete: no codec parameters");
    }
    FormatCodecToCodecParameters(codec, par);
}

void FormatCodecToCodecParameters(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodec>& codec,
                                  AVCodecParameters* par)
{
    using Kelbrin::Conf::IFormatCodec;
    const std::string textId = codec->GetProperties()[IFormatCodec::TAG_CODEC_ID].GetString();
    par->codec_id = Kelbrin::CodecIDFromTextID(textId);
    par->codec_type = AVMEDIA_TYPE_UNKNOWN;
    switch (codec->GetMediaKind()) {
    case IFormatCodec::MEDIA_SUBTITLE:
    case IFormatCodec::MEDIA_SUBTITLE_TEXT:
        par->codec_type = AVMEDIA_TYPE_SUBTITLE;
        break;
    case IFormatCodec::MEDIA_VIDEO: {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        // A kind that does not match the class yields null: no video fields.
        const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecVideo> video(
            dynamic_cast<const Kelbrin::Conf::IFormatCodecVideo*>(codec.get()));
        FormatCodecToCodecParameters(video, par);
        break;
    }
    case IFormatCodec::MEDIA_AUDIO: {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecAudio> audio(
            dynamic_cast<const Kelbrin::Conf::IFormatCodecAudio*>(codec.get()));
        FormatCodecToCodecParameters(audio, par);
        break;
    }
    default:
        break;
    }
    // Last, so a failure above leaves no extradata half-attached.
    SetExtradata(par, codec->GetExtradata());
}

void FormatCodecToCodecParameters(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecVideo>& codec,
                                  AVCodecParameters* par)
{
    if (!codec) return;
    using Kelbrin::Conf::IFormatCodecVideo;
    const Kelbrin::Core::Property& props = codec->GetProperties();
    par->width = ParamsLow32(props[IFormatCodecVideo::TAG_WIDTH].GetInt64());
    par->height = ParamsLow32(props[IFormatCodecVideo::TAG_HEIGHT].GetInt64());
    par->sample_aspect_ratio.num = ParamsLow32(props[IFormatCodecVideo::TAG_ASPECTX].GetInt64());
    par->sample_aspect_ratio.den = ParamsLow32(props[IFormatCodecVideo::TAG_ASPECTY].GetInt64());
    par->format = codec->GetPixelFormat();
    par->bits_per_coded_sample = ParamsLow32(props[IFormatCodecVideo::TAG_BITS_PER_PIXEL].GetInt64());
}

void FormatCodecToCodecParameters(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecAudio>& codec,
                                  AVCodecParameters* par)
{
    if (!codec) return;
    using Kelbrin::Conf::IFormatCodecAudio;
    const Kelbrin::Core::Property& props = codec->GetProperties();
    const Kelbrin::Conf::SampleInfo info = codec->GetSampleInfo();
    const int channels = info.GetChannelLayout().m_channels;
    Kelbrin::Proc::compat::SetOldChannelFields(par, channels, Kelbrin::Proc::compat::OldChannelMask(par));
    par->sample_rate = info.GetSampleRate();
    par->format = Kelbrin::Proc::SampleFormatFFMPEGFromKelbrin(info.GetSampleFormat().m_format);
    std::uint64_t mask = 0;
    try {
        mask = Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(info.GetChannelLayout().m_layout);
    } catch (...) {
        // The count is already written; no layout field may keep the old one.
        SetParamsChannels(par, channels, 0);
        throw;
    }
    SetParamsChannels(par, channels, mask);
    // The bit rate is a signed 32-bit number widened into FFmpeg's field.
    par->bit_rate = ParamsLow32(props[IFormatCodecAudio::TAG_BITRATE].GetInt64());
    if (props.ChildExists(IFormatCodecAudio::TAG_BITS_PER_SAMPLE)) {
        par->bits_per_coded_sample = ParamsLow32(props[IFormatCodecAudio::TAG_BITS_PER_SAMPLE].GetInt64());
    }
    if (props.ChildExists(IFormatCodecAudio::TAG_FRAME_SIZE)) {
        par->frame_size = ParamsLow32(props[IFormatCodecAudio::TAG_FRAME_SIZE].GetInt64());
    }
    if (codec->GetBlockAlignment() != 0) par->block_align = codec->GetBlockAlignment();
    if (props.ChildExists(IFormatCodecAudio::TAG_INITIAL_PADDING)) {
        par->initial_padding = ParamsLow32(props[IFormatCodecAudio::TAG_INITIAL_PADDING].GetInt64());
    }
}

void SetExtradata(AVCodecParameters* par, const SP<const Kelbrin::IBlob>& blob)
{
    av_free(par->extradata);
    par->extradata = nullptr;
    par->extradata_size = 0;
    if (!blob || blob->GetSize() == 0) return;

    const std::uint64_t size = blob->GetSize();
    const std::uint64_t blockSize = size + AV_INPUT_BUFFER_PADDING_SIZE;
    // Beyond INT_MAX FFmpeg's int size cannot describe the block: fail as an
    // allocation would, and leave no truncated size behind.
    if (size > static_cast<std::uint64_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        Kelbrin::ThrowWithStack(Kelbrin::Core::MemoryException("Failed to allocate extradata.", blockSize),
                                FFWRAPPER_THROW_SITE);
    }
    par->extradata_size = static_cast<int>(size);
    par->extradata = static_cast<std::uint8_t*>(av_malloc(blockSize));
    if (!par->extradata) {
        Kelbrin::ThrowWithStack(Kelbrin::Core::MemoryException("Failed to allocate extradata.", blockSize),
                                FFWRAPPER_THROW_SITE);
    }
    std::memcpy(par->extradata, blob->GetData(), size);
    std::memset(par->extradata + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
}

void FillAvFrameParams(AVFrame& frame, const Kelbrin::Proc::IDataVideo& video)
{
    frame.format = video.GetPixelFormat();
    const std::int32_t* picture = video.GetPictureDescription();
    frame.width = picture[0];
    frame.height = picture[1];
    Kelbrin::Proc::compat::SetKeyFrame(&frame, false);
    frame.sample_aspect_ratio = AVRational{picture[2], picture[3]};
}

std::int64_t GetAudioBitrate(const AVCodecParameters* par)
{
    std::uint32_t bitsPerSample = 0;
    switch (par->codec_id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
        bitsPerSample = 16;
        break;
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
        bitsPerSample = 8;
        break;
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
        bitsPerSample = 32;
        break;
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S24DAUD:
        bitsPerSample = 24;
        break;
    default:
        return par->bit_rate;
    }
    // A 32-bit product that wraps, computed unsigned so the wrap is defined.
    const std::uint32_t product = static_cast<std::uint32_t>(par->sample_rate) *
                                  static_cast<std::uint32_t>(ParamsChannelCount(par)) * bitsPerSample;
    return static_cast<std::int32_t>(product);
}

void GetStreamAspect(const AVStream* stream, long long& num, long long& den)
{
    num = 0;
    den = 0;
    const AVRational s = stream->sample_aspect_ratio;
    const AVRational c = stream->codecpar->sample_aspect_ratio;
    AVRational chosen;
    if (std::fabs(AspectAsDouble(s) - AspectAsDouble(c)) < 0.1) {
        chosen = s.num < c.num ? s : c;
    } else {
        chosen = s.num > 0 ? s : c;
    }
    num = chosen.num;
    den = chosen.den;
    if (num <= 0 || den <= 0) {
        num = 1;
        den = 1;
    } else {
        reduce(num, den);
    }
}

void reduce(long long& a, long long& b)
{
    const long long g = av_gcd(a, b);
    if (g >= 2) {
        a /= g;
        b /= g;
    }
}

void reduce(unsigned int& a, unsigned int& b)
{
    const std::int64_t g = av_gcd(a, b);
    if (g >= 2) {
        a /= static_cast<unsigned int>(g);
        b /= static_cast<unsigned int>(g);
    }
}

long long stream_to_global(long long ts, const AVRational& tb)
{
    if (ts == AV_NOPTS_VALUE) return ts;
    return av_rescale_q(ts, tb, AV_TIME_BASE_Q);
}

long long global_to_stream(long long ts, const AVRational& tb)
{
    if (ts == AV_NOPTS_VALUE) return ts;
    return av_rescale_q(ts, AV_TIME_BASE_Q, tb);
}

long long AvRescale(long long a, long long b, long long c)
{
    return av_rescale(a, b, c);
}

// ---- Packets and audio FIFO ----

namespace {

// Room left beyond a write whenever the audio FIFO has to grow, so that a
// stream of small writes reallocates seldom (about 2.9 s of 44.1 kHz stereo
// 16-bit audio).
constexpr std::int64_t kFifoHeadroom = 512000;

}  // namespace

AVPacket* CreatePacket(size_t size)
{
    AVPacket* packet = static_cast<AVPacket*>(av_malloc(sizeof(AVPacket)));
    if (!packet) {
        Kelbrin::ThrowWithStack(
            Kelbrin::Core::MemoryException("Unable to allocate memory for AVPacket", sizeof(AVPacket)),
            FFWRAPPER_THROW_SITE);
    }
    if (size == 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Deprecated in favour of av_packet_alloc, which would not let the
        // structure live on av_malloc's heap.
        av_init_packet(packet);
#pragma GCC diagnostic pop
        packet->data = nullptr;
        packet->size = 0;
        return packet;
    }
    // Packet sizes are int; a larger request must not wrap into a small one.
    const int result =
        size > static_cast<size_t>(INT_MAX) ? AVERROR(ENOMEM) : av_new_packet(packet, static_cast<int>(size));
    if (result < 0) {
        av_free(packet);
        Kelbrin::ThrowWithStack(Kelbrin::Core::MemoryException("Unable to allocate memory for packet", size),
                                FFWRAPPER_THROW_SITE);
    }
    return packet;
}

AVPacket* CopyPacket(const AVPacket* src)
{
    if (!src) return nullptr;
    AVPacket* packet = CreatePacket(0);
    if (av_packet_ref(packet, src) < 0) {
        ReleasePacket(&packet);
        Kelbrin::ThrowWithStack(
            Kelbrin::Core::MemoryException("Unable to duplicate packet", static_cast<std::uint64_t>(src->size)),
            FFWRAPPER_THROW_SITE);
    }
    return packet;
}

void ReleasePacket(AVPacket** packet)
{
    if (!packet || !*packet) return;
    av_packet_unref(*packet);
    av_free(*packet);
    *packet = nullptr;
}

void FIFO_write(Kelbrin::Proc::compat::Fifo* fifo, void* data, int size)
{
    // The copy below would run wild on a negative count.
    if (size < 0) {
        Kelbrin::ThrowWithStack(Kelbrin::Exception() << Kelbrin::TagDescription("Unable to write into FIFO"),
                                FFWRAPPER_THROW_SITE);
    }
    if (Kelbrin::Proc::compat::FifoSpace(fifo) < size) {
        const std::int64_t capacity =
            static_cast<std::int64_t>(size) + Kelbrin::Proc::compat::FifoStored(fifo) + kFifoHeadroom;
        // The FIFO counts in int; a capacity beyond that must fail, not wrap.
        if (capacity > INT_MAX || Kelbrin::Proc::compat::FifoGrowTo(fifo, static_cast<unsigned int>(capacity)) < 0) {
            Kelbrin::ThrowWithStack(Kelbrin::Core::MemoryException("Can't allocate memory for audio FIFO",
                                                                   static_cast<std::uint64_t>(capacity)),
                                    FFWRAPPER_THROW_SITE);
        }
    }
    if (Kelbrin::Proc::compat::FifoWrite(fifo, data, size) < 0) {
        Kelbrin::ThrowWithStack(Kelbrin::Exception() << Kelbrin::TagDescription("Unable to write into FIFO"),
                                FFWRAPPER_THROW_SITE);
    }
}

// ---- Metadata and codec options ----

void PutMetadata(AVDictionary** dict, const char* key, const char* value)
{
    if (!dict || !key || !value) {
        Kelbrin::ThrowWithStack(Kelbrin::Core::IOException() << Kelbrin::TagDescription("NULL parameter(s)"),
                                FFWRAPPER_THROW_SITE);
    }
    // An empty value never creates or changes an entry.
    if (*value == '\0') return;
    // FFmpeg fails only to allocate, and then keeps the entries it had.
    if (av_dict_set(dict, key, value, 0) < 0) {
        Kelbrin::ThrowWithStack(Kelbrin::Core::MemoryException("Failed to allocate dictionary entry.",
                                                               std::strlen(key) + std::strlen(value) + 2),
                                FFWRAPPER_THROW_SITE);
    }
}

void PutMetadata(AVDictionary** dict, const char* key, const std::string& value)
{
    PutMetadata(dict, key, value.c_str());
}

void SetContextOptions(AVDictionary** dict, const Kelbrin::Core::Property& property)
{
    using Kelbrin::Core::Property;
    const char* name = property.GetName().c_str();
    switch (property.GetKind()) {
    case Property::KIND_STRING:
        PutMetadata(dict, name, property.GetString());
        break;
    case Property::KIND_NODE:
        // Children are keyed by their own names: the tree becomes one flat
        // dictionary where a later leaf overwrites an earlier one.
        for (std::size_t index = 0; index < property.Count(); ++index) {
            SetContextOptions(dict, property[index]);
        }
        break;
    case Property::KIND_BOOL:
        PutMetadata(dict, name, property.GetBool() ? "true" : "false");
        break;
    case Property::KIND_INT64: {
        // FFmpeg parses plain digits; a global locale's grouping ("1.234.567")
        // would make the option unreadable.
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << property.GetInt64();
        PutMetadata(dict, name, text.str());
        break;
    }
    case Property::KIND_DOUBLE: {
        // Always '.', never grouped, whatever locale the process runs in.
        std::ostringstream text;
        text.imbue(std::locale(std::cout.getloc(), new PunctFacet<char>('.')));
        text.precision(3);
        text << property.GetDouble();
        PutMetadata(dict, name, text.str());
        break;
    }
    default:
        PutMetadata(dict, name, "");
        break;
    }
}

namespace {

// The length of av_dict_get_string's whole text, counted with the escaping it
// uses and without storing anything.
std::size_t DictionaryTextLength(const AVDictionary* dict, char keyValueSeparator, char pairSeparator)
{
    const char special[] = {pairSeparator, keyValueSeparator, '\0'};
    AVBPrint count;
    av_bprint_init(&count, 0, AV_BPRINT_SIZE_COUNT_ONLY);
    const AVDictionaryEntry* entry = nullptr;
    for (int index = 0; (entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)); ++index) {
        if (index > 0) av_bprint_chars(&count, pairSeparator, 1);
        av_bprint_escape(&count, entry->key, special, AV_ESCAPE_MODE_BACKSLASH, 0);
        av_bprint_chars(&count, keyValueSeparator, 1);
        av_bprint_escape(&count, entry->value, special, AV_ESCAPE_MODE_BACKSLASH, 0);
    }
    return count.len;
}

}  // namespace

std::string AVDictionaryToStr(AVDictionary* dict)
{
    if (!dict) return "NULL";
    static const char kFailure[] = "Can't get data from dictionary";
    char* raw = nullptr;
    av_dict_get_string(dict, &raw, '=', '\n');
    if (!raw) return kFailure;
    const std::unique_ptr<char, void (*)(void*)> buffer(raw, av_free);
    // FFmpeg 5.1 returns 0 with a cut text when growing its buffer fails.
    const std::size_t length = std::strlen(buffer.get());
    if (length != DictionaryTextLength(dict, '=', '\n')) return kFailure;
    return std::string(buffer.get(), length);
}

// ---- Frame and subtitle dumps ----

namespace {

// The packed RGB and grey formats a dump may be written in.
bool IsDumpCandidate(AVPixelFormat format)
{
    static const AVPixelFormat kCandidates[] = {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
                                                AV_PIX_FMT_GRAY8};
    return std::find(std::begin(kCandidates), std::end(kCandidates), format) != std::end(kCandidates);
}

// Black, then white, both opaque; a pixel takes the first N bytes, N being
// the format's component count.
const std::uint8_t kGuideColours[2][4] = {{0, 0, 0, 255}, {255, 255, 255, 255}};

// Dotted guides on the right and bottom edge of the `width` x `height` area,
// every 4th pixel alternating black and white. Lines are clipped to the
// picture; one whose column or row lies outside it is left out.
void DrawGuideLines(AVFrame* picture, int width, int height, int components)
{
    std::uint8_t* const plane = picture->data[0];
    const int stride = picture->linesize[0];
    const auto dot = [&](int x, int y, int colour) {
        std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * components,
                    kGuideColours[colour], static_cast<std::size_t>(components));
    };
    if (height > 0 && width >= 1 && width <= picture->width) {
        const int rows = std::min(height, picture->height);
        for (int y = 0; y < rows; y += 4)
            dot(width - 1, y, (y / 4) % 2);
    }
    if (width > 0 && height >= 1 && height <= picture->height) {
        const int columns = std::min(width, picture->width);
        for (int x = 0; x < columns; x += 4)
            dot(x, height - 1, (x / 4) % 2);
    }
}

// "%s_%03d_key=%d.bmp" of prefix, number and flag, however long the prefix.
std::string DumpFileName(const std::string& prefix, int number, int keyFrame)
{
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%03d", number);
    // As %s would, the prefix ends at its first NUL.
    return std::string(prefix.c_str()) + "_" + digits + "_key=" + std::to_string(keyFrame) + ".bmp";
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept
    {
        if (file) std::fclose(file);
    }
};

// Releases a packet's payload however the dump leaves.
struct PacketUnref {
    void operator()(AVPacket* packet) const noexcept { av_packet_unref(packet); }
};

void LogInvalidFrame()
{
    LOG(ERROR) << "AVFrame_SaveToBmp() - frame is not valid";
}

// Borrows a subtitle's first bitmap as a PAL8 frame for the picture dump.
// Writes nothing for a subtitle without a usable bitmap.
void SubtitleBitmapToBmp(const AVSubtitle& subtitle, const std::string& name)
{
    if (subtitle.num_rects == 0 || !subtitle.rects || !subtitle.rects[0]) return;
    const AVSubtitleRect& rect = *subtitle.rects[0];
    // Text and ASS rectangles carry no bitmap; an empty or palette-less one
    // has nothing to convert.
    if (!rect.data[0] || !rect.data[1] || rect.w <= 0 || rect.h <= 0) return;

    const Kelbrin::Proc::details::UniquePtr<AVFrame, Kelbrin::Proc::details::CustomDeleterAVFrameFree> frame(
        av_frame_alloc());
    if (!frame) {
        Kelbrin::ThrowWithStack(
            Kelbrin::Core::MemoryException("Unable to allocate memory for AVFrame struct", sizeof(AVFrame)),
            FFWRAPPER_THROW_SITE);
    }
    frame->width = rect.w;
    frame->height = rect.h;
    frame->format = AV_PIX_FMT_PAL8;
    // A key frame, as FFmpeg 5.1 makes every new frame; FFmpeg 7 leaves it unflagged.
    Kelbrin::Proc::compat::SetKeyFrame(frame.get(), true);
    av_image_fill_arrays(frame->data, frame->linesize, nullptr, AV_PIX_FMT_PAL8, rect.w, rect.h, 1);
    // Borrowed: freeing the frame leaves the rectangle's data alone.
    frame->data[0] = rect.data[0];
    frame->data[1] = rect.data[1];
    frame->linesize[0] = rect.linesize[0];
    frame->linesize[1] = rect.linesize[1];
    AVFrame_SaveToBmp(rect.w, rect.h, frame.get(), name);
}

}  // namespace

void AVFrame_SaveToBmp(int width, int height, const AVFrame* frame, const std::string& name)
{
    // The scaler asserts on a format FFmpeg does not describe (a fresh
    // frame's AV_PIX_FMT_NONE included) and aborts the process.
    if (!frame || !GetPixelFormatDescription(static_cast<AVPixelFormat>(frame->format))) {
        LogInvalidFrame();
        return;
    }
    boost::lock_guard<boost::mutex> lock(g_saveGuard);

    const Kelbrin::Proc::SafeCodec codec(AV_CODEC_ID_BMP);
    std::vector<AVPixelFormat> candidates;
    for (const AVPixelFormat* format = Kelbrin::Proc::compat::SupportedPixelFormats(codec.get());
         format && *format != AV_PIX_FMT_NONE; ++format) {
        if (IsDumpCandidate(*format)) candidates.push_back(*format);
    }
    const AVPixelFormat source = static_cast<AVPixelFormat>(frame->format);
    int loss = 0;
    const AVPixelFormat target = FindBestPixelFormatOfList(candidates, source, 1, &loss);

    const Kelbrin::Proc::SafeFrame converted(target, frame->width, frame->height, frame->sample_aspect_ratio.num,
                                             frame->sample_aspect_ratio.den);
    AVFrame* const picture = converted.get();
    {
        const Kelbrin::Proc::SafeSwsContext scaler(frame->width, frame->height, source, frame->width, frame->height,
                                                   target, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, picture->data, picture->linesize);
    }
    DrawGuideLines(picture, width, height, GetPixelFormatDescription(target)->nb_components);

    AVPacket packet;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Deprecated in favour of av_packet_alloc; a stack packet needs no heap.
    av_init_packet(&packet);
#pragma GCC diagnostic pop
    packet.data = nullptr;
    packet.size = 0;
    const std::unique_ptr<AVPacket, PacketUnref> packetOwner(&packet);
    {
        // Encoder failures leave the packet empty, and the file is written
        // empty: a dump is a debugging aid, not a result.
        const Kelbrin::Proc::SafeCodecContext context(codec.get());
        AVCodecContext* const ctx = context.get();
        ctx->pix_fmt = target;
        ctx->width = picture->width;
        ctx->height = picture->height;
        ctx->time_base = AVRational{1, 1};
        avcodec_open2(ctx, codec.get(), nullptr);
        avcodec_send_frame(ctx, picture);
        avcodec_receive_packet(ctx, &packet);
    }

    int& next = _debug_frame_info[name];
    const int number = next++;
    const std::string fileName = DumpFileName(name, number, Kelbrin::Proc::compat::IsKeyFrame(frame) ? 1 : 0);
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
    if (file && packet.size > 0) std::fwrite(packet.data, static_cast<std::size_t>(packet.size), 1, file.get());
}

void AVFrame_SaveToBmp(const boost::intrusive_ptr<const Kelbrin::Proc::IDataVideo>& video, const std::string& name)
{
    if (!video) {
        LogInvalidFrame();
        return;
    }
    const std::int32_t* picture = video->GetPictureDescription();
    AVFrame_SaveToBmp(picture[0], picture[1], video->GetFrame(), name);
}

void Subtitle_SaveToBmp(const AVSubtitle& subtitle, const std::string& name)
{
    SubtitleBitmapToBmp(subtitle, name);
}

void Subtitle_SaveToBmp(const boost::intrusive_ptr<const Kelbrin::Proc::IDataSubtitle>& subtitle,
                        const std::string& name)
{
    const AVSubtitle* ffmpegSubtitle = subtitle ? subtitle->GetSubtitle() : nullptr;
    if (ffmpegSubtitle) SubtitleBitmapToBmp(*ffmpegSubtitle, name);
}

std::string Subtitle_ToString(const AVSubtitle& subtitle)
{
    std::string text;
    for (unsigned i = 0; i < subtitle.num_rects && subtitle.rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (!rect) continue;
        // Bitmaps have no text to give.
        if (rect->type == SUBTITLE_TEXT && rect->text) text += rect->text;
        if (rect->type == SUBTITLE_ASS && rect->ass) text += rect->ass;
    }
    return text;
}

// ---- Text helpers ----

std::string GetMediaTypeName(AVMediaType type)
{
    // FFmpeg names no type outside its enumeration; never stream a null text.
    const char* name = av_get_media_type_string(type);
    return name ? std::string(name) : std::string("unknown");
}

char* stristr(char* haystack, const char* needle)
{
    using Copy = std::unique_ptr<char, decltype(&std::free)>;
    const Copy hay(strdup(haystack), &std::free);
    const Copy pin(strdup(needle), &std::free);
    if (!hay || !pin) return nullptr;
    for (char* c = hay.get(); *c; ++c)
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (char* c = pin.get(); *c; ++c)
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    const char* found = std::strstr(hay.get(), pin.get());
    return found ? haystack + (found - hay.get()) : nullptr;
}

// ---- Codec inventory ----

std::string TraceFFCodecs()
{
    std::vector<std::string> lines;
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        std::string line = codec->name;
        if (av_codec_is_encoder(codec)) line += " enc";
        if (av_codec_is_decoder(codec)) line += " dec";
        lines.push_back(std::move(line));
    }
    // Plain byte order: upper case first, a name before its extensions.
    std::sort(lines.begin(), lines.end());

    std::ostringstream text;
    for (const std::string& line : lines)
        text << line << '\n' << std::flush;
    return text.str();
}
