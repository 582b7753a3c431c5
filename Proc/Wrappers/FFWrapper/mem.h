// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// A process-wide store of 32-byte-aligned blocks with usage totals, behind
/// three entry points shaped like malloc, free and realloc. While a MemLocker
/// is held on a MemStat, every allocation and free made through the store, by
/// any thread, is also charged to that MemStat.
///
/// Lock order: the locker lock (held by the active MemLocker), then the store
/// lock. Both are recursive. Every operation and accessor here is
/// thread-safe; only the bookkeeping runs under the store lock, the
/// underlying allocation and its release outside it.
/// @ingroup diagnostics

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>

#include "Proc/Wrappers/FFWrapper/Export.h"

/// @addtogroup diagnostics
/// @{

/// FFStorage::Instance().alloc(size).
FFWRAPPER_API void* callback_alloc(std::uint64_t size);
/// FFStorage::Instance().free(p).
FFWRAPPER_API void callback_free(void* p);
/// FFStorage::Instance().realloc(p, size).
FFWRAPPER_API void* callback_realloc(void* p, std::uint64_t size);

/// Per-size counters: requested size in bytes to a number of blocks.
using MemSizeCounts = std::map<std::uint32_t, std::uint64_t>;

/// Per-size counters as the store keeps them: nodes from the store's pool.
using PooledSizeCounts = std::pmr::map<std::uint32_t, std::uint64_t>;

/// A named set of usage counters, charged by the store while a MemLocker is
/// held on it. Counts requested sizes (the store counts underlying sizes).
/// Must outlive every MemLocker made on it.
class FFWRAPPER_API MemStat {
public:
    /// The counters themselves, guarded by the store lock.
    struct Record {
        /// Empty maps whose nodes come from `nodes`.
        explicit Record(std::pmr::memory_resource* nodes) : m_allocationsBySize(nodes), m_liveBySize(nodes) {}

        std::string m_name;
        /// The largest value `m_current` has reached.
        std::uint32_t m_peak = 0;
        /// Requested bytes charged and not yet freed; wraps modulo 2^32.
        std::uint32_t m_current = 0;
        /// Allocations charged; never decremented.
        std::uint32_t m_allocations = 0;
        /// Allocations charged minus frees charged; wraps modulo 2^32.
        std::uint32_t m_live = 0;
        /// Allocations charged, by requested size; never decremented.
        PooledSizeCounts m_allocationsBySize;
        /// Charged blocks not yet freed, by requested size; no zero entries.
        PooledSizeCounts m_liveBySize;
    };

    /// All counters zero, maps empty. `name` must be a valid string.
    explicit MemStat(const char* name);
    /// If a MemLocker is still charging this record (a misuse), charging
    /// stops here rather than reaching freed memory.
    ~MemStat();

    MemStat(const MemStat&) = delete;
    MemStat& operator=(const MemStat&) = delete;

    /// Read accessors: each returns the value at the moment of the call,
    /// taken under the store lock.
    std::string Name() const;
    std::uint32_t Peak() const;
    std::uint32_t Current() const;
    std::uint32_t Allocations() const;
    std::uint32_t Live() const;
    MemSizeCounts AllocationsBySize() const;
    MemSizeCounts LiveBlocksBySize() const;

private:
    friend class MemLocker;
    std::unique_ptr<Record> m_record;
};

/// The store. Created on first use and never destroyed, so that frees
/// arriving while the process exits never reach a destroyed store; blocks
/// still live at exit are not released.
class FFWRAPPER_API FFStorage {
public:
    /// What the store keeps for each live block.
    struct Block {
        /// The requested size.
        std::uint32_t m_size;
        /// The underlying allocation's size: requested size + 31.
        std::uint32_t m_underlyingSize;
        /// The allocating thread.
        pthread_t m_thread;
        /// The underlying allocation.
        std::uint8_t* m_underlying;
        /// The address handed out: `m_underlying` rounded up to 32; the key.
        std::uint8_t* m_address;
    };

    /// Blocks start at multiples of this many bytes: the widest vector
    /// loads FFmpeg's SIMD code makes (AVX) want it.
    static constexpr std::uint32_t kAlignment = 32;
    /// The largest request served (2^32 - 32): the underlying size, the
    /// request plus kAlignment - 1, is recorded as a 32-bit value.
    static constexpr std::uint64_t kMaxRequest = std::numeric_limits<std::uint32_t>::max() - (kAlignment - 1);

    /// The singleton; thread-safe one-time construction.
    static FFStorage& Instance();

    /// A block of at least `size` bytes at a multiple of 32, or null when
    /// `size` is 0, above kMaxRequest or cannot be allocated (nothing is
    /// counted then). Throws only when recording the block fails
    /// (std::bad_alloc from the maps); nothing is counted then either.
    void* alloc(std::uint64_t size);
    /// Releases a block handed out by alloc or realloc. Null, or an address
    /// that is not a live block, changes nothing.
    void free(void* p);
    /// realloc semantics: a new block of `size` bytes holding the first
    /// min(old size, `size`) bytes of `p`, which is freed. A null `p` is
    /// alloc(size); a zero `size` frees `p` and returns null. When the new
    /// block cannot be had, returns null and `p` stays live and untouched;
    /// an address that is not a live block returns null and changes nothing.
    void* realloc(void* p, std::uint64_t size);

    /// Read accessors: each returns the value at the moment of the call,
    /// taken under the store lock.
    /// Sum of the underlying sizes of the live blocks.
    std::uint64_t BytesInUse() const;
    /// The largest value BytesInUse has reached.
    std::uint64_t PeakBytesInUse() const;
    /// Number of live blocks.
    std::size_t LiveBlockCount() const;
    /// Blocks ever handed out, by requested size.
    MemSizeCounts AllocationsBySize() const;
    /// Live blocks by requested size; no zero entries.
    MemSizeCounts LiveBlocksBySize() const;
    /// The record of the live block handed out at `p`, if there is one.
    std::optional<Block> FindBlock(const void* p) const;

private:
    friend class MemLocker;
    friend class MemStat;

    FFStorage();
    // Never run: the store is never destroyed.
    ~FFStorage();
    FFStorage(const FFStorage&) = delete;
    FFStorage& operator=(const FFStorage&) = delete;

    /// The store lock, the locker lock, the current statistics, the totals
    /// and the three maps on their node pool, in that order (mem.cpp).
    struct State;
    const std::unique_ptr<State> m_state;
};

/// Charges the store's allocations and frees, from every thread, to a
/// MemStat for its lifetime. Holds the locker lock throughout, so a second
/// thread's MemLocker blocks until this one ends; the same thread may nest
/// them, and the end of any one stops charging altogether.
class FFWRAPPER_API MemLocker {
public:
    /// `name` is accepted and not used.
    MemLocker(MemStat& stat, const char* name);
    ~MemLocker();

    MemLocker(const MemLocker&) = delete;
    MemLocker& operator=(const MemLocker&) = delete;
};

/// @}
