// Codec text-ID tables: the arrays and maps built at load time, both lookup
// directions, their misses and concat.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CodecTestHelpers.h"
#include "Conf/Int/FormatCodec.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"

using Kelbrin::MapCodecs;
using Kelbrin::Conf::IFormatCodec;
using Kelbrin::Conf::IFormatCodecAudio;
using Kelbrin::Conf::IFormatCodecSubtitle;
using Kelbrin::Conf::IFormatCodecVideo;

namespace {

typedef std::pair<AVCodecID, std::string> CodecEntry;

template <std::size_t N>
std::vector<CodecEntry> AsVector(const CodecEntry (&codecs)[N])
{
    return std::vector<CodecEntry>(codecs, codecs + N);
}

}  // namespace

TEST(CodecTables, Sizes)
{
    EXPECT_EQ(193u, std::extent<decltype(Kelbrin::g_videoCodecs)>::value);
    EXPECT_EQ(134u, std::extent<decltype(Kelbrin::g_audioCodecs)>::value);
    EXPECT_EQ(21u, std::extent<decltype(Kelbrin::g_subtitleCodecs)>::value);
    EXPECT_EQ(9u, std::extent<decltype(Kelbrin::g_unknownCodecs)>::value);

    EXPECT_EQ(192u, Kelbrin::g_mapVideoCodecs.size());
    EXPECT_EQ(134u, Kelbrin::g_mapAudioCodecs.size());
    EXPECT_EQ(21u, Kelbrin::g_mapSubtitleCodecs.size());
    EXPECT_EQ(9u, Kelbrin::g_mapUnknownCodecs.size());
    EXPECT_EQ(354u, Kelbrin::g_mapCodecs.size());

    EXPECT_EQ(&Kelbrin::g_mapVideoCodecs, &Kelbrin::GetFFVideoCodecsMap());
    EXPECT_EQ(&Kelbrin::g_mapAudioCodecs, &Kelbrin::GetFFAudioCodecsMap());
    EXPECT_EQ(&Kelbrin::g_mapSubtitleCodecs, &Kelbrin::GetFFSubtitleCodecsMap());
    EXPECT_EQ(&Kelbrin::g_mapCodecs, &Kelbrin::GetFFCodecsMap());
}

