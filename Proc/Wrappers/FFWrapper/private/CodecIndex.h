// SPDX-License-Identifier: MIT
#pragma once

// The index behind the codec text-ID lookups (CodecList.cpp). Private to the
// library: not installed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Proc/Wrappers/FFWrapper/CodecList.h"

namespace Kelbrin {
namespace details {

/// Length first: most texts differ in length, so few bytes are compared.
inline bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::char_traits<char>::compare(a.data(), b.data(), a.size()) == 0;
}

/// Answers both lookups over g_mapCodecs without searching the map: an
/// identifier through a dense table per block of 4096 values (FFmpeg numbers
/// each category up from a round base), a text through an open-addressed hash
/// of the texts. Built once from the map at load; every answer points into
/// the map. An empty index (before it is built) answers nothing.
class CodecIndex {
public:
    explicit CodecIndex(const MapCodecs& map);

    /// The text stored under `id`, or null.
    const std::string* Text(AVCodecID id) const noexcept;

    bool Built() const noexcept { return !m_slots.empty(); }

    /// The entry with the smallest identifier whose text is `text`, or null.
    const MapCodecs::value_type* Entry(const std::string& text) const noexcept;

private:
    static constexpr unsigned kBlockBits = 12;
    static constexpr std::uint32_t kBlockMask = (1u << kBlockBits) - 1;

    struct Block {
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Slot {
        const MapCodecs::value_type* entry = nullptr;
        std::size_t hash = 0;
    };

    static std::size_t Hash(const std::string& text) noexcept;

    std::vector<Block> m_blocks;
    std::vector<const std::string*> m_texts;
    std::vector<Slot> m_slots;
    std::size_t m_slotMask = 0;
};

}  // namespace details
}  // namespace Kelbrin
