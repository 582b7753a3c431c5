// SPDX-License-Identifier: MIT
#pragma once

// Helpers for the codec identity tests: what a thrown FormatException carried.

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <string>

#include "Fnd/Exception/Exception.h"

namespace codec_test {

struct CaughtFormatException {
    bool thrown = false;
    std::string description;
    bool hasCallStack = false;
    std::string file;
    std::string function;
};

// Runs `call` and reports the Conf::FormatException it throws, if any; any
// other exception propagates and fails the test.
template <class Call>
CaughtFormatException CatchFormatException(Call&& call)
{
    CaughtFormatException caught;
    try {
        call();
    } catch (const Kelbrin::Conf::FormatException& e) {
        caught.thrown = true;
        if (const std::string* description = boost::get_error_info<Kelbrin::TagDescription>(e)) {
            caught.description = *description;
        }
        const std::string* stack = boost::get_error_info<Kelbrin::TagCallStack>(e);
        caught.hasCallStack = stack && !stack->empty();
        if (const char* const* file = boost::get_error_info<boost::throw_file>(e)) caught.file = *file;
        if (const char* const* function = boost::get_error_info<boost::throw_function>(e)) {
            caught.function = *function;
        }
    }
    return caught;
}

}  // namespace codec_test
