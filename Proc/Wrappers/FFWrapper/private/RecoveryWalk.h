// SPDX-License-Identifier: MIT
#pragma once

// The walk through a recording's mdat boxes, sample by sample, under the
// reference's rules. Private to the library: not installed.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>
#include <vector>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryAac.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryClock.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryNal.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryRecording.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryReference.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

// Walks the mdat boxes sample by sample, from the first.
class SampleWalk {
public:
    /// `model`, `layout` and `recording` must outlive the walk. Throws what
    /// AacProbe and OpenPocParser throw.
    SampleWalk(const ReferenceModel& model, const MdatLayout& layout, IInputStream& recording);

    const Mp4RecoveryStats& Stats() const { return m_stats; }
    bool LastWasKeyVideo() const { return m_lastKeyVideo; }
    std::int64_t PcmRun() const { return m_pcmRun; }
    std::int64_t Position() const { return m_pos; }

    /// The next sample as a packet: 0, AVERROR_EOF, AVERROR(ENOMEM); with
    /// `strict`, AVERROR_INVALIDDATA where no sample fits (nothing skipped).
    /// Throws std::bad_alloc when the read window cannot grow.
    int Next(AVPacket* pkt, bool strict);

private:
    std::int64_t Fit(std::int64_t pos, std::int64_t end, int& stream, bool& key, bool withPcm);
    std::int64_t FitPcm(std::int64_t pos, std::int64_t end, std::int64_t avail);
    int Resync(std::int64_t end);
    std::int64_t EndOfUnreadable(std::int64_t q, std::int64_t end);
    int Emit(AVPacket* pkt, int stream, std::int64_t len, bool key);

    const ReferenceModel& m_model;
    AccessUnitRules m_videoRules;
    Window m_window;
    std::int64_t m_fileSize = 0;
    Mp4RecoveryStats m_stats;
    bool m_inBox = false;
    Range m_box{0, 0};
    std::int64_t m_pos = 0;
    std::vector<std::int64_t> m_next;
    std::unique_ptr<AacProbe> m_aac;
    CodecPtr m_parserCtx;
    ParserPtr m_parser;
    std::unique_ptr<VideoClock> m_clock;
    std::int64_t m_pcmRun = 0;
    bool m_lastKeyVideo = false;
};

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
