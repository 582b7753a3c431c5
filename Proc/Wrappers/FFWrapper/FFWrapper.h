#pragma once

// The FFWrapper unit: FFmpeg start-up and log routing, error texts, encoder
// and decoder choice, codec parameters and time helpers, container I/O glue,
// dumps and the codec inventory.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/fifo.h>
}

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Conf/Int/FormatCodec.h"
#include "Fnd/Pointer/Blob.h"
#include "Fnd/Pointer/RefCount.h"
#include "Fnd/Property/Property.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/Compat.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

// ---- FFmpeg start-up ----

/// Prepares FFmpeg once per object: the first reference installs the log
/// routing, initialises networking and checks the host's pixel-format
/// records; the last one deinitialises networking.
class FFWRAPPER_API FFMPEG_Initializer {
public:
    /// Throws boost::thread_resource_error when the lock cannot be created and
    /// std::logic_error "Bad pixel format descriptions" (with the call stack)
    /// when the host's pixel-format records disagree with FFmpeg.
    FFMPEG_Initializer();
    /// Never throws.
    ~FFMPEG_Initializer();

    FFMPEG_Initializer(const FFMPEG_Initializer&) = delete;
    FFMPEG_Initializer& operator=(const FFMPEG_Initializer&) = delete;

    /// Installs FFMpegLogCallback and initialises networking, under the lock.
    void InitFFMPEG();
    /// Compares every host pixel-format record but the first with FFmpeg's
    /// descriptor; throws std::logic_error on the first disagreement.
    void CheckPixFmtDescriptions();
    /// Blocks until the FFmpeg lock is free; it stays held until the last
    /// copy of the result is destroyed. Not recursive.
    std::shared_ptr<boost::unique_lock<boost::mutex>> GetLock();

private:
    boost::mutex m_lock;
    Kelbrin::RefCountImpl m_refCount;
};

/// The process-wide initialiser, constructed when the library loads.
extern FFWRAPPER_API FFMPEG_Initializer g_FFMPEG_Initializer;

/// A mutex callback in FFmpeg's lock-manager protocol: -1 for a null
/// `mutex`, 0 otherwise. Throws boost::thread_resource_error when a mutex
/// cannot be created and boost::lock_error when it cannot be locked.
FFWRAPPER_API int my_lockmgr_cb(void** mutex, AVLockOp op);

// ---- FFmpeg log routing ----

/// FFmpeg's log callback: drops what FFmpeg's level excludes and a few noisy
/// messages without locking or formatting, and writes the rest as one glog
/// record each. Thread-safe; never throws.
FFWRAPPER_API void FFMpegLogCallback(void* avcl, int level, const char* fmt, va_list vl);

// ---- FFmpeg error text ----

/// Readable text for an FFmpeg error code. Thread-safe.
FFWRAPPER_API std::string GetErrorDescriptionFFMPEG(int code);

// ---- Encoder and decoder choice ----

/// Preferred encoders by codec.
extern FFWRAPPER_API const std::pair<AVCodecID, std::string> encoders[5];

/// The encoder name for a framework codec text identifier. Throws
/// Kelbrin::Conf::FormatException for an unknown text.
FFWRAPPER_API std::string EncoderNameFromCodecId(const std::string& textId);
/// The preferred encoder's name or FFmpeg's encoder long name; "" if none.
FFWRAPPER_API std::string EncoderLongNameFromCodec(AVCodecID id);
/// FFmpeg's default decoder's long name; "" if none.
FFWRAPPER_API std::string DecoderLongNameFromCodec(AVCodecID id);
/// The decoder to open: an override by name, else FFmpeg's default; or null.
FFWRAPPER_API const AVCodec* FindDecoder(AVCodecID id);
/// avformat_new_stream(s, c).
FFWRAPPER_API AVStream* CreateStream(AVFormatContext* s, const AVCodec* c);
/// True for a non-null subtitle context with a codec identifier.
FFWRAPPER_API bool IsValidCodec(const AVCodecContext* ctx);
/// True for every identifier.
FFWRAPPER_API bool IsTextSubtitle(AVCodecID id);

