// SPDX-License-Identifier: MIT
// The AVIOContext callbacks over framework streams: the argument checks and
// the whence table, and whole containers written and read through them.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "ContainerFixtures.h"
#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "ThrowingStreams.h"

using namespace Kelbrin;
using container_fixtures::Demuxer;
using container_fixtures::ReadAll;
using container_fixtures::ReadOutcome;
using Kelbrin::Proc::FFReadCallback;
using Kelbrin::Proc::FFSeekRCallback;
using Kelbrin::Proc::FFSeekWCallback;
using Kelbrin::Proc::FFWriteCallback;

namespace {

std::vector<std::uint8_t> Bytes(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(1));
    return bytes;
}

// Something else first, so the stream part does not start the object: the
// callbacks must reach Read through the virtual base, not by address.
struct Padding {
    virtual ~Padding() = default;
    char pad[24] = {0};
};

// An input stream that counts the calls it gets.
class CountingInput : public Padding, public IInputStream {
public:
    explicit CountingInput(std::unique_ptr<IInputStream> inner) : m_inner(std::move(inner)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        ++calls;
        return static_cast<IReadable&>(*m_inner).Read(buffer, count);
    }
    std::int64_t GetSize() const override
    {
        ++calls;
        return m_inner->GetSize();
    }
    std::int64_t Skip(std::int64_t offset) override
    {
        ++calls;
        return m_inner->Skip(offset);
    }
    int SetPosition(std::int64_t position) override
    {
        ++calls;
        return m_inner->SetPosition(position);
    }
    std::int64_t Position() const { return m_inner->Skip(0); }

    mutable int calls = 0;

private:
    std::unique_ptr<IInputStream> m_inner;
};

// An output stream that counts its calls, stores at most `cap` bytes per
// write and remembers whether anything moved the position backwards.
class CountingOutput : public Padding, public IOutputStream {
public:
    explicit CountingOutput(std::int64_t cap = INT64_MAX) : m_cap(cap) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        ++calls;
        return static_cast<IWritable&>(m_inner).Write(buffer, std::min(count, m_cap));
    }
    std::int64_t GetSize() const override
    {
        ++calls;
        return m_inner.GetSize();
    }
    int SetSize(std::int64_t size) override
    {
        ++calls;
        return m_inner.SetSize(size);
    }
    std::int64_t Skip(std::int64_t offset) override
    {
        ++calls;
        return m_inner.Skip(offset);
    }
    int SetPosition(std::int64_t position) override
    {
        ++calls;
        if (position < m_inner.GetPosition()) movedBack = true;
        return m_inner.SetPosition(position);
    }
    const MemoryOutputStream& Inner() const { return m_inner; }

    mutable int calls = 0;
    bool movedBack = false;

private:
    MemoryOutputStream m_inner;
    std::int64_t m_cap;
};

void* Opaque(IInputStream& s)
{
    return static_cast<IInputStream*>(&s);
}
void* Opaque(IOutputStream& s)
{
    return static_cast<IOutputStream*>(&s);
}

