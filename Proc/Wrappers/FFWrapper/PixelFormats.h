#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "Proc/Wrappers/FFWrapper/Export.h"

/// FFmpeg's descriptor of `fmt` (av_pix_fmt_desc_get); null for a number
/// FFmpeg does not describe. Thread-safe.
FFWRAPPER_API const AVPixFmtDescriptor* GetPixelFormatDescription(AVPixelFormat fmt);
