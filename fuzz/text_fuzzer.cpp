// SPDX-License-Identifier: MIT
// The library's text functions on fuzzer-chosen values: FFmpeg error texts,
// stristr, the stream printers and Subtitle_ToString.
//
// Input, in order: an error code (32 bits); a haystack and a needle for
// stristr (length-prefixed, cut at their first NUL); a stream base flag and
// one value for each enumeration printer (kept inside each enumeration's
// range of values); a packet's fields; a media type; then subtitle
// rectangles, each a type byte, two flags and the texts.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/dump.h"
#include "fuzz/FuzzInput.h"

namespace {

// Stays active when NDEBUG is defined, unlike assert, and libFuzzer records the abort as a crash
// together with the input that led to it.
void Check(bool condition)
{
    if (!condition) std::abort();
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size test has to come first: with a text shorter than the ending, the unsigned
    // subtraction would wrap and compare would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The codes the library answers from its own table.
bool InTable(int code)
{
    static const int kCodes[] = {AVERROR_BSF_NOT_FOUND,
                                 AVERROR_BUG,
                                 AVERROR_BUG2,
                                 AVERROR_BUFFER_TOO_SMALL,
                                 AVERROR_DECODER_NOT_FOUND,
                                 AVERROR_DEMUXER_NOT_FOUND,
                                 AVERROR_ENCODER_NOT_FOUND,
                                 AVERROR_EOF,
                                 AVERROR_EXIT,
                                 AVERROR_EXTERNAL,
                                 AVERROR_FILTER_NOT_FOUND,
                                 AVERROR_INVALIDDATA,
                                 AVERROR_MUXER_NOT_FOUND,
                                 AVERROR_OPTION_NOT_FOUND,
                                 AVERROR_PATCHWELCOME,
                                 AVERROR_PROTOCOL_NOT_FOUND,
                                 AVERROR_STREAM_NOT_FOUND,
                                 AVERROR_UNKNOWN,
                                 AVERROR(ENOMEM),
                                 AVERROR(EINVAL)};
    for (const int known : kCodes) {
        if (known == code) return true;
    }
    return false;
}

void ErrorText(fuzz::Input& input)
{
    const int code = static_cast<int>(input.U32());
    const std::string text = GetErrorDescriptionFFMPEG(code);
    Check(!text.empty());
    // These codes have wording of their own without the number in it, so a non-empty text is all
    // that is required of them.
    if (InTable(code)) return;
    const std::string number = std::to_string(code);
    // Every other code must show its number in one of two forms. For -5 that is "Error number -5",
    // or some wording followed by " (-5)". The 3 counts the space and the two parentheses, so the
    // size test rejects a suffix with no wording before it.
    Check(text == "Error number " + number || (EndsWith(text, " (" + number + ")") && text.size() > number.size() + 3));
}

void CaseInsensitiveSearch(fuzz::Input& input)
{
    // Going through c_str() makes size() equal to the length that stristr sees, so the reference
    // search below and stristr work on the same characters.
    std::string haystack = input.String(64).c_str();
    const std::string needle = input.String(16).c_str();
    // The cast to unsigned char matters where char is signed: std::tolower is undefined for
    // negative values other than EOF.
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    std::size_t expected = std::string::npos;
    // A plain search gives the expected answer. Adding on the left side avoids the wrap that
    // haystack.size() - needle.size() would have with a longer needle. An empty needle matches at
    // 0, even in an empty haystack; "aB" in "xAbc" matches at 1.
    for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && lower(haystack[at + i]) == lower(needle[i]))
            ++i;
        if (i == needle.size()) {
            expected = at;
            break;
        }
    }
    char* const found = stristr(&haystack[0], needle.c_str());
    // Comparing addresses demands the first match, not just some match, and a pointer into the
    // caller's own buffer.
    Check(expected == std::string::npos ? found == nullptr : found == &haystack[expected]);
}

