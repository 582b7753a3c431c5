// SPDX-License-Identifier: MIT
#pragma once

// The clip the tool inspects when it is given no FILE.

#include <ostream>

#include "Fnd/IO/Stream.h"

namespace inspect {

/// Encodes two seconds of a moving 160x120 picture at 25 fps and a 1 kHz
/// stereo tone with the encoders the framework chooses (the first of H.264
/// and MPEG-4 video, of AAC and MP2 audio that this FFmpeg build has), and
/// muxes them as Matroska into `stream` through the library's write
/// callbacks. Says on `out` what it chose. Throws ToolError (Internal) when
/// FFmpeg cannot do it.
void MakeDemoClip(Kelbrin::IOutputStream& stream, std::ostream& out);

}  // namespace inspect
