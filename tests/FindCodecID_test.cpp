// SPDX-License-Identifier: MIT
// Container tag lookups, with tags taken from FFmpeg's own tag tables, and
// the MP4 object-type table.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "ExceptionFacts.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/FindCodecID.h"

using Kelbrin::CodecIDToTextID;
using Kelbrin::Conf::IFormatCodec;
using Kelbrin::Proc::FindCodecAudioID;
using Kelbrin::Proc::FindCodecID;
using Kelbrin::Proc::FindCodecVideoID;
using Kelbrin::Proc::FindMP4CodecID;

namespace {

// The tag tables are opaque: FFmpeg answers for one table at a time.
AVCodecID IdIn(const AVCodecTag* table, unsigned int tag)
{
    // av_codec_get_id walks the list until it meets a null entry, so the single table is wrapped
    // together with a terminator. Without the null the search would run past the end of the array.
    const AVCodecTag* const list[] = {table, nullptr};
    return av_codec_get_id(list, tag);
}

// True as soon as the table maps the tag to some codec. That codec may still have no framework
// text, so cases that compare texts ask HasText instead.
bool Knows(const AVCodecTag* table, unsigned int tag)
{
    return IdIn(table, tag) != AV_CODEC_ID_NONE;
}

bool InCodecMap(AVCodecID id)
{
    return Kelbrin::g_mapCodecs.count(id) == 1;
}

// A codec the table knows and the framework has a text for.
bool HasText(AVCodecID id)
{
    // The explicit test for AV_CODEC_ID_NONE keeps a failed table lookup from counting as a codec,
    // even if the map has an entry for that id.
    return id != AV_CODEC_ID_NONE && InCodecMap(id);
}

const AVCodecTag* RiffVideo()
{
    return avformat_get_riff_video_tags();
}
const AVCodecTag* MovVideo()
{
    return avformat_get_mov_video_tags();
}
const AVCodecTag* RiffAudio()
{
    return avformat_get_riff_audio_tags();
}
const AVCodecTag* MovAudio()
{
    return avformat_get_mov_audio_tags();
}

// Every codec's first tag in each of the four tables, in FFmpeg's codec
// order; the cases below pick real tags from these.
const std::vector<unsigned int>& CandidateTags()
{
    // The lambda is called on the spot to initialise the static, so the tables are walked once, on
    // the first call, and later calls return the same vector.
    static const std::vector<unsigned int> tags = [] {
        std::vector<unsigned int> found;
        for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d)) {
            // One codec can add up to four tags, in this table order, and the same tag may be
            // stored more than once. Duplicates do no harm, because FindTag stops at the first
            // match.
            for (const AVCodecTag* table : {RiffVideo(), MovVideo(), RiffAudio(), MovAudio()}) {
                const AVCodecTag* const list[] = {table, nullptr};
                unsigned int tag = 0;
                // The return value, not the tag, tells whether the table has the codec. Only one
                // tag per codec and table is collected, so its further aliases are not candidates.
                if (av_codec_get_tag2(list, d->id, &tag)) found.push_back(tag);
            }
        }
        return found;
    }();
    return tags;
}

// The first real tag that `wanted` accepts, or false.
bool FindTag(const std::function<bool(unsigned int)>& wanted, unsigned int& found)
{
    // The fixed order makes the pick repeatable for a given FFmpeg build. On a miss `found` keeps
    // its old value, which is why callers assert the result before they use the tag.
    for (unsigned int tag : CandidateTags()) {
        if (wanted(tag)) {
            found = tag;
            return true;
        }
    }
    return false;
}

// Rebuilds the expected exception text, which is compared as a whole, so wording and punctuation
// must match exactly. Id 5 gives "Provided codec id (#5) is not found in list".
std::string IdMissDescription(AVCodecID id)
{
    return "Provided codec id (#" + std::to_string(static_cast<int>(id)) + ") is not found in list";
}

}  // namespace

