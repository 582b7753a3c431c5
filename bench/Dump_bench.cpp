// SPDX-License-Identifier: MIT
// AVFrame_SaveToBmp of a 1920x1080 YUV420P frame against the same work
// written directly: pick the format, sws_scale, draw the guide dots, encode
// with FFmpeg's BMP encoder and fwrite the packet.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

// Measures the library's frame dump against a hand-written one that performs the same steps. A
// synthetic picture is built once and handed unchanged to both sides, which write to one directory
// under different name prefixes. A cleanup step, given to the pair runner, deletes the files of
// both sides and keeps the last size seen for each. The run counts only if those sizes agree and
// are not zero, so a side that wrote nothing is reported as an error instead of as a fast result.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Returns a frame the caller must free, or null when an allocation fails. Format, width and height
// have to be set before av_frame_get_buffer, which sizes the planes from them.
AVFrame* MakeSource()
{
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    Kelbrin::Proc::compat::SetKeyFrame(frame, true);
    frame->sample_aspect_ratio = AVRational{1, 1};
    if (av_frame_get_buffer(frame, 32) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    for (int y = 0; y < kHeight; ++y) {
        // The cast wraps at 256, giving a diagonal ramp: x = 200, y = 100 stores 44. Rows are
        // addressed through linesize because a row may be padded beyond the width.
        for (int x = 0; x < kWidth; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y);
    }
    // YUV420P halves the chroma planes in both directions, so each is 960 by 540 here.
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < kHeight / 2; ++y) {
            std::memset(frame->data[plane] + y * frame->linesize[plane], plane == 1 ? 90 : 160, kWidth / 2);
        }
    }
    return frame;
}

// Copies only the first `components` bytes, so RGBA and BGRA also get the opaque alpha while RGB24
// and GRAY8 stop before it. `colour` must be 0 or 1.
void DrawDot(uint8_t* pixel, int components, int colour)
{
    static const uint8_t kColours[2][4] = {{0, 0, 0, 255}, {255, 255, 255, 255}};
    std::memcpy(pixel, kColours[colour], static_cast<size_t>(components));
}

// The dump as one would write it straight on FFmpeg, step for step.
bool DirectDump(int width, int height, const AVFrame* frame, const std::string& path)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_BMP);
    if (!codec || !Kelbrin::Proc::compat::SupportedPixelFormats(codec)) return false;
    // All of these are packed with one byte per component, which lets the dot code below use the
    // component count as the pixel size.
    static const AVPixelFormat kCandidates[] = {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
                                                AV_PIX_FMT_GRAY8};
    std::vector<AVPixelFormat> list;
    for (const AVPixelFormat* p = Kelbrin::Proc::compat::SupportedPixelFormats(codec); *p != AV_PIX_FMT_NONE; ++p) {
        for (const AVPixelFormat candidate : kCandidates) {
            if (*p == candidate) list.push_back(*p);
        }
    }
    // The list search stops at this terminator.
    list.push_back(AV_PIX_FMT_NONE);
    const auto source = static_cast<AVPixelFormat>(frame->format);
    const AVPixelFormat target = avcodec_find_best_pix_fmt_of_list(list.data(), source, 1, nullptr);

    AVFrame* picture = av_frame_alloc();
    if (!picture) return false;
    picture->format = target;
    picture->width = frame->width;
    picture->height = frame->height;
    picture->sample_aspect_ratio = frame->sample_aspect_ratio;
    // This buffer is not reference counted, so av_frame_free will not release it; the av_freep at
    // the end does.
    bool ok = av_image_alloc(picture->data, picture->linesize, frame->width, frame->height, target, 32) >= 0;
    if (ok) {
        SwsContext* sws = sws_getContext(frame->width, frame->height, source, frame->width, frame->height, target,
                                         SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        ok = sws != nullptr;
        if (ok) {
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, picture->data, picture->linesize);
            sws_freeContext(sws);
        }
    }
    if (ok) {
        const int components = av_pix_fmt_desc_get(target)->nb_components;
        // Marks every fourth row in the last column, alternating black and white: y = 0 is black,
        // 4 white, 8 black. The second loop does the same along the bottom row.
        for (int y = 0; y < height; y += 4) {
            DrawDot(picture->data[0] + y * picture->linesize[0] + (width - 1) * components, components, (y / 4) % 2);
        }
        for (int x = 0; x < width; x += 4) {
            DrawDot(picture->data[0] + (height - 1) * picture->linesize[0] + x * components, components, (x / 4) % 2);
        }
        AVPacket* packet = av_packet_alloc();
        AVCodecContext* context = avcodec_alloc_context3(codec);
        ok = packet && context;
        if (ok) {
            context->pix_fmt = target;
            context->width = picture->width;
            context->height = picture->height;
            context->time_base = AVRational{1, 1};
            avcodec_open2(context, codec, nullptr);
            avcodec_send_frame(context, picture);
            avcodec_receive_packet(context, packet);
        }
        // The packet holds its own reference to the encoded data, so it outlives the encoder
        // context.
        avcodec_free_context(&context);
        if (ok) {
            FILE* file = std::fopen(path.c_str(), "wb");
            if (file) {
                std::fwrite(packet->data, static_cast<size_t>(packet->size), 1, file);
                std::fclose(file);
            }
        }
        av_packet_free(&packet);
    }
    // Must precede av_frame_free, which discards the only pointer to the pixels. After a failed
    // allocation the pointer is null and this does nothing.
    av_freep(&picture->data[0]);
    av_frame_free(&picture);
    return ok;
}

