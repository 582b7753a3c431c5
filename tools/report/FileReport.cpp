#include "FileReport.h"

extern "C" {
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
#include <vector>

#include "Decoding.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/dump.h"
#include "StreamFacts.h"

namespace inspect {

namespace {

constexpr int kIOBufferSize = 32768;

using ReadFunction = int (*)(AVFormatContext*, AVPacket*);

ReadFunction ReaderFunction(Reader reader)
{
    switch (reader) {
    case Reader::Fixed:
        return av_read_frame_fixed;
    case Reader::New:
        return av_read_frame_fixed_new;
    case Reader::Plain:
        return av_read_frame;
    }
    return av_read_frame_fixed;
}

// "n of total (p%)", or just n when the total is unknown.
std::string OfTotal(std::int64_t n, std::int64_t total)
{
    std::string text = std::to_string(n);
    if (total > 0) text += " of " + std::to_string(total) + " (" + std::to_string(n * 100 / total) + "%)";
    return text;
}

/// A progress line on stderr for reads that take more than a second, only
/// when stderr is a terminal.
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
        if (now - m_start < std::chrono::seconds(1) || now - m_last < std::chrono::milliseconds(200)) return;
        m_last = now;
        std::cout.flush();
        std::fprintf(stderr, "\rreading: byte %s   ", OfTotal(position, m_total).c_str());
        std::fflush(stderr);
        m_shown = true;
    }

    void Finish()
    {
        if (!m_shown) return;
        std::fprintf(stderr, "\r%60s\r", "");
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

struct StreamCount {
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
};

const AVStream* FirstStreamOf(const AVFormatContext* ctx, AVMediaType type)
{
    for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == type) return ctx->streams[i];
    }
    return nullptr;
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
        err << "ffwrapper-inspect: " << ErrorText(e) << "\n";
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
        err << "ffwrapper-inspect: " << ErrorText(e) << "\n";
        failed = true;
        return nullptr;
    }
}

}  // namespace

MediaInput::MediaInput(Kelbrin::IInputStream& stream, const std::string& name)
    : m_size(std::max<std::int64_t>(stream.GetSize(), -1))
{
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!buffer) throw std::bad_alloc();
    // The opaque pointer is the input stream itself; the callbacks reach its
    // reading base from there.
    m_io.reset(avio_alloc_context(buffer, kIOBufferSize, 0, static_cast<Kelbrin::IInputStream*>(&stream),
                                  Kelbrin::Proc::FFReadCallback, nullptr, Kelbrin::Proc::FFSeekRCallback));
    if (!m_io) {
        av_free(buffer);
        throw std::bad_alloc();
    }

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) throw std::bad_alloc();
    ctx->pb = m_io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails.
    const int opened = avformat_open_input(&ctx, name.c_str(), nullptr, nullptr);
    if (opened < 0) {
        throw ToolError(ExitCode::NotMedia,
                        "'" + name + "' is not a media file FFmpeg recognises: " + GetErrorDescriptionFFMPEG(opened));
    }
    m_context.reset(ctx);

    const int probed = avformat_find_stream_info(ctx, nullptr);
    if (probed < 0) m_probeWarning = "stream probing failed: " + GetErrorDescriptionFFMPEG(probed);
    if (ctx->nb_streams == 0) {
        throw ToolError(ExitCode::NotMedia, "'" + name + "' holds no media stream FFmpeg can find");
    }
}

