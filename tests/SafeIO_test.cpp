// SPDX-License-Identifier: MIT
// The format-context holders over framework streams: opening real clips from
// memory and files, the classes and texts of their failures, and MP4 written
// through the output holder and read back by FFmpeg.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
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

TEST_F(SafeIOTest, UnreadableStreamThrowsIOExceptionNamingIt)
{
    // A stream that fails from its first byte, and a directory opened as a
    // file (pread fails with EISDIR).
    auto faulty =
        std::make_unique<FaultyInputStream>(std::make_unique<MemoryInputStream>(FileBytes(s_mkv)), 0, 1 << 20, -EIO);
    FileInputStream directory(s_dir->Path());
    struct Case {
        IInputStream* stream;
        int error;
    };
    for (const Case& c : {Case{faulty.get(), AVERROR(EIO)}, Case{&directory, AVERROR(EISDIR)}}) {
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
    AVPacket* packet = CreatePacket(0);
    while (av_read_frame_fixed(in, packet) >= 0) {
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                             out.get()->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        written.push_back(container_fixtures::Record(*packet));
        out.WritePacket(packet);
        EXPECT_EQ(packet->data, nullptr);  // the muxer took the payload
    }
    ReleasePacket(&packet);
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

}  // namespace
