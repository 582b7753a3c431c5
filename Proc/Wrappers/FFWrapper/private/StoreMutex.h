// SPDX-License-Identifier: MIT
#pragma once

// The memory store's lock (mem.cpp). Private to the library: not installed.

#include <pthread.h>

#include <atomic>

namespace Kelbrin {
namespace Proc {
namespace details {

/// The store lock: recursive, and it spins briefly before it sleeps, since
/// the store's critical sections are a few map updates long, far shorter
/// than falling asleep and being woken. Not copyable. On a cache line of its
/// own, so waiters looking at it leave the holder's data alone.
class alignas(64) StoreMutex {
public:
    StoreMutex() = default;
    StoreMutex(const StoreMutex&) = delete;
    StoreMutex& operator=(const StoreMutex&) = delete;

    /// Returns holding the lock; a thread that holds it already goes one
    /// level deeper. Never throws.
    void lock();
    /// As lock() when the lock is free or already the caller's; otherwise
    /// returns false at once. Never throws.
    bool try_lock();
    /// Leaves one level; the last one frees the lock and wakes one sleeper.
    /// Expects the calling thread to hold the lock.
    void unlock();

private:
    bool TryAcquire();
    void LockContended();

    /// 0 free, 1 held, 2 held with sleepers (a futex word).
    std::atomic<int> m_state{0};
    /// The holding thread; only the holder writes it.
    std::atomic<pthread_t> m_owner{};
    /// The holder's nesting depth; only the holder touches it.
    unsigned m_depth = 0;
};

}  // namespace details
}  // namespace Proc
}  // namespace Kelbrin
