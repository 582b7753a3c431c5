#pragma once

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <map>
#include <string>

#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {

/// FFmpeg codec identifier to framework codec text identifier, in numeric
/// order of the identifier.
typedef std::map<AVCodecID, std::string> MapCodecs;

}  // namespace Kelbrin
