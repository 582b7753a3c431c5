// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Reference-counted framework media data: video, audio and subtitle objects over FFmpeg frames.
/// @ingroup framework

#include <cstdint>

#include "Conf/Int/Formats.h"
#include "Fnd/Pointer/RefCount.h"
#include "Fnd/Visibility.h"

extern "C" {
struct AVFrame;
struct AVSubtitle;
}

namespace Kelbrin {
namespace Proc {

/// A video picture held by the framework.
class KELBRIN_EXPORT IDataVideo : public virtual IRefCountable {
public:
    /// Four values: width, height, sample-aspect numerator, denominator.
    virtual const std::int32_t* GetPictureDescription() const = 0;
    virtual PixFmt GetPixelFormat() const = 0;
    virtual const AVFrame* GetFrame() const = 0;

protected:
    ~IDataVideo() override;
};

/// Audio samples held by the framework.
class KELBRIN_EXPORT IDataAudio : public virtual IRefCountable {
public:
    /// Samples per channel.
    virtual int GetSampleCount() const = 0;
    virtual Conf::SampleInfo GetSampleInfo() const = 0;
    /// The frame whose plane pointers callers may shift and restore.
    virtual AVFrame* GetFrame() const = 0;

protected:
    ~IDataAudio() override;
};

/// A decoded subtitle held by the framework.
class KELBRIN_EXPORT IDataSubtitle : public virtual IRefCountable {
public:
    virtual const AVSubtitle* GetSubtitle() const = 0;

protected:
    ~IDataSubtitle() override;
};

/// IDataVideo over an FFmpeg frame (a new reference to the frame's buffers,
/// or a fresh picture).
class KELBRIN_EXPORT DataVideo : public IDataVideo, public RefCounted {
public:
    /// Takes a new reference to `frame`; throws std::runtime_error if FFmpeg
    /// cannot make it.
    explicit DataVideo(const AVFrame* frame);
    /// A new picture with buffers (aligned 32) set to zero bytes; throws
    /// std::runtime_error on failure.
    DataVideo(PixFmt format, int width, int height, int aspectNum = 1, int aspectDen = 1);

    const std::int32_t* GetPictureDescription() const override { return m_description; }
    PixFmt GetPixelFormat() const override;
    const AVFrame* GetFrame() const override { return m_frame; }
    AVFrame* GetMutableFrame() { return m_frame; }

private:
    ~DataVideo() override;
    AVFrame* m_frame;
    std::int32_t m_description[4];
};

/// IDataAudio over an FFmpeg frame holding `samples` samples per channel in
/// the layout that `info` describes.
class KELBRIN_EXPORT DataAudio : public IDataAudio, public RefCounted {
public:
    /// Allocates silent buffers and tags the frame with `channelMask`,
    /// FFmpeg's mask of info's channel layout (the FFWrapper library's
    /// ChannelLayoutFFMPEGFromKelbrin gives it; this library does not know
    /// FFmpeg's masks); 0 tags the channel count only. Throws
    /// std::runtime_error on failure, for a description with no channels or
    /// no known format, and for a mask whose channel count differs from the
    /// description's.
    DataAudio(const Conf::SampleInfo& info, int samples, std::uint64_t channelMask);

    int GetSampleCount() const override { return m_samples; }
    Conf::SampleInfo GetSampleInfo() const override { return m_info; }
    AVFrame* GetFrame() const override { return m_frame; }

private:
    ~DataAudio() override;
    Conf::SampleInfo m_info;
    int m_samples;
    AVFrame* m_frame;
};

/// IDataSubtitle owning an AVSubtitle (freed with avsubtitle_free).
class KELBRIN_EXPORT DataSubtitle : public IDataSubtitle, public RefCounted {
public:
    /// Takes over `subtitle`'s contents; `subtitle` is left zeroed.
    explicit DataSubtitle(AVSubtitle* subtitle);
    const AVSubtitle* GetSubtitle() const override { return m_subtitle; }

private:
    ~DataSubtitle() override;
    AVSubtitle* m_subtitle;
};

}  // namespace Proc
}  // namespace Kelbrin
