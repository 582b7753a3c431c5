// SPDX-License-Identifier: MIT
// ctest label: concurrency
// FFmpeg's log reaches glog through the library's callback: filters, the
// routing table, names and truncation.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <glog/logging.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

using Record = LogRecord;

// An FFmpeg-style context: its first field points to its class.
struct FakeContext {
    const AVClass* avClass;
    const char* itemName;
};

const char* FakeItemName(void* ctx)
{
    return static_cast<FakeContext*>(ctx)->itemName;
}

AVClass MakeFakeClass()
{
    AVClass avClass{};
    avClass.class_name = "FakeClass";
    avClass.item_name = FakeItemName;
    avClass.version = LIBAVUTIL_VERSION_INT;
    return avClass;
}
const AVClass kFakeClass = MakeFakeClass();

class LogRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedLevel = av_log_get_level();
        m_savedVerbosity = FLAGS_v;
        FLAGS_v = 31;
    }
    void TearDown() override
    {
        FLAGS_v = m_savedVerbosity;
        av_log_set_level(m_savedLevel);
    }

    CapturingSink m_sink;
    int m_savedLevel = 0;
    int m_savedVerbosity = 0;
};

}  // namespace

TEST_F(LogRouting, RoutingTableFiltersAndNames)
{
    av_log_set_level(AV_LOG_TRACE);
    struct Case {
        int level;
        const char* name;  // nullptr: a context whose class gives no name; "-": no context
        const char* fmt;
        bool written;
        google::LogSeverity severity;
        std::string text;
    };
    const Case cases[] = {
        {AV_LOG_PANIC, "dec", "boom %d", true, google::GLOG_ERROR, "PANIC dec: boom 7"},
        {AV_LOG_FATAL, "dec", "boom %d", true, google::GLOG_ERROR, "FATAL dec: boom 7"},
        {AV_LOG_ERROR, "dec", "boom %d", true, google::GLOG_ERROR, "ERROR dec: boom 7"},
        {AV_LOG_WARNING, "dec", "boom %d", true, google::GLOG_WARNING, "WARNING dec: boom 7"},
        {AV_LOG_INFO, "dec", "boom %d", true, google::GLOG_INFO, "INFO dec: boom 7"},
        {AV_LOG_VERBOSE, "dec", "boom %d", true, google::GLOG_INFO, "VERBOSE dec: boom 7"},
        {AV_LOG_DEBUG, "dec", "boom %d", true, google::GLOG_INFO, "DEBUG dec: boom 7"},
        {AV_LOG_QUIET, "dec", "boom %d", true, google::GLOG_INFO, "QUIET dec: boom 7"},
        // Unnamed levels: no prefix and the class name, not the item name.
        {AV_LOG_TRACE, "dec", "boom %d", true, google::GLOG_INFO, "FakeClass: boom 7"},
        {20, "dec", "boom %d", true, google::GLOG_INFO, "FakeClass: boom 7"},
        {AV_LOG_TRACE, "-", "boom %d", true, google::GLOG_INFO, "Global: boom 7"},
        // Names.
        {AV_LOG_ERROR, "-", "boom %d", true, google::GLOG_ERROR, "ERROR Global: boom 7"},
        {AV_LOG_ERROR, nullptr, "boom %d", true, google::GLOG_ERROR, "ERROR Global: boom 7"},
        // Underflow from the MPEG demuxers is noise; only the exact names.
        {AV_LOG_ERROR, "mpeg", "buffer underflow i=%d", false, 0, ""},
        {AV_LOG_ERROR, "dvd", "underflow %d", false, 0, ""},
        {AV_LOG_ERROR, "mpegts", "buffer underflow i=%d", true, google::GLOG_ERROR,
         "ERROR mpegts: buffer underflow i=7"},
        {AV_LOG_ERROR, "mpeg", "buffer overflow %d", true, google::GLOG_ERROR, "ERROR mpeg: buffer overflow 7"},
        {AV_LOG_WARNING, "mpeg", "underflow %d", true, google::GLOG_WARNING, "WARNING mpeg: underflow 7"},
        // libvpx: errors and worse stay, the rest goes.
        {AV_LOG_ERROR, "libvpx", "vpx %d", true, google::GLOG_ERROR, "ERROR libvpx: vpx 7"},
        {AV_LOG_FATAL, "libvpx", "vpx %d", true, google::GLOG_ERROR, "FATAL libvpx: vpx 7"},
        {17, "libvpx", "vpx %d", false, 0, ""},
        {AV_LOG_WARNING, "libvpx", "vpx %d", false, 0, ""},
        {AV_LOG_INFO, "libvpx", "vpx %d", false, 0, ""},
        {AV_LOG_WARNING, "libvpxx", "vpx %d", true, google::GLOG_WARNING, "WARNING libvpxx: vpx 7"},
        // Known warnings, dropped only at warning level.
        {AV_LOG_WARNING, "swscaler", "deprecated pixel format used, make sure you did set range correctly\n%d", false,
         0, ""},
        {AV_LOG_INFO, "swscaler", "deprecated pixel format used, make sure you did set range correctly %d", true,
         google::GLOG_INFO, "INFO swscaler: deprecated pixel format used, make sure you did set range correctly 7"},
        {AV_LOG_WARNING, "swr", "clipping %d times. Please reduce gain.\n", false, 0, ""},
        {AV_LOG_WARNING, "swr", "clipping %d times.", true, google::GLOG_WARNING, "WARNING swr: clipping 7 times."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fmt) + " level " + std::to_string(c.level) + " name " + (c.name ? c.name : "null"));
        FakeContext ctx{&kFakeClass, c.name};
        void* avcl = (c.name && std::string(c.name) == "-") ? nullptr : &ctx;
        av_log(avcl, c.level, c.fmt, 7);
        const std::vector<Record> records = m_sink.Take();
        if (!c.written) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.severity, records[0].severity);
        EXPECT_EQ(c.text, records[0].text);
        EXPECT_EQ("Proc/Wrappers/FFWrapper/FFWrapper.cpp", records[0].file);
    }
}

