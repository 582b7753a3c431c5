// SPDX-License-Identifier: MIT
#include "Fnd/IO/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "Fnd/Exception/Exception.h"

namespace Kelbrin {

namespace {

// Reads and writes files through a descriptor opened once in the constructor and closed in the
// destructor. Each stream keeps its own byte position and passes it to pread or pwrite, so the
// kernel's file offset is not used. Failed opens throw, while later failures come back as negative
// errno values. Both directions share one transfer loop and one forward-only skip.
typedef boost::error_info<struct TagFilePath_, std::string> TagFilePath;

int OpenOrThrow(const std::string& path, int flags, const char* what)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved at once, because building the message strings below may overwrite errno.
        const int error = errno;
        ThrowWithStack(Core::IOException()
                           << TagDescription(std::string(what) + " " + path + ": " + std::strerror(error))
                           << TagFilePath(path),
                       BOOST_CURRENT_LOCATION);
    }
    return fd;
}

std::int64_t FileSize(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    return static_cast<std::int64_t>(st.st_size);
}

// lseek semantics on a position kept by the stream itself.
std::int64_t SkipFrom(std::int64_t& position, std::int64_t offset)
{
    // Subtracting from the maximum avoids signed overflow in the check: at max - 5, an offset of
    // 10 exceeds the remaining 5 and is refused. An offset of 0 just returns the position.
    if (offset < 0 || offset > std::numeric_limits<std::int64_t>::max() - position) return -EINVAL;
    position += offset;
    return position;
}

// pread/pwrite may stop short (signals, large counts): keep going until the
// count is met or the file ends. `step(done)` transfers from `done` on.
// Returns the bytes transferred, or -errno when the first step fails.
template <class Step>
std::int64_t TransferAll(std::int64_t count, Step step)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already moved take priority over the error. If 4 of 10 arrive and the next
            // step fails, 4 is returned; the caller advances by 4, and its next call meets the
            // error at once if it persists.
            if (done > 0) break;
            return -errno;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

FileInputStream::FileInputStream(const std::string& path) : m_fd(OpenOrThrow(path, O_RDONLY, "Can't open file")) {}

FileInputStream::~FileInputStream()
{
    ::close(m_fd);
}

std::int64_t FileInputStream::Read(void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && !buffer)) return -EINVAL;
    const std::int64_t done = TransferAll(count, [&](std::int64_t doneSoFar) {
        return ::pread(m_fd, static_cast<char*>(buffer) + doneSoFar, static_cast<std::size_t>(count - doneSoFar),
                       m_position + doneSoFar);
    });
    // Advances only by what arrived, so errors and end of file leave the position alone.
    if (done > 0) m_position += done;
    return done;
}

std::int64_t FileInputStream::GetSize() const
{
    return FileSize(m_fd);
}

std::int64_t FileInputStream::Skip(std::int64_t offset)
{
    return SkipFrom(m_position, offset);
}

int FileInputStream::SetPosition(std::int64_t position)
{
    if (position < 0) return -EINVAL;
    m_position = position;
    return 0;
}

FileOutputStream::FileOutputStream(const std::string& path)
    : m_fd(OpenOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC, "Can't create file"))
{
}

FileOutputStream::~FileOutputStream()
{
    ::close(m_fd);
}

std::int64_t FileOutputStream::Write(const void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && !buffer)) return -EINVAL;
    const std::int64_t done = TransferAll(count, [&](std::int64_t doneSoFar) {
        return ::pwrite(m_fd, static_cast<const char*>(buffer) + doneSoFar, static_cast<std::size_t>(count - doneSoFar),
                        m_position + doneSoFar);
    });
    if (done > 0) m_position += done;
    return done;
}

std::int64_t FileOutputStream::GetSize() const
{
    return FileSize(m_fd);
}

int FileOutputStream::SetSize(std::int64_t size)
{
    if (size < 0) return -EINVAL;
    // The position stays put even when the file shrinks below it; a later write there leaves a gap
    // that reads as zeros.
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : -errno;
}

std::int64_t FileOutputStream::Skip(std::int64_t offset)
{
    return SkipFrom(m_position, offset);
}

int FileOutputStream::SetPosition(std::int64_t position)
{
    if (position < 0) return -EINVAL;
    m_position = position;
    return 0;
}

}  // namespace Kelbrin
