// SPDX-License-Identifier: MIT
#include "Report.h"

#include <utility>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace inspect {

namespace {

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
    // Entries are joined with "; " and the first gets no prefix, so evidence of "a" and "b" ends
    // the text as "a; b".
    for (std::size_t i = 0; i < content.evidence.size(); ++i)
        text += (i ? "; " : "") + content.evidence[i];
    return text;
}

// The result borrows the AVStream that `ctx` owns, so it must not outlive the input.
StreamReport StreamOf(const AVFormatContext* ctx, unsigned int index, bool appeared)
{
    const AVStream* stream = ctx->streams[index];
    return StreamReport{stream, ViewOf(ctx, stream), appeared};
}

}  // namespace

// The case of no streams is split off because nb_streams is unsigned: 0 - 1 would wrap and be
// printed as a huge last index.
std::string NoSuchStream(int wanted, const std::string& file, const AVFormatContext* ctx)
{
    return "--stream " + std::to_string(wanted) + ": '" + file + "' has no stream " + std::to_string(wanted) +
           (ctx->nb_streams == 0 ? std::string(" (it has none)")
                                 : " (streams 0 to " + std::to_string(ctx->nb_streams - 1) + ")");
}

// Pass, damage and reader stay unset here. Conclude() on such a report can only find a wrong
// stream number or Ok.
FileReport OpenedReport(const std::string& file, MediaInput& input)
{
    FileReport report;
    report.file = file;
    report.ctx = input.Context();
    report.size = input.Size();
    for (unsigned int i = 0; i < report.ctx->nb_streams; ++i)
        report.streams.push_back(StreamOf(report.ctx, i, false));
    return report;
}

// The judging functions and the stream loop all read `pass`, so it is moved into the report only
// at the end.
void AddPass(FileReport& report, PassResult pass, const MediaInput& input, const FFmpegComplaints& complaints,
             const std::optional<PlainPass>& plain)
{
    const ByteObserver& observer = input.Observer();
    DamageReport damage;
    damage.verdict = Judge(pass, observer);
    damage.content = JudgeContent(report.ctx, pass, observer, complaints);
    damage.failures = observer.Failures();
    damage.skipped = observer.Skipped();
    damage.seeks = observer.PassSeeks();
    damage.unreadTail = observer.UnreadTail();
    damage.furthestRead = observer.FurthestInPass();
    damage.complaints = complaints;
    damage.plain = plain;

    // The list from opening is dropped first, otherwise its streams would appear twice.
    // Unidentified ones are left out, so a position in the list need not be the stream's index:
    // with streams 0 to 2 and 1 unidentified, position 1 holds stream 2. If streamsAtStart was 2,
    // stream 2 is also marked as appeared.
    report.streams.clear();
    for (unsigned int i = 0; i < report.ctx->nb_streams; ++i) {
        if (!pass.IsUnidentified(i)) report.streams.push_back(StreamOf(report.ctx, i, i >= pass.streamsAtStart));
    }
    report.pass = std::move(pass);
    report.damage = std::move(damage);
}

void Conclude(FileReport& report, int wantedStream, bool outputFailed)
{
    report.code = ExitCode::Ok;
    report.error.clear();
    // The sign is tested before the cast, since -1 as unsigned would exceed any stream count. The
    // test uses the container's count, not report.streams, so an unidentified stream still counts
    // as existing.
    if (wantedStream >= 0 && static_cast<unsigned int>(wantedStream) >= report.ctx->nb_streams) {
        report.code = ExitCode::Usage;
        report.error = NoSuchStream(wantedStream, report.file, report.ctx);
        return;
    }
    if (!report.damage) return;
    const DamageReport& damage = *report.damage;
    if (!damage.verdict.toEnd) {
        // Running out of memory says nothing about the file, so it gets its own code although the
        // message has the same form.
        report.code = damage.verdict.error == AVERROR(ENOMEM) ? ExitCode::OutOfMemory : ExitCode::ReadError;
        report.error = StoppedText(report.file, damage.verdict);
    } else if (outputFailed) {
        report.code = ExitCode::OutputFailed;
    } else if (damage.content.damaged) {
        report.code = ExitCode::Damaged;
        report.error = DamagedText(report.file, damage.content);
    }
}

}  // namespace inspect
