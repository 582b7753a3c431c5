// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/StoreMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Kelbrin {
namespace Proc {
namespace details {

namespace {

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

long Futex(std::atomic<int>& word, int op, int value)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(&word), op, value, nullptr, nullptr, 0);
}

// How long a waiter spins before it sleeps: pauses that double up to
// kMaxPause between looks at the lock, kSpinRounds looks in all (about 2000
// pauses, some tens of microseconds). Long gaps between looks let the holder
// take the lock again while its data is still in its cache.
constexpr unsigned kMaxPause = 256;
constexpr unsigned kSpinRounds = 15;

}  // namespace

bool StoreMutex::TryAcquire()
{
    // Looked at first: a failing exchange would take the line from the holder.
    if (m_state.load(std::memory_order_relaxed) != 0) return false;
    int expected = 0;
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void StoreMutex::LockContended()
{
    unsigned pause = 1;
    for (unsigned round = 0; round < kSpinRounds; ++round) {
        for (unsigned i = 0; i < pause; ++i)
            CpuRelax();
        if (pause < kMaxPause) pause *= 2;
        if (TryAcquire()) return;
    }
    // Sleep until the holder hands the lock back; 2 tells it to wake someone.
    int state = m_state.exchange(2, std::memory_order_acquire);
    while (state != 0) {
        Futex(m_state, FUTEX_WAIT_PRIVATE, 2);
        state = m_state.exchange(2, std::memory_order_acquire);
    }
}

void StoreMutex::lock()
{
    const pthread_t self = pthread_self();
    // Only this thread can have stored itself as the owner.
    if (pthread_equal(m_owner.load(std::memory_order_relaxed), self)) {
        ++m_depth;
        return;
    }
    if (!TryAcquire()) LockContended();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

bool StoreMutex::try_lock()
{
    const pthread_t self = pthread_self();
    if (pthread_equal(m_owner.load(std::memory_order_relaxed), self)) {
        ++m_depth;
        return true;
    }
    if (!TryAcquire()) return false;
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

void StoreMutex::unlock()
{
    if (--m_depth != 0) return;
    m_owner.store(pthread_t{}, std::memory_order_relaxed);
    if (m_state.exchange(0, std::memory_order_release) == 2) Futex(m_state, FUTEX_WAKE_PRIVATE, 1);
}

}  // namespace details
}  // namespace Proc
}  // namespace Kelbrin
