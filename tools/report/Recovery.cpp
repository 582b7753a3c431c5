// SPDX-License-Identifier: MIT
#include "Recovery.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Fnd/IO/FileStream.h"
#include "Input.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"
#include "Progress.h"
#include "ReplacingFile.h"
#include "TextReport.h"

namespace inspect {

namespace {

// Recovers the packets of a recording with the help of a reference file, prints what was found
// and, on request, writes a repaired file. Recover drives the steps: it checks the output path,
// opens both inputs, builds one Mp4Recovery over them and reads that to its end. Only then are the
// skipped bytes judged and the summary printed, since both draw on the recovery's figures. One
// ProgressLine serves the whole run and is cleared before results are printed. The failures caught
// here leave as ToolError, whose exit code tells bad usage, an unreadable input, a reference that
// does not fit and a failed output apart.
std::unique_ptr<Kelbrin::FileInputStream> OpenInput(const std::string& path, const char* role)
{
    // Recovery goes back over both files and reads them at any position.
    if (!FileSource(path, FailRange()).seekable) {
        throw ToolError(ExitCode::Usage,
                        std::string("--reference reads the ") + role + " more than once, and '" + path + "' is a pipe");
    }
    try {
        return std::make_unique<Kelbrin::FileInputStream>(path);
    } catch (const Kelbrin::Core::IOException& e) {
        throw ToolError(ExitCode::Unreadable, ErrorText(e));
    }
}

// A long repair's progress is shown twice a second, counting megabytes
// (2^20 bytes).
constexpr std::chrono::milliseconds kRepairProgressInterval{500};
constexpr int kMegabyteShift = 20;

// Rounds down: 412 of 1024 is 41200 / 1024 = 40%. A whole of 0 gives "-" instead of dividing by
// it.
std::string Share(std::int64_t part, std::int64_t whole)
{
    return whole > 0 ? std::to_string(part * 100 / whole) + "%" : "-";
}

// "recovering: 412 of 1024 MB (40%)" on stderr, rewritten in place, when
// stderr is a terminal and the repair takes long enough to want one.
class ProgressLine {
public:
    // The terminal is asked once, and the delay counts from here, so time spent opening the
    // recovery counts towards it as well.
    ProgressLine() : m_shown(::isatty(STDERR_FILENO) == 1), m_start(std::chrono::steady_clock::now()) {}
    ~ProgressLine() { Clear(); }

    bool Shown() const { return m_shown; }

    // Does not look at m_shown itself: OpenRecovery passes the callback on only when Shown() is
    // true, and another caller has to check likewise.
    void Show(std::int64_t reached, std::int64_t size)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_start < kProgressDelay || now - m_last < kRepairProgressInterval) return;
        m_last = now;
        // Megabytes are cut to whole ones but the share comes from the bytes, so 1.5 MB of 3 MB
        // reads "1 of 3 MB (50%)".
        std::fprintf(stderr, "\rrecovering: %lld of %lld MB (%s)  ", static_cast<long long>(reached >> kMegabyteShift),
                     static_cast<long long>(size >> kMegabyteShift), Share(reached, size).c_str());
        std::fflush(stderr);
        m_written = true;
    }

    // Start time and m_shown stay as they are, so a later Show can draw the line again; the
    // destructor covers the paths that leave by an exception.
    void Clear()
    {
        if (!m_written) return;
        std::fprintf(stderr, "\r%*s\r", kProgressColumns, "");
        std::fflush(stderr);
        m_written = false;
    }

private:
    bool m_shown;
    bool m_written = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last{};
};

// The recovery names its inputs "reference" and "recording"; the user
// named them by path.
std::string AboutThePair(const Options& options, std::string text)
{
    const std::pair<const char*, const std::string*> names[] = {{"'reference'", &options.reference},
                                                                {"'recording'", &options.files.front()}};
    for (const auto& name : names) {
        const std::string quoted = "'" + *name.second + "'";
        // The search goes on behind the inserted path. A path that itself contains the quoted word
        // would otherwise be found again and replaced without end.
        for (std::string::size_type at = text.find(name.first); at != std::string::npos;
             at = text.find(name.first, at + quoted.size()))
            text.replace(at, std::strlen(name.first), quoted);
    }
    return "'" + options.files.front() + "' with the reference '" + options.reference + "': " + text;
}

// The kinds of track the reference has ("video", "audio"), as FFmpeg sees
// it; empty when FFmpeg cannot open it.
std::vector<std::string> TrackKinds(const std::string& path)
{
    // Holds one entry per stream, repeats and other media types included, so its size is the
    // number of streams with a known type, not of distinct kinds.
    std::vector<std::string> kinds;
    try {
        MediaInput input(FileSource(path, FailRange()));
        for (unsigned int i = 0; i < input.Context()->nb_streams; ++i) {
            const char* kind = av_get_media_type_string(input.Context()->streams[i]->codecpar->codec_type);
            if (kind) kinds.push_back(kind);
        }
    } catch (const std::exception&) {
        // This only serves to enrich an error message. An empty list makes MissingTrack return
        // nothing, and the error that led here is reported without the hint.
        kinds.clear();
    }
    return kinds;
}

