// SPDX-License-Identifier: MIT
#include "SideData.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>

#include "Proc/Wrappers/FFWrapper/Compat.h"

namespace inspect {

namespace {

// The 3x3 matrix av_display_rotation_get() takes.
constexpr std::size_t kDisplayMatrixTerms = 9;
// AVSphericalMapping's angles are 16.16 fixed point degrees.
constexpr double kFixed16One = 1 << 16;

// The fraction is kept exact instead of divided, so 34000 over 50000 reads "34000/50000" and a
// zero denominator does no harm.
std::string RatioText(AVRational q)
{
    return std::to_string(q.num) + "/" + std::to_string(q.den);
}

// Side data carries FFmpeg's structs, written by FFmpeg; a short one is
// damaged and left at its name.
template <class Struct>
const Struct* As(const AVPacketSideData& data)
{
    // The result points into the side data itself and lives no longer than it. Callers test for
    // null and then add no fields.
    return data.size >= sizeof(Struct) ? reinterpret_cast<const Struct*>(data.data) : nullptr;
}

// Fields of one entry as ffprobe names them, in its order.
Json Fields(const AVPacketSideData& data, const AVStream* stream)
{
    // An empty object rather than null, because SideDataJson() merges the result with update(),
    // which accepts only objects. Types without a case below and entries that are too short return
    // it as it is.
    Json fields = Json::object();
    switch (data.type) {
    case AV_PKT_DATA_DISPLAYMATRIX:
        // Nine 32-bit terms need 36 bytes; they are copied out so that the matrix is a properly
        // aligned array of its own.
        if (data.size >= sizeof(std::int32_t[kDisplayMatrixTerms])) {
            std::int32_t matrix[kDisplayMatrixTerms];
            std::memcpy(matrix, data.data, sizeof matrix);
            fields["displaymatrix"] = matrix;
            // A matrix that cannot be turned into an angle gives NaN, which JSON output writes as
            // null.
            fields["rotation"] = av_display_rotation_get(matrix);
        }
        break;
    case AV_PKT_DATA_STEREO3D:
        if (const AVStereo3D* stereo = As<AVStereo3D>(data)) {
            fields["type"] = av_stereo3d_type_name(stereo->type);
            fields["inverted"] = (stereo->flags & AV_STEREO3D_FLAG_INVERT) ? 1 : 0;
        }
        break;
    case AV_PKT_DATA_SPHERICAL:
        if (const AVSphericalMapping* spherical = As<AVSphericalMapping>(data)) {
            fields["projection"] = av_spherical_projection_name(spherical->projection);
            // Padding and bounds each belong to one projection; the others get only the angles
            // below.
            if (spherical->projection == AV_SPHERICAL_CUBEMAP) {
                fields["padding"] = spherical->padding;
            } else if (spherical->projection == AV_SPHERICAL_EQUIRECTANGULAR_TILE) {
                std::size_t left = 0, top = 0, right = 0, bottom = 0;
                // The mapping stores its bounds as fractions of the full frame, so the stream's
                // width and height are needed to get pixels. This is the only use of `stream` in
                // the function.
                av_spherical_tile_bounds(spherical, static_cast<std::size_t>(stream->codecpar->width),
                                         static_cast<std::size_t>(stream->codecpar->height), &left, &top, &right,
                                         &bottom);
                fields["bound_left"] = left;
                fields["bound_top"] = top;
                fields["bound_right"] = right;
                fields["bound_bottom"] = bottom;
            }
            // Converting to double before dividing keeps the fraction: 98304 becomes 1.5 degrees.
            fields["yaw"] = static_cast<double>(spherical->yaw) / kFixed16One;
            fields["pitch"] = static_cast<double>(spherical->pitch) / kFixed16One;
            fields["roll"] = static_cast<double>(spherical->roll) / kFixed16One;
        }
        break;
    case AV_PKT_DATA_MASTERING_DISPLAY_METADATA:
        if (const AVMasteringDisplayMetadata* mastering = As<AVMasteringDisplayMetadata>(data)) {
            // Primaries and luminance have separate flags, and a group whose flag is unset is left
            // out rather than shown as zeros. The white point goes with the primaries.
            if (mastering->has_primaries) {
                static const char* const kColours[] = {"red", "green", "blue"};
                // The order of kColours must match the first index of display_primaries; the
                // second index is 0 for x and 1 for y.
                for (int i = 0; i < static_cast<int>(std::size(kColours)); ++i) {
                    fields[std::string(kColours[i]) + "_x"] = RatioText(mastering->display_primaries[i][0]);
                    fields[std::string(kColours[i]) + "_y"] = RatioText(mastering->display_primaries[i][1]);
                }
                fields["white_point_x"] = RatioText(mastering->white_point[0]);
                fields["white_point_y"] = RatioText(mastering->white_point[1]);
            }
            if (mastering->has_luminance) {
                fields["min_luminance"] = RatioText(mastering->min_luminance);
                fields["max_luminance"] = RatioText(mastering->max_luminance);
            }
        }
        break;
    case AV_PKT_DATA_CONTENT_LIGHT_LEVEL:
        if (const AVContentLightMetadata* light = As<AVContentLightMetadata>(data)) {
            fields["max_content"] = light->MaxCLL;
            fields["max_average"] = light->MaxFALL;
        }
        break;
    case AV_PKT_DATA_CPB_PROPERTIES:
        if (const AVCPBProperties* cpb = As<AVCPBProperties>(data)) {
            fields["max_bitrate"] = cpb->max_bitrate;
            fields["min_bitrate"] = cpb->min_bitrate;
            fields["avg_bitrate"] = cpb->avg_bitrate;
            fields["buffer_size"] = cpb->buffer_size;
            // ffprobe's -1 for unknown.
            fields["vbv_delay"] = static_cast<std::int64_t>(cpb->vbv_delay);
        }
        break;
    default:
        break;
    }
    return fields;
}

}  // namespace

// Gives one object per entry in the stream's order, and an empty array, not null, when there are
// none. SideDataText() is built from this list, so a field added in Fields() shows up in both.
Json SideDataJson(const AVStream* stream)
{
    Json list = Json::array();
    int count = 0;
    const AVPacketSideData* data = Kelbrin::Proc::compat::StreamSideData(stream, count);
    for (int i = 0; i < count; ++i) {
        const char* name = av_packet_side_data_name(data[i].type);
        Json entry;
        // A type the linked FFmpeg has no name for yields null, which must not be made into a
        // string.
        entry["side_data_type"] = name ? name : "unknown";
        // No key from Fields() is "side_data_type", so the merge cannot overwrite the name.
        entry.update(Fields(data[i], stream));
        list.push_back(entry);
    }
    return list;
}

// One line per entry, such as "Display Matrix: rotation 90.0"; an entry without fields is its name
// alone, with no colon.
std::vector<std::string> SideDataText(const AVStream* stream)
{
    std::vector<std::string> lines;
    // The loop keeps the temporary array alive until it ends, so the reference to each entry stays
    // valid.
    for (const Json& entry : SideDataJson(stream)) {
        std::ostringstream line;
        line << entry.at("side_data_type").get<std::string>();
        const char* separator = ": ";
        for (const auto& field : entry.items()) {
            // The name already starts the line, and the rotation stands for the nine matrix terms.
            // Skipping comes before the separator changes, so the first field printed still
            // follows ": ".
            if (field.key() == "side_data_type" || field.key() == "displaymatrix") continue;
            // Strings are taken out directly because dump() would put quotes around them.
            line << separator << field.key() << " "
                 << (field.value().is_string() ? field.value().get<std::string>() : field.value().dump());
            separator = ", ";
        }
        lines.push_back(line.str());
    }
    return lines;
}

}  // namespace inspect
