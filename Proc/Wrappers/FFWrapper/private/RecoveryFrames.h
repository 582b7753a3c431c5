// SPDX-License-Identifier: MIT
#pragma once

// Samples whose own bytes mark where they start and end, apart from NAL
// units: MP3 frames (a header gives the length), JPEG pictures (SOI to EOI)
// and MPEG-4 Part 2 pictures (start codes); and what the ALAC bitstream says
// of where its frames start and end. Private to the library: not installed.

#include <cstdint>

namespace Kelbrin {
namespace Proc {
namespace recovery {

/// The bits of an MPEG audio frame header that every frame of one stream
/// shares: sync, version, layer, protection, sampling rate, and whether it
/// is mono. 0 for bytes that are no header.
std::uint32_t Mp3StreamBits(const std::uint8_t* p, std::int64_t avail);

/// The length of the MPEG audio frame at p whose header has `streamBits`,
/// 0 when none starts there (or it runs past `avail`).
std::int64_t Mp3FrameLength(const std::uint8_t* p, std::int64_t avail, std::uint32_t streamBits);

/// The length of the JPEG picture at p (SOI to EOI, marker segments and
/// entropy-coded data walked in turn), 0 when none ends within `avail`.
std::int64_t JpegLength(const std::uint8_t* p, std::int64_t avail);

/// The value after a 00 00 01 start code at p, -1 for none.
int StartCodeAt(const std::uint8_t* p, std::int64_t avail);

/// Where the next start code after `from` begins, `avail` for none.
std::int64_t NextStartCode(const std::uint8_t* p, std::int64_t from, std::int64_t avail);

/// What an ALAC magic cookie (the sample entry's configuration) says
/// about every frame.
struct AlacConfig {
    bool valid = false;
    std::uint32_t frameLength = 0;  // samples per frame
    int bitDepth = 0;
    int channels = 0;
};

/// Reads the cookie from FFmpeg's extradata: the 'alac' box (36 bytes) or
/// the bare configuration (24 bytes); not valid otherwise.
AlacConfig ReadAlacConfig(const std::uint8_t* extradata, int size);

/// Whether an ALAC frame of `config` may start at p: its first element is
/// the one the channel count begins with, its unused header bits are 0,
/// the shift leaves bits to code and a stored sample count is one a frame
/// can have.
bool AlacStartFits(const AlacConfig& config, const std::uint8_t* p, std::int64_t avail);

/// Whether `size` bytes at p may be one whole ALAC frame by its end: the
/// end element (three set bits) and then only zero bits up to the byte.
/// AAC frames end with the same element.
bool AlacEndFits(const std::uint8_t* p, std::int64_t size);

/// The length of the AMR frame at p (its header byte and the payload the
/// frame type gives: AMR-NB, or AMR-WB where `wide`) whose header is one of
/// `headers` (a bit per frame type and quality bit, AmrHeaderBit); 0 when
/// none starts there or it runs past `avail`.
std::int64_t AmrFrameLength(const std::uint8_t* p, std::int64_t avail, bool wide, std::uint32_t headers);

/// The bit of `headers` above for an AMR frame header byte; 0 for a byte
/// whose padding bits are set, which is no header.
std::uint32_t AmrHeaderBit(std::uint8_t header);

/// The length of `frames` AMR frames in a row at p, each of `headers`; 0
/// when they are not there. Fewer frames count where they end at `avail`
/// and `lastMayBeShort`: a recording's last sample.
std::int64_t AmrSampleLength(const std::uint8_t* p, std::int64_t avail, bool wide, std::uint32_t headers, int frames,
                             bool lastMayBeShort);

// MPEG-4 Part 2 start code values.
namespace mpeg4 {
constexpr int kVop = 0xB6;
}  // namespace mpeg4

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