TEST(FindCodecVideoID, AviFourccResolvesThroughRiffTable)
{
    unsigned int tag = 0;
    ASSERT_TRUE(FindTag([](unsigned int t) { return IdIn(RiffVideo(), t) == AV_CODEC_ID_H264; }, tag));
    EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_H264), FindCodecVideoID(tag));
    EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_H264), FindCodecID(tag));
}

TEST(FindCodecVideoID, QuickTimeOnlyTagFallsBackToMovTable)
{
    unsigned int tag = 0;
    // The tag must be missing from the RIFF table and lead to a codec with a text in the QuickTime
    // table, so the expected answer can come only from the second table.
    ASSERT_TRUE(FindTag([](unsigned int t) { return !Knows(RiffVideo(), t) && HasText(IdIn(MovVideo(), t)); }, tag));
    EXPECT_EQ(CodecIDToTextID(IdIn(MovVideo(), tag)), FindCodecVideoID(tag));
    EXPECT_EQ(CodecIDToTextID(IdIn(MovVideo(), tag)), FindCodecID(tag));
}

TEST(FindCodecVideoID, RiffTableWinsOverQuickTime)
{
    unsigned int tag = 0;
    ASSERT_TRUE(FindTag(
        [](unsigned int t) {
            const AVCodecID riff = IdIn(RiffVideo(), t);
            const AVCodecID mov = IdIn(MovVideo(), t);
            // HasText on both sides rules out a miss in either table, so the two tables really
            // disagree about the tag.
            return mov != riff && HasText(riff) && HasText(mov);
        },
        tag));
    // Different ids could still share one text. The next check would then pass whichever table was
    // asked first, so the texts themselves must differ.
    ASSERT_NE(CodecIDToTextID(IdIn(RiffVideo(), tag)), CodecIDToTextID(IdIn(MovVideo(), tag)));
    EXPECT_EQ(CodecIDToTextID(IdIn(RiffVideo(), tag)), FindCodecVideoID(tag));
}

TEST(FindCodecAudioID, WavTagsAndQuickTimeFallback)
{
    unsigned int wav = 0;
    // The RIFF audio table answers directly for this tag and the MP3 one; the last case below
    // needs the QuickTime audio table.
    ASSERT_TRUE(FindTag([](unsigned int t) { return IdIn(RiffAudio(), t) == AV_CODEC_ID_PCM_S16LE; }, wav));
    EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_PCM_S16LE), FindCodecAudioID(wav));

    unsigned int mp3 = 0;
    ASSERT_TRUE(FindTag([](unsigned int t) { return IdIn(RiffAudio(), t) == AV_CODEC_ID_MP3; }, mp3));
    EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_MP3), FindCodecAudioID(mp3));

    unsigned int quickTime = 0;
    ASSERT_TRUE(
        FindTag([](unsigned int t) { return !Knows(RiffAudio(), t) && HasText(IdIn(MovAudio(), t)); }, quickTime));
    EXPECT_EQ(CodecIDToTextID(IdIn(MovAudio(), quickTime)), FindCodecAudioID(quickTime));
}

TEST(FindCodecID, AudioOnlyTagFallsBackToAudioTables)
{
    unsigned int tag = 0;
    // Both video tables must miss the tag. If either knew it, FindCodecID would have a video
    // answer and never reach the audio lookup.
    ASSERT_TRUE(FindTag(
        [](unsigned int t) { return !Knows(RiffVideo(), t) && !Knows(MovVideo(), t) && HasText(IdIn(RiffAudio(), t)); },
        tag));
    const std::string& audio = CodecIDToTextID(IdIn(RiffAudio(), tag));
    // If the audio text were the none text, the checks below could not tell a successful fallback
    // from a plain miss.
    ASSERT_NE(IFormatCodec::CODEC_ID_NONE, audio);
    EXPECT_EQ(IFormatCodec::CODEC_ID_NONE, FindCodecVideoID(tag));
    EXPECT_EQ(audio, FindCodecAudioID(tag));
    EXPECT_EQ(audio, FindCodecID(tag));
}

