// SPDX-License-Identifier: MIT
#pragma once

// A scoped limit on FFmpeg's allocations, for the tests of what fails when
// av_malloc does.

extern "C" {
#include <libavutil/mem.h>
}

#include <climits>
#include <cstddef>

namespace test_support {

/// Makes every av_malloc above `limit` bytes fail while it lives; FFmpeg's
/// limit is process-wide, so it is always put back.
class MaxAllocGuard {
public:
    explicit MaxAllocGuard(std::size_t limit) { av_max_alloc(limit); }
    ~MaxAllocGuard() { av_max_alloc(INT_MAX); }
    MaxAllocGuard(const MaxAllocGuard&) = delete;
    MaxAllocGuard& operator=(const MaxAllocGuard&) = delete;
};

}  // namespace test_support
