// SPDX-License-Identifier: MIT
// ctest label: concurrency
// GetCallStack: the text of each frame, frames in objects loaded later, and
// the memory that reading call stacks keeps.

#include <gtest/gtest.h>

#include <boost/stacktrace.hpp>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Fnd/Exception/CallStack.h"
#include "Fnd/Exception/Exception.h"

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        ++count;
    return count;
}

struct Captured {
    std::string ours;
    std::vector<std::string> boosts;
};

__attribute__((noinline)) void CaptureBoth(Captured& out)
{
    out.ours = Kelbrin::GetCallStack();
    const boost::stacktrace::stacktrace trace;
    for (const boost::stacktrace::frame& frame : trace)
        out.boosts.push_back(boost::stacktrace::to_string(frame));
    __asm__ volatile("");
}

}  // namespace

#ifdef FFWRAPPER_TEST_BOOST_BACKTRACE
// The text is what Boost.Stacktrace's libbacktrace back end prints for the
// same frames. Boost keeps a reader per thread, so this runs on a thread of
// its own. The first frame is the capturing function itself, one line apart.
TEST(CallStack, FramesReadAsBoostStacktracePrintsThem)
{
    Captured captured;
    std::thread([&] { CaptureBoth(captured); }).join();
    const std::vector<std::string> ours = Lines(captured.ours);
    ASSERT_EQ(captured.boosts.size(), ours.size()) << captured.ours;
    ASSERT_GE(ours.size(), 3u) << captured.ours;
    EXPECT_NE(std::string::npos, ours[0].find("CaptureBoth")) << ours[0];
    EXPECT_NE(std::string::npos, ours[0].find("CallStack_test.cpp:")) << ours[0];
    for (size_t i = 1; i < ours.size(); ++i)
        EXPECT_EQ("#" + std::to_string(i) + " " + captured.boosts[i], ours[i]);
}
#endif

namespace {

void CaptureInto(void* data)
{
    *static_cast<std::string*>(data) = Kelbrin::GetCallStack();
}

}  // namespace

TEST(CallStack, FramesInAnObjectLoadedLaterHaveFileAndLine)
{
    EXPECT_FALSE(Kelbrin::GetCallStack().empty());  // the reader has started
    void* plugin = dlopen(FFWRAPPER_CALLSTACK_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, plugin) << dlerror();
    using Call = void (*)(void (*)(void*), void*);
    const auto call = reinterpret_cast<Call>(dlsym(plugin, "CallStackPluginCall"));
    ASSERT_NE(nullptr, call);
    std::string texts[2];
    for (std::string& text : texts)
        call(CaptureInto, &text);
    dlclose(plugin);
    EXPECT_NE(std::string::npos, texts[0].find("CallStackPluginCall at ")) << texts[0];
    EXPECT_NE(std::string::npos, texts[0].find("CallStackPlugin.cpp:")) << texts[0];
    // The callback's and the plugin's frames have the same addresses both times.
    const std::vector<std::string> first = Lines(texts[0]);
    const std::vector<std::string> second = Lines(texts[1]);
    ASSERT_GE(first.size(), 2u);
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[1], second[1]);
}

// Every thread that throws reads the call stack once; what that keeps must
// not grow with the number of threads. A reader per thread costs hundreds of
// mappings each and exhausts the process's mapping limit in a few hundred
// threads.
TEST(CallStack, ThrowingFromManyShortLivedThreadsKeepsMappingsBounded)
{
    const auto throwOnce = [] {
        try {
            Kelbrin::ThrowWithStack(Kelbrin::Exception() << Kelbrin::TagDescription("thread failure"),
                                    BOOST_CURRENT_LOCATION);
        } catch (const Kelbrin::Exception& e) {
            const std::string* stack = boost::get_error_info<Kelbrin::TagCallStack>(e);
            EXPECT_TRUE(stack && !stack->empty());
        }
    };
    std::thread(throwOnce).join();  // the process-wide reader now exists
    const int before = MappingCount();
    for (int i = 0; i < 500; ++i) {
        std::thread(throwOnce).join();
        // Thread stacks, malloc arenas and a sanitizer's per-thread state are
        // pooled and reused: some slack for them, well below what one reader
        // costs.
        ASSERT_LE(MappingCount(), before + 128) << "after " << i + 1 << " threads";
    }
}
