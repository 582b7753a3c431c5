// SPDX-License-Identifier: MIT
#pragma once

// The report as text: the container, its streams, the packet counts and
// the verdicts, each printed as soon as it is known.

#include <ostream>
#include <string>

#include "Report.h"

namespace inspect {

/// Width of a report line's label column ("  label:" padded), so values
/// line up.
constexpr int kLabelWidth = 18;

/// "  label:           value"
void Line(std::ostream& out, const std::string& label, const std::string& value);

class TextReport : public ReportRenderer {
public:
    explicit TextReport(std::ostream& out) : m_out(out) {}

    /// Container, programs, chapters and the streams found at opening.
    void Opened(const FileReport& report) override;
    /// The heading of the packet lines.
    void Reading(const FileReport& report) override;
    /// One packet line, as the library's packet printer gives it.
    void Packet(const AVPacket* packet) override;
    /// Each stream's counts, the totals, the damage and the streams that
    /// appeared while reading.
    void Read(const FileReport& report) override;

private:
    std::ostream& m_out;
};

}  // namespace inspect
