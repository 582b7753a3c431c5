// SPDX-License-Identifier: MIT
// FFMpegLogCallback against FFmpeg's default log callback: a message that
// FFmpeg's level excludes, and a routed message that ends in a glog sink.

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <glog/logging.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

using LogCallback = void (*)(void*, int, const char*, va_list);

// Both sides receive their va_list the same way FFmpeg's av_log builds it.
__attribute__((noinline)) void Emit(LogCallback callback, void* avcl, int level, const char* fmt, ...)
{
    va_list vl;
    va_start(vl, fmt);
    callback(avcl, level, fmt, vl);
    va_end(vl);
}

AVClass MakeClass()
{
    AVClass c{};
    c.class_name = "bench";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass g_class = MakeClass();

// A logging context as FFmpeg passes one: its first field points to its class.
struct Context {
    const AVClass* avClass;
};
Context g_context{&g_class};

// Stands for the application's log: receives every record and drops it.
class NullSink : public google::LogSink {
public:
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override
    {
        benchmark::DoNotOptimize(message);
        benchmark::DoNotOptimize(length);
        m_records.fetch_add(1, std::memory_order_relaxed);
    }
    long Records() const { return m_records.load(); }

private:
    std::atomic<long> m_records{0};
};

NullSink& Sink()
{
    static NullSink* sink = [] {
        auto* s = new NullSink;
        google::AddLogSink(s);
        return s;
    }();
    return *sink;
}

int g_savedStderr = -1;
bool g_hadTz = false;
std::string g_savedTz;

// The default callback writes to stderr: send it to /dev/null for the run.
// The argument says whether TZ is set during the run (1) or unset (0): glog
// works out the UTC offset of every record with mktime, and glibc's mktime
// re-reads the time zone file on every call while TZ is unset.
void Prepare(const benchmark::State& state)
{
    Sink();
    std::fflush(stderr);
    g_savedStderr = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
    const char* tz = std::getenv("TZ");
    g_hadTz = tz != nullptr;
    g_savedTz = tz ? tz : "";
    if (state.range(0) == 1) {
        setenv("TZ", ":/etc/localtime", 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

void Restore(const benchmark::State&)
{
    std::fflush(stderr);
    if (g_savedStderr >= 0) {
        dup2(g_savedStderr, STDERR_FILENO);
        close(g_savedStderr);
        g_savedStderr = -1;
    }
    if (g_hadTz) {
        setenv("TZ", g_savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

void Log_Excluded(benchmark::State& state)
{
    bench::Describe(state, "av_log_default_callback, same message", 1.05);
    if (av_log_get_level() != AV_LOG_INFO) {
        state.SkipWithError("FFmpeg's log level is not the default");
        return;
    }
    const long before = Sink().Records();
    bench::RunPair(
        state, 4096, [](int i) { Emit(FFMpegLogCallback, &g_context, AV_LOG_DEBUG, "frame %d decoded\n", i); },
        [](int i) { Emit(av_log_default_callback, &g_context, AV_LOG_DEBUG, "frame %d decoded\n", i); });
    if (Sink().Records() != before) state.SkipWithError("an excluded message reached the log");
}
BENCHMARK(Log_Excluded)->UseManualTime();

void Log_Routed(benchmark::State& state)
{
    bench::Describe(state, "av_log_default_callback to /dev/null", 1.5);
    const long before = Sink().Records();
    bench::RunPair(
        state, 128,
        [](int i) { Emit(FFMpegLogCallback, &g_context, AV_LOG_WARNING, "frame %d: %s\n", i, "concealing 12 errors"); },
        [](int i) {
            Emit(av_log_default_callback, &g_context, AV_LOG_WARNING, "frame %d: %s\n", i, "concealing 12 errors");
        });
    // Every routed call must have become a record of the sink.
    if (Sink().Records() - before < static_cast<long>(state.iterations()) * 128) {
        state.SkipWithError("routed messages did not reach the glog sink");
    }
}
BENCHMARK(Log_Routed)
    ->ArgName("TZ_set")
    ->Arg(0)
    ->Arg(1)
    ->Setup(Prepare)
    ->Teardown(Restore)
    ->UseManualTime()
    ->Threads(1)
    ->Threads(8);

}  // namespace
