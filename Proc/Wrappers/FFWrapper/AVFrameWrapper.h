// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// A value type over one inline AVFrame: copies share FFmpeg's reference-
/// counted buffers, moves and swaps hand the structure over byte for byte.
/// @ingroup holders

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup holders
/// @{

/// Zeroes every byte of `frame`, then applies av_frame_unref, which leaves
/// FFmpeg's defaults of a fresh frame. Releases nothing that `frame` referred
/// to before: meant for raw or moved-from structures.
FFWRAPPER_API void makeEmpty(AVFrame& frame);

/// Repairs the self-reference of a frame whose bytes were just copied to a
/// new address: a picture (width or height above 0) or a frame without data
/// gets `extended_data` designating its own `data`. An audio frame with data
/// is left as it is, since its `extended_data` may be a separate array;
/// AVFrameWrapper, which knows the old address, repairs that case itself.
FFWRAPPER_API void fixup(AVFrame& frame);

/// Holds exactly one AVFrame by value: either empty (as av_frame_unref leaves
/// it) or holding its own references to its buffers. `extended_data`
/// designates the held `data`, except for planar audio with more channels
/// than `data` has slots, whose separately allocated channel array travels
/// with the frame and is freed once, by whichever wrapper holds it last.
///
/// No operation throws or reports an error: when FFmpeg cannot make a
/// reference, the wrapper keeps whatever frame av_frame_ref leaves behind.
/// A wrapper is used by one thread at a time; wrappers sharing buffers may
/// live on different threads.
class FFWRAPPER_API AVFrameWrapper {
public:
    /// An empty frame.
    AVFrameWrapper();
    /// A new reference (av_frame_ref) to `frame`'s buffers and properties.
    AVFrameWrapper(AVFrame const& frame);
    /// Shares `other`'s buffers (each buffer's reference count rises by one).
    AVFrameWrapper(const AVFrameWrapper& other);
    /// Takes `other`'s frame; `other` is left empty.
    AVFrameWrapper(AVFrameWrapper&& other) noexcept;
    /// Releases the held references (av_frame_unref).
    ~AVFrameWrapper();

    /// Holds a new reference to `frame` and releases the old frame. `frame`
    /// may be this wrapper's own frame.
    AVFrameWrapper& operator=(AVFrame const& frame);
    AVFrameWrapper& operator=(const AVFrameWrapper& other);
    /// Takes `other`'s frame, leaving `other` empty, and releases the old one.
    AVFrameWrapper& operator=(AVFrameWrapper&& other) noexcept;

    /// Exchanges the two held frames.
    void Swap(AVFrameWrapper& other) noexcept;

    /// The held frame, to hand to FFmpeg functions directly. Valid as long as
    /// the wrapper; moves and swaps change what it holds, not its address.
    AVFrame* get() noexcept { return &m_frame; }
    const AVFrame* get() const noexcept { return &m_frame; }

private:
    AVFrame m_frame;
};

/// @}

}  // namespace Proc
}  // namespace Kelbrin
