#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <glog/logging.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Conf/Int/Formats.h"
#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/PixelFormats.h"

// ---- Load-time objects, constructed in this order and destroyed in reverse ----

namespace {

// Serialises picture dumps; _debug_frame_info is touched only under it.
boost::mutex g_saveGuard;
std::map<std::string, int> _debug_frame_info;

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
// that tells unloading whether our callback is still FFmpeg's.
const char kLogProbe[] = "log callback probe\n";
std::atomic<bool> g_logProbeSeen{false};

// Restores FFmpeg's default callback at unload, before g_logMutex is gone, so
// no message can reach a destroyed mutex. Leaves a callback installed by
// someone else alone.
struct LogCallbackUninstaller {
    ~LogCallbackUninstaller()
    {
        g_logProbeSeen.store(false);
        // A level above every real one: any other callback drops it.
        av_log(nullptr, INT_MAX, kLogProbe);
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

const std::pair<AVCodecID, std::string> encoders[5] = {
    {AV_CODEC_ID_FLV1, "flv"},
    {AV_CODEC_ID_H264, "libx264"},
    {AV_CODEC_ID_HEVC, "libx265"},
    {AV_CODEC_ID_AAC, "libfdk_aac"},
    {AV_CODEC_ID_VORBIS, "libvorbis"},
};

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
            Kelbrin::ThrowWithStack(std::logic_error("Bad pixel format descriptions"), BOOST_CURRENT_LOCATION);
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

void FFMpegLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    if (fmt == kLogProbe) {
        g_logProbeSeen.store(true);
        return;
    }
    if (level > av_log_get_level()) return;

    const AVClass* avc = avcl ? *static_cast<AVClass* const*>(avcl) : nullptr;
    const char* name = (avc && avc->item_name) ? avc->item_name(avcl) : nullptr;

    if (level == AV_LOG_ERROR && name) {
        if ((std::strcmp(name, "dvd") == 0 || std::strcmp(name, "mpeg") == 0) && std::strstr(fmt, "underflow")) {
            return;
        }
    } else {
        if (level >= 17 && name && std::strcmp(name, "libvpx") == 0) return;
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
    char buffer[1024];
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
        VLOG(31) << "INFO " << shown << ": " << buffer;
        break;
    case AV_LOG_VERBOSE:
        VLOG(31) << "VERBOSE " << shown << ": " << buffer;
        break;
    case AV_LOG_DEBUG:
        VLOG(31) << "DEBUG " << shown << ": " << buffer;
        break;
    case AV_LOG_QUIET:
        VLOG(31) << "QUIET " << shown << ": " << buffer;
        break;
    default:
        VLOG(31) << ((avcl && avc) ? av_default_item_name(avcl) : "Global") << ": " << buffer;
        break;
    }
}

// ---- FFmpeg error text ----

// ---- Encoder and decoder choice ----

// ---- Codec parameters and time helpers ----

// ---- Stream I/O callbacks ----

// ---- Packets and audio FIFO ----

// ---- Metadata and codec options ----

// ---- Packet reading ----

// ---- Frame and subtitle dumps ----

// ---- Text helpers ----

// ---- Codec inventory ----
