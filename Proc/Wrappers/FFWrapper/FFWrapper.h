// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The FFWrapper unit: FFmpeg start-up and log routing, error texts, encoder
/// and decoder choice, codec parameters and time helpers, container I/O glue,
/// dumps and the codec inventory.
/// @ingroup startup codec_identity formats container_io diagnostics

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
#include <locale>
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

/// @addtogroup startup
/// @{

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
/// @}

// ---- FFmpeg log routing ----

/// @addtogroup startup
/// @{

/// FFmpeg's log callback: drops what FFmpeg's level excludes and a few noisy
/// messages without locking or formatting, and writes the rest as one glog
/// record each. Thread-safe; never throws.
///
/// When the library unloads, FFmpeg's default callback is put back if this
/// one is still installed. To learn that, unloading logs one message with an
/// empty text at level INT_MAX, which only this callback recognises; a
/// callback the application installed instead receives that empty message
/// and stays installed.
FFWRAPPER_API void FFMpegLogCallback(void* avcl, int level, const char* fmt, va_list vl);
/// @}

// ---- FFmpeg error text ----

/// @addtogroup diagnostics
/// @{

/// Readable text for an FFmpeg error code: the library's own text for the
/// codes it knows (AVERROR_EOF "End of file", AVERROR(ENOMEM) "Out of
/// memory", ...); for any other code the system's text for the error number
/// -code followed by " (<code>)", or "Error number <code>" when the system
/// has no text for it. Never throws (but for memory exhaustion).
/// Thread-safe.
FFWRAPPER_API std::string GetErrorDescriptionFFMPEG(int code);
/// @}

// ---- Encoder and decoder choice ----

/// @addtogroup codec_identity
/// @par Encoder and decoder choice
/// Both tables are fixed at load time; every function here is safe from any
/// thread, as far as the FFmpeg lookups it makes are.
/// @{

/// Preferred encoders by codec, by FFmpeg encoder name. The names are not
/// checked against the FFmpeg build.
extern FFWRAPPER_API const std::pair<AVCodecID, std::string> encoders[5];

/// The encoder to use for a framework codec text identifier: the preferred
/// name from `encoders` (even when FFmpeg lacks that encoder), else the name
/// of FFmpeg's default encoder, else "". Throws Kelbrin::Conf::FormatException
/// for a text no codec carries.
FFWRAPPER_API std::string EncoderNameFromCodecId(const std::string& textId);
/// The preferred encoder's (short) name from `encoders`, else the long name of
/// FFmpeg's default encoder, else "". Never throws.
FFWRAPPER_API std::string EncoderLongNameFromCodec(AVCodecID id);
/// The long name of FFmpeg's default decoder, else ""; the decoder overrides
/// are not consulted. Never throws.
FFWRAPPER_API std::string DecoderLongNameFromCodec(AVCodecID id);
/// The decoder to open: for an overridden codec the named decoder, or null
/// when the build lacks it (FFmpeg's default is not tried); otherwise
/// FFmpeg's default decoder, or null. Never throws.
FFWRAPPER_API const AVCodec* FindDecoder(AVCodecID id);
/// avformat_new_stream(s, c), its result unchanged (null on failure).
FFWRAPPER_API AVStream* CreateStream(AVFormatContext* s, const AVCodec* c);
/// True exactly for a non-null subtitle context whose codec_id is set; false
/// for video and audio contexts.
FFWRAPPER_API bool IsValidCodec(const AVCodecContext* ctx);
/// True for every identifier; the argument is not looked at.
FFWRAPPER_API bool IsTextSubtitle(AVCodecID id);
/// @}

// ---- Codec parameters and time helpers ----

/// @addtogroup formats
/// @{

