// SPDX-License-Identifier: MIT
// The NAL unit rules that delimit H.264 and HEVC samples in a recording
// without its index: which headers pass, where an access unit ends, and what
// an access unit may hold under a reference's rules.

#include "Proc/Wrappers/FFWrapper/private/RecoveryNal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Kelbrin::Proc::recovery;
using Bytes = std::vector<std::uint8_t>;

// One NAL unit of `header` bytes and a payload of 0x55 bytes, 4-byte length
// first.
Bytes Nal(const Bytes& header, std::size_t payload = 8)
{
    const std::size_t size = header.size() + payload;
    // The 4 extra bytes hold the length, which counts the header and payload but not itself. With
    // a 2-byte header and the default payload, size is 10 and the whole unit takes 14 bytes.
    Bytes out(4 + size, 0x55);
    out[0] = out[1] = out[2] = 0;
    // Only the lowest of the four big-endian length bytes is filled, so header and payload
    // together must stay at or below 255 bytes.
    out[3] = static_cast<std::uint8_t>(size);
    std::copy(header.begin(), header.end(), out.begin() + 4);
    return out;
}

// Lays the units end to end in argument order with nothing between them; each part's own length is
// what marks where the next begins.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(RecoveryNal, HeadersFollowTheCodecsRules)
{
    struct Case {
        const char* name;
        Kind kind;
        Bytes nal;
        bool valid;
        int type;
        bool vcl, auStart, key;
    };
    // The bytes are picked bit by bit. In H.264, 0x65 is a clear forbidden bit, nal_ref_idc 3 and
    // type 5, and the leading 1 bit of 0x88 codes first macroblock 0, so the slice opens a
    // picture; 0x10 starts with zeros and codes a later macroblock. In HEVC, the type is bits 1 to
    // 6 of the first byte, so 0x26 gives 19, and the top bit of the third byte marks a picture's
    // first slice.
    const Case cases[] = {
        {"H.264 IDR slice, first in picture", Kind::H264, {0x65, 0x88, 1}, true, h264::kSliceIdr, true, true, true},
        {"H.264 IDR slice with nal_ref_idc 0", Kind::H264, {0x05, 0x88, 1}, false, h264::kSliceIdr, true, false, true},
        {"H.264 later slice of a picture", Kind::H264, {0x41, 0x10, 1}, true, h264::kSliceNonIdr, true, false, false},
        {"H.264 SPS", Kind::H264, {0x67, 0x64, 1}, true, h264::kSps, false, true, false},
        {"H.264 SPS without nal_ref_idc", Kind::H264, {0x07, 0x64, 1}, false, h264::kSps, false, true, false},
        {"H.264 SEI with nal_ref_idc", Kind::H264, {0x26, 0x05, 1}, false, h264::kSei, false, true, false},
        {"H.264 forbidden bit", Kind::H264, {0xe5, 0x88, 1}, false, 0, false, false, false},
        {"H.264 reserved type 16", Kind::H264, {0x10, 0x88, 1}, false, 16, false, false, false},
        {"H.264 auxiliary slice", Kind::H264, {0x13, 0x88, 1}, true, h264::kSliceAuxiliary, false, false, false},
        {"HEVC IDR slice", Kind::HEVC, {0x26, 0x01, 0x80}, true, 19, true, true, true},
        {"HEVC IDR slice in a higher temporal layer", Kind::HEVC, {0x26, 0x02, 0x80}, false, 19, true, false, true},
        {"HEVC trailing picture, not first slice", Kind::HEVC, {0x02, 0x01, 0x00}, true, 1, true, false, false},
        {"HEVC VPS", Kind::HEVC, {0x40, 0x01, 0x0c}, true, hevc::kVps, false, true, false},
        {"HEVC suffix SEI", Kind::HEVC, {0x50, 0x01, 0x05}, true, hevc::kSeiSuffix, false, false, false},
        {"HEVC nuh_layer_id 1", Kind::HEVC, {0x26, 0x09, 0x80}, false, 19, false, false, false},
        {"HEVC temporal id plus 1 of 0", Kind::HEVC, {0x26, 0x00, 0x80}, false, 19, false, false, false},
        {"HEVC reserved type 41", Kind::HEVC, {0x52, 0x01, 0x05}, false, 41, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NalInfo n;
        EXPECT_EQ(ParseNal(c.kind, c.nal.data(), static_cast<std::int64_t>(c.nal.size()), n), c.valid);
        // A rejected header promises nothing about the other fields, so in rows with valid false
        // the type and flag columns are not compared.
        if (!c.valid) continue;
        EXPECT_EQ(n.type, c.type);
        EXPECT_EQ(n.vcl, c.vcl);
        EXPECT_EQ(n.auStart, c.auStart);
        EXPECT_EQ(n.key, c.key);
    }
}

TEST(RecoveryNal, EscapedPayloadHoldsNoStartCode)
{
    // Two zero bytes followed by 0, 1 or 2 must not appear inside a unit, and a unit must not end
    // in a zero byte. A single zero before a 1 is allowed, as the last row shows.
    const struct {
        Bytes nal;
        bool clean;
    } cases[] = {
        {{0x65, 0x00, 0x00, 0x03, 0x01, 0x7f}, true},  // emulation prevention byte
        {{0x65, 0x00, 0x00, 0x01, 0x7f}, false},
        {{0x65, 0x00, 0x00, 0x02, 0x7f}, false},
        {{0x65, 0x00, 0x00, 0x00, 0x7f}, false},
        {{0x65, 0x88, 0x84, 0x00}, false},  // ends in a zero byte
        {{0x65, 0x00, 0x00}, false},
        {{0x65, 0x00, 0x01}, true},
    };
    // The rows have no names, so a failure prints the unit's size as a hint to which one it was.
    for (const auto& c : cases)
        EXPECT_EQ(EscapedCleanly(c.nal.data(), static_cast<std::int64_t>(c.nal.size())), c.clean) << c.nal.size();
}

TEST(RecoveryNal, AnAccessUnitEndsWhereTheNextStarts)
{
    const Bytes sps = Nal({0x67, 0x64});
    const Bytes pps = Nal({0x68, 0xee});
    const Bytes idr = Nal({0x65, 0x88});
    const Bytes idrSecondSlice = Nal({0x65, 0x10});
    const Bytes pSlice = Nal({0x41, 0x9a});
    const Bytes aud = Nal({0x09, 0xf0});
    // Four units of 14 bytes make 56 bytes with two slices. The second slice does not start a
    // picture, so it belongs to the same access unit as the first.
    const Bytes key = Join({sps, pps, idr, idrSecondSlice});
    const std::int64_t keyLength = static_cast<std::int64_t>(key.size());

    AccessUnitRules all;  // every type, any number of slices
    all.kind = Kind::H264;
    all.maxNal = 1 << 20;
    AccessUnitRules reference = all;  // what a reference with SPS, PPS and two slices allows
    // One bit per NAL unit type, set for each non-slice type that may appear.
    reference.nonVclTypes = (1u << h264::kSps) | (1u << h264::kPps);
    reference.maxVcl = 2;
    AccessUnitRules oneSlice = reference;
    oneSlice.maxVcl = 1;
    AccessUnitRules noSps = reference;
    noSps.nonVclTypes = 1u << h264::kPps;
    AccessUnitRules shortNal = all;
    // Every unit built here declares at least 10 bytes, so a bound of 4 refuses the very first
    // one.
    shortNal.maxNal = 4;
    // A reference whose pictures are all reference ones, of P and I slices,
    // on picture parameter sets 0 and 1 (the idr above has set 1, pSlice 0).
    AccessUnitRules refSlices = all;
    // The bits above kReferenceSliceKinds are indexed by slice type, 0 for P and 2 for I. The
    // slices code types 5 and 7, which H.264 defines as the same kinds, so they match these bits.
    refSlices.sliceKinds = (1u << (kReferenceSliceKinds + 0)) | (1u << (kReferenceSliceKinds + 2));
    // A bit mask of set ids: 3 is bits 0 and 1, so set 2 is outside it.
    refSlices.ppsIds = 3;
    const Bytes nonReferenceP = Nal({0x01, 0x9a});
    // After the 1 bit for macroblock 0, 0x99 holds 00110, slice type 5, and leaves the bits 01.
    // With the top bit of 0xd5 they form 011, which codes parameter set 2.
    const Bytes pOnSet2 = Nal({0x41, 0x99, 0xd5});
    // In 0x8b the seven bits after the first are 0001011, which code 10, one past the highest
    // slice type, 9.
    const Bytes sliceType10 = Nal({0x41, 0x8b});

    struct Case {
        const char* name;
        // Held by reference, so the rule sets above must outlive the table.
        const AccessUnitRules& rules;
        Bytes data;
        std::int64_t length;
        bool key;
        int vcl;
    };
    // Length 0 means that no access unit starts at the data. A limit reached after a slice ends
    // the unit instead of refusing it: oneSlice yields 56 - 14 = 42 bytes, still a key picture.
    // The delimiter is not among reference's types, yet it does no harm, because it already
    // belongs to the next access unit.
    const Case cases[] = {
        {"a key picture before a picture", all, Join({key, pSlice}), keyLength, true, 2},
        {"a key picture before an access unit delimiter", reference, Join({key, aud, pSlice}), keyLength, true, 2},
        {"a picture alone", all, pSlice, static_cast<std::int64_t>(pSlice.size()), false, 1},
        {"slices past the reference's most", oneSlice, key,
         keyLength - static_cast<std::int64_t>(idrSecondSlice.size()), true, 1},
        {"a type the reference does not use", noSps, key, 0, false, 0},
        {"parameter sets without a slice", all, Join({sps, pps}), 0, false, 0},
        {"a later slice first", all, Join({idrSecondSlice, pSlice}), 0, false, 0},
        {"a NAL unit longer than any may be", shortNal, key, 0, false, 0},
        {"a length past the data", all, Bytes(idr.begin(), idr.end() - 1), 0, false, 0},
        {"a zero length", all, Join({Bytes{0, 0, 0, 0}, idr}), 0, false, 0},
        {"slices of the reference's kinds and sets", refSlices, Join({idr, pSlice}),
         static_cast<std::int64_t>(idr.size()), true, 1},
        {"a slice kind the reference does not use", refSlices, nonReferenceP, 0, false, 0},
        {"a picture parameter set the reference does not use", refSlices, pOnSet2, 0, false, 0},
        {"a slice type no slice has", all, sliceType10, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccessUnit unit = DelimitAccessUnit(c.rules, c.data.data(), static_cast<std::int64_t>(c.data.size()));
        EXPECT_EQ(unit.length, c.length);
        EXPECT_EQ(unit.key, c.key);
        EXPECT_EQ(unit.vcl, c.vcl);
    }
    // The result also reports which non-slice types the unit held, in the same bit form as the
    // rules' mask.
    const AccessUnit unit = DelimitAccessUnit(all, key.data(), keyLength);
    EXPECT_EQ(unit.nonVclTypes, (1u << h264::kSps) | (1u << h264::kPps));
}

// The one-byte test the walk makes before LeadsAccessUnit: it may pass bytes
// that lead nothing, but never one that leads an access unit.
TEST(RecoveryNal, TheFirstByteRulesOutNoAccessUnit)
{
    struct Case {
        const char* name;
        int lengthSize;
        std::int64_t maxNal;
        std::uint8_t first;
        bool may;
    };
    // The bound is the first big-endian byte of maxNal written in lengthSize bytes: 0x1234567 in
    // four bytes starts with 0x01, so 0x02 is too much. A first byte of 0 passes for longer
    // lengths, as later bytes may be nonzero, but with a 1-byte length it is the whole length and
    // fails.
    const Case cases[] = {
        {"4-byte length, top byte 0", 4, 0x123456, 0x00, true},
        {"4-byte length, top byte past the longest's", 4, 0x123456, 0x01, false},
        {"4-byte length, NAL units of up to 16 MB", 4, 0x1234567, 0x01, true},
        {"4-byte length, past those", 4, 0x1234567, 0x02, false},
        {"2-byte length, the longest's top byte", 2, 0x1234, 0x12, true},
        {"2-byte length, one past it", 2, 0x1234, 0x13, false},
        {"1-byte length of 0", 1, 0x40, 0x00, false},
        {"1-byte length, the longest", 1, 0x40, 0x40, true},
        {"1-byte length, longer", 1, 0x40, 0x41, false},
        {"1-byte length, any with no bound below", 1, 0x1000, 0xff, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessUnitRules rules;
        rules.lengthSize = c.lengthSize;
        rules.maxNal = c.maxNal;
        EXPECT_EQ(MayLeadWith(rules, c.first), c.may);
    }

    // Every access unit LeadsAccessUnit takes passes: a key picture whose
    // first length is each size up to the longest allowed, under each
    // length size.
    for (const int size : {1, 2, 4}) {
        for (const std::int64_t length : {std::int64_t(6), std::int64_t(255), std::int64_t(256), std::int64_t(70000)}) {
            // A length that does not fit the prefix would be cut when written, so 256 is tried
            // with 2 and 4 bytes only, and 70000 with 4.
            if (size == 1 && length > 255) continue;
            if (size == 2 && length > 0xffff) continue;
            SCOPED_TRACE("length size " + std::to_string(size) + ", NAL unit of " + std::to_string(length));
            Bytes unit(static_cast<std::size_t>(size + length), 0x55);
            // Writes the length highest byte first: 256 in two bytes becomes 0x01 0x00.
            for (int i = 0; i < size; ++i)
                unit[i] = static_cast<std::uint8_t>(length >> (8 * (size - 1 - i)));
            unit[size] = 0x65;
            unit[size + 1] = 0x88;
            AccessUnitRules rules;
            rules.kind = Kind::H264;
            rules.lengthSize = size;
            // The bound equals the unit's own length, so the first byte sits exactly at the
            // highest value allowed and an off-by-one in the test would show.
            rules.maxNal = length;
            // Asserted first, because the check below means something only for data that really
            // leads an access unit.
            ASSERT_TRUE(LeadsAccessUnit(rules, unit.data(), static_cast<std::int64_t>(unit.size())));
            EXPECT_TRUE(MayLeadWith(rules, unit[0]));
        }
    }
}

}  // namespace
