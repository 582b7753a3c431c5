// SPDX-License-Identifier: MIT
#pragma once

// The packet readers --reader can choose: one row each.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <string>

namespace inspect {

using ReadFunction = int (*)(AVFormatContext*, AVPacket*);

struct ReaderEntry {
    const char* name;      // what --reader takes
    const char* function;  // the function's own name, for the report
    ReadFunction read;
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
