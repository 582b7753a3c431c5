// SPDX-License-Identifier: MIT
// Runs a fuzzer-chosen sequence of memory store operations and checks every
// counter of the store and of two MemStats against a model after each one.
//
// Input: a sequence of operations, each a byte (value % 8) and its operands:
//   0, 1  callback_alloc of a size (see Size)
//   2     callback_free of a live block (byte: which)
//   3     callback_realloc of a live block to a size (0 frees it)
//   4     callback_realloc of null to a size
//   5     an address that is not a live block (byte: which kind) given to
//         callback_free and callback_realloc, which must change nothing
//   6     a MemLocker on one of the two MemStats (byte: which), nested
//   7     the end of the innermost MemLocker, which stops charging
// Size: a byte below 224 is a size of 0 to 223, 224-254 a multiple of 4 KB
// up to 124 KB, 255 one beyond the largest request the store
// serves.

extern "C" {
#include <libavutil/log.h>
}

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Proc/Wrappers/FFWrapper/mem.h"
#include "fuzz/FuzzInput.h"

namespace {

constexpr std::size_t kMaxLockers = 4;

struct StatModel {
    std::uint32_t peak = 0, current = 0, allocations = 0, live = 0;
    MemSizeCounts history, liveBySize;
};

struct LiveBlock {
    std::uint32_t size;
    std::uint8_t seed;
};

void Check(bool condition)
{
    if (!condition) std::abort();
}

// Byte i of a block filled with `seed` is seed + i (mod 256); copied from a
// table in runs, as a byte loop is slow under the fuzzer's instrumentation.
struct PatternTable {
    std::uint8_t bytes[512];
    PatternTable()
    {
        for (int i = 0; i < 512; ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
    }
};
const PatternTable kPattern;

void Fill(void* p, std::uint32_t size, std::uint8_t seed)
{
    auto* bytes = static_cast<std::uint8_t*>(p);
    for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t run = std::min<std::uint32_t>(size - done, 256);
        std::memcpy(bytes + done, kPattern.bytes + static_cast<std::uint8_t>(seed + done), run);
        done += run;
    }
}

bool HasPattern(const void* p, std::uint32_t size, std::uint8_t seed)
{
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t run = std::min<std::uint32_t>(size - done, 256);
        if (std::memcmp(bytes + done, kPattern.bytes + static_cast<std::uint8_t>(seed + done), run) != 0) return false;
        done += run;
    }
    return true;
}

void DropLive(MemSizeCounts& counts, std::uint32_t size)
{
    const auto it = counts.find(size);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
}

std::uint64_t Size(fuzz::Input& input)
{
    const std::uint8_t pick = input.U8();
    if (pick < 224) return pick;
    // Few distinct sizes: the store's per-size history is process-wide and
    // is copied for every check.
    if (pick < 255) return std::uint64_t(pick - 223) << 12;
    return FFStorage::kMaxRequest + 1 + input.U8();
}

class Harness {
public:
    Harness()
        : m_store(FFStorage::Instance()),
          m_bytes(m_store.BytesInUse()),
          m_peakBytes(m_store.PeakBytesInUse()),
          m_baseBlocks(m_store.LiveBlockCount()),
          m_history(m_store.AllocationsBySize()),
          m_liveBySize(m_store.LiveBlocksBySize()),
          m_baseLiveBySize(m_liveBySize)
    {
    }

    void Run(fuzz::Input& input)
    {
        while (!input.Empty()) {
            Step(input);
            CheckAll();
        }
        m_lockers.clear();
        for (const auto& block : m_blocks)
            callback_free(block.first);
        Check(m_store.LiveBlocksBySize() == m_baseLiveBySize);
        Check(m_store.LiveBlockCount() == m_baseBlocks);
    }

private:
    void Step(fuzz::Input& input)
    {
        switch (input.U8() % 8) {
        case 0:
        case 1:
        case 4: {
            const std::uint64_t size = Size(input);
            void* p = callback_alloc(size);
            Allocated(p, size);
            break;
        }
        case 2:
            if (m_blocks.empty()) break;
            {
                void* p = Pick(input);
                Check(HasPattern(p, m_blocks.at(p).size, m_blocks.at(p).seed));
                callback_free(p);
                Freed(p);
            }
            break;
        case 3:
            if (m_blocks.empty()) break;
            {
                void* p = Pick(input);
                const LiveBlock old = m_blocks.at(p);
                const std::uint64_t size = Size(input);
                void* q = callback_realloc(p, size);
                if (size > FFStorage::kMaxRequest) {
                    // No new block: the old one stays live and untouched.
                    Check(q == nullptr && HasPattern(p, old.size, old.seed));
                    break;
                }
                // The new block is had before the old one goes.
                if (size != 0) {
                    Check(q != nullptr && HasPattern(q, std::min<std::uint64_t>(old.size, size), old.seed));
                }
                Allocated(q, size);
                Freed(p);
            }
            break;
        case 5:
            NotABlock(input);
            break;
        case 6:
            if (m_lockers.size() < kMaxLockers) {
                const int which = input.U8() % 2;
                m_lockers.push_back(std::make_unique<MemLocker>(m_stats[which], "fuzz"));
                m_current = which;
            }
            break;
        default:
            if (!m_lockers.empty()) {
                m_lockers.pop_back();
                // The end of any locker stops charging, an outer one's too.
                m_current = -1;
            }
            break;
        }
    }