// Entries whose place or text is notable: the out-of-order identifiers, the
// renamed pairings, the repeated IFF_ILBM, and each array's ends.
TEST(CodecTables, ArrayEntriesInPlace)
{
    struct Case {
        const CodecEntry* array;
        std::size_t index;
        AVCodecID id;
        const std::string& text;
    };
    const Case cases[] = {
        {Kelbrin::g_videoCodecs, 0, AV_CODEC_ID_MPEG1VIDEO, IFormatCodecVideo::CODEC_ID_MPEG1VIDEO},
        {Kelbrin::g_videoCodecs, 27, AV_CODEC_ID_HEVC, IFormatCodecVideo::CODEC_ID_H265},
        {Kelbrin::g_videoCodecs, 28, AV_CODEC_ID_INDEO3, IFormatCodecVideo::CODEC_ID_INDEO3},
        {Kelbrin::g_videoCodecs, 56, AV_CODEC_ID_SNOW, IFormatCodecVideo::CODEC_ID_SNOW},
        {Kelbrin::g_videoCodecs, 63, AV_CODEC_ID_APNG, IFormatCodecVideo::CODEC_ID_APNG},
        {Kelbrin::g_videoCodecs, 138, AV_CODEC_ID_IFF_ILBM, IFormatCodecVideo::CODEC_ID_IFF_ILBM},
        {Kelbrin::g_videoCodecs, 139, AV_CODEC_ID_IFF_ILBM, IFormatCodecVideo::CODEC_ID_IFF_BYTERUN1},
        {Kelbrin::g_videoCodecs, 140, AV_CODEC_ID_KGV1, IFormatCodecVideo::CODEC_ID_KGV1},
        {Kelbrin::g_videoCodecs, 172, AV_CODEC_ID_ALIAS_PIX, IFormatCodecVideo::CODEC_ID_PIX},
        {Kelbrin::g_videoCodecs, 173, AV_CODEC_ID_Y41P, IFormatCodecVideo::CODEC_ID_Y41P},
        {Kelbrin::g_videoCodecs, 174, AV_CODEC_ID_ESCAPE130, IFormatCodecVideo::CODEC_ID_ESCAPE130},
        {Kelbrin::g_videoCodecs, 189, AV_CODEC_ID_AV1, IFormatCodecVideo::CODEC_ID_AV1},
        {Kelbrin::g_videoCodecs, 191, AV_CODEC_ID_HAP, IFormatCodecVideo::CODEC_ID_HAP},
        {Kelbrin::g_videoCodecs, 192, AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
        {Kelbrin::g_audioCodecs, 0, AV_CODEC_ID_PCM_S16LE, IFormatCodecAudio::CODEC_ID_PCM_S16LE},
        {Kelbrin::g_audioCodecs, 58, AV_CODEC_ID_ADPCM_VIMA, IFormatCodecAudio::CODEC_ID_VIMA},
        {Kelbrin::g_audioCodecs, 59, AV_CODEC_ID_AMR_NB, IFormatCodecAudio::CODEC_ID_AMR_NB},
        {Kelbrin::g_audioCodecs, 99, AV_CODEC_ID_METASOUND, IFormatCodecAudio::CODEC_ID_METASOUND},
        {Kelbrin::g_audioCodecs, 100, AV_CODEC_ID_APE, IFormatCodecAudio::CODEC_ID_APE},
        {Kelbrin::g_audioCodecs, 128, AV_CODEC_ID_FFWAVESYNTH, IFormatCodecAudio::CODEC_ID_FFWAVESYNTH},
        {Kelbrin::g_audioCodecs, 131, AV_CODEC_ID_PAF_AUDIO, IFormatCodecAudio::CODEC_ID_PAF_AUDIO},
        {Kelbrin::g_audioCodecs, 132, AV_CODEC_ID_OPUS, IFormatCodecAudio::CODEC_ID_OPUS},
        {Kelbrin::g_audioCodecs, 133, AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
        {Kelbrin::g_subtitleCodecs, 0, AV_CODEC_ID_DVD_SUBTITLE, IFormatCodecSubtitle::CODEC_ID_DVD_SUBTITLE},
        {Kelbrin::g_subtitleCodecs, 8, AV_CODEC_ID_SRT, IFormatCodecSubtitle::CODEC_ID_SRT},
        {Kelbrin::g_subtitleCodecs, 9, AV_CODEC_ID_MICRODVD, IFormatCodecSubtitle::CODEC_ID_MICRODVD},
        {Kelbrin::g_subtitleCodecs, 13, AV_CODEC_ID_REALTEXT, IFormatCodecSubtitle::CODEC_ID_REALTEXT},
        {Kelbrin::g_subtitleCodecs, 14, AV_CODEC_ID_SUBVIEWER, IFormatCodecSubtitle::CODEC_ID_SUBVIEWER},
        {Kelbrin::g_subtitleCodecs, 20, AV_CODEC_ID_ASS, IFormatCodecSubtitle::CODEC_ID_ASS},
        {Kelbrin::g_unknownCodecs, 0, AV_CODEC_ID_TTF, IFormatCodec::CODEC_ID_TTF},
        {Kelbrin::g_unknownCodecs, 7, AV_CODEC_ID_FFMETADATA, IFormatCodec::CODEC_ID_FFMETADATA},
        {Kelbrin::g_unknownCodecs, 8, AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.id, c.array[c.index].first) << "index " << c.index;
        EXPECT_EQ(c.text, c.array[c.index].second) << "index " << c.index;
    }
}

// Each array holds only its own media type (FFmpeg's descriptors say which,
// where FFmpeg still has one),
// and every host constant appears once: 357 elements, three of them the
// shared CODEC_ID_NONE, give 355 distinct non-empty texts.
TEST(CodecTables, ArraysHoldTheirCategoryAndDistinctTexts)
{
    struct Category {
        std::vector<CodecEntry> entries;
        AVMediaType type;
    };
    const Category categories[] = {
        {AsVector(Kelbrin::g_videoCodecs), AVMEDIA_TYPE_VIDEO},
        {AsVector(Kelbrin::g_audioCodecs), AVMEDIA_TYPE_AUDIO},
        {AsVector(Kelbrin::g_subtitleCodecs), AVMEDIA_TYPE_SUBTITLE},
    };
    for (const Category& category : categories) {
        for (const CodecEntry& entry : category.entries) {
            // PCM_ZORK, for one, has kept its identifier but lost its descriptor.
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get(entry.first);
            if (entry.first == AV_CODEC_ID_NONE || !descriptor) continue;
            EXPECT_EQ(category.type, descriptor->type) << descriptor->name << " paired with " << entry.second;
        }
    }
    for (const CodecEntry& entry : Kelbrin::g_unknownCodecs) {
        const AVMediaType type = avcodec_get_type(entry.first);
        EXPECT_TRUE(type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) << entry.second;
    }

    std::set<std::string> texts;
    std::size_t elements = 0;
    for (const std::vector<CodecEntry>& entries :
         {AsVector(Kelbrin::g_videoCodecs), AsVector(Kelbrin::g_audioCodecs), AsVector(Kelbrin::g_subtitleCodecs),
          AsVector(Kelbrin::g_unknownCodecs)}) {
        for (const CodecEntry& entry : entries) {
            EXPECT_FALSE(entry.second.empty()) << "identifier " << entry.first;
            texts.insert(entry.second);
            ++elements;
        }
    }
    EXPECT_EQ(357u, elements);
    EXPECT_EQ(355u, texts.size());
}

// Each map holds its array's identifiers with the first text for each; the
// combined map holds every category's entries unchanged.
TEST(CodecTables, MapsKeepFirstTextOfEachArray)
{
    struct Category {
        std::vector<CodecEntry> entries;
        const MapCodecs& map;
        bool hasNone;
    };
    const Category categories[] = {
        {AsVector(Kelbrin::g_videoCodecs), Kelbrin::g_mapVideoCodecs, true},
        {AsVector(Kelbrin::g_audioCodecs), Kelbrin::g_mapAudioCodecs, true},
        {AsVector(Kelbrin::g_subtitleCodecs), Kelbrin::g_mapSubtitleCodecs, false},
        {AsVector(Kelbrin::g_unknownCodecs), Kelbrin::g_mapUnknownCodecs, true},
    };
    std::size_t categoryEntries = 0;
    for (const Category& category : categories) {
        std::set<AVCodecID> seen;
        for (const CodecEntry& entry : category.entries) {
            if (!seen.insert(entry.first).second) continue;
            ASSERT_EQ(1u, category.map.count(entry.first)) << entry.second;
            EXPECT_EQ(entry.second, category.map.at(entry.first));
        }
        EXPECT_EQ(seen.size(), category.map.size());
        EXPECT_EQ(category.hasNone, category.map.count(AV_CODEC_ID_NONE) == 1);
        for (const auto& entry : category.map) {
            ASSERT_EQ(1u, Kelbrin::g_mapCodecs.count(entry.first)) << entry.second;
            EXPECT_EQ(entry.second, Kelbrin::g_mapCodecs.at(entry.first));
        }
        categoryEntries += category.map.size();
    }
    // Key 0 is the only one held by more than one category (three of them).
    EXPECT_EQ(categoryEntries - 2, Kelbrin::g_mapCodecs.size());
    EXPECT_EQ(IFormatCodecVideo::CODEC_ID_IFF_ILBM, Kelbrin::g_mapVideoCodecs.at(AV_CODEC_ID_IFF_ILBM));
    EXPECT_EQ(IFormatCodec::CODEC_ID_NONE, Kelbrin::g_mapCodecs.at(AV_CODEC_ID_NONE));
}

TEST(CodecTextId, EveryEntryRoundTrips)
{
    for (const auto& entry : Kelbrin::g_mapCodecs) {
        SCOPED_TRACE(entry.second);
        EXPECT_EQ(entry.second, Kelbrin::CodecIDToTextID(entry.first));
        if (entry.first == AV_CODEC_ID_SSA) continue;  // the one text read as another codec
        EXPECT_EQ(entry.first, Kelbrin::CodecIDFromTextID(entry.second));
    }
}

TEST(CodecTextId, ToTextReturnsTheStoredText)
{
    const std::string& text = Kelbrin::AVCodecIDToTextID(AV_CODEC_ID_H264, Kelbrin::g_mapVideoCodecs);
    EXPECT_EQ(&Kelbrin::g_mapVideoCodecs.at(AV_CODEC_ID_H264), &text);
    EXPECT_EQ(&Kelbrin::g_mapCodecs.at(AV_CODEC_ID_NONE), &Kelbrin::CodecIDToTextID(AV_CODEC_ID_NONE));
}

TEST(CodecTextId, RenamedPairingsBothWays)
{
    struct Case {
        AVCodecID id;
        const std::string& text;
    };
    const Case cases[] = {
        {AV_CODEC_ID_HEVC, IFormatCodecVideo::CODEC_ID_H265},
        {AV_CODEC_ID_ALIAS_PIX, IFormatCodecVideo::CODEC_ID_PIX},
        {AV_CODEC_ID_ADPCM_VIMA, IFormatCodecAudio::CODEC_ID_VIMA},
        {AV_CODEC_ID_IFF_ILBM, IFormatCodecVideo::CODEC_ID_IFF_ILBM},
        {AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, Kelbrin::CodecIDToTextID(c.id));
        EXPECT_EQ(c.id, Kelbrin::CodecIDFromTextID(c.text));
    }
    EXPECT_EQ(AV_CODEC_ID_HEVC,
              Kelbrin::AVCodecIDFromTextID(IFormatCodecVideo::CODEC_ID_H265, Kelbrin::GetFFVideoCodecsMap()));
    EXPECT_EQ(AV_CODEC_ID_ADPCM_VIMA,
              Kelbrin::AVCodecIDFromTextID(IFormatCodecAudio::CODEC_ID_VIMA, Kelbrin::GetFFAudioCodecsMap()));
}

// SSA text gives ASS whatever map is searched, even one that holds neither.
TEST(CodecTextId, SsaTextGivesAssFromAnyMap)
{
    const MapCodecs empty;
    const MapCodecs* maps[] = {&Kelbrin::g_mapCodecs,         &Kelbrin::g_mapVideoCodecs,   &Kelbrin::g_mapAudioCodecs,
                               &Kelbrin::g_mapSubtitleCodecs, &Kelbrin::g_mapUnknownCodecs, &empty};
    for (const MapCodecs* map : maps) {
        EXPECT_EQ(AV_CODEC_ID_ASS, Kelbrin::AVCodecIDFromTextID(IFormatCodecSubtitle::CODEC_ID_SSA, *map));
    }
    EXPECT_EQ(AV_CODEC_ID_ASS, Kelbrin::CodecIDFromTextID(IFormatCodecSubtitle::CODEC_ID_SSA));
    EXPECT_EQ(IFormatCodecSubtitle::CODEC_ID_SSA, Kelbrin::CodecIDToTextID(AV_CODEC_ID_SSA));
    EXPECT_EQ(IFormatCodecSubtitle::CODEC_ID_ASS, Kelbrin::CodecIDToTextID(AV_CODEC_ID_ASS));
    EXPECT_EQ(AV_CODEC_ID_ASS, Kelbrin::CodecIDFromTextID(IFormatCodecSubtitle::CODEC_ID_ASS));
}

TEST(CodecTextId, IdMissThrowsFormatException)
{
    struct Case {
        AVCodecID id;
        const MapCodecs& map;
        std::string description;
    };
    const MapCodecs empty;
    const Case cases[] = {
        {AV_CODEC_ID_WRAPPED_AVFRAME, Kelbrin::g_mapCodecs, "Provided codec id (#135169) is not found in list"},
        {AV_CODEC_ID_NONE, Kelbrin::GetFFSubtitleCodecsMap(), "Provided codec id (#0) is not found in list"},
        {AV_CODEC_ID_STL, Kelbrin::g_mapCodecs,
         "Provided codec id (#" + std::to_string(AV_CODEC_ID_STL) + ") is not found in list"},
        {AV_CODEC_ID_H264, Kelbrin::g_mapAudioCodecs, "Provided codec id (#27) is not found in list"},
        {AV_CODEC_ID_H264, empty, "Provided codec id (#27) is not found in list"},
        // No codec of FFmpeg's has this number (it stays inside the enum's range).
        {static_cast<AVCodecID>(200000), Kelbrin::g_mapCodecs, "Provided codec id (#200000) is not found in list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const codec_test::CaughtFormatException caught =
            codec_test::CatchFormatException([&] { Kelbrin::AVCodecIDToTextID(c.id, c.map); });
        ASSERT_TRUE(caught.thrown);
        EXPECT_EQ(c.description, caught.description);
        EXPECT_TRUE(caught.hasCallStack);
        EXPECT_NE(std::string::npos, caught.file.find("Proc/Wrappers/FFWrapper/CodecList")) << caught.file;
        EXPECT_NE(std::string::npos, caught.function.find("AVCodecIDToTextID")) << caught.function;
    }
    const codec_test::CaughtFormatException viaGlobal =
        codec_test::CatchFormatException([] { Kelbrin::CodecIDToTextID(AV_CODEC_ID_WRAPPED_AVFRAME); });
    ASSERT_TRUE(viaGlobal.thrown);
    EXPECT_EQ("Provided codec id (#135169) is not found in list", viaGlobal.description);
}

TEST(CodecTextId, TextMissThrowsFormatExceptionQuotingTheText)
{
    std::string upper = IFormatCodecVideo::CODEC_ID_H265;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_NE(upper, IFormatCodecVideo::CODEC_ID_H265);
    const std::string withNul = IFormatCodecVideo::CODEC_ID_H264 + std::string(1, '\0');
    const std::string cases[] = {
        upper,
        IFormatCodecVideo::CODEC_ID_IFF_BYTERUN1,
        IFormatCodecVideo::CODEC_ID_H264 + " ",
        IFormatCodecVideo::CODEC_ID_H264.substr(0, IFormatCodecVideo::CODEC_ID_H264.size() - 1),
        withNul,
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const codec_test::CaughtFormatException caught =
            codec_test::CatchFormatException([&] { Kelbrin::CodecIDFromTextID(text); });
        ASSERT_TRUE(caught.thrown);
        EXPECT_EQ("Provided codec textID ('" + text + "') is not found in list", caught.description);
        EXPECT_TRUE(caught.hasCallStack);
        EXPECT_NE(std::string::npos, caught.file.find("Proc/Wrappers/FFWrapper/CodecList")) << caught.file;
        EXPECT_NE(std::string::npos, caught.function.find("AVCodecIDFromTextID")) << caught.function;
    }
    // A text known to one category is a miss in another.
    EXPECT_TRUE(codec_test::CatchFormatException([] {
                    Kelbrin::AVCodecIDFromTextID(IFormatCodecVideo::CODEC_ID_H264, Kelbrin::g_mapAudioCodecs);
                }).thrown);
}

TEST(Concat, FirstArgumentWinsAndArgumentsStayUnchanged)
{
    const MapCodecs first = {{AV_CODEC_ID_H264, "first h264"}, {AV_CODEC_ID_AAC, "first aac"}};
    const MapCodecs second = {{AV_CODEC_ID_AAC, "second aac"}, {AV_CODEC_ID_MP3, "second mp3"}};
    const MapCodecs firstBefore = first;
    const MapCodecs secondBefore = second;

    const MapCodecs joined = Kelbrin::concat(first, second);
    EXPECT_EQ(
        (MapCodecs{{AV_CODEC_ID_H264, "first h264"}, {AV_CODEC_ID_AAC, "first aac"}, {AV_CODEC_ID_MP3, "second mp3"}}),
        joined);
    const MapCodecs swapped = Kelbrin::concat(second, first);
    EXPECT_EQ(
        (MapCodecs{{AV_CODEC_ID_H264, "first h264"}, {AV_CODEC_ID_AAC, "second aac"}, {AV_CODEC_ID_MP3, "second mp3"}}),
        swapped);
    EXPECT_EQ(firstBefore, first);
    EXPECT_EQ(secondBefore, second);

    EXPECT_EQ(first, Kelbrin::concat(first, first));
    EXPECT_EQ(first, Kelbrin::concat(first, MapCodecs()));
    EXPECT_EQ(second, Kelbrin::concat(MapCodecs(), second));
    EXPECT_TRUE(Kelbrin::concat(MapCodecs(), MapCodecs()).empty());
}

// The combined map is what concat of the four category maps gives.
TEST(Concat, RebuildsTheCombinedMap)
{
    EXPECT_EQ(Kelbrin::g_mapCodecs,
              Kelbrin::concat(Kelbrin::concat(Kelbrin::g_mapVideoCodecs, Kelbrin::g_mapAudioCodecs),
                              Kelbrin::concat(Kelbrin::g_mapSubtitleCodecs, Kelbrin::g_mapUnknownCodecs)));
}

// Lookups share only read-only tables; many threads at once must agree.
TEST(CodecTextId, ConcurrentLookupsAgree)
{
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&mismatches, t] {
            for (int round = 0; round < 20; ++round) {
                for (const auto& entry : Kelbrin::GetFFCodecsMap()) {
                    if (Kelbrin::CodecIDToTextID(entry.first) != entry.second) ++mismatches[t];
                    const AVCodecID expected = entry.first == AV_CODEC_ID_SSA ? AV_CODEC_ID_ASS : entry.first;
                    if (Kelbrin::CodecIDFromTextID(entry.second) != expected) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(0, count);
}
