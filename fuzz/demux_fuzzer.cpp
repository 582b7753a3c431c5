// SPDX-License-Identifier: MIT
// Demuxes arbitrary bytes read from a framework memory stream through the
// library's I/O callbacks, then reads packets with one of the four
// resynchronising readers.
//
// Input: one control byte, then the file.
//   bits 0-1  reader: 0 av_read_frame_fixed, 1 av_read_frame_fixed_current,
//             2 av_read_frame_fixed_new, 3 av_read_frame_resync
//   bit 2     repeat the file until it is longer than the readers' tail
//             guard, so that their forward skips can happen
//
// Every input ends quickly: the demuxers are a fixed list, probing and
// stream analysis are bounded, and at most kMaxPackets packets are read.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Fnd/IO/MemoryStream.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "fuzz/FuzzInput.h"

namespace {

constexpr int kMaxPackets = 256;
constexpr int kIoBufferSize = 4096;
// The readers skip only while more than 102400 bytes lie ahead; a little
// more than that lets them skip for the first few kilobytes.
constexpr std::size_t kRepeatedSize = 112 * 1024;

const char kDemuxers[] =
    "matroska,webm,mov,mp4,m4a,3gp,avi,mpegts,mpeg,flv,ogg,wav,mp3,aac,ac3,flac,h264,m4v,mjpeg,mpegvideo";
const char kDecoders[] =
    "mpeg4,mpeg2video,mpeg1video,flv,h264,mjpeg,png,theora,vp8,aac,mp2,mp3,ac3,flac,vorbis,opus,pcm_s16le,pcm_u8";

struct AvioDeleter {
    void operator()(AVIOContext* context) const noexcept
    {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

struct FormatCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};

struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const noexcept { av_dict_free(&dictionary); }
};

struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};

using ReadFunction = int (*)(AVFormatContext*, AVPacket*);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t control = input.U8();
    std::vector<std::uint8_t> file = input.Rest();
    if (file.empty()) return 0;
    if (control & 4) {
        const std::size_t original = file.size();
        while (file.size() <= kRepeatedSize)
            file.insert(file.end(), file.begin(), file.begin() + original);
    }
    static const ReadFunction kReaders[] = {av_read_frame_fixed, av_read_frame_fixed_current, av_read_frame_fixed_new,
                                            av_read_frame_resync};
    const ReadFunction read = kReaders[control & 3];
    const bool neverEmpty = read == av_read_frame_fixed_new;

    Kelbrin::MemoryInputStream stream(std::move(file));
    // The callbacks take the stream as an IInputStream converted to void*.
    Kelbrin::IInputStream* const opaque = &stream;

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return 0;
    std::unique_ptr<AVIOContext, AvioDeleter> io(avio_alloc_context(
        buffer, kIoBufferSize, 0, opaque, Kelbrin::Proc::FFReadCallback, nullptr, Kelbrin::Proc::FFSeekRCallback));
    if (!io) {
        av_free(buffer);
        return 0;
    }

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return 0;
    raw->pb = io.get();

    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    av_dict_set(&options, "codec_whitelist", kDecoders, 0);
    av_dict_set(&options, "probesize", "65536", 0);
    av_dict_set(&options, "analyzeduration", "1000000", 0);
    av_dict_set(&options, "max_probe_packets", "64", 0);
    av_dict_set(&options, "max_streams", "8", 0);
    av_dict_set(&options, "skip_estimate_duration_from_pts", "1", 0);
    // avformat_open_input frees the context itself when it fails.
    const int opened = avformat_open_input(&raw, nullptr, nullptr, &options);
    const std::unique_ptr<AVDictionary, DictionaryDeleter> unused(options);
    if (opened < 0) return 0;
    const std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    format->max_analyze_duration = 1000000;

    if (avformat_find_stream_info(format.get(), nullptr) < 0) return 0;

    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) return 0;
    for (int i = 0; i < kMaxPackets; ++i) {
        const int result = read(format.get(), packet.get());
        if (result < 0) break;
        // What comes back is a packet of one of the streams; the second
        // variant promises never to return an empty one.
        if (packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= format->nb_streams) {
            std::abort();
        }
        if (neverEmpty && packet->size == 0) std::abort();
        av_packet_unref(packet.get());
    }
    return 0;
}
