// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Framework input and output streams over byte vectors in memory.
/// @ingroup framework

#include <cstdint>
#include <vector>

#include "Fnd/IO/Stream.h"
#include "Fnd/Visibility.h"

namespace Kelbrin {

/// An input stream over a byte vector it owns.
class KELBRIN_EXPORT MemoryInputStream : public IInputStream {
public:
    explicit MemoryInputStream(std::vector<std::uint8_t> bytes);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t GetSize() const override;
    std::int64_t Skip(std::int64_t offset) override;
    int SetPosition(std::int64_t position) override;

    std::int64_t GetPosition() const { return m_position; }
    const std::vector<std::uint8_t>& GetData() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_position = 0;
};

/// An output stream into a byte vector that grows as needed. An allocation
/// failure is reported as -ENOMEM, never thrown.
class KELBRIN_EXPORT MemoryOutputStream : public IOutputStream {
public:
    MemoryOutputStream() = default;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t GetSize() const override;
    int SetSize(std::int64_t size) override;
    std::int64_t Skip(std::int64_t offset) override;
    int SetPosition(std::int64_t position) override;

    std::int64_t GetPosition() const { return m_position; }
    const std::vector<std::uint8_t>& GetData() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_position = 0;
};

}  // namespace Kelbrin