std::string DumpDir()
{
    const char* dir = std::getenv("FFWRAPPER_BENCH_DUMPS");
    // An empty variable counts as unset. The default is memory-backed on Linux, keeping disk speed
    // out of the timing.
    return dir && *dir ? dir : "/dev/shm";
}

// Removes the files of one side; returns the size of one of them.
std::uintmax_t Clear(const std::string& dir, const std::string& prefix)
{
    // Stays 0 when no name matches, which the benchmark treats as a failed dump.
    std::uintmax_t size = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        size = entry.file_size(ec);
        std::filesystem::remove(entry.path(), ec);
    }
    return size;
}

void Dump_AVFrame_SaveToBmp(benchmark::State& state)
{
    bench::Describe(state, "sws_scale + BMP encode + fwrite, direct", 1.05);
    AVFrame* frame = MakeSource();
    if (!frame) {
        state.SkipWithError("cannot allocate the source frame");
        return;
    }
    const std::string dir = DumpDir();
    const std::string libPrefix = "library";
    const std::string refPrefix = "direct";
    // Leftovers from an earlier run would otherwise be mistaken for this run's output.
    Clear(dir, libPrefix);
    Clear(dir, refPrefix);
    // Numbers the direct files (direct0, direct1, ...) so that no dump overwrites another.
    long written = 0;
    bool ok = true;
    std::uintmax_t libSize = 0;
    std::uintmax_t refSize = 0;
    bench::RunPair(
        state, 1, [&](int) { AVFrame_SaveToBmp(kWidth, kHeight, frame, dir + "/" + libPrefix); },
        [&](int) { ok &= DirectDump(kWidth, kHeight, frame, dir + "/" + refPrefix + std::to_string(written++)); },
        [&] {
            libSize = Clear(dir, libPrefix);
            refSize = Clear(dir, refPrefix);
        });
    av_frame_free(&frame);
    // The two must have written the same picture file.
    if (!ok || libSize == 0 || libSize != refSize) state.SkipWithError("the two dumps differ in size");
    state.counters["file_MB"] = static_cast<double>(libSize) / 1e6;
}
BENCHMARK(Dump_AVFrame_SaveToBmp)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
