// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"

#include <stdexcept>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/Compat.h"

namespace Kelbrin {
namespace Proc {
namespace details {

// Fixed numbers, bit for bit, so the pairing does not move with FFmpeg's
// headers.
const std::pair<Conf::ChannelLayout, std::uint64_t> g_pairs[29] = {
    {Conf::CL_NONE, 0x0},
    {Conf::CL_MONO, 0x4},
    {Conf::CL_STEREO, 0x3},
    {Conf::CL_2POINT1, 0xb},
    {Conf::CL_2_1, 0x103},
    {Conf::CL_SURROUND, 0x7},
    {Conf::CL_3POINT1, 0xf},
    {Conf::CL_4POINT0, 0x107},
    {Conf::CL_4POINT1, 0x10f},
    {Conf::CL_2_2, 0x603},
    {Conf::CL_QUAD, 0x33},
    {Conf::CL_5POINT0, 0x607},
    {Conf::CL_5POINT1, 0x60f},
    {Conf::CL_5POINT0_BACK, 0x37},
    {Conf::CL_5POINT1_BACK, 0x3f},
    {Conf::CL_6POINT0, 0x707},
    {Conf::CL_6POINT0_FRONT, 0x6c3},
    {Conf::CL_HEXAGONAL, 0x137},
    {Conf::CL_6POINT1, 0x70f},
    {Conf::CL_6POINT1_BACK, 0x13f},
    {Conf::CL_6POINT1_FRONT, 0x6cb},
    {Conf::CL_7POINT0, 0x637},
    {Conf::CL_7POINT0_FRONT, 0x6c7},
    {Conf::CL_7POINT1, 0x63f},
    {Conf::CL_7POINT1_WIDE, 0x6cf},
    {Conf::CL_7POINT1_WIDE_BACK, 0xff},
    {Conf::CL_OCTAGONAL, 0x737},
    {Conf::CL_HEXADECAGONAL, 0x18003f737},
    {Conf::CL_STEREO_DOWNMIX, 0x60000000},
};

// Indexes the pair table by layout, so that CL_5POINT1 leads to 0x60f and CL_5POINT1_BACK to 0x3f.
std::map<Conf::ChannelLayout, std::uint64_t> initConvertionLayout_To_FFMPEG()
{
    std::map<Conf::ChannelLayout, std::uint64_t> map;
    for (const auto& pair : g_pairs)
        map[pair.first] = pair.second;
    return map;
}

// Indexes the same table by mask. The reversal loses nothing because the masks in the table are
// distinct; if two rows shared a mask, the later one would silently replace the earlier.
std::map<std::uint64_t, Conf::ChannelLayout> initConvertionFFMPEG_To_Layout()
{
    std::map<std::uint64_t, Conf::ChannelLayout> map;
    for (const auto& pair : g_pairs)
        map[pair.second] = pair.first;
    return map;
}

namespace {
// Both maps are built during static initialisation, after the table defined above them. Code in
// another source file's static initialisers may run before that and must not rely on the
// conversions.
const std::map<Conf::ChannelLayout, std::uint64_t> g_convertionLayout_To_FFMPEG = initConvertionLayout_To_FFMPEG();
const std::map<std::uint64_t, Conf::ChannelLayout> g_convertionFFMPEG_To_Layout = initConvertionFFMPEG_To_Layout();
}  // namespace

}  // namespace details

std::uint64_t ChannelLayoutFFMPEGFromKelbrin(Conf::ChannelLayout layout)
{
    const auto found = details::g_convertionLayout_To_FFMPEG.find(layout);
    // CL_NONE is in the table, so it yields 0 rather than an error; only a value without a row
    // throws.
    if (found == details::g_convertionLayout_To_FFMPEG.end()) {
        Kelbrin::ThrowWithStack(std::logic_error("undefined convertion from ChannelLayout"), FFWRAPPER_THROW_SITE);
    }
    return found->second;
}

Conf::ChannelLayout ChannelLayoutKelbrinFromFFMPEG(std::uint64_t mask)
{
    // The match is on the exact mask, with no fallback to a layout of equal channel count: 0x3
    // gives CL_STEREO, while 0x5 also has two bits but no row, and throws.
    const auto found = details::g_convertionFFMPEG_To_Layout.find(mask);
    if (found == details::g_convertionFFMPEG_To_Layout.end()) {
        Kelbrin::ThrowWithStack(std::logic_error("undefined convertion from FFMPEG layout"), FFWRAPPER_THROW_SITE);
    }
    return found->second;
}

// Lets a caller test a mask first instead of catching the logic_error from
// ChannelLayoutKelbrinFromFFMPEG. A mask of 0 counts as supported, since it pairs with CL_NONE.
bool ChannelLayoutFFMPEGIsSupported(std::uint64_t mask)
{
    return details::g_convertionFFMPEG_To_Layout.count(mask) != 0;
}

}  // namespace Proc
}  // namespace Kelbrin
