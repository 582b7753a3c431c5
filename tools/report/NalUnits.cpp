// SPDX-License-Identifier: MIT
#include "NalUnits.h"

#include <cstring>

namespace inspect {

namespace {

// Demuxers that hand out H.264 and HEVC as they store them: with length
// prefixes, the way the avcC or hvcC extradata says.
constexpr const char* kLengthPrefixedDemuxers[] = {
    "mov,mp4,m4a,3gp,3g2,mj2",
    "matroska,webm",
    "flv",
    "live_flv",
};

// The end of the zeros from `at` on, before `end`.
std::size_t ZerosEnd(const std::uint8_t* data, std::size_t at, std::size_t end)
{
    while (at < end && data[at] == 0)
        ++at;
    return at;
}

// The first zero run of kZeroRunInNal or more bytes in the unit [begin, end)
// that ends before the unit does; `end` when there is none. Any such run
// covers a byte at a multiple of the run's length from `begin`, so only
// those are read until one is zero.
std::size_t InteriorZeroRun(const std::uint8_t* data, std::size_t begin, std::size_t end)
{
    std::size_t probe = begin + kZeroRunInNal - 1;
    while (probe < end) {
        if (data[probe] != 0) {
            probe += kZeroRunInNal;
            continue;
        }
        std::size_t first = probe;
        while (first > begin && data[first - 1] == 0)
            --first;
        const std::size_t last = ZerosEnd(data, probe, end);
        if (last - first >= kZeroRunInNal && last < end) return first;
        probe = last + kZeroRunInNal;
    }
    return end;
}

}  // namespace

int NalLengthSize(AVCodecID codec, const std::uint8_t* extradata, std::size_t size)
{
    if (!extradata) return 0;
    // FFmpeg's decoders tell the two forms apart the same way: avcC starts
    // with its version 1, hvcC with anything but a start code.
    if (codec == AV_CODEC_ID_H264) {
        if (size < 7 || extradata[0] != 1) return 0;
        return (extradata[4] & 0x03) + 1;
    }
    if (codec == AV_CODEC_ID_HEVC) {
        if (size < 23 || (extradata[0] == 0 && extradata[1] == 0 && extradata[2] <= 1)) return 0;
        return (extradata[21] & 0x03) + 1;
    }
    return 0;
}

bool KeepsNalLengths(const AVFormatContext* ctx, const AVStream* stream)
{
    const AVCodecID codec = stream->codecpar->codec_id;
    if ((codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) || !ctx->iformat || !ctx->iformat->name) return false;
    for (const char* name : kLengthPrefixedDemuxers) {
        if (std::strcmp(ctx->iformat->name, name) == 0) return true;
    }
    return false;
}

int NalLengthSize(const AVFormatContext* ctx, const AVStream* stream)
{
    if (!KeepsNalLengths(ctx, stream)) return 0;
    const AVCodecParameters* par = stream->codecpar;
    return NalLengthSize(par->codec_id, par->extradata,
                         par->extradata_size > 0 ? static_cast<std::size_t>(par->extradata_size) : 0);
}

NalFinding ScanNalUnits(const std::uint8_t* data, std::size_t size, int lengthSize)
{
    NalFinding finding;
    if (!data || lengthSize < 1 || lengthSize > 4) return finding;
    const std::size_t prefix = static_cast<std::size_t>(lengthSize);
    std::size_t at = 0;
    // FFmpeg ignores a tail too short for a prefix.
    while (size - at >= prefix) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < prefix; ++i)
            length = (length << 8) | data[at + i];
        if (length == 0) {
            // Not a unit: a unit has at least its header.
            const std::size_t zerosEnd = ZerosEnd(data, at, size);
            if (zerosEnd == size) {
                if (at == 0 && size >= kZeroRunInNal) finding = {NalFinding::Fault::ZeroRun, 0};
                return finding;
            }
            if (zerosEnd - at >= kZeroRunInNal) return {NalFinding::Fault::ZeroRun, at};
            at += prefix;
            continue;
        }
        if (length > size - at - prefix) return {NalFinding::Fault::Overrun, at};
        const std::size_t begin = at + prefix;
        const std::size_t end = begin + length;
        const std::size_t run = InteriorZeroRun(data, begin, end);
        if (run != end) return {NalFinding::Fault::ZeroRun, run};
        at = end;
    }
    return finding;
}

NalUnitCheck::NalUnitCheck(const AVFormatContext* ctx, const AVStream* stream)
    : m_keeps(KeepsNalLengths(ctx, stream)),
      m_codec(stream->codecpar->codec_id),
      m_lengthSize(NalLengthSize(ctx, stream))
{
}

NalFinding NalUnitCheck::Check(const AVPacket* packet)
{
    if (!m_keeps) return {};
    std::size_t extradataSize = 0;
    if (const std::uint8_t* extradata = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &extradataSize))
        m_lengthSize = NalLengthSize(m_codec, extradata, extradataSize);
    if (m_lengthSize == 0 || packet->size <= 0) return {};
    return ScanNalUnits(packet->data, static_cast<std::size_t>(packet->size), m_lengthSize);
}

}  // namespace inspect
