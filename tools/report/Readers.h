// SPDX-License-Identifier: MIT
#pragma once

// The packet readers --reader can choose: one row each.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <memory>
#include <string>

namespace Kelbrin {
namespace Proc {
class ResyncReader;
}
}  // namespace Kelbrin

namespace inspect {

using ReadFunction = int (*)(AVFormatContext*, AVPacket*);

struct ReaderEntry {
    const char* name;      // what --reader takes
    const char* function;  // the function's own name, for the report
    ReadFunction read;     // null: a Kelbrin::Proc::ResyncReader for the pass
};

/// One pass of a reader over a context, from its first packet: the
/// resynchronising reader keeps its time rules' state across the pass.
class ReaderPass {
public:
    ReaderPass(const ReaderEntry& reader, AVFormatContext* ctx);
    ~ReaderPass();
    ReaderPass(const ReaderPass&) = delete;
    ReaderPass& operator=(const ReaderPass&) = delete;

    /// The next packet, by av_read_frame's rules.
    int Read(AVPacket* packet);

private:
    AVFormatContext* m_ctx;
    ReadFunction m_read;
    std::unique_ptr<Kelbrin::Proc::ResyncReader> m_resync;
};

/// The first row is the default.
const ReaderEntry& DefaultReader();
/// The row named `name`, or null.
const ReaderEntry* FindReader(const std::string& name);
/// FFmpeg's own av_read_frame, which --compare reads with.
const ReaderEntry& PlainReader();
/// "fixed, new, plain": the names in table order.
std::string ReaderNames(const std::string& separator);
/// One help line per reader, as an option of its own:
/// "  --reader fixed            reads with av_read_frame_fixed (the default)",
/// the text starting at column `column`.
std::string ReaderHelp(std::size_t column);
/// "fixed (av_read_frame_fixed)".
std::string ReaderTitle(const ReaderEntry& reader);

}  // namespace inspect
