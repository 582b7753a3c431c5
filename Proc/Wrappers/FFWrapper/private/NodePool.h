// SPDX-License-Identifier: MIT
#pragma once

// The memory store's node pool (mem.cpp). Private to the library: not
// installed.

#include <cstddef>
#include <memory_resource>

namespace Kelbrin {
namespace Proc {
namespace details {

/// Map nodes for the store's bookkeeping: free lists of equal-sized nodes
/// carved from slabs, so recording a block costs no call into the heap.
/// Used only under the store lock. Slabs are kept until the pool goes.
class NodePool final : public std::pmr::memory_resource {
public:
    NodePool() = default;
    ~NodePool() override;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

private:
    static constexpr std::size_t kGranule = 16;
    static constexpr std::size_t kClasses = 8;  // nodes up to 128 bytes
    static constexpr std::size_t kSlabBytes = 16384;

    struct FreeNode {
        FreeNode* next;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    FreeNode* m_free[kClasses] = {};
    /// Slabs in a chain through their first word; the newest is carved from.
    void* m_slabs = nullptr;
    std::byte* m_carve = nullptr;
    std::byte* m_carveEnd = nullptr;
};

}  // namespace details
}  // namespace Proc
}  // namespace Kelbrin
