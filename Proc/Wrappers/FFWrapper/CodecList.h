// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The fixed pairing of FFmpeg codec identifiers and framework codec text
/// identifiers. Everything here is built when the library loads and never
/// changes afterwards, so every lookup is lock-free and safe from any thread.
/// @ingroup codec_identity

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <map>
#include <string>
#include <utility>

#include "Proc/Wrappers/FFWrapper/Compat.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {

/// @addtogroup codec_identity
/// @{

/// FFmpeg codec identifier to framework codec text identifier, in numeric
/// order of the identifier.
typedef std::map<AVCodecID, std::string> MapCodecs;

/// The pairings by category, in their fixed order; each text is a copy of a
/// host CODEC_ID_ constant. The video array holds AV_CODEC_ID_IFF_ILBM twice
/// (the second time with the CODEC_ID_IFF_BYTERUN1 text); the video, audio
/// and unknown arrays end with AV_CODEC_ID_NONE. FFmpeg 7 has no
/// AV_CODEC_ID_AYUV, so there the video array lacks that row (192 rows).
extern FFWRAPPER_API const std::pair<AVCodecID, std::string> g_videoCodecs[Proc::compat::kVideoCodecRows];
extern FFWRAPPER_API const std::pair<AVCodecID, std::string> g_audioCodecs[134];
extern FFWRAPPER_API const std::pair<AVCodecID, std::string> g_subtitleCodecs[21];
extern FFWRAPPER_API const std::pair<AVCodecID, std::string> g_unknownCodecs[9];

/// One map per array; where an array repeats an identifier its first text
/// wins.
extern FFWRAPPER_API const MapCodecs g_mapVideoCodecs;
extern FFWRAPPER_API const MapCodecs g_mapAudioCodecs;
extern FFWRAPPER_API const MapCodecs g_mapSubtitleCodecs;
extern FFWRAPPER_API const MapCodecs g_mapUnknownCodecs;
/// All four categories together; what CodecIDToTextID and CodecIDFromTextID
/// search.
extern FFWRAPPER_API const MapCodecs g_mapCodecs;

/// Every entry of `first`, then every entry of `second` whose key `first`
/// lacks. Neither argument changes.
FFWRAPPER_API MapCodecs concat(const MapCodecs& first, const MapCodecs& second);

/// The text stored in `map` under `id`; the reference lives as long as `map`.
/// Throws Conf::FormatException "Provided codec id (#<id>) is not found in
/// list" when `map` lacks `id`.
FFWRAPPER_API const std::string& AVCodecIDToTextID(AVCodecID id, const MapCodecs& map);

/// The smallest identifier in `map` whose text equals `textId` exactly
/// (case-sensitive). The CODEC_ID_SSA text always gives AV_CODEC_ID_ASS,
/// whatever `map` holds. Throws Conf::FormatException "Provided codec textID
/// ('<textId>') is not found in list" when no entry matches.
FFWRAPPER_API AVCodecID AVCodecIDFromTextID(const std::string& textId, const MapCodecs& map);

/// AVCodecIDToTextID over g_mapCodecs. Over g_mapCodecs both directions
/// answer from an index built with the map at load, in constant time, with
/// the same results and references into the same map.
FFWRAPPER_API const std::string& CodecIDToTextID(AVCodecID id);
/// AVCodecIDFromTextID over g_mapCodecs.
FFWRAPPER_API AVCodecID CodecIDFromTextID(const std::string& textId);

FFWRAPPER_API const MapCodecs& GetFFVideoCodecsMap();
FFWRAPPER_API const MapCodecs& GetFFAudioCodecsMap();
FFWRAPPER_API const MapCodecs& GetFFSubtitleCodecsMap();
FFWRAPPER_API const MapCodecs& GetFFCodecsMap();

/// @}

}  // namespace Kelbrin