TEST(ReadCallback, ArgumentChecksEndAndErrors)
{
    struct Case {
        const char* name;
        bool nullOpaque;
        bool nullBuffer;
        int size;
        std::int64_t startAt;
        int expected;
        bool touches;
    };
    const Case cases[] = {
        {"null opaque", true, false, 10, 0, -1, false},
        {"null buffer", false, true, 10, 0, -1, false},
        {"zero bytes", false, false, 0, 0, -1, false},
        {"negative size", false, false, -4, 0, -1, false},
        {"plain read", false, false, 10, 0, 10, true},
        {"short read at the tail", false, false, 10, 95, 5, true},
        {"end of data is AVERROR_EOF, never 0", false, false, 10, 100, AVERROR_EOF, true},
        {"past the end", false, false, 10, 1000, AVERROR_EOF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingInput stream(std::unique_ptr<IInputStream>(new MemoryInputStream(Bytes(100))));
        stream.SetPosition(c.startAt);
        stream.calls = 0;
        std::uint8_t buffer[16] = {0};
        const int result =
            FFReadCallback(c.nullOpaque ? nullptr : Opaque(stream), c.nullBuffer ? nullptr : buffer, c.size);
        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(c.touches, stream.calls > 0);
        if (result > 0) {
            EXPECT_EQ(std::uint8_t(c.startAt + 1), buffer[0]);
        }
    }
}

TEST(ReadCallback, AStreamErrorReachesFFmpegUnchanged)
{
    FaultyInputStream stream(std::unique_ptr<IInputStream>(new MemoryInputStream(Bytes(100))), 0, 50, -ENXIO);
    std::uint8_t buffer[8];
    EXPECT_EQ(AVERROR(ENXIO), FFReadCallback(Opaque(stream), buffer, sizeof buffer));
}

// A stream whose failure does not fit in int.
class HugeFailure : public MemoryInputStream {
public:
    HugeFailure() : MemoryInputStream(Bytes(10)) {}
    std::int64_t Read(void*, std::int64_t) override { return -(std::int64_t(1) << 32); }
};

TEST(ReadCallback, AFailureBeyondIntStaysAFailure)
{
    // Its low 32 bits are 0, which FFmpeg would take as "call again".
    HugeFailure stream;
    std::uint8_t buffer[8];
    EXPECT_EQ(AVERROR(EIO), FFReadCallback(Opaque(stream), buffer, sizeof buffer));
}

TEST(WriteCallback, ReturnsTheRequestWhateverTheStreamStored)
{
    std::vector<std::uint8_t> data = Bytes(100);
    {
        CountingOutput stream(30);
        EXPECT_EQ(100, FFWriteCallback(Opaque(stream), data.data(), 100));
        EXPECT_EQ(30, stream.Inner().GetSize());
    }
    struct Case {
        const char* name;
        bool nullOpaque;
        bool nullBuffer;
        int size;
    };
    const Case refused[] = {
        {"null opaque", true, false, 10},
        {"null buffer", false, true, 10},
        {"zero bytes", false, false, 0},
        {"negative size", false, false, -1},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        CountingOutput stream;
        EXPECT_EQ(
            -1, FFWriteCallback(c.nullOpaque ? nullptr : Opaque(stream), c.nullBuffer ? nullptr : data.data(), c.size));
        EXPECT_EQ(0, stream.calls);
    }
}

// An input stream that delivers what it has but reports `reported` bytes, a
// count FFmpeg's buffer may not hold.
class OverReporting : public MemoryInputStream {
public:
    explicit OverReporting(std::int64_t reported) : MemoryInputStream(Bytes(100000)), m_reported(reported) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        MemoryInputStream::Read(buffer, count);
        return m_reported < 0 ? count - m_reported : m_reported;
    }

private:
    // Negative: that many bytes more than asked.
    std::int64_t m_reported;
};

