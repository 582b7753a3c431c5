// SPDX-License-Identifier: MIT
#pragma once

// Counts what FFmpeg complained about while one file was read: the error and
// warning records the library's log routing wrote for FFmpeg.

#include <glog/logging.h>

#include <ctime>
#include <string>
#include <vector>

namespace inspect {

struct FFmpegComplaints {
    int errors = 0;                  // PANIC, FATAL and ERROR records
    int warnings = 0;                // WARNING records
    std::vector<std::string> first;  // the first few texts, as logged
    /// The stream of each packet FFmpeg's demuxing said was corrupt
    /// ("Packet corrupt (stream = N, ..."), in order: it says so before
    /// parsing, which may not pass the packet's flag on.
    std::vector<int> corruptStreams;
};

/// Registered with glog for its lifetime. Records go to the counts of the
/// thread that logged them (see CountComplaints); others are not counted.
class ComplaintSink : public google::LogSink {
public:
    ComplaintSink();
    ~ComplaintSink() override;
    ComplaintSink(const ComplaintSink&) = delete;
    ComplaintSink& operator=(const ComplaintSink&) = delete;

    void send(google::LogSeverity severity, const char* full_filename, const char* base_filename, int line,
              const ::tm* tm_time, const char* message, size_t message_len) override;
};

/// Shows on stderr, with glog's record prefix, the records of FFmpeg at
/// `level` or more severe (PANIC is 0, as in FFmpeg) and the others of
/// glog's ERROR severity from AV_LOG_ERROR on. While it lives, glog itself
/// writes nothing to stderr and no log files: FFmpeg's level filter stays
/// open, so the damage report still counts every warning and error.
class LogEcho : public google::LogSink {
public:
    explicit LogEcho(int level);
    ~LogEcho() override;
    LogEcho(const LogEcho&) = delete;
    LogEcho& operator=(const LogEcho&) = delete;

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char* full_filename, const char* base_filename, int line,
              const google::LogMessageTime& time, const char* message, size_t message_len) override;

private:
    int m_level;
};

/// While it lives, FFmpeg's complaints on this thread are added to `into`.
class CountComplaints {
public:
    explicit CountComplaints(FFmpegComplaints& into);
    ~CountComplaints();
    CountComplaints(const CountComplaints&) = delete;
    CountComplaints& operator=(const CountComplaints&) = delete;

private:
    FFmpegComplaints* m_previous;
};

}  // namespace inspect
