// SPDX-License-Identifier: MIT
// Allocation failures forced with av_max_alloc over a sweep of limits, from
// nothing allowed to everything allowed. Under every limit an operation
// either succeeds completely or throws the exception its documentation names,
// with the documented description and block size, leaving the documented
// state behind. Each sweep has to reach a success and every failure that a
// size limit can reach. The ASan build checks that no failure leaks.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AllocLimit.h"
#include "Conf/Int/Formats.h"
#include "ExceptionFacts.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/Pointer/Blob.h"
#include "MediaFixtures.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

using namespace Kelbrin;
using Proc::SafeSwrContext;
using Proc::SafeSwsContext;
using test_support::MaxAllocGuard;

namespace {

const char kFFWrapper[] = "Proc/Wrappers/FFWrapper/FFWrapper";
const char kSafeTypes[] = "Proc/Wrappers/FFWrapper/SafeTypes";
const char kSafeSwr[] = "Proc/Wrappers/FFWrapper/SafeSwrContext";

// 0, then every power of two from 16 bytes to 64 MB and the size just below.
std::vector<std::size_t> Limits()
{
    std::vector<std::size_t> limits{0};
    for (std::size_t power = 16; power <= (std::size_t(1) << 26); power *= 2) {
        limits.push_back(power - 1);
        limits.push_back(power);
    }
    return limits;
}

template <class E>
bool Is(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The thrown object as E, or null; it lives as long as `error`.
template <class E>
const E* As(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

// A failure as documented: its class, description, where it is thrown from
// and, for memory exceptions, the block size. A sweep must reach every
// required one.
struct Documented {
    bool (*isA)(const std::exception_ptr&);
    std::string description;
    const char* file;
    const char* function;
    std::optional<std::uint64_t> blockSize;
    bool required = true;
};

// What an attempt threw.
struct Failure {
    std::string description;
    std::optional<std::uint64_t> blockSize;
    std::exception_ptr error;
};

// Runs `action` with allocations above `limit` refused. Returns nothing when
// it succeeds and describes what it threw otherwise; an exception outside
// the library's family is a test failure. The limit is lifted before the
// caller checks anything.
template <class Action>
std::optional<Failure> Attempt(std::size_t limit, Action&& action)
{
    try {
        const MaxAllocGuard guard(limit);
        action();
        return std::nullopt;
    } catch (const Kelbrin::Exception& e) {
        Failure failure{test_support::Description(e), std::nullopt, std::current_exception()};
        if (const std::uint64_t* size = boost::get_error_info<Core::MemoryException::TagBlockSize>(e)) {
            failure.blockSize = *size;
        }
        return failure;
    } catch (...) {
        ADD_FAILURE() << "limit " << limit << ": " << boost::current_exception_diagnostic_information();
        return Failure{"<exception outside the family>", std::nullopt, std::current_exception()};
    }
}

// Counts what a sweep reached; at the end every required failure and at
// least one success must have been seen.
class SweepTally {
public:
    explicit SweepTally(std::vector<Documented> documented) : m_documented(std::move(documented)) {}

    void Succeeded() { ++m_successes; }

    /// Checks `failure` against the documented ones.
    void Failed(const Failure& failure)
    {
        for (const Documented& documented : m_documented) {
            if (documented.description != failure.description) continue;
            m_seen.insert(documented.description);
            EXPECT_TRUE(documented.isA(failure.error)) << "wrong class for " << documented.description;
            EXPECT_EQ(documented.blockSize, failure.blockSize) << documented.description;
            if (const boost::exception* error = As<boost::exception>(failure.error)) {
                test_support::ExpectThrownFrom(*error, documented.file, documented.function);
            }
            return;
        }
        ADD_FAILURE() << "undocumented failure: " << failure.description;
    }

    void ExpectEverythingReached() const
    {
        EXPECT_GT(m_successes, 0) << "no limit let the operation succeed";
        for (const Documented& documented : m_documented) {
            if (!documented.required) continue;
            EXPECT_EQ(m_seen.count(documented.description), 1u) << "never reached: " << documented.description;
        }
    }

private:
    std::vector<Documented> m_documented;
    std::set<std::string> m_seen;
    int m_successes = 0;
};

const auto kMemory = &Is<Core::MemoryException>;

struct PacketReleaser {
    void operator()(AVPacket* packet) const { ReleasePacket(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketReleaser>;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t start)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(start + i * 7);
    return bytes;
}

// ---- Packets ----

TEST(AllocationFailures, CreatePacketSucceedsOrThrowsItsDocumentedError)
{
    for (const std::size_t size : {std::size_t(0), std::size_t(1000), std::size_t(100000)}) {
        SCOPED_TRACE(size);
        std::vector<Documented> documented{
            {kMemory, "Unable to allocate memory for AVPacket", kFFWrapper, "CreatePacket", sizeof(AVPacket)}};
        if (size > 0) {
            documented.push_back({kMemory, "Unable to allocate memory for packet", kFFWrapper, "CreatePacket", size});
        }
        SweepTally tally(documented);
        for (const std::size_t limit : Limits()) {
            SCOPED_TRACE(limit);
            PacketPtr packet;
            const auto failure = Attempt(limit, [&] { packet.reset(CreatePacket(size)); });
            if (failure) {
                tally.Failed(*failure);
                continue;
            }
            tally.Succeeded();
            ASSERT_NE(packet, nullptr);
            EXPECT_EQ(packet->size, static_cast<int>(size));
            if (size > 0) {
                ASSERT_NE(packet->buf, nullptr);
                const std::vector<std::uint8_t> zeros(AV_INPUT_BUFFER_PADDING_SIZE, 0);
                EXPECT_EQ(std::memcmp(packet->data + size, zeros.data(), zeros.size()), 0);
            }
        }
        tally.ExpectEverythingReached();
    }
}

// A copy takes the source's properties, side data included, before its
// payload: a failure there must release what the copy already holds.
TEST(AllocationFailures, CopyPacketWithSideDataSucceedsOrThrowsItsDocumentedError)
{
    const std::vector<std::uint8_t> payload = Pattern(100000, 3);
    const std::vector<std::uint8_t> side = Pattern(3000, 11);
    for (const bool refCounted : {true, false}) {
        SCOPED_TRACE(refCounted ? "reference-counted source" : "borrowed source");
        PacketPtr owner(CreatePacket(payload.size()));
        std::memcpy(owner->data, payload.data(), payload.size());
        AVPacket borrowed;
        std::memset(&borrowed, 0, sizeof borrowed);
        borrowed.data = const_cast<std::uint8_t*>(payload.data());
        borrowed.size = static_cast<int>(payload.size());
        borrowed.pts = borrowed.dts = AV_NOPTS_VALUE;
        AVPacket* const source = refCounted ? owner.get() : &borrowed;
        std::uint8_t* const sideData = av_packet_new_side_data(source, AV_PKT_DATA_NEW_EXTRADATA, side.size());
        ASSERT_NE(sideData, nullptr);
        std::memcpy(sideData, side.data(), side.size());

        SweepTally tally(
            {{kMemory, "Unable to allocate memory for AVPacket", kFFWrapper, "CreatePacket", sizeof(AVPacket)},
             {kMemory, "Unable to duplicate packet", kFFWrapper, "CopyPacket", payload.size()}});
        for (const std::size_t limit : Limits()) {
            SCOPED_TRACE(limit);
            PacketPtr copy;
            const auto failure = Attempt(limit, [&] { copy.reset(CopyPacket(source)); });
            if (failure) {
                tally.Failed(*failure);
                continue;
            }
            tally.Succeeded();
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(copy->size, source->size);
            if (refCounted) {
                EXPECT_EQ(copy->data, source->data);
            } else {
                EXPECT_EQ(std::memcmp(copy->data, payload.data(), payload.size()), 0);
            }
            ASSERT_EQ(copy->side_data_elems, 1);
            ASSERT_EQ(copy->side_data[0].size, side.size());
            EXPECT_EQ(std::memcmp(copy->side_data[0].data, side.data(), side.size()), 0);
        }
        tally.ExpectEverythingReached();
        if (!refCounted) av_packet_free_side_data(&borrowed);
    }
}

// ---- The audio FIFO ----

// The byte FIFO FIFO_write serves: AVFifoBuffer with FFmpeg 5.1, AVFifo with 7.
struct FifoFreer {
    void operator()(Kelbrin::Proc::compat::Fifo* fifo) const { Kelbrin::Proc::compat::FifoFree(&fifo); }
};
using FifoPtr = std::unique_ptr<Kelbrin::Proc::compat::Fifo, FifoFreer>;

FifoPtr MakeFifo(unsigned capacity, const std::vector<std::uint8_t>& content)
{
    FifoPtr fifo(Kelbrin::Proc::compat::FifoAlloc(capacity));
    if (fifo) Kelbrin::Proc::compat::FifoWrite(fifo.get(), content.data(), static_cast<int>(content.size()));
    return fifo;
}

int Capacity(Kelbrin::Proc::compat::Fifo* fifo)
{
    return Kelbrin::Proc::compat::FifoSpace(fifo) + Kelbrin::Proc::compat::FifoStored(fifo);
}

std::vector<std::uint8_t> Contents(Kelbrin::Proc::compat::Fifo* fifo)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Kelbrin::Proc::compat::FifoStored(fifo)));
    Kelbrin::Proc::compat::FifoPeek(fifo, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

TEST(AllocationFailures, FifoGrowthSucceedsOrLeavesTheFifoAsItWas)
{
    const std::vector<std::uint8_t> stored = Pattern(900, 1);
    std::vector<std::uint8_t> incoming = Pattern(50000, 5);
    const int grown = 900 + 50000 + 512000;
    SweepTally tally({{kMemory, "Can't allocate memory for audio FIFO", kFFWrapper, "FIFO_write", grown}});
    for (const std::size_t limit : Limits()) {
        SCOPED_TRACE(limit);
        const FifoPtr fifo = MakeFifo(1000, stored);
        ASSERT_NE(fifo, nullptr);
        const auto failure =
            Attempt(limit, [&] { FIFO_write(fifo.get(), incoming.data(), static_cast<int>(incoming.size())); });
        std::vector<std::uint8_t> expected = stored;
        if (failure) {
            tally.Failed(*failure);
            EXPECT_EQ(Capacity(fifo.get()), 1000);
        } else {
            tally.Succeeded();
            EXPECT_EQ(Capacity(fifo.get()), grown);
            expected.insert(expected.end(), incoming.begin(), incoming.end());
        }
        EXPECT_EQ(Contents(fifo.get()), expected);
    }
    tally.ExpectEverythingReached();
}

// ---- Extradata ----

struct ParametersFreer {
    void operator()(AVCodecParameters* par) const { avcodec_parameters_free(&par); }
};

TEST(AllocationFailures, ExtradataIsCopiedWholeOrNotAtAll)
{
    const std::vector<std::uint8_t> bytes = Pattern(70000, 9);
    const SP<const IBlob> blob(new MemoryBlob(bytes));
    const SP<const IBlob> old(new MemoryBlob(Pattern(10, 2)));
    SweepTally tally({{kMemory, "Failed to allocate extradata.", kFFWrapper, "SetExtradata",
                       bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE}});
    for (const std::size_t limit : Limits()) {
        SCOPED_TRACE(limit);
        const std::unique_ptr<AVCodecParameters, ParametersFreer> par(avcodec_parameters_alloc());
        ASSERT_NE(par, nullptr);
        // The old block is freed whatever happens to the new one.
        SetExtradata(par.get(), old);
        const auto failure = Attempt(limit, [&] { SetExtradata(par.get(), blob); });
        EXPECT_EQ(par->extradata_size, static_cast<int>(bytes.size()));
        if (failure) {
            tally.Failed(*failure);
            EXPECT_EQ(par->extradata, nullptr);
            continue;
        }
        tally.Succeeded();
        ASSERT_NE(par->extradata, nullptr);
        EXPECT_EQ(std::memcmp(par->extradata, bytes.data(), bytes.size()), 0);
        const std::vector<std::uint8_t> zeros(AV_INPUT_BUFFER_PADDING_SIZE, 0);
        EXPECT_EQ(std::memcmp(par->extradata + bytes.size(), zeros.data(), zeros.size()), 0);
    }
    tally.ExpectEverythingReached();
}

// ---- Holders ----

TEST(AllocationFailures, SafeFrameHoldsAPictureOrThrowsItsDocumentedError)
{
    const int width = 640, height = 480;
    const std::uint64_t needed = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 32);
    const char* const function = "SafeFrame::SafeFrame";
    SweepTally tally({{kMemory, "Unable to allocate memory for AVFrame struct", kSafeTypes, function, sizeof(AVFrame)},
                      {kMemory, "Unable to allocate memory for AVFrame data", kSafeTypes, function, needed}});
    for (const std::size_t limit : Limits()) {
        SCOPED_TRACE(limit);
        std::unique_ptr<Proc::SafeFrame> frame;
        const auto failure =
            Attempt(limit, [&] { frame.reset(new Proc::SafeFrame(AV_PIX_FMT_YUV420P, width, height, 1, 1)); });
        if (failure) {
            tally.Failed(*failure);
            if (failure->description == "Unable to allocate memory for AVFrame data") {
                const std::int32_t* frameWidth =
                    boost::get_error_info<Core::MemoryException::TagFrameWidth>(*As<boost::exception>(failure->error));
                ASSERT_NE(frameWidth, nullptr);
                EXPECT_EQ(*frameWidth, width);
            }
            continue;
        }
        tally.Succeeded();
        ASSERT_NE(frame->get()->data[0], nullptr);
        EXPECT_EQ(frame->get()->width, width);
    }
    tally.ExpectEverythingReached();
}

TEST(AllocationFailures, SafeCodecContextHoldsAContextOrThrowsParserException)
{
    // The H.264 decoder's private context is far larger than the context.
    for (const AVCodec* codec : {avcodec_find_decoder(AV_CODEC_ID_H264), avcodec_find_encoder(AV_CODEC_ID_BMP)}) {
        ASSERT_NE(codec, nullptr);
        SCOPED_TRACE(codec->name);
        SweepTally tally({{&Is<Proc::ParserException>,
                           "Can't create codec context",
                           kSafeTypes,
                           "SafeCodecContext::SafeCodecContext",
                           {}}});
        for (const std::size_t limit : Limits()) {
            SCOPED_TRACE(limit);
            std::unique_ptr<Proc::SafeCodecContext> context;
            const auto failure = Attempt(limit, [&] { context.reset(new Proc::SafeCodecContext(codec)); });
            if (failure) {
                tally.Failed(*failure);
                continue;
            }
            tally.Succeeded();
            EXPECT_EQ(context->get()->codec_id, codec->id);
        }
        tally.ExpectEverythingReached();
    }
}

TEST(AllocationFailures, SafeSwsContextHoldsAScalerOrThrowsWithTheArguments)
{
    SweepTally tally({{&Is<SafeSwsContext::Exception>,
                       "Can't create transformation",
                       kSafeTypes,
                       "SafeSwsContext::SafeSwsContext",
                       {}}});
    const double param[2] = {0.5, 0.25};
    for (const std::size_t limit : Limits()) {
        SCOPED_TRACE(limit);
        std::unique_ptr<SafeSwsContext> scaler;
        const auto failure = Attempt(limit, [&] {
            scaler.reset(new SafeSwsContext(640, 480, AV_PIX_FMT_YUV420P, 320, 240, AV_PIX_FMT_RGB24, SWS_BICUBIC,
                                            nullptr, nullptr, param));
        });
        if (failure) {
            tally.Failed(*failure);
            const SafeSwsContext::Exception* caught = As<SafeSwsContext::Exception>(failure->error);
            ASSERT_NE(caught, nullptr);
            EXPECT_EQ(caught->srcW, 640);
            EXPECT_EQ(caught->srcH, 480);
            EXPECT_EQ(caught->srcFormat, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(caught->dstW, 320);
            EXPECT_EQ(caught->dstH, 240);
            EXPECT_EQ(caught->dstFormat, AV_PIX_FMT_RGB24);
            EXPECT_EQ(caught->flags, SWS_BICUBIC);
            EXPECT_EQ(caught->param, param);
            continue;
        }
        tally.Succeeded();
        EXPECT_NE(scaler->get(), nullptr);
    }
    tally.ExpectEverythingReached();
}

// ---- The resampler ----

SP<Proc::IDataAudio> Audio(const Conf::SampleInfo& info, int samples)
{
    return SP<Proc::IDataAudio>(
        new Proc::DataAudio(info, samples, Proc::ChannelLayoutFFMPEGFromKelbrin(info.GetChannelLayout().m_layout)));
}

std::vector<std::uint8_t*> Planes(const SP<Proc::IDataAudio>& audio, int count)
{
    const AVFrame* frame = audio->GetFrame();
    return std::vector<std::uint8_t*>(frame->extended_data, frame->extended_data + count);
}

// Init fails in two places, leaving the holder empty or configured; Convert
// fails when FFmpeg cannot get its conversion buffers. After any of them the
// holder recovers with a new Init once memory is there again. av_max_alloc
// refuses blocks by size, and the resampler's context is larger than most of
// its blocks, so each failure after it needs a conversion whose block is
// larger still: a long filter (96 kHz to 12252 Hz) for the initialisation,
// a long input for the conversion.
TEST(AllocationFailures, ResamplerFailuresLeaveTheirDocumentedState)
{
    const auto filter = &Is<Proc::FilterException>;
    const Conf::SampleInfo in(96000, Conf::SAMPLE_FMT_S16, Conf::CL_STEREO);
    struct Case {
        const char* name;
        int outRate;
        int inSamples;
        bool initFails, convertFails;
    } const cases[] = {
        {"long filter", 12252, 4800, true, false},
        {"long input", 8000, 960000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Conf::SampleInfo out(c.outRate, Conf::SAMPLE_FMT_FLTP, Conf::CL_STEREO);
        const std::string refused =
            "Cannot create sample rate converter. Input fofmat: layout = stereo sample rate = 96000 sample format = "
            "s16, output format: layout = stereo sample rate = " +
            std::to_string(c.outRate) + " sample format = fltp.";
        SweepTally tally(
            {{filter, refused, kSafeSwr, "SafeSwrContext::Init", {}},
             {filter, "Cannot initialize context.", kSafeSwr, "SafeSwrContext::ApplyChanges", {}, c.initFails},
             {filter, "swr_convert() failed", kSafeSwr, "SafeSwrContext::Convert", {}, c.convertFails}});
        const SP<Proc::IDataAudio> source = Audio(in, c.inSamples);
        std::memset(source->GetFrame()->extended_data[0], 0, static_cast<std::size_t>(c.inSamples) * 4);
        const int room = static_cast<int>(std::int64_t(c.inSamples) * c.outRate / 96000 + 100);
        for (const std::size_t limit : Limits()) {
            SCOPED_TRACE(limit);
            const SP<Proc::IDataAudio> target = Audio(out, room);
            const std::vector<std::uint8_t*> planes = Planes(target, 2);
            SafeSwrContext holder;
            int converted = -1;
            const auto failure = Attempt(limit, [&] {
                holder.Init(in, out);
                converted = holder.Convert(source, target, 10);
            });
            EXPECT_EQ(Planes(target, 2), planes);
            if (failure) {
                tally.Failed(*failure);
                EXPECT_EQ(static_cast<bool>(holder), failure->description != refused) << failure->description;
            } else {
                tally.Succeeded();
                EXPECT_GT(converted, 0);
            }
            holder.Init(in, out);
            EXPECT_GT(holder.Convert(source, target, 0), 0);
        }
        tally.ExpectEverythingReached();
    }
}

// ---- Picture dumps ----

struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// A holder failure inside a dump writes nothing and takes no number, and the
// dump lock is free again for the next dump.
TEST(AllocationFailures, DumpsWriteTheNextFileOrNothing)
{
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 48;
    // FFmpeg 5.1 marks a new frame as a key frame, FFmpeg 7 does not.
    Kelbrin::Proc::compat::SetKeyFrame(frame.get(), true);
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        std::memset(frame->data[plane], 60 * plane + 20, frame->linesize[plane] * (plane ? 24 : 48));
    }
    media_fixtures::TempDir dir;
    const std::string prefix = dir.File("v");
    // A first dump shows the format the dumps are written in: 24 or 32 bits
    // a pixel, at offset 28 of the BMP header.
    AVFrame_SaveToBmp(64, 48, frame.get(), prefix);
    const std::vector<std::uint8_t> first = media_fixtures::ReadFileBytes(dir.File("v_000_key=1.bmp"));
    ASSERT_GT(first.size(), 30u);
    const AVPixelFormat target = first[28] == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    const std::uint64_t picture = av_image_get_buffer_size(target, 64, 48, 32);
    const char* const function = "SafeFrame::SafeFrame";
    // The codec context needs less than the scaler before it, so no limit
    // lets the scaler through and stops the context.
    SweepTally tally({{kMemory, "Unable to allocate memory for AVFrame struct", kSafeTypes, function, sizeof(AVFrame)},
                      {kMemory, "Unable to allocate memory for AVFrame data", kSafeTypes, function, picture},
                      {&Is<SafeSwsContext::Exception>,
                       "Can't create transformation",
                       kSafeTypes,
                       "SafeSwsContext::SafeSwsContext",
                       {}},
                      {&Is<Proc::ParserException>,
                       "Can't create codec context",
                       kSafeTypes,
                       "SafeCodecContext::SafeCodecContext",
                       {},
                       false}});
    int next = 1;
    for (const std::size_t limit : Limits()) {
        SCOPED_TRACE(limit);
        const std::set<std::string> before = media_fixtures::FilesIn(dir.Path());
        const auto failure = Attempt(limit, [&] { AVFrame_SaveToBmp(64, 48, frame.get(), prefix); });
        if (failure) {
            tally.Failed(*failure);
            EXPECT_EQ(media_fixtures::FilesIn(dir.Path()), before);
            continue;
        }
        tally.Succeeded();
        char name[32];
        std::snprintf(name, sizeof name, "v_%03d_key=1.bmp", next++);
        std::set<std::string> expected = before;
        expected.insert(name);
        // An encoder refused its memory leaves the file empty; it is still
        // this dump's.
        EXPECT_EQ(media_fixtures::FilesIn(dir.Path()), expected);
    }
    tally.ExpectEverythingReached();
}

}  // namespace
