// SPDX-License-Identifier: MIT
#include "Json.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <optional>
#include <utility>

#include "SideData.h"
#include "StreamFacts.h"

namespace inspect {

namespace {

// Builds the JSON parts of a report from FFmpeg's structures and turns the finished report into
// one line of text. Many values FFmpeg marks as unknown become null, while a few keys are left out
// instead. Tags and names are stored as they come, even when their bytes are not UTF-8; JsonLine
// then repairs the whole tree in one walk before dumping it and lists the original bytes under
// "non_utf8". A report written out by another route would miss that repair.
Json Seconds(std::int64_t ts, AVRational base)
{
    // The marker is the smallest 64-bit number and would otherwise come out as an absurd negative
    // time.
    if (ts == AV_NOPTS_VALUE) return nullptr;
    return ExactSeconds(ts, base);
}

// Keeps the raw ticks, which mean nothing without the time base; Seconds is the converted form.
Json Stamp(std::int64_t ts)
{
    return ts == AV_NOPTS_VALUE ? Json(nullptr) : Json(ts);
}

// Writes the terms without dividing or reducing, so 30000/1001 stays exact and an unknown rate of
// 0/0 does no harm.
std::string Ratio(AVRational q, char separator)
{
    return std::to_string(q.num) + separator + std::to_string(q.den);
}

Json Tags(const AVDictionary* dict)
{
    Json tags = Json::object();
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with this flag matches all entries, and passing the last one back continues
    // after it. No dictionary gives an empty object; of two entries with the same key the later
    // value stays.
    while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)))
        tags[entry->key] = entry->value;
    return tags;
}

// ffprobe's words.
const char* FieldOrder(AVFieldOrder order)
{
    switch (order) {
    case AV_FIELD_PROGRESSIVE:
        return "progressive";
    case AV_FIELD_TT:
        return "tt";
    case AV_FIELD_BB:
        return "bb";
    case AV_FIELD_TB:
        return "tb";
    case AV_FIELD_BT:
        return "bt";
    case AV_FIELD_UNKNOWN:
        // Without a default label the compiler can warn when the enum gains a value; a value
        // outside it still ends as "unknown".
        break;
    }
    return "unknown";
}

// FFmpeg's name lookups return null for values they do not know, and a JSON string cannot be built
// from a null pointer.
Json Optional(const char* text)
{
    return text ? Json(text) : Json(nullptr);
}

// The length of the well-formed UTF-8 sequence that starts at text[at], 0
// when none does (overlong forms, surrogates and code points past U+10FFFF
// are not well-formed).
std::size_t SequenceAt(const std::string& text, std::size_t at)
{
    // `at` must be inside the text. Where char is signed, a byte such as 0xC3 would be negative
    // and fail the comparisons below.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
        // surrogate. ED A0 80 is refused this way.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: below 90 after F0 is overlong, above 8F after F4 lies past
        // U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A continuation byte with no lead, or a lead that no sequence may have.
        return 0;
    }
    // The text ends inside the sequence. Checking this first keeps the loop within the string.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[at + i]);
        // The narrowed range applies to the second byte; later ones may be anything from 80 to BF.
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A negative char would give a negative index into the digits.
        const unsigned char byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

// A key as a JSON pointer's reference token.
std::string PointerToken(const std::string& key)
{
    // One pass over the key, so the "~" of an inserted "~1" is not escaped again: "a/b~c" becomes
    // "a~1b~0c".
    std::string token;
    for (const char c : key) {
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else {
            token += c;
        }
    }
    return token;
}

