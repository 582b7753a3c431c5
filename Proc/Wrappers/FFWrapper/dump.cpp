// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/dump.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

#include <sstream>
#include <string>

namespace Kelbrin {
namespace Proc {

namespace {

// What a null packet prints.
const std::string EMPTY = "NULL";

// FFmpeg's name functions return null for a value they do not name.
std::ostream& PrintNamed(std::ostream& os, const char* name, int value)
{
    // The null test comes first because streaming a null char pointer is undefined. The number
    // goes in as finished text from std::to_string, which is why a stream left in hex still shows
    // decimal.
    return os << "'" << (name ? name : "unknown") << "' value(" << std::to_string(value) << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, AVPictureType type)
{
    // FFmpeg returns a bare character, so the second element supplies the terminator PrintNamed
    // needs. This name is never null, hence 'unknown' cannot appear here.
    const char letter[2] = {av_get_picture_type_char(type), '\0'};
    return PrintNamed(os, letter, type);
}

std::ostream& operator<<(std::ostream& os, AVColorRange range)
{
    return PrintNamed(os, av_color_range_name(range), range);
}

std::ostream& operator<<(std::ostream& os, AVColorPrimaries primaries)
{
    return PrintNamed(os, av_color_primaries_name(primaries), primaries);
}

std::ostream& operator<<(std::ostream& os, AVColorTransferCharacteristic transfer)
{
    return PrintNamed(os, av_color_transfer_name(transfer), transfer);
}

std::ostream& operator<<(std::ostream& os, AVColorSpace space)
{
    // The text is FFmpeg's own name, not the enumerator's: AVCOL_SPC_RGB, number 0, prints 'gbr'
    // value(0).
    return PrintNamed(os, av_color_space_name(space), space);
}

std::ostream& operator<<(std::ostream& os, AVChromaLocation location)
{
    return PrintNamed(os, av_chroma_location_name(location), location);
}

std::ostream& operator<<(std::ostream& os, AVFrameSideDataType type)
{
    return PrintNamed(os, av_frame_side_data_name(type), type);
}

std::ostream& operator<<(std::ostream& os, const AVPacket* packet)
{
    if (!packet) return os << EMPTY;
    // Only the key bit decides the mark: flags 3 gives "+", flags 2 a blank, and the full number
    // still follows at the end.
    return os << std::to_string(packet->stream_index) << ((packet->flags & AV_PKT_FLAG_KEY) ? "+" : " ") << ": pts "
              << std::to_string(packet->pts) << ", dts " << std::to_string(packet->dts) << ", dur "
              << std::to_string(packet->duration) << ", size " << std::to_string(packet->size) << ", flags "
              << std::to_string(packet->flags);
}

namespace {

// The operators must be declared before this template. FFmpeg's types are global, so
// argument-dependent lookup at instantiation does not search Kelbrin::Proc; without the earlier
// declarations an enumeration would print as a bare number.
template <class T>
std::string Printed(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace

std::string ToString(AVPictureType type)
{
    return Printed(type);
}
std::string ToString(AVColorRange range)
{
    return Printed(range);
}
std::string ToString(AVColorPrimaries primaries)
{
    return Printed(primaries);
}
std::string ToString(AVColorTransferCharacteristic transfer)
{
    return Printed(transfer);
}
std::string ToString(AVColorSpace space)
{
    return Printed(space);
}
std::string ToString(AVChromaLocation location)
{
    return Printed(location);
}
std::string ToString(AVFrameSideDataType type)
{
    return Printed(type);
}
std::string ToString(const AVPacket* packet)
{
    // A null pointer is passed on unread, and the operator's own test turns it into the text NULL.
    return Printed(packet);
}

}  // namespace Proc
}  // namespace Kelbrin
