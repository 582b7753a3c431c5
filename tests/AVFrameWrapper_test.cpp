// SPDX-License-Identifier: MIT
// AVFrameWrapper and the raw-frame helpers makeEmpty and fixup, over frames
// with real FFmpeg buffers.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Proc/Wrappers/FFWrapper/AVFrameWrapper.h"

using Kelbrin::Proc::AVFrameWrapper;
using Kelbrin::Proc::fixup;
using Kelbrin::Proc::makeEmpty;

namespace {

struct FrameFree {
    // av_frame_free sets the pointer it is given to null; taking the frame by value lets it do
    // that to a local copy.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A reference-counted picture; the first line of plane p is 0x40 + p.
FramePtr MakeVideo(int width = 64, int height = 48, AVPixelFormat format = AV_PIX_FMT_YUV420P)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->pts = 1234;
    // The format and dimensions have to be set first, since FFmpeg computes the plane sizes from
    // them. Afterwards each buffer has one reference, the starting point for the counts in the
    // tests.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 32), 0);
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->data[plane]; ++plane) {
        // One line is enough to tell the planes apart: in YUV420P they start with 0x40, 0x41 and
        // 0x42.
        std::memset(frame->data[plane], 0x40 + plane, frame->linesize[plane]);
    }
    return frame;
}

// Planar audio; each channel's bytes are the channel number.
FramePtr MakeAudio(uint64_t mask, int samples = 256, AVSampleFormat format = AV_SAMPLE_FMT_FLTP)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->nb_samples = samples;
    frame->sample_rate = 48000;
    // The layout supplies the channel count that the buffer allocation below depends on, so it
    // must be set before that call.
    EXPECT_EQ(av_channel_layout_from_mask(&frame->ch_layout, mask), 0);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // Planar formats have one plane per channel, while interleaved ones keep all channels in a
    // single plane.
    const int planes = av_sample_fmt_is_planar(format) ? frame->ch_layout.nb_channels : 1;
    // FFmpeg sets only linesize[0] for audio, because all audio planes have the same size.
    const int planeSize = frame->linesize[0];
    for (int plane = 0; plane < planes; ++plane) {
        // Goes through extended_data because data has no slots for channels past
        // AV_NUM_DATA_POINTERS.
        std::memset(frame->extended_data[plane], plane, planeSize);
    }
    return frame;
}

int RefCount(const AVBufferRef* buf)
{
    // The count belongs to the shared buffer, so any reference to it gives the same answer. Asking
    // through the test's own frame shows what the wrappers hold.
    return av_buffer_get_ref_count(buf);
}

// What every empty frame looks like.
void ExpectEmpty(const AVFrame& frame)
{
    EXPECT_EQ(frame.data[0], nullptr);
    EXPECT_EQ(frame.buf[0], nullptr);
    // The format of -1 and the missing timestamp are not zero, so clearing the bytes alone would
    // not produce an empty frame.
    EXPECT_EQ(frame.format, -1);
    EXPECT_EQ(frame.width, 0);
    EXPECT_EQ(frame.nb_samples, 0);
    EXPECT_EQ(frame.pts, AV_NOPTS_VALUE);
    // The pointer must refer to this very frame's data array. A frame copied byte by byte would
    // still point into the one it came from.
    EXPECT_EQ(frame.extended_data, frame.data);
    EXPECT_EQ(frame.nb_extended_buf, 0);
}

// The 16 channel planes are the channel numbers, whichever array holds them.
void ExpectSixteenPlanes(const AVFrame& frame)
{
    // The assertions guard the reads in the loop. A failed one leaves only this helper, and the
    // calling test carries on.
    ASSERT_EQ(frame.ch_layout.nb_channels, 16);
    ASSERT_NE(frame.extended_data, nullptr);
    ASSERT_NE(frame.extended_data, frame.data);
    for (int plane = 0; plane < 16; ++plane) {
        ASSERT_NE(frame.extended_data[plane], nullptr);
        EXPECT_EQ(frame.extended_data[plane][0], plane);
        // Checking the last byte as well as the first shows that the pointer leads to a whole
        // plane of the right channel.
        EXPECT_EQ(frame.extended_data[plane][frame.linesize[0] - 1], plane);
        if (plane < AV_NUM_DATA_POINTERS) {
            // The first planes are reachable through both arrays, and the two must agree.
            EXPECT_EQ(frame.extended_data[plane], frame.data[plane]);
        }
    }
}

}  // namespace

