// SPDX-License-Identifier: MIT
// Preloaded into a program that reads a damaged file, this makes byte ranges
// of one file unreadable, as a disk with bad sectors does, the same way the
// library's tests do: a read that starts before a bad range stops short at
// its start; a read that starts inside one fails with EIO and does not move
// the file offset. BADSECTORS_FILE names the file (its real path),
// BADSECTORS_RANGES the ranges as "begin-end,begin-end" (end exclusive).
// Both read(2) and stdio's fread are covered (mkvmerge reads with fread);
// a failed fread sets the stream's error flag, as a failed read does.
// Build: cc -shared -fPIC -O2 -o badsectors.so badsectors.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_RANGES 8

static long long g_begin[MAX_RANGES], g_end[MAX_RANGES];
static int g_ranges = -1;
static char g_file[PATH_MAX];

static void Load(void)
{
    if (g_ranges >= 0) return;
    g_ranges = 0;
    const char* file = getenv("BADSECTORS_FILE");
    const char* ranges = getenv("BADSECTORS_RANGES");
    if (!file || !ranges || !realpath(file, g_file)) return;
    while (*ranges && g_ranges < MAX_RANGES) {
        char* end = NULL;
        const long long b = strtoll(ranges, &end, 10);
        if (*end != '-') break;
        const long long e = strtoll(end + 1, &end, 10);
        g_begin[g_ranges] = b;
        g_end[g_ranges] = e;
        ++g_ranges;
        if (*end != ',') break;
        ranges = end + 1;
    }
}

// Whether `fd` is the damaged file.
static int IsDamaged(int fd)
{
    Load();
    if (g_ranges <= 0) return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    return strcmp(path, g_file) == 0;
}

// How many of `count` bytes at `offset` may be read; -1: none (EIO).
static long long Allowed(long long offset, long long count)
{
    for (int i = 0; i < g_ranges; ++i) {
        if (offset >= g_begin[i] && offset < g_end[i]) return -1;
        if (offset < g_begin[i] && offset + count > g_begin[i]) count = g_begin[i] - offset;
    }
    return count;
}

typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef size_t (*FreadFn)(void*, size_t, size_t, FILE*);
typedef ssize_t (*PreadFn)(int, void*, size_t, off_t);

ssize_t read(int fd, void* buf, size_t count)
{
    static ReadFn real;
    if (!real) real = (ReadFn)dlsym(RTLD_NEXT, "read");
    if (count > 0 && IsDamaged(fd)) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            const long long allowed = Allowed(at, (long long)count);
            if (allowed < 0) {
                errno = EIO;
                return -1;
            }
            count = (size_t)allowed;
        }
    }
    return real(fd, buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen)
{
    (void)buflen;
    return read(fd, buf, count);
}

static ssize_t Pread(const char* name, int fd, void* buf, size_t count, off_t offset)
{
    PreadFn real = (PreadFn)dlsym(RTLD_NEXT, name);
    if (count > 0 && IsDamaged(fd)) {
        const long long allowed = Allowed(offset, (long long)count);
        if (allowed < 0) {
            errno = EIO;
            return -1;
        }
        count = (size_t)allowed;
    }
    return real(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset)
{
    return Pread("pread", fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset)
{
    return Pread("pread64", fd, buf, count, offset);
}

size_t fread(void* buf, size_t size, size_t count, FILE* stream)
{
    static FreadFn real;
    if (!real) real = (FreadFn)dlsym(RTLD_NEXT, "fread");
    if (size == 0 || count == 0 || !IsDamaged(fileno(stream))) return real(buf, size, count, stream);
    const off_t at = ftello(stream);
    if (at < 0) return real(buf, size, count, stream);
    const long long allowed = Allowed(at, (long long)(size * count));
    if (allowed < 0) {
        // glibc's error flag, which ferror reports.
        stream->_flags |= _IO_ERR_SEEN;
        errno = EIO;
        return 0;
    }
    if ((size_t)allowed == size * count) return real(buf, size, count, stream);
    const size_t bytes = real(buf, 1, (size_t)allowed, stream);
    // The partial element is read, as a short read leaves it.
    return bytes / size;
}
