// SPDX-License-Identifier: MIT
// Recovery of MP4 recordings whose index was never written: intact cuts (a
// minute's recording cut at 95 %) against FFmpeg's copy of the intact file;
// through damage:
// the walk over damaged bytes (zeros or random bytes in the middle of the
// sample data) against a raw read of the same file, in every audio layout,
// and over a 1 GB recording that is nearly all damage (a sparse file). With
// FFWRAPPER_BENCH_PEER set to the path of another repair program, that
// program's repair of the cut recordings beside ours (run as
// `PEER REFERENCE RECORDING` in a scratch directory; nothing is fetched).
//
// The recordings are made here with the ffmpeg CLI, once per run, in the
// media directory run.sh names (or a temporary one).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"
#include "Spawn.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string WorkDir()
{
    static const std::string dir = [] {
        std::string base = bench::MediaDir();
        if (base.empty()) {
            char pattern[] = "/tmp/ffwrapper-recovery-bench.XXXXXX";
            const char* made = ::mkdtemp(pattern);
            if (!made) throw std::runtime_error("no temporary directory");
            return std::string(made);
        }
        base += "/recovery";
        ::mkdir(base.c_str(), 0755);
        return base;
    }();
    return dir;
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An audio layout the recovery walks: the ffmpeg options that make it.
struct Layout {
    const char* name;
    bool video;
    const char* audio;  // -c:a and its options
    int channels;
    const char* container;
};

const Layout kLayouts[] = {
    {"h264_aac_mono", true, "aac", 1, "mp4"}, {"h264_aac_stereo", true, "aac", 2, "mp4"},
    {"h264_aac_5.1", true, "aac", 6, "mp4"},  {"h264_pcm_stereo", true, "pcm_s16le", 2, "mov"},
    {"aac_mono", false, "aac", 1, "mp4"},
};

std::string RecordingPath(const Layout& l, const char* seconds)
{
    return WorkDir() + "/" + l.name + "-" + seconds + "." + l.container;
}

// The recordings of `seconds` with a tone of `tone` Hz in every layout, made
// by one ffmpeg process: one start and one picture source for them all.
void MakeRecordings(const char* seconds, int tone)
{
    // A smoke run only checks that every row runs: the smallest picture.
    const std::string size = bench::Smoke() ? "160x120" : "320x240";
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=" + size + ":rate=25",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000"};
    for (const Layout& l : kLayouts) {
        if (l.video) args.insert(args.end(), {"-map", "0:v", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "25"});
        args.insert(args.end(), {"-map", "1:a", "-t", seconds, "-ac", std::to_string(l.channels), "-c:a", l.audio, "-f",
                                 l.container, RecordingPath(l, seconds)});
    }
    if (!bench::Run(args))
        throw std::runtime_error(std::string("ffmpeg could not make the recordings of ") + seconds + " s");
}

// A recording of `seconds` of the layout, made once (with the other layouts').
std::string Recording(const Layout& l, const char* seconds, int tone)
{
    const std::string path = RecordingPath(l, seconds);
    if (::access(path.c_str(), R_OK) != 0) MakeRecordings(seconds, tone);
    return path;
}

// The length of the recordings the damage goes into: a smoke run only
// checks that every row still runs.
const char* LongSeconds()
{
    return bench::Smoke() ? "2" : "8";
}

// The file without its moov box, and where its sample data starts.
Bytes StripMoov(const Bytes& file, std::size_t& mdatData)
{
    Bytes out;
    mdatData = 0;
    for (std::size_t pos = 0; pos + 8 <= file.size();) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = (size << 8) | file[pos + i];
        std::size_t header = 8;
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | file[pos + i];
            header = 16;
        }
        if (size == 0) size = file.size() - pos;
        if (size < header || pos + size > file.size()) throw std::runtime_error("bad box in a bench recording");
        if (std::memcmp(&file[pos + 4], "mdat", 4) == 0) mdatData = out.size() + header;
        if (std::memcmp(&file[pos + 4], "moov", 4) != 0)
            out.insert(out.end(), file.begin() + pos, file.begin() + pos + size);
        pos += size;
    }
    if (mdatData < 8) throw std::runtime_error("no mdat in a bench recording");
    return out;
}

