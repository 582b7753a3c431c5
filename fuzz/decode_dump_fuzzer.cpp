// SPDX-License-Identifier: MIT
// Decodes one picture from arbitrary bytes with FFmpeg's BMP, PNG or MJPEG
// decoder and dumps it with AVFrame_SaveToBmp, guides at a fuzzer-chosen
// width and height (negative, zero and beyond the picture included).
//
// Input: decoder choice (byte % 3: bmp, png, mjpeg), guide width and height
// (16-bit signed each, little-endian), then the packet.
//
// Checked: a dump either throws one of the holders' documented exceptions,
// writing nothing and taking no number, or writes exactly the next numbered
// file, whose BMP header (when the encoder gave one) has the frame's size.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"
#include "fuzz/FuzzInput.h"

namespace {

// Keeps conversion and encoding of one dump in the millisecond range.
constexpr std::int64_t kMaxPixels = 512 * 512;

std::string g_directory;
int g_nextNumber = 0;

std::vector<std::string> DumpedFiles()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(g_directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

void RemoveDumps()
{
    for (const std::string& name : DumpedFiles())
        std::remove((g_directory + "/" + name).c_str());
}

void RemoveDirectory()
{
    RemoveDumps();
    rmdir(g_directory.c_str());
}

std::int32_t Int32At(const std::vector<char>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return static_cast<std::int32_t>(value);
}

void CheckDump(const AVFrame& frame)
{
    char expected[64];
    std::snprintf(expected, sizeof(expected), "f_%03d_key=%d.bmp", g_nextNumber,
                  Kelbrin::Proc::compat::IsKeyFrame(&frame) ? 1 : 0);
    const std::vector<std::string> files = DumpedFiles();
    if (files.size() != 1 || files[0] != expected) std::abort();

    std::ifstream in(g_directory + "/" + files[0], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) {
        if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') std::abort();
        const std::int32_t height = Int32At(bytes, 22);
        if (Int32At(bytes, 18) != frame.width || (height != frame.height && height != -frame.height)) std::abort();
    }
}

void Dump(int width, int height, const AVFrame& frame)
{
    const std::string prefix = g_directory + "/f";
    bool thrown = false;
    try {
        AVFrame_SaveToBmp(width, height, &frame, prefix);
    } catch (const Kelbrin::Core::MemoryException&) {
        thrown = true;
    } catch (const Kelbrin::Proc::SafeSwsContext::Exception&) {
        thrown = true;
    } catch (const Kelbrin::Proc::ParserException&) {
        thrown = true;
    }
    if (thrown) {
        if (!DumpedFiles().empty()) std::abort();
        return;
    }
    CheckDump(frame);
    ++g_nextNumber;
    RemoveDumps();
}

struct ContextDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ffwrapper-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) std::abort();
    g_directory = pattern;
    std::atexit(RemoveDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const AVCodecID kDecoders[] = {AV_CODEC_ID_BMP, AV_CODEC_ID_PNG, AV_CODEC_ID_MJPEG};
    fuzz::Input input(data, size);
    const AVCodecID id = kDecoders[input.U8() % 3];
    const int width = static_cast<std::int16_t>(input.U16());
    const int height = static_cast<std::int16_t>(input.U16());
    const std::vector<std::uint8_t> payload = input.Rest();
    if (payload.empty()) return 0;

    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder) return 0;
    const std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(decoder));
    if (!context) return 0;
    context->max_pixels = kMaxPixels;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return 0;

    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame || av_new_packet(packet.get(), static_cast<int>(payload.size())) < 0) return 0;
    std::memcpy(packet->data, payload.data(), payload.size());

    if (avcodec_send_packet(context.get(), packet.get()) < 0) return 0;
    // A decoder that holds the picture back gives it on draining.
    int received = avcodec_receive_frame(context.get(), frame.get());
    if (received == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr);
        received = avcodec_receive_frame(context.get(), frame.get());
    }
    if (received < 0) return 0;
    Dump(width, height, *frame);
    return 0;
}
