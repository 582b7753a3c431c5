// SPDX-License-Identifier: MIT
// ctest label: concurrency
// FFmpeg error codes as text: the library's own table first, then the
// system's text for the error number, then a fixed fallback.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <climits>
#include <cstring>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

// The whole string is compared, so a text from the table must come back without the numeric code
// that the system's texts carry.
TEST(ErrorText, TableCodesGiveTheLibrarysText)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
        {AVERROR_BUG, "Internal bug, should not have happened"},
        {AVERROR_BUG2, "Internal bug, should not have happened"},
        {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
        {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
        {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
        {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
        {AVERROR_EOF, "End of file"},
        {AVERROR_EXIT, "Immediate exit requested"},
        {AVERROR_EXTERNAL, "Generic error in an external library"},
        {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
        {AVERROR_OPTION_NOT_FOUND, "Option not found"},
        {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
        {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
        {AVERROR_UNKNOWN, "Unknown error occurred"},
        // Not the system's texts for ENOMEM and EINVAL.
        {AVERROR(ENOMEM), "Out of memory"},
        {AVERROR(EINVAL), "Invalid parameters"},
    };
    // The code is added to the failure message because the text alone is ambiguous: AVERROR_BUG
    // and AVERROR_BUG2 share one.
    for (const Case& c : cases) {
        EXPECT_EQ(GetErrorDescriptionFFMPEG(c.code), c.text) << c.code;
    }
}

TEST(ErrorText, OtherErrnoCodesGiveTheSystemsTextAndTheCode)
{
    for (const int errnum : {EIO, ENOENT, EAGAIN, EPIPE}) {
        // Copied at once, since a later strerror call may overwrite the buffer it returned.
        const std::string system = std::strerror(errnum);
        EXPECT_EQ(GetErrorDescriptionFFMPEG(-errnum), system + " (" + std::to_string(-errnum) + ")");
    }
    // The same rule with the number written out: error number 5 is passed as -5, and the suffix
    // keeps the minus sign.
    EXPECT_EQ(GetErrorDescriptionFFMPEG(-5), std::string(std::strerror(5)) + " (-5)");
}

TEST(ErrorText, CodesWithoutSystemTextGiveTheFallback)
{
    // Tag codes outside the table negate to no error number; neither do
    // huge numbers, positive codes or INT_MIN.
    for (const int code : {AVERROR_EXPERIMENTAL, AVERROR_INPUT_CHANGED, AVERROR_OUTPUT_CHANGED, AVERROR_HTTP_NOT_FOUND,
                           AVERROR_HTTP_SERVER_ERROR, -100000, 5, INT_MIN}) {
        // INT_MIN has no positive counterpart in an int, so it cannot simply be negated to look up
        // an error number. It must still be printed in full, as -2147483648.
        EXPECT_EQ(GetErrorDescriptionFFMPEG(code), "Error number " + std::to_string(code));
    }
}

// Groups digits by three with a comma, as some locales do.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The string holds one byte of value 3, not the digit character. The last group size repeats,
    // so 100000 would be written 100,000.
    std::string do_grouping() const override { return "\3"; }
};

TEST(ErrorText, CodesAreWrittenWithoutTheGlobalLocalesGrouping)
{
    // The locale owns the facet and deletes it. The global locale is process-wide, so it is
    // restored before the expectations run, and gtest's own output is not grouped.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    const std::string fallback = GetErrorDescriptionFFMPEG(-100000);
    const std::string system = GetErrorDescriptionFFMPEG(-EIO);
    std::locale::global(saved);
    EXPECT_EQ(fallback, "Error number -100000");
    EXPECT_EQ(system, std::string(std::strerror(EIO)) + " (-5)");
}

TEST(ErrorText, AnswersManyThreadsAtOnce)
{
    // Built before any thread starts, so the threads only read it and none of them calls strerror
    // directly, which need not be thread-safe.
    const std::string eio = std::string(std::strerror(EIO)) + " (-5)";
    std::vector<std::thread> threads;
    // Each thread increments only its own element and the vector is never resized, so the counters
    // need no lock.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. The references stay valid
        // because the threads are joined before the locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each round asks for a table text and a system text, so both paths run against
                // each other across the eight threads.
                if (GetErrorDescriptionFFMPEG(AVERROR_EOF) != "End of file") ++wrong[t];
                if (GetErrorDescriptionFFMPEG(-EIO) != eio) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
