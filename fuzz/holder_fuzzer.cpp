// SPDX-License-Identifier: MIT
// Opens SafeInputFormatContext over a stream that fails over a byte range,
// as a disk with bad sectors does, and reads it with each of the four
// resynchronising readers; each reader's packets are checked against what
// the same reader gives over the intact bytes.
//
// Input: a control byte, the failing range, then the file.
//   bit 0     the failing reads throw (what the holder must catch and keep)
//             instead of returning -EIO
//   4 bytes   where the range begins, modulo the file's size (LE)
//   4 bytes   its length, modulo what is left of the file (LE)
//
// Checked for every reader: nothing crashes or leaks, reading ends within
// kMaxReads calls, every packet belongs to a stream, and every packet's
// payload is one the intact read delivered, or a contiguous piece of its
// stream's intact payloads (cut short by the damage, a parser resuming or
// flushing at the failure), or
// flagged corrupt, or comes from the neighbourhood of the failing bytes,
// where a parser may join bytes from both sides. A stream that threw is
// reported by StreamError() and RethrowStreamException().
//
// A failing range inside the bytes FFmpeg probes leaves it fewer bytes to
// judge, as a file cut short there would: it can take the file for another
// container (MPEG program stream for transport stream or raw video), which
// cuts the same bytes into other packets. The damaged read is then checked
// against the intact file read as that container. Likewise the damage can
// leave FFmpeg a stream's codec to find from fewer bytes (or none): that
// stream's packets are then cut by another parser, or by none. A parser
// only cuts its input, so each such payload is a contiguous run of what
// the demuxer gave for that stream, which an intact read without parsers
// shows. And a demuxer answers a read error in its own way: Matroska
// searches the bytes after its last good position for the next cluster,
// which can lie inside an element the intact read skipped whole, and reads
// on from there. What av_read_frame itself delivers over the damaged
// stream once the stream has failed is FFmpeg's answer, not the readers'.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "fuzz/FuzzInput.h"

namespace {

constexpr int kMaxPackets = 512;
// A reader returns a packet or an error on each call; more calls than
// packets would mean it loops.
constexpr int kMaxReads = kMaxPackets + 1;
constexpr int kIoBufferSize = 4096;
constexpr std::size_t kMaxAllocation = std::size_t(256) << 20;
// Parsers and PES assembly may join bytes from before and after the damage
// into one packet; such packets start at most this far from it (the
// packets of the seeds and of what grows from them are smaller).
constexpr std::int64_t kNear = 2048;

const char kDemuxers[] =
    "matroska,webm,mov,mp4,m4a,3gp,avi,mpegts,mpeg,flv,ogg,wav,mp3,aac,ac3,flac,h264,m4v,mjpeg,mpegvideo";
const char kDecoders[] =
    "mpeg4,mpeg2video,mpeg1video,flv,h264,mjpeg,png,theora,vp8,aac,mp2,mp3,ac3,flac,vorbis,opus,pcm_s16le,pcm_u8";

struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const noexcept { av_dict_free(&dictionary); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};

struct BadSector : std::runtime_error {
    BadSector() : std::runtime_error("bad sector") {}
};

// Throws instead of failing over [begin, end); otherwise as FaultyInputStream.
class ThrowingRange : public Kelbrin::IInputStream {
public:
    ThrowingRange(std::vector<std::uint8_t> bytes, std::int64_t begin, std::int64_t end)
        : m_inner(std::move(bytes)), m_begin(begin), m_end(end)
    {
    }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t at = m_inner.GetPosition();
        if (count > 0 && at >= m_begin && at < m_end) {
            ++thrown;
            throw BadSector();
        }
        if (count > 0 && at < m_begin) count = std::min(count, m_begin - at);
        return static_cast<Kelbrin::IReadable&>(m_inner).Read(buffer, count);
    }
    std::int64_t GetSize() const override { return m_inner.GetSize(); }
    std::int64_t Skip(std::int64_t offset) override { return m_inner.Skip(offset); }
    int SetPosition(std::int64_t position) override { return m_inner.SetPosition(position); }

    int thrown = 0;

private:
    Kelbrin::MemoryInputStream m_inner;
    std::int64_t m_begin;
    std::int64_t m_end;
};

