// SPDX-License-Identifier: MIT
#pragma once

// Checks shared by the holder tests: what was thrown, its description and
// where it was thrown from.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

#include <climits>
#include <cstddef>
#include <string>

#include "Fnd/Exception/Exception.h"

namespace HolderTest {

/// Runs `action`; expects it to throw E and hands the caught object to `check`.
template <class E, class Action, class Check>
void ExpectThrow(Action&& action, Check&& check)
{
    try {
        action();
    } catch (const E& e) {
        check(e);
        return;
    } catch (...) {
        ADD_FAILURE() << "threw something else: " << boost::current_exception_diagnostic_information();
        return;
    }
    ADD_FAILURE() << "did not throw";
}

inline std::string Description(const boost::exception& e)
{
    const std::string* description = boost::get_error_info<Kelbrin::TagDescription>(e);
    return description ? *description : std::string("<no description>");
}

/// The throw was recorded in `file` (a part of its path) and inside a
/// function whose signature contains `function`; the call stack is attached.
inline void ExpectThrownFrom(const boost::exception& e, const char* file, const char* function)
{
    const char* const* thrownFile = boost::get_error_info<boost::throw_file>(e);
    const char* const* thrownFunction = boost::get_error_info<boost::throw_function>(e);
    ASSERT_NE(thrownFile, nullptr);
    ASSERT_NE(thrownFunction, nullptr);
    EXPECT_NE(std::string(*thrownFile).find(file), std::string::npos) << *thrownFile;
    EXPECT_NE(std::string(*thrownFunction).find(function), std::string::npos) << *thrownFunction;
    EXPECT_NE(boost::get_error_info<Kelbrin::TagCallStack>(e), nullptr);
}

/// Makes every av_malloc above `limit` bytes fail while it lives; FFmpeg's
/// limit is process-wide, so it is always put back.
class MaxAllocGuard {
public:
    explicit MaxAllocGuard(std::size_t limit) { av_max_alloc(limit); }
    ~MaxAllocGuard() { av_max_alloc(INT_MAX); }
    MaxAllocGuard(const MaxAllocGuard&) = delete;
    MaxAllocGuard& operator=(const MaxAllocGuard&) = delete;
};

}  // namespace HolderTest
