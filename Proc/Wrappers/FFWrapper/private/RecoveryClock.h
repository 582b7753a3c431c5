// SPDX-License-Identifier: MIT
#pragma once

// Presentation times of recovered video samples, from each picture's order
// count as FFmpeg's parser reports it. Private to the library: not
// installed.

#include <cstdint>

#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

/// A parser that reports each picture's order count, and in `ctx` the codec
/// context it parses with. Throws Core::MemoryException.
ParserPtr OpenPocParser(const AVCodecParameters* par, CodecPtr& ctx);

/// The picture order count of one complete access unit (`data` padded as
/// FFmpeg's parsers expect).
int PictureOrder(AVCodecParserContext* parser, AVCodecContext* ctx, const std::uint8_t* data, int size);

// Presentation times from picture order: a key picture with order 0 (IDR)
// starts a new count at its dts plus the reorder delay.
class VideoClock {
public:
    /// `t` gives the frame duration and the key pictures' pts - dts; `step`
    /// is the order count per frame (0: pts is dts plus that delay).
    VideoClock(const Track& t, int step) : m_track(t), m_step(step) {}

    std::int64_t Pts(std::int64_t dts, bool key, int poc);

    /// A new base, as after damage: pts is base + order / step * duration.
    void Rebase(std::int64_t base)
    {
        m_base = base;
        m_started = true;
    }

private:
    const Track& m_track;
    int m_step;
    bool m_started = false;
    std::int64_t m_base = 0;
};

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
