#include "Batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileReport.h"
#include "Input.h"
#include "Json.h"

namespace inspect {

namespace {

constexpr const char* kProgram = "ffwrapper-inspect";

ExitCode InspectOne(const std::string& file, const Options& options, std::ostream& out, std::ostream& err,
                    std::int64_t& bytesRead)
{
    try {
        const Source source = FileSource(file, options.failRange);
        if (options.compare && !source.seekable) {
            throw ToolError(ExitCode::Usage, "--compare reads FILE twice, and '" + file + "' is a pipe");
        }
        return Inspect(source, options, out, err, &bytesRead);
    } catch (const ToolError& e) {
        err << kProgram << ": " << e.what() << "\n";
        if (options.json) out << FailureJson(file, static_cast<int>(e.Code()), e.what()).dump() << "\n";
        return e.Code();
    } catch (const std::exception& e) {
        const std::string text = "internal error: " + ErrorText(e);
        err << kProgram << ": " << text << "\n";
        if (options.json) out << FailureJson(file, static_cast<int>(ExitCode::Internal), text).dump() << "\n";
        return ExitCode::Internal;
    }
}

struct Slot {
    std::ostringstream out;
    std::ostringstream err;
    ExitCode code = ExitCode::Ok;
    std::int64_t bytesRead = 0;
    bool done = false;
};

}  // namespace

ExitCode Worse(ExitCode a, ExitCode b)
{
    if (a == ExitCode::Internal || b == ExitCode::Internal) return ExitCode::Internal;
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

ExitCode InspectFiles(const Options& options, std::ostream& out, std::ostream& err)
{
    const std::size_t count = options.files.size();
    if (count == 1) {
        std::int64_t bytesRead = 0;
        return InspectOne(options.files.front(), options, out, err, bytesRead);
    }

    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            Slot& slot = slots[i];
            slot.out << (options.json ? "" : "==> " + options.files[i] + " <==\n");
            const ExitCode code = InspectOne(options.files[i], options, slot.out, slot.err, slot.bytesRead);
            if (!options.json) slot.out << "\n";
            std::lock_guard<std::mutex> lock(mutex);
            slot.code = code;
            slot.done = true;
            finished.notify_one();
        }
    };
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(options.jobs), count);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < threads; ++i)
        workers.emplace_back(work);

    const bool terminal = ::isatty(STDERR_FILENO);
    ExitCode worst = ExitCode::Ok;
    std::size_t doneCount = 0;
    std::int64_t bytes = 0;
    for (std::size_t printed = 0; printed < count;) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return slots[printed].done; });
        lock.unlock();
        // Reports go out in the order given, each whole.
        Slot& slot = slots[printed];
        if (terminal) std::fprintf(stderr, "\r%60s\r", "");
        out << slot.out.str();
        out.flush();
        err << slot.err.str();
        err.flush();
        worst = Worse(worst, slot.code);
        ++printed;
        lock.lock();
        doneCount = 0;
        bytes = 0;
        for (const Slot& s : slots) {
            if (!s.done) continue;
            ++doneCount;
            bytes += s.bytesRead;
        }
        lock.unlock();
        if (terminal && printed < count) {
            std::fprintf(stderr, "inspected %zu of %zu files, %lld bytes read", doneCount, count,
                         static_cast<long long>(bytes));
            std::fflush(stderr);
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    return worst;
}

}  // namespace inspect