TEST_F(LogRouting, ContextWithoutClassIsGlobal)
{
    const AVClass* noClass = nullptr;
    av_log(&noClass, AV_LOG_ERROR, "lost");
    const std::vector<Record> records = m_sink.Take();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("ERROR Global: lost", records[0].text);
}

TEST_F(LogRouting, FfmpegLevelExcludesBeforeRouting)
{
    av_log_set_level(AV_LOG_INFO);
    FakeContext ctx{&kFakeClass, "dec"};
    av_log(&ctx, AV_LOG_VERBOSE, "verbose");
    av_log(&ctx, AV_LOG_DEBUG, "debug");
    av_log(&ctx, AV_LOG_TRACE, "trace");
    EXPECT_TRUE(m_sink.Take().empty());
    av_log(&ctx, AV_LOG_INFO, "info");
    EXPECT_EQ(1u, m_sink.Take().size());
}

TEST_F(LogRouting, VerboseRowsNeedGlogVerbosity31)
{
    FakeContext ctx{&kFakeClass, "dec"};
    FLAGS_v = 30;
    av_log(&ctx, AV_LOG_INFO, "quiet here");
    av_log(&ctx, AV_LOG_ERROR, "still written");
    std::vector<Record> records = m_sink.Take();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("ERROR dec: still written", records[0].text);
}

TEST_F(LogRouting, LongMessagesAreCutAt1023Characters)
{
    const std::string longText(2000, 'x');
    FakeContext ctx{&kFakeClass, "d"};
    av_log(&ctx, AV_LOG_ERROR, "%s", longText.c_str());
    const std::vector<Record> records = m_sink.Take();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("ERROR d: " + longText.substr(0, 1023), records[0].text);
}

