// SPDX-License-Identifier: MIT
#pragma once

// Test media made at test time with the ffmpeg command-line tool: short clips
// of FFmpeg's test picture and a sine tone in a chosen container, in a
// temporary directory that is removed afterwards. Header-only.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace media_fixtures {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
/// when the object is destroyed.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ffwrapper-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = buffer.data();
    }
    ~TempDir()
    {
        ::nftw(
            m_path.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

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
};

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

/// Makes a clip in `dir` and returns its path. Throws std::runtime_error when
/// ffmpeg fails.
inline std::string MakeClip(const std::string& dir, const ClipOptions& options, const std::string& name = "")
{
    const std::string videoCodec =
        options.video ? (options.videoCodec.empty() ? DefaultVideoCodec(options.container) : options.videoCodec) : "";
    const std::string audioCodec =
        options.audio ? (options.audioCodec.empty() ? DefaultAudioCodec(options.container) : options.audioCodec) : "";
    if (videoCodec.empty() && audioCodec.empty()) throw std::runtime_error("a clip needs video or audio");

    std::ostringstream path;
    path << dir << "/" << (name.empty() ? "clip" : name) << "." << Extension(options.container);

    std::ostringstream command;
    command << "ffmpeg -nostdin -hide_banner -loglevel error -y";
    if (!videoCodec.empty()) {
        command << " -f lavfi -i testsrc=size=" << options.width << "x" << options.height << ":rate=" << options.fps
                << ":duration=" << options.seconds;
    }
    if (!audioCodec.empty()) {
        command << " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" << options.seconds;
    }
    if (!videoCodec.empty()) {
        command << " -c:v " << videoCodec;
        // Theora's quality scale runs the other way (0 worst, 10 best).
        command << (videoCodec == "libtheora" ? " -q:v 8" : " -q:v 2");
        if (options.grain) command << " -vf noise=alls=40:allf=t";
    }
    if (!audioCodec.empty()) command << " -c:a " << audioCodec;
    if (!options.extraArgs.empty()) command << " " << options.extraArgs;
    command << " -f " << options.container << " '" << path.str() << "'";
    RunCommand(command.str());
    return path.str();
}

/// A process-wide scratch directory, removed at exit.
inline const TempDir& SharedTempDir()
{
    static const TempDir dir;
    return dir;
}

/// A clip of `seconds` in `container` with the default codecs, made once per
/// process for each pair and kept in SharedTempDir().
inline std::string MakeClip(const std::string& container, double seconds)
{
    ClipOptions options;
    options.container = container;
    options.seconds = seconds;
    std::ostringstream name;
    name << "clip-" << seconds << "s";
    const std::string path = SharedTempDir().File(name.str() + "." + Extension(container));
    if (::access(path.c_str(), R_OK) != 0) MakeClip(SharedTempDir().Path(), options, name.str());
    return path;
}

// The names in a directory, hidden entries left out.
inline std::set<std::string> FilesIn(const std::string& path)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.insert(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace media_fixtures
