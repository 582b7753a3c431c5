// SPDX-License-Identifier: MIT
// Unloading the library must leave FFmpeg's log usable: the callback is taken
// back before the mutex it locks is destroyed.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `body` with stderr redirected to a file and returns what was written.
template <class Body>
std::string CaptureStderr(Body body)
{
    char path[] = "/tmp/ffwrapper-unload-XXXXXX";
    const int fd = mkstemp(path);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return text;
}

bool IsLoaded()
{
    void* handle = dlopen(FFWRAPPER_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace

TEST(Unload, LogAfterUnloadGoesToFfmpegsDefaultCallback)
{
    ASSERT_FALSE(IsLoaded());
    void* handle = dlopen(FFWRAPPER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();

    const std::string routed = CaptureStderr([] { av_log(nullptr, AV_LOG_ERROR, "while loaded\n"); });
    EXPECT_NE(std::string::npos, routed.find("FFWrapper.cpp")) << routed;
    EXPECT_NE(std::string::npos, routed.find("ERROR Global: while loaded")) << routed;

    ASSERT_EQ(0, dlclose(handle));
    EXPECT_FALSE(IsLoaded()) << "dlclose kept the library loaded";

    const std::string plain = CaptureStderr([] { av_log(nullptr, AV_LOG_ERROR, "after unload\n"); });
    EXPECT_EQ(std::string::npos, plain.find("FFWrapper.cpp")) << plain;
    EXPECT_NE(std::string::npos, plain.find("after unload")) << plain;
}

TEST(Unload, RepeatedLoadUnloadWithLoggingThreadsBetweenCycles)
{
    for (int cycle = 0; cycle < 200; ++cycle) {
        void* handle = dlopen(FFWRAPPER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
        ASSERT_EQ(0, dlclose(handle));
        // FFmpeg keeps logging from other threads between cycles.
        std::thread logger([] {
            for (int i = 0; i < 20; ++i)
                av_log(nullptr, AV_LOG_DEBUG, "between cycles %d\n", i);
        });
        logger.join();
    }
    EXPECT_FALSE(IsLoaded());
}

TEST(Unload, CallbackInstalledByTheApplicationIsLeftAlone)
{
    static std::atomic<int> calls{0};
    void* handle = dlopen(FFWRAPPER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    av_log_set_callback([](void*, int, const char*, va_list) { ++calls; });
    ASSERT_EQ(0, dlclose(handle));
    const int before = calls.load();
    av_log(nullptr, AV_LOG_ERROR, "to the application\n");
    EXPECT_EQ(before + 1, calls.load());
    av_log_set_callback(av_log_default_callback);
}

// Unloading asks whether its callback is still FFmpeg's with a message that
// only that callback recognises; an application's callback that prints
// whatever it gets must have nothing to print.
TEST(Unload, AnApplicationCallbackSeesNoTextWhileTheLibraryUnloads)
{
    static std::vector<std::string> texts;
    texts.clear();
    void* handle = dlopen(FFWRAPPER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    av_log_set_callback([](void*, int, const char* fmt, va_list vl) {
        char text[1024];
        std::vsnprintf(text, sizeof text, fmt, vl);
        texts.push_back(text);
    });
    ASSERT_EQ(0, dlclose(handle));
    av_log_set_callback(av_log_default_callback);
    for (const std::string& text : texts) {
        EXPECT_EQ("", text);
    }
}
