// SPDX-License-Identifier: MIT
// ctest label: concurrency
// Stress tests of the library's shared state under many threads: log
// records from FFmpeg's frame-threaded decoding, the memory store with
// lockers cycling, picture dumps into one prefix and the FFmpeg lock. The
// TSan build runs this file.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/mem.h"

namespace {

// ---- Log records from decoder threads ----

// Puts FFmpeg's level and glog's verbosity back, whatever the test does.
class LogLevels {
public:
    LogLevels(int ffmpegLevel, int verbosity) : m_level(av_log_get_level()), m_verbosity(FLAGS_v)
    {
        av_log_set_level(ffmpegLevel);
        FLAGS_v = verbosity;
    }
    ~LogLevels()
    {
        FLAGS_v = m_verbosity;
        av_log_set_level(m_level);
    }
    LogLevels(const LogLevels&) = delete;
    LogLevels& operator=(const LogLevels&) = delete;

private:
    int m_level;
    int m_verbosity;
};

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct ContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The length of a record start at `at`, a level word, a space, a name and
// ": ", or 0 when there is none.
std::size_t RecordStartAt(const std::string& text, std::size_t at)
{
    static const char* const kLevels[] = {"PANIC",   "FATAL", "ERROR", "WARNING", "INFO",
                                          "VERBOSE", "DEBUG", "QUIET", "TRACE"};
    for (const char* level : kLevels) {
        const std::size_t length = std::strlen(level);
        if (text.compare(at, length, level) != 0 || at + length >= text.size() || text[at + length] != ' ') continue;
        std::size_t end = at + length + 1;
        const std::size_t nameStart = end;
        while (end < text.size() && text[end] != ' ' && text[end] != ':' && text[end] != '\n')
            ++end;
        if (end > nameStart && text.compare(end, 2, ": ") == 0) return end + 2 - at;
    }
    return 0;
}

// Decodes every video packet of `path` with `threads` frame threads and
// returns the number of pictures.
int DecodeWithFrameThreads(const std::string& path, int threads)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
    const std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return -1;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return -1;
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    const std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(context.get(), parameters);
    context->thread_count = threads;
    context->thread_type = FF_THREAD_FRAME;
    // Every picture logs a line, from the worker thread that decodes it.
    context->debug = FF_DEBUG_PICT_INFO;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return -1;

    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    int pictures = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++pictures;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context.get(), packet.get()) == 0) drain();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return pictures;
}

