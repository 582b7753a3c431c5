// SPDX-License-Identifier: MIT
#include "StreamFacts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <boost/exception/get_error_info.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/FindCodecID.h"

namespace inspect {

namespace {

using Kelbrin::Conf::IFormatCodec;

// Turns an FFmpeg stream into short texts that say how the framework sees it: codec, container
// tag, MP4 object type, encoder, decoder and channel layout. ViewOf drives this and takes the
// codec text first, because the tag, object type and encoder texts are worked out from it.
// FrameworkCodec, TagMeaning and EncoderChoice catch the framework's FormatException and give an
// empty result or a text with the reason, so an unfamiliar codec does not end the report. The
// other functions are helpers for times, profiles, ids and escaping, and no state is kept between
// calls.
std::string Description(const Kelbrin::Exception& e)
{
    const std::string* description = boost::get_error_info<Kelbrin::TagDescription>(e);
    return description ? *description : std::string("(no description)");
}

// 'abcd' for a printable four-character code, else the number in hex.
std::string TagName(std::uint32_t tag)
{
    std::string chars;
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        // The first character sits in the lowest byte, so 0x31637661 reads as 'avc1'. Tag 1 has
        // unprintable bytes and is shown as 0x00000001 alone.
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        // isprint is undefined for negative values other than EOF, hence the cast for bytes from
        // 0x80 up.
        printable = printable && std::isprint(static_cast<unsigned char>(c));
        chars += c;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", tag);
    return printable ? "'" + chars + "' (" + hex + ")" : std::string(hex);
}

}  // namespace

// Some containers (MPEG-TS, FLV) keep codes of their own in the tag, which
// the AVI and QuickTime tables read as some other codec.
std::string TagMeaning(std::uint32_t tag, AVMediaType type, const std::optional<std::string>& streamCodec)
{
    if (tag == 0) return "none";
    try {
        // The same number means different codecs in the video and the audio
        // tables (1 is MS RLE video and PCM audio).
        const std::string text = type == AVMEDIA_TYPE_AUDIO   ? Kelbrin::Proc::FindCodecAudioID(tag)
                                 : type == AVMEDIA_TYPE_VIDEO ? Kelbrin::Proc::FindCodecVideoID(tag)
                                                              : Kelbrin::Proc::FindCodecID(tag);
        if (text == IFormatCodec::CODEC_ID_NONE) return TagName(tag) + ", unknown tag";
        // An empty streamCodec equals no string, so a stream whose codec the framework lacks gets
        // the remark whatever the tag resolves to.
        return TagName(tag) + " -> " + text + (text == streamCodec ? "" : " (not the stream's codec)");
    } catch (const Kelbrin::Conf::FormatException& e) {
        return TagName(tag) + " -> a codec unknown to the framework (" + Description(e) + ")";
    }
}

bool IsMp4Family(const AVFormatContext* ctx)
{
    // FFmpeg names this demuxer with a comma-separated list (mov,mp4,m4a,...), so the name is
    // searched, not compared whole. Without an input format the name is empty and the answer is
    // false.
    const std::string name = ctx->iformat ? ctx->iformat->name : "";
    return name.find("mp4") != std::string::npos;
}

// FFmpeg keeps an MP4 track's object type indication to itself; what can be
// shown is which object type the framework's table gives this codec.
std::string Mp4ObjectType(const std::string& codecText)
{
    // Runs the type-to-codec lookup backwards by trying the one-byte values from 1 up. When
    // several types give the same codec, the lowest is reported.
    for (unsigned int objectType = 1; objectType <= 0xff; ++objectType) {
        if (Kelbrin::Proc::FindMP4CodecID(objectType) == codecText) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", objectType);
            return std::string(hex) + " -> " + codecText;
        }
    }
    return "none for this codec";
}

std::string EncoderChoice(const std::string& codecText)
{
    try {
        const std::string name = EncoderNameFromCodecId(codecText);
        if (name.empty()) return "none";
        // The framework's choice is just a name; whether the linked FFmpeg has that encoder is a
        // separate question, and a missing one is still named.
        if (!avcodec_find_encoder_by_name(name.c_str())) return name + " (not in this FFmpeg build)";
        return name;
    } catch (const Kelbrin::Conf::FormatException& e) {
        return "none (" + Description(e) + ")";
    }
}

