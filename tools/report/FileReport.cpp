// SPDX-License-Identifier: MIT
#include "FileReport.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "Content.h"
#include "Decoding.h"
#include "Json.h"
#include "LogCount.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/dump.h"
#include "Progress.h"
#include "StreamFacts.h"

namespace inspect {

namespace {

// "n of total (p%)", or just n when the total is unknown.
std::string OfTotal(std::int64_t n, std::int64_t total)
{
    std::string text = std::to_string(n);
    if (total > 0) text += " of " + std::to_string(total) + " (" + std::to_string(n * 100 / total) + "%)";
    return text;
}

// A long read's progress is shown five times a second, often enough to see
// it move.
constexpr std::chrono::milliseconds kProgressInterval{200};

// A DTS jump is a gap when it is longer than a second and than this many
// packet durations, so a late or lost packet or two is not one.
constexpr std::int64_t kGapDurations = 3;

/// A progress line on stderr for reads that take more than kProgressDelay,
/// only when stderr is a terminal.
class Progress {
public:
    Progress(std::int64_t total, bool enabled)
        : m_total(total), m_enabled(enabled && ::isatty(STDERR_FILENO)), m_start(Clock::now()), m_last(m_start)
    {
    }
    ~Progress() { Finish(); }

    void Update(std::int64_t position)
    {
        if (!m_enabled) return;
        const Clock::time_point now = Clock::now();
        if (now - m_start < kProgressDelay || now - m_last < kProgressInterval) return;
        m_last = now;
        std::cout.flush();
        std::fprintf(stderr, "\rreading: byte %s   ", OfTotal(position, m_total).c_str());
        std::fflush(stderr);
        m_shown = true;
    }

