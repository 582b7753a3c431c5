// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryRecording.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryReference.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryWalk.h"

namespace Kelbrin {
namespace Proc {

using namespace recovery;

namespace {

// Samples of the recording checked against the reference when it is opened.
constexpr int kCheckedSamples = 64;
// The most the list of delivered samples may take; a longer recording's
// repair walks it again instead.
constexpr std::size_t kMostRecordBytes = std::size_t(64) << 20;
// How far writing from that list goes between calls of the progress
// callback, as a walk calls it.
constexpr std::int64_t kProgressStep = std::int64_t(16) << 20;

PacketPtr NewPacket()
{
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        ThrowWithStack(Core::MemoryException("Unable to allocate a packet", sizeof(AVPacket)), FFWRAPPER_THROW_SITE);
    }
    return pkt;
}

// Whether the key picture in `pkt` decodes with the reference's parameter
// sets and comes out at its size; true when FFmpeg has no decoder to say.
bool KeyPictureDecodes(const AVCodecParameters* par, const AVPacket* pkt)
{
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return true;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!ctx || !frame) {
        ThrowWithStack(Core::MemoryException("Unable to allocate the video decoder", sizeof(AVFrame)),
                       FFWRAPPER_THROW_SITE);
    }
    ctx->thread_count = 1;
    ctx->err_recognition = AV_EF_EXPLODE;
    ctx->log_level_offset = kQuietLogOffset;
    int result = avcodec_parameters_to_context(ctx.get(), par);
    if (result >= 0) result = avcodec_open2(ctx.get(), codec, nullptr);
    if (result >= 0) result = avcodec_send_packet(ctx.get(), pkt);
    if (result >= 0) result = avcodec_send_packet(ctx.get(), nullptr);
    if (result >= 0) result = avcodec_receive_frame(ctx.get(), frame.get());
    return result >= 0 && !frame->decode_error_flags && frame->width == par->width && frame->height == par->height;
}

// Whether `muxer` writes `codec` with the sample entry type `tag`, in any
// of its tables (MOV's are per media type).
bool KnowsSampleEntry(const AVOutputFormat* muxer, AVCodecID codec, std::uint32_t tag)
{
    // 'mp4a' names every audio codec an MP4 decoder descriptor can (MP3
    // too); the tables give it to AAC alone.
    if (tag == MKTAG('m', 'p', '4', 'a') && std::string(muxer->name) == "mp4" &&
        avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) == 1 &&
        avcodec_get_type(codec) == AVMEDIA_TYPE_AUDIO) {
        return true;
    }
    return muxer->codec_tag && av_codec_get_id(muxer->codec_tag, tag) == codec;
}

[[noreturn]] void Mismatch(const std::string& why)
{
    ThrowWithStack(ParserException() << TagDescription("The recording does not match the reference: " + why),
                   FFWRAPPER_THROW_SITE);
}

}  // namespace

// A sample ReadPacket delivered, without its bytes: all the repaired file
// needs of it besides them, so that a repair after a full read need not
// walk the recording again.
struct SampleRecord {
    std::int64_t pos;
    std::int64_t dts;
    std::int64_t pts;
    std::int64_t duration;
    std::int32_t size;
    std::uint16_t stream;
    bool key;
};

// Hidden: nested in an exported class, it would be exported too.
struct __attribute__((visibility("hidden"))) Mp4Recovery::Impl {
    Impl(IInputStream& recordingStream, const Mp4RecoverySettings& s) : recording(recordingStream), settings(s) {}

    IInputStream& recording;
    Mp4RecoverySettings settings;
    ReferenceModel model;
    MdatLayout layout;
    std::unique_ptr<SampleWalk> walker;
    // Every sample ReadPacket has delivered, in order, while `recorded`:
    // the walk is deterministic, so once it has reached the end these are
    // the samples a new walk would find. A read that fails (memory) or a
    // list that grows too long ends the recording of them.
    std::vector<SampleRecord> delivered;
    bool recorded = true;
    bool walkedToEnd = false;

    void CheckRecording(SampleWalk& walk);
    void Record(const AVPacket* pkt) noexcept;
    void StopRecording() noexcept;
    void FillWithSilence(SafeOutputFormatContext& output, const AVPacket* pkt, std::int64_t& next);
    void WriteWalked(SafeOutputFormatContext& output, Mp4RecoveryStats& stats);
    void WriteDelivered(SafeOutputFormatContext& output);
    void Write(SafeOutputFormatContext& output, AVPacket* pkt, std::int64_t& pcmNext);
};

