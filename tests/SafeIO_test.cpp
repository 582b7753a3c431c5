// SPDX-License-Identifier: MIT
// The format-context holders over framework streams: opening real clips from
// memory and files, the classes and texts of their failures, and MP4 written
// through the output holder and read back by FFmpeg.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AllocLimit.h"
#include "ContainerFixtures.h"
#include "ExceptionFacts.h"
#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "ThrowingStreams.h"

using namespace Kelbrin;
using container_fixtures::Demuxer;
using container_fixtures::PacketRecord;
using container_fixtures::ReadAll;
using Kelbrin::Proc::SafeInputFormatContext;
using Kelbrin::Proc::SafeOutputFormatContext;
using Kelbrin::Proc::TagFFmpegError;
using test_support::Description;
using test_support::ExpectThrow;
using test_support::ExpectThrownFrom;
using throwing_streams::Kind;
using throwing_streams::Op;
using throwing_streams::StreamBroke;
using throwing_streams::ThrowingInput;
using throwing_streams::ThrowingOutput;

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Another base first, so that the stream part does not start the object: a
// holder that passed the object's address instead of the IInputStream* would
// read garbage through the callbacks.
struct Padding {
    virtual ~Padding() = default;
    char pad[40] = {0};
};
class PaddedInput : public Padding, public MemoryInputStream {
public:
    using MemoryInputStream::MemoryInputStream;
};
class PaddedOutput : public Padding, public MemoryOutputStream {};

int FFmpegError(const boost::exception& e)
{
    const int* code = boost::get_error_info<TagFFmpegError>(e);
    return code ? *code : 0;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class SafeIOTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new media_fixtures::TempDir();
        s_mkv = media_fixtures::SharedClip(media_fixtures::Clip("matroska"));
        s_mp4 = media_fixtures::SharedClip(media_fixtures::Clip("mp4"));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static media_fixtures::TempDir* s_dir;
    static std::string s_mkv;
    static std::string s_mp4;
};
media_fixtures::TempDir* SafeIOTest::s_dir = nullptr;
std::string SafeIOTest::s_mkv;
std::string SafeIOTest::s_mp4;

// The packets FFmpeg reads from a path with its own file I/O, after probing
// the streams as the input holder does unless told not to.
std::vector<PacketRecord> PacketsByPath(const std::string& path, bool findStreamInfo = true)
{
    Demuxer direct(path);
    if (findStreamInfo) {
        EXPECT_GE(avformat_find_stream_info(direct.Context(), nullptr), 0);
    }
    return ReadAll(direct.Context(), av_read_frame).packets;
}

TEST_F(SafeIOTest, OpensMemoryAndFileStreamsAndReadsWhatFFmpegReadsByPath)
{
    for (const std::string& path : {s_mkv, s_mp4}) {
        SCOPED_TRACE(path);
        const std::vector<PacketRecord> expected = PacketsByPath(path);
        ASSERT_GT(expected.size(), 50u);

        PaddedInput memory(FileBytes(path));
        FileInputStream file(path);
        for (IInputStream* stream : {static_cast<IInputStream*>(&memory), static_cast<IInputStream*>(&file)}) {
            SafeInputFormatContext input(*stream, path);
            AVFormatContext* ctx = input.get();
            ASSERT_NE(ctx, nullptr);
            EXPECT_EQ(&input.Stream(), stream);
            EXPECT_GE(input.StreamInfoResult(), 0);
            EXPECT_EQ(ctx->nb_streams, 2u);
            EXPECT_EQ(std::string(ctx->url), path);
            EXPECT_NE(ctx->pb, nullptr);
            for (unsigned i = 0; i < ctx->nb_streams; ++i) {
                EXPECT_NE(ctx->streams[i]->codecpar->codec_id, AV_CODEC_ID_NONE);
            }
            const container_fixtures::ReadOutcome read = ReadAll(ctx, av_read_frame_fixed);
            EXPECT_EQ(read.lastResult, AVERROR_EOF);
            EXPECT_EQ(read.packets, expected);
        }
    }
}

TEST_F(SafeIOTest, NamedFormatAndSkippedProbingAreHonoured)
{
    MemoryInputStream stream(FileBytes(s_mkv));
    // A name without extension: the named demuxer decides, not a guess.
    SafeInputFormatContext input(stream, "no-extension", av_find_input_format("matroska"), nullptr, false);
    EXPECT_STREQ(input.get()->iformat->name, "matroska,webm");
    EXPECT_EQ(input.StreamInfoResult(), 0);
    EXPECT_EQ(ReadAll(input.get(), av_read_frame_fixed).packets, PacketsByPath(s_mkv, false));
}

