// SPDX-License-Identifier: MIT
#include "LogCount.h"

extern "C" {
#include <libavutil/log.h>
}

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace inspect {

namespace {

// The first few complaints are kept as text: enough to show what FFmpeg
// met without repeating one message for every damaged packet.
constexpr std::size_t kKeptTexts = 3;

thread_local FFmpegComplaints* t_current = nullptr;

// The level words the library's log routing puts before FFmpeg's messages.
bool StartsWithLevel(const char* message, std::size_t length, const char* word)
{
    const std::size_t n = std::strlen(word);
    return length > n && std::strncmp(message, word, n) == 0 && message[n] == ' ';
}

// FFmpeg's notice of a packet flagged corrupt, from its demuxing layer.
constexpr const char* kCorruptNotice = "Packet corrupt (stream = ";

// The stream a corrupt-packet notice names; -1 for any other record.
int CorruptStream(const char* message, std::size_t length)
{
    const std::string text(message, length);
    const std::string::size_type at = text.find(kCorruptNotice);
    if (at == std::string::npos) return -1;
    const char* digits = text.c_str() + at + std::strlen(kCorruptNotice);
    char* end = nullptr;
    const long stream = std::strtol(digits, &end, 10);
    return end != digits && stream >= 0 && stream <= INT_MAX ? static_cast<int>(stream) : -1;
}

}  // namespace

ComplaintSink::ComplaintSink()
{
    google::AddLogSink(this);
}

ComplaintSink::~ComplaintSink()
{
    google::RemoveLogSink(this);
}

void ComplaintSink::send(google::LogSeverity severity, const char*, const char*, int, const ::tm*, const char* message,
                         size_t message_len)
{
    FFmpegComplaints* into = t_current;
    if (!into) return;
    if (severity == google::GLOG_ERROR &&
        (StartsWithLevel(message, message_len, "ERROR") || StartsWithLevel(message, message_len, "FATAL") ||
         StartsWithLevel(message, message_len, "PANIC"))) {
        ++into->errors;
    } else if (severity == google::GLOG_WARNING && StartsWithLevel(message, message_len, "WARNING")) {
        ++into->warnings;
        const int stream = CorruptStream(message, message_len);
        if (stream >= 0) into->corruptStreams.push_back(stream);
    } else {
        return;
    }
    if (into->first.size() < kKeptTexts) {
        std::string text(message, message_len);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        into->first.push_back(text);
    }
}

LogEcho::LogEcho(int level) : m_level(level)
{
    // Nothing reaches stderr but through send(), and no severity gets a file.
    FLAGS_stderrthreshold = google::NUM_SEVERITIES;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity)
        google::SetLogDestination(severity, "");
    google::AddLogSink(this);
}

LogEcho::~LogEcho()
{
    google::RemoveLogSink(this);
}

void LogEcho::send(google::LogSeverity severity, const char*, const char* base_filename, int line,
                   const google::LogMessageTime& time, const char* message, size_t message_len)
{
    // The level words of the library's log routing, most severe first.
    static constexpr struct {
        const char* word;
        int level;
    } kWords[] = {
        {"PANIC", AV_LOG_PANIC}, {"FATAL", AV_LOG_FATAL}, {"ERROR", AV_LOG_ERROR}, {"WARNING", AV_LOG_WARNING}};
    int level = severity >= google::GLOG_ERROR ? AV_LOG_ERROR : AV_LOG_INFO;
    for (const auto& word : kWords) {
        if (StartsWithLevel(message, message_len, word.word)) {
            level = word.level;
            break;
        }
    }
    if (level > m_level) return;
    const std::string record =
        google::LogSink::ToString(severity, base_filename, line, time, message, message_len) + "\n";
    std::fwrite(record.data(), 1, record.size(), stderr);
}

CountComplaints::CountComplaints(FFmpegComplaints& into) : m_previous(t_current)
{
    t_current = &into;
}

CountComplaints::~CountComplaints()
{
    t_current = m_previous;
}

}  // namespace inspect