void Mp4Recovery::Impl::CheckRecording(SampleWalk& walk)
{
    PacketPtr pkt = NewPacket();
    std::string codecs;
    for (const Track& t : model.tracks)
        codecs += std::string(codecs.empty() ? "" : " + ") + KindName(t.kind);
    const std::size_t tracks = model.tracks.size();
    std::vector<bool> keyChecked(tracks);
    for (std::size_t i = 0; i < tracks; ++i)
        keyChecked[i] = !IsVideo(model.tracks[i].kind);
    // The samples of a dropped stream are bytes that fit none: passed over.
    const bool strict = model.dropped.empty();
    for (int n = 0; n < kCheckedSamples; ++n) {
        const int r = walk.Next(pkt.get(), strict);
        if (r == AVERROR_EOF) break;
        if (r == AVERROR(ENOMEM)) {
            ThrowWithStack(Core::MemoryException("Unable to allocate a sample", walk.FailedAllocation()),
                           FFWRAPPER_THROW_SITE);
        }
        // Once every stream has had a sample, a misfit is damage or the cut,
        // which reading gets past.
        const std::vector<std::int64_t>& counts = walk.Stats().packets;
        if (r < 0 && std::find(counts.begin(), counts.end(), 0) == counts.end()) break;
        if (r < 0) Mismatch("no " + codecs + " sample at offset " + std::to_string(walk.Position()));
        const int stream = pkt->stream_index;
        const Track& t = model.tracks[stream];
        if (!keyChecked[stream] && walk.LastWasKeyVideo()) {
            if (!KeyPictureDecodes(model.streams->streams[stream]->codecpar, pkt.get())) {
                Mismatch("its first key picture does not decode with the reference's " + std::string(KindName(t.kind)) +
                         " parameters");
            }
            keyChecked[stream] = true;
        }
        av_packet_unref(pkt.get());
    }
    if (walk.Stats().recoveredBytes == 0) return;
    for (std::size_t i = 0; i < tracks; ++i) {
        if (!keyChecked[i])
            Mismatch("no " + std::string(KindName(model.tracks[i].kind)) + " key picture among its first samples");
        // Passing over a dropped stream's samples must still find every
        // stream early on.
        if (!strict && walk.Stats().packets[i] == 0)
            Mismatch("no " + std::string(KindName(model.tracks[i].kind)) + " sample among its first samples");
    }
}

Mp4Recovery::Mp4Recovery(IInputStream& reference, IInputStream& recording)
    : Mp4Recovery(reference, recording, Mp4RecoverySettings())
{
}

Mp4Recovery::Mp4Recovery(IInputStream& reference, IInputStream& recording, const Mp4RecoverySettings& settings)
    : m_impl(new Impl(recording, settings))
{
    try {
        ReadReference(reference, m_impl->model);
        // One window goes from finding the boxes through the check to the
        // walk, which starts where the check did: their bytes are read once.
        Window window(recording);
        m_impl->layout = FindMdat(recording, window);
        SampleWalk check(m_impl->model, m_impl->layout, recording, Mp4RecoverySettings());
        check.ReadWindow().Swap(window);
        m_impl->CheckRecording(check);
        m_impl->walker.reset(new SampleWalk(m_impl->model, m_impl->layout, recording, m_impl->settings));
        m_impl->walker->ReadWindow().Swap(check.ReadWindow());
    } catch (const AllocationFailure& e) {
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for the recovery", e.bytes),
                       FFWRAPPER_THROW_SITE);
    }
}

Mp4Recovery::~Mp4Recovery() = default;

const AVFormatContext* Mp4Recovery::Streams() const noexcept
{
    return m_impl->model.streams.get();
}

int Mp4Recovery::ReadPacket(AVPacket* pkt) noexcept
{
    if (!pkt) return AVERROR(EINVAL);
    av_packet_unref(pkt);
    int result = AVERROR(ENOMEM);
    try {
        result = m_impl->walker->Next(pkt, false);
    } catch (const std::bad_alloc&) {
        // The read window could not grow.
    }
    if (result == 0) {
        m_impl->Record(pkt);
    } else if (result == AVERROR_EOF) {
        m_impl->walkedToEnd = true;
    } else {
        // A walk that picks up after a failure need not be the one a new
        // walk makes.
        m_impl->StopRecording();
    }
    if (result < 0) av_packet_unref(pkt);
    return result;
}