    void Finish()
    {
        if (!m_shown) return;
        std::fprintf(stderr, "\r%*s\r", kProgressColumns, "");
        std::fflush(stderr);
        m_shown = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::int64_t m_total;
    bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_start;
    Clock::time_point m_last;
};

std::int64_t Clamped(std::int64_t position, std::int64_t size)
{
    return size >= 0 ? std::min(position, size) : position;
}

std::string Signed(std::int64_t n)
{
    return (n > 0 ? "+" : "") + std::to_string(n);
}

void Line(std::ostream& out, const std::string& label, const std::string& value)
{
    out << "  " << std::left << std::setw(kLabelWidth) << (label + ":") << value << "\n";
}

// "key 5, longest GOP 10, 2.000 s, 123456 bit/s, sizes 100-5000, ..."
std::string StatsText(const StreamCount& count, AVRational base)
{
    std::ostringstream text;
    text << "key " << count.keyPackets << ", longest GOP " << count.longestGop;
    const double seconds = count.MeasuredSeconds(base);
    if (seconds >= 0) {
        text << ", " << std::fixed << std::setprecision(3) << seconds << " s";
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
    const std::string unset = std::to_string(AV_NOPTS_VALUE);
    for (std::string::size_type at = line.find(unset); at != std::string::npos; at = line.find(unset, at))
        line.replace(at, unset.size(), "N/A");
    return line;
}

// Stream `wanted` (-1: the first) of `type` in `file`; throws ToolError
// (OutputFailed) naming `option` and the file when there is none.
const AVStream* StreamFor(const AVFormatContext* ctx, AVMediaType type, int wanted, const std::string& option,
                          const std::string& file)
{
    const std::string kind = av_get_media_type_string(type);
    const std::string in = " in '" + file + "'";
    if (wanted >= 0) {
        if (static_cast<unsigned int>(wanted) >= ctx->nb_streams) {
            throw ToolError(ExitCode::OutputFailed, option + ": there is no stream " + std::to_string(wanted) + in);
        }
        const AVStream* stream = ctx->streams[wanted];
        if (stream->codecpar->codec_type != type) {
            throw ToolError(ExitCode::OutputFailed,
                            option + ": stream " + std::to_string(wanted) + " is not a " + kind + " stream" + in);
        }
        return stream;
    }
    for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == type) return ctx->streams[i];
    }
    throw ToolError(ExitCode::OutputFailed, option + ": there is no " + kind + " stream" + in);
}

// Whether a packet is one --stream, --start and --duration select.
bool Selected(const AVFormatContext* ctx, const AVPacket* packet, const Options& options, double fileStart)
{
    if (options.stream >= 0 && packet->stream_index != options.stream) return false;
    if (!options.window.Any()) return true;
    const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE || packet->stream_index < 0 ||
        static_cast<unsigned int>(packet->stream_index) >= ctx->nb_streams) {
        return false;
    }
    const double seconds = static_cast<double>(ts) * av_q2d(ctx->streams[packet->stream_index]->time_base);
    return options.window.Holds(seconds - fileStart);
}

// Runs one step of an optional decoding job; a failure ends that job, is
// reported, and makes the tool's exit code OutputFailed.
template <class Job, class Step>
void Guarded(std::unique_ptr<Job>& job, bool& failed, std::ostream& err, Step&& step)
{
    if (!job) return;
    try {
        step(*job);
    } catch (const std::exception& e) {
        err << kProgram << ": " << ErrorText(e) << "\n";
        job.reset();
        failed = true;
    }
}

template <class Job, class Make>
std::unique_ptr<Job> StartJob(bool& failed, std::ostream& err, Make&& make)
{
    try {
        return make();
    } catch (const std::exception& e) {
        err << kProgram << ": " << ErrorText(e) << "\n";
        failed = true;
        return nullptr;
    }
}

// "--stream 5: 'clip.ts' has no stream 5 (streams 0 to 1)"
std::string NoSuchStream(int wanted, const std::string& file, const AVFormatContext* ctx)
{
    return "--stream " + std::to_string(wanted) + ": '" + file + "' has no stream " + std::to_string(wanted) +
           (ctx->nb_streams == 0 ? std::string(" (it has none)")
                                 : " (streams 0 to " + std::to_string(ctx->nb_streams - 1) + ")");
}

// "'clip.ts': reading stopped before the end of the file: <error> (<why>)"
std::string StoppedText(const std::string& file, const Verdict& verdict)
{
    return "'" + file + "': reading stopped before the end of the file: " + GetErrorDescriptionFFMPEG(verdict.error) +
           " (" + verdict.why + ")";
}

// "'clip.mkv' was read to its end, but its content is damaged: <evidence>; ..."
std::string DamagedText(const std::string& file, const ContentVerdict& content)
{
    std::string text = "'" + file + "' was read to its end, but its content is damaged: ";
    for (std::size_t i = 0; i < content.evidence.size(); ++i)
        text += (i ? "; " : "") + content.evidence[i];
    return text;
}

// The fields every report starts with; error null.
Json ReportJson(const Source& source, ExitCode code, const AVFormatContext* ctx, std::int64_t size)
{
    Json report;
    report["schema"] = kJsonSchema;
    report["file"] = source.name;
    report["exit_status"] = static_cast<int>(code);
    report["error"] = nullptr;
    report["format"] = FormatJson(ctx, size);
    report["programs"] = ProgramsJson(ctx);
    report["chapters"] = ChaptersJson(ctx);
    return report;
}

}  // namespace

void StreamCount::Add(const AVPacket* packet, AVRational base, std::size_t events)
{
    ++packets;
    bytes += packet->size;
    minSize = minSize < 0 ? packet->size : std::min<std::int64_t>(minSize, packet->size);
    maxSize = std::max<std::int64_t>(maxSize, packet->size);
    if (packet->flags & AV_PKT_FLAG_KEY) {
        ++keyPackets;
        m_gop = 0;
    }
    longestGop = std::max(longestGop, ++m_gop);
    if (packet->duration > 0) {
        durationSum += packet->duration;
    } else {
        durationsKnown = false;
    }

    const std::int64_t dts = packet->dts;
    if (dts == AV_NOPTS_VALUE) {
        ++unsetDts;
    } else {
        if (m_lastDts != AV_NOPTS_VALUE) {
            if (dts <= m_lastDts) {
                ++nonMonotonic;
                if (events != m_lastEvents && dts < m_lastDts)
                    restarts.push_back(
                        {m_lastDts + std::max<std::int64_t>(m_lastDuration, 0), dts, m_lastEvents, events});
            } else {
                const std::int64_t step = dts - m_lastDts;
                const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, base);
                if (step > std::max(second, kGapDurations * m_lastDuration)) ++gaps;
                // A jump in time is loss only when something went wrong on
                // the way; a gap in an intact file is the file's own.
                const std::int64_t expected = m_lastDuration > 0 ? m_lastDuration : lastStep;
                if (events != m_lastEvents && step - expected > expected / 2)
                    losses.push_back({m_lastDts + expected, dts, m_lastEvents, events});
                lastStep = step;
            }
        }
        m_lastDts = dts;
        m_lastDuration = packet->duration;
        m_lastEvents = events;
    }
    const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : dts;
    if (time != AV_NOPTS_VALUE) {
        firstTime = firstTime == AV_NOPTS_VALUE ? time : std::min(firstTime, time);
        const std::int64_t end = time + std::max<std::int64_t>(packet->duration, 0);
        endTime = endTime == AV_NOPTS_VALUE ? end : std::max(endTime, end);
        const std::int64_t latest = std::max(time, dts == AV_NOPTS_VALUE ? time : dts);
        latestTime = latestTime == AV_NOPTS_VALUE ? latest : std::max(latestTime, latest);
    }
}

