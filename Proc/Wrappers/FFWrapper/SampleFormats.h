// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The framework's sample formats are numbered like FFmpeg's AVSampleFormat,
/// so converting is a change of type only: no table, no check. Thread-safe.
/// @ingroup formats

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "Conf/Int/Formats.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup formats
/// @{

/// The AVSampleFormat with the same number as `fmt`; any number passes.
FFWRAPPER_API AVSampleFormat SampleFormatFFMPEGFromKelbrin(Conf::SampleFormats fmt);
/// The Conf::SampleFormats with the same number as `fmt`; any number passes.
FFWRAPPER_API Conf::SampleFormats SampleFormatKelbrinFromFFMPEG(AVSampleFormat fmt);

/// @}

}  // namespace Proc
}  // namespace Kelbrin
