// SPDX-License-Identifier: MIT
#pragma once

// Delimiting raw AAC frames, which MP4 stores without a sync word, with
// FFmpeg's AAC decoder set up as the reference says. Private to the library:
// not installed.

#include <cstdint>

#include "Proc/Wrappers/FFWrapper/private/RecoveryFrames.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

// The start of a raw AAC frame, as far as it can be read without decoding:
// the first syntax element, its instance tag, the first channel's global
// gain and individual stream info.
struct AacStart {
    int element = -1;
    int tag = -1;
    int next = -1;           // id and tag of the first element after fill elements; -1: none
    int gain = -1;           // -1: a common window's info comes first
    int window = -1;         // window_sequence of the first channel
    int bands = -1;          // its max_sfb
    bool plausible = false;  // the stream info breaks no rule of the format
};

/// Reads the start of the frame at p (`avail` bytes); `lowComplexity`: AAC
/// LC, which has no prediction data.
AacStart ReadAacStart(const std::uint8_t* p, std::int64_t avail, bool lowComplexity);

/// What the reference's frame at p teaches about frame starts.
void LearnAacStart(Track& t, const std::uint8_t* p, std::int64_t size);

// Finds AAC frame lengths with FFmpeg's decoder: a packet shorter than the
// frame fails ("input buffer exhausted"), one at least as long decodes its
// first frame, so the frame length is the shortest packet that decodes.
class AacProbe {
public:
    /// Throws ParserException when FFmpeg has no AAC decoder or it does not
    /// open with `par`, Core::MemoryException when memory runs out. `track`
    /// must outlive the probe.
    AacProbe(const AVCodecParameters* par, const Track& track);

    std::int64_t MaxFrame() const { return m_maxFrame; }

    /// Whether the frame header at p is one the reference's frames could
    /// have, without decoding (cheap: most bytes that are no frame fail it).
    bool LooksLikeStart(const std::uint8_t* p, std::int64_t avail) const;

    /// Whether a frame LooksLikeStart takes may begin with the byte
    /// `first`: its first element and instance tag, where the reference's
    /// frames teach them.
    bool MayStartWith(std::uint8_t first) const;

    /// The frame length at p, 0 when no frame starts there; -ENOMEM.
    std::int64_t Measure(const std::uint8_t* p, std::int64_t avail);

    /// 1 when `size` bytes at p decode to a frame, 0 when not, -ENOMEM.
    int Decodes(const std::uint8_t* p, std::int64_t size);

    /// Whether the frame at p is `size` bytes long, as Measure would find
    /// it, in one or two decodes instead of a search: 1, 0 or -ENOMEM.
    /// `avail` bytes may be read at p (at least `size`).
    int IsLength(const std::uint8_t* p, std::int64_t size, std::int64_t avail);

    /// The samples in the last frame decoded.
    int LastSamples() const { return m_lastSamples; }

private:
    // Whether FFmpeg keeps what this decoder left of a packet after its
    // frame (AAC's leaves all but zeros; ALAC's takes every byte), found on
    // the first frame IsLength confirms.
    enum class Leftovers { Unknown, Reported, Hidden };

    int Decode(const std::uint8_t* p, std::int64_t size, bool whole);

    const Track& m_track;
    AlacConfig m_alac;  // ALAC: the frames' bitstream checks, beside the decoder's
    CodecPtr m_ctx;
    PacketPtr m_packet;
    FramePtr m_frame;
    std::int64_t m_maxFrame = 0;
    int m_lastSamples = 0;
    Leftovers m_leftovers = Leftovers::Unknown;
};

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