// The track a recording of video and audio has and `kinds` lacks; empty
// when it has both.
std::string MissingTrack(const std::vector<std::string>& kinds)
{
    // Just a single track gives an answer: {"video"} yields "audio" and {"audio"} yields "video".
    // No track, two tracks of the same kind or a lone track of another type yield an empty string.
    if (kinds.size() != 1) return std::string();
    return kinds.front() == "video" ? "audio" : kinds.front() == "audio" ? "video" : std::string();
}

std::unique_ptr<Kelbrin::Proc::Mp4Recovery> OpenRecovery(const Options& options, Kelbrin::IInputStream& reference,
                                                         Kelbrin::IInputStream& recording, ProgressLine& progress)
{
    Kelbrin::Proc::Mp4RecoverySettings settings;
    // Any value other than "keep" closes up the lost time, and below any value other than "drop"
    // keeps undecodable samples; the strings are not checked here.
    settings.lostTime = options.lostTime == "keep" ? Kelbrin::Proc::Mp4RecoverySettings::LostTime::KeepGap
                                                   : Kelbrin::Proc::Mp4RecoverySettings::LostTime::CloseUp;
    settings.undecodable = options.undecodable == "drop" ? Kelbrin::Proc::Mp4RecoverySettings::Undecodable::Drop
                                                         : Kelbrin::Proc::Mp4RecoverySettings::Undecodable::Keep;
    if (progress.Shown()) {
        // The callback holds a reference to the caller's ProgressLine, which therefore has to
        // outlive the recovery.
        settings.progress = [&progress](std::int64_t reached, std::int64_t size) { progress.Show(reached, size); };
    }
    try {
        return std::make_unique<Kelbrin::Proc::Mp4Recovery>(reference, recording, settings);
    } catch (const Kelbrin::Proc::ParserException& e) {
        std::string text = AboutThePair(options, ErrorText(e));
        // Opens the reference once more by its path, and only after a failure, to see whether a
        // track it lacks explains the mismatch.
        const std::string missing = MissingTrack(TrackKinds(options.reference));
        if (!missing.empty()) {
            text += " ('" + options.reference + "' has no " + missing + " track: a recording with " + missing +
                    " needs a reference with " + missing + " too)";
        }
        throw ToolError(ExitCode::Mismatch, text);
    } catch (const Kelbrin::Core::IOException& e) {
        throw ToolError(ExitCode::Unreadable, AboutThePair(options, ErrorText(e)));
    }
}

// Reads every recovered packet; the bytes per stream.
std::vector<std::int64_t> ReadAll(const Options& options, Kelbrin::Proc::Mp4Recovery& recovery, ProgressLine& progress)
{
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) throw std::bad_alloc();
    // Sized once and then indexed by stream_index, so each packet's index must lie below the
    // stream count taken here.
    std::vector<std::int64_t> bytes(recovery.Streams()->nb_streams, 0);
    int result = 0;
    while ((result = av_read_frame_recovered(&recovery, pkt)) == 0) {
        bytes[pkt->stream_index] += pkt->size;
        // The same packet structure is used for each read; its payload reference is dropped before
        // the next one fills it.
        av_packet_unref(pkt);
    }
    // Freed and cleared before the result is judged, so the throw below neither leaks the packet
    // nor leaves its message on the progress line.
    av_packet_free(&pkt);
    progress.Clear();
    if (result != AVERROR_EOF)
        throw ToolError(ExitCode::ReadError,
                        AboutThePair(options, "reading stopped: " + GetErrorDescriptionFFMPEG(result)));
    return bytes;
}

// A track the reference lacks leaves its samples in the data, fitting none
// of the reference's: far more is skipped than damage or a cut last sample
// leave.
void RefuseAMissingTrack(const Options& options, const Kelbrin::Proc::Mp4Recovery& recovery)
{
    const Kelbrin::Proc::Mp4RecoveryStats& stats = recovery.Stats();
    std::vector<std::string> kinds;
    for (unsigned i = 0; i < recovery.Streams()->nb_streams; ++i)
        kinds.push_back(av_get_media_type_string(recovery.Streams()->streams[i]->codecpar->codec_type));
    const std::string missing = MissingTrack(kinds);
    // Refuses when more than a quarter of the sample data was skipped: of 1000 bytes, 250 still
    // pass (1000 <= 1000) and 251 do not (1004). Multiplying instead of dividing keeps the limit
    // exact and needs no special case for empty sample data.
    if (options.tracksOfReference || missing.empty() || stats.skippedBytes * 4 <= stats.mdatBytes) return;
    throw ToolError(ExitCode::Mismatch,
                    "'" + options.files.front() + "' does not fit the reference '" + options.reference +
                        "': the reference has no " + missing + " track, and " + std::to_string(stats.skippedBytes) +
                        " of the recording's " + std::to_string(stats.mdatBytes) + " bytes of sample data (" +
                        Share(stats.skippedBytes, stats.mdatBytes) +
                        ") fit none of its tracks, as the samples of a track it lacks do; give a reference "
                        "with the recording's " +
                        missing + " and " + kinds.front() + ", or --tracks-of-reference to recover only its " +
                        kinds.front());
}

