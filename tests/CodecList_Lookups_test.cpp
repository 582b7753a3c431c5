// SPDX-License-Identifier: MIT
// Both codec lookups over the combined map, for every identifier and text
// they can meet, against what the map itself answers: a search of the map
// for identifiers, a walk in key order for texts (with the SSA rule first).
// A copy of the combined map is answered by searching it, so it serves as
// the reference for the thrown misses too.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "ExceptionFacts.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"

using Kelbrin::MapCodecs;

namespace {

// Identifiers: every key and its neighbours, every identifier FFmpeg
// describes, the edges of every block of 4096 values up to beyond the
// largest key, and the largest value the enumeration can hold (its
// enumerators need 18 bits).
std::set<int> IdentifiersToTry()
{
    std::set<int> ids{AV_CODEC_ID_WRAPPED_AVFRAME, (1 << 18) - 1};
    for (const auto& entry : Kelbrin::g_mapCodecs) {
        const int id = static_cast<int>(entry.first);
        ids.insert({id, id + 1});
        if (id > 0) ids.insert(id - 1);
    }
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
        ids.insert(static_cast<int>(d->id));
    const int largest = static_cast<int>(Kelbrin::g_mapCodecs.rbegin()->first);
    for (int block = 0; block * 4096 <= largest + 8192; ++block) {
        ids.insert({block * 4096, block * 4096 + 1, block * 4096 + 4095});
        if (block > 0) ids.insert(block * 4096 - 1);
    }
    return ids;
}

// Texts: every text of the four arrays (the second IFF_ILBM text too), and
// for each a near miss: other letter case, one character more or fewer, an
// embedded zero; and the empty text.
std::vector<std::string> TextsToTry()
{
    std::vector<std::string> texts{"", std::string(1, '\0')};
    const auto add = [&](const std::string& text) {
        texts.push_back(text);
        std::string flipped = text;
        for (char& c : flipped)
            c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                            : static_cast<char>(std::toupper(c));
        texts.push_back(flipped);
        texts.push_back(text + "x");
        texts.push_back(text + '\0');
        if (!text.empty()) texts.push_back(text.substr(0, text.size() - 1));
    };
    for (const auto& entry : Kelbrin::g_videoCodecs)
        add(entry.second);
    for (const auto& entry : Kelbrin::g_audioCodecs)
        add(entry.second);
    for (const auto& entry : Kelbrin::g_subtitleCodecs)
        add(entry.second);
    for (const auto& entry : Kelbrin::g_unknownCodecs)
        add(entry.second);
    return texts;
}

// The identifier a walk of `map` in key order finds for `text`.
std::optional<AVCodecID> Walk(const MapCodecs& map, const std::string& text)
{
    if (text == Kelbrin::Conf::IFormatCodecSubtitle::CODEC_ID_SSA) return AV_CODEC_ID_ASS;
    for (const auto& entry : map) {
        if (entry.second == text) return entry.first;
    }
    return std::nullopt;
}

void ExpectSameMiss(const test_support::ExceptionFacts& got, const test_support::ExceptionFacts& want)
{
    ASSERT_TRUE(want.thrown);
    EXPECT_TRUE(got.thrown);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.file, want.file);
    EXPECT_EQ(got.function, want.function);
    EXPECT_TRUE(got.hasCallStack);
}

TEST(CodecLookups, EveryIdentifierGivesTheMapsTextOrItsMiss)
{
    const MapCodecs& map = Kelbrin::g_mapCodecs;
    const MapCodecs copy = map;
    int found = 0;
    for (const int value : IdentifiersToTry()) {
        const AVCodecID id = static_cast<AVCodecID>(value);
        SCOPED_TRACE(value);
        const auto it = map.find(id);
        if (it != map.end()) {
            ++found;
            // The very string in the map, not an equal one elsewhere.
            EXPECT_EQ(&Kelbrin::CodecIDToTextID(id), &it->second);
            EXPECT_EQ(&Kelbrin::AVCodecIDToTextID(id, map), &it->second);
            EXPECT_EQ(&Kelbrin::AVCodecIDToTextID(id, copy), &copy.at(id));
            continue;
        }
        const auto want =
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::AVCodecIDToTextID(id, copy); });
        ExpectSameMiss(test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::CodecIDToTextID(id); }),
                       want);
        ExpectSameMiss(
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::AVCodecIDToTextID(id, map); }), want);
    }
    EXPECT_EQ(found, static_cast<int>(map.size())) << "every key was tried";
}

TEST(CodecLookups, EveryTextGivesTheWalksIdentifierOrItsMiss)
{
    const MapCodecs& map = Kelbrin::g_mapCodecs;
    const MapCodecs copy = map;
    std::set<std::string> found;
    for (const std::string& text : TextsToTry()) {
        SCOPED_TRACE("'" + text + "'");
        const std::optional<AVCodecID> want = Walk(map, text);
        if (want) {
            found.insert(text);
            EXPECT_EQ(Kelbrin::CodecIDFromTextID(text), *want);
            EXPECT_EQ(Kelbrin::AVCodecIDFromTextID(text, map), *want);
            EXPECT_EQ(Kelbrin::AVCodecIDFromTextID(text, copy), *want);
            continue;
        }
        const auto miss =
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::AVCodecIDFromTextID(text, copy); });
        ExpectSameMiss(test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::CodecIDFromTextID(text); }),
                       miss);
        ExpectSameMiss(
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::AVCodecIDFromTextID(text, map); }),
            miss);
    }
    // Exactly the map's texts were found: no near miss matched.
    std::set<std::string> texts;
    for (const auto& entry : map)
        texts.insert(entry.second);
    EXPECT_EQ(found, texts);
}

}  // namespace
