// SPDX-License-Identifier: MIT
#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "Errors.h"

namespace inspect {

namespace {

// The temporary file a signal must not leave behind. A signal handler can
// reach nothing but globals, so this is the one piece of process-wide state
// the tool keeps; a ReplacingFile arms it while its file exists.
char g_pending[PATH_MAX];
volatile std::sig_atomic_t g_armed = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];
bool g_handled[kSignalCount];

extern "C" void RemovePendingAndDie(int signal)
{
    if (g_armed) ::unlink(g_pending);
    // SA_RESETHAND restored the default action; the signal is blocked until
    // the handler returns, and then ends the process as it would have.
    ::raise(signal);
}

void Arm(const std::string& path)
{
    std::memcpy(g_pending, path.c_str(), path.size() + 1);
    g_armed = 1;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemovePendingAndDie;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        g_handled[i] = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0;
        // A signal the process was told to ignore (nohup, trap '') stays ignored.
        if (g_handled[i] && g_previous[i].sa_handler == SIG_IGN) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
            g_handled[i] = false;
        }
    }
}

void Disarm()
{
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_handled[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_handled[i] = false;
    }
    g_armed = 0;
}

std::string Directory(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Characters of the target's name kept in the temporary one: with ".",
// the 16 hex digits and ".part" added it stays below NAME_MAX (255).
constexpr std::size_t kKeptNameChars = 200;
// Names tried before giving up: a clash of 64 random bits is already rare.
constexpr int kNameAttempts = 100;
// Permissions a new file asks for; the umask applies as for any new file.
constexpr mode_t kNewFileMode = 0666;
// The permissions a replaced file passes on: read, write and execute for
// all three classes, never its set-id bits.
constexpr mode_t kPermissionBits = 0777;

// An unused name beside `target`, created here: ".<name>.<random>.part".
int CreateBeside(const std::string& target, std::string& path)
{
    const std::string base = BaseName(target).substr(0, kKeptNameChars);
    const std::string dir = Directory(target);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        path = (dir == "/" ? "/" : dir + "/") + "." + base + "." + suffix + ".part";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

template <class Step>
std::int64_t TransferAll(std::int64_t count, Step step)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -errno;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

std::string RepairTargetProblem(const std::string& out, const std::string& recording, const std::string& reference,
                                bool replace)
{
    struct stat target;
    const bool exists = ::stat(out.c_str(), &target) == 0;
    if (exists) {
        const std::pair<const std::string*, const char*> inputs[] = {{&recording, "the recording"},
                                                                     {&reference, "the reference"}};
        for (const auto& input : inputs) {
            struct stat info;
            if (::stat(input.first->c_str(), &info) == 0 && info.st_dev == target.st_dev &&
                info.st_ino == target.st_ino) {
                return "'" + out + "' is " + input.second + " '" + *input.first +
                       "' (the same file): the repaired file must go elsewhere";
            }
        }
    }
    struct stat name;
    if (::lstat(out.c_str(), &name) != 0) return std::string();
    if (S_ISLNK(name.st_mode)) return "'" + out + "' is a symbolic link: name the file itself";
    if (S_ISDIR(name.st_mode)) return "'" + out + "' is a directory";
    if (!S_ISREG(name.st_mode)) return "'" + out + "' is not a regular file";
    if (!replace) return "'" + out + "' exists (--force replaces it)";
    return std::string();
}

ReplacingFile::ReplacingFile(const std::string& target, bool replace) : m_target(target), m_replace(replace)
{
    m_fd = CreateBeside(target, m_temporary);
    if (m_fd < 0 || m_temporary.size() >= sizeof g_pending) {
        const int error = m_fd < 0 ? errno : ENAMETOOLONG;
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_temporary.c_str());
        }
        throw ToolError(ExitCode::OutputFailed, SystemError("cannot create a file beside '" + target + "'", error));
    }
    Arm(m_temporary);
}

ReplacingFile::~ReplacingFile()
{
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed) ::unlink(m_temporary.c_str());
    Disarm();
}

std::int64_t ReplacingFile::Write(const void* buffer, std::int64_t count)
{
    if (m_fd < 0) return -EBADF;
    if (count < 0 || (count > 0 && !buffer)) return -EINVAL;
    const std::int64_t done = TransferAll(count, [&](std::int64_t doneSoFar) {
        return ::pwrite(m_fd, static_cast<const char*>(buffer) + doneSoFar, static_cast<std::size_t>(count - doneSoFar),
                        m_position + doneSoFar);
    });
    if (done > 0) m_position += done;
    return done;
}

std::int64_t ReplacingFile::GetSize() const
{
    struct stat info;
    if (m_fd < 0) return -EBADF;
    return ::fstat(m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -errno;
}

int ReplacingFile::SetSize(std::int64_t size)
{
    if (m_fd < 0) return -EBADF;
    if (size < 0) return -EINVAL;
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : -errno;
}

std::int64_t ReplacingFile::Skip(std::int64_t offset)
{
    if (offset < 0 || offset > std::numeric_limits<std::int64_t>::max() - m_position) return -EINVAL;
    m_position += offset;
    return m_position;
}

int ReplacingFile::SetPosition(std::int64_t position)
{
    if (position < 0) return -EINVAL;
    m_position = position;
    return 0;
}

void ReplacingFile::Commit()
{
    const auto fail = [&](const std::string& what, int error) {
        throw ToolError(ExitCode::OutputFailed, SystemError("cannot write '" + m_target + "': " + what, error));
    };
    if (m_fd < 0 || m_committed) fail("the file is closed", EBADF);
    if (::fsync(m_fd) != 0) fail("flushing it to the disk failed", errno);
    struct stat existing;
    if (m_replace && ::stat(m_target.c_str(), &existing) == 0 &&
        ::fchmod(m_fd, existing.st_mode & kPermissionBits) != 0) {
        fail("cannot give it the permissions of the file it replaces", errno);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) fail("closing it failed", errno);

    if (m_replace) {
        if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) fail("renaming it into place failed", errno);
    } else if (::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) != 0) {
        // Filesystems without the flag: a hard link is just as exclusive.
        if (errno != EINVAL && errno != ENOSYS) fail("it exists now (--force replaces it)", errno);
        if (::link(m_temporary.c_str(), m_target.c_str()) != 0) fail("linking it into place failed", errno);
        ::unlink(m_temporary.c_str());
    }
    m_committed = true;
    Disarm();
    // The rename itself reaches the disk with its directory.
    const int dir = ::open(Directory(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace inspect
