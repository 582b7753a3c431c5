// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Container codec tags (AVI, WAV and QuickTime fourccs and format tags, MP4
/// object type indications) to framework codec text identifiers. No state
/// changes after loading; safe from any thread.
/// @ingroup codec_identity

#include <string>

#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup codec_identity
/// @{

/// The text identifier for an AVI or QuickTime video tag; FFmpeg's RIFF table
/// is asked first. An unknown tag gives the CODEC_ID_NONE text. Throws
/// Conf::FormatException when the tag's codec has no text identifier.
FFWRAPPER_API std::string FindCodecVideoID(unsigned int tag);

/// As FindCodecVideoID, over FFmpeg's RIFF (WAV/AVI) and QuickTime audio
/// tables.
FFWRAPPER_API std::string FindCodecAudioID(unsigned int tag);

/// The video answer unless it is the CODEC_ID_NONE text, else the audio
/// answer. A FormatException from the video step leaves at once.
FFWRAPPER_API std::string FindCodecID(unsigned int tag);

/// The text identifier for an MP4 object type indication, or "" for an
/// object type the library does not know. Never throws for a lookup.
FFWRAPPER_API std::string FindMP4CodecID(unsigned int objectType);

/// @}

}  // namespace Proc
}  // namespace Kelbrin