    void* Pick(fuzz::Input& input)
    {
        auto it = m_blocks.begin();
        std::advance(it, input.U8() % m_blocks.size());
        return it->first;
    }

    void Allocated(void* p, std::uint64_t size)
    {
        if (size == 0 || size > FFStorage::kMaxRequest) {
            Check(p == nullptr);
            return;
        }
        Check(p != nullptr && reinterpret_cast<std::uintptr_t>(p) % 32 == 0);
        const auto requested = static_cast<std::uint32_t>(size);
        const std::optional<FFStorage::Block> block = m_store.FindBlock(p);
        Check(block && block->m_size == requested && block->m_underlyingSize == requested + 31 &&
              pthread_equal(block->m_thread, pthread_self()) && block->m_address == p &&
              block->m_underlying <= block->m_address && block->m_address < block->m_underlying + 32);
        Check(m_blocks.count(p) == 0);
        Fill(p, requested, m_nextSeed);
        m_blocks[p] = LiveBlock{requested, m_nextSeed++};
        m_bytes += requested + 31;
        m_peakBytes = std::max(m_peakBytes, m_bytes);
        ++m_history[requested];
        ++m_liveBySize[requested];
        if (m_current >= 0) {
            StatModel& stat = m_expected[m_current];
            stat.current += requested;
            stat.peak = std::max(stat.peak, stat.current);
            ++stat.allocations;
            ++stat.live;
            ++stat.history[requested];
            ++stat.liveBySize[requested];
        }
    }

    void Freed(void* p)
    {
        const std::uint32_t size = m_blocks.at(p).size;
        m_blocks.erase(p);
        m_released.push_back(p);
        m_bytes -= size + 31;
        DropLive(m_liveBySize, size);
        if (m_current >= 0) {
            StatModel& stat = m_expected[m_current];
            stat.current -= size;
            --stat.live;
            DropLive(stat.liveBySize, size);
        }
    }

    void NotABlock(fuzz::Input& input)
    {
        const std::uint8_t kind = input.U8();
        std::uint8_t local = 0;
        void* p = &local;
        if (kind % 3 == 1 && !m_blocks.empty()) {
            // Inside a live block: not the address handed out.
            p = static_cast<std::uint8_t*>(Pick(input)) + 1 + kind / 3 % 31;
        } else if (kind % 3 == 2 && !m_released.empty()) {
            p = m_released[input.U8() % m_released.size()];
            if (m_blocks.count(p)) return;
        }
        callback_free(p);
        Check(callback_realloc(p, 16) == nullptr);
    }

    void CheckAll() const
    {
        Check(m_store.BytesInUse() == m_bytes);
        Check(m_store.PeakBytesInUse() == m_peakBytes);
        Check(m_store.LiveBlockCount() == m_baseBlocks + m_blocks.size());
        Check(m_store.AllocationsBySize() == m_history);
        Check(m_store.LiveBlocksBySize() == m_liveBySize);
        for (int i = 0; i < 2; ++i) {
            const MemStat& stat = m_stats[i];
            const StatModel& expected = m_expected[i];
            Check(stat.Current() == expected.current && stat.Peak() == expected.peak &&
                  stat.Allocations() == expected.allocations && stat.Live() == expected.live);
            Check(stat.AllocationsBySize() == expected.history && stat.LiveBlocksBySize() == expected.liveBySize);
        }
    }

    FFStorage& m_store;
    std::uint64_t m_bytes;
    std::uint64_t m_peakBytes;
    const std::size_t m_baseBlocks;
    MemSizeCounts m_history;
    MemSizeCounts m_liveBySize;
    const MemSizeCounts m_baseLiveBySize;
    MemStat m_stats[2] = {MemStat("first"), MemStat("second")};
    StatModel m_expected[2];
    // Declared after the stats: lockers end before the stats they charge.
    std::vector<std::unique_ptr<MemLocker>> m_lockers;
    int m_current = -1;
    std::map<void*, LiveBlock> m_blocks;
    std::vector<void*> m_released;
    std::uint8_t m_nextSeed = 1;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    Harness harness;
    harness.Run(input);
    return 0;
}
