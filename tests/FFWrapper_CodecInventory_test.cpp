// SPDX-License-Identifier: MIT
// The codec inventory: one sorted line per entry of FFmpeg's registry.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

// Splits at line feeds; reports whether the text ended with one.
std::vector<std::string> Lines(const std::string& text, bool& endsWithLineFeed)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    endsWithLineFeed = start == text.size();
    return lines;
}

TEST(CodecInventory, OneSortedLinePerRegistryEntry)
{
    const std::string text = TraceFFCodecs();
    bool endsWithLineFeed = false;
    const std::vector<std::string> lines = Lines(text, endsWithLineFeed);
    EXPECT_TRUE(endsWithLineFeed) << "every line, the last included, ends with a line feed";

    std::size_t registry = 0;
    void* it = nullptr;
    while (av_codec_iterate(&it))
        ++registry;
    EXPECT_EQ(lines.size(), registry);
    // std::string's < is plain byte order: upper case first, no locale.
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    for (const std::string& line : lines)
        EXPECT_FALSE(line.empty());
}

TEST(CodecInventory, EachLineNamesACodecWithWhatItDoes)
{
    bool endsWithLineFeed = false;
    const std::vector<std::string> lines = Lines(TraceFFCodecs(), endsWithLineFeed);

    // What the registry offers, as name/role pairs.
    std::multiset<std::string> offered;
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it)) {
        if (av_codec_is_encoder(codec)) offered.insert(std::string(codec->name) + "/enc");
        if (av_codec_is_decoder(codec)) offered.insert(std::string(codec->name) + "/dec");
    }
    std::multiset<std::string> listed;
    for (const std::string& line : lines) {
        const std::size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::string role = line.substr(space + 1);
        ASSERT_TRUE(role == "enc" || role == "dec") << line;
        listed.insert(line.substr(0, space) + "/" + role);
    }
    EXPECT_EQ(listed, offered);

    // An encoder and a decoder of one name are two lines, dec first.
    const auto bmpDec = std::find(lines.begin(), lines.end(), "bmp dec");
    const auto bmpEnc = std::find(lines.begin(), lines.end(), "bmp enc");
    ASSERT_NE(bmpDec, lines.end());
    ASSERT_NE(bmpEnc, lines.end());
    EXPECT_EQ(bmpDec + 1, bmpEnc);
    // A name before any longer name it starts.
    const auto h264 = std::find(lines.begin(), lines.end(), "h264 dec");
    ASSERT_NE(h264, lines.end());
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        if (line->compare(0, 5, "h264_") == 0) {
            EXPECT_LT(h264, line) << *line;
        }
    }
}

}  // namespace
