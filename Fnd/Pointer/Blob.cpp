// SPDX-License-Identifier: MIT
#include "Fnd/Pointer/Blob.h"

#include <utility>

namespace Kelbrin {

// Owns a block of bytes in a vector, moved in or copied from a raw range, and exposes it
// read-only.
IBlob::~IBlob() = default;

MemoryBlob::MemoryBlob(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

MemoryBlob::MemoryBlob(const void* data, std::size_t size)
    : m_bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size)
{
}

MemoryBlob::~MemoryBlob() = default;

const std::uint8_t* MemoryBlob::GetData() const
{
    // An empty vector's data() may or may not be null; this makes it null every time.
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

std::uint64_t MemoryBlob::GetSize() const
{
    return m_bytes.size();
}

}  // namespace Kelbrin