// Makes every string and key below `value` valid UTF-8, listing what it
// changed in `changes`.
void MakeValid(Json& value, const std::string& pointer, Json& changes)
{
    bool changed = false;
    if (value.is_string()) {
        // Refers into `value`, so the hex has to be taken before `value` is overwritten below.
        const std::string& text = value.get_ref<const std::string&>();
        std::string valid = ValidUtf8(text, changed);
        if (changed) {
            // A key changed too: one entry says both.
            if (!changes.empty() && changes.back().at("pointer") == pointer) {
                // The object branch adds a key's entry just before it descends into the child, so
                // that entry is the last one when this runs.
                changes.back()["hex"] = Hex(text);
            } else {
                changes.push_back({{"pointer", pointer}, {"hex", Hex(text)}});
            }
            value = std::move(valid);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            MakeValid(value[i], pointer + "/" + std::to_string(i), changes);
    } else if (value.is_object()) {
        // A key cannot be changed in place, so the object is built anew and swapped in at the end.
        Json rebuilt = Json::object();
        for (auto& item : value.items()) {
            bool keyChanged = false;
            std::string key = ValidUtf8(item.key(), keyChanged);
            // Two keys may become one: the later gets a number.
            const std::string base = key;
            // If two keys both turn into "a" plus U+FFFD, the second becomes that text with " (2)"
            // after it. The loop goes on until a name is free, and the renaming is listed even
            // when the key itself was valid.
            for (int n = 2; rebuilt.contains(key); ++n) {
                key = base + " (" + std::to_string(n) + ")";
                keyChanged = true;
            }
            // Uses the new key, so the pointer finds its value in the printed report.
            const std::string at = pointer + "/" + PointerToken(key);
            if (keyChanged) changes.push_back({{"pointer", at}, {"key_hex", Hex(item.key())}});
            // Moved rather than copied, which spares a deep copy at each level.
            Json child = std::move(item.value());
            MakeValid(child, at, changes);
            rebuilt[key] = std::move(child);
        }
        value = std::move(rebuilt);
    }
}

}  // namespace

// Sets `changed` but does not clear it, so the caller starts it at false.
std::string ValidUtf8(const std::string& text, bool& changed)
{
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceAt(text, at);
        if (length == 0) {
            valid += "\xEF\xBF\xBD";  // U+FFFD
            changed = true;
            // Advances one byte, so each bad byte gets its own mark and what follows is looked at
            // afresh: E2 82 41 gives two marks and then "A".
            ++at;
        } else {
            valid.append(text, at, length);
            at += length;
        }
    }
    return valid;
}

