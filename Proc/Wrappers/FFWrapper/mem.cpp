// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/mem.h"

#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Proc/Wrappers/FFWrapper/private/NodePool.h"
#include "Proc/Wrappers/FFWrapper/private/StoreMutex.h"

namespace {

using StoreGuard = std::lock_guard<Kelbrin::Proc::details::StoreMutex>;

// Copies a pooled map out for a reader.
MemSizeCounts Copy(const PooledSizeCounts& counts)
{
    return MemSizeCounts(counts.begin(), counts.end());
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

// ---- FFStorage ----

// The store's fields. The pool's nodes serve the three maps and every
// MemStat's record, so recording a block seldom calls into the heap; like
// everything else here it is used only under the store lock.
struct FFStorage::State {
    mutable Kelbrin::Proc::details::StoreMutex m_storeLock;
    boost::recursive_mutex m_lockerLock;
    MemStat::Record* m_current = nullptr;
    std::uint64_t m_bytesInUse = 0;
    std::uint64_t m_peakBytesInUse = 0;
    Kelbrin::Proc::details::NodePool m_nodes;
    std::pmr::map<std::uint8_t*, Block> m_blocks{&m_nodes};
    PooledSizeCounts m_allocationsBySize{&m_nodes};
    PooledSizeCounts m_liveBySize{&m_nodes};
};

FFStorage::FFStorage() : m_state(new State) {}

FFStorage::~FFStorage() = default;

// ---- MemStat ----

MemStat::MemStat(const char* name) : m_record(new Record(&FFStorage::Instance().m_state->m_nodes))
{
    m_record->m_name = name;
}

MemStat::~MemStat()
{
    FFStorage& store = FFStorage::Instance();
    StoreGuard lock(store.m_state->m_storeLock);
    if (store.m_state->m_current == m_record.get()) store.m_state->m_current = nullptr;
    // The nodes go back to the store's pool, which only the lock guards.
    m_record->m_allocationsBySize.clear();
    m_record->m_liveBySize.clear();
}

std::string MemStat::Name() const
{
    StoreGuard lock(FFStorage::Instance().m_state->m_storeLock);
    return m_record->m_name;
}

std::uint32_t MemStat::Peak() const
{
    StoreGuard lock(FFStorage::Instance().m_state->m_storeLock);
    return m_record->m_peak;
}

std::uint32_t MemStat::Current() const
{
    StoreGuard lock(FFStorage::Instance().m_state->m_storeLock);
    return m_record->m_current;
}

std::uint32_t MemStat::Allocations() const
{
    StoreGuard lock(FFStorage::Instance().m_state->m_storeLock);
    return m_record->m_allocations;
}

std::uint32_t MemStat::Live() const
{
    StoreGuard lock(FFStorage::Instance().m_state->m_storeLock);
    return m_record->m_live;
}

MemSizeCounts MemStat::AllocationsBySize() const
{
    StoreGuard lock(FFStorage::Instance().m_state->m_storeLock);
    return Copy(m_record->m_allocationsBySize);
}

MemSizeCounts MemStat::LiveBlocksBySize() const
{
    StoreGuard lock(FFStorage::Instance().m_state->m_storeLock);
    return Copy(m_record->m_liveBySize);
}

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

    StoreGuard lock(m_state->m_storeLock);
    MemStat::Record* const stat = m_state->m_current;

    // Every map node is made before any counter moves: if recording fails,
    // the exception leaves the store and the record as they were.
    const auto block =
        m_state->m_blocks.emplace(address, Block{requested, underlyingSize, thread, underlying.get(), address}).first;
    std::uint64_t* storeHistory = nullptr;
    std::uint64_t* storeLive = nullptr;
    std::uint64_t* statHistory = nullptr;
    std::uint64_t* statLive = nullptr;
    try {
        storeHistory = &m_state->m_allocationsBySize[requested];
        storeLive = &m_state->m_liveBySize[requested];
        if (stat) {
            statHistory = &stat->m_allocationsBySize[requested];
            statLive = &stat->m_liveBySize[requested];
        }
    } catch (...) {
        EraseIfZero(m_state->m_allocationsBySize, requested);
        EraseIfZero(m_state->m_liveBySize, requested);
        if (stat) {
            EraseIfZero(stat->m_allocationsBySize, requested);
            EraseIfZero(stat->m_liveBySize, requested);
        }
        m_state->m_blocks.erase(block);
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
    m_state->m_bytesInUse += underlyingSize;
    m_state->m_peakBytesInUse = std::max(m_state->m_peakBytesInUse, m_state->m_bytesInUse);
    return address;
}

void FFStorage::free(void* p)
{
    if (!p) return;
    std::uint8_t* underlying = nullptr;
    {
        StoreGuard lock(m_state->m_storeLock);
        const auto it = m_state->m_blocks.find(static_cast<std::uint8_t*>(p));
        // Not one of ours, or already released: there is nothing to give back.
        if (it == m_state->m_blocks.end()) return;

        const Block& block = it->second;
        // The store does not remember which record counted the block: the
        // free is charged to whichever record is current now.
        if (MemStat::Record* const stat = m_state->m_current) {
            stat->m_current -= block.m_size;
            --stat->m_live;
            ReleaseOne(stat->m_liveBySize, block.m_size);
        }
        m_state->m_bytesInUse -= block.m_underlyingSize;
        ReleaseOne(m_state->m_liveBySize, block.m_size);
        underlying = block.m_underlying;
        m_state->m_blocks.erase(it);
    }
    // Given back after the lock, as it was taken before it: the block is no
    // longer recorded, so nothing can reach it meanwhile.
    delete[] underlying;
}

void* FFStorage::realloc(void* p, std::uint64_t size)
{
    // Held across the nested alloc and free, so no one sees the old and the
    // new block half-exchanged.
    StoreGuard lock(m_state->m_storeLock);
    std::uint32_t oldSize = 0;
    if (p) {
        const auto it = m_state->m_blocks.find(static_cast<std::uint8_t*>(p));
        if (it == m_state->m_blocks.end()) return nullptr;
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
    StoreGuard lock(m_state->m_storeLock);
    return m_state->m_bytesInUse;
}

std::uint64_t FFStorage::PeakBytesInUse() const
{
    StoreGuard lock(m_state->m_storeLock);
    return m_state->m_peakBytesInUse;
}

std::size_t FFStorage::LiveBlockCount() const
{
    StoreGuard lock(m_state->m_storeLock);
    return m_state->m_blocks.size();
}

MemSizeCounts FFStorage::AllocationsBySize() const
{
    StoreGuard lock(m_state->m_storeLock);
    return Copy(m_state->m_allocationsBySize);
}

MemSizeCounts FFStorage::LiveBlocksBySize() const
{
    StoreGuard lock(m_state->m_storeLock);
    return Copy(m_state->m_liveBySize);
}

std::optional<FFStorage::Block> FFStorage::FindBlock(const void* p) const
{
    StoreGuard lock(m_state->m_storeLock);
    const auto it = m_state->m_blocks.find(static_cast<std::uint8_t*>(const_cast<void*>(p)));
    if (it == m_state->m_blocks.end()) return std::nullopt;
    return it->second;
}

// ---- MemLocker ----

MemLocker::MemLocker(MemStat& stat, const char*)
{
    FFStorage& store = FFStorage::Instance();
    store.m_state->m_lockerLock.lock();
    try {
        StoreGuard lock(store.m_state->m_storeLock);
        store.m_state->m_current = stat.m_record.get();
    } catch (...) {
        store.m_state->m_lockerLock.unlock();
        throw;
    }
}

MemLocker::~MemLocker()
{
    FFStorage& store = FFStorage::Instance();
    {
        StoreGuard lock(store.m_state->m_storeLock);
        store.m_state->m_current = nullptr;
    }
    store.m_state->m_lockerLock.unlock();
}
