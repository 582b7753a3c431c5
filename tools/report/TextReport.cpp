// SPDX-License-Identifier: MIT
#include "TextReport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/PixelFormats.h"
#include "Proc/Wrappers/FFWrapper/dump.h"
#include "Progress.h"
#include "SideData.h"

namespace inspect {

namespace {

// Renders a file report as indented "label: value" lines on the caller's stream. Opened prints the
// container, programs, chapters and the streams known at that point; Reading prints the packet
// heading, Packet one line per packet, and Read the counts, the damage section and the streams
// that turned up later. Nearly all lines go through Line, which keeps the values in one column,
// while the anonymous helpers build the value texts. The renderer holds nothing but the output
// stream, so the sections appear in the order the methods are called, and Read needs a report
// whose pass and damage are set.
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

// Works for types that have a stream printer in Kelbrin::Proc. The operator is called by its full
// name because a plain << on one of FFmpeg's C enums would compile without it and print the bare
// number.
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
    // The lookup guards the calls below: par->format is a plain int that may be AV_PIX_FMT_NONE,
    // for which av_get_pix_fmt_name gives null, and a null string must not be streamed.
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
        // num and den are long long, so the products are formed in 64 bits. A 720x576 picture with
        // sample aspect 16:15 gives 11520:8640, which reduces to 4:3.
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
    // Both terms must be positive, which rules out FFmpeg's 0/0 for an unknown rate before
    // av_cmp_q sees it.
    const bool hasAverage = average.num > 0 && average.den > 0;
    const bool hasBase = base.num > 0 && base.den > 0;
    if (hasAverage) Line(out, "frame rate", std::to_string(average.num) + "/" + std::to_string(average.den));
    // Without an average (FFmpeg gives 0/0) the base rate is all there is.
    if (hasBase && (!hasAverage || av_cmp_q(average, base) != 0)) {
        Line(out, "base frame rate", std::to_string(base.num) + "/" + std::to_string(base.den));
    }
    // With a base rate alone, the "base frame rate" line above stands by itself and this one is
    // not printed.
    if (!hasAverage && !hasBase) Line(out, "frame rate", "unknown");
}

void PrintAudio(std::ostream& out, const AVStream* stream, const FrameworkView& view)
{
    const AVCodecParameters* par = stream->codecpar;
    Line(out, "sample rate", std::to_string(par->sample_rate) + " Hz");
    const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format));
    // The name is null for a format FFmpeg does not know, including the -1 of an unset format.
    Line(out, "sample format", format ? format : "unknown");

    char described[128] = "unspecified";
    // A description longer than the buffer is cut to fit and still ends in a null character.
    av_channel_layout_describe(&par->ch_layout, described, sizeof described);
    Line(out, "channels", std::to_string(par->ch_layout.nb_channels) + " (" + described + ")");

    // ViewOf fills the layout for audio streams, the kind this function is called for; value_or
    // avoids reading an empty optional if a view comes without one.
    Line(out, "framework layout", view.layout.value_or(std::string()));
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
        // Bits without a name in this FFmpeg are passed over, so a value made up of such bits
        // alone prints "none". A disposition of 5 has bits 0 and 2 set and gives "default,
        // original".
        if (!name) continue;
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return names.empty() ? "none" : names;
}

// FFmpeg represents an empty dictionary as a null pointer, so null prints "none" on the label's
// line. Otherwise the label stands alone and the entries follow, indented by two more spaces.
void PrintDictionary(std::ostream& out, const std::string& label, AVDictionary* dict)
{
    if (!dict) {
        Line(out, label, "none");
        return;
    }
    out << "  " << label << ":\n";
    // One line per entry even when a value holds a line feed.
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back moves the search on; null ends the loop.
    while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)))
        out << "    " << Escaped(entry->key) << "=" << Escaped(entry->value) << "\n";
}

