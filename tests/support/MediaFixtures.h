// SPDX-License-Identifier: MIT
#pragma once

// Test media made at test time with the ffmpeg command-line tool: short clips
// of FFmpeg's test picture and a sine tone in a chosen container, made in a
// test's own directory or once per test run. Header-only.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "Files.h"

namespace media_fixtures {

/// What MakeClip makes. `container` is an FFmpeg muxer name ("mp4",
/// "matroska", "mpegts", "vob", "mpeg", "avi", "flv", "ogg", "wav" ...).
/// Empty codec names pick one of FFmpeg's own encoders that the container
/// takes.
struct ClipOptions {
    std::string container = "matroska";
    double seconds = 2.0;
    int width = 160;
    int height = 120;
    int fps = 25;
    bool video = true;
    bool audio = true;
    /// Film grain on the picture: about 25 kB a frame instead of 2 kB, for
    /// tests that need megabytes of media.
    bool grain = false;
    std::string videoCodec;
    std::string audioCodec;
    /// More ffmpeg output options, placed before the output file.
    std::string extraArgs;
    /// The lavfi source of the audio; a steady tone by default. Noise gives
    /// every audio packet a payload of its own.
    std::string audioSource = "sine=frequency=440:sample_rate=44100";

    // Setters that chain: Clip("wav").NoVideo().Seconds(0.5).
    ClipOptions& Seconds(double s)
    {
        seconds = s;
        return *this;
    }
    ClipOptions& NoVideo()
    {
        video = false;
        return *this;
    }
    ClipOptions& NoAudio()
    {
        audio = false;
        return *this;
    }
    ClipOptions& Grain()
    {
        grain = true;
        return *this;
    }
    ClipOptions& AudioCodec(std::string name)
    {
        audioCodec = std::move(name);
        return *this;
    }
    ClipOptions& Args(std::string args)
    {
        extraArgs = std::move(args);
        return *this;
    }
};

/// The default clip in `container`, to be refined with the setters.
inline ClipOptions Clip(const std::string& container)
{
    ClipOptions options;
    options.container = container;
    return options;
}

inline bool HasEncoder(const std::string& name)
{
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

inline std::string DefaultVideoCodec(const std::string& container)
{
    if (container == "mpegts" || container == "vob" || container == "mpeg") return "mpeg2video";
    if (container == "flv") return "flv";
    if (container == "ogg") return HasEncoder("libtheora") ? "libtheora" : "";
    if (container == "wav") return "";
    return "mpeg4";
}

inline std::string DefaultAudioCodec(const std::string& container)
{
    if (container == "mpegts" || container == "vob" || container == "mpeg" || container == "avi") return "mp2";
    if (container == "ogg") return "flac";
    if (container == "wav") return "pcm_s16le";
    return "aac";
}

inline std::string Extension(const std::string& container)
{
    if (container == "matroska") return "mkv";
    if (container == "mpegts") return "ts";
    if (container == "mpeg") return "mpg";
    return container;
}

/// Runs a shell command; throws std::runtime_error naming it when it fails.
inline void RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status != 0) {
        throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
    }
}

/// The ffmpeg command that makes `options` into the file `path`. Throws
/// std::runtime_error when the options ask for neither video nor audio.
inline std::string ClipCommand(const ClipOptions& options, const std::string& path)
{
    const std::string videoCodec =
        options.video ? (options.videoCodec.empty() ? DefaultVideoCodec(options.container) : options.videoCodec) : "";
    const std::string audioCodec =
        options.audio ? (options.audioCodec.empty() ? DefaultAudioCodec(options.container) : options.audioCodec) : "";
    if (videoCodec.empty() && audioCodec.empty()) throw std::runtime_error("a clip needs video or audio");

    std::ostringstream command;
    command << "ffmpeg -nostdin -hide_banner -loglevel error -y";
    if (!videoCodec.empty()) {
        command << " -f lavfi -i testsrc=size=" << options.width << "x" << options.height << ":rate=" << options.fps
                << ":duration=" << options.seconds;
    }
    if (!audioCodec.empty()) {
        command << " -f lavfi -i " << options.audioSource << ":duration=" << options.seconds;
    }
    if (!videoCodec.empty()) {
        command << " -c:v " << videoCodec;
        // Theora's quality scale runs the other way (0 worst, 10 best).
        command << (videoCodec == "libtheora" ? " -q:v 8" : " -q:v 2");
        if (options.grain) command << " -vf noise=alls=40:allf=t:all_seed=1";
    }
    if (!audioCodec.empty()) command << " -c:a " << audioCodec;
    if (!options.extraArgs.empty()) command << " " << options.extraArgs;
    command << " -f " << options.container << " '" << path << "'";
    return command.str();
}

/// Makes a clip in `dir` and returns its path. Throws std::runtime_error when
/// ffmpeg fails.
inline std::string MakeClip(const std::string& dir, const ClipOptions& options, const std::string& name = "")
{
    const std::string path = dir + "/" + (name.empty() ? "clip" : name) + "." + Extension(options.container);
    RunCommand(ClipCommand(options, path));
    return path;
}

/// The clip `options` describe, made once per test run and shared by every
/// test process (see MadeOnce); a test must not change it. Clips of
/// different options never share a file, whatever their `name`.
inline std::string SharedClip(const ClipOptions& options, const std::string& name = "clip")
{
    std::ostringstream file;
    file << name << "-" << std::hex << std::hash<std::string>()(ClipCommand(options, "")) << "."
         << Extension(options.container);
    return MadeOnce(file.str(), [&](const std::string& dir) { return MakeClip(dir, options, name); });
}

/// A clip of `seconds` in `container` with the default codecs, made once
/// per test run.
inline std::string MakeClip(const std::string& container, double seconds)
{
    std::ostringstream name;
    name << "clip-" << seconds << "s";
    return SharedClip(Clip(container).Seconds(seconds), name.str());
}

}  // namespace media_fixtures
