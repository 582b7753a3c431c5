// SPDX-License-Identifier: MIT
#include "StreamFacts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <boost/exception/get_error_info.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <sstream>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/FindCodecID.h"
#include "Proc/Wrappers/FFWrapper/PixelFormats.h"
#include "Proc/Wrappers/FFWrapper/dump.h"
#include "SideData.h"

namespace inspect {

namespace {

using Kelbrin::Conf::IFormatCodec;

const char* FieldOrderName(AVFieldOrder order)
{
    switch (order) {
    case AV_FIELD_PROGRESSIVE:
        return "progressive";
    case AV_FIELD_TT:
        return "top first, top coded first";
    case AV_FIELD_BB:
        return "bottom first, bottom coded first";
    case AV_FIELD_TB:
        return "top coded first, bottom shown first";
    case AV_FIELD_BT:
        return "bottom coded first, top shown first";
    case AV_FIELD_UNKNOWN:
        break;
    }
    return "unknown";
}

void Line(std::ostream& out, const std::string& label, const std::string& value)
{
    out << "  " << std::left << std::setw(kLabelWidth) << (label + ":") << value << "\n";
}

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
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        printable = printable && std::isprint(static_cast<unsigned char>(c));
        chars += c;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", tag);
    return printable ? "'" + chars + "' (" + hex + ")" : std::string(hex);
}

template <class Value>
std::string Printed(Value value)
{
    std::ostringstream text;
    Kelbrin::Proc::operator<<(text, value);
    return text.str();
}

std::string Rational(long long num, long long den)
{
    return std::to_string(num) + ":" + std::to_string(den);
}

void PrintVideo(std::ostream& out, const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    Line(out, "size", std::to_string(par->width) + "x" + std::to_string(par->height));
    const AVPixelFormat format = static_cast<AVPixelFormat>(par->format);
    if (GetPixelFormatDescription(format)) {
        std::ostringstream text;
        text << av_get_pix_fmt_name(format) << ", " << GetPixelChannelMaximalBits(format) << " bits max, "
             << (HasAlpha(format) ? "alpha" : "no alpha");
        Line(out, "pixel format", text.str());
    } else {
        Line(out, "pixel format", "unknown");
    }
    long long num = 0;
    long long den = 0;
    GetStreamAspect(stream, num, den);
    Line(out, "aspect", Rational(num, den));
    // The picture's shape: the size stretched by the sample aspect.
    if (num > 0 && den > 0 && par->width > 0 && par->height > 0) {
        AVRational display;
        av_reduce(&display.num, &display.den, par->width * num, par->height * den, kAspectTermMax);
        Line(out, "display aspect", Rational(display.num, display.den));
    }
    if (par->level != FF_LEVEL_UNKNOWN) Line(out, "level", std::to_string(par->level));
    // What ffprobe calls has_b_frames: frames the decoder holds back to reorder.
    Line(out, "reorder delay", std::to_string(par->video_delay) + (par->video_delay == 1 ? " frame" : " frames"));
    Line(out, "field order", FieldOrderName(par->field_order));
    // The library's printers: name and number.
    Line(out, "colour range", Printed(par->color_range));
    Line(out, "colour space", Printed(par->color_space));
    Line(out, "colour primaries", Printed(par->color_primaries));
    Line(out, "colour transfer", Printed(par->color_trc));
    const AVRational average = stream->avg_frame_rate;
    const AVRational base = stream->r_frame_rate;
    const bool hasAverage = average.num > 0 && average.den > 0;
    const bool hasBase = base.num > 0 && base.den > 0;
    if (hasAverage) Line(out, "frame rate", std::to_string(average.num) + "/" + std::to_string(average.den));
    // Without an average (FFmpeg gives 0/0) the base rate is all there is.
    if (hasBase && (!hasAverage || av_cmp_q(average, base) != 0)) {
        Line(out, "base frame rate", std::to_string(base.num) + "/" + std::to_string(base.den));
    }
    if (!hasAverage && !hasBase) Line(out, "frame rate", "unknown");
}

void PrintAudio(std::ostream& out, const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    Line(out, "sample rate", std::to_string(par->sample_rate) + " Hz");
    const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format));
    Line(out, "sample format", format ? format : "unknown");

    char described[128] = "unspecified";
    av_channel_layout_describe(&par->ch_layout, described, sizeof described);
    Line(out, "channels", std::to_string(par->ch_layout.nb_channels) + " (" + described + ")");

    Line(out, "framework layout", FrameworkLayoutText(par));
}

