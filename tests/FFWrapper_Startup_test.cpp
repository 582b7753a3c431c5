// SPDX-License-Identifier: MIT
// ctest label: concurrency
// Start-up: the pixel-format check, the FFmpeg lock and the lock-manager
// callback.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <boost/exception/get_error_info.hpp>
#include <boost/thread/exceptions.hpp>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Conf/Int/Formats.h"
#include "FailingNew.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

using Kelbrin::PixFmtDescription;

namespace {

// Swaps the host's records for the test and puts them back afterwards.
class RecordsSwap {
public:
    // The copy is taken before a test spoils anything, and the destructor puts it back even when a
    // failed ASSERT or an exception leaves the scope early, so later tests see the host's table.
    RecordsSwap() : m_saved(PixFmtDescription::s_pixelFormatRecords) {}
    ~RecordsSwap() { PixFmtDescription::s_pixelFormatRecords = m_saved; }
    // Returns a reference into the live table, so a write through it is what the next check reads.
    // A missing format throws, so a case cannot pass or fail with nothing spoiled.
    PixFmtDescription& Record(Kelbrin::PixFmt fmt)
    {
        for (PixFmtDescription& r : PixFmtDescription::s_pixelFormatRecords) {
            if (r.m_pixFmt == fmt) return r;
        }
        throw std::runtime_error("no such record");
    }

private:
    std::vector<PixFmtDescription> m_saved;
};

// Empty string when the check passes, else what() of the logic error.
std::string RunCheck()
{
    try {
        g_FFMPEG_Initializer.CheckPixFmtDescriptions();
    } catch (const std::logic_error& e) {
        // std::logic_error and boost::exception are unrelated bases, so only a run-time cross-cast
        // can get from one to the other. It gives null when the exception was thrown without
        // Boost's part.
        const boost::exception* location = dynamic_cast<const boost::exception*>(&e);
        EXPECT_NE(nullptr, location);
        if (location) {
            // get_error_info returns a pointer to the stored value, or null when that value was
            // not attached; hence the double pointer and the null test before it is followed.
            const char* const* file = boost::get_error_info<boost::throw_file>(*location);
            const char* const* function = boost::get_error_info<boost::throw_function>(*location);
            EXPECT_TRUE(file && std::strcmp(*file, "Proc/Wrappers/FFWrapper/FFWrapper.cpp") == 0);
            // A substring match, because the recorded function text can hold the whole signature
            // and not just the name.
            EXPECT_TRUE(function && std::strstr(*function, "CheckPixFmtDescriptions"));
        }
        return e.what();
    }
    return std::string();
}

}  // namespace

TEST(PixFmtCheck, HostRecordsCoverEveryFfmpegDescriptorAndAgree)
{
    EXPECT_EQ(Kelbrin::PIX_FMT_NONE, PixFmtDescription::s_pixelFormatRecords.front().m_pixFmt);
    for (int fmt = 0; fmt < AV_PIX_FMT_NB; ++fmt) {
        if (!av_pix_fmt_desc_get(static_cast<AVPixelFormat>(fmt))) continue;
        // The cast relies on both enums using the same numbers for the same formats.
        EXPECT_NE(nullptr, PixFmtDescription::Find(static_cast<Kelbrin::PixFmt>(fmt)))
            << av_get_pix_fmt_name(static_cast<AVPixelFormat>(fmt));
    }
    EXPECT_EQ("", RunCheck());
}

