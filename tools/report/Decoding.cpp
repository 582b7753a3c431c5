// SPDX-License-Identifier: MIT
#include "Decoding.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <sys/stat.h>

#include <cstdio>

#include "Errors.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SampleFormats.h"
#include "StreamFacts.h"

namespace inspect {

namespace {

using Kelbrin::Conf::SampleInfo;

// Dump names carry the frame's time in milliseconds.
constexpr AVRational kMilliseconds = {1, 1000};
// AVSubtitle's display times count milliseconds.
constexpr double kSubtitleUnitsPerSecond = 1000.0;
// Room per call while the resampler gives up the samples it holds back.
constexpr int kDrainSamples = 4096;
// Fields before an ASS event's text: FFmpeg's decoders give ReadOrder,
// Layer, Style, Name, MarginL, MarginR, MarginV, Effect; a script's own
// "Dialogue:" line has Layer, Start and End in place of ReadOrder.
constexpr int kDecodedFieldsBeforeText = 8;
constexpr int kScriptFieldsBeforeText = 9;

// Returns a usable decoder or throws, so callers need no null test. The framework's choice is
// tried first, and FFmpeg's own lookup by codec id only when that gives nothing.
const AVCodec* ChooseDecoder(const AVStream* stream, std::ostream& out)
{
    const AVCodecID id = stream->codecpar->codec_id;
    // The line begun here is ended by each branch below, the throwing one included, so `out` is
    // not left in mid-line.
    out << "  stream " << stream->index << ": ";
    const AVCodec* decoder = FindDecoder(id);
    if (decoder) {
        out << "decoder " << decoder->name << "\n";
        return decoder;
    }
    // The framework may name a decoder (libfdk_aac for AAC) that this FFmpeg
    // build does not have; FFmpeg's own one still lets the tool go on.
    decoder = avcodec_find_decoder(id);
    if (!decoder) {
        out << "no decoder\n";
        throw ToolError(ExitCode::OutputFailed,
                        "stream " + std::to_string(stream->index) + ": no decoder for " + avcodec_get_name(id));
    }
    out << "decoder " << decoder->name << " (the framework's choice for " << avcodec_get_name(id)
        << " is not in this FFmpeg build)\n";
    return decoder;
}

// stat follows symbolic links, so a link to a file with content counts. A missing, empty or
// non-regular file does not, which is how the dump code below notices that a picture was not
// written.
bool NonEmptyFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// lstat does not follow links, so even a dangling symbolic link counts as a name that is taken.
bool Exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Seconds from the file's start of a frame, or nothing when it has no time.
bool FrameSeconds(const AVFrame* frame, AVRational base, double fileStart, double& seconds)
{
    // FFmpeg can estimate a time for a frame that carries no pts itself, so the estimate is
    // preferred and pts is the fallback.
    const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (ts == AV_NOPTS_VALUE) return false;
    // For example, ts 180000 in a 1/90000 base is 2.0 s; with the file starting at 0.5 s the
    // result is 1.5. On a false return `seconds` is left as it was.
    seconds = static_cast<double>(ts) * av_q2d(base) - fileStart;
    return true;
}

// Without a window every frame passes, timed or not. With one, a frame that has no time is
// refused, because it cannot be placed.
bool InWindow(const AVFrame* frame, AVRational base, double fileStart, const TimeWindow& window)
{
    double seconds = 0;
    if (!window.Any()) return true;
    return FrameSeconds(frame, base, fileStart, seconds) && window.Holds(seconds);
}

// Compares the three properties the resampler is set up from; a difference in any of them makes
// Convert start a new conversion.
bool SameDescription(const SampleInfo& a, const SampleInfo& b)
{
    return a.GetSampleRate() == b.GetSampleRate() && a.GetSampleFormat().m_format == b.GetSampleFormat().m_format &&
           a.GetChannelLayout().m_layout == b.GetChannelLayout().m_layout;
}

// An audio object of `info`, its frame tagged with the description's layout.
SP<Kelbrin::Proc::IDataAudio> NewAudio(const SampleInfo& info, int samples)
{
    return SP<Kelbrin::Proc::IDataAudio>(new Kelbrin::Proc::DataAudio(
        info, samples, Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(info.GetChannelLayout().m_layout)));
}

std::string Describe(const SampleInfo& info)
{
    return std::to_string(info.GetSampleRate()) + " Hz " + info.GetSampleFormat().m_name + " " +
           info.GetChannelLayout().m_name;
}

// Opens the chosen decoder with the stream's parameters and time base.
void OpenDecoder(AVCodecContext* ctx, const AVStream* stream)
{
    int rc = avcodec_parameters_to_context(ctx, stream->codecpar);
    // The decoder reads packet times in this base, so it is set before the open. An error from the
    // call above is kept in `rc`, skips the open and reaches the same throw.
    ctx->pkt_timebase = stream->time_base;
    if (rc >= 0) rc = avcodec_open2(ctx, ctx->codec, nullptr);
    if (rc < 0) {
        throw ToolError(ExitCode::OutputFailed, "stream " + std::to_string(stream->index) + ": cannot open decoder " +
                                                    ctx->codec->name + ": " + GetErrorDescriptionFFMPEG(rc));
    }
}

}  // namespace

// ---- StreamDecoder ----

StreamDecoder::StreamDecoder(const AVStream* stream, std::ostream& out)
    : m_streamIndex(stream->index), m_context(ChooseDecoder(stream, out)), m_frame(av_frame_alloc())
{
    if (!m_frame) throw std::bad_alloc();
    OpenDecoder(m_context.get(), stream);
}

// Sends one packet, then takes frames until the decoder has no more, handing each to `onFrame`
// before the next is fetched. A null packet flushes the frames the decoder still holds; every call
// after that is ignored.
void StreamDecoder::Decode(const AVPacket* packet, const std::function<void(AVFrame*)>& onFrame)
{
    if (m_drained) return;
    // Set before the flush is sent, so a second null packet is neither sent nor counted as an
    // error.
    if (!packet) m_drained = true;
    AVCodecContext* ctx = m_context.get();
    int rc = avcodec_send_packet(ctx, packet);
    if (rc < 0) {
        // Damaged data: the decoder refuses the packet; the next one may do.
        ++m_errors;
        // A refused packet still goes on to the loop, since frames of earlier packets may be
        // waiting; a refused flush has nothing more to give.
        if (!packet) return;
    }
    for (;;) {
        rc = avcodec_receive_frame(ctx, m_frame.get());
        if (rc < 0) break;
        onFrame(m_frame.get());
        // One frame object serves the whole stream, so `onFrame` must copy or reference whatever
        // it wants to keep after it returns.
        av_frame_unref(m_frame.get());
    }
    // EAGAIN means the decoder wants another packet and EOF that the flush is complete; both are
    // normal ends. Any other code counts as an error, so a single packet can add two: one for
    // sending, one for receiving.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) ++m_errors;
}

// ---- FrameDumper ----

FrameDumper::FrameDumper(const AVStream* stream, int count, const std::string& dir, int every, const TimeWindow& window,
                         double fileStart, std::ostream& out)
    : m_decoder(stream, out),
      m_count(count),
      m_dir(dir),
      m_every(every),
      m_window(window),
      m_fileStart(fileStart),
      m_timeBase(stream->time_base)
{
}

void FrameDumper::Feed(const AVPacket* packet)
{
    if (Done()) return;
    m_decoder.Decode(packet, [this](AVFrame* frame) {
        // One packet can give several frames, so the limit is tested again for each; otherwise the
        // last packet could save more than were asked for.
        if (Done() || !InWindow(frame, m_timeBase, m_fileStart, m_window)) return;
        // Only frames inside the window are counted, and the first of them is always saved: with
        // m_every at 25, frames 0, 25, 50 and so on. m_every must not be 0, as it is the divisor.
        if (m_inWindow++ % m_every == 0) Save(frame);
    });
}

// Writes one frame as a BMP and records its name, or throws when no file with content is there
// afterwards.
void FrameDumper::Save(const AVFrame* frame)
{
    const SP<const Kelbrin::Proc::IDataVideo> video(new Kelbrin::Proc::DataVideo(frame));
    // The stream and the frame's time in the name; the library adds a number
    // per prefix (from 0 in this process) and the key flag, and reports no
    // failure, so look for the file afterwards.
    const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    // A frame at 270000 in a 1/90000 base on stream 0 gets the stem "frame-s0-3000ms". The time is
    // the stream's own; m_fileStart is not taken off, unlike in the window test.
    const std::string stem =
        m_dir + "/frame-s" + std::to_string(StreamIndex()) + "-" +
        (ts == AV_NOPTS_VALUE ? std::string("nopts")
                              : std::to_string(av_rescale_q(ts, m_timeBase, kMilliseconds)) + "ms");
    // Predicts the name the library will build, such as "frame-s0-3000ms_000_key=1.bmp". m_used
    // mirrors the library's number for each prefix, and a prefix seen for the first time starts at
    // 0.
    auto nameOf = [&](const std::string& prefix) {
        char number[16];
        std::snprintf(number, sizeof number, "%03d", m_used[prefix]);
        return prefix + "_" + number + "_key=" + (Kelbrin::Proc::compat::IsKeyFrame(frame) ? "1" : "0") + ".bmp";
    };
    std::string prefix = stem;
    // A name that is already on disk, say from an earlier run, is passed over: the prefix becomes
    // "...-2", then "...-3", until the predicted file does not exist.
    for (int n = 2; Exists(nameOf(prefix)); ++n)
        prefix = stem + "-" + std::to_string(n);
    // Taken before m_used goes up, because afterwards nameOf would give the name of the next dump.
    const std::string name = nameOf(prefix);
    AVFrame_SaveToBmp(video, prefix);
    ++m_used[prefix];
    if (!NonEmptyFile(name)) {
        throw ToolError(ExitCode::OutputFailed,
                        "could not write " + name + (Exists(name) ? " (it is empty)" : " (the library logs why)"));
    }
    m_files.push_back(name);
}

void FrameDumper::Report(std::ostream& out) const
{
    out << "\nFrames (stream " << StreamIndex() << "):\n";
    for (const std::string& file : m_files)
        out << "  wrote " << file << "\n";
    if (m_decoder.Errors() > 0) out << "  decoding errors:  " << m_decoder.Errors() << "\n";
    // Thrown only after the error count is printed, so the reader still sees why nothing came.
    // Fewer frames than asked for is merely noted below and is no failure.
    if (m_files.empty()) throw ToolError(ExitCode::OutputFailed, "no video frame could be decoded");
    if (!Done()) {
        out << "  the stream ended after " << m_files.size() << " of " << m_count << " frames\n";
    }
}

// ---- AudioResampler ----

AudioResampler::AudioResampler(const AVStream* stream, int rate, const TimeWindow& window, double fileStart,
                               std::ostream& out)
    : m_decoder(stream, out),
      m_rate(rate),
      m_window(window),
      m_fileStart(fileStart),
      m_timeBase(stream->time_base),
      m_in(0, Kelbrin::Conf::SAMPLE_FMT_NONE, Kelbrin::Conf::CL_NONE),
      m_out(0, Kelbrin::Conf::SAMPLE_FMT_NONE, Kelbrin::Conf::CL_NONE)
{
}

void AudioResampler::Feed(const AVPacket* packet)
{
    if (m_finished) return;
    m_decoder.Decode(packet, [this](AVFrame* frame) {
        if (InWindow(frame, m_timeBase, m_fileStart, m_window)) Convert(frame);
    });
    // The null packet has by now made the decoder give up its last frames, and those went through
    // Convert above. Only then may the resampler be drained, or their samples would come after the
    // flush.
    if (!packet) {
        m_finished = true;
        if (m_resampler) {
            // Read before Drain empties the resampler, and at the output rate, so that it can be
            // compared with the number of samples the flush gives.
            m_finalDelay = m_resampler.GetDelay(m_rate);
            m_flushed = Drain();
            m_samplesOut += m_flushed;
        }
    }
}

// Passes one decoded frame through the resampler and adds to the sample counts; the converted
// audio itself is not kept. The resampler is set up on the first frame and again whenever the
// input's description changes.
void AudioResampler::Convert(const AVFrame* frame)
{
    std::uint64_t mask = 0;
    bool defaulted = false;
    if (!UsableLayout(frame->ch_layout, mask, defaulted)) {
        char described[128] = "unspecified";
        av_channel_layout_describe(&frame->ch_layout, described, sizeof described);
        throw ToolError(ExitCode::OutputFailed,
                        std::string("--resample: the framework has no channel layout for '") + described + "'");
    }
    const Kelbrin::Conf::ChannelLayout layout = Kelbrin::Proc::ChannelLayoutKelbrinFromFFMPEG(mask);
    // Once set it stays set, so the report mentions the assumed layout even if only some frames
    // lacked one.
    m_defaultedLayout = m_defaultedLayout || defaulted;
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    const SampleInfo in(frame->sample_rate, Kelbrin::Proc::SampleFormatKelbrinFromFFMPEG(format), layout);
    if (!m_resampler || !SameDescription(in, m_in)) {
        // A change of description inside the stream: finish the old
        // conversion before the resampler is set up for the new one.
        if (m_resampler) m_samplesOut += Drain();
        // Replaced only after the drain above, which still needs the old m_out for its buffer. The
        // output keeps the input's layout; only rate and sample format change.
        m_in = in;
        m_out = SampleInfo(m_rate, Kelbrin::Conf::SAMPLE_FMT_FLTP, layout);
        m_resampler.Init(m_in, m_out);
    }

    // The decoded samples become a framework audio object of the input
    // description.
    const int samples = frame->nb_samples;
    const SP<Kelbrin::Proc::IDataAudio> src = NewAudio(m_in, samples);
    // extended_data is used because planar audio with more than eight channels has plane pointers
    // that do not fit in `data`.
    av_samples_copy(src->GetFrame()->extended_data, frame->extended_data, 0, 0, samples,
                    m_in.GetChannelLayout().m_channels, format);

    // Room for the samples held back plus the new ones, converted to the output rate, rounded up,
    // and one to spare. With 16 held and 1024 new at 44100 Hz going to 48000 Hz, 1040 becomes
    // 1132, and the buffer gets 1133.
    const std::int64_t room = av_rescale_rnd(m_resampler.GetDelay(m_in.GetSampleRate()) + samples, m_rate,
                                             m_in.GetSampleRate(), AV_ROUND_UP) +
                              1;
    const SP<Kelbrin::Proc::IDataAudio> dst = NewAudio(m_out, static_cast<int>(room));
    m_samplesOut += m_resampler.Convert(src, dst, 0);
    m_samplesIn += samples;
}

// Calls the resampler without input until it gives nothing more. Each round overwrites the same
// buffer, since only the number of samples matters.
std::int64_t AudioResampler::Drain()
{
    std::int64_t drained = 0;
    const SP<Kelbrin::Proc::IDataAudio> dst = NewAudio(m_out, kDrainSamples);
    for (;;) {
        const int n = m_resampler.Convert(SP<Kelbrin::Proc::IDataAudio>(), dst, 0);
        if (n <= 0) break;
        drained += n;
    }
    return drained;
}

void AudioResampler::Report(std::ostream& out) const
{
    out << "\nResampling (stream " << StreamIndex() << "):\n";
    // The resampler is set up by the first frame that reaches Convert, so this also holds when
    // every decoded frame lay outside the window.
    if (!m_resampler) {
        out << "  no audio could be decoded\n";
        if (m_decoder.Errors() > 0) out << "  decoding errors:  " << m_decoder.Errors() << "\n";
        throw ToolError(ExitCode::OutputFailed, "--resample: no audio could be decoded");
    }
    out << "  from:             " << Describe(m_in)
        << (m_defaultedLayout ? " (FFmpeg's default layout for the channel count: the file gives none)" : "") << "\n"
        << "  to:               " << Describe(m_out) << "\n"
        << "  samples in:       " << m_samplesIn << "\n"
        << "  samples out:      " << m_samplesOut << "\n"
        << "  final delay:      " << m_finalDelay << " samples, drained by a flush that gave " << m_flushed << "\n";
    if (m_decoder.Errors() > 0) out << "  decoding errors:  " << m_decoder.Errors() << "\n";
}

// ---- SubtitleLister ----

SubtitleLister::SubtitleLister(const AVStream* stream, const std::string& dir, const TimeWindow& window,
                               double fileStart, std::ostream& out, std::ostream& events)
    : m_streamIndex(stream->index),
      m_timeBase(stream->time_base),
      m_dir(dir),
      m_window(window),
      m_fileStart(fileStart),
      m_out(events),
      m_context(ChooseDecoder(stream, out))
{
    OpenDecoder(m_context.get(), stream);
}

SubtitleLister::~SubtitleLister() = default;

void SubtitleLister::Feed(const AVPacket* packet)
{
    AVSubtitle subtitle;
    int got = 0;
    // The decoder only reads the packet.
    const int rc = avcodec_decode_subtitle2(m_context.get(), &subtitle, &got, const_cast<AVPacket*>(packet));
    if (rc < 0) {
        ++m_errors;
        return;
    }
    if (!got) return;
    // Show can throw when a bitmap cannot be written, and the decoder's rectangles belong to the
    // caller, so they are freed on both ways out.
    try {
        Show(subtitle, packet);
    } catch (...) {
        avsubtitle_free(&subtitle);
        throw;
    }
    avsubtitle_free(&subtitle);
}

// Skips the leading fields by counting commas, so commas in the text itself survive, then strips
// the markup. "0,0,Default,,0,0,0,,Hi, {\i1}you\Nthere" gives "Hi, you", a line break and "there".
// A line with too few commas is returned unchanged.
std::string AssDialogueText(const std::string& line)
{
    // FFmpeg's decoders give "ReadOrder,Layer,Style,Name,MarginL,MarginR,
    // MarginV,Effect,Text"; a script's own event line has "Dialogue: " and
    // start and end times in place of the read order.
    const bool scriptLine = line.rfind("Dialogue:", 0) == 0;
    std::string::size_type at = 0;
    for (int commas = scriptLine ? kScriptFieldsBeforeText : kDecodedFieldsBeforeText;
         commas > 0 && at != std::string::npos; --commas) {
        at = line.find(',', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return line;
    std::string text;
    // Depth of open braces; text is kept only at 0. A block that is never closed hides the rest of
    // the line, while a closing brace with none open is kept as text.
    int braces = 0;
    for (std::string::size_type i = at; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '{') {
            ++braces;
        } else if (c == '}' && braces > 0) {
            --braces;
        } else if (braces > 0) {
            // An override block: {\i1}, {\pos(10,20)}.
        } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == 'N' || line[i + 1] == 'n')) {
            text += '\n';
            ++i;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == 'h') {
            text += ' ';
            // Raw line ends are dropped, as a script line may carry its own; only the \N and \n
            // escapes make a break.
            ++i;
        } else if (c != '\r' && c != '\n') {
            text += c;
        }
    }
    return text;
}