using ReadFunction = int (*)(AVFormatContext*, AVPacket*);

struct Read {
    bool opened = false;
    const AVInputFormat* format = nullptr;
    bool complete = false;  // ended before the packet limit
    std::vector<std::string> payloads;
    std::vector<std::int64_t> positions;
    std::vector<int> flags;
    // Each packet's stream, by its id in the container, and that stream's
    // codec when the packet came.
    std::vector<int> streamIds;
    std::vector<AVCodecID> codecs;
    // The stream had failed by the end of the call that gave each packet.
    std::vector<bool> afterFailure;
    // Every stream's codec once reading ended, by stream id.
    std::map<int, AVCodecID> finalCodecs;
};

// How often a damaged stream has failed so far.
std::int64_t Failures(Kelbrin::IInputStream& stream)
{
    if (auto* throwing = dynamic_cast<ThrowingRange*>(&stream)) return throwing->thrown;
    if (auto* faulty = dynamic_cast<Kelbrin::FaultyInputStream*>(&stream)) return faulty->GetFailedReads();
    return 0;
}

// Opens `stream` in a holder, as `format` when that is given, and reads it
// with `read`; without `parse` FFmpeg's parsers are off and the packets are
// the demuxer's. A holder that cannot open it throws the library's
// exceptions, or what the stream threw.
Read ReadThrough(Kelbrin::IInputStream& stream, ReadFunction read, bool streamThrows,
                 const AVInputFormat* format = nullptr, bool parse = true)
{
    Read result;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    av_dict_set(&options, "codec_whitelist", kDecoders, 0);
    av_dict_set(&options, "probesize", "65536", 0);
    av_dict_set(&options, "analyzeduration", "1000000", 0);
    av_dict_set(&options, "max_probe_packets", "64", 0);
    av_dict_set(&options, "max_streams", "8", 0);
    av_dict_set(&options, "skip_estimate_duration_from_pts", "1", 0);
    if (!parse) av_dict_set(&options, "fflags", "+noparse+nofillin", 0);
    const std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> unused(&options, av_dict_free);
    Kelbrin::Proc::InputSettings settings;
    settings.options = &options;
    settings.bufferSize = kIoBufferSize;
    settings.format = format;
    std::unique_ptr<Kelbrin::Proc::SafeInputFormatContext> input;
    try {
        input = std::make_unique<Kelbrin::Proc::SafeInputFormatContext>(stream, "fuzz", settings);
    } catch (const Kelbrin::Exception&) {
        return result;
    } catch (const BadSector&) {
        if (!streamThrows) std::abort();
        return result;
    }
    result.opened = true;
    AVFormatContext* context = input->get();
    result.format = context->iformat;
    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) return result;
    int reads = 0;
    for (;;) {
        if (++reads > kMaxReads) break;
        if (read(context, packet.get()) < 0) {
            result.complete = true;
            break;
        }
        if (packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= context->nb_streams) {
            std::abort();
        }
        result.payloads.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
        result.positions.push_back(packet->pos);
        result.flags.push_back(packet->flags);
        const AVStream* st = context->streams[packet->stream_index];
        result.streamIds.push_back(st->id);
        result.codecs.push_back(st->codecpar->codec_id);
        result.afterFailure.push_back(Failures(stream) > 0);
        av_packet_unref(packet.get());
    }
    for (unsigned i = 0; i < context->nb_streams; ++i)
        result.finalCodecs[context->streams[i]->id] = context->streams[i]->codecpar->codec_id;
    // What the stream threw is kept, never lost.
    if (auto* throwing = dynamic_cast<ThrowingRange*>(&stream)) {
        if (throwing->thrown > 0) {
            if (input->StreamError() != AVERROR(EIO)) std::abort();
            try {
                input->RethrowStreamException();
                std::abort();
            } catch (const BadSector&) {
            }
        }
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    // FFmpeg allocates what a header claims (ffprobe takes 1.9 GB to open a
    // 21 kB RIFF file the fuzzer made); under the 2 GB RSS limit such an
    // allocation fails instead, which the holder reports as out of memory.
    av_max_alloc(kMaxAllocation);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const bool throws = (input.U8() & 1) != 0;
    const std::uint32_t beginChoice = input.U32();
    const std::uint32_t lengthChoice = input.U32();
    const std::vector<std::uint8_t> file = input.Rest();
    if (file.empty()) return 0;
    const std::int64_t fileSize = static_cast<std::int64_t>(file.size());
    const std::int64_t begin = beginChoice % fileSize;
    const std::int64_t end = begin + 1 + lengthChoice % (fileSize - begin);

    static const ReadFunction kReaders[] = {av_read_frame_fixed, av_read_frame_fixed_current, av_read_frame_fixed_new,
                                            av_read_frame_resync};
    const auto makeDamaged = [&]() -> std::unique_ptr<Kelbrin::IInputStream> {
        if (throws) return std::make_unique<ThrowingRange>(file, begin, end);
        return std::make_unique<Kelbrin::FaultyInputStream>(std::make_unique<Kelbrin::MemoryInputStream>(file), begin,
                                                            end, -EIO);
    };
    for (ReadFunction read : kReaders) {
        Kelbrin::MemoryInputStream intactStream(file);
        Read intact = ReadThrough(intactStream, read, false);
        if (!intact.opened) return 0;

        const std::unique_ptr<Kelbrin::IInputStream> damaged = makeDamaged();
        const Read read2 = ReadThrough(*damaged, read, throws);
        if (read2.opened && read2.format != intact.format) {
            Kelbrin::MemoryInputStream asDamagedSaw(file);
            intact = ReadThrough(asDamagedSaw, read, false, read2.format);
            // The whole file is not that container: nothing to compare with.
            if (!intact.opened) continue;
        }
        // Only a complete intact read tells every payload the file holds.
        if (!intact.complete) continue;
        const std::set<std::string> known(intact.payloads.begin(), intact.payloads.end());
        std::map<int, std::string> joined;  // per stream id
        for (std::size_t j = 0; j < intact.payloads.size(); ++j)
            joined[intact.streamIds[j]] += intact.payloads[j];
        // Per stream id, what the demuxer gave over the intact file; read
        // when a stream's codec differs.
        // What av_read_frame delivers over the damaged stream once it has
        // failed; read when needed.
        std::set<std::string> ffmpegsOwn;
        bool plainRead = false;
        std::map<int, std::string> unparsed;
        bool unparsedRead = false;
        bool unparsedComplete = false;
        for (std::size_t i = 0; i < read2.payloads.size(); ++i) {
            const std::string& payload = read2.payloads[i];
            if (known.count(payload)) continue;
            if (joined[read2.streamIds[i]].find(payload) != std::string::npos) continue;
            if (read2.flags[i] & AV_PKT_FLAG_CORRUPT) continue;
            const std::int64_t pos = read2.positions[i];
            if (pos < 0 || (pos >= begin - kNear && pos < end + kNear)) continue;
            const auto intactCodec = intact.finalCodecs.find(read2.streamIds[i]);
            if (intactCodec != intact.finalCodecs.end() && intactCodec->second != read2.codecs[i]) {
                if (!unparsedRead) {
                    unparsedRead = true;
                    Kelbrin::MemoryInputStream again(file);
                    const Read raw = ReadThrough(again, read, false, intact.format, false);
                    unparsedComplete = raw.complete;
                    for (std::size_t j = 0; j < raw.payloads.size(); ++j)
                        unparsed[raw.streamIds[j]] += raw.payloads[j];
                }
                // Only a complete read tells all the demuxer gives.
                if (!unparsedComplete || unparsed[read2.streamIds[i]].find(payload) != std::string::npos) continue;
            }
            if (!plainRead) {
                plainRead = true;
                const std::unique_ptr<Kelbrin::IInputStream> again = makeDamaged();
                const Read plain = ReadThrough(*again, av_read_frame, throws);
                for (std::size_t j = 0; j < plain.payloads.size(); ++j)
                    if (plain.afterFailure[j]) ffmpegsOwn.insert(plain.payloads[j]);
            }
            if (ffmpegsOwn.count(payload)) continue;
            std::abort();  // a payload the file does not hold, far from the damage
        }
    }
    return 0;
}