double StreamCount::MeasuredSeconds(AVRational base) const
{
    if (firstTime == AV_NOPTS_VALUE || endTime == AV_NOPTS_VALUE) return -1;
    return ExactSeconds(endTime - firstTime, base);
}

PassResult ReadPackets(MediaInput& input, const ReaderEntry& reader, bool showProgress,
                       const std::function<void(AVPacket*)>& onPacket, const FFmpegComplaints* complaints)
{
    AVFormatContext* ctx = input.Context();
    PassResult pass;
    pass.streamsAtStart = ctx->nb_streams;
    pass.counts.resize(ctx->nb_streams);
    input.Observer().StartPacketPass();
    const ByteObserver& observer = input.Observer();
    std::size_t failuresSeen = observer.Failures().size();
    std::size_t jumpsSeen = 0;
    int errorsSeen = complaints ? complaints->errors : 0;
    // What went wrong since the packet before, in the order it was noticed.
    auto takeEvents = [&] {
        for (; failuresSeen < observer.Failures().size(); ++failuresSeen) {
            const std::int64_t at = observer.Failures()[failuresSeen].position;
            pass.events.push_back({PassEvent::Kind::FailedRead, {at, at}});
        }
        for (; jumpsSeen < observer.Jumps().size(); ++jumpsSeen)
            pass.events.push_back({PassEvent::Kind::Jump, observer.Jumps()[jumpsSeen]});
        for (; complaints && errorsSeen < complaints->errors; ++errorsSeen)
            pass.events.push_back({PassEvent::Kind::FFmpegError, {0, 0}});
    };
    std::int64_t furthest = 0;
    {
        Progress progress(input.Size(), showProgress);
        const PacketPtr packet = NewPacket();
        ReaderPass read(reader, ctx);
        for (;;) {
            pass.result = read.Read(packet.get());
            // What the stream threw inside FFmpeg comes out here.
            input.Observer().RethrowPending();
            if (pass.result < 0) break;
            takeEvents();
            const int index = packet->stream_index;
            // Demuxers add streams while reading (MPEG-TS, FLV): the counts
            // grow with them.
            if (index >= 0 && static_cast<unsigned int>(index) < ctx->nb_streams) {
                if (pass.counts.size() < ctx->nb_streams) pass.counts.resize(ctx->nb_streams);
                pass.counts[static_cast<std::size_t>(index)].Add(packet.get(), ctx->streams[index]->time_base,
                                                                 pass.events.size());
            }
            ++pass.packets;
            pass.bytes += packet->size;
            if (packet->flags & AV_PKT_FLAG_CORRUPT) ++pass.corruptPackets;
            if (packet->pos >= 0) {
                furthest = std::max(furthest, packet->pos + packet->size);
                pass.anyPosition = true;
            }
            if (onPacket) onPacket(packet.get());
            av_packet_unref(packet.get());
            progress.Update(avio_tell(ctx->pb));
        }
    }
    takeEvents();
    if (pass.counts.size() < ctx->nb_streams) pass.counts.resize(ctx->nb_streams);
    for (unsigned int i = 0; i < ctx->nb_streams; ++i)
        pass.timeBases.push_back(ctx->streams[i]->time_base);
    pass.furthestPacketEnd = Clamped(furthest, input.Size());
    pass.stoppedAt = Clamped(std::max<std::int64_t>(avio_tell(ctx->pb), 0), input.Size());
    for (unsigned int i = pass.streamsAtStart; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_id != AV_CODEC_ID_NONE) continue;
        const char* kind = av_get_media_type_string(par->codec_type);
        pass.unidentified.push_back({i, kind ? kind : "unknown"});
    }
    return pass;
}