// What an enumeration printer writes for a value FFmpeg names as `name`.
std::string Named(const char* name, int value)
{
    // A null name becomes "unknown", so the lookup results can be passed in directly. Named("I",
    // 1) gives 'I' value(1).
    return std::string("'") + (name ? name : "unknown") + "' value(" + std::to_string(value) + ")";
}

// A value of an enumeration whose largest enumerator is `largest`: any value
// its bits can hold (C++'s range of the enumeration), named by FFmpeg or not.
int Within(fuzz::Input& input, int largest)
{
    // The mask grows through 1, 3, 7, 15 until it is no longer below the largest enumerator: 4
    // gives 7, and 18 gives 31. One input byte feeds it, so an enumerator above 255 would leave
    // part of the range unreached.
    int mask = 1;
    while (mask < largest)
        mask = mask * 2 + 1;
    return input.U8() & mask;
}

// The expected texts are built with std::to_string, which is decimal. A printer that lets the
// stream's hex or oct flag reach its number therefore fails here.
template <class Enum>
void ExpectPrinted(std::ios_base::fmtflags base, Enum value, const std::string& expected)
{
    std::ostringstream os;
    os.setf(base, std::ios_base::basefield);
    // The qualified call is needed because the values have global FFmpeg types, so
    // argument-dependent lookup would not find this operator. A plain os << value could then
    // quietly print an integer or an address through the standard overloads.
    Kelbrin::Proc::operator<<(os, value);
    Check(os.str() == expected);
}

void Printers(fuzz::Input& input)
{
    static const std::ios_base::fmtflags kBases[] = {std::ios_base::dec, std::ios_base::hex, std::ios_base::oct};
    const std::ios_base::fmtflags base = kBases[input.U8() % 3];

    const auto picture = static_cast<AVPictureType>(Within(input, AV_PICTURE_TYPE_BI));
    // FFmpeg answers with a single character here, not a string, so it is given a terminator; the
    // "unknown" fallback cannot apply to this printer.
    const char letter[2] = {av_get_picture_type_char(picture), '\0'};
    ExpectPrinted(base, picture, Named(letter, picture));
    // The NB members are enumerators themselves, so they count towards the range. Values without a
    // name make the FFmpeg lookup return null, which Named turns into "unknown".
    const auto range = static_cast<AVColorRange>(Within(input, AVCOL_RANGE_NB));
    ExpectPrinted(base, range, Named(av_color_range_name(range), range));
    const auto primaries = static_cast<AVColorPrimaries>(Within(input, AVCOL_PRI_NB));
    ExpectPrinted(base, primaries, Named(av_color_primaries_name(primaries), primaries));
    const auto transfer = static_cast<AVColorTransferCharacteristic>(Within(input, AVCOL_TRC_NB));
    ExpectPrinted(base, transfer, Named(av_color_transfer_name(transfer), transfer));
    const auto space = static_cast<AVColorSpace>(Within(input, AVCOL_SPC_NB));
    ExpectPrinted(base, space, Named(av_color_space_name(space), space));
    const auto location = static_cast<AVChromaLocation>(Within(input, AVCHROMA_LOC_NB));
    ExpectPrinted(base, location, Named(av_chroma_location_name(location), location));
    // The last side-data type FFmpeg 5.1 has; later versions only add more.
    const auto side = static_cast<AVFrameSideDataType>(Within(input, AV_FRAME_DATA_DYNAMIC_HDR_VIVID));
    ExpectPrinted(base, side, Named(av_frame_side_data_name(side), side));

    AVPacket packet;
    // The packet lives on the stack and owns no buffer, so nothing has to be released after
    // printing.
    std::memset(&packet, 0, sizeof packet);
    packet.stream_index = static_cast<int>(input.U32());
    packet.flags = static_cast<int>(input.U32());
    packet.pts = static_cast<std::int64_t>(input.U64());
    packet.dts = static_cast<std::int64_t>(input.U64());
    packet.duration = static_cast<std::int64_t>(input.U64());
    packet.size = static_cast<int>(input.U32());
    // A key packet has "+" after the stream index and any other packet a space. Stream 2 with
    // flags 1 begins "2+: pts", and with flags 0 it begins "2 : pts".
    const std::string expected = std::to_string(packet.stream_index) + ((packet.flags & AV_PKT_FLAG_KEY) ? "+" : " ") +
                                 ": pts " + std::to_string(packet.pts) + ", dts " + std::to_string(packet.dts) +
                                 ", dur " + std::to_string(packet.duration) + ", size " + std::to_string(packet.size) +
                                 ", flags " + std::to_string(packet.flags);
    const AVPacket* pointer = &packet;
    ExpectPrinted(base, pointer, expected);
    // The same printer must cope with a null packet pointer and write a fixed word.
    pointer = nullptr;
    ExpectPrinted(base, pointer, "NULL");

    // AVMediaType runs from -1 to 5; its values span -8 to 7.
    const auto type = static_cast<AVMediaType>(static_cast<int>(input.U8() % 16) - 8);
    const char* name = av_get_media_type_string(type);
    Check(GetMediaTypeName(type) == (name ? name : "unknown"));
}

