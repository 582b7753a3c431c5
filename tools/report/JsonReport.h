// SPDX-License-Identifier: MIT
#pragma once

// The report as one line of JSON, fields as docs/json-report.md describes
// them.

#include <ostream>

#include "Json.h"
#include "Report.h"

namespace inspect {

/// The whole report as one object.
/// `packets`: the packets listed (--packets), null when none are.
Json ReportJson(const FileReport& report, Json packets);

class JsonReport : public ReportRenderer {
public:
    /// `listsPackets`: the report has "packets" (--packets).
    JsonReport(std::ostream& out, bool listsPackets) : m_out(out), m_listsPackets(listsPackets) {}

    /// Kept for the object printed at the end.
    void Packet(const AVPacket* packet) override;
    /// Prints the report's line.
    void Concluded(const FileReport& report) override;

private:
    std::ostream& m_out;
    bool m_listsPackets;
    Json m_packets = Json::array();
};

}  // namespace inspect