// The summary; the number of packets recovered.
std::int64_t PrintSummary(const Options& options, const Kelbrin::Proc::Mp4Recovery& recovery,
                          const std::vector<std::int64_t>& bytes, std::ostream& out)
{
    // `bytes` must come from ReadAll on this same recovery: it is indexed by stream side by side
    // with stats.packets.
    const Kelbrin::Proc::Mp4RecoveryStats& stats = recovery.Stats();
    out << "Recovered " << options.files.front() << " with the reference " << options.reference << ":\n";
    std::int64_t packets = 0;
    for (unsigned i = 0; i < recovery.Streams()->nb_streams; ++i) {
        const AVCodecParameters* par = recovery.Streams()->streams[i]->codecpar;
        const char* type = av_get_media_type_string(par->codec_type);
        Line(out, "stream " + std::to_string(i),
             std::string(type ? type : "unknown") + " " + avcodec_get_name(par->codec_id) + ", " +
                 std::to_string(stats.packets[i]) + " packets, " + std::to_string(bytes[i]) + " bytes");
        packets += stats.packets[i];
    }
    // Dropped tracks carry their index in the reference, while the lines above count the
    // recovery's own streams, so the two numberings need not agree.
    for (const Kelbrin::Proc::Mp4DroppedTrack& d : recovery.Dropped()) {
        const char* type = av_get_media_type_string(d.type);
        out << "  dropped:          the reference's stream " << d.referenceIndex << " (" << (type ? type : "unknown")
            << " " << avcodec_get_name(d.codec) << "): " << d.reason << "\n";
    }
    out << "  sample data:      " << stats.mdatBytes << " bytes\n"
        << "  recovered:        " << stats.recoveredBytes << " bytes (" << Share(stats.recoveredBytes, stats.mdatBytes)
        << ")\n"
        << "  skipped:          " << stats.skippedBytes << " bytes in " << stats.skippedRuns << " runs\n";
    return packets;
}

// OUT changes only once the whole file is on the disk.
void WriteRepair(const Options& options, Kelbrin::Proc::Mp4Recovery& recovery, ProgressLine& progress,
                 std::ostream& out)
{
    // The constructor and Commit stand outside the try block: what they throw passes on unchanged,
    // and only an IOException from the writing becomes OutputFailed.
    ReplacingFile file(options.repairOut, options.force);
    std::int64_t total = 0;
    try {
        // The total comes from the figures this write returns, not from those the summary printed.
        const Kelbrin::Proc::Mp4RecoveryStats written = recovery.WriteRepaired(file);
        for (std::int64_t n : written.packets)
            total += n;
    } catch (const Kelbrin::Core::IOException& e) {
        throw ToolError(ExitCode::OutputFailed, options.repairOut + ": " + ErrorText(e));
    }
    progress.Clear();
    // Reached only when WriteRepaired returned normally; an exception leaves the function before
    // it.
    file.Commit();
    out << "  repaired file:    " << options.repairOut << " (" << total << " packets)\n";
}

}  // namespace

ExitCode Recover(const Options& options, std::ostream& out)
{
    // Refused before anything is read: the repair must never write over
    // what it reads, nor over a file the user did not say may go.
    if (!options.repairOut.empty()) {
        const std::string problem =
            RepairTargetProblem(options.repairOut, options.files.front(), options.reference, options.force);
        if (!problem.empty()) throw ToolError(ExitCode::Usage, "--repair: " + problem);
    }
    const auto reference = OpenInput(options.reference, "reference");
    const auto recording = OpenInput(options.files.front(), "recording");
    // Declared after the two streams and before the recovery: locals are destroyed in reverse
    // order, so the recovery goes first, while the streams and the progress line it was given
    // still exist.
    ProgressLine progress;
    const auto recovery = OpenRecovery(options, *reference, *recording, progress);
    const std::vector<std::int64_t> bytes = ReadAll(options, *recovery, progress);
    // Comes before the summary, so a reference that lacks a track ends in an error and not in
    // figures that look like a poor recovery.
    RefuseAMissingTrack(options, *recovery);
    // The summary is printed even when nothing was recovered, so its skipped bytes are there to
    // explain the error; the throw then keeps an empty repair from being written.
    if (PrintSummary(options, *recovery, bytes, out) == 0)
        throw ToolError(ExitCode::ReadError, AboutThePair(options, "no sample could be recovered"));
    if (!options.repairOut.empty()) WriteRepair(options, *recovery, progress, out);
    return ExitCode::Ok;
}

}  // namespace inspect
