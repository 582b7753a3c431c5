// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryFrames.h"

#include <cstring>

#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

namespace {

// kbit/s by bitrate index: MPEG-1 layers I, II, III, then MPEG-2/2.5 layer I
// and layers II/III.
constexpr int kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5

constexpr std::uint32_t kStreamMask = 0xFFFF0C00;  // sync, version, layer, protection, rate
constexpr std::uint32_t kMonoBits = 0xC0;          // channel mode 3

// Payload bytes after the header byte by frame type: speech modes, SID,
// then types with no payload (the demuxer reads them as the header alone).
constexpr std::uint8_t kAmrNbPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kAmrWbPayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};

}  // namespace

std::uint32_t AmrHeaderBit(std::uint8_t header)
{
    // 0 FT(4) Q 0 0
    if (header & 0x83) return 0;
    return std::uint32_t(1) << (header >> 2);
}

std::int64_t AmrFrameLength(const std::uint8_t* p, std::int64_t avail, bool wide, std::uint32_t headers)
{
    if (avail < 1 || (AmrHeaderBit(p[0]) & headers) == 0) return 0;
    const std::int64_t length = 1 + (wide ? kAmrWbPayload : kAmrNbPayload)[p[0] >> 3];
    return length <= avail ? length : 0;
}

std::int64_t AmrSampleLength(const std::uint8_t* p, std::int64_t avail, bool wide, std::uint32_t headers, int frames,
                             bool lastMayBeShort)
{
    std::int64_t at = 0;
    for (int n = 0; n < frames; ++n) {
        if (lastMayBeShort && n > 0 && at == avail) return at;
        const std::int64_t length = AmrFrameLength(p + at, avail - at, wide, headers);
        if (length == 0) return 0;
        at += length;
    }
    return at;
}

std::uint32_t Mp3StreamBits(const std::uint8_t* p, std::int64_t avail)
{
    if (avail < 4) return 0;
    const std::uint32_t h = static_cast<std::uint32_t>(ReadBE(p, 4));
    const int version = (h >> 19) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (h >> 17) & 3;    // 0: reserved, 1: III, 2: II, 3: I
    const int bitrate = (h >> 12) & 15;
    const int rate = (h >> 10) & 3;
    if ((h & 0xFFE00000) != 0xFFE00000 || version == 1 || layer == 0 || bitrate == 0 || bitrate == 15 || rate == 3 ||
        (h & 3) == 2) {
        return 0;
    }
    return (h & kStreamMask) | (((h >> 6) & 3) == 3 ? kMonoBits : 0);
}

std::int64_t Mp3FrameLength(const std::uint8_t* p, std::int64_t avail, std::uint32_t streamBits)
{
    if (streamBits == 0 || Mp3StreamBits(p, avail) != streamBits) return 0;
    const std::uint32_t h = static_cast<std::uint32_t>(ReadBE(p, 4));
    const int version = (h >> 19) & 3;
    const int layer = (h >> 17) & 3;
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const std::int64_t bitrate = kBitrates[table][(h >> 12) & 15] * std::int64_t(1000);
    const std::int64_t rate = kRates[(h >> 10) & 3] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const std::int64_t padding = (h >> 9) & 1;
    std::int64_t length;
    if (layer == 3)
        length = (12 * bitrate / rate + padding) * 4;
    else
        length = (layer == 1 && !mpeg1 ? 72 : 144) * bitrate / rate + padding;
    return length <= avail ? length : 0;
}

std::int64_t JpegLength(const std::uint8_t* p, std::int64_t avail)
{
    if (avail < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
    std::int64_t i = 2;
    bool scanned = false;  // entropy-coded data follows the marker just read
    while (i + 1 < avail) {
        if (scanned) {
            // Inside scan data, FF is followed by 00 (a stuffed byte) or a
            // restart marker; anything else is the next marker.
            const void* ff = std::memchr(p + i, 0xFF, static_cast<std::size_t>(avail - i - 1));
            if (!ff) return 0;
            i = static_cast<const std::uint8_t*>(ff) - p;
            const std::uint8_t next = p[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                i += next == 0xFF ? 1 : 2;
                continue;
            }
            scanned = false;
        }
        if (p[i] != 0xFF) return 0;
        const std::uint8_t marker = p[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9) return i + 2;
        if (marker == 0xD8 || marker == 0x00) return 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 4 > avail) return 0;
        const std::int64_t length = static_cast<std::int64_t>(ReadBE(p + i + 2, 2));
        if (length < 2) return 0;
        i += 2 + length;
        scanned = marker == 0xDA;
    }
    return 0;
}

int StartCodeAt(const std::uint8_t* p, std::int64_t avail)
{
    if (avail < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return -1;
    return p[3];
}

std::int64_t NextStartCode(const std::uint8_t* p, std::int64_t from, std::int64_t avail)
{
    for (std::int64_t i = from; i + 3 < avail;) {
        const void* one = std::memchr(p + i + 2, 1, static_cast<std::size_t>(avail - 1 - (i + 2)));
        if (!one) break;
        const std::int64_t at = static_cast<const std::uint8_t*>(one) - p - 2;
        if (p[at] == 0 && p[at + 1] == 0) return at;
        i = at + 1;
    }
    return avail;
}

AlacConfig ReadAlacConfig(const std::uint8_t* extradata, int size)
{
    AlacConfig c;
    const std::uint8_t* p = nullptr;
    if (extradata && size >= 36 && std::memcmp(extradata + 4, "alac", 4) == 0) {
        p = extradata + 12;  // box size, type, version and flags
    } else if (extradata && size == 24) {
        p = extradata;
    }
    if (!p) return c;
    c.frameLength = static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    c.bitDepth = p[5];
    c.channels = p[9];
    c.valid = c.frameLength > 0 && c.bitDepth > 0 && c.bitDepth <= 32 && c.channels > 0 && c.channels <= 8;
    return c;
}

bool AlacStartFits(const AlacConfig& config, const std::uint8_t* p, std::int64_t avail)
{
    // Element (3 bits), instance tag (4), unused (12), has size (1), bytes
    // shifted (2), not compressed (1), then 32 bits of samples with a size.
    // FFmpeg's decoder reads them so.
    if (!config.valid || avail < 3) return false;
    enum { kSce = 0, kCpe = 1 };
    const int element = p[0] >> 5;
    if (element != (config.channels == 2 ? kCpe : kSce)) return false;
    const std::uint32_t head = static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    if ((head >> 5) & 0xFFF) return false;
    const bool hasSize = (head >> 4) & 1;
    const int shifted = (head >> 2) & 3;
    if (shifted * 8 >= config.bitDepth) return false;
    if (!hasSize) return true;
    if (avail < 7) return false;
    // The 32 bits start at bit 23 of the frame, the last of the three bytes.
    const std::uint32_t samples = static_cast<std::uint32_t>((ReadBE(p, 7) >> 1) & 0xFFFFFFFF);
    return samples > 0 && samples <= config.frameLength;
}

bool AlacEndFits(const std::uint8_t* p, std::int64_t size)
{
    if (size < 2 || p[size - 1] == 0) return false;
    unsigned tail = static_cast<unsigned>(p[size - 2]) << 8 | p[size - 1];
    while (!(tail & 1))
        tail >>= 1;
    return (tail & 7) == 7;
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
