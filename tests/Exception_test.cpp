// SPDX-License-Identifier: MIT
// The exception family: hierarchy, tags, stack, location and cloning.

#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception_ptr.hpp>

#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Fnd/Exception/Exception.h"

using namespace Kelbrin;

namespace {

// The throwers here raise one exception each through ThrowWithStack, so the tests can see what
// that call attaches. The hierarchy test runs them through CaughtAs, once per class asked about;
// the other tests catch the exception themselves and read its Boost tags or its text. This
// template serves the classes that can be built without arguments. The thrower names are part of
// the checks: the recorded stack and throw location are searched for them, so a rename has to be
// repeated in the tests.
template <class E>
[[noreturn]] void ThrowFamily()
{
    ThrowWithStack(E() << TagDescription("family failure"), BOOST_CURRENT_LOCATION);
}

// MemoryException gets its text and size from the constructor, not from a streamed tag. The tests
// that catch it expect exactly "no memory" and 4096.
[[noreturn]] void ThrowMemory()
{
    ThrowWithStack(Core::MemoryException("no memory", 4096), BOOST_CURRENT_LOCATION);
}

[[noreturn]] void ThrowLogic()
{
    ThrowWithStack(std::logic_error("logic failure"), BOOST_CURRENT_LOCATION);
}

// Runs the thrower again on each call, so one call answers for one class only. Catching by const
// reference also matches classes derived from Catch, which is how a base shows up as true.
template <class Catch>
bool CaughtAs(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (const Catch&) {
        return true;
    } catch (...) {
        return false;
    }
    // Reached when the thrower returns normally. That counts as not caught, so a thrower that
    // stops throwing fails the std::exception check instead of passing unnoticed.
    return false;
}

// Filled by position. The flags are all bool, so two swapped columns would still compile; their
// order has to match the column list in the table below.
struct HierarchyCase {
    const char* name;
    std::function<void()> thrower;
    bool asException, asConf, asFormat, asCore, asMemory, asIO, asArgument, asProc, asEncoder, asParser, asFilter;
};

}  // namespace

TEST(ExceptionFamily, CatchClausesMatchTheClassTree)
{
    // A row sets the flag of the class itself and of its bases: FormatException sets Exception,
    // Conf and Format. A new class needs a row, a flag and an EXPECT_EQ in the loop.
    const HierarchyCase cases[] = {
        // name, thrower, Exception, Conf, Format, Core, Memory, IO, Argument, Proc, Encoder, Parser, Filter
        {"Exception", ThrowFamily<Exception>, true, false, false, false, false, false, false, false, false, false,
         false},
        {"ConfException", ThrowFamily<Conf::ConfException>, true, true, false, false, false, false, false, false, false,
         false, false},
        {"FormatException", ThrowFamily<Conf::FormatException>, true, true, true, false, false, false, false, false,
         false, false, false},
        {"CoreException", ThrowFamily<Core::CoreException>, true, false, false, true, false, false, false, false, false,
         false, false},
        {"MemoryException", ThrowMemory, true, false, false, true, true, false, false, false, false, false, false},
        {"IOException", ThrowFamily<Core::IOException>, true, false, false, true, false, true, false, false, false,
         false, false},
        {"ArgumentException", ThrowFamily<Core::ArgumentException>, true, false, false, true, false, false, true, false,
         false, false, false},
        {"ProcException", ThrowFamily<Proc::ProcException>, true, false, false, false, false, false, false, true, false,
         false, false},
        {"EncoderException", ThrowFamily<Proc::EncoderException>, true, false, false, false, false, false, false, true,
         true, false, false},
        {"ParserException", ThrowFamily<Proc::ParserException>, true, false, false, false, false, false, false, true,
         false, true, false},
        {"FilterException", ThrowFamily<Proc::FilterException>, true, false, false, false, false, false, false, true,
         false, false, true},
        {"logic_error", ThrowLogic, false, false, false, false, false, false, false, false, false, false, false},
    };
    for (const HierarchyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CaughtAs<std::exception>(c.thrower));
        // This holds for the logic_error row too, although std::logic_error has no such base:
        // ThrowWithStack has to throw a type that adds it.
        EXPECT_TRUE(CaughtAs<boost::exception>(c.thrower));
        EXPECT_EQ(c.asException, CaughtAs<Exception>(c.thrower));
        EXPECT_EQ(c.asConf, CaughtAs<Conf::ConfException>(c.thrower));
        EXPECT_EQ(c.asFormat, CaughtAs<Conf::FormatException>(c.thrower));
        EXPECT_EQ(c.asCore, CaughtAs<Core::CoreException>(c.thrower));
        EXPECT_EQ(c.asMemory, CaughtAs<Core::MemoryException>(c.thrower));
        EXPECT_EQ(c.asIO, CaughtAs<Core::IOException>(c.thrower));
        EXPECT_EQ(c.asArgument, CaughtAs<Core::ArgumentException>(c.thrower));
        EXPECT_EQ(c.asProc, CaughtAs<Proc::ProcException>(c.thrower));
        EXPECT_EQ(c.asEncoder, CaughtAs<Proc::EncoderException>(c.thrower));
        EXPECT_EQ(c.asParser, CaughtAs<Proc::ParserException>(c.thrower));
        EXPECT_EQ(c.asFilter, CaughtAs<Proc::FilterException>(c.thrower));
        // The standard logic errors are the only throws outside the family.
        EXPECT_NE(c.asException, CaughtAs<std::logic_error>(c.thrower));
    }
}