void Mp4Recovery::Impl::Record(const AVPacket* pkt) noexcept
{
    if (!recorded || walkedToEnd) return;
    if (delivered.size() >= kMostRecordBytes / sizeof(SampleRecord) || pkt->stream_index > UINT16_MAX) {
        StopRecording();
        return;
    }
    try {
        delivered.push_back({pkt->pos, pkt->dts, pkt->pts, pkt->duration, pkt->size,
                             static_cast<std::uint16_t>(pkt->stream_index), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
    } catch (const std::bad_alloc&) {
        StopRecording();
    }
}

void Mp4Recovery::Impl::StopRecording() noexcept
{
    recorded = false;
    std::vector<SampleRecord>().swap(delivered);
}

const Mp4RecoveryStats& Mp4Recovery::Stats() const noexcept
{
    return m_impl->walker->Stats();
}

// QuickTime times PCM by its sample count, so a gap that damage left in a
// PCM stream's times would move the audio after it earlier: the repaired
// file has silence there instead. `next` is where the stream's last packet
// ended (AV_NOPTS_VALUE before the first); `pkt` is in the input's time base.
void Mp4Recovery::Impl::FillWithSilence(SafeOutputFormatContext& output, const AVPacket* pkt, std::int64_t& next)
{
    const Track& t = model.tracks[pkt->stream_index];
    if (t.kind != Kind::PCM) return;
    const AVCodecParameters* par = model.streams->streams[pkt->stream_index]->codecpar;
    const AVRational tb = model.streams->streams[pkt->stream_index]->time_base;
    const AVRational sample{1, par->sample_rate};
    const std::int64_t samples = pkt->size / t.blockAlign;
    const std::int64_t from = next;
    next = pkt->dts + av_rescale_q(samples, sample, tb);
    // Unsigned samples other than 8-bit ones have no silence of one byte.
    const bool zeroIsSilence = par->codec_id != AV_CODEC_ID_PCM_U16LE && par->codec_id != AV_CODEC_ID_PCM_U16BE &&
                               par->codec_id != AV_CODEC_ID_PCM_U24LE && par->codec_id != AV_CODEC_ID_PCM_U24BE &&
                               par->codec_id != AV_CODEC_ID_PCM_U32LE && par->codec_id != AV_CODEC_ID_PCM_U32BE;
    if (from == AV_NOPTS_VALUE || pkt->dts <= from || !zeroIsSilence) return;
    const AVStream* st = output.get()->streams[pkt->stream_index];
    PacketPtr silence = NewPacket();
    for (std::int64_t left = av_rescale_q(pkt->dts - from, tb, sample), at = from; left > 0;) {
        const std::int64_t n = std::min(left, t.unit / t.blockAlign);
        if (av_new_packet(silence.get(), static_cast<int>(n * t.blockAlign)) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to allocate silence", n * t.blockAlign), FFWRAPPER_THROW_SITE);
        }
        std::memset(silence->data, par->codec_id == AV_CODEC_ID_PCM_U8 ? 0x80 : 0,
                    static_cast<std::size_t>(silence->size));
        silence->stream_index = pkt->stream_index;
        silence->dts = silence->pts = at;
        silence->duration = av_rescale_q(n, sample, tb);
        silence->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(silence.get(), tb, st->time_base);
        output.WritePacket(silence.get());
        av_packet_unref(silence.get());
        at += av_rescale_q(n, sample, tb);
        left -= n;
    }
}

const std::vector<Mp4DroppedTrack>& Mp4Recovery::Dropped() const noexcept
{
    return m_impl->model.dropped;
}

Mp4RecoveryStats Mp4Recovery::WriteRepaired(IOutputStream& out)
{
    const AVFormatContext* in = m_impl->model.streams.get();
    const char* muxer = "mp4";
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecID id = in->streams[i]->codecpar->codec_id;
        // The repair stays in the reference's family: QuickTime when MP4
        // has no entry of the reference's type (PCM in 'sowt' or 'twos';
        // newer muxers would write it to MP4 as 'ipcm'; MJPEG's 'jpeg'), and
        // for timecode, which MP4 cannot hold.
        const Kind kind = m_impl->model.tracks[i].kind;
        if (!mp4 || avformat_query_codec(mp4, id, FF_COMPLIANCE_NORMAL) != 1 ||
            (m_impl->model.tags[i] != 0 && !KnowsSampleEntry(mp4, id, m_impl->model.tags[i])) || kind == Kind::MJPEG ||
            kind == Kind::Timecode) {
            muxer = "mov";
        }
    }
    SafeOutputFormatContext output(out, muxer, "repaired");
    AVFormatContext* const oc = output.get();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(oc, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to copy the codec parameters", sizeof(AVStream)),
                           FFWRAPPER_THROW_SITE);
        }
        st->time_base = in->streams[i]->time_base;
        st->avg_frame_rate = in->streams[i]->avg_frame_rate;
        // Keep the reference's sample entry where the muxer knows it.
        // A timecode track is data that only its sample entry names.
        if (m_impl->model.tracks[i].kind == Kind::Timecode ||
            KnowsSampleEntry(oc->oformat, st->codecpar->codec_id, m_impl->model.tags[i])) {
            st->codecpar->codec_tag = m_impl->model.tags[i];
        }
    }
    output.WriteHeader();
    Mp4RecoveryStats stats;
    if (m_impl->recorded && m_impl->walkedToEnd) {
        m_impl->WriteDelivered(output);
        stats = m_impl->walker->Stats();
    } else {
        m_impl->WriteWalked(output, stats);
    }
    output.WriteTrailer();
    return stats;
}

