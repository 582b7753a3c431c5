// SPDX-License-Identifier: MIT
#pragma once

// A glog sink that keeps every record it sees, for tests of what reaches the
// application log.

#include <glog/logging.h>

#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LogRecord {
    google::LogSeverity severity;
    std::string file;  // as glog records it (the full file name)
    std::thread::id thread;
    std::string text;
};

// Registered with glog for its lifetime. glog calls a sink on the logging
// thread, so records from many threads arrive concurrently.
class CapturingSink : public google::LogSink {
public:
    CapturingSink() { google::AddLogSink(this); }
    ~CapturingSink() override { google::RemoveLogSink(this); }
    CapturingSink(const CapturingSink&) = delete;
    CapturingSink& operator=(const CapturingSink&) = delete;

    void send(google::LogSeverity severity, const char* full_filename, const char*, int, const ::tm*,
              const char* message, size_t message_len) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({severity, full_filename, std::this_thread::get_id(), std::string(message, message_len)});
    }
    std::vector<LogRecord> Records()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The records so far; the sink starts over empty.
    std::vector<LogRecord> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<LogRecord> out;
        out.swap(m_records);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};