TEST(ExceptionFamily, DescriptionAndStackAreTagsNotWhat)
{
    try {
        ThrowFamily<Proc::FilterException>();
    } catch (const Proc::FilterException& e) {
        // The expected text is asked of std::exception because it differs between standard
        // libraries. The description must be reachable through its tag only.
        EXPECT_STREQ(std::exception().what(), e.what());
        const std::string* description = boost::get_error_info<TagDescription>(e);
        ASSERT_NE(nullptr, description);
        EXPECT_EQ("family failure", *description);
        const std::string* stack = boost::get_error_info<TagCallStack>(e);
        ASSERT_NE(nullptr, stack);
        EXPECT_NE(std::string::npos, stack->find("ThrowFamily"));
        // A tag that was not attached gives a null pointer, not an error.
        EXPECT_EQ(nullptr, boost::get_error_info<Core::MemoryException::TagBlockSize>(e));

        // get_error_info returns a pointer to the stored value, and the stored value is itself a C
        // string, hence the two levels.
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        const char* const* function = boost::get_error_info<boost::throw_function>(e);
        const int* line = boost::get_error_info<boost::throw_line>(e);
        ASSERT_TRUE(file && function && line);
        // The path is the one handed to the compiler, so this check depends on the build naming
        // the source relative to the project root.
        EXPECT_STREQ("tests/Exception_test.cpp", *file);
        EXPECT_NE(nullptr, std::strstr(*function, "ThrowFamily"));
        EXPECT_GT(*line, 0);

        // The report prints tag types by name next to their values, so renaming a tag type changes
        // this text.
        const std::string report = boost::diagnostic_information(e);
        EXPECT_NE(std::string::npos, report.find("Kelbrin::TagDescription"));
        EXPECT_NE(std::string::npos, report.find("family failure"));
        EXPECT_NE(std::string::npos, report.find("Kelbrin::TagCallStack"));
        return;
    }
    // The catch block returns, so this line is reached only when nothing was thrown.
    FAIL() << "nothing thrown";
}

TEST(ExceptionFamily, MemoryExceptionCarriesItsBlockSize)
{
    try {
        ThrowMemory();
    } catch (const Core::MemoryException& e) {
        const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
        ASSERT_NE(nullptr, size);
        EXPECT_EQ(4096u, *size);
        ASSERT_NE(nullptr, boost::get_error_info<TagDescription>(e));
        EXPECT_EQ("no memory", *boost::get_error_info<TagDescription>(e));
        EXPECT_EQ(nullptr, boost::get_error_info<Core::MemoryException::TagFrameWidth>(e));
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ExceptionFamily, TagsOnIOExceptionDoNotIncludeBlockSize)
{
    try {
        ThrowFamily<Core::IOException>();
    } catch (const Core::IOException& e) {
        EXPECT_EQ(nullptr, boost::get_error_info<Core::MemoryException::TagBlockSize>(e));
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ExceptionFamily, LogicErrorCarriesTheStackInItsMessage)
{
    try {
        ThrowLogic();
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        // rfind with position 0 can match at the start only, which makes it a prefix test. The
        // line feed separates the original message from the stack that follows it.
        ASSERT_EQ(0u, what.rfind("logic failure\n", 0)) << what;
        EXPECT_NE(std::string::npos, what.find("ThrowLogic"));
        // std::logic_error and boost::exception are unrelated types, so only a dynamic cast can
        // cross from one to the other within the thrown object.
        const boost::exception* asBoost = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(nullptr, asBoost);
        EXPECT_EQ(nullptr, boost::get_error_info<TagCallStack>(*asBoost));
        EXPECT_EQ(nullptr, boost::get_error_info<TagDescription>(*asBoost));
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_function>(*asBoost));
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ExceptionFamily, AddStackReturnsTheSameFamilyObject)
{
    const Proc::ParserException e;
    // Tags can be attached to a const Boost exception, so the family overload marks the object in
    // place and hands back the same address.
    const Proc::ParserException& result = AddStack(e);
    EXPECT_EQ(&e, &result);
    EXPECT_NE(nullptr, boost::get_error_info<TagCallStack>(e));

    const std::runtime_error plain("runtime");
    // A plain standard exception has nowhere to hold a tag. The result is a new object with the
    // stack appended to its text, and the source keeps its own.
    const std::runtime_error copy = AddStack(plain);
    EXPECT_STREQ("runtime", plain.what());
    EXPECT_EQ(0u, std::string(copy.what()).rfind("runtime\n", 0));
}

TEST(ExceptionFamily, ClonedAndRethrownOnAnotherThreadKeepsItsTags)
{
    boost::exception_ptr captured;
    try {
        ThrowMemory();
    } catch (...) {
        captured = boost::current_exception();
    }
    ASSERT_TRUE(captured);

    bool sawTags = false;
    // An exception that leaves a thread function ends the process, so the lambda catches
    // everything and reports through sawTags. The flag is read only after join, which orders the
    // two threads.
    std::thread other([&] {
        try {
            boost::rethrow_exception(captured);
        } catch (const Core::MemoryException& e) {
            const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
            const std::string* description = boost::get_error_info<TagDescription>(e);
            sawTags = size && *size == 4096 && description && *description == "no memory" &&
                      boost::get_error_info<TagCallStack>(e) != nullptr;
        } catch (...) {
        }
    });
    other.join();
    EXPECT_TRUE(sawTags);

    std::exception_ptr standard;
    try {
        ThrowFamily<Conf::FormatException>();
    } catch (...) {
        standard = std::current_exception();
    }
    std::thread again([&] {
        try {
            std::rethrow_exception(standard);
        } catch (const Conf::FormatException& e) {
            sawTags = boost::get_error_info<TagDescription>(e) != nullptr;
        } catch (...) {
            // sawTags is still true from the first half, so the failure path has to clear it.
            sawTags = false;
        }
    });
    again.join();
    EXPECT_TRUE(sawTags);
}
