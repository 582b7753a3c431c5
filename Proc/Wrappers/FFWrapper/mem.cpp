// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/mem.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

using StoreGuard = std::lock_guard<details::StoreMutex>;

// Copies a pooled map out for a reader.
MemSizeCounts Copy(const PooledSizeCounts& counts)
{
    return MemSizeCounts(counts.begin(), counts.end());
}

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

// One block of `size` fewer in a live-by-size map. A size without an entry
// (the block was charged elsewhere, or not at all) stays absent rather than
// wrapping below zero; an entry that reaches zero goes.
void ReleaseOne(PooledSizeCounts& live, std::uint32_t size)
{
    const auto it = live.find(size);
    if (it == live.end()) return;
    if (--it->second == 0) live.erase(it);
}

// Undoes an entry made at zero for a block that could not be recorded.
void EraseIfZero(PooledSizeCounts& counts, std::uint32_t size)
{
    const auto it = counts.find(size);
    if (it != counts.end() && it->second == 0) counts.erase(it);
}

}  // namespace

// ---- details::StoreMutex ----

namespace details {

// How long a waiter spins before it sleeps: pauses that double up to
// kMaxPause between looks at the lock, kSpinRounds looks in all (about 2000
// pauses, some tens of microseconds). Long gaps between looks let the holder
// take the lock again while its data is still in its cache.
constexpr unsigned kMaxPause = 256;
constexpr unsigned kSpinRounds = 15;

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

// ---- details::NodePool ----

NodePool::~NodePool()
{
    while (m_slabs) {
        void* const next = *static_cast<void**>(m_slabs);
        ::operator delete(m_slabs);
        m_slabs = next;
    }
}

void* NodePool::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes == 0 || bytes > kGranule * kClasses || alignment > kGranule) {
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    const std::size_t sizeClass = (bytes - 1) / kGranule;
    if (FreeNode* const node = m_free[sizeClass]) {
        m_free[sizeClass] = node->next;
        return node;
    }
    const std::size_t nodeBytes = (sizeClass + 1) * kGranule;
    if (static_cast<std::size_t>(m_carveEnd - m_carve) < nodeBytes) {
        // operator new aligns to 16 (kGranule); the first granule links the slab.
        void* const slab = ::operator new(kSlabBytes);
        *static_cast<void**>(slab) = m_slabs;
        m_slabs = slab;
        m_carve = static_cast<std::byte*>(slab) + kGranule;
        m_carveEnd = static_cast<std::byte*>(slab) + kSlabBytes;
    }
    void* const node = m_carve;
    m_carve += nodeBytes;
    return node;
}

void NodePool::do_deallocate(void* p, std::size_t bytes, std::size_t alignment)
{
    if (bytes == 0 || bytes > kGranule * kClasses || alignment > kGranule) {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        return;
    }
    const std::size_t sizeClass = (bytes - 1) / kGranule;
    FreeNode* const node = static_cast<FreeNode*>(p);
    node->next = m_free[sizeClass];
    m_free[sizeClass] = node;
}

bool NodePool::do_is_equal(const std::pmr::memory_resource& other) const noexcept
{
    return this == &other;
}

}  // namespace details

void* callback_alloc(std::uint64_t size)
{
    return FFStorage::Instance().alloc(size);
}

void callback_free(void* p)
{
    FFStorage::Instance().free(p);
}

void* callback_realloc(void* p, std::uint64_t size)
{
    return FFStorage::Instance().realloc(p, size);
}

// ---- MemStat ----

MemStat::MemStat(const char* name) : m_record(new Record(&FFStorage::Instance().m_nodes))
{
    m_record->m_name = name;
}

MemStat::~MemStat()
{
    FFStorage& store = FFStorage::Instance();
    StoreGuard lock(store.m_storeLock);
    if (store.m_current == m_record.get()) store.m_current = nullptr;
    // The nodes go back to the store's pool, which only the lock guards.
    m_record->m_allocationsBySize.clear();
    m_record->m_liveBySize.clear();
}

std::string MemStat::Name() const
{
    StoreGuard lock(FFStorage::Instance().m_storeLock);
    return m_record->m_name;
}

std::uint32_t MemStat::Peak() const
{
    StoreGuard lock(FFStorage::Instance().m_storeLock);
    return m_record->m_peak;
}

std::uint32_t MemStat::Current() const
{
    StoreGuard lock(FFStorage::Instance().m_storeLock);
    return m_record->m_current;
}

std::uint32_t MemStat::Allocations() const
{
    StoreGuard lock(FFStorage::Instance().m_storeLock);
    return m_record->m_allocations;
}

std::uint32_t MemStat::Live() const
{
    StoreGuard lock(FFStorage::Instance().m_storeLock);
    return m_record->m_live;
}

MemSizeCounts MemStat::AllocationsBySize() const
{
    StoreGuard lock(FFStorage::Instance().m_storeLock);
    return Copy(m_record->m_allocationsBySize);
}

MemSizeCounts MemStat::LiveBlocksBySize() const
{
    StoreGuard lock(FFStorage::Instance().m_storeLock);
    return Copy(m_record->m_liveBySize);
}

// ---- FFStorage ----

FFStorage& FFStorage::Instance()
{
    // Never deleted: frees may still arrive from destructors that run after
    // this library's own objects are gone at process exit.
    static FFStorage* const instance = new FFStorage;
    return *instance;
}