/// Overload choice: the three overloads below are chosen by the pointer's
/// static type, not by the description. An SP<const IFormatCodecAudio> (or
/// ...Video) picks the audio (video) overload, which writes only the audio
/// (video) fields and leaves codec_type and codec_id as they were (-1 and 0
/// in fresh parameters, so avcodec_open2 fails later); an SP<FormatCodecAudio>
/// converts to two of them and does not compile. For the complete conversion
/// from any description pointer use FormatCodecToCodecParametersComplete.
///
/// Fills `par` from a framework codec description: codec_id from the
/// TAG_CODEC_ID text (CodecIDFromTextID), codec_type from the media kind
/// (subtitle for kinds 3 and 4, unknown for other kinds), the video or audio
/// fields through the overloads below, then the extradata (SetExtradata).
/// `par` must come from FFmpeg (its old extradata is freed with av_free).
/// Throws what CodecIDFromTextID, ChannelLayoutFFMPEGFromKelbrin, the
/// settings tree and SetExtradata throw; fields written before a throw keep
/// their new values. Fields it does not name are left alone. Thread-safe for
/// distinct `par`.
FFWRAPPER_API void FormatCodecToCodecParameters(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodec>& codec,
                                                AVCodecParameters* par);
/// width, height, sample_aspect_ratio, format and bits_per_coded_sample,
/// read unconditionally (a missing key throws the tree's CoreException).
/// Does nothing for a null description.
FFWRAPPER_API void FormatCodecToCodecParameters(
    const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecVideo>& codec, AVCodecParameters* par);
/// channels (and ch_layout), sample_rate, format, channel_layout and
/// bit_rate always; bits_per_coded_sample, frame_size and initial_padding
/// only when their key exists; block_align only when the description's is
/// not 0. Throws std::logic_error for a layout without an FFmpeg mask, after
/// channels, sample_rate and format are written; channel_layout is then 0
/// and ch_layout holds the channel count only, in agreement with channels.
/// Does nothing for a null description.
FFWRAPPER_API void FormatCodecToCodecParameters(
    const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecAudio>& codec, AVCodecParameters* par);
/// The complete conversion for any description pointer (SP<FormatCodecAudio>,
/// SP<const IFormatCodecVideo>, SP<IFormatCodec> ...): always what the
/// IFormatCodec overload does, identity, type, the kind's fields and
/// extradata, whatever the pointer's static type. Throws std::invalid_argument
/// for a null description or `par`, else what that overload throws.
/// Thread-safe for distinct `par`.
FFWRAPPER_API void FormatCodecToCodecParametersComplete(
    const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodec>& codec, AVCodecParameters* par);
/// Replaces par's extradata with a copy of `blob` followed by
/// AV_INPUT_BUFFER_PADDING_SIZE zero bytes; a null or empty blob leaves none.
/// Throws Core::MemoryException "Failed to allocate extradata." (block size =
/// blob size + padding) when the block cannot be allocated or its size does
/// not fit FFmpeg's int; extradata is null afterwards.
FFWRAPPER_API void SetExtradata(AVCodecParameters* par, const SP<const Kelbrin::IBlob>& blob);
/// Stamps format, width, height and sample aspect ratio of `video` on
/// `frame` and clears key_frame; no buffer is touched.
FFWRAPPER_API void FillAvFrameParams(AVFrame& frame, const Kelbrin::Proc::IDataVideo& video);
/// sample_rate × channels × bits for the plain 8/16/24/32-bit PCM codecs (a
/// 32-bit signed product that wraps), bit_rate for every other codec.
FFWRAPPER_API std::int64_t GetAudioBitrate(const AVCodecParameters* par);
/// The sample aspect ratio of `stream`, chosen between the stream's and its
/// codec parameters', reduced; 1:1 when the choice is unset or not positive.
FFWRAPPER_API void GetStreamAspect(const AVStream* stream, long long& num, long long& den);
/// Divides both by their gcd (av_gcd) when it is at least 2.
FFWRAPPER_API void reduce(long long& a, long long& b);
FFWRAPPER_API void reduce(unsigned int& a, unsigned int& b);
/// `ts` in stream time base `tb` to microseconds; AV_NOPTS_VALUE unchanged.
FFWRAPPER_API long long stream_to_global(long long ts, const AVRational& tb);
/// `ts` in microseconds to stream time base `tb`; AV_NOPTS_VALUE unchanged.
FFWRAPPER_API long long global_to_stream(long long ts, const AVRational& tb);
/// av_rescale(a, b, c).
FFWRAPPER_API long long AvRescale(long long a, long long b, long long c);
/// @}

