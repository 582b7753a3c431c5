// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/NodePool.h"

#include <new>

namespace Kelbrin {
namespace Proc {
namespace details {

// Serves small requests from the free list of their size class, then by carving the newest slab;
// other requests go straight to the heap. A freed node stores the list link in its own first
// bytes. Slab memory goes back only in this destructor, whether or not nodes are still in use.
NodePool::~NodePool()
{
    while (m_slabs) {
        void* const next = *static_cast<void**>(m_slabs);
        ::operator delete(m_slabs);
        m_slabs = next;
    }
}

void* NodePool::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes == 0 || bytes > kGranule * kClasses || alignment > kGranule) {
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    // 40 bytes give class 2, served by 48-byte nodes.
    const std::size_t sizeClass = (bytes - 1) / kGranule;
    if (FreeNode* const node = m_free[sizeClass]) {
        m_free[sizeClass] = node->next;
        return node;
    }
    const std::size_t nodeBytes = (sizeClass + 1) * kGranule;
    // The old slab's tail, too short for this node, is never carved again.
    if (static_cast<std::size_t>(m_carveEnd - m_carve) < nodeBytes) {
        // operator new aligns to 16 (kGranule); the first granule links the slab.
        void* const slab = ::operator new(kSlabBytes);
        *static_cast<void**>(slab) = m_slabs;
        m_slabs = slab;
        m_carve = static_cast<std::byte*>(slab) + kGranule;
        m_carveEnd = static_cast<std::byte*>(slab) + kSlabBytes;
    }
    void* const node = m_carve;
    m_carve += nodeBytes;
    return node;
}

void NodePool::do_deallocate(void* p, std::size_t bytes, std::size_t alignment)
{
    // Must stay the same test as in do_allocate, or a heap block would end up in a free list.
    if (bytes == 0 || bytes > kGranule * kClasses || alignment > kGranule) {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        return;
    }
    const std::size_t sizeClass = (bytes - 1) / kGranule;
    FreeNode* const node = static_cast<FreeNode*>(p);
    node->next = m_free[sizeClass];
    m_free[sizeClass] = node;
}

bool NodePool::do_is_equal(const std::pmr::memory_resource& other) const noexcept
{
    return this == &other;
}

}  // namespace details
}  // namespace Proc
}  // namespace Kelbrin