// FFmpeg's names of the set disposition flags, or "none".
std::string Dispositions(int disposition)
{
    std::string names;
    // Every bit of the int but the sign: FFmpeg's flags are single bits from
    // 1 << 0 up.
    constexpr int kFlagBits = 31;
    for (int bit = 0; bit < kFlagBits; ++bit) {
        if (!(disposition & (1 << bit))) continue;
        const char* name = av_disposition_to_string(1 << bit);
        if (!name) continue;
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return names.empty() ? "none" : names;
}

void PrintDictionary(std::ostream& out, const std::string& label, AVDictionary* dict)
{
    if (!dict) {
        Line(out, label, "none");
        return;
    }
    out << "  " << label << ":\n";
    // One line per entry even when a value holds a line feed.
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)))
        out << "    " << Escaped(entry->key) << "=" << Escaped(entry->value) << "\n";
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
        return TagName(tag) + " -> " + text + (text == streamCodec ? "" : " (not the stream's codec)");
    } catch (const Kelbrin::Conf::FormatException& e) {
        return TagName(tag) + " -> a codec unknown to the framework (" + Description(e) + ")";
    }
}

bool IsMp4Family(const AVFormatContext* ctx)
{
    const std::string name = ctx->iformat ? ctx->iformat->name : "";
    return name.find("mp4") != std::string::npos;
}

// FFmpeg keeps an MP4 track's object type indication to itself; what can be
// shown is which object type the framework's table gives this codec.
std::string Mp4ObjectType(const std::string& codecText)
{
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
        if (!avcodec_find_encoder_by_name(name.c_str())) return name + " (not in this FFmpeg build)";
        return name;
    } catch (const Kelbrin::Conf::FormatException& e) {
        return "none (" + Description(e) + ")";
    }
}

