// SPDX-License-Identifier: MIT
#include "FileReport.h"

#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "Decoding.h"
#include "JsonReport.h"
#include "LogCount.h"
#include "Pass.h"
#include "Report.h"
#include "TextReport.h"

namespace inspect {

namespace {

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

/// The decoding jobs of --dump-frames, --resample and --subtitles: they
/// print on the text report's stream as they go, and a failing one ends
/// alone, said on the error stream.
class Jobs {
public:
    Jobs(const Options& options, std::ostream& out, std::ostream& err) : m_options(options), m_out(out), m_err(err) {}

    /// Starts the jobs the options ask for on the streams of `ctx`, whose
    /// start `fileStart` (seconds) their time windows count from.
    void Start(const AVFormatContext* ctx, const std::string& file, double fileStart);
    /// Hands `packet` to the job of its stream.
    void Feed(const AVPacket* packet);
    /// Drains the decoders and prints what each job did.
    void Finish();
    /// Some job failed: the tool's exit code is OutputFailed.
    bool Failed() const { return m_failed; }

private:
    void StartSubtitles(const AVFormatContext* ctx, const std::string& file, double fileStart);

    const Options& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_failed = false;
    std::unique_ptr<FrameDumper> m_dumper;
    std::unique_ptr<AudioResampler> m_resampler;
    std::vector<std::unique_ptr<SubtitleLister>> m_listers;
    std::ostringstream m_events;  // the subtitle events, printed after the pass
};

void Jobs::Start(const AVFormatContext* ctx, const std::string& file, double fileStart)
{
    const Options& options = m_options;
    if (options.dumpFrames > 0 || options.resampleRate > 0) m_out << "\nDecoding:\n";
    if (options.dumpFrames > 0) {
        m_dumper = StartJob<FrameDumper>(m_failed, m_err, [&] {
            const AVStream* video = StreamFor(ctx, AVMEDIA_TYPE_VIDEO, options.stream, "--dump-frames", file);
            return std::make_unique<FrameDumper>(video, options.dumpFrames, options.outDir, options.every,
                                                 options.window, fileStart, m_out);
        });
    }
    if (options.resampleRate > 0) {
        m_resampler = StartJob<AudioResampler>(m_failed, m_err, [&] {
            const AVStream* audio = StreamFor(ctx, AVMEDIA_TYPE_AUDIO, options.stream, "--resample", file);
            return std::make_unique<AudioResampler>(audio, options.resampleRate, options.window, fileStart, m_out);
        });
    }
    if (options.subtitles) StartSubtitles(ctx, file, fileStart);
}

void Jobs::StartSubtitles(const AVFormatContext* ctx, const std::string& file, double fileStart)
{
    const Options& options = m_options;
    m_out << "\nSubtitles:\n";
    for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* stream = ctx->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (options.stream >= 0 && static_cast<int>(i) != options.stream) continue;
        std::unique_ptr<SubtitleLister> lister = StartJob<SubtitleLister>(m_failed, m_err, [&] {
            return std::make_unique<SubtitleLister>(stream, options.outDir, options.window, fileStart, m_out, m_events);
        });
        if (lister) m_listers.push_back(std::move(lister));
    }
    if (m_listers.empty() && !m_failed) {
        m_err << kProgram << ": --subtitles: there is no subtitle stream"
              << (options.stream >= 0 ? " " + std::to_string(options.stream) : std::string()) << " in '" << file
              << "'\n";
        m_failed = true;
    }
}

void Jobs::Feed(const AVPacket* packet)
{
    const int index = packet->stream_index;
    if (m_dumper && index == m_dumper->StreamIndex()) {
        Guarded(m_dumper, m_failed, m_err, [&](FrameDumper& job) { job.Feed(packet); });
    }
    if (m_resampler && index == m_resampler->StreamIndex()) {
        Guarded(m_resampler, m_failed, m_err, [&](AudioResampler& job) { job.Feed(packet); });
    }
    for (std::unique_ptr<SubtitleLister>& lister : m_listers) {
        if (lister && index == lister->StreamIndex()) {
            Guarded(lister, m_failed, m_err, [&](SubtitleLister& job) { job.Feed(packet); });
        }
    }
}

void Jobs::Finish()
{
    if (m_options.subtitles) {
        m_out << "\nSubtitle events:\n" << m_events.str();
        for (std::unique_ptr<SubtitleLister>& lister : m_listers)
            Guarded(lister, m_failed, m_err, [&](SubtitleLister& job) { job.Report(m_out); });
    }
    Guarded(m_dumper, m_failed, m_err, [&](FrameDumper& job) {
        job.Feed(nullptr);
        job.Report(m_out);
    });
    Guarded(m_resampler, m_failed, m_err, [&](AudioResampler& job) {
        job.Feed(nullptr);
        job.Report(m_out);
    });
}

std::unique_ptr<ReportRenderer> RendererFor(const Options& options, std::ostream& out)
{
    if (options.json) return std::make_unique<JsonReport>(out, options.packets);
    return std::make_unique<TextReport>(out);
}

// The pass with the jobs fed and the packets selected handed to `renderer`,
// then --compare's plain pass, with the verdicts.
void ReadAll(FileReport& report, MediaInput& input, const Source& source, const Options& options, Jobs& jobs,
             ReportRenderer& renderer, FFmpegComplaints& complaints)
{
    const AVFormatContext* ctx = report.ctx;
    // Times for --start and --duration count from the file's start.
    const double fileStart =
        ctx->start_time != AV_NOPTS_VALUE ? static_cast<double>(ctx->start_time) / AV_TIME_BASE : 0;
    jobs.Start(ctx, source.name, fileStart);
    report.reader = options.reader;
    renderer.Reading(report);
    PassResult pass;
    {
        CountComplaints counting(complaints);
        // Packet lines already show how far the read is; several files
        // share one progress line of their own.
        const bool progress = !options.packets && options.files.size() <= 1;
        pass = ReadPackets(
            input, *options.reader, progress,
            [&](AVPacket* packet) {
                if (options.packets && Selected(ctx, packet, options, fileStart)) renderer.Packet(packet);
                jobs.Feed(packet);
            },
            &complaints);
    }
    std::optional<PlainPass> plain;
    if (options.compare) {
        MediaInput again(source);
        const PassResult plainPass = ReadPackets(again, PlainReader(), false, nullptr);
        plain = PlainPass{plainPass.packets, plainPass.bytes, plainPass.result};
    }
    AddPass(report, std::move(pass), input, complaints, plain);
}

}  // namespace