void* FFStorage::alloc(std::uint64_t size)
{
    if (size == 0 || size > kMaxRequest) return nullptr;

    const pthread_t thread = pthread_self();
    const std::uint32_t requested = static_cast<std::uint32_t>(size);
    // Room to move the start up to the next multiple of kAlignment.
    const std::uint32_t underlyingSize = requested + (kAlignment - 1);
    // Allocated before the lock is taken, so a slow allocation blocks no one.
    std::unique_ptr<std::uint8_t[]> underlying;
    try {
        underlying.reset(new std::uint8_t[underlyingSize]);
    } catch (...) {
        return nullptr;
    }
    const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(underlying.get()) % kAlignment;
    std::uint8_t* const address = underlying.get() + (misalignment == 0 ? 0 : kAlignment - misalignment);

    StoreGuard lock(m_storeLock);
    MemStat::Record* const stat = m_current;

    // Every map node is made before any counter moves: if recording fails,
    // the exception leaves the store and the record as they were.
    const auto block =
        m_blocks.emplace(address, Block{requested, underlyingSize, thread, underlying.get(), address}).first;
    std::uint64_t* storeHistory = nullptr;
    std::uint64_t* storeLive = nullptr;
    std::uint64_t* statHistory = nullptr;
    std::uint64_t* statLive = nullptr;
    try {
        storeHistory = &m_allocationsBySize[requested];
        storeLive = &m_liveBySize[requested];
        if (stat) {
            statHistory = &stat->m_allocationsBySize[requested];
            statLive = &stat->m_liveBySize[requested];
        }
    } catch (...) {
        EraseIfZero(m_allocationsBySize, requested);
        EraseIfZero(m_liveBySize, requested);
        if (stat) {
            EraseIfZero(stat->m_allocationsBySize, requested);
            EraseIfZero(stat->m_liveBySize, requested);
        }
        m_blocks.erase(block);
        throw;
    }
    underlying.release();

    if (stat) {
        stat->m_current += requested;
        stat->m_peak = std::max(stat->m_peak, stat->m_current);
        ++*statHistory;
        ++*statLive;
        ++stat->m_allocations;
        ++stat->m_live;
    }
    ++*storeHistory;
    ++*storeLive;
    m_bytesInUse += underlyingSize;
    m_peakBytesInUse = std::max(m_peakBytesInUse, m_bytesInUse);
    return address;
}

void FFStorage::free(void* p)
{
    if (!p) return;
    std::uint8_t* underlying = nullptr;
    {
        StoreGuard lock(m_storeLock);
        const auto it = m_blocks.find(static_cast<std::uint8_t*>(p));
        // Not one of ours, or already released: there is nothing to give back.
        if (it == m_blocks.end()) return;

        const Block& block = it->second;
        // The store does not remember which record counted the block: the
        // free is charged to whichever record is current now.
        if (MemStat::Record* const stat = m_current) {
            stat->m_current -= block.m_size;
            --stat->m_live;
            ReleaseOne(stat->m_liveBySize, block.m_size);
        }
        m_bytesInUse -= block.m_underlyingSize;
        ReleaseOne(m_liveBySize, block.m_size);
        underlying = block.m_underlying;
        m_blocks.erase(it);
    }
    // Given back after the lock, as it was taken before it: the block is no
    // longer recorded, so nothing can reach it meanwhile.
    delete[] underlying;
}

void* FFStorage::realloc(void* p, std::uint64_t size)
{
    // Held across the nested alloc and free, so no one sees the old and the
    // new block half-exchanged.
    StoreGuard lock(m_storeLock);
    std::uint32_t oldSize = 0;
    if (p) {
        const auto it = m_blocks.find(static_cast<std::uint8_t*>(p));
        if (it == m_blocks.end()) return nullptr;
        oldSize = it->second.m_size;
    }

    void* const fresh = alloc(size);
    // As C's realloc: without a new block the old one stays as it was.
    if (!fresh && size != 0) return nullptr;
    if (p) {
        if (fresh) std::memcpy(fresh, p, std::min<std::uint64_t>(oldSize, size));
        free(p);
    }
    return fresh;
}

std::uint64_t FFStorage::BytesInUse() const
{
    StoreGuard lock(m_storeLock);
    return m_bytesInUse;
}

std::uint64_t FFStorage::PeakBytesInUse() const
{
    StoreGuard lock(m_storeLock);
    return m_peakBytesInUse;
}

std::size_t FFStorage::LiveBlockCount() const
{
    StoreGuard lock(m_storeLock);
    return m_blocks.size();
}

MemSizeCounts FFStorage::AllocationsBySize() const
{
    StoreGuard lock(m_storeLock);
    return Copy(m_allocationsBySize);
}

MemSizeCounts FFStorage::LiveBlocksBySize() const
{
    StoreGuard lock(m_storeLock);
    return Copy(m_liveBySize);
}

std::optional<FFStorage::Block> FFStorage::FindBlock(const void* p) const
{
    StoreGuard lock(m_storeLock);
    const auto it = m_blocks.find(static_cast<std::uint8_t*>(const_cast<void*>(p)));
    if (it == m_blocks.end()) return std::nullopt;
    return it->second;
}

// ---- MemLocker ----

MemLocker::MemLocker(MemStat& stat, const char*)
{
    FFStorage& store = FFStorage::Instance();
    store.m_lockerLock.lock();
    try {
        StoreGuard lock(store.m_storeLock);
        store.m_current = stat.m_record.get();
    } catch (...) {
        store.m_lockerLock.unlock();
        throw;
    }
}

MemLocker::~MemLocker()
{
    FFStorage& store = FFStorage::Instance();
    {
        StoreGuard lock(store.m_storeLock);
        store.m_current = nullptr;
    }
    store.m_lockerLock.unlock();
}
