// SPDX-License-Identifier: MIT
#pragma once

// What the recovery of an MP4 recording knows about one stream, learnt from
// the reference, and the small pieces every part of the recovery shares.
// Private to the library: not installed.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <cstring>

#include "Proc/Wrappers/FFWrapper/Deleters.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

using CodecPtr = details::UniquePtr<AVCodecContext, details::CustomDeleterAVFreeCodecCtx>;
using PacketPtr = details::UniquePtr<AVPacket, details::CustomDeleterAVPacketFree>;
using FramePtr = details::UniquePtr<AVFrame, details::CustomDeleterAVFrameFree>;
using ParserPtr = details::UniquePtr<AVCodecParserContext, details::CustomDeleterAVParserClose>;

// Probing decodes stay out of the application log: FFmpeg adds this to
// their level, which puts them past every level av_log lets through.
constexpr int kQuietLogOffset = AV_LOG_TRACE * 2;

enum class Kind { H264, HEVC, MPEG4, MJPEG, AAC, ALAC, MP3, AMR, PCM, Timecode };

inline bool IsVideo(Kind kind)
{
    return kind == Kind::H264 || kind == Kind::HEVC || kind == Kind::MPEG4 || kind == Kind::MJPEG;
}
// Samples whose bytes say where they start and end (NAL units, start codes,
// markers, frame headers), as opposed to those a decoder or the layout must
// delimit.
inline bool IsMarked(Kind kind)
{
    return IsVideo(kind) || kind == Kind::MP3;
}

const char* KindName(Kind kind);

// A big-endian number of `bytes` bytes.
inline std::uint64_t ReadBE(const std::uint8_t* p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// The same for 4 bytes, the common NAL length size, in one load.
inline std::uint64_t ReadBE32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return __builtin_bswap32(value);
}

struct Track {
    Kind kind = Kind::PCM;
    AVRational timeBase{1, 1};
    std::int64_t firstDts = 0;
    std::int64_t duration = 1;
    std::int64_t maxSample = 0;
    std::int64_t minSample = 0;  // the smallest but the last, by the index
    // Video.
    int lengthSize = 4;
    std::uint64_t nonVclTypes = 0;  // one bit per non-VCL type the reference uses
    int maxVcl = 1;                 // most slices in one picture
    std::uint64_t sliceKinds = 0;   // H.264: one bit per slice kind its slices have (see NalInfo)
    std::uint64_t ppsIds = 0;       // H.264: one bit per picture parameter set its slices use
    std::int64_t keyOffset = 0;     // pts - dts of a key frame
    std::int64_t minLead = 0;       // the least pts - dts of any frame
    int pocStep = 0;                // picture order count per frame; 0: not used
    // MPEG-4 Part 2: one bit per start code value (the byte after
    // 00 00 01) a sample begins with.
    std::uint64_t startCodes[4] = {0, 0, 0, 0};
    // AAC (and ALAC: nothing learnt, the decoder decides).
    unsigned firstElements = 0;                  // one bit per first syntax element id
    std::uint64_t firstTags[2] = {};             // one bit per first element id and instance tag
    std::uint64_t nextElements[2] = {};          // the same for the first element after fill elements
    int minGain = 256, maxGain = -1;             // the first channel's global gain, where it leads
    int minBands = 64, maxBands = -1;            // its max_sfb, long windows
    int minShortBands = 16, maxShortBands = -1;  // the same, short windows
    bool lowComplexity = false;                  // AAC LC: no prediction data
    // AAC: every reference frame ends with its end element and zero bits
    // to the byte (as its encoder pads them), which a frame's length must
    // then give.
    bool endsBare = false;
    int frameSamples = 0;
    // MP3: the header bits every frame shares (version, layer, rate, mono).
    std::uint32_t mp3Header = 0;
    // AMR: the frame headers (type and quality bit) the reference's frames
    // have, and how many frames make a sample.
    bool amrWide = false;
    std::uint32_t amrHeaders = 0;
    int amrFrames = 0;
    // PCM.
    std::int64_t blockAlign = 0;
    std::int64_t unit = 0;     // packet size: the demuxer splits a run into packets of this size
    std::int64_t runStep = 0;  // a run's length is a multiple of this
    std::int64_t maxRun = 0;   // longest run of PCM between other samples
    int sampleRate = 0;
    // Timecode: fixed-size samples, all before any other track's.
    std::int64_t fixedSize = 0;
    std::int64_t leading = 0;
    // Non-marked samples of this size or less end a marked sample early
    // (MPEG-4 Part 2): the longest run of other tracks' samples between two
    // of its own.
    std::int64_t maxOtherRun = 0;
};

// A stretch of the recording's bytes, [begin, end).
struct Range {
    std::int64_t begin;
    std::int64_t end;
    bool whole = false;  // an mdat box that ends where its size says, not cut short
};

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
