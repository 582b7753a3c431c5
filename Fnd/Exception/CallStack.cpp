// SPDX-License-Identifier: MIT
#include "Fnd/Exception/CallStack.h"

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/stacktrace.hpp>

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef FFWRAPPER_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace Kelbrin {
namespace {

int ReadUnloads(dl_phdr_info* info, std::size_t size, void* data)
{
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
        *static_cast<unsigned long long*>(data) = info->dlpi_subs;
    }
    return 1;  // the counter is the same in every entry
}

// How many objects the process has unloaded so far.
unsigned long long Unloads()
{
    unsigned long long unloads = 0;
    dl_iterate_phdr(ReadUnloads, &unloads);
    return unloads;
}

std::string Hex(std::uintptr_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = static_cast<int>(sizeof(value) * 8) - 4; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
    return text;
}

// The text of a frame without file and line: the dynamic symbol or the
// address, and the object it lies in.
std::string DescribeBySymbol(const void* address)
{
    Dl_info info = {};
    const bool found = dladdr(const_cast<void*>(address), &info) != 0;
    std::string text = found && info.dli_sname ? boost::core::demangle(info.dli_sname)
                                               : Hex(reinterpret_cast<std::uintptr_t>(address));
    if (found && info.dli_fname) {
        text += " in ";
        text += info.dli_fname;
    }
    return text;
}

#ifdef FFWRAPPER_HAVE_LIBBACKTRACE

// One loaded object as the dynamic loader lists it: load bias and file name
// ("" for the executable).
using Module = std::pair<std::uintptr_t, std::string>;

struct ModuleSearch {
    std::uintptr_t address;
    bool found;
    Module module;
};

int FindModule(dl_phdr_info* info, std::size_t, void* data)
{
    auto* search = static_cast<ModuleSearch*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (search->address >= start && search->address - start < segment.p_memsz) {
            search->found = true;
            search->module = Module(info->dlpi_addr, info->dlpi_name ? info->dlpi_name : "");
            return 1;
        }
    }
    return 0;
}

int ListModule(dl_phdr_info* info, std::size_t, void* data)
{
    static_cast<std::set<Module>*>(data)->emplace(info->dlpi_addr, info->dlpi_name ? info->dlpi_name : "");
    return 0;
}

struct FrameInfo {
    std::string function;
    std::string file;
    int line = 0;
};

void IgnoreError(void*, const char*, int) {}

// Called once per inlining level, innermost first: the outermost function,
// which is the frame's own, is kept.
int TakeLocation(void* data, std::uintptr_t, const char* file, int line, const char* function)
{
    auto* frame = static_cast<FrameInfo*>(data);
    if (file) frame->file = file;
    if (function) frame->function = function;
    frame->line = line;
    return 0;
}

void TakeSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t)
{
    if (symbol) static_cast<FrameInfo*>(data)->function = symbol;
}

// One symbolisation state and the objects that were loaded when it was
// made: libbacktrace reads the loaded objects once and never sees a later
// one, nor can a state be freed.
struct Reader {
    backtrace_state* state;
    std::set<Module> modules;
};

#endif

// Symbolises frames for every thread of the process. libbacktrace's state
// costs tens of megabytes and hundreds of mappings and can never be freed, so
// there is one for the process rather than one per thread, and a frame once
// described is kept by address so that a repeated throw reads no debug
// information again.
class Symboliser {
public:
    static Symboliser& Instance()
    {
        // Never destroyed: throws during static destruction still need it.
        static Symboliser* const instance = new Symboliser;
        return *instance;
    }

    std::string Format(const boost::stacktrace::stacktrace& trace)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const unsigned long long unloads = Unloads();
        if (unloads != unloads_) {
            // An unloaded object's addresses may now belong to another.
            frames_.clear();
            unloads_ = unloads;
        }
        std::string out;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            out += '#';
            out += std::to_string(i);
            out += ' ';
            out += Frame(trace[i].address());
            out += '\n';
        }
        return out;
    }

private:
    static constexpr std::size_t kMaxFrames = 1 << 14;

    const std::string& Frame(const void* address)
    {
        static const std::string none;
        if (!address) return none;
        const auto key = reinterpret_cast<std::uintptr_t>(address);
        auto it = frames_.find(key);
        if (it != frames_.end()) return it->second;
        std::string text = Describe(address);
        if (frames_.size() >= kMaxFrames) frames_.clear();
        return frames_.emplace(key, std::move(text)).first->second;
    }

#ifdef FFWRAPPER_HAVE_LIBBACKTRACE
    // Objects loaded after the first state was made get a state of their
    // own, up to this many; frames beyond that are described by symbol.
    static constexpr std::size_t kMaxReaders = 4;

    std::string Describe(const void* address)
    {
        ModuleSearch search = {reinterpret_cast<std::uintptr_t>(address), false, Module()};
        dl_iterate_phdr(FindModule, &search);
        backtrace_state* state = search.found ? StateFor(search.module) : nullptr;
        if (!state) return DescribeBySymbol(address);

        FrameInfo frame;
        const auto pc = reinterpret_cast<std::uintptr_t>(address);
        // The symbol table's name, where there is one, wins over the
        // debug information's.
        backtrace_pcinfo(state, pc, TakeLocation, IgnoreError, &frame);
        backtrace_syminfo(state, pc, TakeSymbol, IgnoreError, &frame);
        std::string text = frame.function.empty() ? Hex(pc) : boost::core::demangle(frame.function.c_str());
        if (!frame.file.empty() && frame.line != 0) {
            text += " at ";
            text += frame.file;
            text += ':';
            text += std::to_string(frame.line);
            return text;
        }
        Dl_info info = {};
        if (dladdr(const_cast<void*>(address), &info) && info.dli_fname) {
            text += " in ";
            text += info.dli_fname;
        }
        return text;
    }

    backtrace_state* StateFor(const Module& module)
    {
        for (const Reader& reader : readers_) {
            if (reader.modules.count(module)) return reader.state;
        }
        if (readers_.size() >= kMaxReaders) return nullptr;
        Reader reader;
        // Listed before the state reads them: an object loaded in between is
        // one this state knows and the list does not, which only costs a
        // state more.
        dl_iterate_phdr(ListModule, &reader.modules);
        // Calls are serialised by mutex_, so the state needs no locking.
        reader.state = backtrace_create_state(nullptr, 0, IgnoreError, nullptr);
        if (!reader.state) return nullptr;
        readers_.push_back(std::move(reader));
        return readers_.back().state;
    }

    std::vector<Reader> readers_;
#else
    std::string Describe(const void* address)
    {
        return DescribeBySymbol(address);
    }
#endif

    std::mutex mutex_;
    unsigned long long unloads_ = Unloads();
    std::unordered_map<std::uintptr_t, std::string> frames_;
};

}  // namespace

std::string GetCallStack()
{
    // Skip this function's own frame so the text starts at the caller.
    const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
    return Symboliser::Instance().Format(trace);
}

}  // namespace Kelbrin
