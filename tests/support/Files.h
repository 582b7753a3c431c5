// SPDX-License-Identifier: MIT
#pragma once

// Scratch directories and whole-file reads and writes for the tests.
// Header-only.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace media_fixtures {

/// Removes `path` with everything in it; what cannot be removed stays.
inline void RemoveTree(const std::string& path)
{
    ::nftw(
        path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
/// when the object is destroyed.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ffwrapper-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = buffer.data();
    }
    ~TempDir() { RemoveTree(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The names in a directory, hidden entries left out.
inline std::set<std::string> FilesIn(const std::string& path)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.insert(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

/// A process-wide scratch directory, removed at exit.
inline const TempDir& SharedTempDir()
{
    static const TempDir dir;
    return dir;
}

/// The directory every test process of one ctest run shares: the one
/// $FFWRAPPER_TEST_SHARED_DIR names (ctest sets it, in the build tree, and
/// empties it as each run starts), else SharedTempDir().
inline const std::string& RunSharedDir()
{
    static const std::string dir = [] {
        const char* shared = std::getenv("FFWRAPPER_TEST_SHARED_DIR");
        if (!shared || !*shared) return SharedTempDir().Path();
        if (::mkdir(shared, 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error(std::string("cannot make ") + shared);
        }
        return std::string(shared);
    }();
    return dir;
}

/// `name` in RunSharedDir(), made the first time any process of the run asks
/// for it: `make(dir)` writes the file into the empty directory `dir` and
/// returns its path. Processes asking for one name take turns on a lock
/// file, and the file takes its name only once it is whole, so no process
/// reads half of it. Throws what `make` throws, or std::runtime_error.
template <class Make>
std::string MadeOnce(const std::string& name, Make&& make)
{
    const std::string path = RunSharedDir() + "/" + name;
    if (::access(path.c_str(), R_OK) == 0) return path;
    const std::string lockPath = path + ".lock";
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open " + lockPath);
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }  // closing drops the lock
    } unlock{lock};
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) throw std::runtime_error("cannot lock " + lockPath);
    }
    if (::access(path.c_str(), R_OK) == 0) return path;
    std::string pattern = path + ".partial-XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed for " + pattern);
    struct Remove {
        const std::string& dir;
        ~Remove() { RemoveTree(dir); }
    } remove{pattern};
    const std::string made = make(pattern);
    if (::rename(made.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + made + " to " + path);
    return path;
}

}  // namespace media_fixtures