std::string JsonLine(Json report)
{
    Json changes = Json::array();
    // The empty pointer stands for the whole document. The report is a by-value copy, so the
    // repair does not reach the caller's object.
    MakeValid(report, "", changes);
    // Added after the walk, and just when something changed. Its content needs no repair: the hex
    // is ASCII and the pointers are made of repaired keys.
    if (!changes.empty()) report["non_utf8"] = std::move(changes);
    // Everything is valid UTF-8 by now; replacing is only the last guard.
    return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json FormatJson(const AVFormatContext* ctx, std::int64_t size)
{
    Json format;
    format["format_name"] = ctx->iformat->name;
    format["format_long_name"] = Optional(ctx->iformat->long_name);
    format["size"] = size >= 0 ? Json(size) : Json(nullptr);
    format["nb_streams"] = ctx->nb_streams;
    format["nb_programs"] = ctx->nb_programs;
    format["probe_score"] = ctx->probe_score;
    // Container times count in units of AV_TIME_BASE, a million per second: 1500000 is 1.5
    // seconds. Stream times further down use the stream's own base.
    format["start_time"] = Seconds(ctx->start_time, AVRational{1, AV_TIME_BASE});
    format["duration"] = Seconds(ctx->duration, AVRational{1, AV_TIME_BASE});
    // FFmpeg leaves 0 when it has no rate, so 0 is reported as null.
    format["bit_rate"] = ctx->bit_rate > 0 ? Json(ctx->bit_rate) : Json(nullptr);
    format["tags"] = Tags(ctx->metadata);
    return format;
}

Json StreamJson(const AVFormatContext* ctx, const AVStream* stream, const FrameworkView& view,
                bool appearedWhileReading, std::optional<std::int64_t> readPackets)
{
    const AVCodecParameters* par = stream->codecpar;
    Json json;
    json["index"] = stream->index;
    // The key stays in either case, so a reader can tell an id that is not shown from a missing
    // field.
    json["id"] = ShowsStreamIds(ctx) ? Json(stream->id) : Json(nullptr);
    json["codec_type"] = Optional(av_get_media_type_string(par->codec_type));
    json["codec_name"] = avcodec_get_name(par->codec_id);
    // Null for a codec FFmpeg does not describe, whereas avcodec_get_name above returns a text
    // even then.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    json["codec_long_name"] = Optional(descriptor ? descriptor->long_name : nullptr);
    json["codec_tag"] = par->codec_tag;
    const std::optional<std::string> profile = ProfileText(par);
    json["profile"] = profile ? Json(*profile) : Json(nullptr);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        json["width"] = par->width;
        json["height"] = par->height;
        json["has_b_frames"] = par->video_delay;
        json["pix_fmt"] = Optional(av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format)));
        // An unknown level leaves the key out instead of writing null.
        if (par->level != FF_LEVEL_UNKNOWN) json["level"] = par->level;
        // The casts are there because FFmpeg's signature is not const. The null stands for the
        // frame, as none has been decoded here.
        const AVRational sar =
            av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(ctx), const_cast<AVStream*>(stream), nullptr);
        // A zero term means the ratio is unknown; both aspect keys are then left out.
        if (sar.num > 0 && sar.den > 0) {
            json["sample_aspect_ratio"] = Ratio(sar, ':');
            AVRational dar;
            // For 720x576 with 64:45 pixels the products are 46080 and 25920, which reduce to
            // 16:9. They are taken in 64 bits because large sizes could overflow an int.
            av_reduce(&dar.num, &dar.den, static_cast<std::int64_t>(par->width) * sar.num,
                      static_cast<std::int64_t>(par->height) * sar.den, kAspectTermMax);
            json["display_aspect_ratio"] = Ratio(dar, ':');
        }
        json["field_order"] = FieldOrder(par->field_order);
        json["color_range"] = Optional(av_color_range_name(par->color_range));
        json["color_space"] = Optional(av_color_space_name(par->color_space));
        json["color_transfer"] = Optional(av_color_transfer_name(par->color_trc));
        json["color_primaries"] = Optional(av_color_primaries_name(par->color_primaries));
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        json["sample_fmt"] = Optional(av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format)));
        json["sample_rate"] = par->sample_rate;
        json["channels"] = par->ch_layout.nb_channels;
        char layout[128] = "";
        // An unspecified order has a channel count but no arrangement to name, so the layout is
        // null while "channels" still holds the count. A negative result from the description
        // gives null too.
        json["channel_layout"] = par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
                                         av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) > 0
                                     ? Json(layout)
                                     : Json(nullptr);
        json["bits_per_raw_sample"] = par->bits_per_raw_sample;
    }
    json["r_frame_rate"] = Ratio(stream->r_frame_rate, '/');
    json["avg_frame_rate"] = Ratio(stream->avg_frame_rate, '/');
    json["time_base"] = Ratio(stream->time_base, '/');
    json["start_time"] = Seconds(stream->start_time, stream->time_base);
    json["duration"] = Seconds(stream->duration, stream->time_base);
    json["bit_rate"] = par->bit_rate > 0 ? Json(par->bit_rate) : Json(nullptr);
    // The count the container states, where 0 means it states none; the next key is the number of
    // packets actually read, null when the caller gives no count.
    json["nb_frames"] = stream->nb_frames > 0 ? Json(stream->nb_frames) : Json(nullptr);
    json["nb_read_packets"] = readPackets ? Json(*readPackets) : Json(nullptr);
    Json disposition = Json::object();
    disposition["default"] = (stream->disposition & AV_DISPOSITION_DEFAULT) ? 1 : 0;
    disposition["attached_pic"] = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) ? 1 : 0;
    json["disposition"] = disposition;
    json["tags"] = Tags(stream->metadata);
    json["side_data_list"] = SideDataJson(stream);
    json["appeared_while_reading"] = appearedWhileReading;

    // What the framework makes of the stream, kept apart from FFmpeg's facts. An absent codec is
    // written as null; an absent object type or layout has no key.
    Json framework;
    framework["codec"] = view.codec ? Json(*view.codec) : Json(nullptr);
    framework["container_tag"] = view.containerTag;
    if (view.mp4ObjectType) framework["mp4_object_type"] = *view.mp4ObjectType;
    framework["encoder"] = view.encoder;
    framework["decoder"] = view.decoder;
    if (view.layout) framework["layout"] = *view.layout;
    json["framework"] = framework;
    return json;
}