bool PassResult::IsUnidentified(std::size_t index) const
{
    for (const Unidentified& stream : unidentified) {
        if (stream.index == index) return true;
    }
    return false;
}

Verdict Judge(const PassResult& pass, const ByteObserver& observer)
{
    Verdict verdict;
    if (pass.result != AVERROR_EOF) {
        verdict.error = pass.result;
        verdict.why = "the reader returned " + GetErrorDescriptionFFMPEG(pass.result);
        return verdict;
    }
    const std::vector<FailedRead> uncrossed = observer.Uncrossed();
    if (!uncrossed.empty()) {
        verdict.error = uncrossed.front().error;
        verdict.why = "a read failed at byte " + std::to_string(uncrossed.front().position) +
                      " and nothing at or beyond it was read afterwards";
        return verdict;
    }
    if (!observer.Failures().empty()) {
        std::int64_t lastFailure = 0;
        for (const FailedRead& failure : observer.Failures())
            lastFailure = std::max(lastFailure, failure.position);
        // Bytes read past the damage are not enough: a demuxer that gave up
        // delivers no packet from there.
        if (pass.anyPosition && pass.furthestPacketEnd <= lastFailure) {
            verdict.error = observer.Failures().back().error;
            verdict.why = "reads failed at byte " + std::to_string(lastFailure) + " and no packet came from beyond it";
            return verdict;
        }
        // Past damage, the stream's own end is the proof of reading on.
        const std::int64_t tail = observer.UnreadTail();
        if (tail > 0 || (tail < 0 && !observer.EndSeen())) {
            verdict.error = observer.Failures().back().error;
            verdict.why = "reads failed, and after byte " + std::to_string(observer.FurthestInPass()) + " " +
                          (tail > 0 ? std::to_string(tail) + " bytes were never read" : "the stream's end never came");
            return verdict;
        }
    }
    verdict.toEnd = true;
    return verdict;
}