TEST(MakeEmpty, TurnsGarbageIntoAFreshFrame)
{
    // Raw storage with the frame's alignment lets the test start from bytes that were never a
    // valid frame.
    alignas(AVFrame) unsigned char raw[sizeof(AVFrame)];
    std::memset(raw, 0xAB, sizeof(raw));
    AVFrame* frame = reinterpret_cast<AVFrame*>(raw);
    // Releasing any of these garbage pointers would crash.
    makeEmpty(*frame);
    ExpectEmpty(*frame);
    EXPECT_EQ(frame->side_data, nullptr);
    EXPECT_EQ(frame->metadata, nullptr);
    EXPECT_EQ(frame->ch_layout.nb_channels, 0);
}

TEST(MakeEmpty, ReleasesNothingTheBytesReferredTo)
{
    FramePtr original = MakeVideo();
    AVFrame copy;
    // The byte copy holds the same buffer pointers without taking a reference, so the count stays
    // 1. If makeEmpty released them, it would free memory that the original still owns.
    std::memcpy(&copy, original.get(), sizeof(AVFrame));
    makeEmpty(copy);
    ExpectEmpty(copy);
    EXPECT_EQ(RefCount(original->buf[0]), 1);
    EXPECT_EQ(original->data[0][0], 0x40);
}

TEST(Fixup, RepairsPicturesAndEmptyFramesButNotAudioWithData)
{
    // A single byte is enough because fixup is only given a pointer to it; the frame has no buffer
    // references, so nothing is released either.
    uint8_t sample = 0;
    // A pointer array outside the frame makes it visible whether fixup redirected extended_data or
    // left it alone.
    uint8_t* elsewhere[1] = {&sample};
    // A width, a height or missing data each leads to a repair. Data with both dimensions zero
    // means audio, whose extended_data may rightly be a separate channel array and has to survive.
    struct Case {
        const char* name;
        int width, height;
        bool hasData;
        bool repaired;
    } const cases[] = {
        {"picture 1920 wide", 1920, 0, true, true},      {"picture with height only", 0, 1080, true, true},
        {"picture without data", 640, 480, false, true}, {"audio with data", 0, 0, true, false},
        {"no data at all", 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame frame;
        makeEmpty(frame);
        frame.width = c.width;
        frame.height = c.height;
        frame.data[0] = c.hasData ? &sample : nullptr;
        frame.extended_data = elsewhere;
        fixup(frame);
        EXPECT_EQ(frame.extended_data, c.repaired ? frame.data : elsewhere);
    }
}

TEST(AVFrameWrapper, DefaultIsEmpty)
{
    AVFrameWrapper wrapper;
    ExpectEmpty(*wrapper.get());
    // The const and the non-const get must give access to the same frame.
    const AVFrameWrapper& constWrapper = wrapper;
    EXPECT_EQ(constWrapper.get(), wrapper.get());
}

TEST(AVFrameWrapper, FromFrameTakesANewReference)
{
    FramePtr source = MakeVideo();
    {
        AVFrameWrapper wrapper(*source);
        EXPECT_EQ(wrapper.get()->data[0], source->data[0]);
        // Each frame has its own AVBufferRef, so sharing shows in the underlying buffer pointer,
        // not in the address of the reference.
        EXPECT_EQ(wrapper.get()->buf[0]->buffer, source->buf[0]->buffer);
        // One reference belongs to source and one to the wrapper. The end of this inner scope
        // destroys the wrapper, and the count must return to 1.
        EXPECT_EQ(RefCount(source->buf[0]), 2);
        EXPECT_EQ(wrapper.get()->width, 64);
        EXPECT_EQ(wrapper.get()->pts, 1234);
        EXPECT_EQ(wrapper.get()->extended_data, wrapper.get()->data);
    }
    EXPECT_EQ(RefCount(source->buf[0]), 1);
}

TEST(AVFrameWrapper, FailedReferenceLeavesAnEmptyFrame)
{
    // An empty frame has nothing to reference: av_frame_ref fails and the
    // wrapper keeps the unreferenced frame, without reporting anything.
    AVFrame empty;
    makeEmpty(empty);
    AVFrameWrapper wrapper(empty);
    ExpectEmpty(*wrapper.get());
}

TEST(AVFrameWrapper, CopySharesBuffersAndEitherCopyOutlivesTheOther)
{
    FramePtr source = MakeVideo();
    // Holding the wrappers by pointer lets the test choose which of them is destroyed first.
    auto original = std::make_unique<AVFrameWrapper>(*source);
    // From here on the wrapper is the only owner, so the pixels live exactly as long as the
    // wrappers do.
    source.reset();
    // This reference belongs to the original wrapper and may be used only until that one is reset.
    const AVBufferRef* luma = original->get()->buf[0];
    ASSERT_EQ(RefCount(luma), 1);

    auto copy = std::make_unique<AVFrameWrapper>(*original);
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && original->get()->buf[plane]; ++plane) {
        EXPECT_EQ(RefCount(original->get()->buf[plane]), 2) << plane;
        EXPECT_EQ(copy->get()->buf[plane]->buffer, original->get()->buf[plane]->buffer) << plane;
    }
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(copy->get()->data[plane], original->get()->data[plane]) << plane;
        EXPECT_EQ(copy->get()->linesize[plane], original->get()->linesize[plane]) << plane;
    }
    EXPECT_EQ(copy->get()->extended_data, copy->get()->data);

    // The count drops from 2 to 1, and the reads below go through memory that only the copy keeps
    // alive.
    original.reset();
    EXPECT_EQ(RefCount(copy->get()->buf[0]), 1);
    EXPECT_EQ(copy->get()->data[0][0], 0x40);
    EXPECT_EQ(copy->get()->data[2][0], 0x42);

    // A copy of a copy has to stand on its own too when the one it was made from goes away first.
    auto second = std::make_unique<AVFrameWrapper>(*copy);
    copy.reset();
    EXPECT_EQ(RefCount(second->get()->buf[0]), 1);
    EXPECT_EQ(second->get()->data[1][0], 0x41);
}