// Prints nothing, not even a heading, for a file without chapters. Times are rounded to
// milliseconds, as in "0.000-300.021 s".
void Chapters(std::ostream& out, const AVFormatContext* ctx)
{
    if (ctx->nb_chapters == 0) return;
    out << "\nChapters: " << ctx->nb_chapters << "\n";
    for (unsigned int i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* chapter = ctx->chapters[i];
        std::ostringstream line;
        line << std::fixed << std::setprecision(3) << ExactSeconds(chapter->start, chapter->time_base) << "-"
             << ExactSeconds(chapter->end, chapter->time_base) << " s";
        // Flags of 0 ask for the whole key without regard to case, so "Title" is found as well,
        // but a longer key that begins with "title" is not.
        const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        if (title) line << " " << Escaped(title->value);
        Line(out, "chapter " + std::to_string(i), line.str());
    }
}

// The label carries the program number while the id stands in the text, since the two are separate
// fields. Like the chapters, the section is left out when empty.
void Programs(std::ostream& out, const AVFormatContext* ctx)
{
    if (ctx->nb_programs == 0) return;
    out << "\nPrograms: " << ctx->nb_programs << "\n";
    for (unsigned int i = 0; i < ctx->nb_programs; ++i) {
        const AVProgram* program = ctx->programs[i];
        std::ostringstream line;
        line << "id " << program->id << ", PMT PID " << program->pmt_pid << ", PCR PID " << program->pcr_pid
             << ", streams";
        if (program->nb_stream_indexes == 0) line << " none";
        // The first index follows a space and the later ones a comma, giving "streams 0, 1".
        for (unsigned int k = 0; k < program->nb_stream_indexes; ++k)
            line << (k ? ", " : " ") << program->stream_index[k];
        const AVDictionaryEntry* name = av_dict_get(program->metadata, "service_name", nullptr, 0);
        if (name) line << ", " << Escaped(name->value);
        Line(out, "program " + std::to_string(program->program_num), line.str());
    }
}

// A microsecond count, or "unknown" for AV_NOPTS_VALUE.
std::string Microseconds(long long us)
{
    return us == AV_NOPTS_VALUE ? std::string("unknown") : std::to_string(us) + " us";
}

// Needs a context opened with an input format, as iformat is read without a test. A negative
// fileSize means the size is not known.
void Container(std::ostream& out, const AVFormatContext* ctx, std::int64_t fileSize)
{
    out << "Container: " << ctx->iformat->name;
    if (ctx->iformat->long_name) out << " (" << ctx->iformat->long_name << ")";
    out << "\n";
    Line(out, "size", fileSize >= 0 ? std::to_string(fileSize) + " bytes" : std::string("unknown"));
    Line(out, "probe score", std::to_string(ctx->probe_score) + " of " + std::to_string(AVPROBE_SCORE_MAX));
    Line(out, "streams", std::to_string(ctx->nb_streams));
    // The context's own times already count in AV_TIME_BASE units, which are microseconds, so they
    // need no conversion here.
    Line(out, "duration", Microseconds(ctx->duration));
    Line(out, "start", Microseconds(ctx->start_time));
    // Zero means FFmpeg has no bit rate for the file, so the line is dropped.
    if (ctx->bit_rate > 0) Line(out, "bit rate", std::to_string(ctx->bit_rate) + " bit/s");
    PrintDictionary(out, "metadata", ctx->metadata);
}

