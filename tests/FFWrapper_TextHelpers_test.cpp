// SPDX-License-Identifier: MIT
// The two text helpers: media type names and case-insensitive search.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include <string>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

// Both tests walk a table of cases and stream the failing input into the message. The name lookup
// must fall back to one fixed string for types without a name, and the search must return a
// position in the caller's own buffer, or null.
TEST(MediaTypeName, FFmpegsNamesAndAPlaceholder)
{
    struct Case {
        AVMediaType type;
        const char* name;
    };
    const Case cases[] = {
        {AVMEDIA_TYPE_VIDEO, "video"},
        {AVMEDIA_TYPE_AUDIO, "audio"},
        {AVMEDIA_TYPE_SUBTITLE, "subtitle"},
        {AVMEDIA_TYPE_DATA, "data"},
        {AVMEDIA_TYPE_ATTACHMENT, "attachment"},
        // FFmpeg names neither of these.
        {AVMEDIA_TYPE_UNKNOWN, "unknown"},
        {AVMEDIA_TYPE_NB, "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMediaTypeName(c.type), c.name) << c.type;
}

TEST(Stristr, FindsIgnoringCaseAndPointsIntoTheHaystack)
{
    struct Case {
        const char* haystack;
        const char* needle;
        int offset;  // -1: no match
    };
    // For "aAaB" and "AAB", index 0 matches two characters and fails on the third, so the search
    // has to retry from index 1, not after the partial match.
    const Case cases[] = {
        {"Hello World", "WORLD", 6},
        {"Hello World", "hello", 0},
        {"Hello World", "o w", 4},
        {"abc", "x", -1},
        {"abc", "abcd", -1},
        {"abc", "", 0},
        {"", "", 0},
        {"", "a", -1},
        {"aAaB", "AAB", 1},
        {"MiXeD 123 CaSe", "d 123 c", 4},
    };
    for (const Case& c : cases) {
        // Even when the string is empty, &haystack[0] is valid and points at the terminating null.
        std::string haystack = c.haystack;
        char* found = stristr(&haystack[0], c.needle);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr) << c.haystack << " / " << c.needle;
        } else {
            // This compares addresses, not text, so equal characters in another buffer would fail.
            EXPECT_EQ(found, &haystack[0] + c.offset) << c.haystack << " / " << c.needle;
        }
        EXPECT_EQ(haystack, c.haystack) << "the haystack is only read";
    }
}

}  // namespace