std::string DecoderChoice(AVMediaType type, AVCodecID id)
{
    // The type is tested before the id, so an attachment or data stream gets its own reason even
    // when its codec id is AV_CODEC_ID_NONE.
    if (type == AVMEDIA_TYPE_ATTACHMENT) return "none (an attachment is a file, not coded media)";
    if (type == AVMEDIA_TYPE_DATA) return "none (a data stream is not decoded)";
    if (id == AV_CODEC_ID_NONE) return "none (FFmpeg does not know the codec)";
    const AVCodec* decoder = FindDecoder(id);
    if (!decoder) {
        // FFmpeg's default is looked up here just to be named in the text, which still begins with
        // "none".
        const AVCodec* fallback = avcodec_find_decoder(id);
        return fallback ? std::string("none in this FFmpeg build (FFmpeg's default: ") + fallback->name + ")"
                        : std::string("none in this FFmpeg build");
    }
    std::string text = decoder->name;
    if (decoder->long_name) text += std::string(" (") + decoder->long_name + ")";
    return text;
}

std::string FrameworkLayoutText(const AVCodecParameters* par)
{
    std::uint64_t mask = 0;
    bool defaulted = false;
    if (!UsableLayout(par->ch_layout, mask, defaulted)) {
        return par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? "unsupported"
                                                               : "unsupported (FFmpeg gives no channel mask)";
    }
    const Kelbrin::Conf::ChannelLayout layout = Kelbrin::Proc::ChannelLayoutKelbrinFromFFMPEG(mask);
    const Kelbrin::Conf::ChannelLayoutRecord* record = Kelbrin::Conf::ChannelLayoutRecord::Find(layout);
    return std::string(record ? record->m_name : "unnamed") + " (#" + std::to_string(layout) + ")" +
           (defaulted ? ", FFmpeg's default for " + std::to_string(par->ch_layout.nb_channels) +
                            " channels (the file gives no layout)"
                      : "");
}

// An id that makes CodecIDToTextID throw a FormatException becomes an empty result; exceptions of
// other types pass through.
std::optional<std::string> FrameworkCodec(AVCodecID id)
{
    try {
        return Kelbrin::CodecIDToTextID(id);
    } catch (const Kelbrin::Conf::FormatException&) {
        return std::nullopt;
    }
}

double ExactSeconds(std::int64_t ts, AVRational base)
{
    // Exact while ts*num needs no more than a double's 53 bits.
    constexpr std::int64_t kExact = std::int64_t(1) << 53;
    // The bounds on ts come before llabs, which would overflow on the lowest int64 value
    // (AV_NOPTS_VALUE), and num is known to be nonzero before it divides. For ts 27001890 in base
    // 1/90000 the product is exact, and the single division gives 300.021.
    if (base.den != 0 && base.num != 0 && ts > -kExact && ts < kExact &&
        std::llabs(ts) <= kExact / std::llabs(static_cast<long long>(base.num))) {
        return static_cast<double>(ts * base.num) / base.den;
    }
    return static_cast<double>(ts) * av_q2d(base);
}

std::optional<std::string> ProfileText(const AVCodecParameters* par)
{
    if (const char* name = avcodec_profile_name(par->codec_id, par->profile)) return std::string(name);
    if (par->profile != FF_PROFILE_UNKNOWN) return std::to_string(par->profile);
    return std::nullopt;
}

bool ShowsStreamIds(const AVFormatContext* ctx)
{
    return ctx->iformat && (ctx->iformat->flags & AVFMT_SHOW_IDS);
}

// The mask is written before the support check, so it may be used only after a true result. Two
// channels of unspecified order give FFmpeg's stereo mask 0x3 with defaulted set.
bool UsableLayout(const AVChannelLayout& layout, std::uint64_t& mask, bool& defaulted)
{
    defaulted = false;
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
        mask = layout.u.mask;
    } else if (layout.order == AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels > 0) {
        AVChannelLayout fallback;
        av_channel_layout_default(&fallback, layout.nb_channels);
        // For a channel count without a standard layout FFmpeg leaves the order unspecified, and
        // there is no mask to read.
        if (fallback.order != AV_CHANNEL_ORDER_NATIVE) return false;
        mask = fallback.u.mask;
        defaulted = true;
    } else {
        return false;
    }
    return Kelbrin::Proc::ChannelLayoutFFMPEGIsSupported(mask);
}

std::string Escaped(const std::string& value)
{
    std::string text;
    for (char c : value) {
        switch (c) {
        // Doubling the backslash keeps a literal backslash followed by n distinct from an escaped
        // line feed.
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            text += c;
        }
    }
    return text;
}

FrameworkView ViewOf(const AVFormatContext* ctx, const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    FrameworkView view;
    view.codec = FrameworkCodec(par->codec_id);
    view.containerTag = TagMeaning(par->codec_tag, par->codec_type, view.codec);
    if (view.codec && IsMp4Family(ctx)) view.mp4ObjectType = Mp4ObjectType(*view.codec);
    view.encoder = view.codec ? EncoderChoice(*view.codec) : std::string("none (codec unknown to the framework)");
    view.decoder = DecoderChoice(par->codec_type, par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) view.layout = FrameworkLayoutText(par);
    return view;
}

}  // namespace inspect