// Prints one stream's section from the raw stream and the ready-made framework view. A note, when
// given, goes in brackets after the media type; Read uses it to mark streams that appeared late.
void Stream(std::ostream& out, const AVFormatContext* ctx, const StreamReport& report, const std::string& note)
{
    const AVStream* stream = report.stream;
    const FrameworkView& view = report.framework;
    const AVCodecParameters* par = stream->codecpar;
    // GetMediaTypeName needs a type FFmpeg names.
    const bool namedType = av_get_media_type_string(par->codec_type) != nullptr;
    out << "\nStream " << stream->index << ": " << (namedType ? GetMediaTypeName(par->codec_type) : "unknown")
        << (note.empty() ? "" : " (" + note + ")") << "\n";

    // The descriptor is null for ids FFmpeg has no description of, and its long name may be null
    // too. avcodec_get_name needs no such test because it always returns a string.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    Line(out, "codec",
         (view.codec ? *view.codec : std::string("unknown to the framework")) + " (FFmpeg " +
             avcodec_get_name(par->codec_id) +
             (descriptor && descriptor->long_name ? std::string(", ") + descriptor->long_name : std::string()) + ")");
    if (ShowsStreamIds(ctx)) {
        char id[16];
        // The id is a signed int and %x takes an unsigned one, hence the cast; 256 prints as
        // 0x100. The longest text is ten characters, which fits the buffer with its terminator.
        std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned int>(stream->id));
        Line(out, "stream id", id);
    }
    Line(out, "container tag", view.containerTag);
    if (view.mp4ObjectType) Line(out, "mp4 object type", *view.mp4ObjectType);
    Line(out, "encoder", view.encoder);
    Line(out, "decoder", view.decoder);

    if (const std::optional<std::string> profile = ProfileText(par)) Line(out, "profile", *profile);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) PrintVideo(out, stream);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) PrintAudio(out, stream, view);
    if (par->bits_per_raw_sample > 0) Line(out, "raw sample bits", std::to_string(par->bits_per_raw_sample));
    const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
    Line(out, "language", language ? Escaped(language->value) : std::string("unknown"));
    Line(out, "disposition", Dispositions(stream->disposition));

    // A stream's times count in its own time base, so they are converted to the unit Microseconds
    // prints; the container's times above are not.
    Line(out, "duration", Microseconds(stream_to_global(stream->duration, stream->time_base)));
    Line(out, "start", Microseconds(stream_to_global(stream->start_time, stream->time_base)));
    // FFmpeg leaves nb_frames at 0 when the container states no count, so 0 is not printed as if
    // it were one.
    if (stream->nb_frames > 0) Line(out, "frames", std::to_string(stream->nb_frames) + " (the container's count)");
    for (const std::string& entry : SideDataText(stream))
        Line(out, "side data", entry);
    // A stream without tags gets no line at all, unlike the container, whose empty metadata prints
    // "none".
    if (stream->metadata) PrintDictionary(out, "tags", stream->metadata);
}

// Only a positive number needs a sign added: 20 gives "+20", 0 stays "0" and -3 already has its
// minus.
std::string Signed(std::int64_t n)
{
    return (n > 0 ? "+" : "") + std::to_string(n);
}

// "key 5, longest GOP 10, 2.000 s, 123456 bit/s, sizes 100-5000, ..."
std::string StatsText(const StreamCount& count, AVRational base)
{
    std::ostringstream text;
    text << "key " << count.keyPackets << ", longest GOP " << count.longestGop;
    const double seconds = count.MeasuredSeconds(base);
    // A negative value stands for a duration that could not be measured, and then neither the time
    // nor the bit rate is printed.
    if (seconds >= 0) {
        text << ", " << std::fixed << std::setprecision(3) << seconds << " s";
        // A measured time of zero is shown but must not be divided by. For 125000 bytes in 2
        // seconds the result is 500000 bit/s, with any fraction cut off.
        if (seconds > 0) text << ", " << static_cast<std::int64_t>(count.bytes * 8 / seconds) << " bit/s";
    }
    text << ", sizes " << count.minSize << "-" << count.maxSize;
    if (count.unsetDts > 0) text << ", " << count.unsetDts << " without dts";
    text << ", " << count.nonMonotonic << " non-monotonic dts, " << count.gaps << " gaps";
    return text.str();
}

