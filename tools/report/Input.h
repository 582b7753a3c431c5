// SPDX-License-Identifier: MIT
#pragma once

// Where the bytes come from and what the tool saw of them. Every way the
// tool opens a container goes through MediaInput.

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "Fnd/IO/Stream.h"
#include "Owners.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"

namespace inspect {

/// A pipe, a FIFO or a terminal: read forward only. Skip and SetPosition
/// forward read and drop the bytes; backwards they fail with -ESPIPE.
class ForwardInputStream : public Kelbrin::IInputStream {
public:
    /// Reads `fd`; closes it when `owned`.
    ForwardInputStream(int fd, bool owned);
    ~ForwardInputStream() override;
    ForwardInputStream(const ForwardInputStream&) = delete;
    ForwardInputStream& operator=(const ForwardInputStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    /// -ESPIPE: a pipe has no size.
    std::int64_t GetSize() const override;
    std::int64_t Skip(std::int64_t offset) override;
    int SetPosition(std::int64_t position) override;

private:
    int m_fd;
    bool m_owned;
    std::int64_t m_position = 0;
};

/// Bytes that fail to read, as --fail-range gives them: [begin, end).
struct FailRange {
    std::int64_t begin = -1;  // -1: none
    std::int64_t end = -1;
};

/// A place to read media from, opened as often as the tool needs.
struct Source {
    std::string name;  // for messages and as FFmpeg's probing hint
    bool seekable = true;
    /// FFmpeg protocols through which the demuxer may open other inputs
    /// (playlist segments, list entries); empty: none.
    std::string nestedProtocols;
    /// A fresh stream at position 0. Throws ToolError (Unreadable).
    std::function<std::unique_ptr<Kelbrin::IInputStream>()> open;
};

/// A file, "-" for standard input, or a pipe, FIFO or device by its path
/// (read forward only). With `fail` set, reads over that range fail as a
/// disk with bad sectors does. Throws ToolError (Unreadable) for a missing or
/// unopenable file or a directory.
Source FileSource(const std::string& path, const FailRange& fail);
/// Bytes held in memory, named `name`.
Source MemorySource(std::vector<std::uint8_t> bytes, const std::string& name, const FailRange& fail);

/// A read the stream refused.
struct FailedRead {
    std::int64_t position;
    int error;  // FFmpeg's code for it
    bool whileOpening;
};

/// A byte range, [begin, end).
struct ByteRange {
    std::int64_t begin;
    std::int64_t end;
    std::int64_t Size() const { return end - begin; }
};

/// Stands between FFmpeg's I/O context and the stream and keeps what went
/// through it: which bytes the stream delivered, which reads failed, where
/// FFmpeg seeked while reading packets. The I/O context reads this stream
/// instead of the one it wraps.
///
/// FFmpeg calls it from C code, which an exception must not cross: an
/// exception from the stream or from the observer's own records is kept,
/// the call returns -ENOMEM for std::bad_alloc and -EIO for anything else,
/// and so does every call after it. RethrowPending() throws it once FFmpeg
/// has returned.
class ByteObserver : public Kelbrin::IInputStream {
public:
    /// Watches `stream`, whose size is `size` (-1: unknown).
    ByteObserver(Kelbrin::IInputStream& stream, std::int64_t size);

    std::int64_t Read(void* buffer, std::int64_t count) noexcept override;
    std::int64_t GetSize() const noexcept override;
    std::int64_t Skip(std::int64_t offset) noexcept override;
    int SetPosition(std::int64_t position) noexcept override;

    /// Throws the exception a call kept, if any (it stays kept).
    void RethrowPending() const
    {
        if (m_pending) std::rethrow_exception(m_pending);
    }

    /// From now on seeks count as made while reading packets.
    void StartPacketPass();

    std::int64_t Size() const { return m_size; }
    /// Bytes the stream delivered, all reads together.
    std::int64_t Delivered() const { return m_delivered; }
    /// The byte after the furthest one delivered while reading packets (or
    /// before, when nothing was read then).
    std::int64_t FurthestInPass() const;
    /// A read returned 0 at the stream's end (or at any place when the size
    /// is unknown).
    bool EndSeen() const { return m_endSeen; }
    const std::vector<FailedRead>& Failures() const { return m_failures; }
    /// Failed reads that no later read got past: nothing at or beyond their
    /// position was delivered after them.
    std::vector<FailedRead> Uncrossed() const;
    /// Forward seeks made while reading packets.
    int PassSeeks() const { return m_passSeeks; }
    /// Those seeks, [from, to), in the order made.
    const std::vector<ByteRange>& Jumps() const { return m_jumps; }
    /// What seeks while reading packets jumped over and no read delivered,
    /// merged, within the file.
    std::vector<ByteRange> Skipped() const;
    /// Bytes from FurthestInPass() to the end of the stream that were never
    /// delivered; -1 when the size is unknown.
    std::int64_t UnreadTail() const;

private:
    // Runs `call`, keeping what it throws (see the class).
    template <class Call>
    std::int64_t Guarded(Call&& call) const noexcept;
    void Record(std::int64_t begin, std::int64_t end);
    // The stream moved to `position`.
    void Moved(std::int64_t position);
    // Bytes in [begin, end) never delivered.
    std::vector<ByteRange> Gaps(std::int64_t begin, std::int64_t end) const;

    Kelbrin::IInputStream& m_stream;
    std::int64_t m_size;
    std::int64_t m_position = 0;
    bool m_inPass = false;
    bool m_endSeen = false;
    std::int64_t m_delivered = 0;
    std::int64_t m_furthest = 0;
    std::int64_t m_furthestInPass = -1;
    std::map<std::int64_t, std::int64_t> m_covered;  // begin -> end, disjoint and not touching
    std::vector<FailedRead> m_failures;
    std::map<std::int64_t, int> m_uncrossed;  // position -> index into m_failures
    std::vector<ByteRange> m_jumps;
    int m_passSeeks = 0;
    std::int64_t m_passStart = 0;
    mutable std::exception_ptr m_pending;
    mutable int m_pendingError = 0;
};

/// A demuxer reading a fresh stream of `source` through the observer.
class MediaInput {
public:
    /// Throws ToolError: Unreadable when the stream cannot be opened or a
    /// read fails before FFmpeg knows the format, NotMedia when FFmpeg does
    /// not recognise the data or finds no stream in it.
    explicit MediaInput(const Source& source);

    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    AVFormatContext* Context() const { return m_input->get(); }
    /// The stream's size, or -1 when it cannot say.
    std::int64_t Size() const { return m_size; }
    ByteObserver& Observer() { return *m_observer; }
    const ByteObserver& Observer() const { return *m_observer; }
    /// A warning from stream probing, empty when there was none.
    const std::string& ProbeWarning() const { return m_probeWarning; }

private:
    // Destroyed in reverse: the demuxer and its I/O context first, then
    // what they read.
    std::unique_ptr<Kelbrin::IInputStream> m_stream;
    std::int64_t m_size;
    std::unique_ptr<ByteObserver> m_observer;
    std::unique_ptr<Kelbrin::Proc::SafeInputFormatContext> m_input;
    std::string m_probeWarning;
};

}  // namespace inspect