// Every sample of a new walk of the recording, which leaves ReadPacket's
// where it is.
void Mp4Recovery::Impl::WriteWalked(SafeOutputFormatContext& output, Mp4RecoveryStats& stats)
{
    SampleWalk walk(model, layout, recording, settings);
    PacketPtr pkt = NewPacket();
    std::int64_t pcmNext = AV_NOPTS_VALUE;
    for (;;) {
        int r = AVERROR(ENOMEM);
        std::uint64_t asked = 0;
        try {
            r = walk.Next(pkt.get(), false);
            asked = walk.FailedAllocation();
        } catch (const AllocationFailure& e) {
            asked = e.bytes;
        }
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            ThrowWithStack(Core::MemoryException("Unable to read a sample for the repaired file", asked),
                           FFWRAPPER_THROW_SITE);
        }
        Write(output, pkt.get(), pcmNext);
    }
    stats = walk.Stats();
}

// The samples ReadPacket delivered, their bytes read again where it found
// them, in the memory of the walk's window (the walk is over).
void Mp4Recovery::Impl::WriteDelivered(SafeOutputFormatContext& output)
{
    Window& window = walker->ReadWindow();
    window.Drop();
    PacketPtr pkt = NewPacket();
    std::int64_t pcmNext = AV_NOPTS_VALUE;
    std::int64_t reported = 0;
    for (const SampleRecord& r : delivered) {
        if (settings.progress && r.pos - reported >= kProgressStep) {
            reported = r.pos;
            try {
                settings.progress(r.pos, layout.fileSize);
            } catch (...) {
                // A progress line is not worth a repair.
            }
        }
        std::int64_t avail = 0;
        const std::uint8_t* p = nullptr;
        try {
            p = window.At(r.pos, r.size, layout.fileSize, avail);
        } catch (const AllocationFailure& e) {
            ThrowWithStack(Core::MemoryException("Unable to read a sample for the repaired file", e.bytes),
                           FFWRAPPER_THROW_SITE);
        }
        if (avail < r.size) {
            ThrowWithStack(Core::IOException() << TagDescription("Can't read the recording: the sample at offset " +
                                                                 std::to_string(r.pos) + " can no longer be read"),
                           FFWRAPPER_THROW_SITE);
        }
        if (av_new_packet(pkt.get(), r.size) < 0) {
            ThrowWithStack(Core::MemoryException("Unable to read a sample for the repaired file",
                                                 static_cast<std::uint64_t>(r.size) + AV_INPUT_BUFFER_PADDING_SIZE),
                           FFWRAPPER_THROW_SITE);
        }
        std::memcpy(pkt->data, p, static_cast<std::size_t>(r.size));
        pkt->stream_index = r.stream;
        pkt->pos = r.pos;
        pkt->dts = r.dts;
        pkt->pts = r.pts;
        pkt->duration = r.duration;
        if (r.key) pkt->flags |= AV_PKT_FLAG_KEY;
        Write(output, pkt.get(), pcmNext);
    }
}

// One sample into the repaired file, after the silence for a gap before it.
void Mp4Recovery::Impl::Write(SafeOutputFormatContext& output, AVPacket* pkt, std::int64_t& pcmNext)
{
    const AVFormatContext* in = model.streams.get();
    if (pkt->stream_index == model.audio) FillWithSilence(output, pkt, pcmNext);
    av_packet_rescale_ts(pkt, in->streams[pkt->stream_index]->time_base,
                         output.get()->streams[pkt->stream_index]->time_base);
    pkt->pos = -1;
    output.WritePacket(pkt);
}

}  // namespace Proc
}  // namespace Kelbrin

int av_read_frame_recovered(Kelbrin::Proc::Mp4Recovery* recovery, AVPacket* pkt)
{
    if (!recovery) return AVERROR(EINVAL);
    return recovery->ReadPacket(pkt);
}