// The library's packet printer, with FFmpeg's unset time stamp as N/A.
std::string PacketText(const AVPacket* packet)
{
    std::ostringstream text;
    // Argument lookup would not find the printer for FFmpeg's global type.
    Kelbrin::Proc::operator<<(text, packet);
    std::string line = text.str();
    // AV_NOPTS_VALUE is the lowest int64 value, and this is the decimal text to look for in the
    // printer's output.
    const std::string unset = std::to_string(AV_NOPTS_VALUE);
    // Replaces every occurrence, as a packet may lack both pts and dts. The search can resume at
    // the same position because "N/A" cannot match again.
    for (std::string::size_type at = line.find(unset); at != std::string::npos; at = line.find(unset, at))
        line.replace(at, unset.size(), "N/A");
    return line;
}

// The byte total and the number of ranges cover the whole list, while just the first four ranges
// are spelled out; a fifth or later one shows up as " ...".
std::string RangesText(const std::vector<ByteRange>& ranges)
{
    if (ranges.empty()) return "none";
    constexpr std::size_t kShown = 4;
    std::int64_t total = 0;
    for (const ByteRange& range : ranges)
        total += range.Size();
    std::string text = std::to_string(total) + " bytes in " + std::to_string(ranges.size()) + " range" +
                       (ranges.size() == 1 ? "" : "s") + ":";
    for (std::size_t i = 0; i < ranges.size() && i < kShown; ++i)
        text += " " + std::to_string(ranges[i].begin) + "-" + std::to_string(ranges[i].end);
    if (ranges.size() > kShown) text += " ...";
    return text;
}

// Dereferences the report's pass and damage without a test, so both must be set before the call.
void Damage(std::ostream& out, const FileReport& report)
{
    const PassResult& pass = *report.pass;
    const DamageReport& damage = *report.damage;
    const Verdict& verdict = damage.verdict;
    const ContentVerdict& content = damage.content;
    const FFmpegComplaints& complaints = damage.complaints;
    out << "\nDamage:\n";
    // The reason is added only when reading stopped early.
    Line(out, "read to the end", verdict.toEnd ? "yes" : "no: " + verdict.why);
    Line(out, "content", content.damaged ? "damaged" : "intact");
    for (const std::string& evidence : content.evidence)
        out << "    " << evidence << "\n";
    const std::vector<FailedRead>& failures = damage.failures;
    if (failures.empty()) {
        Line(out, "failed reads", "none");
    } else {
        // The failures are not taken to be in file order, so the lowest and highest positions are
        // searched for: 900, 300 and 700 give "3 at bytes 300-900". The error text is that of the
        // first failure in the list, whatever the others were.
        std::int64_t low = failures.front().position;
        std::int64_t high = low;
        for (const FailedRead& failure : failures) {
            low = std::min(low, failure.position);
            high = std::max(high, failure.position);
        }
        Line(out, "failed reads",
             std::to_string(failures.size()) + " at bytes " + std::to_string(low) + "-" + std::to_string(high) + " (" +
                 GetErrorDescriptionFFMPEG(failures.front().error) + ")");
    }
    Line(out, "skipped", RangesText(damage.skipped));
    Line(out, "skipped time", SkippedTimeText(content));
    Line(out, "seeks", std::to_string(damage.seeks) + " while reading packets");
    if (damage.unreadTail > 0)
        Line(out, "unread tail",
             std::to_string(damage.unreadTail) + " bytes after byte " + std::to_string(damage.furthestRead));
    Line(out, "corrupt packets", std::to_string(pass.corruptPackets));
    if (!pass.unidentified.empty()) {
        std::string streams;
        for (const PassResult::Unidentified& stream : pass.unidentified) {
            // The entry's index is the stream's place in pass.counts, where its packet and byte
            // totals are kept.
            const StreamCount& count = pass.counts[stream.index];
            streams += (streams.empty() ? "" : "; ") +
                       ("stream " + std::to_string(stream.index) + " (" + stream.kind + ", " +
                        std::to_string(count.packets) + " packets, " + std::to_string(count.bytes) + " bytes)");
        }
        Line(out, "unidentified",
             streams + ": appeared while reading with a codec FFmpeg does not know; not streams of the file");
    }
    Line(out, "FFmpeg errors", std::to_string(complaints.errors) + " logged");
    Line(out, "FFmpeg warnings", std::to_string(complaints.warnings) + " logged");
    // These texts belong to both counts above and carry no mark of which one each falls under.
    for (const std::string& text : complaints.first)
        out << "    " << text << "\n";
    // The comparison with the plain reader is optional, and without it both of its lines are left
    // out.
    if (const std::optional<PlainPass>& plain = damage.plain) {
        Line(out, "plain reader",
             std::to_string(plain->packets) + " packets, " + std::to_string(plain->bytes) + " bytes, " +
                 GetErrorDescriptionFFMPEG(plain->result));
        // The difference is this pass minus the plain one: 120 packets against 100 print "+20",
        // and a minus sign means the plain reader got more.
        Line(out, "beyond plain",
             Signed(pass.packets - plain->packets) + " packets, " + Signed(pass.bytes - plain->bytes) + " bytes");
    }
}

}  // namespace