TEST(ConcurrentLogging, FrameThreadedDecodingWritesWholeRecords)
{
    media_fixtures::TempDir dir;
    media_fixtures::ClipOptions options;
    options.audio = false;
    options.seconds = 2;
    options.width = 320;
    options.height = 240;
    options.videoCodec = media_fixtures::HasEncoder("libx264") ? "libx264" : "mpeg4";
    const std::string clip = media_fixtures::MakeClip(dir.Path(), options);

    CapturingSink sink;
    const LogLevels levels(AV_LOG_DEBUG, 31);

    // Application threads log long messages of their own meanwhile, through
    // the same callback, spread over the decoding.
    constexpr int kLoggers = 4;
    constexpr int kMessages = 100;
    const std::string padding(300, 'x');
    std::vector<std::thread> loggers;
    for (int t = 0; t < kLoggers; ++t) {
        loggers.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i) {
                av_log(nullptr, AV_LOG_DEBUG, "app %d %d %s\n", t, i, padding.c_str());
                if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    const int pictures = DecodeWithFrameThreads(clip, 4);
    for (std::thread& logger : loggers)
        logger.join();
    EXPECT_EQ(pictures, 50);

    // A record is one level word, a name, ": " and one message: the start of
    // a second record inside it would mean that two were mixed.
    std::set<std::thread::id> threads;
    std::map<int, std::vector<int>> appMessages;
    for (const LogRecord& record : sink.Records()) {
        // glog drops the message's own line end.
        std::string text = record.text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::size_t start = RecordStartAt(text, 0);
        ASSERT_GT(start, 0u) << text;
        for (std::size_t at = start; at < text.size(); ++at)
            ASSERT_EQ(RecordStartAt(text, at), 0u) << text;
        int t = -1, i = -1;
        if (std::sscanf(text.c_str(), "DEBUG Global: app %d %d", &t, &i) == 2) {
            EXPECT_EQ(text, "DEBUG Global: app " + std::to_string(t) + " " + std::to_string(i) + " " + padding);
            appMessages[t].push_back(i);
        } else {
            threads.insert(record.thread);
        }
    }
    // The decoder logged from its worker threads, not only from this one.
    EXPECT_GE(threads.size(), 2u);
    // Each application message arrived once, whole and in its thread's order.
    ASSERT_EQ(appMessages.size(), static_cast<size_t>(kLoggers));
    for (const auto& entry : appMessages) {
        std::vector<int> expected(kMessages);
        for (int i = 0; i < kMessages; ++i)
            expected[i] = i;
        EXPECT_EQ(entry.second, expected) << "logger " << entry.first;
    }
}

// ---- The memory store ----

// 16 threads: each runs cycles in which it holds a MemLocker on its own
// MemStat and allocates and frees blocks of a size only it uses; between
// cycles it allocates and frees blocks of a second size of its own without a
// locker, which whoever holds a locker then may be charged for.
TEST(ConcurrentStore, CountersAddUpWhileLockersCycle)
{
    constexpr int kThreads = 16;
    constexpr int kCycles = 40;
    constexpr int kBlocksPerCycle = 8;
    constexpr int kFreeBlocks = 12;
    // Sizes no other code in this process asks the store for.
    const auto lockedSize = [](int t) { return static_cast<std::uint32_t>(70001 + t); };
    const auto freeSize = [](int t) { return static_cast<std::uint32_t>(70101 + t); };

    FFStorage& store = FFStorage::Instance();
    const std::uint64_t bytesBefore = store.BytesInUse();
    const MemSizeCounts historyBefore = store.AllocationsBySize();
    const MemSizeCounts liveBefore = store.LiveBlocksBySize();

    std::vector<std::unique_ptr<MemStat>> stats;
    for (int t = 0; t < kThreads; ++t)
        stats.push_back(std::make_unique<MemStat>(("thread " + std::to_string(t)).c_str()));
    std::atomic<int> holders{0};
    std::atomic<int> maxHolders{0};
    std::atomic<bool> corrupted{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<void*> blocks;
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                {
                    MemLocker locker(*stats[t], "stress");
                    const int inside = ++holders;
                    int seen = maxHolders.load();
                    while (inside > seen && !maxHolders.compare_exchange_weak(seen, inside)) {
                    }
                    for (int i = 0; i < kBlocksPerCycle; ++i) {
                        void* p = callback_alloc(lockedSize(t));
                        std::memset(p, t, lockedSize(t));
                        blocks.push_back(p);
                    }
                    for (void* p : blocks) {
                        if (static_cast<unsigned char*>(p)[lockedSize(t) - 1] != t) corrupted = true;
                        callback_free(p);
                    }
                    blocks.clear();
                    --holders;
                }
                for (int i = 0; i < kFreeBlocks; ++i)
                    blocks.push_back(callback_realloc(nullptr, freeSize(t)));
                for (void* p : blocks)
                    callback_free(p);
                blocks.clear();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(corrupted.load());
    EXPECT_EQ(maxHolders.load(), 1) << "two lockers were active at once";
    EXPECT_EQ(store.BytesInUse(), bytesBefore);
    EXPECT_EQ(store.LiveBlocksBySize(), liveBefore);

    const MemSizeCounts history = store.AllocationsBySize();
    std::map<std::uint32_t, std::uint64_t> chargedFree;
    for (int t = 0; t < kThreads; ++t) {
        const auto before = [&](std::uint32_t size) {
            const auto it = historyBefore.find(size);
            return it == historyBefore.end() ? 0 : it->second;
        };
        EXPECT_EQ(history.at(lockedSize(t)) - before(lockedSize(t)), std::uint64_t(kCycles) * kBlocksPerCycle);
        EXPECT_EQ(history.at(freeSize(t)) - before(freeSize(t)), std::uint64_t(kCycles) * kFreeBlocks);

        // Everything of its own size was charged to its own record and freed
        // again; the record's totals match its per-size counts.
        const MemStat& stat = *stats[t];
        const MemSizeCounts charged = stat.AllocationsBySize();
        EXPECT_EQ(charged.at(lockedSize(t)), std::uint64_t(kCycles) * kBlocksPerCycle);
        std::uint64_t total = 0;
        for (const auto& entry : charged) {
            total += entry.second;
            // Other threads' locked sizes are charged to their own records.
            const bool someonesFree = entry.first >= freeSize(0) && entry.first <= freeSize(kThreads - 1);
            EXPECT_TRUE(entry.first == lockedSize(t) || someonesFree) << "charged for size " << entry.first;
            if (someonesFree) chargedFree[entry.first] += entry.second;
        }
        EXPECT_EQ(stat.Allocations(), total);
        EXPECT_EQ(stat.LiveBlocksBySize().count(lockedSize(t)), 0u);
    }
    // An unlocked allocation is charged to at most one record.
    for (const auto& entry : chargedFree)
        EXPECT_LE(entry.second, std::uint64_t(kCycles) * kFreeBlocks);
}

// ---- Picture dumps ----

TEST(ConcurrentDumps, SixteenThreadsNumberOnePrefixWithoutGapsOrRepeats)
{
    media_fixtures::TempDir dir;
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 8;
    frame->height = 6;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        std::memset(frame->data[plane], 100 + plane, frame->linesize[plane] * (plane ? 3 : 6));
    }

    constexpr int kThreads = 16;
    constexpr int kDumps = 25;
    const std::string prefix = dir.File("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kDumps; ++i)
                AVFrame_SaveToBmp(8, 6, frame.get(), prefix);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::string> expected;
    for (int n = 0; n < kThreads * kDumps; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "shared_%03d_key=%d.bmp", n,
                      Kelbrin::Proc::compat::IsKeyFrame(frame.get()) ? 1 : 0);
        expected.insert(name);
    }
    EXPECT_EQ(media_fixtures::FilesIn(dir.Path()), expected);
}

// ---- The FFmpeg lock ----

TEST(ConcurrentFfmpegLock, HoldersExcludeEachOther)
{
    constexpr int kThreads = 16;
    constexpr int kRounds = 500;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Guarded by the FFmpeg lock alone; TSan reports any unguarded access.
    long long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto lock = g_FFMPEG_Initializer.GetLock();
                if (++inside != 1) overlapped = true;
                // A copy keeps the lock; it is released with the last one.
                auto copy = lock;
                lock.reset();
                ++counter;
                if (i % 50 == 0) std::this_thread::yield();
                --inside;
                copy.reset();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
}

// ---- Sleepers on the store lock ----

// One thread holds the store lock through long reallocs (copies of 64 MB)
// while 8 others keep allocating and freeing: they spin out their turn, fall
// asleep on the lock and must every one be woken again; afterwards every
// counter is as the pairs and the reallocs left it.
TEST(ConcurrentStore, ThreadsAsleepOnTheStoreLockAreAllWoken)
{
    constexpr int kThreads = 8;
    constexpr int kReallocs = 4;
    constexpr std::uint32_t kBig = 64u << 20;
    // Sizes no other code in this process asks the store for.
    const auto pairSize = [](int t) { return static_cast<std::uint32_t>(70201 + t); };

    FFStorage& store = FFStorage::Instance();
    const std::uint64_t bytesBefore = store.BytesInUse();
    const MemSizeCounts liveBefore = store.LiveBlocksBySize();
    const MemSizeCounts historyBefore = store.AllocationsBySize();

    void* big = callback_alloc(kBig);
    ASSERT_NE(big, nullptr);
    std::memset(big, 7, kBig);

    std::atomic<int> running{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<std::uint64_t> pairs(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++running;
            // Pairs before, during and after the reallocs.
            while (!stop.load() || pairs[t] < 1000) {
                void* p = callback_alloc(pairSize(t));
                if (!p) {
                    failed = true;
                    return;
                }
                static_cast<unsigned char*>(p)[pairSize(t) - 1] = 1;
                callback_free(p);
                ++pairs[t];
            }
        });
    }
    while (running.load() < kThreads)
        std::this_thread::yield();
    for (int round = 1; round <= kReallocs; ++round) {
        big = callback_realloc(big, kBig - round);
        ASSERT_NE(big, nullptr);
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(failed.load());
    EXPECT_EQ(static_cast<unsigned char*>(big)[0], 7);
    EXPECT_EQ(static_cast<unsigned char*>(big)[kBig - kReallocs - 1], 7);
    callback_free(big);
    EXPECT_EQ(store.BytesInUse(), bytesBefore);
    EXPECT_EQ(store.LiveBlocksBySize(), liveBefore);
    const MemSizeCounts history = store.AllocationsBySize();
    for (int t = 0; t < kThreads; ++t) {
        const auto before = historyBefore.find(pairSize(t));
        EXPECT_EQ(history.at(pairSize(t)), pairs[t] + (before == historyBefore.end() ? 0 : before->second));
    }
    EXPECT_EQ(history.at(kBig - kReallocs),
              historyBefore.count(kBig - kReallocs) ? historyBefore.at(kBig - kReallocs) + 1 : 1);
}

}  // namespace
