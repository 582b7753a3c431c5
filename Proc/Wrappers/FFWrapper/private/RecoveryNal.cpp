// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryNal.h"

#include <cstring>

namespace Kelbrin {
namespace Proc {
namespace recovery {

namespace {

// Reads Exp-Golomb codes from the start of a NAL unit's payload, skipping
// emulation prevention bytes.
class GolombReader {
public:
    GolombReader(const std::uint8_t* p, std::int64_t len) : m_p(p), m_len(len) {}

    /// The next ue(v); -1 where the payload ends first or the code is longer
    /// than any header field.
    int Ue()
    {
        int zeros = 0;
        for (;;) {
            const int bit = Bit();
            if (bit < 0 || zeros > 16) return -1;
            if (bit) break;
            ++zeros;
        }
        int value = 0;
        for (int i = 0; i < zeros; ++i) {
            const int bit = Bit();
            if (bit < 0) return -1;
            value = (value << 1) | bit;
        }
        return (1 << zeros) - 1 + value;
    }

private:
    int Bit()
    {
        if (m_bit == 8) {
            ++m_byte;
            m_bit = 0;
            if (m_byte >= 2 && m_byte < m_len && m_p[m_byte] == 3 && m_p[m_byte - 1] == 0 && m_p[m_byte - 2] == 0)
                ++m_byte;
        }
        if (m_byte >= m_len) return -1;
        return (m_p[m_byte] >> (7 - m_bit++)) & 1;
    }