TEST(PixFmtCheck, DisagreementsThatFailLoading)
{
    struct Case {
        const char* what;
        void (*spoil)(PixFmtDescription&);
    };
    // The flag cases flip a bit with ^= instead of setting it, so the record ends up different
    // whichever value it had.
    const Case cases[] = {
        {"alpha bit only", [](PixFmtDescription& r) { r.m_flags ^= PixFmtDescription::FLAG_ALPHA; }},
        {"planar bit", [](PixFmtDescription& r) { r.m_flags ^= PixFmtDescription::FLAG_PLANAR; }},
        {"rgb bit", [](PixFmtDescription& r) { r.m_flags ^= PixFmtDescription::FLAG_RGB; }},
        {"components", [](PixFmtDescription& r) { r.m_components += 1; }},
        {"horizontal shift", [](PixFmtDescription& r) { r.m_chromaShiftW += 1; }},
        {"vertical shift", [](PixFmtDescription& r) { r.m_chromaShiftH += 1; }},
        {"no FFmpeg descriptor", [](PixFmtDescription& r) { r.m_pixFmt = static_cast<Kelbrin::PixFmt>(9999); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so its destructor repairs the table before the next case
        // spoils it.
        RecordsSwap swap;
        c.spoil(swap.Record(Kelbrin::PIX_FMT_RGBA));
        const std::string what = RunCheck();
        // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
        // match, npos otherwise. The size check after it demands some detail behind the heading.
        EXPECT_EQ(0u, what.rfind("Bad pixel format descriptions\n", 0)) << what;
        EXPECT_GT(what.size(), std::strlen("Bad pixel format descriptions\n"));
    }
}

TEST(PixFmtCheck, DifferencesTheCheckDoesNotRead)
{
    struct Case {
        const char* what;
        void (*spoil)(RecordsSwap&);
    };
    // Format 9999 fails the check on the RGBA record in the test above but must pass here on the
    // first one, which shows that the check skips that record.
    const Case cases[] = {
        {"first record",
         [](RecordsSwap&) {
             PixFmtDescription& first = PixFmtDescription::s_pixelFormatRecords.front();
             first.m_components = 9;
             first.m_flags = 0xff;
             first.m_pixFmt = static_cast<Kelbrin::PixFmt>(9999);
         }},
        {"unread byte", [](RecordsSwap& s) { s.Record(Kelbrin::PIX_FMT_YUV420P).m_reserved = 0x5a; }},
        {"flag bit 0", [](RecordsSwap& s) { s.Record(Kelbrin::PIX_FMT_YUV420P).m_flags |= 1u; }},
        {"high flag bits", [](RecordsSwap& s) { s.Record(Kelbrin::PIX_FMT_YUV420P).m_flags |= 0xf0u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordsSwap swap;
        c.spoil(swap);
        EXPECT_EQ("", RunCheck());
    }
}

TEST(PixFmtCheck, ASecondInitializerFailsOnABadTable)
{
    RecordsSwap swap;
    swap.Record(Kelbrin::PIX_FMT_GRAY).m_components = 3;
    // The constructor runs the check itself, so one wrong component count is enough to keep the
    // object from being built.
    EXPECT_THROW(FFMPEG_Initializer second, std::logic_error);
}

TEST(FfmpegLock, SecondThreadWaitsForTheLastCopyOfTheHandle)
{
    auto first = g_FFMPEG_Initializer.GetLock();
    // Copied before the thread starts, so the lock is held without a gap until both handles are
    // reset.
    auto copy = first;
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        auto mine = g_FFMPEG_Initializer.GetLock();
        acquired = true;
    });
    first.reset();
    // With the lock held, the flag stays false however long the thread takes, so a slow machine
    // cannot make this fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load()) << "the lock was released while a copy of the handle lived";
    // Must come before the join: the thread waits for this handle, and joining first would hang.
    copy.reset();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(LockManagerCallback, Protocol)
{
    // A null slot is refused whatever the operation, including the numbers 4 to 7 that AVLockOp
    // does not define.
    for (int op = 0; op <= 7; ++op) {
        EXPECT_EQ(-1, my_lockmgr_cb(nullptr, static_cast<AVLockOp>(op))) << op;
    }

    // Given a real slot, an unknown operation returns 0 and leaves the value alone. The address is
    // only compared, never followed.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(0, my_lockmgr_cb(&untouched, static_cast<AVLockOp>(7)));
    EXPECT_EQ(reinterpret_cast<void*>(0x1234), untouched);

    // Not a mutex address: creation has to overwrite the old value without using it.
    void* mutex = reinterpret_cast<void*>(0x1);
    ASSERT_EQ(0, my_lockmgr_cb(&mutex, AV_LOCK_CREATE));
    ASSERT_NE(nullptr, mutex);
    ASSERT_EQ(0, my_lockmgr_cb(&mutex, AV_LOCK_OBTAIN));
    std::atomic<bool> got{false};
    std::thread other([&] {
        my_lockmgr_cb(&mutex, AV_LOCK_OBTAIN);
        got = true;
        my_lockmgr_cb(&mutex, AV_LOCK_RELEASE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    EXPECT_EQ(0, my_lockmgr_cb(&mutex, AV_LOCK_RELEASE));
    other.join();
    EXPECT_TRUE(got.load());

    // Kept for comparison only; once destroyed, the value must not be used as a mutex again.
    void* const before = mutex;
    EXPECT_EQ(0, my_lockmgr_cb(&mutex, AV_LOCK_DESTROY));
    EXPECT_EQ(before, mutex) << "destroy keeps the stored value";

    // A null mutex inside a valid slot is accepted with 0, unlike the null slot above, which gives
    // -1.
    void* none = nullptr;
    EXPECT_EQ(0, my_lockmgr_cb(&none, AV_LOCK_DESTROY));
    EXPECT_EQ(nullptr, none);
}

// A lock that fails is reported by throwing Boost's lock error, with the
// error number; an error-checking mutex refuses a second lock by its owner.
TEST(LockManagerCallback, ObtainThatFailsThrowsLockError)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t checking;
    ASSERT_EQ(0, pthread_mutex_init(&checking, &attributes));
    pthread_mutexattr_destroy(&attributes);
    // The slot holds a plain pthread mutex that the callback did not create, so the test destroys
    // it itself and never passes AV_LOCK_DESTROY.
    void* mutex = &checking;
    ASSERT_EQ(0, my_lockmgr_cb(&mutex, AV_LOCK_OBTAIN));
    try {
        my_lockmgr_cb(&mutex, AV_LOCK_OBTAIN);
        ADD_FAILURE() << "a refused lock was reported as taken";
    } catch (const boost::lock_error& e) {
        EXPECT_EQ(EDEADLK, e.code().value());
    }
    EXPECT_EQ(&checking, mutex);
    // Still held once: the refused lock changed nothing.
    EXPECT_EQ(EBUSY, pthread_mutex_trylock(&checking));
    // One release must free it, as only one of the two locks succeeded; the trylock after it then
    // returns 0.
    EXPECT_EQ(0, my_lockmgr_cb(&mutex, AV_LOCK_RELEASE));
    EXPECT_EQ(0, pthread_mutex_trylock(&checking));
    pthread_mutex_unlock(&checking);
    pthread_mutex_destroy(&checking);
}

// A creation that cannot allocate leaves the exception and a null pointer,
// never the caller's old value.
TEST(LockManagerCallback, CreateThatFailsLeavesThePointerNull)
{
    // A non-null start value tells a slot that was set to null from one that was never written.
    void* mutex = reinterpret_cast<void*>(0x1);
    bool threw = false;
    // Armed right before the call, so that the creation's first allocation is the one to fail.
    FailingNew::FailNth(1);
    try {
        my_lockmgr_cb(&mutex, AV_LOCK_CREATE);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    EXPECT_TRUE(FailingNew::Disarm()) << "the creation allocated nothing";
    EXPECT_TRUE(threw);
    EXPECT_EQ(nullptr, mutex);
    if (threw) return;
    // Reached only if nothing was thrown; null and the start value are left out because neither is
    // a mutex to destroy.
    if (mutex && mutex != reinterpret_cast<void*>(0x1)) my_lockmgr_cb(&mutex, AV_LOCK_DESTROY);
}
