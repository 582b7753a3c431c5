// SPDX-License-Identifier: MIT
#pragma once

// The walk through a recording's mdat boxes, sample by sample, under the
// reference's rules. Private to the library: not installed.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryAac.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryClock.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryFrames.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryNal.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryRecording.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryReference.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

// Walks the mdat boxes sample by sample, from the first.
class SampleWalk {
public:
    /// `model`, `layout` and `recording` must outlive the walk; `settings`
    /// is copied. Throws what AacProbe and OpenPocParser throw.
    SampleWalk(const ReferenceModel& model, const MdatLayout& layout, IInputStream& recording,
               const Mp4RecoverySettings& settings);

    const Mp4RecoveryStats& Stats() const { return m_stats; }
    bool LastWasKeyVideo() const { return m_lastKeyVideo; }
    std::int64_t Position() const { return m_pos; }

    /// The next sample as a packet: 0, AVERROR_EOF, AVERROR(ENOMEM); with
    /// `strict`, AVERROR_INVALIDDATA where no sample fits (nothing skipped).
    /// Throws AllocationFailure when the read window cannot grow.
    int Next(AVPacket* pkt, bool strict);

    /// The bytes the allocation asked for that made Next return
    /// AVERROR(ENOMEM).
    std::uint64_t FailedAllocation() const { return m_failedAllocation; }

    /// The walk's read window (over the recording it was given), to trade
    /// bytes with another window over it (Window::Swap).
    Window& ReadWindow() { return m_window; }

private:
    // How PCM may come at a position: within the run under way, or as a new
    // run (after video, or at the start of a box).
    struct PcmState {
        std::int64_t left = 0;
        bool mayStart = true;
    };
    struct Sample {
        std::int64_t length = 0;  // 0: none fits; -1: memory ran out
        int stream = -1;
        bool key = false;
        int vclType = -1;
        bool anchorsOrder = false;     // see AccessUnit
        std::uint64_t sliceKinds = 0;  // H.264, see AccessUnit
        std::int64_t run = 0;          // a new PCM run's length
    };

    // What the walk keeps for a stream other than the H.264/HEVC and the
    // PCM one.
    struct Lane {
        const Track* track = nullptr;
        std::unique_ptr<AacProbe> probe;  // AAC, ALAC
        std::int64_t leadingLeft = 0;     // timecode samples still due before all others
    };

    Sample Fit(std::int64_t pos, std::int64_t end, const PcmState& pcm);
    std::int64_t Measure(int stream, std::int64_t pos, std::int64_t end, bool& key);
    std::int64_t MeasureMpeg4(int stream, const std::uint8_t* p, std::int64_t avail, std::int64_t pos, std::int64_t end,
                              bool& key);
    std::int64_t FitUnmarked(std::int64_t pos, std::int64_t end);
    std::int64_t AmrLength(const Track& t, const std::uint8_t* p, std::int64_t avail, std::int64_t pos) const;
    std::int64_t NextStartWithin(const Lane& lane, const std::uint8_t* p, std::int64_t avail, std::int64_t pos,
                                 std::int64_t end, std::int64_t from);
    bool OtherStarts(std::int64_t pos, std::int64_t end);
    bool Earlier(int a, int b) const;
    std::int64_t PcmRun(std::int64_t pos, std::int64_t end);
    bool StartsLikeASample(std::int64_t pos, std::int64_t end);
    static void After(const Sample& s, int audio, PcmState& pcm);
    int Resync(std::int64_t end);
    int ChainsToMarked(std::int64_t pos, std::int64_t end);
    bool ForeignSampleAt(std::int64_t pos, std::int64_t end);
    std::int64_t EndOfUnreadable(std::int64_t q, std::int64_t end);
    bool MayStart(const std::uint8_t* p, std::int64_t avail) const;
    static std::int64_t ZeroRun(const std::uint8_t* p, std::int64_t avail);
    void Resume(std::int64_t skipped);
    bool Drops(const Sample& s);
    int PictureOrderAt(const AVPacket* pkt);
    int ParseOrderAt(std::int64_t pos, std::int64_t length);
    void AnchorOrderCount(std::int64_t from);
    std::int64_t BaseAfterDamage(const AVPacket* pkt, const Sample& first, int poc);
    int TwinFor(const Sample& s);
    int PhaseAhead(int group);
    void Progress(std::int64_t reached);
    int Emit(AVPacket* pkt, const Sample& s);

    const ReferenceModel& m_model;
    Mp4RecoverySettings m_settings;
    AccessUnitRules m_videoRules;
    Window m_window;
    std::int64_t m_fileSize = 0;
    Mp4RecoveryStats m_stats;
    bool m_inBox = false;
    Range m_box{0, 0};
    std::int64_t m_pos = 0;
    std::int64_t m_reported = 0;
    std::vector<std::int64_t> m_next;
    std::vector<Lane> m_lanes;  // by stream
    // Alike audio streams laid out in a cycle (ReferenceModel::twinCycles):
    // where in it the next of their samples stands; -1 after damage, until
    // the run's end says.
    std::vector<int> m_twinPhase;  // by set
    std::vector<int> m_twinOf;     // by stream: its set, or -1
    bool m_hasUnmarked = false;    // AAC, ALAC, MP3 or timecode beside MPEG-4 Part 2
    bool m_hasMarked = false;      // a stream whose samples mark their bounds
    bool m_othersStarted = false;  // a sample other than a leading timecode one
    // Where a dropped stream's sample (not damage) lies, to be skipped
    // without losing time; -1 for none.
    std::int64_t m_foreignAt = -1;
    CodecPtr m_parserCtx;
    ParserPtr m_parser;
    std::unique_ptr<VideoClock> m_clock;
    PcmState m_pcm;
    // The sample after the last one, found when that one was checked.
    Sample m_ahead;
    std::int64_t m_aheadPos = -1;
    bool m_zerosStartNothing = false;
    bool m_resyncing = false;          // looking for a sample after damage
    std::int64_t m_longestSample = 0;  // twice the reference's longest
    bool m_lastKeyVideo = false;
    // After skipped damage: the video clock takes a new base at the next
    // picture; pictures are dropped up to a key picture (and its leading
    // pictures) when the settings say so.
    bool m_rebase = false;
    std::int64_t m_shownUntil = INT64_MIN;  // the end of the latest picture shown
    bool m_resetParser = false;
    bool m_dropping = false;
    bool m_droppingLeading = false;
    // Picture order counts already parsed while timing a picture after
    // damage, by offset: each picture goes through the parser once.
    std::deque<std::pair<std::int64_t, int>> m_orders;
    std::vector<std::uint8_t> m_peek;
    // By byte value: whether a video sample or an AAC or ALAC frame may
    // start with it (see NextStartWithin).
    std::array<bool, 256> m_startsWith{};
    std::uint64_t m_failedAllocation = 0;
};

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
