// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Framework channel layouts to FFmpeg channel masks and back, through one
/// fixed table of exact pairs. A layout or mask the table lacks is an error in
/// both directions: there is no nearest match and no match by channel count.
///
/// The maps are built while the library loads and only read afterwards, so
/// every function here is lock-free and safe from any thread.
///
/// "Convertion" (the unit, its maps and its error texts) is the framework's
/// spelling; callers know them by it, so it stays.
/// @ingroup formats

#include <cstdint>
#include <map>
#include <utility>

#include "Conf/Int/Formats.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup formats
/// @{

namespace details {

/// The 29 pairs; the framework value equals the row number, the masks are
/// FFmpeg's named layouts in the order of its channel layout header, preceded
/// by the empty mask.
extern FFWRAPPER_API const std::pair<Conf::ChannelLayout, std::uint64_t> g_pairs[29];

/// A fresh map of every pair, framework value to mask; a later row with the
/// same key would overwrite an earlier one.
FFWRAPPER_API std::map<Conf::ChannelLayout, std::uint64_t> initConvertionLayout_To_FFMPEG();
/// A fresh map of every pair, mask to framework value; a later row with the
/// same key would overwrite an earlier one.
FFWRAPPER_API std::map<std::uint64_t, Conf::ChannelLayout> initConvertionFFMPEG_To_Layout();

}  // namespace details

/// FFmpeg's channel mask of `layout`. Throws std::logic_error "undefined
/// convertion from ChannelLayout" (followed by a line feed and the call
/// stack) for a value the table does not hold.
FFWRAPPER_API std::uint64_t ChannelLayoutFFMPEGFromKelbrin(Conf::ChannelLayout layout);

/// The framework layout of exactly `mask` (all 64 bits). Throws
/// std::logic_error "undefined convertion from FFMPEG layout" (followed by a
/// line feed and the call stack) for a mask the table does not hold.
FFWRAPPER_API Conf::ChannelLayout ChannelLayoutKelbrinFromFFMPEG(std::uint64_t mask);

/// Whether ChannelLayoutKelbrinFromFFMPEG(mask) would succeed. Never throws.
FFWRAPPER_API bool ChannelLayoutFFMPEGIsSupported(std::uint64_t mask);

/// @}

}  // namespace Proc
}  // namespace Kelbrin