// Small WAV format tags are also fourccs of the RIFF video table (tag 1 is
// both MSRLE and PCM_S16LE): the video answer stands.
TEST(FindCodecID, VideoAnswerWinsWhenBothKnowTheTag)
{
    unsigned int tag = 0;
    ASSERT_TRUE(FindTag(
        [](unsigned int t) {
            const AVCodecID video = IdIn(RiffVideo(), t);
            const AVCodecID audio = IdIn(RiffAudio(), t);
            return HasText(video) && HasText(audio) && video != audio;
        },
        tag));
    const std::string& video = CodecIDToTextID(IdIn(RiffVideo(), tag));
    // The audio lookup must give another text for this tag, so that the match below proves
    // FindCodecID took the video answer.
    ASSERT_NE(video, FindCodecAudioID(tag));
    EXPECT_EQ(video, FindCodecID(tag));
}

TEST(FindCodecID, TagNoTableKnowsGivesNoneText)
{
    // The starting tag is arbitrary. The loop moves on until all four tables miss, so the test
    // still holds if FFmpeg adds this tag. MKTAG puts its first character in the lowest byte, so
    // the first step turns 'Z' into '['.
    unsigned int tag = MKTAG('Z', 'q', '9', '#');
    while (Knows(RiffVideo(), tag) || Knows(MovVideo(), tag) || Knows(RiffAudio(), tag) || Knows(MovAudio(), tag)) {
        ++tag;
    }
    EXPECT_EQ(IFormatCodec::CODEC_ID_NONE, FindCodecVideoID(tag));
    EXPECT_EQ(IFormatCodec::CODEC_ID_NONE, FindCodecAudioID(tag));
    EXPECT_EQ(IFormatCodec::CODEC_ID_NONE, FindCodecID(tag));
}

// FFmpeg knows tags of codecs that have no framework text: the miss leaves
// as the text-table FormatException, and FindCodecID does not try audio.
TEST(FindCodecID, TagOfCodecWithoutTextThrows)
{
    unsigned int video = 0;
    // The predicate does not ask Knows. A tag the RIFF table lacks yields AV_CODEC_ID_NONE, and is
    // passed over only because the map has an entry for that id.
    ASSERT_TRUE(FindTag([](unsigned int t) { return !InCodecMap(IdIn(RiffVideo(), t)); }, video));
    const AVCodecID videoId = IdIn(RiffVideo(), video);
    // Wrapping both functions in std::function lets one loop check that the direct lookup and the
    // combined one report the same miss.
    for (const auto& lookup : {std::function<std::string(unsigned int)>(FindCodecVideoID),
                               std::function<std::string(unsigned int)>(FindCodecID)}) {
        const test_support::ExceptionFacts caught =
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { lookup(video); });
        // Ends the test here if nothing was thrown, since the description and function would then
        // have nothing to describe.
        ASSERT_TRUE(caught.thrown);
        EXPECT_EQ(IdMissDescription(videoId), caught.description);
        EXPECT_NE(std::string::npos, caught.function.find("AVCodecIDToTextID")) << caught.function;
    }

    unsigned int audio = 0;
    ASSERT_TRUE(FindTag(
        [](unsigned int t) {
            // FindCodecID looks at video first, so the tag has to be unknown to both video tables
            // before the audio miss can surface through it.
            return !Knows(RiffVideo(), t) && !Knows(MovVideo(), t) && !InCodecMap(IdIn(RiffAudio(), t));
        },
        audio));
    const AVCodecID audioId = IdIn(RiffAudio(), audio);
    for (const auto& lookup : {std::function<std::string(unsigned int)>(FindCodecAudioID),
                               std::function<std::string(unsigned int)>(FindCodecID)}) {
        const test_support::ExceptionFacts caught =
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { lookup(audio); });
        ASSERT_TRUE(caught.thrown);
        EXPECT_EQ(IdMissDescription(audioId), caught.description);
    }
}