// A pipe over memory: no size, and it cannot be moved; counts the attempts.
class PipeLikeInput : public IInputStream {
public:
    explicit PipeLikeInput(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override { return m_bytes.Read(buffer, count); }
    std::int64_t GetSize() const override { return -ESPIPE; }
    std::int64_t Skip(std::int64_t) override
    {
        ++moves;
        return -ESPIPE;
    }
    int SetPosition(std::int64_t) override
    {
        ++moves;
        return -ESPIPE;
    }
    int moves = 0;

private:
    MemoryInputStream m_bytes;
};

TEST_F(SafeIOTest, ForwardOnlyContextReadsAPipeWithoutAskingItToMove)
{
    PipeLikeInput pipe(FileBytes(s_mkv));
    SafeInputFormatContext input(pipe, "pipe:", nullptr, nullptr, true, Proc::kDefaultIOBufferSize, false);
    EXPECT_EQ(input.get()->pb->seekable, 0);
    EXPECT_EQ(input.get()->pb->seek, nullptr);
    EXPECT_EQ(input.get()->nb_streams, 2u);
    const container_fixtures::ReadOutcome read = ReadAll(input.get(), av_read_frame_fixed);
    EXPECT_EQ(read.lastResult, AVERROR_EOF);
    EXPECT_EQ(read.packets, PacketsByPath(s_mkv));
    EXPECT_EQ(pipe.moves, 0);

    // With the seek callback an MP4 with its index at the end asks the
    // same kind of stream to move, whether or not it then opens.
    PipeLikeInput seekedPipe(FileBytes(s_mp4));
    try {
        SafeInputFormatContext seeking(seekedPipe, "pipe:");
        EXPECT_NE(seeking.get()->pb->seek, nullptr);
        ReadAll(seeking.get(), av_read_frame_fixed);
    } catch (const std::exception&) {
    }
    EXPECT_GT(seekedPipe.moves, 0);
}

TEST_F(SafeIOTest, StreamThatIsNotMediaThrowsParserExceptionNamingIt)
{
    std::vector<std::uint8_t> text(4096);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<std::uint8_t>("no media here\n"[i % 14]);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    for (const Case& c : {Case{"text", text}, Case{"empty", {}}}) {
        SCOPED_TRACE(c.what);
        MemoryInputStream stream(c.bytes);
        ExpectThrow<Proc::ParserException>(
            [&] { SafeInputFormatContext input(stream, "notes.bin"); },
            [](const Proc::ParserException& e) {
                EXPECT_EQ(Description(e),
                          "Can't open 'notes.bin' as media: " + GetErrorDescriptionFFMPEG(AVERROR_INVALIDDATA));
                EXPECT_EQ(FFmpegError(e), AVERROR_INVALIDDATA);
                ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeIO", "SafeInputFormatContext::SafeInputFormatContext");
            });
    }
}

// An MP4 whose index is at the end, over a stream that cannot move there.
class UnpositionableInput : public MemoryInputStream {
public:
    using MemoryInputStream::MemoryInputStream;
    int SetPosition(std::int64_t) override { return -ENXIO; }
};

TEST_F(SafeIOTest, UnreadableStreamThrowsIOExceptionNamingIt)
{
    // A stream that fails from its first byte, a directory opened as a file
    // (pread fails with EISDIR), and a stream whose seek fails (which FFmpeg
    // does not keep as the context's error).
    auto faulty =
        std::make_unique<FaultyInputStream>(std::make_unique<MemoryInputStream>(FileBytes(s_mkv)), 0, 1 << 20, -EIO);
    FileInputStream directory(s_dir->Path());
    UnpositionableInput unpositionable(FileBytes(s_mp4));
    struct Case {
        IInputStream* stream;
        int error;
    };
    for (const Case& c :
         {Case{faulty.get(), AVERROR(EIO)}, Case{&directory, AVERROR(EISDIR)}, Case{&unpositionable, AVERROR(ENXIO)}}) {
        ExpectThrow<Core::IOException>(
            [&] { SafeInputFormatContext input(*c.stream, "broken.mkv"); },
            [&](const Core::IOException& e) {
                EXPECT_EQ(Description(e), "Can't read 'broken.mkv': " + GetErrorDescriptionFFMPEG(c.error));
                EXPECT_EQ(FFmpegError(e), c.error);
                ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeIO", "SafeInputFormatContext::SafeInputFormatContext");
            });
    }
    EXPECT_GT(faulty->GetFailedReads(), 0);
}

TEST_F(SafeIOTest, AllocationFailuresThrowMemoryExceptionWithTheSize)
{
    MemoryInputStream input(FileBytes(s_mkv));
    MemoryOutputStream output;
    const int bufferSize = 1 << 20;
    test_support::MaxAllocGuard limit(bufferSize / 2);
    auto check = [&](const Core::MemoryException& e) {
        EXPECT_EQ(Description(e), "Unable to allocate memory for AVIO buffer");
        const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(*size, static_cast<std::uint64_t>(bufferSize));
    };
    ExpectThrow<Core::MemoryException>(
        [&] { SafeInputFormatContext in(input, "clip.mkv", nullptr, nullptr, true, bufferSize); }, check);
    ExpectThrow<Core::MemoryException>([&] { SafeOutputFormatContext out(output, "mp4", "out.mp4", bufferSize); },
                                       check);
}

TEST_F(SafeIOTest, BadBufferSizeAndUnknownMuxerAreRefused)
{
    MemoryInputStream input(FileBytes(s_mkv));
    MemoryOutputStream output;
    for (int size : {0, -1}) {
        ExpectThrow<Core::ArgumentException>(
            [&] { SafeInputFormatContext in(input, "clip.mkv", nullptr, nullptr, true, size); },
            [](const Core::ArgumentException& e) { EXPECT_EQ(Description(e), "Bad AVIO buffer size"); });
        ExpectThrow<Core::ArgumentException>(
            [&] { SafeOutputFormatContext out(output, "mp4", "out.mp4", size); },
            [](const Core::ArgumentException& e) { EXPECT_EQ(Description(e), "Bad AVIO buffer size"); });
    }
    struct Case {
        const char* format;
        const char* name;
        const char* description;
    };
    for (const Case& c : {Case{"no-such-muxer", "out.mp4", "No muxer 'no-such-muxer' for 'out.mp4'"},
                          Case{"", "out.unknown-extension", "No muxer '' for 'out.unknown-extension'"}}) {
        ExpectThrow<Conf::FormatException>([&] { SafeOutputFormatContext out(output, c.format, c.name); },
                                           [&](const Conf::FormatException& e) {
                                               EXPECT_EQ(Description(e), c.description);
                                               EXPECT_LT(FFmpegError(e), 0);
                                               ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeIO",
                                                                "SafeOutputFormatContext::SafeOutputFormatContext");
                                           });
    }
    EXPECT_EQ(output.GetSize(), 0);
}