void SubtitleText(fuzz::Input& input)
{
    const unsigned count = input.U8() % 9;
    // All vectors get their final size here because the loop stores addresses of their elements;
    // growing one later would leave those pointers dangling.
    std::vector<AVSubtitleRect> rects(count);
    std::vector<std::string> texts(count), lines(count);
    std::vector<AVSubtitleRect*> pointers(count);
    std::vector<std::uint8_t> bitmap(64, 7);
    std::string expected;
    for (unsigned i = 0; i < count; ++i) {
        AVSubtitleRect& rect = rects[i];
        std::memset(&rect, 0, sizeof rect);
        rect.type = static_cast<AVSubtitleType>(input.U8() % 4);
        // Bit 0 sets the text, bit 1 the ASS line and bit 2 the bitmap; the upper five bits give a
        // colour count from 0 to 31.
        const std::uint8_t has = input.U8();
        // Both strings are read whatever the flags say, so a flag does not shift the meaning of
        // the bytes that follow.
        texts[i] = input.String(16).c_str();
        lines[i] = input.String(16).c_str();
        // Any rectangle may carry any of the fields; only the type decides.
        if (has & 1) rect.text = &texts[i][0];
        if (has & 2) rect.ass = &lines[i][0];
        if (has & 4) {
            // Eight lines of eight bytes fill the 64-byte bitmap exactly; all rectangles share it.
            rect.w = rect.h = 8;
            rect.data[0] = bitmap.data();
            rect.linesize[0] = 8;
            rect.nb_colors = has >> 3;
        }
        // Texts are joined in rectangle order with no separator. A rectangle whose type asks for a
        // field that is null adds nothing.
        if (rect.type == SUBTITLE_TEXT && rect.text) expected += texts[i];
        if (rect.type == SUBTITLE_ASS && rect.ass) expected += lines[i];
        pointers[i] = &rect;
    }
    AVSubtitle subtitle;
    std::memset(&subtitle, 0, sizeof subtitle);
    subtitle.num_rects = count;
    subtitle.rects = count ? pointers.data() : nullptr;
    // The subtitle only borrows from the local vectors, so it must not be handed to
    // avsubtitle_free.
    Check(Subtitle_ToString(subtitle) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Runs once before the first input and keeps FFmpeg's messages out of the fuzzer's output.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // All four steps draw from this one reader, each starting where the previous one stopped.
    // Changing their order changes what saved inputs mean.
    fuzz::Input input(data, size);
    ErrorText(input);
    CaseInsensitiveSearch(input);
    Printers(input);
    SubtitleText(input);
    return 0;
}
