// SPDX-License-Identifier: MIT
#pragma once

// Reads a fuzzer's input as a sequence of small values. Past the end every
// read gives zeros (and empty byte runs), so a target never needs to check
// how much input is left before it asks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_position >= m_size; }
    std::size_t Remaining() const { return Empty() ? 0 : m_size - m_position; }

    std::uint8_t U8() { return Empty() ? 0 : m_data[m_position++]; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | (static_cast<std::uint32_t>(U16()) << 16); }
    std::uint64_t U64() { return static_cast<std::uint64_t>(U32()) | (static_cast<std::uint64_t>(U32()) << 32); }
    bool Bool() { return (U8() & 1) != 0; }

    /// Up to `count` bytes, fewer at the end of the input.
    std::vector<std::uint8_t> Bytes(std::size_t count)
    {
        const std::size_t n = count < Remaining() ? count : Remaining();
        std::vector<std::uint8_t> bytes(m_data + m_position, m_data + m_position + n);
        m_position += n;
        return bytes;
    }
    /// A string of up to `maxLength` bytes whose length comes first; it may
    /// hold any byte, NUL included.
    std::string String(std::size_t maxLength)
    {
        const std::size_t length = U8() % (maxLength + 1);
        const std::vector<std::uint8_t> bytes = Bytes(length);
        return std::string(bytes.begin(), bytes.end());
    }
    /// Everything not read yet.
    std::vector<std::uint8_t> Rest() { return Bytes(Remaining()); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

}  // namespace fuzz