TEST(ReadCallback, ACountAboveTheBufferIsABrokenStream)
{
    struct Case {
        const char* name;
        std::int64_t reported;
    } const cases[] = {
        {"one more than asked", -1},
        {"INT_MAX", INT_MAX},
        {"2^32, which is 0 in 32 bits", std::int64_t(1) << 32},
        {"2^32 + 1, which is 1 in 32 bits", (std::int64_t(1) << 32) + 1},
        {"INT64_MAX", INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverReporting stream(c.reported);
        std::uint8_t buffer[16];
        EXPECT_EQ(AVERROR(EIO), FFReadCallback(Opaque(stream), buffer, sizeof buffer));
        // Demuxing over it fails at once instead of reading past FFmpeg's
        // buffer or asking again for ever.
        container_fixtures::Watchdog watchdog(std::chrono::seconds(30), c.name);
        EXPECT_THROW(Demuxer demuxer(stream), std::runtime_error);
    }
    // Exactly the buffer is a full read.
    OverReporting full(16);
    std::uint8_t buffer[16];
    EXPECT_EQ(16, FFReadCallback(Opaque(full), buffer, sizeof buffer));
}

// An output stream whose every write fails with `error`, which may not fit
// in int.
class FailingWrites : public MemoryOutputStream {
public:
    explicit FailingWrites(std::int64_t error) : m_error(error) {}
    std::int64_t Write(const void*, std::int64_t) override { return m_error; }

private:
    std::int64_t m_error;
};

TEST(WriteCallback, AFailedWriteReachesFFmpegAsAnError)
{
    std::vector<std::uint8_t> data = Bytes(100);
    // A full disk: the file stream reports -ENOSPC.
    FileOutputStream full("/dev/full");
    EXPECT_EQ(AVERROR(ENOSPC), FFWriteCallback(Opaque(full), data.data(), 100));

    struct Case {
        const char* name;
        std::int64_t error;
        int expected;
    } const cases[] = {
        {"an error number", -EIO, AVERROR(EIO)},
        {"a failure too large for int", -(std::int64_t(1) << 32), AVERROR(EIO)},
        {"the most negative count", INT64_MIN, AVERROR(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingWrites stream(c.error);
        EXPECT_EQ(c.expected, FFWriteCallback(Opaque(stream), data.data(), 100));
    }
}

struct SeekCase {
    const char* name;
    std::int64_t offset;
    int whence;
    std::int64_t expected;
    std::int64_t positionAfter;
    std::int64_t sizeAfter;
};

TEST(SeekRCallback, WhenceTable)
{
    // A 100-byte stream standing at 30.
    const SeekCase cases[] = {
        {"SEEK_SET", 40, SEEK_SET, 40, 40, 100},
        {"SEEK_SET past the end does not grow it", 150, SEEK_SET, 150, 150, 100},
        {"SEEK_SET negative", -1, SEEK_SET, -1, 30, 100},
        {"SEEK_CUR", 5, SEEK_CUR, 35, 35, 100},
        {"SEEK_CUR negative never moves back", -1, SEEK_CUR, -1, 30, 100},
        {"SEEK_END ignores the offset", 5, SEEK_END, 100, 100, 100},
        {"SEEK_END 0", 0, SEEK_END, 100, 100, 100},
        {"SEEK_END negative", -1, SEEK_END, -1, 30, 100},
        {"size query", 0, AVSEEK_SIZE, 100, 30, 100},
        {"size query negative", -1, AVSEEK_SIZE, -1, 30, 100},
        {"force flag on SEEK_SET", 10, SEEK_SET | AVSEEK_FORCE, -1, 30, 100},
        {"force flag on the size query", 0, AVSEEK_SIZE | AVSEEK_FORCE, -1, 30, 100},
        {"unknown whence", 0, 3, -1, 30, 100},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingInput stream(std::unique_ptr<IInputStream>(new MemoryInputStream(Bytes(100))));
        stream.SetPosition(30);
        EXPECT_EQ(c.expected, FFSeekRCallback(Opaque(stream), c.offset, c.whence));
        EXPECT_EQ(c.positionAfter, stream.Position());
        EXPECT_EQ(c.sizeAfter, stream.GetSize());
    }
    EXPECT_EQ(-1, FFSeekRCallback(nullptr, 0, SEEK_SET));
    EXPECT_EQ(-1, FFSeekRCallback(nullptr, 0, AVSEEK_SIZE));
}

TEST(SeekWCallback, WhenceTable)
{
    // A 10-byte stream standing at its end.
    const SeekCase cases[] = {
        {"SEEK_SET past the end grows the stream", 50, SEEK_SET, 50, 50, 50},
        {"SEEK_SET inside keeps the length", 4, SEEK_SET, 4, 4, 10},
        {"SEEK_SET to the end", 10, SEEK_SET, 10, 10, 10},
        {"SEEK_SET negative", -1, SEEK_SET, -1, 10, 10},
        {"SEEK_CUR past the end does not grow it yet", 3, SEEK_CUR, 13, 13, 10},
        {"SEEK_CUR negative", -2, SEEK_CUR, -1, 10, 10},
        {"SEEK_END ignores the offset", 7, SEEK_END, 10, 10, 10},
        {"SEEK_END negative", -1, SEEK_END, -1, 10, 10},
        {"size query", 0, AVSEEK_SIZE, 10, 10, 10},
        {"force flag", 50, SEEK_SET | AVSEEK_FORCE, -1, 10, 10},
        {"unknown whence", 0, 7, -1, 10, 10},
    };
    const std::vector<std::uint8_t> data = Bytes(10);
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingOutput stream;
        static_cast<IWritable&>(stream).Write(data.data(), 10);
        EXPECT_EQ(c.expected, FFSeekWCallback(Opaque(stream), c.offset, c.whence));
        EXPECT_EQ(c.positionAfter, stream.Inner().GetPosition());
        EXPECT_EQ(c.sizeAfter, stream.Inner().GetSize());
        // Growing keeps what was there and fills with zeros.
        EXPECT_EQ(data,
                  std::vector<std::uint8_t>(stream.Inner().GetData().begin(), stream.Inner().GetData().begin() + 10));
    }
    EXPECT_EQ(-1, FFSeekWCallback(nullptr, 0, SEEK_SET));
}

// An output stream whose size query, resizing or positioning fails with the
// error given (0: that operation works).
class RefusingOutput : public CountingOutput {
public:
    std::int64_t GetSize() const override { return sizeError ? sizeError : CountingOutput::GetSize(); }
    int SetSize(std::int64_t size) override { return resizeError ? resizeError : CountingOutput::SetSize(size); }
    int SetPosition(std::int64_t position) override
    {
        return positionError ? positionError : CountingOutput::SetPosition(position);
    }

    std::int64_t sizeError = 0;
    int resizeError = 0;
    int positionError = 0;
};

TEST(SeekWCallback, AFailingStreamOperationIsTheResult)
{
    struct Case {
        const char* name;
        std::int64_t sizeError;
        int resizeError;
        int positionError;
        std::int64_t offset;
        int whence;
        std::int64_t expected;
        std::int64_t sizeAfter;
    } const cases[] = {
        {"growing refused", 0, -EFBIG, 0, std::int64_t(1) << 62, SEEK_SET, AVERROR(EFBIG), 10},
        {"positioning refused inside", 0, 0, -EIO, 4, SEEK_SET, AVERROR(EIO), 10},
        {"positioning refused after growing", 0, 0, -EIO, 50, SEEK_SET, AVERROR(EIO), 50},
        // Without a known size nothing is resized: SetSize could cut the stream.
        {"size unknown", -EIO, 0, 0, 4, SEEK_SET, AVERROR(EIO), 10},
        {"positioning refused at the end", 0, 0, -EIO, 0, SEEK_END, AVERROR(EIO), 10},
        {"size unknown at the end", -EIO, 0, 0, 0, SEEK_END, AVERROR(EIO), 10},
    };
    const std::vector<std::uint8_t> data = Bytes(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingOutput stream;
        static_cast<IWritable&>(stream).Write(data.data(), 10);
        stream.sizeError = c.sizeError;
        stream.resizeError = c.resizeError;
        stream.positionError = c.positionError;
        EXPECT_EQ(c.expected, FFSeekWCallback(Opaque(stream), c.offset, c.whence));
        EXPECT_EQ(10, stream.Inner().GetPosition());
        EXPECT_EQ(c.sizeAfter, stream.Inner().GetSize());
    }

    // A file stream that cannot grow: ftruncate refuses a character device.
    FileOutputStream device("/dev/full");
    EXPECT_EQ(AVERROR(EINVAL), FFSeekWCallback(Opaque(device), std::int64_t(1) << 62, SEEK_SET));
    EXPECT_EQ(0, device.GetPosition());
}

// An input stream whose size query or positioning fails with the error
// given (0: that operation works).
class RefusingInput : public CountingInput {
public:
    RefusingInput() : CountingInput(std::unique_ptr<IInputStream>(new MemoryInputStream(Bytes(100)))) {}
    std::int64_t GetSize() const override { return sizeError ? sizeError : CountingInput::GetSize(); }
    int SetPosition(std::int64_t position) override
    {
        return positionError ? positionError : CountingInput::SetPosition(position);
    }

    std::int64_t sizeError = 0;
    int positionError = 0;
};

TEST(SeekRCallback, AFailingStreamOperationIsTheResult)
{
    struct Case {
        const char* name;
        std::int64_t sizeError;
        int positionError;
        std::int64_t offset;
        int whence;
        std::int64_t expected;
    } const cases[] = {
        {"positioning refused", 0, -EIO, 40, SEEK_SET, AVERROR(EIO)},
        {"positioning refused at the end", 0, -ESPIPE, 0, SEEK_END, AVERROR(ESPIPE)},
        {"size unknown at the end", -EIO, 0, 0, SEEK_END, AVERROR(EIO)},
        {"size unknown for the size query", -EIO, 0, 0, AVSEEK_SIZE, AVERROR(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingInput stream;
        stream.SetPosition(30);
        stream.sizeError = c.sizeError;
        stream.positionError = c.positionError;
        EXPECT_EQ(c.expected, FFSeekRCallback(Opaque(stream), c.offset, c.whence));
        EXPECT_EQ(30, stream.Position());
    }
}

// A stream's exception must not unwind through FFmpeg's C frames: each
// callback turns it into FFmpeg's error (ENOMEM for bad_alloc, EIO for
// anything else) and throws nothing.
TEST(Callbacks, AThrowingStreamBecomesFFmpegsError)
{
    using throwing_streams::Kind;
    using throwing_streams::Op;
    struct Call {
        const char* name;
        Op op;
        bool output;
        std::function<std::int64_t(void*)> run;
    };
    std::uint8_t buffer[16] = {0};
    const Call calls[] = {
        {"read", Op::Read, false, [&](void* o) { return FFReadCallback(o, buffer, sizeof buffer); }},
        {"input size query", Op::GetSize, false, [](void* o) { return FFSeekRCallback(o, 0, AVSEEK_SIZE); }},
        {"input end", Op::GetSize, false, [](void* o) { return FFSeekRCallback(o, 0, SEEK_END); }},
        {"input skip", Op::Skip, false, [](void* o) { return FFSeekRCallback(o, 4, SEEK_CUR); }},
        {"input position", Op::SetPosition, false, [](void* o) { return FFSeekRCallback(o, 4, SEEK_SET); }},
        {"write", Op::Write, true, [&](void* o) { return FFWriteCallback(o, buffer, sizeof buffer); }},
        {"output size query", Op::GetSize, true, [](void* o) { return FFSeekWCallback(o, 0, AVSEEK_SIZE); }},
        {"output grows", Op::SetSize, true, [](void* o) { return FFSeekWCallback(o, 100, SEEK_SET); }},
        {"output skip", Op::Skip, true, [](void* o) { return FFSeekWCallback(o, 4, SEEK_CUR); }},
        {"output position", Op::SetPosition, true, [](void* o) { return FFSeekWCallback(o, 0, SEEK_SET); }},
    };
    for (const Call& call : calls) {
        for (Kind kind : {Kind::BadAlloc, Kind::OwnError}) {
            SCOPED_TRACE(std::string(call.name) + (kind == Kind::BadAlloc ? ", bad_alloc" : ", its own exception"));
            throwing_streams::Plan plan;
            plan.op = call.op;
            plan.kind = kind;
            throwing_streams::ThrowingInput input(Bytes(100), plan);
            throwing_streams::ThrowingOutput output(plan);
            const std::int64_t result = call.output ? call.run(Opaque(output)) : call.run(Opaque(input));
            EXPECT_EQ(kind == Kind::BadAlloc ? AVERROR(ENOMEM) : AVERROR(EIO), result);
            EXPECT_EQ(1, call.output ? output.Throws() : input.Throws());
        }
    }
}

// The 1 s clips these tests read are made once per run (SharedClip) and
// never written to; what the tests write goes to s_dir.
class Containers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = new media_fixtures::TempDir; }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static media_fixtures::TempDir* s_dir;
};
media_fixtures::TempDir* Containers::s_dir = nullptr;

// Muxes a clip through the write pair into memory, then reads those bytes
// through the read pair and by path: the two must give the same packets, as
// many as the source had.
TEST_F(Containers, RoundTripThroughTheCallbacks)
{
    struct Case {
        const char* muxer;
        bool seeksBack;
    };
    const Case cases[] = {{"mp4", true}, {"matroska", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.muxer);
        media_fixtures::ClipOptions options;
        options.container = c.muxer;
        options.seconds = 1;
        const std::string source = media_fixtures::SharedClip(options);
        const std::size_t sourcePackets = ReadAll(Demuxer(source).Context(), av_read_frame).packets.size();

        CountingOutput memory;
        container_fixtures::Remux(source, c.muxer, memory);
        const std::vector<std::uint8_t>& bytes = memory.Inner().GetData();
        ASSERT_GT(bytes.size(), 1000u);
        if (c.seeksBack) {
            EXPECT_TRUE(memory.movedBack) << "the muxer patched its header through FFSeekWCallback";
        }

        // The same muxing into a file stream leaves the same bytes.
        const std::string written = s_dir->File(std::string("written.") + c.muxer);
        {
            FileOutputStream file(written);
            container_fixtures::Remux(source, c.muxer, file);
        }
        EXPECT_EQ(bytes, media_fixtures::ReadFileBytes(written));

        MemoryInputStream input(bytes);
        const ReadOutcome viaCallbacks = ReadAll(Demuxer(input).Context(), av_read_frame);
        const ReadOutcome viaPath = ReadAll(Demuxer(written).Context(), av_read_frame);
        EXPECT_EQ(AVERROR_EOF, viaCallbacks.lastResult);
        EXPECT_EQ(AVERROR_EOF, viaPath.lastResult);
        EXPECT_EQ(sourcePackets, viaCallbacks.packets.size());
        ASSERT_EQ(viaPath.packets.size(), viaCallbacks.packets.size());
        for (std::size_t i = 0; i < viaPath.packets.size(); ++i) {
            ASSERT_EQ(viaPath.packets[i], viaCallbacks.packets[i]) << "packet " << i;
        }
    }
}

// A mux into a full disk fails instead of "succeeding" with nothing written.
TEST_F(Containers, MuxingIntoAFullDiskFails)
{
    media_fixtures::ClipOptions options;
    options.container = "matroska";
    options.seconds = 1;
    const std::string source = media_fixtures::SharedClip(options);
    for (const char* muxer : {"matroska", "mp4", "mpegts"}) {
        SCOPED_TRACE(muxer);
        FileOutputStream full("/dev/full");
        EXPECT_THROW(container_fixtures::Remux(source, muxer, full), std::runtime_error);
    }
}

// An output stream that cannot move backwards, as a pipe cannot.
class ForwardOnlyOutput : public CountingOutput {
public:
    int SetPosition(std::int64_t position) override
    {
        if (position < Inner().GetPosition()) return -ESPIPE;
        return CountingOutput::SetPosition(position);
    }
};

// Matroska patches its header at the end; when the stream cannot go back
// there the mux fails instead of leaving the patch at the wrong place.
TEST_F(Containers, MuxingIntoAStreamThatCannotGoBackFails)
{
    media_fixtures::ClipOptions options;
    options.container = "matroska";
    options.seconds = 1;
    const std::string source = media_fixtures::SharedClip(options);
    ForwardOnlyOutput out;
    EXPECT_THROW(container_fixtures::Remux(source, "matroska", out), std::runtime_error);
}

// An input stream that cannot be positioned.
class UnpositionableInput : public MemoryInputStream {
public:
    using MemoryInputStream::MemoryInputStream;
    int SetPosition(std::int64_t) override { return -EIO; }
};

// A seek the stream refused is FFmpeg's error, so these demuxers either read
// every packet or say that they could not; never a clean end of file after
// losing data. (FFmpeg's TS, Ogg and WAV demuxers and its duration estimate
// go on after a failed seek, so they are left out.)
TEST_F(Containers, AStreamThatCannotBePositionedNeverEndsCleanWithPacketsLost)
{
    for (const char* container : {"avi", "mp4", "matroska", "flv"}) {
        SCOPED_TRACE(container);
        media_fixtures::ClipOptions options;
        options.container = container;
        options.seconds = 1;
        const std::string path = media_fixtures::SharedClip(options);
        const std::size_t expected = ReadAll(Demuxer(path).Context(), av_read_frame).packets.size();
        container_fixtures::Watchdog watchdog(std::chrono::seconds(30), container);
        UnpositionableInput input(media_fixtures::ReadFileBytes(path));
        std::unique_ptr<Demuxer> demuxer;
        try {
            demuxer.reset(new Demuxer(input));
        } catch (const std::runtime_error&) {
            continue;  // refusing to open is a fair answer
        }
        const ReadOutcome outcome = ReadAll(demuxer->Context(), av_read_frame);
        if (outcome.lastResult == AVERROR_EOF) {
            EXPECT_EQ(expected, outcome.packets.size()) << "a clean end of file after losing packets";
        }
    }
}

// With 0 for "no more data" FFmpeg 5.1 would spin forever in these; the
// watchdog turns a hang into a failure.
TEST_F(Containers, ReadingThroughTheCallbacksEndsWithEof)
{
    const char* containers[] = {"wav", "avi", "matroska", "mp4", "mpegts", "flv", "ogg"};
    for (const char* container : containers) {
        media_fixtures::ClipOptions options;
        options.container = container;
        options.seconds = 1;
        // Without seeking, MP4 can only be read with its index in front.
        if (std::string(container) == "mp4") options.extraArgs = "-movflags +faststart";
        const std::string path = media_fixtures::SharedClip(options);
        const std::vector<std::uint8_t> bytes = media_fixtures::ReadFileBytes(path);
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(container) + (seekable ? " seekable" : " not seekable"));
            container_fixtures::Watchdog watchdog(std::chrono::seconds(30), container);
            MemoryInputStream input(bytes);
            Demuxer demuxer(input, seekable);
            EXPECT_GE(avformat_find_stream_info(demuxer.Context(), nullptr), 0);
            const ReadOutcome outcome = ReadAll(demuxer.Context(), av_read_frame);
            EXPECT_EQ(AVERROR_EOF, outcome.lastResult) << container_fixtures::ErrorText(outcome.lastResult);
            EXPECT_FALSE(outcome.packets.empty());
        }
    }
}

}  // namespace