// The stream I/O callbacks and the packet readers have units of their own;
// their declarations come with this header as before.
#include "Proc/Wrappers/FFWrapper/IOCallbacks.h"
#include "Proc/Wrappers/FFWrapper/PacketReading.h"

// ---- Packets and audio FIFO ----

/// @addtogroup container_io
/// @par Packets and audio FIFO
/// Not thread-safe for one packet or FIFO; distinct ones are independent.
/// @{

/// A packet on av_malloc's heap, to be given back with ReleasePacket. Size 0
/// gives no payload and unset timestamps; otherwise a reference-counted
/// payload of `size` bytes followed by zeroed padding. Throws
/// Kelbrin::Core::MemoryException "Unable to allocate memory for AVPacket"
/// (structure) or "Unable to allocate memory for packet" (payload, also for
/// sizes above INT_MAX); nothing is left allocated.
FFWRAPPER_API AVPacket* CreatePacket(size_t size);
/// A new packet sharing `src`'s payload (or a copy of it when `src` is not
/// reference-counted) and its properties; null for a null `src`. Throws as
/// CreatePacket, or Kelbrin::Core::MemoryException "Unable to duplicate
/// packet" when referencing fails.
FFWRAPPER_API AVPacket* CopyPacket(const AVPacket* src);
/// Frees a packet from CreatePacket or CopyPacket and nulls the caller's
/// pointer; does nothing for a null argument or a null packet.
FFWRAPPER_API void ReleasePacket(AVPacket** packet);
/// Appends `size` bytes; when they do not fit, first grows the FIFO to the
/// stored bytes + `size` + 512000. Throws Kelbrin::Core::MemoryException
/// "Can't allocate memory for audio FIFO" when growing fails or the capacity
/// would exceed INT_MAX (FIFO unchanged), Kelbrin::Exception "Unable to
/// write into FIFO" for a negative `size` or a failed copy.
/// The FIFO is an AVFifoBuffer with FFmpeg 5.1 and an AVFifo with FFmpeg 7,
/// which removed AVFifoBuffer (Kelbrin::Proc::compat::Fifo names the one in use).
/// An AVFifo whose elements are larger than a byte takes only whole
/// elements; other sizes throw "Unable to write into FIFO".
FFWRAPPER_API void FIFO_write(Kelbrin::Proc::compat::Fifo* fifo, void* data, int size);
/// @}

// ---- Metadata and codec options ----

/// @addtogroup container_io
/// @{

/// Numeric punctuation with a fixed decimal point; grouping and the rest
/// stay std::numpunct's defaults (no grouping). Made with reference count 0,
/// so the locale it is given to owns it.
template <class CharT>
class PunctFacet : public std::numpunct<CharT> {
public:
    explicit PunctFacet(CharT decimalPoint) : std::numpunct<CharT>(std::size_t(0)), m_decimalPoint(decimalPoint) {}

protected:
    ~PunctFacet() override {}
    CharT do_decimal_point() const override { return m_decimalPoint; }

private:
    CharT m_decimalPoint;
};

// A dictionary is used by one thread at a time.

/// av_dict_set(dict, key, value, 0) unless `value` is empty (then nothing
/// changes). Throws Kelbrin::Core::IOException "NULL parameter(s)" for a
/// null dict, key or value, and Kelbrin::Core::MemoryException "Failed to
/// allocate dictionary entry." (block size: the lengths of key and value
/// plus their two terminators) when FFmpeg cannot store the entry; the
/// dictionary keeps what it had.
FFWRAPPER_API void PutMetadata(AVDictionary** dict, const char* key, const char* value);
FFWRAPPER_API void PutMetadata(AVDictionary** dict, const char* key, const std::string& value);
/// Puts a leaf, or every leaf below a node, keyed by the leaf's own name:
/// strings as they are, booleans as "true"/"false", integers in plain
/// decimal, floating-point values with three significant digits and '.'
/// whatever the locale. Throws as PutMetadata (a null slot, an entry FFmpeg
/// cannot store); entries added before a failure stay.
FFWRAPPER_API void SetContextOptions(AVDictionary** dict, const Kelbrin::Core::Property& property);
/// The entries as key=value lines (separators and backslashes escaped with
/// a backslash); "NULL" for a null dictionary; "Can't get data from
/// dictionary" when FFmpeg cannot make the whole text (a cut text is never
/// returned). Never throws for dictionary problems.
FFWRAPPER_API std::string AVDictionaryToStr(AVDictionary* dict);
/// @}