TEST_F(LogRouting, RecordsFromManyThreadsNeverInterleave)
{
    FakeContext ctx{&kFakeClass, "worker"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&ctx, t] {
            for (int i = 0; i < 200; ++i)
                av_log(&ctx, AV_LOG_WARNING, "thread %d message %d", t, i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<Record> records = m_sink.Take();
    ASSERT_EQ(1600u, records.size());
    std::vector<int> perThread(8, 0);
    for (const Record& record : records) {
        int t = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(record.text.c_str(), "WARNING worker: thread %d message %d", &t, &i)) << record.text;
        ASSERT_TRUE(t >= 0 && t < 8);
        EXPECT_EQ(perThread[t], i) << "records of one thread out of order";
        ++perThread[t];
    }
}

// ---- What a dropped message costs, and the log mutex ----

namespace {

// Every kind of message that is dropped before anything is formatted, with
// `arg` as the argument the format reads as a string.
void LogDropped(const char* arg)
{
    FakeContext any{&kFakeClass, "dec"};
    FakeContext mpeg{&kFakeClass, "mpeg"};
    FakeContext dvd{&kFakeClass, "dvd"};
    FakeContext vpx{&kFakeClass, "libvpx"};
    av_log(&any, AV_LOG_VERBOSE, "%s", arg);  // above FFmpeg's level
    av_log(&any, AV_LOG_TRACE, "%s", arg);
    av_log(&mpeg, AV_LOG_ERROR, "buffer underflow %s", arg);
    av_log(&dvd, AV_LOG_ERROR, "%s underflow", arg);
    av_log(&vpx, AV_LOG_WARNING, "%s", arg);
    av_log(&vpx, AV_LOG_INFO, "%s", arg);
    av_log(&any, AV_LOG_WARNING, "deprecated pixel format used, make sure you did set range correctly\n%s", arg);
    av_log(&any, AV_LOG_WARNING, "clipping %d times. Please reduce gain.\n%s", 3, arg);
}

// Reading this as a string crashes.
const char* const kUnreadable = reinterpret_cast<const char*>(16);

// A sink that holds the thread writing a record whose text contains "park"
// until Release(): that thread is then inside the log callback, holding the
// log mutex.
class ParkingSink : public google::LogSink {
public:
    ParkingSink() { google::AddLogSink(this); }
    ~ParkingSink() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity, const char*, const char*, int, const ::tm*, const char* message,
              size_t length) override
    {
        if (std::string(message, length).find("park") == std::string::npos) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_parked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    void WaitUntilParked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_parked; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_parked = false;
    bool m_released = false;
};

// Whether thread `tid` of this process is waiting in a futex call: blocked
// on a mutex.
bool WaitsOnFutex(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_futex;
}

// A hung child is ended by this watchdog, so a lock taken where none should
// be fails the death test instead of hanging the suite.
void Watchdog()
{
    alarm(30);
}

// The bodies of the children below: each ends the process, with 0 when
// the expectation holds.

[[noreturn]] void DropUnreadable()
{
    av_log_set_level(AV_LOG_INFO);
    LogDropped(kUnreadable);
    std::_Exit(0);
}

void WriteUnreadable()
{
    FakeContext any{&kFakeClass, "dec"};
    av_log(&any, AV_LOG_ERROR, "%s", kUnreadable);
}

[[noreturn]] void DropWhileAnotherWrites()
{
    Watchdog();
    av_log_set_level(AV_LOG_INFO);
    ParkingSink sink;
    FakeContext ctx{&kFakeClass, "dec"};
    std::thread writer([&] { av_log(&ctx, AV_LOG_ERROR, "park"); });
    sink.WaitUntilParked();
    LogDropped("readable");
    sink.Release();
    writer.join();
    std::_Exit(0);
}

[[noreturn]] void FormatWhileAnotherWrites()
{
    Watchdog();
    av_log_set_level(AV_LOG_INFO);
    FLAGS_v = 0;
    ParkingSink sink;
    FakeContext ctx{&kFakeClass, "dec"};
    std::thread writer([&] { av_log(&ctx, AV_LOG_ERROR, "park"); });
    sink.WaitUntilParked();
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    int formatted = -1;
    std::thread other([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        av_log(&ctx, AV_LOG_INFO, "info%n", &formatted);
        done = true;
    });
    // Until the other thread either blocks on a mutex or gets through.
    while (!done && !(tid != 0 && WaitsOnFutex(tid)))
        std::this_thread::yield();
    const bool waited = !done;
    sink.Release();
    writer.join();
    other.join();
    std::_Exit(waited && formatted == 4 ? 0 : 1);
}

// Logs through FFmpeg again from inside the callback, when it sees "outer".
class NestingSink : public google::LogSink {
public:
    NestingSink() { google::AddLogSink(this); }
    ~NestingSink() override { google::RemoveLogSink(this); }
    void send(google::LogSeverity, const char*, const char*, int, const ::tm*, const char* message,
              size_t length) override
    {
        if (std::string(message, length).find("outer") == std::string::npos) return;
        FakeContext ctx{&kFakeClass, "nested"};
        // A verbose row that is off: formatted under the mutex, written
        // nowhere, so glog is not entered again.
        av_log(&ctx, AV_LOG_INFO, "nested%n", &formatted);
    }
    int formatted = -1;
};

[[noreturn]] void LogFromInsideTheCallback()
{
    Watchdog();
    av_log_set_level(AV_LOG_INFO);
    FLAGS_v = 0;
    NestingSink sink;
    FakeContext ctx{&kFakeClass, "dec"};
    av_log(&ctx, AV_LOG_ERROR, "outer");
    std::_Exit(sink.formatted == 6 ? 0 : 1);
}

}  // namespace

// The filters look only at the format as FFmpeg passed it: a dropped message
// never reads its arguments. In a child, where a read would crash.
TEST(LogRoutingCost, DroppedMessagesAreNeverFormatted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DropUnreadable(), ::testing::ExitedWithCode(0), "");
    // The probe works: a message that is written reads the argument.
    EXPECT_DEATH(WriteUnreadable(), "");
}

// While one thread is inside the callback writing a record (holding the log
// mutex), dropped messages from another thread still return at once: they
// take no lock.
TEST(LogRoutingCost, DroppedMessagesTakeNoLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DropWhileAnotherWrites(), ::testing::ExitedWithCode(0), "");
}

// Records are written one at a time: a message for a disabled verbose row is
// still formatted under the log mutex, so it waits while another thread is
// writing a record.
TEST(LogRoutingCost, AMessageWaitsForTheRecordBeingWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FormatWhileAnotherWrites(), ::testing::ExitedWithCode(0), "");
}

// A thread inside the callback that logs through FFmpeg again (here from the
// application's sink) takes the log mutex a second time and goes on.
TEST(LogRoutingCost, ALogCallInsideTheCallbackDoesNotBlockItsThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LogFromInsideTheCallback(), ::testing::ExitedWithCode(0), "");
}
