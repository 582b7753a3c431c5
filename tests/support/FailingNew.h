// SPDX-License-Identifier: MIT
#pragma once

// Replaces the global operator new and delete of a test executable, so that
// a test can make the n-th allocation of its own thread fail, whoever makes
// it (the library's containers included). Include in exactly one source file
// of an executable. Built on malloc and free, so that sanitizers see matching
// pairs.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace FailingNew {

struct ThreadState {
    long countdown = 0;  // 0: nothing armed
    long allocations = 0;
    long releases = 0;
    std::size_t failedSize = 0;  // the bytes the failed allocation asked for
};

inline ThreadState& ThisThread()
{
    static thread_local ThreadState state;
    return state;
}

/// The n-th allocation (1 for the next one) made by the calling thread fails
/// with std::bad_alloc (null for the nothrow forms); the later ones succeed.
inline void FailNth(long n)
{
    ThisThread().countdown = n;
}

/// Disarms a failure that has not happened yet; returns whether it had.
inline bool Disarm()
{
    const bool happened = ThisThread().countdown == 0;
    ThisThread().countdown = 0;
    return happened;
}

/// The bytes the last allocation made to fail asked for.
inline std::size_t FailedSize()
{
    return ThisThread().failedSize;
}

/// Allocations made through operator new by the calling thread so far.
inline long Allocations()
{
    return ThisThread().allocations;
}

/// Non-null pointers released through operator delete by the calling thread.
inline long Releases()
{
    return ThisThread().releases;
}

inline void Release(void* p)
{
    if (p) ++ThisThread().releases;
    std::free(p);
}

inline void* Allocate(std::size_t size, std::size_t alignment)
{
    ThreadState& state = ThisThread();
    if (state.countdown > 0 && --state.countdown == 0) {
        state.failedSize = size;
        return nullptr;
    }
    ++state.allocations;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

inline void* AllocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* p = Allocate(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace FailingNew

void* operator new(std::size_t size)
{
    return FailingNew::AllocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return FailingNew::AllocateOrThrow(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return FailingNew::Allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return FailingNew::Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return FailingNew::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return FailingNew::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return FailingNew::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return FailingNew::Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept
{
    FailingNew::Release(p);
}
void operator delete[](void* p) noexcept
{
    FailingNew::Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    FailingNew::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    FailingNew::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    FailingNew::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    FailingNew::Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    FailingNew::Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    FailingNew::Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    FailingNew::Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    FailingNew::Release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    FailingNew::Release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    FailingNew::Release(p);
}