TEST(FindMP4CodecID, EveryObjectType)
{
    // Each row pairs an object type with the codec whose text is expected. The comparison is
    // between texts, so every id listed here needs an entry in the codec map.
    struct Case {
        std::uint32_t objectType;
        AVCodecID id;
    };
    // Shadowed rows (MP4ALS under 0x40, MP2 under 0x69) never answer.
    const Case cases[] = {
        {0x08, AV_CODEC_ID_MOV_TEXT},     {0x20, AV_CODEC_ID_MPEG4},      {0x21, AV_CODEC_ID_H264},
        {0x23, AV_CODEC_ID_HEVC},         {0x40, AV_CODEC_ID_AAC},        {0x61, AV_CODEC_ID_MPEG2VIDEO},
        {0x60, AV_CODEC_ID_MPEG2VIDEO},   {0x62, AV_CODEC_ID_MPEG2VIDEO}, {0x63, AV_CODEC_ID_MPEG2VIDEO},
        {0x64, AV_CODEC_ID_MPEG2VIDEO},   {0x65, AV_CODEC_ID_MPEG2VIDEO}, {0x66, AV_CODEC_ID_AAC},
        {0x67, AV_CODEC_ID_AAC},          {0x68, AV_CODEC_ID_AAC},        {0x69, AV_CODEC_ID_MP3},
        {0x6A, AV_CODEC_ID_MPEG1VIDEO},   {0x6B, AV_CODEC_ID_MP3},        {0x6C, AV_CODEC_ID_MJPEG},
        {0x6D, AV_CODEC_ID_PNG},          {0x6E, AV_CODEC_ID_JPEG2000},   {0xA3, AV_CODEC_ID_VC1},
        {0xA4, AV_CODEC_ID_DIRAC},        {0xA5, AV_CODEC_ID_AC3},        {0xA6, AV_CODEC_ID_EAC3},
        {0xA9, AV_CODEC_ID_DTS},          {0xD0, AV_CODEC_ID_TSCC2},      {0xDD, AV_CODEC_ID_VORBIS},
        {0xE0, AV_CODEC_ID_DVD_SUBTITLE}, {0xE1, AV_CODEC_ID_QCELP},      {0x01, AV_CODEC_ID_MPEG4SYSTEMS},
        {0x02, AV_CODEC_ID_MPEG4SYSTEMS}, {0x00, AV_CODEC_ID_NONE},
    };
    for (const Case& c : cases) {
        // The trace prints the number in decimal, so a failure for 0x40 is reported under 64.
        SCOPED_TRACE(c.objectType);
        EXPECT_EQ(CodecIDToTextID(c.id), FindMP4CodecID(c.objectType));
    }
    // The two shadowed codecs are checked by name as well, so a change in table order shows up
    // even if the rows above are edited.
    EXPECT_NE(CodecIDToTextID(AV_CODEC_ID_MP4ALS), FindMP4CodecID(0x40));
    EXPECT_NE(CodecIDToTextID(AV_CODEC_ID_MP2), FindMP4CodecID(0x69));
    // Zero is a known object type with the none text as its answer, unlike an unknown type, which
    // gives an empty string.
    EXPECT_EQ(IFormatCodec::CODEC_ID_NONE, FindMP4CodecID(0));
    EXPECT_EQ(IFormatCodec::CODEC_ID_MPEG4SYSTEMS, FindMP4CodecID(0x01));
}

// Unknown object types answer "", never the CODEC_ID_NONE text; the whole
// 32 bits are compared.
TEST(FindMP4CodecID, UnknownObjectTypeGivesEmptyText)
{
    // Some values hide a known type in their low byte: 0x140 ends in 0x40 (AAC) and 0x80000020 in
    // 0x20 (MPEG-4). A lookup that cut the value to eight bits would answer for them.
    for (std::uint32_t objectType : {0xC0u, 0x03u, 0x22u, 0xFFu, 0x140u, 0x100u, 0x80000020u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(objectType);
        EXPECT_EQ("", FindMP4CodecID(objectType));
    }
}
