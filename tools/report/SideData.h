// SPDX-License-Identifier: MIT
#pragma once

// The side data a container gives a stream: display matrix, mastering
// display, content light level, stereo 3D, spherical mapping and others by
// FFmpeg's name.

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "Json.h"

namespace inspect {

/// ffprobe's side_data_list entries: side_data_type with FFmpeg's name, then
/// the fields ffprobe gives that kind (rotation, red_x, max_content, ...).
Json SideDataJson(const AVStream* stream);

/// One line per entry for the text report ("Display Matrix: rotation -90").
std::vector<std::string> SideDataText(const AVStream* stream);

}  // namespace inspect
