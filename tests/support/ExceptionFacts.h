// SPDX-License-Identifier: MIT
#pragma once

// What a thrown exception carried (its description, block size, call stack
// and throw location), and the checks the tests make on it.

#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "Fnd/Exception/Exception.h"

namespace test_support {

/// The values attached to a caught exception; empty where a tag was absent.
struct ExceptionFacts {
    /// An exception of the type asked for was caught.
    bool thrown = false;
    /// It is a Core::MemoryException.
    bool memory = false;
    std::string description;
    std::optional<std::uint64_t> blockSize;
    /// A non-empty call stack was attached.
    bool hasCallStack = false;
    std::string file;
    std::string function;
};

inline ExceptionFacts FactsOf(const boost::exception& e)
{
    ExceptionFacts facts;
    facts.thrown = true;
    facts.memory = dynamic_cast<const Kelbrin::Core::MemoryException*>(&e) != nullptr;
    if (const std::string* description = boost::get_error_info<Kelbrin::TagDescription>(e)) {
        facts.description = *description;
    }
    if (const std::uint64_t* size = boost::get_error_info<Kelbrin::Core::MemoryException::TagBlockSize>(e)) {
        facts.blockSize = *size;
    }
    const std::string* stack = boost::get_error_info<Kelbrin::TagCallStack>(e);
    facts.hasCallStack = stack && !stack->empty();
    if (const char* const* file = boost::get_error_info<boost::throw_file>(e)) facts.file = *file;
    if (const char* const* function = boost::get_error_info<boost::throw_function>(e)) facts.function = *function;
    return facts;
}

/// Runs `call` and reports the E it throws; `thrown` is false when it throws
/// nothing. Any other exception propagates and fails the test.
template <class E, class Call>
ExceptionFacts Catch(Call&& call)
{
    try {
        call();
    } catch (const E& e) {
        return FactsOf(e);
    }
    return ExceptionFacts();
}

/// The attached description, or "<no description>".
inline std::string Description(const boost::exception& e)
{
    const std::string* description = boost::get_error_info<Kelbrin::TagDescription>(e);
    return description ? *description : std::string("<no description>");
}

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

}  // namespace test_support
