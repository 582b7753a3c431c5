// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Stream printers for FFmpeg values, in one compact log style. An
/// enumeration prints as 'name' value(number); a value FFmpeg has no name for
/// prints the name 'unknown'. Numbers are always decimal, whatever the
/// stream's flags. The operators write only to the stream, keep no state and
/// throw only what the stream throws.
/// @ingroup diagnostics

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <ostream>
#include <string>

#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup diagnostics
/// @{

/// The one-letter code, e.g. 'I' value(1); FFmpeg's '?' for a type it has
/// no letter for.
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, AVPictureType type);
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, AVColorRange range);
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, AVColorPrimaries primaries);
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, AVColorTransferCharacteristic transfer);
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, AVColorSpace space);
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, AVChromaLocation location);
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, AVFrameSideDataType type);
/// "1+: pts 3600, dts 3000, dur 1800, size 1520, flags 1": stream index,
/// "+" for a key packet (else a blank), then the fields as signed decimals
/// (an unset time stamp as AV_NOPTS_VALUE). A null packet prints "NULL".
FFWRAPPER_API std::ostream& operator<<(std::ostream& os, const AVPacket* packet);

/// The same texts by name. FFmpeg's types are global, so outside
/// Kelbrin::Proc `os << value` finds the operators above only after
/// `using Kelbrin::Proc::operator<<;` (without it a packet pointer prints as
/// an address); Kelbrin::Proc::ToString(value) needs no such line. Throws
/// only std::bad_alloc.
FFWRAPPER_API std::string ToString(AVPictureType type);
FFWRAPPER_API std::string ToString(AVColorRange range);
FFWRAPPER_API std::string ToString(AVColorPrimaries primaries);
FFWRAPPER_API std::string ToString(AVColorTransferCharacteristic transfer);
FFWRAPPER_API std::string ToString(AVColorSpace space);
FFWRAPPER_API std::string ToString(AVChromaLocation location);
FFWRAPPER_API std::string ToString(AVFrameSideDataType type);
FFWRAPPER_API std::string ToString(const AVPacket* packet);

/// @}

}  // namespace Proc
}  // namespace Kelbrin