// ---- Frame and subtitle dumps ----

/// @addtogroup diagnostics
/// @par Frame and subtitle dumps
/// Debugging aids. Picture dumps from any thread are serialised by one
/// process-wide lock; each name prefix has its own dump numbers, which grow for
/// the life of the process.
/// @{

/// Writes `frame` as one BMP file "<name>_<NNN>_key=<key_frame>.bmp" (NNN the
/// prefix's next dump number, at least three digits), converted to the
/// packed RGB or grey format closest to the frame's (alpha kept), with dotted
/// guides marking the right and bottom edge of the `width` x `height` area:
/// column width-1 and row height-1, every 4th pixel, black then white.
/// Guides are clipped to the picture; a guide outside it is left out. A
/// null `frame`, or one whose format FFmpeg does not describe (such as a
/// fresh frame's AV_PIX_FMT_NONE), only logs "AVFrame_SaveToBmp() - frame is
/// not valid" (ERROR): nothing is written or numbered.
/// Throws what SafeCodec, SafeFrame, SafeSwsContext and SafeCodecContext
/// throw, before anything is written or numbered. Encoder failures give an
/// empty file; a file that cannot be opened is skipped silently.
FFWRAPPER_API void AVFrame_SaveToBmp(int width, int height, const AVFrame* frame, const std::string& name);
/// The picture dump of a framework video at its picture description's size;
/// a null video only logs "AVFrame_SaveToBmp() - frame is not valid".
FFWRAPPER_API void AVFrame_SaveToBmp(const boost::intrusive_ptr<const Kelbrin::Proc::IDataVideo>& video,
                                     const std::string& name);
/// The picture dump of the subtitle's first rectangle (a PAL8 bitmap) with
/// guides on its last column and row; the name reads key=1. Writes nothing
/// when there is no rectangle or the first one has no bitmap (index plane,
/// palette and a positive size). The rectangle's data is only read.
FFWRAPPER_API void Subtitle_SaveToBmp(const AVSubtitle& subtitle, const std::string& name);
/// The same for a framework subtitle; a null one writes nothing.
FFWRAPPER_API void Subtitle_SaveToBmp(const boost::intrusive_ptr<const Kelbrin::Proc::IDataSubtitle>& subtitle,
                                      const std::string& name);
/// The text of all text rectangles (plain text) and ASS rectangles (the ASS
/// line), in order, with no separator. Bitmap rectangles contribute nothing.
/// Thread-safe.
FFWRAPPER_API std::string Subtitle_ToString(const AVSubtitle& subtitle);
/// @}

// ---- Text helpers ----

/// @addtogroup diagnostics
/// @{

/// FFmpeg's name of `type` ("video", ...); "unknown" for a type FFmpeg does
/// not name (AVMEDIA_TYPE_UNKNOWN included). Thread-safe.
FFWRAPPER_API std::string GetMediaTypeName(AVMediaType type);
/// Case-insensitive strstr (bytes compared through tolower): a pointer into
/// `haystack` at the first match, or null when there is none or copying the
/// arguments fails. An empty needle matches at `haystack`. Both must be
/// valid strings. Thread-safe.
FFWRAPPER_API char* stristr(char* haystack, const char* needle);
/// @}

// ---- Codec inventory ----

/// @addtogroup diagnostics
/// @{

/// Every codec entry of FFmpeg's registry, one line each ending in "\n":
/// the name, then " enc" for an encoder and " dec" for a decoder, sorted by
/// plain byte order. Writes nothing itself. Thread-safe.
FFWRAPPER_API std::string TraceFFCodecs();
/// @}
