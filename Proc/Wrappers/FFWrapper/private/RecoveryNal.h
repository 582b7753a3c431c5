// SPDX-License-Identifier: MIT
#pragma once

// The NAL unit rules that delimit H.264 and HEVC samples (access units) in
// length-prefixed data: each unit's header, length and payload checked (no
// start-code emulation, allowed types); an access unit ends where the next
// one starts. Private to the library: not installed.

#include <climits>
#include <cstdint>

#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

// H.264 nal_unit_type values.
namespace h264 {
enum NalType : int {
    kSliceNonIdr = 1,
    kSliceDataA = 2,
    kSliceDataB = 3,
    kSliceDataC = 4,
    kSliceIdr = 5,
    kSei = 6,
    kSps = 7,
    kPps = 8,
    kAud = 9,
    kEndOfSequence = 10,
    kEndOfStream = 11,
    kFiller = 12,
    kSpsExtension = 13,
    kPrefix = 14,
    kSubsetSps = 15,
    // 16 to 18 reserved
    kSliceAuxiliary = 19,
    kSliceExtension = 20,
    kSliceExtensionDepth = 21,
};
}  // namespace h264

// HEVC nal_unit_type values.
namespace hevc {
enum NalType : int {
    kTrailN = 0,   // first VCL type
    kRadlN = 6,    // leading pictures, decodable; RASL and RADL ones are sub-layer pictures
    kRaslN = 8,    // leading pictures that refer to pictures before their key picture
    kRaslR = 9,    // also the last sub-layer picture type in use; 10 to 15 reserved
    kBlaWLp = 16,  // first IRAP (key) type
    kCraNut = 21,  // last IRAP type in use; 22 to 31 reserved VCL types
    kVps = 32,
    kSps = 33,
    kPps = 34,
    kAud = 35,
    kEndOfSequence = 36,
    kEndOfBitstream = 37,
    kFiller = 38,
    kSeiPrefix = 39,
    kSeiSuffix = 40,
};
}  // namespace hevc

struct NalInfo {
    int type = 0;
    bool vcl = false;
    bool auStart = false;  // begins an access unit
    bool key = false;      // IDR (H.264), IRAP (HEVC)
    // A slice of a picture whose order count the next pictures' counts are
    // told from: H.264 a reference picture; HEVC one of temporal layer 0
    // that is no sub-layer non-reference or leading picture.
    bool anchorsOrder = false;
    // H.264 slices, where the header is long enough to say: whether the
    // picture is a reference one and the slice type (P, B, I, SP, SI), as
    // kReferenceSliceKinds * (nal_ref_idc != 0) + slice_type % 5; and the
    // picture parameter set. -1 for unknown.
    int sliceKind = -1;
    int pps = -1;
};

constexpr int kReferenceSliceKinds = 5;

// Checks a NAL unit header against the codec's rules and classifies it.
bool ParseNal(Kind kind, const std::uint8_t* nal, std::int64_t len, NalInfo& n);

// A NAL unit never holds 00 00 00, 00 00 01 or 00 00 02 (they are escaped)
// and never ends in a zero byte.
bool EscapedCleanly(const std::uint8_t* nal, std::int64_t len);

// What an access unit may hold.
struct AccessUnitRules {
    Kind kind = Kind::H264;
    int lengthSize = 4;
    std::int64_t maxNal = 0;
    std::uint64_t nonVclTypes = ~std::uint64_t(0);  // one bit per allowed non-VCL type
    int maxVcl = INT_MAX;                           // most slices in one picture
    // H.264: one bit per slice kind (see NalInfo) and per picture parameter
    // set the reference's slices use.
    std::uint64_t sliceKinds = ~std::uint64_t(0);
    std::uint64_t ppsIds = ~std::uint64_t(0);
};

// The rules a track's samples follow.
AccessUnitRules RulesOf(const Track& t, std::int64_t maxNal);

// What one access unit holds.
struct AccessUnit {
    std::int64_t length = 0;        // 0: none starts there
    bool key = false;               // a key picture's slice
    int firstVclType = -1;          // the type of its first slice
    bool anchorsOrder = false;      // its first slice's (see NalInfo)
    int vcl = 0;                    // slices
    std::uint64_t nonVclTypes = 0;  // one bit per non-VCL type in it
    std::uint64_t sliceKinds = 0;   // one bit per slice kind in it (H.264)
    std::uint64_t ppsIds = 0;       // one bit per picture parameter set its slices use (H.264)
};

// The access unit at p, as long as the rules let it run within `avail`.
AccessUnit DelimitAccessUnit(const AccessUnitRules& rules, const std::uint8_t* p, std::int64_t avail);

// Whether the first NAL unit at p could lead an access unit: its length
// fits `avail` and the rules, its header is one the rules allow. Less than
// DelimitAccessUnit: damage later in that unit does not change the answer.
bool LeadsAccessUnit(const AccessUnitRules& rules, const std::uint8_t* p, std::int64_t avail);

/// Whether an access unit LeadsAccessUnit takes may begin with the byte
/// `first` (the top byte of its first NAL unit's length): a test of one
/// byte that rules out most places before that call.
bool MayLeadWith(const AccessUnitRules& rules, std::uint8_t first);

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