// The recording with `damage` bytes (zeros, else random) in the middle of
// its sample data; the mdat box runs to the end of the file (size 0, as a
// recorder leaves it). Zeros are written as a hole: a sparse file.
std::string Damaged(const Layout& l, std::int64_t damage, bool zeros)
{
    const std::string path =
        WorkDir() + "/" + l.name + "-" + std::to_string(damage >> 20) + "MB-" + (zeros ? "zeros" : "random") + ".mp4";
    if (::access(path.c_str(), R_OK) == 0) return path;
    std::size_t data = 0;
    Bytes bytes = StripMoov(ReadBytes(Recording(l, LongSeconds(), 440)), data);
    std::memset(&bytes[data - 8], 0, 4);
    const std::size_t middle = data + (bytes.size() - data) / 2;
    const std::string partial = path + ".partial";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + partial);
    bool ok = std::fwrite(bytes.data(), 1, middle, out) == middle;
    if (zeros) {
        ok = ok && std::fseek(out, static_cast<long>(damage), SEEK_CUR) == 0;
    } else {
        std::mt19937_64 random(3);
        Bytes block(1 << 20);
        for (std::int64_t left = damage; ok && left > 0; left -= static_cast<std::int64_t>(block.size())) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t r = random();
                std::memcpy(&block[i], &r, 8);
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
            ok = std::fwrite(block.data(), 1, n, out) == n;
        }
    }
    ok = ok && std::fwrite(bytes.data() + middle, 1, bytes.size() - middle, out) == bytes.size() - middle;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
    return path;
}

long MaxRssKb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Every packet of the recording through the recovery; the packets.
std::int64_t RecoverAll(const std::string& reference, const std::string& recording)
{
    Kelbrin::FileInputStream ref(reference), rec(recording);
    Kelbrin::Proc::Mp4Recovery recovery(ref, rec);
    AVPacket* pkt = av_packet_alloc();
    std::int64_t packets = 0;
    while (av_read_frame_recovered(&recovery, pkt) == 0) {
        ++packets;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return packets;
}

// The same file read from start to end in 1 MiB reads.
std::int64_t ReadAll(const std::string& recording)
{
    Kelbrin::FileInputStream in(recording);
    Kelbrin::IReadable& reader = in;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::int64_t total = 0;
    for (std::int64_t r = 0; (r = reader.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()))) > 0;)
        total += r;
    return total;
}

// The walk over `damageMB` of damage against reading the file; counters:
// damage_MBps (the damage over the time it adds to the recording's own,
// intact_ms) and rss_growth_MB (how much the process's peak resident memory
// grew over the row).
void Damage(benchmark::State& state, const Layout* layout, int damageMB, bool zeros)
{
    const std::int64_t damage = std::int64_t(bench::Smoke() ? 1 : damageMB) << 20;
    std::string reference, recording;
    try {
        reference = Recording(*layout, "1.5", 880);
        recording = Damaged(*layout, damage, zeros);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::Describe(state, "read of the same file", 0);
    // What the recording costs without its damage (the best of three
    // passes; one in a smoke run), taken off the time the damage is stepped
    // over in.
    double intactNs = 0;
    try {
        const std::string intact = Damaged(*layout, 0, true);
        for (int i = 0; i < (bench::Smoke() ? 1 : 3); ++i) {
            const bench::Clock::time_point from = bench::Clock::now();
            benchmark::DoNotOptimize(RecoverAll(reference, intact));
            const double ns = bench::ElapsedNs(from, bench::Clock::now());
            intactNs = i == 0 ? ns : std::min(intactNs, ns);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const long rssBefore = MaxRssKb();
    bench::RunPair(
        state, 1, [&](int) { benchmark::DoNotOptimize(RecoverAll(reference, recording)); },
        [&](int) { benchmark::DoNotOptimize(ReadAll(recording)); });
    const double libNs = state.counters.count("lib_ns") ? double(state.counters["lib_ns"]) : 0;
    if (libNs > intactNs) state.counters["damage_MBps"] = double(damage) / (1 << 20) / ((libNs - intactNs) * 1e-9);
    state.counters["intact_ms"] = intactNs * 1e-6;
    state.counters["rss_growth_MB"] = double(MaxRssKb() - rssBefore) / 1024;
}

void RegisterDamage()
{
    for (const Layout& l : kLayouts) {
        for (const bool zeros : {true, false}) {
            const std::string name = std::string("Damage/") + l.name + (zeros ? "/zeros_16MB" : "/random_16MB");
            benchmark::RegisterBenchmark(name.c_str(), Damage, &l, 16, zeros)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(bench::Smoke() ? 1 : 2);
        }
    }
    // Nearly all damage: 1 GB of zeros (a hole) in a stereo and a mono AAC
    // recording; the peak memory stays where the small rows have it.
    for (const Layout* l : {&kLayouts[0], &kLayouts[1]}) {
        const std::string name = std::string("Damage/") + l->name + "/zeros_1GB";
        benchmark::RegisterBenchmark(name.c_str(), Damage, l, 1024, true)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

// The length of the recordings the intact cuts are made of; a minute, as a
// camera's clip, for the full run.
const char* CutSeconds()
{
    return bench::Smoke() ? "2" : "60";
}

// The recording of `layout` without its moov box, cut at 95 %, made once.
std::string Cut(const Layout& layout)
{
    const std::string path = WorkDir() + "/" + layout.name + "-" + CutSeconds() + "s-cut.mp4";
    if (::access(path.c_str(), R_OK) == 0) return path;
    std::size_t data = 0;
    const Bytes cut = StripMoov(ReadBytes(Recording(layout, CutSeconds(), 440)), data);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size() * 95 / 100));
    return path;
}

// FFmpeg's own copy of the intact recording, index and all, into a file of
// its container in memory: what the packets cost to read and write where
// nothing is lost.
std::int64_t Remux(const std::string& intact, const char* container)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, intact.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + intact);
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, container, nullptr);
    std::int64_t packets = 0;
    bool ok = out && avio_open_dyn_buf(&out->pb) >= 0;
    for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(out, nullptr);
        ok = st && avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) >= 0;
        if (ok) st->codecpar->codec_tag = 0;
        if (ok) st->time_base = in->streams[i]->time_base;
    }
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    while (ok && pkt && av_read_frame(in, pkt) >= 0) {
        av_packet_rescale_ts(pkt, in->streams[pkt->stream_index]->time_base,
                             out->streams[pkt->stream_index]->time_base);
        pkt->pos = -1;
        ok = av_interleaved_write_frame(out, pkt) >= 0;
        ++packets;
    }
    av_packet_free(&pkt);
    ok = ok && av_write_trailer(out) >= 0;
    if (out && out->pb) {
        std::uint8_t* buffer = nullptr;
        avio_close_dyn_buf(out->pb, &buffer);
        av_free(buffer);
        out->pb = nullptr;
    }
    avformat_free_context(out);
    avformat_close_input(&in);
    if (!ok) throw std::runtime_error("FFmpeg could not copy " + intact);
    return packets;
}

