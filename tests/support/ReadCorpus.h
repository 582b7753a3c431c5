// SPDX-License-Identifier: MIT
#pragma once

// The clips the damaged-reading tests read: one intact clip of a few
// megabytes per container, made with the ffmpeg command-line tool once per
// test run, on first use (SharedClip), and read once per process.
// Header-only.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaFixtures.h"

namespace read_corpus {

struct Entry {
    /// The clip's name in the tests.
    const char* name;
    media_fixtures::ClipOptions options;
};

inline media_fixtures::ClipOptions Options(const char* container, double seconds, std::string video = "",
                                           std::string audio = "", std::string extra = "", bool withVideo = true)
{
    media_fixtures::ClipOptions o;
    o.container = container;
    o.seconds = seconds;
    o.grain = true;  // megabytes of video, so skips have room on both sides
    o.video = withVideo;
    o.videoCodec = std::move(video);
    o.audioCodec = std::move(audio);
    o.extraArgs = std::move(extra);
    // Noise: every audio packet has a payload of its own, so a packet can
    // be found in the intact file by its bytes.
    o.audioSource = "anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:seed=1";
    return o;
}

/// Every clip, in a fixed order. Codecs that need an optional encoder are
/// left out when FFmpeg lacks it (see Available).
inline const std::vector<Entry>& Entries()
{
    static const std::vector<Entry> entries = {
        {"mpegts", Options("mpegts", 8)},
        {"vob", Options("vob", 8)},
        {"avi", Options("avi", 8)},
        {"ogg", Options("ogg", 8)},
        // H.264 in FLV: after a failing range the demuxer can take garbage
        // for a tag header. (x264's veryfast preset: the same picture types,
        // made in a quarter of the time.)
        {"flv", Options("flv", 23, "libx264", "", "-crf 20 -preset veryfast")},
        {"wav", Options("wav", 25, "", "", "", false)},
        {"matroska", Options("matroska", 8)},
        // A key frame a second, as recordings have: the cues' step. (libvpx's
        // realtime deadline: only those key frames, made in a quarter of the
        // time.)
        {"webm", Options("webm", 8, "libvpx", "libopus", "-g 25 -b:v 5M -deadline realtime")},
        // B-frames: composition offsets that reading must keep. (x264's
        // veryfast preset, as for FLV.)
        {"mp4", Options("mp4", 8, "mpeg4", "", "-bf 2 -movflags +faststart")},
        {"mov", Options("mov", 8, "libx264", "", "-crf 20 -preset veryfast -movflags +faststart")},
        {"mxf", Options("mxf", 8, "mpeg2video", "pcm_s16le", "-ar 48000")},
        // Elementary audio streams without stored time stamps, 1 MB each.
        {"adts", Options("adts", 64, "", "aac", "-b:a 128k", false)},
        {"mp3", Options("mp3", 64, "", "libmp3lame", "-b:a 128k", false)},
    };
    return entries;
}

inline bool Available(const Entry& entry)
{
    const media_fixtures::ClipOptions& o = entry.options;
    if (!o.videoCodec.empty() && o.video && !media_fixtures::HasEncoder(o.videoCodec)) return false;
    if (!o.audioCodec.empty() && o.audio && !media_fixtures::HasEncoder(o.audioCodec)) return false;
    return true;
}

inline const Entry* Find(const std::string& name)
{
    for (const Entry& e : Entries()) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

/// The bytes of the intact clip `name`, read once per process; null when
/// FFmpeg lacks an encoder it needs. Throws std::runtime_error for an
/// unknown name or when the clip cannot be made.
inline const std::vector<std::uint8_t>* Clip(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<std::vector<std::uint8_t>>> clips;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = clips.find(name);
    if (found != clips.end()) return found->second.get();
    const Entry* entry = Find(name);
    if (!entry) throw std::runtime_error("no clip named " + name);
    std::unique_ptr<std::vector<std::uint8_t>> bytes;
    if (Available(*entry)) {
        bytes.reset(new std::vector<std::uint8_t>(
            media_fixtures::ReadFileBytes(media_fixtures::SharedClip(entry->options, entry->name))));
    }
    return (clips[name] = std::move(bytes)).get();
}

}  // namespace read_corpus