// Joins the text of all rectangles with line breaks. Bitmaps and empty texts are skipped, so they
// leave no blank lines.
std::string SubtitleText(const AVSubtitle& subtitle)
{
    std::string text;
    for (unsigned int i = 0; i < subtitle.num_rects && subtitle.rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (!rect) continue;
        std::string part;
        if (rect->type == SUBTITLE_TEXT && rect->text) part = rect->text;
        if (rect->type == SUBTITLE_ASS && rect->ass) part = AssDialogueText(rect->ass);
        if (part.empty()) continue;
        text += (text.empty() ? "" : "\n") + part;
    }
    return text;
}

void SubtitleLister::Show(const AVSubtitle& subtitle, const AVPacket* packet)
{
    const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // -1 marks an event without a time. It is listed as "unknown time" when there is no window and
    // left out when there is one.
    const double start = ts == AV_NOPTS_VALUE ? -1 : static_cast<double>(ts) * av_q2d(m_timeBase);
    if (m_window.Any() && (start < 0 || !m_window.Holds(start - m_fileStart))) return;
    ++m_events;
    char when[64] = "unknown time";
    if (start >= 0) {
        const double shown = start + subtitle.start_display_time / kSubtitleUnitsPerSecond;
        // The packet's duration goes before the decoder's display times. A packet at 5000 in a
        // 1/1000 base with duration 2500 and no display delay prints "5.000-7.500 s".
        const double duration =
            packet->duration > 0 ? static_cast<double>(packet->duration) * av_q2d(m_timeBase)
                                 : (subtitle.end_display_time - subtitle.start_display_time) / kSubtitleUnitsPerSecond;
        std::snprintf(when, sizeof when, "%.3f-%.3f s", shown, shown + duration);
    }
    const std::string text = SubtitleText(subtitle);
    bool bitmap = false;
    // One bitmap rectangle is enough; an event that also has text shows both on its line.
    for (unsigned int i = 0; i < subtitle.num_rects; ++i)
        bitmap = bitmap || subtitle.rects[i]->type == SUBTITLE_BITMAP;
    m_out << "  s" << m_streamIndex << " " << when << ": ";
    if (!text.empty()) {
        ++m_texts;
        m_out << Escaped(text);
    }
    if (bitmap) {
        if (m_dir.empty()) {
            ++m_notDumped;
            m_out << (text.empty() ? "" : " ") << "(bitmap; --out DIR writes it)";
        } else {
            const std::string stem =
                m_dir + "/sub-s" + std::to_string(m_streamIndex) + "-" +
                (ts == AV_NOPTS_VALUE ? std::string("nopts")
                                      : std::to_string(av_rescale_q(ts, m_timeBase, kMilliseconds)) + "ms");
            // One dump per prefix, so the library's number is 000.
            std::string prefix = stem;
            // Tests the very name the library will write, so existing pictures are kept and the
            // check after the save looks at the new file.
            for (int n = 2; Exists(prefix + "_000_key=1.bmp"); ++n)
                prefix = stem + "-" + std::to_string(n);
            Subtitle_SaveToBmp(subtitle, prefix);
            const std::string name = prefix + "_000_key=1.bmp";
            if (!NonEmptyFile(name)) throw ToolError(ExitCode::OutputFailed, "could not write " + name);
            ++m_bitmaps;
            m_files.push_back(name);
            m_out << (text.empty() ? "" : " ") << "wrote " << name;
        }
    }
    m_out << "\n";
}

// Unlike the reports of frames and resampling, this one does not throw when nothing was found: a
// stream without events simply shows zeros.
void SubtitleLister::Report(std::ostream& out) const
{
    out << "  s" << m_streamIndex << ": " << m_events << " events, " << m_texts << " with text, " << m_bitmaps
        << " bitmaps written";
    if (m_notDumped > 0) out << ", " << m_notDumped << " bitmaps not written (no --out)";
    if (m_errors > 0) out << ", " << m_errors << " decoding errors";
    out << "\n";
}

}  // namespace inspect
