// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/CodecIndex.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace Kelbrin {
namespace details {

// Walks the map twice: first to size each block by its highest identifier, then to fill the text
// table and the hash slots. Both lookups only read what the constructor built. Texts and entries
// are kept as pointers into the map, so its entries must stay in place and unchanged while the
// index is used.
CodecIndex::CodecIndex(const MapCodecs& map)
{
    std::vector<std::uint32_t> sizes;
    for (const auto& entry : map) {
        const std::uint32_t id = static_cast<std::uint32_t>(entry.first);
        if (id >> kBlockBits >= sizes.size()) sizes.resize((id >> kBlockBits) + 1, 0);
        // Identifier 0x15003 falls in block 21 at position 3, so that block needs at least 4
        // places.
        sizes[id >> kBlockBits] = std::max(sizes[id >> kBlockBits], (id & kBlockMask) + 1);
    }
    std::uint32_t offset = 0;
    for (const std::uint32_t size : sizes) {
        m_blocks.push_back({offset, size});
        offset += size;
    }
    m_texts.assign(offset, nullptr);

    // A power of two lets a mask wrap the probe, and twice the entries (5 give 16 slots) leaves
    // empty slots to end it.
    std::size_t slots = 1;
    while (slots < 2 * map.size())
        slots *= 2;
    m_slots.assign(slots, Slot{});
    m_slotMask = slots - 1;

    // In key order, and a text already present stays: the smallest
    // identifier wins, as in a walk of the map.
    for (const auto& entry : map) {
        const std::uint32_t id = static_cast<std::uint32_t>(entry.first);
        m_texts[m_blocks[id >> kBlockBits].offset + (id & kBlockMask)] = &entry.second;
        const std::size_t hash = Hash(entry.second);
        std::size_t i = hash & m_slotMask;
        while (m_slots[i].entry && !(m_slots[i].hash == hash && SameText(m_slots[i].entry->second, entry.second))) {
            i = (i + 1) & m_slotMask;
        }
        if (!m_slots[i].entry) m_slots[i] = Slot{&entry, hash};
    }
}

const std::string* CodecIndex::Text(AVCodecID id) const noexcept
{
    const std::uint32_t value = static_cast<std::uint32_t>(id);
    const std::size_t block = value >> kBlockBits;
    if (block >= m_blocks.size()) return nullptr;
    const Block& b = m_blocks[block];
    const std::uint32_t low = value & kBlockMask;
    // Identifiers in a gap of the block find the null that m_texts was filled with.
    return low < b.size ? m_texts[b.offset + low] : nullptr;
}

const MapCodecs::value_type* CodecIndex::Entry(const std::string& text) const noexcept
{
    if (m_slots.empty()) return nullptr;
    const std::size_t hash = Hash(text);
    // Slots are never emptied, so the first empty one proves the text absent.
    for (std::size_t i = hash & m_slotMask; m_slots[i].entry; i = (i + 1) & m_slotMask) {
        if (m_slots[i].hash == hash && SameText(m_slots[i].entry->second, text)) return m_slots[i].entry;
    }
    return nullptr;
}

std::size_t CodecIndex::Hash(const std::string& text) noexcept
{
    return std::hash<std::string_view>()(std::string_view(text));
}

}  // namespace details
}  // namespace Kelbrin