TEST_F(SafeIOTest, MuxerGuessedFromTheNameAndHeaderRefusalThrowsIOException)
{
    MemoryOutputStream output;
    SafeOutputFormatContext out(output, "", "guess.mkv");
    EXPECT_STREQ(out.get()->oformat->name, "matroska");
    EXPECT_EQ(std::string(out.get()->url), "guess.mkv");
    // A container without streams: the muxer refuses the header.
    ExpectThrow<Core::IOException>([&] { out.WriteHeader(); },
                                   [](const Core::IOException& e) {
                                       EXPECT_TRUE(Contains(Description(e), "Can't write the header of 'guess.mkv': "))
                                           << Description(e);
                                       EXPECT_LT(FFmpegError(e), 0);
                                   });
}

TEST_F(SafeIOTest, WritesOutOfOrderThrowIOExceptionWithoutReachingFFmpeg)
{
    FileInputStream sourceStream(s_mkv);
    SafeInputFormatContext source(sourceStream, s_mkv);
    AVPacket* packet = CreatePacket(0);
    ASSERT_GE(av_read_frame(source.get(), packet), 0);

    enum Step { Header, Packet, Trailer };
    auto run = [&](SafeOutputFormatContext& out, Step step) {
        if (step == Header) out.WriteHeader();
        if (step == Packet) out.WritePacket(packet);
        if (step == Trailer) out.WriteTrailer();
    };
    struct Case {
        std::vector<Step> before;  // done first, successfully
        Step step;
        const char* description;
    };
    const Case cases[] = {
        {{}, Packet, "Can't write a packet to 'order.mkv': the header is not written"},
        {{}, Trailer, "Can't write the trailer of 'order.mkv': the header is not written"},
        {{Header}, Header, "Can't write the header of 'order.mkv': the header is already written"},
        {{Header, Trailer}, Packet, "Can't write a packet to 'order.mkv': the container is finished"},
        {{Header, Trailer}, Trailer, "Can't write the trailer of 'order.mkv': the container is finished"},
        {{Header, Trailer}, Header, "Can't write the header of 'order.mkv': the container is finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        MemoryOutputStream memory;
        SafeOutputFormatContext out(memory, "matroska", "order.mkv");
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        ASSERT_GE(avcodec_parameters_copy(stream->codecpar, source.get()->streams[packet->stream_index]->codecpar), 0);
        for (Step step : c.before)
            run(out, step);
        const std::int64_t size = memory.GetSize();
        ExpectThrow<Core::IOException>([&] { run(out, c.step); },
                                       [&](const Core::IOException& e) {
                                           EXPECT_EQ(Description(e), c.description);
                                           ExpectThrownFrom(e, "Proc/Wrappers/FFWrapper/SafeIO", "");
                                       });
        EXPECT_EQ(memory.GetSize(), size);
    }

    // A header FFmpeg refused ends the container too.
    MemoryOutputStream memory;
    SafeOutputFormatContext out(memory, "matroska", "order.mkv");
    EXPECT_THROW(out.WriteHeader(), Core::IOException);
    ExpectThrow<Core::IOException>([&] { out.WritePacket(packet); },
                                   [](const Core::IOException& e) {
                                       EXPECT_EQ(Description(e),
                                                 "Can't write a packet to 'order.mkv': the container is finished");
                                   });
    ReleasePacket(&packet);
}

// Remuxes every packet of `source` into `out`; returns the source packets
// with their time stamps in the output streams' time bases.
std::vector<PacketRecord> RemuxInto(SafeInputFormatContext& source, SafeOutputFormatContext& out)
{
    AVFormatContext* in = source.get();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        EXPECT_NE(stream, nullptr);
        EXPECT_GE(avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar), 0);
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
    }
    out.get()->flags |= AVFMT_FLAG_BITEXACT;
    out.WriteHeader();
    std::vector<PacketRecord> written;
    // Released when a write throws, too.
    const std::unique_ptr<AVPacket, void (*)(AVPacket*)> owned(CreatePacket(0), [](AVPacket* p) { ReleasePacket(&p); });
    AVPacket* packet = owned.get();
    while (av_read_frame_fixed(in, packet) >= 0) {
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                             out.get()->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        written.push_back(container_fixtures::Record(*packet));
        out.WritePacket(packet);
        EXPECT_EQ(packet->data, nullptr);  // the muxer took the payload
    }
    out.WriteTrailer();
    return written;
}