std::string DecoderChoice(AVMediaType type, AVCodecID id)
{
    if (type == AVMEDIA_TYPE_ATTACHMENT) return "none (an attachment is a file, not coded media)";
    if (type == AVMEDIA_TYPE_DATA) return "none (a data stream is not decoded)";
    if (id == AV_CODEC_ID_NONE) return "none (FFmpeg does not know the codec)";
    const AVCodec* decoder = FindDecoder(id);
    if (!decoder) {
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

std::optional<std::string> FrameworkCodec(AVCodecID id)
{
    try {
        return Kelbrin::CodecIDToTextID(id);
    } catch (const Kelbrin::Conf::FormatException&) {
        return std::nullopt;
    }
}

std::string FrameworkCodecText(AVCodecID id)
{
    const std::optional<std::string> text = FrameworkCodec(id);
    return text ? *text : std::string("unknown to the framework");
}

double ExactSeconds(std::int64_t ts, AVRational base)
{
    // Exact while ts*num needs no more than a double's 53 bits.
    constexpr std::int64_t kExact = std::int64_t(1) << 53;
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

void PrintChapters(std::ostream& out, const AVFormatContext* ctx)
{
    if (ctx->nb_chapters == 0) return;
    out << "\nChapters: " << ctx->nb_chapters << "\n";
    for (unsigned int i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* chapter = ctx->chapters[i];
        std::ostringstream line;
        line << std::fixed << std::setprecision(3) << ExactSeconds(chapter->start, chapter->time_base) << "-"
             << ExactSeconds(chapter->end, chapter->time_base) << " s";
        const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        if (title) line << " " << Escaped(title->value);
        Line(out, "chapter " + std::to_string(i), line.str());
    }
}

void PrintPrograms(std::ostream& out, const AVFormatContext* ctx)
{
    if (ctx->nb_programs == 0) return;
    out << "\nPrograms: " << ctx->nb_programs << "\n";
    for (unsigned int i = 0; i < ctx->nb_programs; ++i) {
        const AVProgram* program = ctx->programs[i];
        std::ostringstream line;
        line << "id " << program->id << ", PMT PID " << program->pmt_pid << ", PCR PID " << program->pcr_pid
             << ", streams";
        if (program->nb_stream_indexes == 0) line << " none";
        for (unsigned int k = 0; k < program->nb_stream_indexes; ++k)
            line << (k ? ", " : " ") << program->stream_index[k];
        const AVDictionaryEntry* name = av_dict_get(program->metadata, "service_name", nullptr, 0);
        if (name) line << ", " << Escaped(name->value);
        Line(out, "program " + std::to_string(program->program_num), line.str());
    }
}

std::string Microseconds(long long us)
{
    return us == AV_NOPTS_VALUE ? std::string("unknown") : std::to_string(us) + " us";
}

void PrintContainer(std::ostream& out, const AVFormatContext* ctx, std::int64_t fileSize)
{
    out << "Container: " << ctx->iformat->name;
    if (ctx->iformat->long_name) out << " (" << ctx->iformat->long_name << ")";
    out << "\n";
    Line(out, "size", fileSize >= 0 ? std::to_string(fileSize) + " bytes" : std::string("unknown"));
    Line(out, "probe score", std::to_string(ctx->probe_score) + " of " + std::to_string(AVPROBE_SCORE_MAX));
    Line(out, "streams", std::to_string(ctx->nb_streams));
    Line(out, "duration", Microseconds(ctx->duration));
    Line(out, "start", Microseconds(ctx->start_time));
    if (ctx->bit_rate > 0) Line(out, "bit rate", std::to_string(ctx->bit_rate) + " bit/s");
    PrintDictionary(out, "metadata", ctx->metadata);
}

bool UsableLayout(const AVChannelLayout& layout, std::uint64_t& mask, bool& defaulted)
{
    defaulted = false;
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
        mask = layout.u.mask;
    } else if (layout.order == AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels > 0) {
        AVChannelLayout fallback;
        av_channel_layout_default(&fallback, layout.nb_channels);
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

void PrintStream(std::ostream& out, const AVFormatContext* ctx, const AVStream* stream, const std::string& note)
{
    const AVCodecParameters* par = stream->codecpar;
    // GetMediaTypeName needs a type FFmpeg names.
    const bool namedType = av_get_media_type_string(par->codec_type) != nullptr;
    out << "\nStream " << stream->index << ": " << (namedType ? GetMediaTypeName(par->codec_type) : "unknown")
        << (note.empty() ? "" : " (" + note + ")") << "\n";

    const std::optional<std::string> codecText = FrameworkCodec(par->codec_id);
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    Line(out, "codec",
         FrameworkCodecText(par->codec_id) + " (FFmpeg " + avcodec_get_name(par->codec_id) +
             (descriptor && descriptor->long_name ? std::string(", ") + descriptor->long_name : std::string()) + ")");
    if (ShowsStreamIds(ctx)) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned int>(stream->id));
        Line(out, "stream id", id);
    }
    Line(out, "container tag", TagMeaning(par->codec_tag, par->codec_type, codecText));
    if (codecText && IsMp4Family(ctx)) Line(out, "mp4 object type", Mp4ObjectType(*codecText));
    Line(out, "encoder", codecText ? EncoderChoice(*codecText) : std::string("none (codec unknown to the framework)"));
    Line(out, "decoder", DecoderChoice(par->codec_type, par->codec_id));

    if (const std::optional<std::string> profile = ProfileText(par)) Line(out, "profile", *profile);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) PrintVideo(out, stream);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) PrintAudio(out, stream);
    if (par->bits_per_raw_sample > 0) Line(out, "raw sample bits", std::to_string(par->bits_per_raw_sample));
    const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
    Line(out, "language", language ? Escaped(language->value) : std::string("unknown"));
    Line(out, "disposition", Dispositions(stream->disposition));

    Line(out, "duration", Microseconds(stream_to_global(stream->duration, stream->time_base)));
    Line(out, "start", Microseconds(stream_to_global(stream->start_time, stream->time_base)));
    if (stream->nb_frames > 0) Line(out, "frames", std::to_string(stream->nb_frames) + " (the container's count)");
    for (const std::string& entry : SideDataText(stream))
        Line(out, "side data", entry);
    if (stream->metadata) PrintDictionary(out, "tags", stream->metadata);
}

}  // namespace inspect