ExitCode Inspect(const Source& source, const Options& options, std::ostream& out, std::ostream& err,
                 std::int64_t* bytesRead)
{
    FFmpegComplaints complaints;
    std::unique_ptr<MediaInput> opened;
    {
        CountComplaints counting(complaints);
        opened = std::make_unique<MediaInput>(source);
    }
    MediaInput& input = *opened;
    const AVFormatContext* ctx = input.Context();
    if (!input.ProbeWarning().empty()) err << kProgram << ": " << input.ProbeWarning() << "\n";

    const std::unique_ptr<ReportRenderer> renderer = RendererFor(options, out);
    FileReport report = OpenedReport(source.name, input);
    renderer->Opened(report);

    // A stream a demuxer may still add while reading is looked for after
    // the pass; decoders need theirs now.
    const bool decodes = options.dumpFrames > 0 || options.resampleRate > 0 || options.subtitles;
    const bool laterStreams = (ctx->ctx_flags & AVFMTCTX_NOHEADER) && !decodes;
    if (options.stream >= 0 && static_cast<unsigned int>(options.stream) >= ctx->nb_streams && !laterStreams)
        throw ToolError(ExitCode::Usage, NoSuchStream(options.stream, source.name, ctx));

    Jobs jobs(options, out, err);
    if (!options.headersOnly) {
        ReadAll(report, input, source, options, jobs, *renderer, complaints);
        renderer->Read(report);
        jobs.Finish();
    }
    if (bytesRead) *bytesRead = input.Observer().Delivered();
    Conclude(report, options.stream, jobs.Failed());
    if (!report.error.empty()) err << kProgram << ": " << report.error << "\n";
    renderer->Concluded(report);
    return report.code;
}

}  // namespace inspect
