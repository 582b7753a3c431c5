// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/AVFrameWrapper.h"

#include <cstring>
#include <utility>

namespace Kelbrin {
namespace Proc {

namespace {

// `frame` was copied byte for byte from `oldAddress`. Only the address of the
// old `data` array is used, never its contents, which may have changed since.
void RepairSelfReference(AVFrame& frame, const AVFrame* oldAddress) noexcept
{
    const bool pointedAtOldData = frame.extended_data == oldAddress->data;
    fixup(frame);
    // An audio frame whose channel pointers fit in `data` still points at the
    // old structure; a separately allocated array is left alone.
    if (pointedAtOldData) {
        frame.extended_data = frame.data;
    }
}

// Byte exchange through a third buffer, then both self-references repaired.
void ExchangeFrames(AVFrame& a, AVFrame& b) noexcept
{
    if (&a == &b) {
        return;
    }
    AVFrame held;
    std::memcpy(&held, &a, sizeof(AVFrame));
    std::memcpy(&a, &b, sizeof(AVFrame));
    std::memcpy(&b, &held, sizeof(AVFrame));
    RepairSelfReference(a, &b);
    RepairSelfReference(b, &a);
}

}  // namespace

void makeEmpty(AVFrame& frame)
{
    std::memset(&frame, 0, sizeof(AVFrame));
    av_frame_unref(&frame);
}

void fixup(AVFrame& frame)
{
    if (frame.width > 0 || frame.height > 0 || frame.data[0] == nullptr) {
        frame.extended_data = frame.data;
    }
}

AVFrameWrapper::AVFrameWrapper()
{
    makeEmpty(m_frame);
}

AVFrameWrapper::AVFrameWrapper(AVFrame const& frame)
{
    makeEmpty(m_frame);
    // On failure FFmpeg leaves the frame unreferenced; the wrapper keeps that.
    av_frame_ref(&m_frame, &frame);
}

AVFrameWrapper::AVFrameWrapper(const AVFrameWrapper& other) : AVFrameWrapper(other.m_frame) {}

AVFrameWrapper::AVFrameWrapper(AVFrameWrapper&& other) noexcept
{
    makeEmpty(m_frame);
    std::memcpy(&m_frame, &other.m_frame, sizeof(AVFrame));
    RepairSelfReference(m_frame, &other.m_frame);
    // The references now belong to this wrapper: forget them without release.
    makeEmpty(other.m_frame);
}

AVFrameWrapper::~AVFrameWrapper()
{
    av_frame_unref(&m_frame);
}

AVFrameWrapper& AVFrameWrapper::operator=(AVFrame const& frame)
{
    AVFrameWrapper referenced(frame);
    ExchangeFrames(m_frame, referenced.m_frame);
    return *this;
}

AVFrameWrapper& AVFrameWrapper::operator=(const AVFrameWrapper& other)
{
    if (&other != this) {
        *this = other.m_frame;
    }
    return *this;
}

AVFrameWrapper& AVFrameWrapper::operator=(AVFrameWrapper&& other) noexcept
{
    if (&other != this) {
        AVFrameWrapper taken(std::move(other));
        ExchangeFrames(m_frame, taken.m_frame);
    }
    return *this;
}

void AVFrameWrapper::Swap(AVFrameWrapper& other) noexcept
{
    ExchangeFrames(m_frame, other.m_frame);
}

}  // namespace Proc
}  // namespace Kelbrin
