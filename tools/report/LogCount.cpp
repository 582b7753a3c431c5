// SPDX-License-Identifier: MIT
#include "LogCount.h"

#include <cstring>

namespace inspect {

namespace {

constexpr std::size_t kKeptTexts = 3;

thread_local FFmpegComplaints* t_current = nullptr;

// The level words the library's log routing puts before FFmpeg's messages.
bool StartsWithLevel(const char* message, std::size_t length, const char* word)
{
    const std::size_t n = std::strlen(word);
    return length > n && std::strncmp(message, word, n) == 0 && message[n] == ' ';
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

CountComplaints::CountComplaints(FFmpegComplaints& into) : m_previous(t_current)
{
    t_current = &into;
}

CountComplaints::~CountComplaints()
{
    t_current = m_previous;
}

}  // namespace inspect