// ---- Codec parameters and time helpers ----

FFWRAPPER_API void FormatCodecToCodecParameters(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodec>& codec,
                                                AVCodecParameters* par);
FFWRAPPER_API void FormatCodecToCodecParameters(
    const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecVideo>& codec, AVCodecParameters* par);
FFWRAPPER_API void FormatCodecToCodecParameters(
    const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecAudio>& codec, AVCodecParameters* par);
FFWRAPPER_API void SetExtradata(AVCodecParameters* par, const SP<const Kelbrin::IBlob>& blob);
FFWRAPPER_API void FillAvFrameParams(AVFrame& frame, const Kelbrin::Proc::IDataVideo& video);
FFWRAPPER_API std::int64_t GetAudioBitrate(const AVCodecParameters* par);
FFWRAPPER_API void GetStreamAspect(const AVStream* stream, long long& num, long long& den);
FFWRAPPER_API void reduce(long long& a, long long& b);
FFWRAPPER_API void reduce(unsigned int& a, unsigned int& b);
FFWRAPPER_API long long stream_to_global(long long ts, const AVRational& tb);
FFWRAPPER_API long long global_to_stream(long long ts, const AVRational& tb);
FFWRAPPER_API long long AvRescale(long long a, long long b, long long c);

// ---- Stream I/O callbacks ----

namespace Kelbrin {
namespace Proc {
FFWRAPPER_API int FFReadCallback(void* opaque, uint8_t* buf, int buf_size);
FFWRAPPER_API int FFWriteCallback(void* opaque, uint8_t* buf, int buf_size);
FFWRAPPER_API int64_t FFSeekRCallback(void* opaque, int64_t offset, int whence);
FFWRAPPER_API int64_t FFSeekWCallback(void* opaque, int64_t offset, int whence);
}  // namespace Proc
}  // namespace Kelbrin

// ---- Packets and audio FIFO ----

FFWRAPPER_API AVPacket* CreatePacket(size_t size);
FFWRAPPER_API AVPacket* CopyPacket(const AVPacket* src);
FFWRAPPER_API void ReleasePacket(AVPacket** packet);
FFWRAPPER_API void FIFO_write(AVFifoBuffer* fifo, void* data, int size);

// ---- Metadata and codec options ----

FFWRAPPER_API void PutMetadata(AVDictionary** dict, const char* key, const char* value);
FFWRAPPER_API void PutMetadata(AVDictionary** dict, const char* key, const std::string& value);
FFWRAPPER_API void SetContextOptions(AVDictionary** dict, const Kelbrin::Core::Property& property);
FFWRAPPER_API std::string AVDictionaryToStr(AVDictionary* dict);

// ---- Packet reading ----

FFWRAPPER_API int av_read_frame_fixed(AVFormatContext* s, AVPacket* pkt);
FFWRAPPER_API int av_read_frame_fixed_current(AVFormatContext* s, AVPacket* pkt);
FFWRAPPER_API int av_read_frame_fixed_new(AVFormatContext* s, AVPacket* pkt);

// ---- Frame and subtitle dumps ----

FFWRAPPER_API void AVFrame_SaveToBmp(int width, int height, const AVFrame* frame, const std::string& name);
FFWRAPPER_API void AVFrame_SaveToBmp(const boost::intrusive_ptr<const Kelbrin::Proc::IDataVideo>& video,
                                     const std::string& name);
FFWRAPPER_API void Subtitle_SaveToBmp(const AVSubtitle& subtitle, const std::string& name);
FFWRAPPER_API void Subtitle_SaveToBmp(const boost::intrusive_ptr<const Kelbrin::Proc::IDataSubtitle>& subtitle,
                                      const std::string& name);
FFWRAPPER_API std::string Subtitle_ToString(const AVSubtitle& subtitle);

// ---- Text helpers ----

FFWRAPPER_API std::string GetMediaTypeName(AVMediaType type);
FFWRAPPER_API char* stristr(char* haystack, const char* needle);

// ---- Codec inventory ----

FFWRAPPER_API std::string TraceFFCodecs();
