// SPDX-License-Identifier: MIT
#include "Batch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileReport.h"
#include "Input.h"
#include "Json.h"
#include "Progress.h"

namespace inspect {

namespace {

// The message and JSON line of a file that could not be reported on; never
// throws, so that one file's failure never stops the others.
template <class Message>
ExitCode Failed(const std::string& file, ExitCode code, Message&& describe, const Options& options, std::ostream& out,
                std::ostream& err) noexcept
{
    // The text is made by calling `describe` inside the try, so running out of memory while
    // building it is caught here as well; a ready-made string argument would have thrown in the
    // caller, outside this protection.
    try {
        const std::string message = describe();
        err << kProgram << ": " << message << "\n";
        if (options.json) out << JsonLine(FailureJson(file, static_cast<int>(code), message)) << "\n";
    } catch (...) {
        // Only memory runs out here; the line keeps the file's place.
        try {
            // This record is built from constants and the exit code alone, with no string to
            // allocate, and therefore gives null instead of the file name.
            if (options.json) {
                out << "{\"schema\":\"" << kJsonSchema << "\",\"file\":null,\"exit_status\":" << static_cast<int>(code)
                    << ",\"error\":\"internal error: the report could not be made\"}\n";
            }
        } catch (...) {
        }
    }
    return code;
}

// Turns every outcome, exceptions included, into an exit code, with the messages in `err` and the
// report in `out`. It has to be noexcept in effect as well as in name: InspectFiles runs it on
// worker threads, where an escaping exception would end the whole process.
ExitCode InspectOne(const std::string& file, const Options& options, std::ostream& out, std::ostream& err,
                    std::int64_t& bytesRead) noexcept
{
    try {
        Source source = FileSource(file, options.failRange);
        source.nestedProtocols = options.allowNested;
        if (options.compare && !source.seekable) {
            throw ToolError(ExitCode::Usage, "--compare reads FILE twice, and '" + file + "' is a pipe");
        }
        return Inspect(source, options, out, err, &bytesRead);
    } catch (const ToolError& e) {
        return Failed(
            file, e.Code(), [&] { return std::string(e.what()); }, options, out, err);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to stand before the
        // general one, or lack of memory would be reported as an internal error.
        return Failed(
            file, ExitCode::OutOfMemory, [&] { return OutOfMemoryText(file); }, options, out, err);
    } catch (const Kelbrin::Core::MemoryException&) {
        return Failed(
            file, ExitCode::OutOfMemory, [&] { return OutOfMemoryText(file); }, options, out, err);
    } catch (const std::exception& e) {
        return Failed(
            file, ExitCode::Internal, [&] { return "internal error: " + ErrorText(e); }, options, out, err);
    } catch (...) {
        return Failed(
            file, ExitCode::Internal, [] { return std::string("internal error: an exception of unknown type"); },
            options, out, err);
    }
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined counts as no directory: Expanded then keeps it in the list, and it fails later as a
// file of its own without stopping the rest.
bool IsDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A directory stands for the files in it (not below it), by name; hidden
// ones are left out. Throws ToolError (Unreadable) for an empty or
// unreadable directory.
std::vector<std::string> Expanded(const std::vector<std::string>& files)
{
    std::vector<std::string> expanded;
    for (const std::string& file : files) {
        if (!IsDirectory(file)) {
            expanded.push_back(file);
            continue;
        }
        DIR* dir = ::opendir(file.c_str());
        if (!dir) throw ToolError(ExitCode::Unreadable, "cannot list '" + file + "': " + std::strerror(errno));
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            // back() is valid because an empty name fails stat and never gets this far. Both
            // "clips" and "clips/" give "clips/a.mp4".
            const std::string path = file + (file.back() == '/' ? "" : "/") + entry->d_name;
            if (entry->d_name[0] != '.' && !IsDirectory(path)) names.push_back(path);
        }
        ::closedir(dir);
        if (names.empty()) throw ToolError(ExitCode::Unreadable, "'" + file + "' is a directory without files");
        // readdir promises no order. Only the names within one directory are sorted; the arguments
        // themselves keep the order given.
        std::sort(names.begin(), names.end());
        expanded.insert(expanded.end(), names.begin(), names.end());
    }
    return expanded;
}

// One file's buffered result. A worker fills it without the lock, then sets `code` and `done`
// under the mutex; from then on the worker leaves it alone, so the printing thread may read it
// unlocked.
struct Slot {
    std::ostringstream out;
    std::ostringstream err;
    ExitCode code = ExitCode::Ok;
    std::int64_t bytesRead = 0;
    bool done = false;
};

}  // namespace

// Picks whichever code comes first in kWorstFirst; when neither is listed, `a` stands.
ExitCode Worse(ExitCode a, ExitCode b)
{
    for (const ExitCode code : kWorstFirst) {
        if (a == code || b == code) return code;
    }
    return a;
}

ExitCode InspectFiles(const Options& given, std::ostream& out, std::ostream& err)
{
    Options options = given;
    try {
        options.files = Expanded(given.files);
    } catch (const ToolError& e) {
        err << kProgram << ": " << e.what() << "\n";
        // Expanded throws ToolError only while handling an argument, so front() exists here.
        if (options.json)
            out << JsonLine(FailureJson(given.files.front(), static_cast<int>(e.Code()), e.what())) << "\n";
        return e.Code();
    }
    const std::size_t count = options.files.size();
    // A directory holding a single file still changes the list, so its report takes the path below
    // and gets a "==>" heading, unlike a file named directly.
    const bool fromDirectory = options.files != given.files;
    if (count == 1 && !fromDirectory) {
        std::int64_t bytesRead = 0;
        return InspectOne(options.files.front(), options, out, err, bytesRead);
    }
    if (!options.outDir.empty() && count > 1) {
        err << kProgram << ": --dump-frames and --out take one FILE (the dumps of several would share names)\n";
        return ExitCode::Usage;
    }

    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index to exactly one worker; a worker stops when it
        // draws an index past the end.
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
    // No more threads than files. `jobs` has to be at least 1, since the loop below waits for
    // slots that only workers complete.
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
        // A later file may finish first and wake this thread; the predicate sends it back to sleep
        // until the next file in order is done.
        finished.wait(lock, [&] { return slots[printed].done; });
        lock.unlock();
        // Reports go out in the order given, each whole.
        Slot& slot = slots[printed];
        if (terminal) std::fprintf(stderr, "\r%*s\r", kProgressColumns, "");
        out << slot.out.str();
        out.flush();
        err << slot.err.str();
        err.flush();
        worst = Worse(worst, slot.code);
        ++printed;
        // Other workers may still be finishing, so `done` is read under the lock again. The count
        // includes files not yet printed: with files 0 and 2 of four done and file 0 just printed,
        // the line says 2 of 4.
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
    // The workers use this function's locals by reference, and destroying an unjoined std::thread
    // ends the process, so all are joined before returning.
    for (std::thread& worker : workers)
        worker.join();
    return worst;
}

}  // namespace inspect