// Our repair of a cut recording (the recovery opened, every sample read and
// the repaired file written to memory) against FFmpeg's copy of the intact
// recording it was cut from; as the tool does (its summary, then the file),
// which writes the file from the samples the read delivered.
void IntactCut(benchmark::State& state, const Layout* layout)
{
    std::string reference, recording, intact;
    try {
        reference = Recording(*layout, "1.5", 880);
        recording = Cut(*layout);
        intact = Recording(*layout, CutSeconds(), 440);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::Describe(state, "FFmpeg's copy of the intact recording", 0);
    bench::RunPair(
        state, 1,
        [&](int) {
            Kelbrin::FileInputStream ref(reference), rec(recording);
            Kelbrin::Proc::Mp4Recovery recovery(ref, rec);
            AVPacket* pkt = av_packet_alloc();
            while (av_read_frame_recovered(&recovery, pkt) == 0)
                av_packet_unref(pkt);
            av_packet_free(&pkt);
            Kelbrin::MemoryOutputStream out;
            benchmark::DoNotOptimize(recovery.WriteRepaired(out).recoveredBytes);
        },
        [&](int) { benchmark::DoNotOptimize(Remux(intact, layout->container)); });
}

void RegisterIntactCuts()
{
    for (const Layout& l : kLayouts) {
        const std::string name = std::string("IntactCut/") + l.name + "/cut_95";
        benchmark::RegisterBenchmark(name.c_str(), IntactCut, &l)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(bench::Smoke() ? 1 : 3);
    }
}

// Our repair (recovery and the repaired file written) against the peer's,
// each as a process... ours in this one: the library's recovery and
// WriteRepaired into a file, the peer as the program it is.
void Peer(benchmark::State& state, const Layout* layout, const char* peer)
{
    std::string reference, recording;
    try {
        reference = Recording(*layout, "1.5", 880);
        std::size_t data = 0;
        const Bytes cut = StripMoov(ReadBytes(Recording(*layout, LongSeconds(), 440)), data);
        recording = WorkDir() + "/" + layout->name + "-cut.mp4";
        std::ofstream(recording, std::ios::binary)
            .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size() * 95 / 100));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::string scratch = WorkDir() + "/peer";
    ::mkdir(scratch.c_str(), 0755);
    const std::vector<std::string> peerRun = {peer, reference, recording};
    if (!bench::Run(peerRun, scratch)) {
        state.SkipWithError("the peer program failed on the cut recording");
        return;
    }
    bench::Describe(state, std::string("peer: ") + peer, 1.0);
    const std::string repaired = scratch + "/ours.mp4";
    bench::RunPair(
        state, 1,
        [&](int) {
            Kelbrin::FileInputStream ref(reference), rec(recording);
            Kelbrin::Proc::Mp4Recovery recovery(ref, rec);
            Kelbrin::FileOutputStream out(repaired);
            benchmark::DoNotOptimize(recovery.WriteRepaired(out).recoveredBytes);
        },
        [&](int) { benchmark::DoNotOptimize(bench::Run(peerRun, scratch)); });
}

void RegisterPeer()
{
    const char* peer = std::getenv("FFWRAPPER_BENCH_PEER");
    if (!peer || !*peer) return;  // no peer given: those rows are not run
    for (const Layout& l : kLayouts) {
        const std::string name = std::string("Peer/") + l.name + "/cut_95";
        benchmark::RegisterBenchmark(name.c_str(), Peer, &l, peer)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

const bool kRegistered = (RegisterIntactCuts(), RegisterDamage(), RegisterPeer(), true);

}  // namespace