// The colon is joined to the label before padding, so the spaces come after it: "size:" is
// followed by 13 of them. A label that fills the column is not cut, and its value follows without
// a space. setw lasts for one item, but std::left stays set on the caller's stream.
void Line(std::ostream& out, const std::string& label, const std::string& value)
{
    out << "  " << std::left << std::setw(kLabelWidth) << (label + ":") << value << "\n";
}

// Streams flagged as having appeared while reading are skipped here, and Read prints them, so a
// stream is shown by just one of the two.
void TextReport::Opened(const FileReport& report)
{
    Container(m_out, report.ctx, report.size);
    Programs(m_out, report.ctx);
    Chapters(m_out, report.ctx);
    for (const StreamReport& stream : report.streams) {
        if (!stream.appearedWhileReading) Stream(m_out, report.ctx, stream, std::string());
    }
}

void TextReport::Reading(const FileReport& report)
{
    m_out << "\nPackets (reader: " << ReaderTitle(*report.reader) << "):\n";
    // Flushing pushes out the heading and all text before it, so they are not held in the buffer
    // while packets are being read.
    m_out.flush();
}

void TextReport::Packet(const AVPacket* packet)
{
    m_out << "  " << PacketText(packet) << "\n";
}

// Counts and time bases are parallel arrays indexed by stream. The streams that appeared late come
// last, after the totals and the damage section.
void TextReport::Read(const FileReport& report)
{
    const PassResult& pass = *report.pass;
    for (std::size_t i = 0; i < pass.counts.size(); ++i) {
        const StreamCount& count = pass.counts[i];
        Line(m_out, "stream " + std::to_string(i),
             std::to_string(count.packets) + " packets, " + std::to_string(count.bytes) + " bytes" +
                 (pass.IsUnidentified(i)     ? " (appeared while reading, unidentified)"
                  : i >= pass.streamsAtStart ? " (appeared while reading)"
                                             : ""));
        // A stream without packets has no sizes or times to sum up, so its statistics line is left
        // out.
        if (count.packets > 0) m_out << "    " << StatsText(count, pass.timeBases[i]) << "\n";
    }
    Line(m_out, "total", std::to_string(pass.packets) + " packets, " + std::to_string(pass.bytes) + " bytes");
    Line(m_out, "reader result", GetErrorDescriptionFFMPEG(pass.result));
    // These two labels are wider than the label column, so they are written directly and not
    // through Line.
    m_out << "  furthest packet ends at byte " << OfTotal(pass.furthestPacketEnd, report.size) << "\n"
          << "  reader stopped at byte " << OfTotal(pass.stoppedAt, report.size) << "\n";
    Damage(m_out, report);
    for (const StreamReport& stream : report.streams) {
        if (stream.appearedWhileReading) Stream(m_out, report.ctx, stream, "appeared while reading");
    }
}

}  // namespace inspect