namespace {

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

void PrintDamage(std::ostream& out, const PassResult& pass, const ByteObserver& observer, const Verdict& verdict,
                 const ContentVerdict& content, const FFmpegComplaints& complaints, const PassResult* plain)
{
    out << "\nDamage:\n";
    Line(out, "read to the end", verdict.toEnd ? "yes" : "no: " + verdict.why);
    Line(out, "content", content.damaged ? "damaged" : "intact");
    for (const std::string& evidence : content.evidence)
        out << "    " << evidence << "\n";
    const std::vector<FailedRead>& failures = observer.Failures();
    if (failures.empty()) {
        Line(out, "failed reads", "none");
    } else {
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
    Line(out, "skipped", RangesText(observer.Skipped()));
    Line(out, "skipped time", SkippedTimeText(content));
    Line(out, "seeks", std::to_string(observer.PassSeeks()) + " while reading packets");
    const std::int64_t tail = observer.UnreadTail();
    if (tail > 0)
        Line(out, "unread tail",
             std::to_string(tail) + " bytes after byte " + std::to_string(observer.FurthestInPass()));
    Line(out, "corrupt packets", std::to_string(pass.corruptPackets));
    if (!pass.unidentified.empty()) {
        std::string streams;
        for (const PassResult::Unidentified& stream : pass.unidentified) {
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
    for (const std::string& text : complaints.first)
        out << "    " << text << "\n";
    if (plain) {
        Line(out, "plain reader",
             std::to_string(plain->packets) + " packets, " + std::to_string(plain->bytes) + " bytes, " +
                 GetErrorDescriptionFFMPEG(plain->result));
        Line(out, "beyond plain",
             Signed(pass.packets - plain->packets) + " packets, " + Signed(pass.bytes - plain->bytes) + " bytes");
    }
}

}  // namespace

Json DamageJson(const PassResult& pass, const ByteObserver& observer, const Verdict& verdict,
                const ContentVerdict& content, const FFmpegComplaints& complaints, const PassResult* plain)
{
    Json damage;
    damage["read_to_end"] = verdict.toEnd;
    damage["why"] = verdict.toEnd ? Json(nullptr) : Json(verdict.why);
    damage["content"] = content.damaged ? "damaged" : "intact";
    damage["evidence"] = content.evidence;
    Json streams = Json::array();
    for (const StreamDamage& stream : content.streams) {
        Json times = Json::array();
        for (const auto& range : stream.skippedTimes)
            times.push_back({range.first, range.second});
        streams.push_back({{"index", stream.index},
                           {"skipped_seconds", stream.skippedSeconds},
                           {"skipped_time", times},
                           {"index_missing", stream.indexMissing}});
    }
    damage["streams"] = streams;
    Json failed = Json::array();
    for (const FailedRead& failure : observer.Failures()) {
        failed.push_back({{"position", failure.position},
                          {"error", GetErrorDescriptionFFMPEG(failure.error)},
                          {"while_opening", failure.whileOpening}});
    }
    damage["failed_reads"] = failed;
    Json skipped = Json::array();
    for (const ByteRange& range : observer.Skipped())
        skipped.push_back({range.begin, range.end});
    damage["skipped"] = skipped;
    Json skippedTime = Json::array();
    for (const auto& range : content.skippedTimes)
        skippedTime.push_back({range.first, range.second});
    damage["skipped_time"] = skippedTime;
    damage["seeks"] = observer.PassSeeks();
    const std::int64_t tail = observer.UnreadTail();
    damage["unread_tail"] = tail >= 0 ? Json(tail) : Json(nullptr);
    damage["corrupt_packets"] = pass.corruptPackets;
    Json unidentified = Json::array();
    for (const PassResult::Unidentified& stream : pass.unidentified) {
        const StreamCount& count = pass.counts[stream.index];
        unidentified.push_back(
            {{"index", stream.index}, {"codec_type", stream.kind}, {"packets", count.packets}, {"bytes", count.bytes}});
    }
    damage["unidentified_streams"] = unidentified;
    damage["ffmpeg_errors"] = complaints.errors;
    damage["ffmpeg_warnings"] = complaints.warnings;
    damage["ffmpeg_messages"] = complaints.first;
    if (plain) {
        damage["plain"] = {
            {"packets", plain->packets}, {"bytes", plain->bytes}, {"result", GetErrorDescriptionFFMPEG(plain->result)}};
    } else {
        damage["plain"] = nullptr;
    }
    return damage;
}

Json ReadingJson(const PassResult& pass, const ReaderEntry& reader)
{
    Json reading;
    reading["reader"] = reader.name;
    reading["function"] = reader.function;
    reading["result"] = GetErrorDescriptionFFMPEG(pass.result);
    reading["end_of_file"] = pass.result == AVERROR_EOF;
    reading["packets"] = pass.packets;
    reading["bytes"] = pass.bytes;
    Json streams = Json::array();
    for (std::size_t i = 0; i < pass.counts.size(); ++i) {
        const StreamCount& count = pass.counts[i];
        const double seconds = count.MeasuredSeconds(pass.timeBases[i]);
        Json stream;
        stream["packets"] = count.packets;
        stream["bytes"] = count.bytes;
        stream["key_packets"] = count.keyPackets;
        stream["longest_gop"] = count.longestGop;
        stream["min_size"] = count.minSize >= 0 ? Json(count.minSize) : Json(nullptr);
        stream["max_size"] = count.maxSize >= 0 ? Json(count.maxSize) : Json(nullptr);
        stream["measured_duration"] = seconds >= 0 ? Json(seconds) : Json(nullptr);
        stream["bit_rate"] = seconds > 0 ? Json(static_cast<std::int64_t>(count.bytes * 8 / seconds)) : Json(nullptr);
        stream["unset_dts"] = count.unsetDts;
        stream["non_monotonic_dts"] = count.nonMonotonic;
        stream["gaps"] = count.gaps;
        streams.push_back(stream);
    }
    reading["streams"] = streams;
    reading["furthest_packet_end"] = pass.furthestPacketEnd;
    reading["stopped_at"] = pass.stoppedAt;
    return reading;
}

ExitCode Inspect(const Source& source, const Options& options, std::ostream& out, std::ostream& err,
                 std::int64_t* bytesRead)
{
    // With --json the text report goes nowhere and one JSON line is printed.
    std::ostringstream discarded;
    std::ostream& text = options.json ? discarded : out;
    Json packets = Json::array();
    FFmpegComplaints complaints;
    std::unique_ptr<MediaInput> opened;
    {
        CountComplaints counting(complaints);
        opened = std::make_unique<MediaInput>(source);
    }
    MediaInput& input = *opened;
    AVFormatContext* ctx = input.Context();
    if (!input.ProbeWarning().empty()) err << kProgram << ": " << input.ProbeWarning() << "\n";

    PrintContainer(text, ctx, input.Size());
    PrintPrograms(text, ctx);
    PrintChapters(text, ctx);
    for (unsigned int i = 0; i < ctx->nb_streams; ++i)
        PrintStream(text, ctx, ctx->streams[i]);

    // A stream a demuxer may still add while reading is looked for after
    // the pass; decoders need theirs now.
    const bool decodes = options.dumpFrames > 0 || options.resampleRate > 0 || options.subtitles;
    const bool laterStreams = (ctx->ctx_flags & AVFMTCTX_NOHEADER) && !decodes;
    if (options.stream >= 0 && static_cast<unsigned int>(options.stream) >= ctx->nb_streams && !laterStreams)
        throw ToolError(ExitCode::Usage, NoSuchStream(options.stream, source.name, ctx));

    if (options.headersOnly) {
        if (options.json) {
            Json report = ReportJson(source, ExitCode::Ok, ctx, input.Size());
            Json streams = Json::array();
            for (unsigned int i = 0; i < ctx->nb_streams; ++i)
                streams.push_back(StreamJson(ctx, ctx->streams[i], false, std::nullopt));
            report["streams"] = streams;
            report["reading"] = nullptr;
            report["damage"] = nullptr;
            out << report.dump() << "\n";
        }
        if (bytesRead) *bytesRead = input.Observer().Delivered();
        return ExitCode::Ok;
    }

    // Times for --start and --duration count from the file's start.
    const double fileStart =
        ctx->start_time != AV_NOPTS_VALUE ? static_cast<double>(ctx->start_time) / AV_TIME_BASE : 0;
    bool outputFailed = false;
    std::unique_ptr<FrameDumper> dumper;
    std::unique_ptr<AudioResampler> resampler;
    if (options.dumpFrames > 0 || options.resampleRate > 0) text << "\nDecoding:\n";
    if (options.dumpFrames > 0) {
        dumper = StartJob<FrameDumper>(outputFailed, err, [&] {
            const AVStream* video = StreamFor(ctx, AVMEDIA_TYPE_VIDEO, options.stream, "--dump-frames", source.name);
            return std::make_unique<FrameDumper>(video, options.dumpFrames, options.outDir, options.every,
                                                 options.window, fileStart, text);
        });
    }
    if (options.resampleRate > 0) {
        resampler = StartJob<AudioResampler>(outputFailed, err, [&] {
            const AVStream* audio = StreamFor(ctx, AVMEDIA_TYPE_AUDIO, options.stream, "--resample", source.name);
            return std::make_unique<AudioResampler>(audio, options.resampleRate, options.window, fileStart, text);
        });
    }

    std::vector<std::unique_ptr<SubtitleLister>> listers;
    std::ostringstream events;
    if (options.subtitles) {
        text << "\nSubtitles:\n";
        for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* stream = ctx->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
            if (options.stream >= 0 && static_cast<int>(i) != options.stream) continue;
            std::unique_ptr<SubtitleLister> lister = StartJob<SubtitleLister>(outputFailed, err, [&] {
                return std::make_unique<SubtitleLister>(stream, options.outDir, options.window, fileStart, text,
                                                        events);
            });
            if (lister) listers.push_back(std::move(lister));
        }
        if (listers.empty() && !outputFailed) {
            err << kProgram << ": --subtitles: there is no subtitle stream"
                << (options.stream >= 0 ? " " + std::to_string(options.stream) : std::string()) << " in '"
                << source.name << "'\n";
            outputFailed = true;
        }
    }

    text << "\nPackets (reader: " << ReaderTitle(*options.reader) << "):\n";
    text.flush();
    PassResult pass;
    {
        CountComplaints counting(complaints);
        // Packet lines already show how far the read is; several files
        // share one progress line of their own.
        const bool progress = !options.packets && options.files.size() <= 1;
        pass = ReadPackets(
            input, *options.reader, progress,
            [&](AVPacket* packet) {
                if (options.packets && Selected(ctx, packet, options, fileStart)) {
                    if (options.json) packets.push_back(PacketJson(packet));
                    if (!options.json) out << "  " << PacketText(packet) << "\n";
                }
                const int index = packet->stream_index;
                if (dumper && index == dumper->StreamIndex()) {
                    Guarded(dumper, outputFailed, err, [&](FrameDumper& job) { job.Feed(packet); });
                }
                if (resampler && index == resampler->StreamIndex()) {
                    Guarded(resampler, outputFailed, err, [&](AudioResampler& job) { job.Feed(packet); });
                }
                for (std::unique_ptr<SubtitleLister>& lister : listers) {
                    if (lister && index == lister->StreamIndex()) {
                        Guarded(lister, outputFailed, err, [&](SubtitleLister& job) { job.Feed(packet); });
                    }
                }
            },
            &complaints);
    }

    for (std::size_t i = 0; i < pass.counts.size(); ++i) {
        text << "  " << std::left << std::setw(kLabelWidth) << ("stream " + std::to_string(i) + ":")
             << pass.counts[i].packets << " packets, " << pass.counts[i].bytes << " bytes"
             << (pass.IsUnidentified(i)     ? " (appeared while reading, unidentified)"
                 : i >= pass.streamsAtStart ? " (appeared while reading)"
                                            : "")
             << "\n";
        if (pass.counts[i].packets > 0) text << "    " << StatsText(pass.counts[i], pass.timeBases[i]) << "\n";
    }
    text << "  total:            " << pass.packets << " packets, " << pass.bytes << " bytes\n"
         << "  reader result:    " << GetErrorDescriptionFFMPEG(pass.result) << "\n"
         << "  furthest packet ends at byte " << OfTotal(pass.furthestPacketEnd, input.Size()) << "\n"
         << "  reader stopped at byte " << OfTotal(pass.stoppedAt, input.Size()) << "\n";

    std::unique_ptr<PassResult> plain;
    if (options.compare) {
        MediaInput again(source);
        plain = std::make_unique<PassResult>(ReadPackets(again, PlainReader(), false, nullptr));
    }
    const Verdict verdict = Judge(pass, input.Observer());
    const ContentVerdict content = JudgeContent(ctx, pass, input.Observer(), complaints);
    PrintDamage(text, pass, input.Observer(), verdict, content, complaints, plain.get());

    for (unsigned int i = pass.streamsAtStart; i < ctx->nb_streams; ++i) {
        if (!pass.IsUnidentified(i)) PrintStream(text, ctx, ctx->streams[i], "appeared while reading");
    }

    if (options.subtitles) {
        text << "\nSubtitle events:\n" << events.str();
        for (std::unique_ptr<SubtitleLister>& lister : listers)
            Guarded(lister, outputFailed, err, [&](SubtitleLister& job) { job.Report(text); });
    }
    Guarded(dumper, outputFailed, err, [&](FrameDumper& job) {
        job.Feed(nullptr);
        job.Report(text);
    });
    Guarded(resampler, outputFailed, err, [&](AudioResampler& job) {
        job.Feed(nullptr);
        job.Report(text);
    });

    if (bytesRead) *bytesRead = input.Observer().Delivered();
    ExitCode code = ExitCode::Ok;
    const bool noStream = options.stream >= 0 && static_cast<unsigned int>(options.stream) >= ctx->nb_streams;
    if (noStream) {
        err << kProgram << ": " << NoSuchStream(options.stream, source.name, ctx) << "\n";
        code = ExitCode::Usage;
    } else if (!verdict.toEnd) {
        err << kProgram << ": " << StoppedText(source.name, verdict) << "\n";
        code = verdict.error == AVERROR(ENOMEM) ? ExitCode::OutOfMemory : ExitCode::ReadError;
    } else if (outputFailed) {
        code = ExitCode::OutputFailed;
    } else if (content.damaged) {
        err << kProgram << ": " << DamagedText(source.name, content) << "\n";
        code = ExitCode::Damaged;
    }
    if (options.json) {
        Json report = ReportJson(source, code, ctx, input.Size());
        if (noStream) {
            report["error"] = NoSuchStream(options.stream, source.name, ctx);
        } else if (!verdict.toEnd) {
            report["error"] = StoppedText(source.name, verdict);
        } else if (code == ExitCode::Damaged) {
            report["error"] = DamagedText(source.name, content);
        }
        Json streams = Json::array();
        for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
            if (!pass.IsUnidentified(i))
                streams.push_back(StreamJson(ctx, ctx->streams[i], i >= pass.streamsAtStart, pass.counts[i].packets));
        }
        report["streams"] = streams;
        if (options.packets) report["packets"] = packets;
        report["reading"] = ReadingJson(pass, *options.reader);
        report["damage"] = DamageJson(pass, input.Observer(), verdict, content, complaints, plain.get());
        out << JsonLine(std::move(report)) << "\n";
    }
    return code;
}

}  // namespace inspect
