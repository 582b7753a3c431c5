// SPDX-License-Identifier: MIT
#pragma once

// Decoding during the packet pass: video frames dumped as BMP files, audio
// resampled through the library's resampler.

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Conf/Int/Formats.h"
#include "Options.h"
#include "Owners.h"
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

namespace inspect {

/// A decoder for one stream: the one the framework chooses (FindDecoder),
/// or FFmpeg's default when the framework's choice is missing from the build.
class StreamDecoder {
public:
    /// Says on `out` which decoder it opened. Throws ToolError (OutputFailed)
    /// when there is no decoder or it cannot be opened.
    StreamDecoder(const AVStream* stream, std::ostream& out);

    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    /// Sends `packet` (null: drain the decoder) and hands each decoded frame
    /// to `onFrame`. Damaged data is counted in Errors(), never thrown.
    void Decode(const AVPacket* packet, const std::function<void(AVFrame*)>& onFrame);

    int StreamIndex() const { return m_streamIndex; }
    int Errors() const { return m_errors; }

private:
    int m_streamIndex;
    Kelbrin::Proc::SafeCodecContext m_context;
    FramePtr m_frame;
    int m_errors = 0;
    bool m_drained = false;
};

/// Writes the first N decoded frames of a video stream (every Nth, within a
/// time window) with AVFrame_SaveToBmp, named after the stream and the
/// frame's time: DIR/frame-s<stream>-<ms>ms_000_key=<0|1>.bmp, with -2, -3
/// ... after the time when that name is taken: nothing is overwritten.
class FrameDumper {
public:
    /// `fileStart`: the file's start in seconds, where the window counts from.
    FrameDumper(const AVStream* stream, int count, const std::string& dir, int every, const TimeWindow& window,
                double fileStart, std::ostream& out);

    int StreamIndex() const { return m_decoder.StreamIndex(); }
    bool Done() const { return static_cast<int>(m_files.size()) >= m_count; }
    /// Decodes `packet` (null: drain) unless enough frames are written.
    /// Throws ToolError (OutputFailed) when a picture file is not written.
    void Feed(const AVPacket* packet);
    /// The files written. Throws ToolError (OutputFailed) when none was.
    void Report(std::ostream& out) const;

private:
    void Save(const AVFrame* frame);

    StreamDecoder m_decoder;
    int m_count;
    std::string m_dir;
    int m_every;
    TimeWindow m_window;
    double m_fileStart;
    AVRational m_timeBase;
    std::int64_t m_inWindow = 0;        // decoded frames in the window so far
    std::map<std::string, int> m_used;  // prefix -> dumps made with it (the library numbers them so)
    std::vector<std::string> m_files;
};

/// Decodes an audio stream and converts it with SafeSwrContext to a given
/// rate, planar float, with the stream's own channel layout.
class AudioResampler {
public:
    AudioResampler(const AVStream* stream, int rate, const TimeWindow& window, double fileStart, std::ostream& out);

    int StreamIndex() const { return m_decoder.StreamIndex(); }
    /// Decodes and converts `packet` (null: drain decoder and resampler).
    /// Throws ToolError (OutputFailed) for audio the framework cannot
    /// describe (a channel layout without framework equivalent).
    void Feed(const AVPacket* packet);
    /// Samples in and out and the resampler's delay.
    void Report(std::ostream& out) const;

private:
    void Convert(const AVFrame* frame);
    std::int64_t Drain();

    StreamDecoder m_decoder;
    int m_rate;
    TimeWindow m_window;
    double m_fileStart;
    AVRational m_timeBase;
    Kelbrin::Proc::SafeSwrContext m_resampler;
    Kelbrin::Conf::SampleInfo m_in;
    Kelbrin::Conf::SampleInfo m_out;
    std::int64_t m_samplesIn = 0;
    std::int64_t m_samplesOut = 0;
    std::int64_t m_flushed = 0;
    // The delay once the last input is in, in output samples.
    std::int64_t m_finalDelay = 0;
    bool m_finished = false;
    bool m_defaultedLayout = false;
};

/// The words of an ASS event line as a reader sees them: the fields before
/// the text and the {\...} override blocks gone, \N and \n line feeds, \h
/// a space.
std::string AssDialogueText(const std::string& line);

/// The text of a subtitle's rectangles, ASS events through
/// AssDialogueText, one line feed between rectangles; empty for bitmaps.
std::string SubtitleText(const AVSubtitle& subtitle);

/// Decodes a subtitle stream and lists its events: their text (SubtitleText), bitmaps written with Subtitle_SaveToBmp
/// into DIR when one is given (DIR/sub-s<stream>-<ms>ms_000_key=1.bmp, never over an existing file).
class SubtitleLister {
public:
    /// Says on `out` which decoder it opened. Throws ToolError (OutputFailed)
    /// when there is no decoder or it cannot be opened.
    /// The decoder is named on `out`, the events go to `events`.
    SubtitleLister(const AVStream* stream, const std::string& dir, const TimeWindow& window, double fileStart,
                   std::ostream& out, std::ostream& events);
    ~SubtitleLister();
    SubtitleLister(const SubtitleLister&) = delete;
    SubtitleLister& operator=(const SubtitleLister&) = delete;

    int StreamIndex() const { return m_streamIndex; }
    /// Decodes `packet` and prints its events.
    void Feed(const AVPacket* packet);
    /// Counts: events, texts, bitmaps written, decoding errors.
    void Report(std::ostream& out) const;

private:
    void Show(const AVSubtitle& subtitle, const AVPacket* packet);

    int m_streamIndex;
    AVRational m_timeBase;
    std::string m_dir;
    TimeWindow m_window;
    double m_fileStart;
    std::ostream& m_out;
    Kelbrin::Proc::SafeCodecContext m_context;
    std::int64_t m_events = 0;
    std::int64_t m_texts = 0;
    std::int64_t m_bitmaps = 0;
    std::int64_t m_notDumped = 0;
    int m_errors = 0;
    std::vector<std::string> m_files;
};

}  // namespace inspect
