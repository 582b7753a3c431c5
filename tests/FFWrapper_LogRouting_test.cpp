// FFmpeg's log reaches glog through the library's callback: filters, the
// routing table, names and truncation.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <glog/logging.h>

#include <cstdio>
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
