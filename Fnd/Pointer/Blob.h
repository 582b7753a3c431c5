// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Reference-counted blocks of bytes (codec extradata and the like).
/// @ingroup framework

#include <cstdint>
#include <vector>

#include "Fnd/Pointer/RefCount.h"
#include "Fnd/Visibility.h"

namespace Kelbrin {

/// A reference-counted block of bytes. The data stays valid while the blob
/// is held.
class KELBRIN_EXPORT IBlob : public virtual IRefCountable {
public:
    virtual const std::uint8_t* GetData() const = 0;
    /// Byte count; 0 for an empty blob.
    virtual std::uint64_t GetSize() const = 0;

protected:
    ~IBlob() override;
};

/// An IBlob owning a copy of its bytes.
class KELBRIN_EXPORT MemoryBlob : public IBlob, public RefCounted {
public:
    explicit MemoryBlob(std::vector<std::uint8_t> bytes);
    MemoryBlob(const void* data, std::size_t size);

    const std::uint8_t* GetData() const override;
    std::uint64_t GetSize() const override;

private:
    ~MemoryBlob() override;
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace Kelbrin
