// SPDX-License-Identifier: MIT
#pragma once

// A finished MP4/QuickTime file made into a recording whose index was never
// written, for the recovery tests. Header-only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace media_fixtures {

/// `file` without its moov box (the index), every other box in place. Where
/// `mdatData` is given, it receives the offset in the result at which the
/// mdat box's sample data starts, and a file without an mdat box throws.
/// Throws std::runtime_error for a box that runs past the file.
inline std::vector<std::uint8_t> StripMoov(const std::vector<std::uint8_t>& file, std::size_t* mdatData = nullptr)
{
    std::vector<std::uint8_t> out;
    std::size_t data = 0;
    for (std::size_t pos = 0; pos + 8 <= file.size();) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = (size << 8) | file[pos + i];
        std::size_t header = 8;
        if (size == 1) {
            // A 64-bit size follows the type.
            if (pos + 16 > file.size()) throw std::runtime_error("bad box in a test recording");
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | file[pos + i];
            header = 16;
        }
        if (size == 0) size = file.size() - pos;  // to the end of the file
        if (size < header || size > file.size() - pos) throw std::runtime_error("bad box in a test recording");
        if (std::memcmp(&file[pos + 4], "mdat", 4) == 0) data = out.size() + header;
        if (std::memcmp(&file[pos + 4], "moov", 4) != 0)
            out.insert(out.end(), file.begin() + pos, file.begin() + pos + size);
        pos += size;
    }
    if (mdatData) {
        if (data == 0) throw std::runtime_error("no mdat box in a test recording");
        *mdatData = data;
    }
    return out;
}

}  // namespace media_fixtures
