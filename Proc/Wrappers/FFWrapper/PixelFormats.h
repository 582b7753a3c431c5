// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Pixel formats: the framework's PixFmt is numbered like FFmpeg's
/// AVPixelFormat, so converting is a change of type only. Around that, a few
/// facts FFmpeg's descriptors give. Nothing here keeps state; every function is
/// thread-safe.
/// @ingroup formats

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <boost/intrusive_ptr.hpp>

#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup formats
/// @{

/// The PixFmt with the same number as `fmt`. Checks nothing: any number
/// passes through unchanged.
FFWRAPPER_API PixFmt PixelFormatKelbrinFromFFMPEGSafe(AVPixelFormat fmt);
/// Same as PixelFormatKelbrinFromFFMPEGSafe.
FFWRAPPER_API PixFmt PixelFormatKelbrinFromFFMPEGUnSafe(AVPixelFormat fmt);

/// @}

}  // namespace Proc
}  // namespace Kelbrin

/// @addtogroup formats
/// @{

/// FFmpeg's descriptor of `fmt` (av_pix_fmt_desc_get); null for a number
/// FFmpeg does not describe. Thread-safe.
FFWRAPPER_API const AVPixFmtDescriptor* GetPixelFormatDescription(AVPixelFormat fmt);

/// The candidate into which `src` converts with the least loss, as FFmpeg's
/// pairwise rule (av_find_best_pix_fmt_of_2) judges it: a left fold starting
/// from AV_PIX_FMT_NONE, the running best always passed first. Every step
/// takes `*loss` as it was on entry (the losses to ignore) and `hasAlpha` as
/// 0 or 1; the loss of the last step's choice is stored in `*loss`. An empty
/// list returns AV_PIX_FMT_NONE and stores 0. `loss` must be valid.
FFWRAPPER_API AVPixelFormat FindBestPixelFormatOfList(const std::vector<AVPixelFormat>& list, AVPixelFormat src,
                                                      int hasAlpha, int* loss);

/// av_image_get_linesize: the unaligned byte count of one line of `plane`
/// for `width` pixels of `fmt`, or FFmpeg's negative error code;
/// AVERROR(EINVAL) for a plane outside 0..3.
FFWRAPPER_API int GetLineSize(Kelbrin::PixFmt fmt, int width, int plane);

/// The largest component depth of `fmt` in bits; 0 for a number FFmpeg does
/// not describe.
FFWRAPPER_API int GetPixelChannelMaximalBits(AVPixelFormat fmt);
/// The same for the pixel format of `codec`; 0 for a null description.
FFWRAPPER_API int GetPixelChannelMaximalBits(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecVideo>& codec);

/// Whether FFmpeg's descriptor of `fmt` has the alpha flag; false for a
/// number FFmpeg does not describe.
FFWRAPPER_API bool HasAlpha(AVPixelFormat fmt);

/// @}
