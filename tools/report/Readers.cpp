// SPDX-License-Identifier: MIT
#include "Readers.h"

#include <algorithm>
#include <cstring>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace inspect {

namespace {

// Maps the names --reader takes to the functions that read packets, and runs the chosen one
// through ReaderPass. The lookups hand out references into this constant table, so they stay valid
// for the whole run. Row order counts: row 0 is the default, and names and help follow it.
const ReaderEntry kReaders[] = {
    {"fixed", "av_read_frame_fixed", av_read_frame_fixed},
    {"new", "av_read_frame_fixed_new", av_read_frame_fixed_new},
    {"resync", "ResyncReader::Read", nullptr},
    {"plain", "av_read_frame", av_read_frame},
};

}  // namespace

// One of m_resync and m_read is set, never both: a row without a function gets a ResyncReader.
ReaderPass::ReaderPass(const ReaderEntry& reader, AVFormatContext* ctx)
    : m_ctx(ctx), m_read(reader.read), m_resync(reader.read ? nullptr : new Kelbrin::Proc::ResyncReader(ctx))
{
}

// Defined here because unique_ptr needs the complete ResyncReader to delete it, and the header
// only declares it.
ReaderPass::~ReaderPass() = default;

int ReaderPass::Read(AVPacket* packet)
{
    return m_resync ? m_resync->Read(packet) : m_read(m_ctx, packet);
}

const ReaderEntry& DefaultReader()
{
    return kReaders[0];
}

const ReaderEntry* FindReader(const std::string& name)
{
    for (const ReaderEntry& reader : kReaders) {
        if (name == reader.name) return &reader;
    }
    return nullptr;
}

const ReaderEntry& PlainReader()
{
    for (const ReaderEntry& reader : kReaders) {
        if (reader.read == &av_read_frame) return reader;
    }
    return kReaders[0];
}

std::string ReaderNames(const std::string& separator)
{
    std::string names;
    for (const ReaderEntry& reader : kReaders) {
        if (!names.empty()) names += separator;
        names += reader.name;
    }
    return names;
}

std::string ReaderHelp(std::size_t column)
{
    std::string text;
    for (const ReaderEntry& reader : kReaders) {
        std::string option = std::string("  --reader ") + reader.name;
        // "  --reader fixed" is 16 characters: column 28 pads it to 28, column 10 still leaves two
        // spaces.
        option.resize(std::max(column, option.size() + 2), ' ');
        text += option + "reads with " + reader.function + (&reader == &kReaders[0] ? " (the default)" : "") + "\n";
    }
    return text;
}

std::string ReaderTitle(const ReaderEntry& reader)
{
    return std::string(reader.name) + " (" + reader.function + ")";
}

}  // namespace inspect