TEST(AVFrameWrapper, MoveLeavesSourceEmptyAndTargetSelfReferencing)
{
    // The makers are plain function pointers, which lambdas without captures convert to; the
    // lambdas also fill in the default arguments.
    struct Case {
        const char* name;
        FramePtr (*make)();
    } const cases[] = {
        {"video", [] { return MakeVideo(); }},
        {"stereo planar audio", [] { return MakeAudio(AV_CH_LAYOUT_STEREO); }},
        {"mono interleaved audio", [] { return MakeAudio(AV_CH_LAYOUT_MONO, 100, AV_SAMPLE_FMT_S16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePtr frame = c.make();
        AVFrameWrapper source(*frame);
        // Noted before the move, because the source gives up its plane pointers.
        uint8_t* const planeZero = source.get()->data[0];

        AVFrameWrapper target(std::move(source));
        ExpectEmpty(*source.get());
        EXPECT_EQ(target.get()->data[0], planeZero);
        // Moving the frame's bytes alone would leave extended_data pointing into the source's data
        // array, which dies with the source.
        EXPECT_EQ(target.get()->extended_data, target.get()->data);
        // The raw frame and the target hold one reference each. A count of 3 would mean that the
        // move had made a copy.
        EXPECT_EQ(RefCount(frame->buf[0]), 2);
        EXPECT_EQ(target.get()->extended_data[0][0], frame->extended_data[0][0]);

        AVFrameWrapper assigned;
        // Move assignment must give the same result as move construction, here into a wrapper that
        // starts out empty.
        assigned = std::move(target);
        ExpectEmpty(*target.get());
        EXPECT_EQ(assigned.get()->data[0], planeZero);
        EXPECT_EQ(assigned.get()->extended_data, assigned.get()->data);
        EXPECT_EQ(RefCount(frame->buf[0]), 2);
    }
}

TEST(AVFrameWrapper, AssignmentReleasesTheOldFrame)
{
    FramePtr first = MakeVideo();
    FramePtr second = MakeVideo(32, 32);
    FramePtr third = MakeAudio(AV_CH_LAYOUT_STEREO);

    AVFrameWrapper wrapper(*first);
    ASSERT_EQ(RefCount(first->buf[0]), 2);

    // The first picture falls from 2 references to 1 and the second rises from 1 to 2, so the old
    // frame is released as the new one is taken.
    wrapper = *second;  // from a raw frame
    EXPECT_EQ(RefCount(first->buf[0]), 1);
    EXPECT_EQ(RefCount(second->buf[0]), 2);
    EXPECT_EQ(wrapper.get()->width, 32);
    EXPECT_EQ(wrapper.get()->extended_data, wrapper.get()->data);

    AVFrameWrapper other(*third);
    wrapper = other;  // copy
    EXPECT_EQ(RefCount(second->buf[0]), 1);
    // The three references are the raw frame, the wrapper named other and the assigned wrapper.
    EXPECT_EQ(RefCount(third->buf[0]), 3);
    EXPECT_EQ(wrapper.get()->data[0], third->data[0]);
    EXPECT_EQ(wrapper.get()->extended_data, wrapper.get()->data);

    AVFrameWrapper moved(*first);
    wrapper = std::move(moved);  // move
    // The third frame loses the wrapper's reference and goes from 3 to 2. The first stays at 2,
    // because its reference changes hands without a new one being made.
    EXPECT_EQ(RefCount(third->buf[0]), 2);
    EXPECT_EQ(RefCount(first->buf[0]), 2);
    EXPECT_EQ(wrapper.get()->data[0], first->data[0]);
    ExpectEmpty(*moved.get());
}

TEST(AVFrameWrapper, AssignmentToItselfChangesNothing)
{
    FramePtr source = MakeAudio(AV_CH_LAYOUT_STEREO);
    AVFrameWrapper wrapper(*source);
    uint8_t* const planeZero = wrapper.get()->data[0];
    // The alias reaches the same object without writing a direct self-assignment, which compilers
    // warn about.
    AVFrameWrapper& alias = wrapper;

    wrapper = alias;
    EXPECT_EQ(wrapper.get()->data[0], planeZero);
    // One reference is the test's and one the wrapper's. After each form of self-assignment, 1
    // would mean that the wrapper let go of its frame and 3 that a reference leaked.
    EXPECT_EQ(RefCount(source->buf[0]), 2);

    // A self-move must keep the frame, although a move from any other wrapper leaves that one
    // empty.
    wrapper = std::move(alias);
    EXPECT_EQ(wrapper.get()->data[0], planeZero);
    EXPECT_EQ(RefCount(source->buf[0]), 2);
    EXPECT_EQ(wrapper.get()->extended_data, wrapper.get()->data);

    // The raw-frame form may be handed the wrapper's own frame.
    wrapper = *wrapper.get();
    EXPECT_EQ(wrapper.get()->data[0], planeZero);
    EXPECT_EQ(RefCount(source->buf[0]), 2);
    EXPECT_EQ(wrapper.get()->extended_data, wrapper.get()->data);

    wrapper.Swap(wrapper);
    EXPECT_EQ(wrapper.get()->data[0], planeZero);
    EXPECT_EQ(wrapper.get()->extended_data, wrapper.get()->data);
}

TEST(AVFrameWrapper, SwapExchangesFramesAndRepairsBoth)
{
    FramePtr video = MakeVideo(64, 48);
    FramePtr smaller = MakeVideo(16, 16);
    FramePtr audio = MakeAudio(AV_CH_LAYOUT_STEREO);

    AVFrameWrapper a(*video);
    AVFrameWrapper b(*smaller);
    a.Swap(b);
    EXPECT_EQ(a.get()->width, 16);
    EXPECT_EQ(b.get()->width, 64);
    EXPECT_EQ(a.get()->data[0], smaller->data[0]);
    EXPECT_EQ(b.get()->data[0], video->data[0]);
    // After the exchange each frame's extended_data would still point into the other wrapper's
    // data array, so both sides need repair.
    EXPECT_EQ(a.get()->extended_data, a.get()->data);
    EXPECT_EQ(b.get()->extended_data, b.get()->data);

    AVFrameWrapper c(*audio);
    AVFrameWrapper empty;
    // Swapping with an empty wrapper works like a move in both directions: the audio goes across
    // and the empty state comes back.
    c.Swap(empty);
    ExpectEmpty(*c.get());
    EXPECT_EQ(empty.get()->data[1], audio->data[1]);
    EXPECT_EQ(empty.get()->extended_data, empty.get()->data);

    // By now the wrapper named empty holds the audio and a holds the 16-pixel picture, so this
    // mixes audio and video in one exchange.
    empty.Swap(a);
    EXPECT_EQ(a.get()->nb_samples, 256);
    EXPECT_EQ(a.get()->extended_data, a.get()->data);
    EXPECT_EQ(empty.get()->width, 16);
    EXPECT_EQ(empty.get()->extended_data, empty.get()->data);
    // Three swaps later every buffer still has its raw frame and one wrapper as owners; swapping
    // neither takes nor drops references.
    EXPECT_EQ(RefCount(video->buf[0]), 2);
    EXPECT_EQ(RefCount(smaller->buf[0]), 2);
    EXPECT_EQ(RefCount(audio->buf[0]), 2);
}

// More planar channels than data has slots: FFmpeg allocates the channel
// pointer array separately, and it must travel with the frame.
TEST(AVFrameWrapper, SixteenChannelAudioKeepsItsOwnChannelArray)
{
    // Guards the premise of the test: if data had room for 16 planes, FFmpeg would need no
    // separate array.
    ASSERT_GT(16, AV_NUM_DATA_POINTERS);
    FramePtr source = MakeAudio(AV_CH_LAYOUT_HEXADECAGONAL);
    ExpectSixteenPlanes(*source);

    AVFrameWrapper first(*source);
    ExpectSixteenPlanes(*first.get());
    // av_frame_ref gives the copy its own array.
    EXPECT_NE(first.get()->extended_data, source->extended_data);
    // Channels that do not fit into buf keep their buffers in extended_buf, and those need to be
    // referenced as well.
    EXPECT_EQ(RefCount(source->extended_buf[0]), 2);
    // The address of this array is followed through the moves and swaps below, which must hand it
    // over rather than allocate another.
    uint8_t** const channels = first.get()->extended_data;

    AVFrameWrapper moved(std::move(first));
    EXPECT_EQ(moved.get()->extended_data, channels);
    ExpectSixteenPlanes(*moved.get());
    ExpectEmpty(*first.get());

    AVFrameWrapper assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get()->extended_data, channels);
    ExpectSixteenPlanes(*assigned.get());

    FramePtr stereo = MakeAudio(AV_CH_LAYOUT_STEREO);
    AVFrameWrapper other(*stereo);
    assigned.Swap(other);
    EXPECT_EQ(other.get()->extended_data, channels);
    ExpectSixteenPlanes(*other.get());
    // One swap has to treat its two sides differently: the stereo frame is pointed back at its own
    // data, while the other keeps its separate array.
    EXPECT_EQ(assigned.get()->extended_data, assigned.get()->data);
    EXPECT_EQ(assigned.get()->data[1], stereo->data[1]);
    other.Swap(assigned);
    EXPECT_EQ(assigned.get()->extended_data, channels);

    AVFrameWrapper copied;
    copied = assigned;
    ExpectSixteenPlanes(*copied.get());
    EXPECT_NE(copied.get()->extended_data, channels);
    // The owners are now source, assigned and copied, since copying takes a reference where moving
    // does not.
    EXPECT_EQ(RefCount(source->extended_buf[0]), 3);

    // Replacing the frame frees the old array once (ASan sees any second
    // free or leak).
    assigned = *stereo;
    EXPECT_EQ(assigned.get()->extended_data, assigned.get()->data);
    // Only source and copied are left.
    EXPECT_EQ(RefCount(source->extended_buf[0]), 2);

    std::vector<AVFrameWrapper> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back(copied);  // reallocation moves every element
    }
    for (const AVFrameWrapper& w : many) {
        ExpectSixteenPlanes(*w.get());
    }
    // The 20 elements, source and copied make 22; a higher count would mean that growing the
    // vector left references behind.
    EXPECT_EQ(RefCount(source->extended_buf[0]), 22);
    many.clear();
    // Assigning an empty wrapper releases the frame, which leaves source as the only owner.
    copied = AVFrameWrapper();
    EXPECT_EQ(RefCount(source->extended_buf[0]), 1);
    ExpectSixteenPlanes(*source);
}