    const std::uint8_t* m_p;
    std::int64_t m_len;
    std::int64_t m_byte = 0;
    int m_bit = 0;
};

// The slice kind and parameter set of an H.264 slice from the start of its
// header (first_mb_in_slice, slice_type, pic_parameter_set_id); false where
// they cannot be a slice's. A payload too short to say leaves them unknown.
bool ParseH264SliceHeader(const std::uint8_t* nal, std::int64_t len, int ref, NalInfo& n)
{
    GolombReader bits(nal + 1, len - 1);
    if (bits.Ue() < 0) return true;
    const int sliceType = bits.Ue();
    if (sliceType < 0) return true;
    if (sliceType > 9) return false;
    n.sliceKind = (ref != 0 ? kReferenceSliceKinds : 0) + sliceType % 5;
    const int pps = bits.Ue();
    if (pps > 255) return false;
    n.pps = pps;
    return true;
}

bool ParseH264Nal(const std::uint8_t* nal, std::int64_t len, NalInfo& n)
{
    using namespace h264;
    if (len < 1 || (nal[0] & 0x80)) return false;
    const int ref = (nal[0] >> 5) & 3;
    n.type = nal[0] & 31;
    n.vcl = n.type >= kSliceNonIdr && n.type <= kSliceIdr;
    n.key = n.type == kSliceIdr;
    n.anchorsOrder = n.vcl && ref != 0;
    switch (n.type) {
    case kSliceNonIdr:
    case kSliceDataA:
    case kSliceDataB:
    case kSliceDataC:
    case kSliceIdr:
        if (len < 2 || (n.type == kSliceIdr && ref == 0)) return false;
        n.auStart = (nal[1] & 0x80) != 0;  // first_mb_in_slice == 0
        // Data partitions B and C start with no slice header.
        return n.type == kSliceDataB || n.type == kSliceDataC || ParseH264SliceHeader(nal, len, ref, n);
    case kSei:
    case kAud:
        n.auStart = true;
        return ref == 0 && len >= 2;
    case kSps:
    case kPps:
        n.auStart = true;
        return ref != 0 && len >= 2;
    case kSpsExtension:
    case kPrefix:
    case kSubsetSps:
        n.auStart = true;
        return len >= 2;
    case kEndOfSequence:
    case kEndOfStream:
    case kFiller:
        return ref == 0;
    case kSliceAuxiliary:
    case kSliceExtension:
    case kSliceExtensionDepth:  // these follow the primary picture
        return len >= 2;
    default:
        return false;
    }
}

bool ParseHevcNal(const std::uint8_t* nal, std::int64_t len, NalInfo& n)
{
    using namespace hevc;
    if (len < 2 || (nal[0] & 0x80)) return false;
    n.type = (nal[0] >> 1) & 63;
    const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    const int temporalIdPlus1 = nal[1] & 7;
    if (layer != 0 || temporalIdPlus1 == 0) return false;
    n.key = n.type >= kBlaWLp && n.type <= kCraNut;
    n.vcl = n.type <= kRaslR || n.key;
    // Below the leading types, odd types are the sub-layer reference ones.
    n.anchorsOrder = n.vcl && temporalIdPlus1 == 1 && (n.key || (n.type < kRadlN && n.type % 2 == 1));
    if (n.vcl) {
        if (len < 3 || (n.key && temporalIdPlus1 != 1)) return false;
        n.auStart = (nal[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
        return true;
    }
    switch (n.type) {
    case kVps:
    case kSps:
    case kEndOfSequence:
    case kEndOfBitstream:
        n.auStart = n.type <= kSps;
        return temporalIdPlus1 == 1 && (n.type >= kEndOfSequence || len >= 3);
    case kPps:
    case kAud:
    case kSeiPrefix:
        n.auStart = true;
        return len >= 3;
    case kFiller:
    case kSeiSuffix:
        return len >= 3;
    default:
        return false;
    }
}

// Whether the slice's kind and parameter set are ones the rules allow
// (the reference's slices use).
bool SliceAllowed(const AccessUnitRules& rules, const NalInfo& n)
{
    if (n.sliceKind >= 0 && !((rules.sliceKinds >> n.sliceKind) & 1)) return false;
    if (n.pps >= 64) return rules.ppsIds == ~std::uint64_t(0);
    return n.pps < 0 || ((rules.ppsIds >> n.pps) & 1);
}

}  // namespace

bool ParseNal(Kind kind, const std::uint8_t* nal, std::int64_t len, NalInfo& n)
{
    return kind == Kind::H264 ? ParseH264Nal(nal, len, n) : ParseHevcNal(nal, len, n);
}

bool EscapedCleanly(const std::uint8_t* nal, std::int64_t len)
{
    if (nal[len - 1] == 0) return false;
    const std::uint8_t* p = nal;
    const std::uint8_t* const end = nal + len - 2;
    while (p < end) {
        const void* zero = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        if (!zero) return true;
        p = static_cast<const std::uint8_t*>(zero);
        if (p[1] == 0 && p[2] <= 2) return false;
        ++p;
    }
    return true;
}

AccessUnitRules RulesOf(const Track& t, std::int64_t maxNal)
{
    AccessUnitRules rules;
    rules.kind = t.kind;
    rules.lengthSize = t.lengthSize;
    rules.maxNal = maxNal;
    rules.nonVclTypes = t.nonVclTypes;
    rules.maxVcl = t.maxVcl;
    // A reference whose slices said nothing leaves them free.
    if (t.sliceKinds) rules.sliceKinds = t.sliceKinds;
    if (t.ppsIds) rules.ppsIds = t.ppsIds;
    return rules;
}

AccessUnit DelimitAccessUnit(const AccessUnitRules& rules, const std::uint8_t* p, std::int64_t avail)
{
    AccessUnit unit;
    std::int64_t off = 0;
    const int L = rules.lengthSize;
    while (avail - off > L) {
        const std::uint64_t len = ReadBE(p + off, L);
        if (len == 0 || len > static_cast<std::uint64_t>(rules.maxNal) ||
            len > static_cast<std::uint64_t>(avail - off - L)) {
            break;
        }
        const std::uint8_t* nal = p + off + L;
        NalInfo n;
        if (!ParseNal(rules.kind, nal, static_cast<std::int64_t>(len), n)) break;
        if (!n.vcl && !((rules.nonVclTypes >> n.type) & 1)) break;
        if (!SliceAllowed(rules, n)) break;
        // Parameter sets, SEI and the first slice lead an access unit; once
        // it has a slice, any of them starts the next one.
        if (unit.vcl == 0 ? !n.auStart : (n.auStart || (n.vcl && unit.vcl >= rules.maxVcl))) break;
        if (!EscapedCleanly(nal, static_cast<std::int64_t>(len))) break;
        if (n.sliceKind >= 0) unit.sliceKinds |= std::uint64_t(1) << n.sliceKind;
        // A set past those a mask holds leaves them all free.
        if (n.pps >= 0) unit.ppsIds |= n.pps < 64 ? std::uint64_t(1) << n.pps : ~std::uint64_t(0);
        if (n.vcl) {
            if (unit.vcl == 0) {
                unit.firstVclType = n.type;
                unit.anchorsOrder = n.anchorsOrder;
            }
            ++unit.vcl;
            unit.key = unit.key || n.key;
        } else {
            unit.nonVclTypes |= std::uint64_t(1) << n.type;
        }
        off += L + static_cast<std::int64_t>(len);
    }
    unit.length = unit.vcl > 0 ? off : 0;
    if (unit.length == 0) unit.key = false;
    return unit;
}

bool LeadsAccessUnit(const AccessUnitRules& rules, const std::uint8_t* p, std::int64_t avail)
{
    const int L = rules.lengthSize;
    if (avail <= L) return false;
    const std::uint64_t len = ReadBE(p, L);
    if (len == 0 || len > static_cast<std::uint64_t>(rules.maxNal) || len > static_cast<std::uint64_t>(avail - L))
        return false;
    NalInfo n;
    if (!ParseNal(rules.kind, p + L, static_cast<std::int64_t>(len), n)) return false;
    if (!n.vcl && !((rules.nonVclTypes >> n.type) & 1)) return false;
    return n.auStart && SliceAllowed(rules, n);
}

bool MayLeadWith(const AccessUnitRules& rules, std::uint8_t first)
{
    // A length no greater than the longest NAL unit has a top byte no
    // greater than that one's; a one-byte length is never 0.
    const int L = rules.lengthSize;
    if (L < 1 || L > 8 || rules.maxNal < 0) return true;
    const std::uint64_t top = static_cast<std::uint64_t>(rules.maxNal) >> (8 * (L - 1));
    return first <= top && (L > 1 || first != 0);
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