Json PacketJson(const AVPacket* packet)
{
    Json json;
    json["stream_index"] = packet->stream_index;
    // Timestamps and duration stay in ticks of the stream's time base, which the stream's entry
    // gives.
    json["pts"] = Stamp(packet->pts);
    json["dts"] = Stamp(packet->dts);
    // FFmpeg's 0 is "unknown", as ffprobe takes it.
    json["duration"] = packet->duration != 0 ? Json(packet->duration) : Json(nullptr);
    json["size"] = packet->size;
    // FFmpeg uses -1 for an unknown position; 0 is a real one, the start of the file.
    json["pos"] = packet->pos >= 0 ? Json(packet->pos) : Json(nullptr);
    // Each flag has a fixed place, so the text keeps its length: a corrupt key packet gives "K_C".
    std::string flags = "___";
    if (packet->flags & AV_PKT_FLAG_KEY) flags[0] = 'K';
    if (packet->flags & AV_PKT_FLAG_DISCARD) flags[1] = 'D';
    if (packet->flags & AV_PKT_FLAG_CORRUPT) flags[2] = 'C';
    json["flags"] = flags;
    return json;
}

Json ChaptersJson(const AVFormatContext* ctx)
{
    Json chapters = Json::array();
    for (unsigned int i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* chapter = ctx->chapters[i];
        Json json;
        json["id"] = chapter->id;
        // The raw start and end are in this base; the "_time" keys give the same points in
        // seconds.
        json["time_base"] = Ratio(chapter->time_base, '/');
        json["start"] = chapter->start;
        json["start_time"] = Seconds(chapter->start, chapter->time_base);
        json["end"] = chapter->end;
        json["end_time"] = Seconds(chapter->end, chapter->time_base);
        json["tags"] = Tags(chapter->metadata);
        chapters.push_back(json);
    }
    return chapters;
}

Json ProgramsJson(const AVFormatContext* ctx)
{
    Json programs = Json::array();
    for (unsigned int i = 0; i < ctx->nb_programs; ++i) {
        const AVProgram* program = ctx->programs[i];
        Json json;
        json["program_id"] = program->id;
        json["program_num"] = program->program_num;
        json["nb_streams"] = program->nb_stream_indexes;
        json["pmt_pid"] = program->pmt_pid;
        json["pcr_pid"] = program->pcr_pid;
        json["tags"] = Tags(program->metadata);
        // These are positions in the container's stream list, matching "index" in the stream
        // entries and not the streams' ids.
        Json indexes = Json::array();
        for (unsigned int k = 0; k < program->nb_stream_indexes; ++k)
            indexes.push_back(program->stream_index[k]);
        json["stream_indexes"] = indexes;
        programs.push_back(json);
    }
    return programs;
}

// Stands in for the report when there is none. The file name and the error go in as given, so this
// needs JsonLine's repair as much as a full report does.
Json FailureJson(const std::string& file, int exitStatus, const std::string& error)
{
    Json json;
    json["schema"] = kJsonSchema;
    json["file"] = file;
    json["exit_status"] = exitStatus;
    json["error"] = error;
    return json;
}

}  // namespace inspect