ExitCode Inspect(Kelbrin::IInputStream& stream, const std::string& name, const Options& options, std::ostream& out,
                 std::ostream& err)
{
    MediaInput input(stream, name);
    AVFormatContext* ctx = input.Context();
    if (!input.ProbeWarning().empty()) err << "ffwrapper-inspect: " << input.ProbeWarning() << "\n";

    PrintContainer(out, ctx, input.Size());
    for (unsigned int i = 0; i < ctx->nb_streams; ++i)
        PrintStream(out, ctx, ctx->streams[i]);

    bool outputFailed = false;
    std::unique_ptr<FrameDumper> dumper;
    std::unique_ptr<AudioResampler> resampler;
    if (options.dumpFrames > 0 || options.resampleRate > 0) out << "\nDecoding:\n";
    if (options.dumpFrames > 0) {
        dumper = StartJob<FrameDumper>(outputFailed, err, [&] {
            const AVStream* video = FirstStreamOf(ctx, AVMEDIA_TYPE_VIDEO);
            if (!video) throw ToolError(ExitCode::OutputFailed, "--dump-frames: there is no video stream");
            return std::make_unique<FrameDumper>(video, options.dumpFrames, options.outDir, out);
        });
    }
    if (options.resampleRate > 0) {
        resampler = StartJob<AudioResampler>(outputFailed, err, [&] {
            const AVStream* audio = FirstStreamOf(ctx, AVMEDIA_TYPE_AUDIO);
            if (!audio) throw ToolError(ExitCode::OutputFailed, "--resample: there is no audio stream");
            return std::make_unique<AudioResampler>(audio, options.resampleRate, out);
        });
    }

    out << "\nPackets (reader: " << ReaderName(options.reader) << "):\n";
    out.flush();
    const ReadFunction read = ReaderFunction(options.reader);
    std::vector<StreamCount> counts(ctx->nb_streams);
    std::int64_t furthest = 0;
    int result = 0;
    {
        // Packet lines already show how far the read is.
        Progress progress(input.Size(), !options.packets);
        const PacketPtr packet = NewPacket();
        for (;;) {
            result = read(ctx, packet.get());
            if (result < 0) break;
            const int index = packet->stream_index;
            if (index >= 0 && static_cast<unsigned int>(index) < ctx->nb_streams) {
                ++counts[index].packets;
                counts[index].bytes += packet->size;
            }
            if (packet->pos >= 0) furthest = std::max(furthest, packet->pos + packet->size);
            if (options.packets) {
                // The library's packet printer; argument lookup would not
                // find it for FFmpeg's global type.
                using Kelbrin::Proc::operator<<;
                out << "  " << static_cast<const AVPacket*>(packet.get()) << "\n";
            }
            if (dumper && index == dumper->StreamIndex()) {
                Guarded(dumper, outputFailed, err, [&](FrameDumper& job) { job.Feed(packet.get()); });
            }
            if (resampler && index == resampler->StreamIndex()) {
                Guarded(resampler, outputFailed, err, [&](AudioResampler& job) { job.Feed(packet.get()); });
            }
            av_packet_unref(packet.get());
            progress.Update(avio_tell(ctx->pb));
        }
    }
    const std::int64_t stoppedAt = avio_tell(ctx->pb);

    std::int64_t totalPackets = 0;
    std::int64_t totalBytes = 0;
    for (unsigned int i = 0; i < counts.size(); ++i) {
        out << "  " << std::left << std::setw(18) << ("stream " + std::to_string(i) + ":") << counts[i].packets
            << " packets, " << counts[i].bytes << " bytes\n";
        totalPackets += counts[i].packets;
        totalBytes += counts[i].bytes;
    }
    out << "  total:            " << totalPackets << " packets, " << totalBytes << " bytes\n"
        << "  reader result:    " << GetErrorDescriptionFFMPEG(result) << "\n"
        << "  furthest packet ends at byte " << OfTotal(furthest, input.Size()) << "\n"
        << "  reader stopped at byte " << OfTotal(stoppedAt, input.Size()) << "\n";

    Guarded(dumper, outputFailed, err, [&](FrameDumper& job) {
        job.Feed(nullptr);
        job.Report(out);
    });
    Guarded(resampler, outputFailed, err, [&](AudioResampler& job) {
        job.Feed(nullptr);
        job.Report(out);
    });

    if (outputFailed) return ExitCode::OutputFailed;
    if (result != AVERROR_EOF) {
        err << "ffwrapper-inspect: reading stopped before the end of the file: " << GetErrorDescriptionFFMPEG(result)
            << "\n";
        return ExitCode::ReadError;
    }
    return ExitCode::Ok;
}

}  // namespace inspect
