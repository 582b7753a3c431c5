// SPDX-License-Identifier: MIT
#pragma once

// H.264 and HEVC packets of the containers that keep their NAL units
// length-prefixed (MP4/MOV, Matroska/WebM, FLV): what the units' framing
// says of bytes that read back whole but were zeroed or cut. Emulation
// prevention keeps 00 00 00, 00 00 01 and 00 00 02 out of every NAL unit,
// so a long run of zeros inside one is never the encoder's.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>

namespace inspect {

/// Zero bytes in a row inside a NAL unit from which the unit counts as
/// zeroed: longer than any fixed field a careless writer might leave
/// unescaped (a 16-byte UUID of a user-data SEI), shorter than any block
/// of damage worth telling.
constexpr std::size_t kZeroRunInNal = 32;

/// Bytes of the length prefix before each NAL unit of `codec` with
/// `extradata` (avcC or hvcC); 0 when the packets are not length-prefixed
/// H.264 or HEVC (Annex B start codes, no or unknown extradata).
int NalLengthSize(AVCodecID codec, const std::uint8_t* extradata, std::size_t size);

/// Whether `stream` of `ctx` is H.264 or HEVC in a container that keeps
/// NAL units length-prefixed; MPEG-TS and other byte streams carry start
/// codes, and zeros between units are allowed there.
bool KeepsNalLengths(const AVFormatContext* ctx, const AVStream* stream);

/// Bytes of the length prefix of the packets of `stream` in `ctx`, from its
/// extradata; 0 when it does not keep them (KeepsNalLengths) or they are
/// not length-prefixed.
int NalLengthSize(const AVFormatContext* ctx, const AVStream* stream);

struct NalFinding {
    enum class Fault {
        None,
        ZeroRun,  // kZeroRunInNal zeros or more inside a NAL unit, or where one should begin
        Overrun,  // a length prefix claims more bytes than the packet has left
    };
    Fault fault = Fault::None;
    std::size_t offset = 0;  // in the packet: the run's first zero, the prefix
};

/// Walks the NAL units of one packet whose prefixes are `lengthSize` bytes.
/// Zeros that run to the end of a unit are not counted (FFmpeg drops them:
/// writers that turn start codes into prefixes keep an encoder's trailing
/// zeros), nor a tail of zeros after the last unit (padding); a packet of
/// nothing but zeros holds no unit at all and is a zero run. Reads every
/// kZeroRunInNal-th byte of a unit, and around the zeros it meets.
NalFinding ScanNalUnits(const std::uint8_t* data, std::size_t size, int lengthSize);

/// One stream's look inside its packets: the prefix size from the stream's
/// extradata, then from the extradata a packet brings along (a new sequence
/// header in FLV, a new sample description in MP4). Streams that do not
/// keep NAL lengths (KeepsNalLengths) show nothing.
class NalUnitCheck {
public:
    NalUnitCheck(const AVFormatContext* ctx, const AVStream* stream);
    /// What the NAL units of `packet`, the stream's next, show.
    NalFinding Check(const AVPacket* packet);

private:
    bool m_keeps;
    AVCodecID m_codec;
    int m_lengthSize;
};

}  // namespace inspect