// Compares what was written with what was read back; positions differ by
// nature, the rest must not.
void ExpectSamePackets(std::vector<PacketRecord> written, std::vector<PacketRecord> read)
{
    ASSERT_EQ(read.size(), written.size());
    auto byStreamAndDts = [](const PacketRecord& a, const PacketRecord& b) {
        return a.stream != b.stream ? a.stream < b.stream : a.dts < b.dts;
    };
    std::stable_sort(written.begin(), written.end(), byStreamAndDts);
    std::stable_sort(read.begin(), read.end(), byStreamAndDts);
    for (std::size_t i = 0; i < read.size(); ++i) {
        read[i].pos = written[i].pos;
        ASSERT_EQ(read[i], written[i]) << "packet " << i;
    }
}

TEST_F(SafeIOTest, Mp4MuxedThroughTheOutputHolderReadsBackWithTheSamePackets)
{
    // MP4 writes its index at the end and goes back to fill in the media
    // size: only a seekable output gives a readable file.
    FileInputStream sourceStream(s_mp4);
    SafeInputFormatContext source(sourceStream, s_mp4);

    // Into memory, read back through the input holder.
    PaddedOutput memory;
    std::vector<PacketRecord> written;
    {
        SafeOutputFormatContext out(memory, "mp4", "remux.mp4");
        written = RemuxInto(source, out);
    }
    ASSERT_GT(written.size(), 50u);
    ASSERT_GT(memory.GetSize(), 0);
    MemoryInputStream back(memory.GetData());
    SafeInputFormatContext readBack(back, "remux.mp4");
    ExpectSamePackets(written, ReadAll(readBack.get(), av_read_frame).packets);

    // Into a file, read back by FFmpeg's own file I/O.
    ASSERT_GE(av_seek_frame(source.get(), -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    const std::string path = s_dir->File("remux.mp4");
    {
        FileOutputStream file(path);
        SafeOutputFormatContext out(file, "", path);
        EXPECT_STREQ(out.get()->oformat->name, "mp4");
        written = RemuxInto(source, out);
    }
    ExpectSamePackets(written, PacketsByPath(path));
}

TEST_F(SafeIOTest, OutputHolderDestroyedBeforeTheTrailerFreesEverything)
{
    FileInputStream sourceStream(s_mkv);
    SafeInputFormatContext source(sourceStream, s_mkv);
    MemoryOutputStream memory;
    {
        SafeOutputFormatContext out(memory, "mp4", "partial.mp4");
        for (unsigned i = 0; i < source.get()->nb_streams; ++i) {
            AVStream* stream = avformat_new_stream(out.get(), nullptr);
            ASSERT_GE(avcodec_parameters_copy(stream->codecpar, source.get()->streams[i]->codecpar), 0);
            stream->codecpar->codec_tag = 0;
        }
        out.WriteHeader();
        AVPacket* packet = CreatePacket(0);
        for (int i = 0; i < 10 && av_read_frame(source.get(), packet) >= 0; ++i) {
            av_packet_rescale_ts(packet, source.get()->streams[packet->stream_index]->time_base,
                                 out.get()->streams[packet->stream_index]->time_base);
            out.WritePacket(packet);
        }
        ReleasePacket(&packet);
    }
    // No trailer: FFmpeg finds no index in what was written.
    MemoryInputStream back(memory.GetData());
    EXPECT_THROW(SafeInputFormatContext readBack(back, "partial.mp4"), Proc::ParserException);
}

// Runs `action`; expects the exception a stream of `kind` threw (with `id`).
template <class Action>
void ExpectStreamException(Kind kind, int id, Action&& action)
{
    if (kind == Kind::BadAlloc) {
        EXPECT_THROW(action(), std::bad_alloc);
        return;
    }
    try {
        action();
        ADD_FAILURE() << "did not throw";
    } catch (const StreamBroke& e) {
        EXPECT_EQ(e.id, id);
    } catch (...) {
        ADD_FAILURE() << "threw something else";
    }
}

// A stream that throws while FFmpeg opens it: the exception is caught inside
// the callback, FFmpeg returns, and the constructor rethrows it; nothing is
// left allocated (the sanitizer and valgrind runs check that).
TEST_F(SafeIOTest, AStreamThrowingWhileOpeningIsRethrownOnceFFmpegReturned)
{
    struct Case {
        Op op;
        int after;
    };
    // An MP4 with its index at the end: opening reads, asks the size and
    // seeks. Later calls fail after FFmpeg has started parsing.
    const Case cases[] = {{Op::Read, 0}, {Op::Read, 2}, {Op::GetSize, 0}, {Op::SetPosition, 0}, {Op::SetPosition, 1}};
    const std::vector<std::uint8_t> bytes = FileBytes(s_mp4);
    int id = 0;
    for (const Case& c : cases) {
        for (Kind kind : {Kind::BadAlloc, Kind::OwnError}) {
            SCOPED_TRACE(std::string(throwing_streams::Name(c.op)) + " from call " + std::to_string(c.after) +
                         (kind == Kind::BadAlloc ? ", bad_alloc" : ", its own exception"));
            throwing_streams::Plan plan;
            plan.op = c.op;
            plan.after = c.after;
            plan.kind = kind;
            plan.id = ++id;
            ThrowingInput stream(bytes, plan);
            ExpectStreamException(kind, plan.id, [&] { SafeInputFormatContext input(stream, "thrown.mp4"); });
            EXPECT_GE(stream.Throws(), 1);
        }
    }
}

// A stream that throws while packets are read: the readers get FFmpeg's
// error and return; the holder keeps the exception for the caller.
TEST_F(SafeIOTest, AStreamThrowingUnderTheReadersIsKeptForTheCaller)
{
    const std::vector<std::uint8_t> bytes = FileBytes(s_mkv);
    struct Reader {
        const char* name;
        int (*read)(AVFormatContext*, AVPacket*);
    };
    const Reader readers[] = {{"plain", av_read_frame},
                              {"fixed", av_read_frame_fixed},
                              {"current", av_read_frame_fixed_current},
                              {"new", av_read_frame_fixed_new},
                              {"resync", av_read_frame_resync}};
    for (const Reader& reader : readers) {
        for (Kind kind : {Kind::BadAlloc, Kind::OwnError}) {
            SCOPED_TRACE(std::string(reader.name) + (kind == Kind::BadAlloc ? ", bad_alloc" : ", its own exception"));
            throwing_streams::Plan plan;
            plan.op = Op::Read;
            plan.kind = kind;
            plan.fromByte = static_cast<std::int64_t>(bytes.size() / 2);
            plan.id = 7;
            ThrowingInput stream(bytes, plan);
            SafeInputFormatContext input(stream, "clip.mkv", nullptr, nullptr, false);
            EXPECT_EQ(input.StreamError(), 0);
            input.RethrowStreamException();  // nothing thrown yet: does nothing

            container_fixtures::Watchdog watchdog(std::chrono::seconds(60), reader.name);
            const container_fixtures::ReadOutcome read = ReadAll(input.get(), reader.read);
            EXPECT_GE(stream.Throws(), 1);
            EXPECT_FALSE(read.packets.empty());
            EXPECT_EQ(input.StreamError(), kind == Kind::BadAlloc ? AVERROR(ENOMEM) : AVERROR(EIO));
            ExpectStreamException(kind, plan.id, [&] { input.RethrowStreamException(); });
        }
    }
}

// The output holder rethrows what the stream threw once FFmpeg returned,
// from the call during which it threw, whether or not FFmpeg noticed.
TEST_F(SafeIOTest, AStreamThrowingUnderTheMuxerIsRethrownFromTheWriteCall)
{
    FileInputStream sourceStream(s_mkv);
    SafeInputFormatContext source(sourceStream, s_mkv);
    struct Case {
        Op op;
        int after;
    };
    // Matroska writes its header at WriteHeader and seeks back to patch it
    // at the trailer; the first Write comes with the header (or, buffered,
    // with a later call).
    const Case cases[] = {{Op::Write, 0}, {Op::Write, 3}, {Op::SetPosition, 0}, {Op::GetSize, 2}};
    for (const Case& c : cases) {
        for (Kind kind : {Kind::BadAlloc, Kind::OwnError}) {
            SCOPED_TRACE(std::string(throwing_streams::Name(c.op)) + " from call " + std::to_string(c.after) +
                         (kind == Kind::BadAlloc ? ", bad_alloc" : ", its own exception"));
            ASSERT_GE(av_seek_frame(source.get(), -1, 0, AVSEEK_FLAG_BACKWARD), 0);
            throwing_streams::Plan plan;
            plan.op = c.op;
            plan.after = c.after;
            plan.kind = kind;
            plan.id = 11;
            ThrowingOutput stream(plan);
            ExpectStreamException(kind, plan.id, [&] {
                SafeOutputFormatContext out(stream, "matroska", "thrown.mkv");
                RemuxInto(source, out);
            });
            EXPECT_GE(stream.Throws(), 1);
        }
    }
}

// FFmpeg's own failures are FFmpeg's: a truncated file whose stream never
// failed is a file FFmpeg refused, not an unreadable stream.
TEST_F(SafeIOTest, FFmpegsOwnReadErrorIsAParserExceptionWithItsText)
{
    std::vector<std::uint8_t> bytes = FileBytes(s_mp4);
    // Without the end, the index is missing: FFmpeg's own AVERROR(EIO) or
    // invalid data, depending on where it stops.
    bytes.resize(bytes.size() / 2);
    MemoryInputStream stream(bytes);
    ExpectThrow<Proc::ParserException>(
        [&] { SafeInputFormatContext input(stream, "cut.mp4"); },
        [](const Proc::ParserException& e) {
            const int code = FFmpegError(e);
            EXPECT_LT(code, 0);
            EXPECT_EQ(Description(e), "Can't open 'cut.mp4' as media: " + GetErrorDescriptionFFMPEG(code));
        });
}

// While FFmpeg parses a header, allocations it cannot make end in
// Core::MemoryException with FFmpeg's text and the holder's read size, never
// as a stream failure or an invalid file.
TEST_F(SafeIOTest, FFmpegRunningOutOfMemoryIsAMemoryException)
{
    const std::vector<std::uint8_t> bytes = FileBytes(s_mkv);
    int fromFFmpeg = 0;
    for (std::size_t limit = 64; limit <= (1u << 16); limit *= 2) {
        SCOPED_TRACE(limit);
        MemoryInputStream stream(bytes);
        try {
            test_support::MaxAllocGuard guard(limit);
            SafeInputFormatContext input(stream, "clip.mkv", nullptr, nullptr, false, 1024);
        } catch (const Core::MemoryException& e) {
            const std::string description = Description(e);
            if (description.rfind("Unable to allocate memory for ", 0) == 0) continue;  // the holder's own
            EXPECT_EQ(description, "Can't open 'clip.mkv' as media: " + GetErrorDescriptionFFMPEG(AVERROR(ENOMEM)));
            EXPECT_EQ(FFmpegError(e), AVERROR(ENOMEM));
            // FFmpeg does not say what it asked for: the holder's read size.
            const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e);
            ASSERT_NE(size, nullptr);
            EXPECT_EQ(*size, 1024u);
            ++fromFFmpeg;
        } catch (...) {
            ADD_FAILURE() << boost::current_exception_diagnostic_information();
        }
    }
    EXPECT_GT(fromFFmpeg, 0);
}

// Nested opens: an HLS playlist naming its local segments (one also names a
// network URL) and a concat list naming a local file.
class NestedOpensTest : public SafeIOTest {
protected:
    static void SetUpTestSuite()
    {
        SafeIOTest::SetUpTestSuite();
        s_nested = new media_fixtures::TempDir();
        const std::string dir = s_nested->Path();
        media_fixtures::RunCommand("cd '" + dir +
                                   "' && ffmpeg -nostdin -hide_banner -loglevel error -f lavfi"
                                   " -i testsrc=size=64x48:rate=25:duration=2 -c:v mpeg2video -f hls -hls_time 1"
                                   " -hls_list_size 0 local.m3u8");
        const std::vector<std::uint8_t> local = media_fixtures::ReadFileBytes(dir + "/local.m3u8");
        const std::string playlist(local.begin(), local.end());
        // The same playlist with a network segment first.
        const std::string network = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nhttp://127.0.0.1:9/n0.ts\n" +
                                    playlist.substr(playlist.find("#EXTINF"));
        media_fixtures::WriteFileBytes(dir + "/network.m3u8",
                                       std::vector<std::uint8_t>(network.begin(), network.end()));
        const std::string list = "ffconcat version 1.0\nfile 'local0.ts'\n";
        media_fixtures::WriteFileBytes(dir + "/list.ffconcat", std::vector<std::uint8_t>(list.begin(), list.end()));
    }
    static void TearDownTestSuite()
    {
        delete s_nested;
        s_nested = nullptr;
        SafeIOTest::TearDownTestSuite();
    }
    static std::string Path(const char* name) { return s_nested->File(name); }

    static media_fixtures::TempDir* s_nested;
};
media_fixtures::TempDir* NestedOpensTest::s_nested = nullptr;

TEST_F(NestedOpensTest, RefusedByDefaultWithWhatWasRefusedInTheError)
{
    struct Case {
        const char* file;
        std::string refused;
    };
    const Case cases[] = {
        {"local.m3u8", "it asks to open '" + Path("local0.ts") + "'"},
        {"network.m3u8", "it asks to open 'http://127.0.0.1:9/n0.ts'"},
        {"list.ffconcat", "the concat demuxer opens inputs of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Path(c.file);
        FileInputStream stream(path);
        ExpectThrow<Proc::ParserException>([&] { SafeInputFormatContext input(stream, path); },
                                           [&](const Proc::ParserException& e) {
                                               EXPECT_EQ(Description(e), "Can't open '" + path + "' as media: " +
                                                                             c.refused + ", which is not allowed");
                                               EXPECT_EQ(FFmpegError(e), AVERROR(EPERM));
                                           });
    }
    // Allowing local files does not allow the network.
    FileInputStream stream(Path("network.m3u8"));
    Proc::InputSettings settings;
    settings.nestedProtocols = "file";
    ExpectThrow<Proc::ParserException>(
        [&] { SafeInputFormatContext input(stream, Path("network.m3u8"), settings); },
        [&](const Proc::ParserException& e) {
            EXPECT_NE(Description(e).find("it asks to open 'http://127.0.0.1:9/n0.ts'"), std::string::npos)
                << Description(e);
        });
}

TEST_F(NestedOpensTest, ReadWhenTheCallerAllowsTheProtocol)
{
    // What the playlist and the list name, read by FFmpeg by path.
    std::vector<PacketRecord> segments;
    for (const char* segment : {"local0.ts", "local1.ts"}) {
        for (const PacketRecord& packet : PacketsByPath(Path(segment), false))
            segments.push_back(packet);
    }
    for (const char* file : {"local.m3u8", "list.ffconcat"}) {
        SCOPED_TRACE(file);
        FileInputStream stream(Path(file));
        Proc::InputSettings settings;
        settings.nestedProtocols = "file";
        SafeInputFormatContext input(stream, Path(file), settings);
        EXPECT_TRUE(input.RefusedOpens().empty());
        const container_fixtures::ReadOutcome read = ReadAll(input.get(), av_read_frame_fixed);
        EXPECT_EQ(read.lastResult, AVERROR_EOF);
        // Every packet read is one of the segments' own.
        ASSERT_FALSE(read.packets.empty());
        for (const PacketRecord& packet : read.packets) {
            EXPECT_NE(std::find_if(segments.begin(), segments.end(),
                                   [&](const PacketRecord& p) { return p.data == packet.data; }),
                      segments.end());
        }
    }
}

// Muxers that write files of their own are refused before they can.
TEST_F(SafeIOTest, MuxersWritingFilesOfTheirOwnAreRefused)
{
    media_fixtures::TempDir dir;
    struct Case {
        const char* muxer;
        const char* name;
    };
    const Case cases[] = {{"image2", "frame%03d.png"},
                          {"hls", "out.m3u8"},
                          {"segment", "part%03d.ts"},
                          {"tee", "a.mkv|b.mkv"},
                          {"dash", "out.mpd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.muxer);
        MemoryOutputStream stream;
        const std::string name = dir.File(c.name);
        ExpectThrow<Conf::FormatException>(
            [&] { SafeOutputFormatContext out(stream, c.muxer, name); },
            [&](const Conf::FormatException& e) {
                EXPECT_EQ(Description(e),
                          std::string("Muxer '") + c.muxer + "' writes files of its own, not into '" + name + "'");
                EXPECT_EQ(FFmpegError(e), AVERROR(EPERM));
            });
        EXPECT_EQ(stream.GetSize(), 0);
    }
    EXPECT_TRUE(media_fixtures::FilesIn(dir.Path()).empty());
}

// Output streams that cannot take an MP4: the holder fails instead of
// reporting success over a file without its index.
class PositionlessOutput : public MemoryOutputStream {
public:
    std::int64_t Skip(std::int64_t) override { return -ESPIPE; }
};
class SizelessOutput : public MemoryOutputStream {
public:
    std::int64_t GetSize() const override { return -ESPIPE; }
};
class ForwardOnlyOutput : public MemoryOutputStream {
public:
    int SetPosition(std::int64_t position) override
    {
        return position < GetPosition() ? -ESPIPE : MemoryOutputStream::SetPosition(position);
    }
};
// Takes at most `perWrite` bytes a write and `capacity` bytes in all, then
// nothing (a full medium that reports no error).
class ShortWriteOutput : public MemoryOutputStream {
public:
    ShortWriteOutput(std::int64_t perWrite, std::int64_t capacity) : m_perWrite(perWrite), m_capacity(capacity) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        const std::int64_t room = std::max<std::int64_t>(0, m_capacity - GetPosition());
        return MemoryOutputStream::Write(buffer, std::min({count, m_perWrite, room}));
    }

private:
    std::int64_t m_perWrite;
    std::int64_t m_capacity;
};

TEST_F(SafeIOTest, Mp4OverAStreamThatCannotTakeItFails)
{
    FileInputStream sourceStream(s_mp4);
    SafeInputFormatContext source(sourceStream, s_mp4);
    struct Case {
        const char* name;
        std::function<IOutputStream*()> make;
        const char* failsAt;
        int error;
    };
    std::vector<std::unique_ptr<IOutputStream>> keep;
    auto made = [&](IOutputStream* stream) {
        keep.emplace_back(stream);
        return stream;
    };
    const Case cases[] = {
        // Knowable at the header: FFmpeg's mov muxer refuses output it
        // cannot seek in.
        {"no position", [&] { return made(new PositionlessOutput); }, "the header of", AVERROR(EINVAL)},
        {"no size", [&] { return made(new SizelessOutput); }, "the header of", AVERROR(EINVAL)},
        // Known only when the muxer goes back to patch the header.
        {"cannot go back", [&] { return made(new ForwardOnlyOutput); }, "the trailer of", AVERROR(ESPIPE)},
        {"a full medium", [&] { return made(new ShortWriteOutput(100, 20000)); }, "a packet to", AVERROR(ENOSPC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(av_seek_frame(source.get(), -1, 0, AVSEEK_FLAG_BACKWARD), 0);
        IOutputStream* stream = c.make();
        ExpectThrow<Core::IOException>(
            [&] {
                SafeOutputFormatContext out(*stream, "mp4", "broken.mp4");
                RemuxInto(source, out);
            },
            [&](const Core::IOException& e) {
                EXPECT_EQ(FFmpegError(e), c.error);
                EXPECT_TRUE(Contains(Description(e), std::string("Can't write ") + c.failsAt)) << Description(e);
                EXPECT_TRUE(Contains(Description(e), GetErrorDescriptionFFMPEG(c.error))) << Description(e);
            });
    }
}

// A stream that reports less than it holds (as one that counts only what
// reached the disk): growing it by a seek must not cut off what was written.
class UnderReportingOutput : public IOutputStream {
public:
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        return static_cast<IWritable&>(m_inner).Write(buffer, count);
    }
    std::int64_t GetSize() const override { return std::min<std::int64_t>(m_inner.GetSize(), 8); }
    int SetSize(std::int64_t size) override { return m_inner.SetSize(size); }
    std::int64_t Skip(std::int64_t offset) override { return m_inner.Skip(offset); }
    int SetPosition(std::int64_t position) override { return m_inner.SetPosition(position); }
    const std::vector<std::uint8_t>& GetData() const { return m_inner.GetData(); }

private:
    MemoryOutputStream m_inner;
};

// A stream that takes part of each write gets the rest given again.
TEST_F(SafeIOTest, AStreamTakingPartOfEachWriteGetsTheRest)
{
    FileInputStream sourceStream(s_mp4);
    SafeInputFormatContext source(sourceStream, s_mp4);
    ShortWriteOutput stream(100, INT64_MAX);
    std::vector<PacketRecord> written;
    {
        SafeOutputFormatContext out(stream, "mp4", "short.mp4");
        written = RemuxInto(source, out);
    }
    MemoryInputStream back(stream.GetData());
    SafeInputFormatContext readBack(back, "short.mp4");
    ExpectSamePackets(written, ReadAll(readBack.get(), av_read_frame).packets);
}

TEST_F(SafeIOTest, AStreamUnderReportingItsSizeIsNotCutShort)
{
    FileInputStream sourceStream(s_mp4);
    SafeInputFormatContext source(sourceStream, s_mp4);
    UnderReportingOutput stream;
    std::vector<PacketRecord> written;
    {
        SafeOutputFormatContext out(stream, "mp4", "under.mp4");
        written = RemuxInto(source, out);
    }
    MemoryInputStream back(stream.GetData());
    SafeInputFormatContext readBack(back, "under.mp4");
    ExpectSamePackets(written, ReadAll(readBack.get(), av_read_frame).packets);
}

}  // namespace
