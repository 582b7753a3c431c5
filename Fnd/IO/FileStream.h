// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Framework input and output streams over files.
/// @ingroup framework

#include <cstdint>
#include <string>

#include "Fnd/IO/Stream.h"
#include "Fnd/Visibility.h"

namespace Kelbrin {

/// An input stream over a file, read with pread at its own position.
class KELBRIN_EXPORT FileInputStream : public IInputStream {
public:
    /// Opens `path` for reading; throws Kelbrin::Core::IOException with the
    /// path and the system's reason when it cannot.
    explicit FileInputStream(const std::string& path);
    ~FileInputStream() override;

    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    /// A failed read (-errno) leaves the position unchanged.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t GetSize() const override;
    std::int64_t Skip(std::int64_t offset) override;
    int SetPosition(std::int64_t position) override;

    std::int64_t GetPosition() const { return m_position; }

private:
    int m_fd;
    std::int64_t m_position = 0;
};

/// An output stream into a file, created or emptied when opened, written with
/// pwrite at its own position and resized with ftruncate.
class KELBRIN_EXPORT FileOutputStream : public IOutputStream {
public:
    /// Creates or truncates `path`; throws Kelbrin::Core::IOException when it
    /// cannot.
    explicit FileOutputStream(const std::string& path);
    ~FileOutputStream() override;

    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t GetSize() const override;
    int SetSize(std::int64_t size) override;
    std::int64_t Skip(std::int64_t offset) override;
    int SetPosition(std::int64_t position) override;

    std::int64_t GetPosition() const { return m_position; }

private:
    int m_fd;
    std::int64_t m_position = 0;
};

}  // namespace Kelbrin
