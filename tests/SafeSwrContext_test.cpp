// SPDX-License-Identifier: MIT
// SafeSwrContext converting real framework audio objects, checked by value.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Conf/Int/Formats.h"
#include "ExceptionFacts.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"

using namespace Kelbrin;
using Kelbrin::Proc::SafeSwrContext;
using test_support::Description;
using test_support::ExpectThrow;
using test_support::ExpectThrownFrom;

namespace {

const double kPi = 3.14159265358979323846;
// Expected source file of a throw, handed to ExpectThrownFrom together with a piece of the
// function signature. It carries no extension.
const char kFile[] = "Proc/Wrappers/FFWrapper/SafeSwrContext";

// Stereo is the default, and the tests below lean on it: wherever they multiply a sample count by
// 2 values or 4 bytes, they assume a layout left at this default.
Conf::SampleInfo Info(int rate, Conf::SampleFormats format, Conf::ChannelLayout layout = Conf::CL_STEREO)
{
    return Conf::SampleInfo(rate, format, layout);
}

// `samples` counts samples per channel and is the whole room of the buffer, not an amount already
// filled. The layout is translated to FFmpeg's form on the way, so it has to be one that the
// translation knows.
SP<Proc::IDataAudio> Audio(const Conf::SampleInfo& info, int samples)
{
    return SP<Proc::IDataAudio>(
        new Proc::DataAudio(info, samples, Proc::ChannelLayoutFFMPEGFromKelbrin(info.GetChannelLayout().m_layout)));
}

// For packed formats only: all channels share plane 0, so in stereo sample i of the left channel
// sits at index 2 * i and the right one at 2 * i + 1. The pointer is borrowed from the frame and
// must not outlive `audio`.
int16_t* Interleaved16(const SP<Proc::IDataAudio>& audio)
{
    return reinterpret_cast<int16_t*>(audio->GetFrame()->extended_data[0]);
}

// For planar float only, where each channel has a plane of its own and the index is simply the
// sample number. The pointer is borrowed from the frame.
float* Plane(const SP<Proc::IDataAudio>& audio, int channel)
{
    return reinterpret_cast<float*>(audio->GetFrame()->extended_data[channel]);
}

// Interleaved 16-bit stereo: a sine of `frequency` with amplitude `left` on
// the left channel and `right` on the right.
SP<Proc::IDataAudio> Sine16(int rate, int samples, double frequency, double left, double right)
{
    // The channels differ only in amplitude, so a swapped or mixed channel shows up as a wrong
    // level. Amplitudes must stay within 1 to fit 16 bits; 0.5 peaks at about 16384.
    SP<Proc::IDataAudio> audio = Audio(Info(rate, Conf::SAMPLE_FMT_S16), samples);
    int16_t* out = Interleaved16(audio);
    for (int i = 0; i < samples; ++i) {
        // The phase starts at 0. At 48000 Hz a 1000 Hz tone repeats after 48 samples.
        const double s = std::sin(2 * kPi * frequency * i / rate);
        out[2 * i] = static_cast<int16_t>(std::lround(s * left * 32767));
        out[2 * i + 1] = static_cast<int16_t>(std::lround(s * right * 32767));
    }
    return audio;
}

// Copies the pointer values, not the audio, so that a snapshot taken before a call can be compared
// with one taken after it. `planes` is 1 for packed audio and the channel count for planar audio.
std::vector<uint8_t*> PlanePointers(const SP<Proc::IDataAudio>& audio, int planes)
{
    return std::vector<uint8_t*>(audio->GetFrame()->extended_data, audio->GetFrame()->extended_data + planes);
}

struct SignalShape {
    double frequency;
    double peak;
    double rms;
};

// Frequency from rising zero crossings, peak and RMS.
SignalShape Measure(const std::vector<float>& samples, int rate)
{
    // `crossings` counts whole periods, not crossings: the first rising crossing only marks the
    // start. `samples` must not be empty, because the RMS divides by its size.
    int first = -1, last = -1, crossings = 0;
    double peak = 0, energy = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first < 0) {
                first = static_cast<int>(i);
            } else {
                ++crossings;
            }
            last = static_cast<int>(i);
        }
        peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
        energy += samples[i] * samples[i];
    }
    // Rising crossings at 48, 96 and 144 with a rate of 48000 give 2 periods over 96 samples, so 2
    // * 48000 / 96 = 1000 Hz. With fewer than two crossings `last` equals `first`, and the result
    // is 0 instead of a division by zero.
    const double frequency = last > first ? crossings * static_cast<double>(rate) / (last - first) : 0;
    return {frequency, peak, std::sqrt(energy / samples.size())};
}

}  // namespace

// Each case is a call on a holder without a context, paired with the message and the throwing
// function expected. Most cases name RequredExist as the origin, since the operations delegate
// that check to it.
TEST(SafeSwrContext, EmptyHolderRefusesEveryOperation)
{
    SafeSwrContext holder;
    EXPECT_FALSE(holder);
    const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 64);
    const SP<Proc::IDataAudio> none;

    struct Case {
        // Used only for SCOPED_TRACE, so that a failure inside the loop tells which call it came
        // from.
        const char* name;
        std::function<void()> call;
        const char* description;
        const char* function;
    } const cases[] = {
        {"ApplyChanges", [&] { holder.ApplyChanges(); }, "Sample rate converter not initialized.",
         "void Kelbrin::Proc::SafeSwrContext::RequredExist() const"},
        {"RequredExist", [&] { holder.RequredExist(); }, "Sample rate converter not initialized.",
         "void Kelbrin::Proc::SafeSwrContext::RequredExist() const"},
        {"Convert", [&] { holder.Convert(dst, dst, 0); }, "Sample rate converter not initialized.",
         "SafeSwrContext::RequredExist"},
        {"Convert draining", [&] { holder.Convert(none, dst, 0); }, "Sample rate converter not initialized.",
         "SafeSwrContext::RequredExist"},
        {"SetCompensation", [&] { holder.SetCompensation(1, 100); }, "Sample rate converter not initialized.",
         "SafeSwrContext::RequredExist"},
        {"GetDelay", [&] { holder.GetDelay(1000); }, "Sample rate converter not initialized.",
         "SafeSwrContext::RequredExist"},
        // The destination is checked before the holder's own state.
        {"Convert without destination", [&] { holder.Convert(dst, none, 0); }, "incorrect dst parameter.",
         "int Kelbrin::Proc::SafeSwrContext::Convert("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectThrow<Proc::FilterException>(c.call, [&](const Proc::FilterException& e) {
            EXPECT_EQ(Description(e), c.description);
            ExpectThrownFrom(e, kFile, c.function);
        });
        // A refused call must not create a context as a side effect; otherwise the next case would
        // run against a different state.
        EXPECT_FALSE(holder);
    }
}

TEST(SafeSwrContext, ResamplesASineIntoPlanarFloatAtAnOffset)
{
    // 4800 samples at 48000 Hz last 100 ms and become about 4410 at 44100 Hz. With the offset of
    // 100 that fits well into 8192, so nothing is held back for lack of room.
    const int inRate = 48000, outRate = 44100, offset = 100, capacity = 8192;
    SafeSwrContext holder(Info(inRate, Conf::SAMPLE_FMT_S16), Info(outRate, Conf::SAMPLE_FMT_FLTP));
    ASSERT_TRUE(holder);

    const SP<Proc::IDataAudio> src = Sine16(inRate, 4800, 1000, 0.5, 0.25);
    const SP<Proc::IDataAudio> dst = Audio(Info(outRate, Conf::SAMPLE_FMT_FLTP), capacity);
    // The source peaks at 0.5, so converted audio cannot produce this value. Any slot that still
    // holds it was not written.
    const float sentinel = 7.0f;
    for (int channel = 0; channel < 2; ++channel) {
        std::fill(Plane(dst, channel), Plane(dst, channel) + capacity, sentinel);
    }
    // Writing at an offset needs shifted plane addresses for FFmpeg, and the frame must not be
    // left with them. The snapshot is compared after each kind of call.
    const std::vector<uint8_t*> before = PlanePointers(dst, 2);

    // The return value is the number of samples written per channel and does not include the
    // offset.
    const int written = holder.Convert(src, dst, offset);
    EXPECT_EQ(PlanePointers(dst, 2), before);
    // The sample count still describes the buffer's room; the caller has to keep track of how much
    // is filled.
    EXPECT_EQ(dst->GetSampleCount(), capacity);
    ASSERT_GT(written, 4000);
    // The resampling filter needs samples ahead of the one it computes, so the tail stays inside
    // until it is drained.
    EXPECT_GT(holder.GetDelay(outRate), 0);

    const SP<Proc::IDataAudio> none;
    // A null source drains the resampler. The offset continues where the first call stopped, so
    // the two pieces join without a gap.
    const int drained = holder.Convert(none, dst, offset + written);
    EXPECT_EQ(PlanePointers(dst, 2), before);
    EXPECT_GT(drained, 0);
    // 100 ms in gives 100 ms out, within the resampler's rounding.
    EXPECT_NEAR(written + drained, 4410, 2);
    // A second drain finds nothing left, which shows that the first one had emptied the resampler.
    EXPECT_EQ(holder.Convert(none, dst, offset + written + drained), 0);

    const double amplitudes[2] = {0.5, 0.25};
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const float* plane = Plane(dst, channel);
        // Neither the samples before the offset nor, in the next loop, those past the last one
        // written may change in either plane.
        for (int i = 0; i < offset; ++i) {
            ASSERT_EQ(plane[i], sentinel) << i;
        }
        for (int i = offset + written + drained; i < capacity; ++i) {
            ASSERT_EQ(plane[i], sentinel) << i;
        }
        // The steady part, away from the filter's start and end.
        const std::vector<float> steady(plane + offset + 200, plane + offset + written + drained - 200);
        const SignalShape shape = Measure(steady, outRate);
        // The steady part has about 4010 samples, some 90 periods of 44.1 samples each. A crossing
        // is located to within one sample, so the tolerance of 10 Hz is generous.
        EXPECT_NEAR(shape.frequency, 1000, 10);
        EXPECT_NEAR(shape.peak, amplitudes[channel], 0.01);
        // The RMS of a sine is its peak divided by the square root of 2: about 0.354 for the left
        // channel and 0.177 for the right.
        EXPECT_NEAR(shape.rms, amplitudes[channel] / std::sqrt(2.0), 0.01);
    }
}

TEST(SafeSwrContext, OffersOnlyTheRoomAfterTheOffset)
{
    SafeSwrContext holder(Info(48000, Conf::SAMPLE_FMT_S16), Info(44100, Conf::SAMPLE_FMT_FLTP));
    const SP<Proc::IDataAudio> src = Sine16(48000, 4800, 1000, 0.5, 0.5);
    // Deliberately too small: the source yields about 4410 samples, and only 1024 - 100 = 924 fit
    // behind the offset.
    const SP<Proc::IDataAudio> dst = Audio(Info(44100, Conf::SAMPLE_FMT_FLTP), 1024);
    for (int channel = 0; channel < 2; ++channel) {
        std::fill(Plane(dst, channel), Plane(dst, channel) + 1024, 7.0f);
    }
    EXPECT_EQ(holder.Convert(src, dst, 100), 924);
    for (int channel = 0; channel < 2; ++channel) {
        // Index 99 is the last slot before the offset and 1023 the last of the buffer, so the two
        // checks pin both ends of the written range.
        EXPECT_EQ(Plane(dst, channel)[99], 7.0f);
        EXPECT_NE(Plane(dst, channel)[1023], 7.0f);
    }
    // What did not fit stays in the resampler.
    EXPECT_GT(holder.GetDelay(44100), 3000);
}

TEST(SafeSwrContext, InterleavedOffsetCountsBothChannels)
{
    // Same rate and format: a plain copy, so the output is the input exactly.
    SafeSwrContext holder(Info(48000, Conf::SAMPLE_FMT_S16), Info(48000, Conf::SAMPLE_FMT_S16));
    const SP<Proc::IDataAudio> src = Sine16(48000, 200, 1000, 0.5, 0.25);
    const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 300);
    int16_t* out = Interleaved16(dst);
    // 300 stereo samples are 600 values. The marker 0x7777 is 30583, above the source's peak of
    // about 16384, so it cannot be mistaken for copied audio.
    std::fill(out, out + 600, int16_t{0x7777});
    uint8_t* const before = dst->GetFrame()->extended_data[0];

    // All 200 samples fit into the 290 places behind the offset.
    EXPECT_EQ(holder.Convert(src, dst, 10), 200);
    EXPECT_EQ(dst->GetFrame()->extended_data[0], before);
    // Ten stereo 16-bit samples: the first 40 bytes are untouched.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(out[i], 0x7777) << i;
    }
    // Offset 10 means value index 20 in stereo. The length is 200 samples of 2 channels with 2
    // bytes each, 800 bytes.
    EXPECT_EQ(std::memcmp(out + 20, Interleaved16(src), 200 * 4), 0);
    // The first value behind the copy: 20 skipped and 400 written.
    EXPECT_EQ(out[20 + 400], 0x7777);
    // Without a rate change there is no filter to hold samples back, so the delay is 0 and the
    // drain that follows yields nothing.
    EXPECT_EQ(holder.GetDelay(1000), 0);
    EXPECT_EQ(holder.Convert(SP<Proc::IDataAudio>(), dst, 0), 0);
}

TEST(SafeSwrContext, OffsetOutsideTheDestinationIsRefused)
{
    SafeSwrContext holder(Info(48000, Conf::SAMPLE_FMT_S16), Info(48000, Conf::SAMPLE_FMT_S16));
    const SP<Proc::IDataAudio> src = Sine16(48000, 64, 1000, 0.5, 0.25);
    const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 64);
    int16_t* out = Interleaved16(dst);
    std::fill(out, out + 128, int16_t{0x7777});
    uint8_t* const before = dst->GetFrame()->extended_data[0];

    // -1 and 65 lie just outside the accepted range of 0 to 64. The two extremes are values for
    // which scaling by the 4 bytes of a stereo sample would overflow an int, so the check has to
    // come before such arithmetic.
    const int refused[] = {-8, -1, 65, 1000, INT_MIN, INT_MAX};
    for (const int offset : refused) {
        SCOPED_TRACE(offset);
        ExpectThrow<Proc::FilterException>(
            [&] { holder.Convert(src, dst, offset); },
            [&](const Proc::FilterException& e) {
                EXPECT_EQ(Description(e),
                          "incorrect offset parameter: " + std::to_string(offset) + " (destination holds 64 samples).");
                ExpectThrownFrom(e, kFile, "int Kelbrin::Proc::SafeSwrContext::Convert(");
            });
        EXPECT_EQ(dst->GetFrame()->extended_data[0], before);
        // Nothing reached the resampler.
        EXPECT_EQ(holder.GetDelay(48000), 0);
    }
    // Checked once after all refusals: 64 stereo samples are 128 values, and none of them may have
    // been written by any of the calls.
    EXPECT_TRUE(std::all_of(out, out + 128, [](int16_t v) { return v == 0x7777; }));

    // Both ends of the range are accepted; at the end there is no room.
    EXPECT_EQ(holder.Convert(src, dst, 64), 0);
    // The previous call wrote nothing yet took its input: the 64 samples were kept inside and now
    // come out unchanged. A full destination therefore loses no audio.
    EXPECT_EQ(holder.Convert(SP<Proc::IDataAudio>(), dst, 0), 64);
    EXPECT_EQ(std::memcmp(out, Interleaved16(src), 64 * 4), 0);
}

// The argument of GetDelay is the unit of the answer in ticks per second: 1000 asks for
// milliseconds, 48000 for samples at the input rate.
TEST(SafeSwrContext, DelayFollowsTheRequestedTimeBase)
{
    SafeSwrContext holder(Info(48000, Conf::SAMPLE_FMT_S16), Info(8000, Conf::SAMPLE_FMT_S16));
    EXPECT_EQ(holder.GetDelay(1000), 0);
    // One second of input, which makes 8000 samples at the output rate.
    const SP<Proc::IDataAudio> src = Sine16(48000, 48000, 440, 0.5, 0.5);
    const SP<Proc::IDataAudio> dst = Audio(Info(8000, Conf::SAMPLE_FMT_S16), 1000);
    // The destination is filled completely, which takes 1000 / 8000 of a second, or 125 ms, out of
    // the 1000 ms.
    EXPECT_EQ(holder.Convert(src, dst, 0), 1000);
    // 1000 of 8000 output samples were taken: about 875 ms are still held.
    const std::int64_t millis = holder.GetDelay(1000);
    const std::int64_t inputSamples = holder.GetDelay(48000);
    EXPECT_NEAR(millis, 875, 5);
    // One millisecond is 48 input samples, so 875 ms correspond to 42000. The tolerance of 48
    // covers the rounding of `millis` to a whole number.
    EXPECT_NEAR(inputSamples, millis * 48, 48);
}

TEST(SafeSwrContext, InitAgainReconfiguresTheHeldContext)
{
    SafeSwrContext holder(Info(48000, Conf::SAMPLE_FMT_S16), Info(44100, Conf::SAMPLE_FMT_FLTP));
    ASSERT_TRUE(holder);
    // Rate and channel count both change, so output from the old configuration could not pass: it
    // would be about 4410 samples long instead of 2400.
    holder.Init(Info(48000, Conf::SAMPLE_FMT_S16), Info(24000, Conf::SAMPLE_FMT_FLTP, Conf::CL_MONO));
    ASSERT_TRUE(holder);

    const SP<Proc::IDataAudio> src = Sine16(48000, 4800, 1000, 0.5, 0.5);
    // A mono destination has only plane 0, the one measured below.
    const SP<Proc::IDataAudio> dst = Audio(Info(24000, Conf::SAMPLE_FMT_FLTP, Conf::CL_MONO), 4096);
    const int written = holder.Convert(src, dst, 0);
    // The drained tail is appended directly behind the first part, so the tone stays continuous
    // for the measurement.
    const int drained = holder.Convert(SP<Proc::IDataAudio>(), dst, written);
    // Halving the rate halves the length: 4800 becomes 2400.
    EXPECT_NEAR(written + drained, 2400, 2);
    const std::vector<float> steady(Plane(dst, 0) + 200, Plane(dst, 0) + written + drained - 200);
    const SignalShape shape = Measure(steady, 24000);
    EXPECT_NEAR(shape.frequency, 1000, 10);
    // FFmpeg mixes each side into the centre at -3 dB and, for float output,
    // does not normalise the gains: two equal channels of 0.5 give 0.5 * sqrt(2).
    EXPECT_NEAR(shape.peak, 0.5 * std::sqrt(2.0), 0.01);
}

namespace {

// While it lives, notes every resampling context that logs: swr_init names
// its context in its debug messages. The library's routing is put back after.
class LoggingContexts {
public:
    // The set is emptied before the callback is installed, so that nothing noted by an earlier
    // instance remains. Level and callback are global to the process and the set is shared, so
    // only one instance may live at a time.
    LoggingContexts() : m_level(av_log_get_level())
    {
        s_seen.clear();
        av_log_set_level(AV_LOG_DEBUG);
        av_log_set_callback(Note);
    }
    ~LoggingContexts()
    {
        // FFmpeg has no call to read the current callback, so the one to return to is named here,
        // while the level comes from the value saved in the constructor.
        av_log_set_callback(FFMpegLogCallback);
        av_log_set_level(m_level);
    }
    // The contexts seen since the last call.
    std::set<const void*> Take()
    {
        // Swapping with an empty set hands over the result and restarts the collection in one
        // step.
        std::set<const void*> seen;
        seen.swap(s_seen);
        return seen;
    }

private:
    static void Note(void* avcl, int, const char*, va_list)
    {
        // By FFmpeg's convention, an object passed to av_log begins with a pointer to its AVClass.
        // The object itself may be null, in which case there is nothing to identify.
        const AVClass* avClass = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr;
        // Other FFmpeg components log through the same callback and are filtered out by class
        // name. As a set, it keeps a context that logs several messages only once.
        if (avClass && std::string(avClass->class_name) == "SWResampler") s_seen.insert(avcl);
    }
    // Static because the callback is a plain function pointer without user data, so Note has no
    // instance to write to.
    static std::set<const void*> s_seen;
    int m_level;
};
std::set<const void*> LoggingContexts::s_seen;

// The samples of an interleaved 16-bit destination, the first `count` frames.
std::vector<int16_t> Samples16(const SP<Proc::IDataAudio>& audio, int count)
{
    // `count` is per channel while the vector holds single values: 3200 mono samples give 3200
    // values, 4800 stereo samples give 9600.
    const int channels = audio->GetSampleInfo().GetChannelLayout().m_channels;
    return std::vector<int16_t>(Interleaved16(audio), Interleaved16(audio) + count * channels);
}

// Converts all of `src` and drains: the output samples.
std::vector<int16_t> ConvertAll(SafeSwrContext& holder, const SP<Proc::IDataAudio>& src, const Conf::SampleInfo& out)
{
    // `out` has to be the holder's own output configuration in packed 16-bit, since Samples16
    // reads it as such. The room of 16384 must exceed the whole output, or the drain would be cut
    // short.
    const SP<Proc::IDataAudio> dst = Audio(out, 16384);
    const int written = holder.Convert(src, dst, 0);
    const int drained = holder.Convert(SP<Proc::IDataAudio>(), dst, written);
    return Samples16(dst, written + drained);
}

}  // namespace

// Init on a ready holder reconfigures the same context (FFmpeg's own
// reconfiguration, so options set on it survive), and the result converts
// exactly as a fresh context of the new configuration does, whatever the
// old one still held.
TEST(SafeSwrContext, InitAgainKeepsTheContextAndConvertsAsAFreshOne)
{
    const Conf::SampleInfo first = Info(48000, Conf::SAMPLE_FMT_S16);
    const Conf::SampleInfo second = Info(32000, Conf::SAMPLE_FMT_S16, Conf::CL_MONO);
    const SP<Proc::IDataAudio> src = Sine16(48000, 4800, 1000, 0.5, 0.25);

    // These hold addresses seen before and after the second Init. They are compared as values and
    // not dereferenced.
    std::set<const void*> before;
    std::set<const void*> after;
    SafeSwrContext reused;
    {
        // The inner block limits the capture to the reused holder; the fresh context created
        // further down must not be noted.
        LoggingContexts contexts;
        reused.Init(Info(48000, Conf::SAMPLE_FMT_S16), Info(44100, Conf::SAMPLE_FMT_FLTP));
        before = contexts.Take();
        // Leave samples inside the old configuration.
        const SP<Proc::IDataAudio> part = Audio(Info(44100, Conf::SAMPLE_FMT_FLTP), 100);
        reused.Convert(src, part, 0);
        // Discards whatever the conversion logged, so that `after` contains only contexts named
        // during the second Init.
        contexts.Take();
        reused.Init(first, second);
        after = contexts.Take();
    }
    // Without this check two empty sets would compare equal, and the next line would pass without
    // having observed anything.
    ASSERT_EQ(1u, before.size()) << "swr_init logged no context";
    EXPECT_EQ(before, after) << "Init replaced the held context";

    SafeSwrContext fresh(first, second);
    const std::vector<int16_t> expected = ConvertAll(fresh, src, second);
    // 4800 * 32000 / 48000 = 3200. The output is mono, so the number of values equals the number
    // of samples.
    EXPECT_NEAR(static_cast<double>(expected.size()), 3200, 2);
    // Samples left over from the 44100 Hz configuration would lengthen or alter this output, so
    // exact equality shows that Init dropped them.
    EXPECT_EQ(expected, ConvertAll(reused, src, second));
}

TEST(SafeSwrContext, UnknownLayoutLeavesTheHolderAsItWas)
{
    // A layout value without an FFmpeg counterpart. The translation fails with std::logic_error,
    // not with the FilterException used for FFmpeg's own refusals.
    const auto unknown = static_cast<Conf::ChannelLayout>(29);
    const auto check = [](const std::logic_error& e) {
        // rfind with position 0 tests for a prefix; the rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("undefined convertion from ChannelLayout\n", 0), 0u) << e.what();
    };

    const Conf::SampleInfo stereo = Info(48000, Conf::SAMPLE_FMT_S16);
    const Conf::SampleInfo odd = Info(48000, Conf::SAMPLE_FMT_S16, unknown);

    SafeSwrContext empty;
    // The unknown layout is tried as input here and as output in the constructor below, because
    // both sides are translated.
    ExpectThrow<std::logic_error>([&] { empty.Init(odd, stereo); }, check);
    EXPECT_FALSE(empty);
    ExpectThrow<std::logic_error>([&] { SafeSwrContext constructed(stereo, odd); }, check);

    // A ready holder still converts as configured before.
    SafeSwrContext ready(stereo, stereo);
    // The input side is valid here and differs in rate and sample format. Had it been applied
    // before the output side failed, the exact copy below would no longer come out.
    ExpectThrow<std::logic_error>([&] { ready.Init(Info(44100, Conf::SAMPLE_FMT_FLT), odd); }, check);
    ASSERT_TRUE(ready);
    const SP<Proc::IDataAudio> src = Sine16(48000, 100, 1000, 0.5, 0.25);
    const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 100);
    EXPECT_EQ(ready.Convert(src, dst, 0), 100);
    EXPECT_EQ(std::memcmp(Interleaved16(dst), Interleaved16(src), 100 * 4), 0);
}

TEST(SafeSwrContext, RefusedOptionsComposeTheMessageAndEmptyTheHolder)
{
    // A refusal at the option stage drops the context. This differs from an unknown layout, which
    // leaves the holder untouched, and from a failing swr_init, which keeps the configured
    // context.
    struct Case {
        const char* name;
        Conf::SampleInfo in, out;
        const char* message;
    } const cases[] = {
        {"negative output rate", Info(48000, Conf::SAMPLE_FMT_S16), Info(-1, Conf::SAMPLE_FMT_FLTP, Conf::CL_MONO),
         "Cannot create sample rate converter. Input fofmat: layout = stereo sample rate = 48000 sample format = "
         "s16, output format: layout = mono sample rate = -1 sample format = fltp."},
        {"sample format below FFmpeg's range", Info(22050, static_cast<Conf::SampleFormats>(-2)),
         Info(44100, Conf::SAMPLE_FMT_S16),
         "Cannot create sample rate converter. Input fofmat: layout = stereo sample rate = 22050 sample format = "
         "unknown, output format: layout = stereo sample rate = 44100 sample format = s16."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether empty or ready before, the holder is empty afterwards; the
        // context FFmpeg was handed is freed once (ASan).
        for (const bool readyBefore : {false, true}) {
            SafeSwrContext holder;
            if (readyBefore) {
                // A working context is held first, so that the failing Init has something to give
                // up.
                holder.Init(Info(48000, Conf::SAMPLE_FMT_S16), Info(44100, Conf::SAMPLE_FMT_S16));
                ASSERT_TRUE(holder);
            }
            ExpectThrow<Proc::FilterException>([&] { holder.Init(c.in, c.out); },
                                               [&](const Proc::FilterException& e) {
                                                   EXPECT_EQ(Description(e), c.message);
                                                   ExpectThrownFrom(e, kFile,
                                                                    "void Kelbrin::Proc::SafeSwrContext::Init(");
                                               });
            EXPECT_FALSE(holder);
        }
    }
}

// A holder has three states: empty, configured, and initialised. Conversion to bool only tells
// whether a context is held, so it is also true for a configured one that cannot convert.
TEST(SafeSwrContext, FailedInitialisationKeepsTheConfiguredContext)
{
    SafeSwrContext holder;
    // FFmpeg takes a zero output rate as an option but refuses it in swr_init.
    ExpectThrow<Proc::FilterException>(
        [&] { holder.Init(Info(48000, Conf::SAMPLE_FMT_S16), Info(0, Conf::SAMPLE_FMT_S16)); },
        [](const Proc::FilterException& e) {
            EXPECT_EQ(Description(e), "Cannot initialize context.");
            ExpectThrownFrom(e, kFile, "void Kelbrin::Proc::SafeSwrContext::ApplyChanges() const");
        });
    // Init has thrown, yet the context with its options stays in the holder.
    ASSERT_TRUE(holder);

    // A configured but uninitialised context refuses to convert; the
    // destination's pointers are as they were.
    const SP<Proc::IDataAudio> src = Sine16(48000, 100, 1000, 0.5, 0.5);
    const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_FLTP), 100);
    const std::vector<uint8_t*> before = PlanePointers(dst, 2);
    // The offset is not 0, so plane pointers that had been shifted before the refusal would differ
    // from the snapshot.
    ExpectThrow<Proc::FilterException>([&] { holder.Convert(src, dst, 30); },
                                       [](const Proc::FilterException& e) {
                                           EXPECT_EQ(Description(e),
                                                     "Sample rate converter is configured but not initialized.");
                                           ExpectThrownFrom(e, kFile, "int Kelbrin::Proc::SafeSwrContext::Convert(");
                                       });
    EXPECT_EQ(PlanePointers(dst, 2), before);
    // ApplyChanges tries the initialisation again and fails in the same way, because the output
    // rate is still 0.
    ExpectThrow<Proc::FilterException>(
        [&] { holder.ApplyChanges(); },
        [](const Proc::FilterException& e) { EXPECT_EQ(Description(e), "Cannot initialize context."); });
    EXPECT_TRUE(holder);

    // Init reconfigures it into a working one.
    holder.Init(Info(48000, Conf::SAMPLE_FMT_S16), Info(48000, Conf::SAMPLE_FMT_S16));
    const SP<Proc::IDataAudio> copy = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 100);
    EXPECT_EQ(holder.Convert(src, copy, 0), 100);
    EXPECT_EQ(std::memcmp(Interleaved16(copy), Interleaved16(src), 100 * 4), 0);
}

// A context FFmpeg took the options of but could not initialise is refused
// before FFmpeg sees it: swr_get_delay would divide by the input rate of 0.
TEST(SafeSwrContext, ConfiguredContextRefusesWhatNeedsAnInitialisedOne)
{
    // Either rate being 0 is enough to stop swr_init, so both sides are tried.
    struct Setup {
        const char* name;
        int inRate;
        int outRate;
    } const setups[] = {{"input rate 0", 0, 48000}, {"output rate 0", 48000, 0}};
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        SafeSwrContext holder;
        ExpectThrow<Proc::FilterException>(
            [&] { holder.Init(Info(setup.inRate, Conf::SAMPLE_FMT_S16), Info(setup.outRate, Conf::SAMPLE_FMT_S16)); },
            [](const Proc::FilterException& e) { EXPECT_EQ(Description(e), "Cannot initialize context."); });
        ASSERT_TRUE(holder);

        const SP<Proc::IDataAudio> src = Sine16(48000, 100, 1000, 0.5, 0.5);
        const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 100);
        const std::vector<uint8_t*> before = PlanePointers(dst, 1);
        // Here the throwing functions are the operations themselves, not RequredExist: a context
        // exists, so that check passes and the one for an initialised context refuses.
        struct Case {
            const char* name;
            std::function<void()> call;
            const char* function;
        } const cases[] = {
            {"GetDelay", [&] { holder.GetDelay(1000); }, "int64_t Kelbrin::Proc::SafeSwrContext::GetDelay(int) const"},
            {"SetCompensation", [&] { holder.SetCompensation(1, 100); },
             "void Kelbrin::Proc::SafeSwrContext::SetCompensation(int, int)"},
            {"Convert", [&] { holder.Convert(src, dst, 0); }, "int Kelbrin::Proc::SafeSwrContext::Convert("},
            {"Convert draining", [&] { holder.Convert(SP<Proc::IDataAudio>(), dst, 0); },
             "int Kelbrin::Proc::SafeSwrContext::Convert("},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ExpectThrow<Proc::FilterException>(c.call, [&](const Proc::FilterException& e) {
                EXPECT_EQ(Description(e), "Sample rate converter is configured but not initialized.");
                ExpectThrownFrom(e, kFile, c.function);
            });
            EXPECT_TRUE(holder);
            EXPECT_EQ(PlanePointers(dst, 1), before);
        }

        // Init makes it usable again.
        holder.Init(Info(48000, Conf::SAMPLE_FMT_S16), Info(48000, Conf::SAMPLE_FMT_S16));
        // GetDelay, refused a moment ago, now answers, and with 0, since no input from the refused
        // calls was kept.
        EXPECT_EQ(holder.GetDelay(1000), 0);
    }
}

namespace {

// FFmpeg's resampler driven directly: s16 stereo at 48 kHz to itself, with
// the compensation given (none when both are 0), all of `src` converted and
// drained.
std::vector<int16_t> RawCompensated(const SP<Proc::IDataAudio>& src, int delta, int distance)
{
    AVChannelLayout stereo{};
    av_channel_layout_from_mask(&stereo, AV_CH_LAYOUT_STEREO);
    SwrContext* ctx = nullptr;
    swr_alloc_set_opts2(&ctx, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_S16, 48000, 0, nullptr);
    // Room for 16384 stereo samples, the same as in ConvertAll, so both paths offer FFmpeg equal
    // space.
    std::vector<int16_t> out(2 * 16384);
    // Stays -1 unless every setup step succeeds; the result is then an empty vector, which the
    // caller asserts against.
    int total = -1;
    const bool compensate = delta != 0 || distance != 0;
    // Compensation is set after swr_init and before the first sample, the same order as in a
    // holder that is constructed and then given SetCompensation.
    if (ctx && swr_init(ctx) >= 0 && (!compensate || swr_set_compensation(ctx, delta, distance) >= 0)) {
        uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
        const uint8_t* in[1] = {src->GetFrame()->extended_data[0]};
        const int written = swr_convert(ctx, planes, 16384, in, src->GetSampleCount());
        // Packed stereo has one plane, so the drain continues 4 bytes further on for each sample
        // written.
        planes[0] += 2 * sizeof(int16_t) * written;
        const int drained = swr_convert(ctx, planes, 16384 - written, nullptr, 0);
        total = written + drained;
    }
    // Reached on success and failure alike; swr_free accepts a context pointer that is still null.
    swr_free(&ctx);
    out.resize(total < 0 ? 0 : 2 * total);
    return out;
}

}  // namespace

// Compensation is FFmpeg's, sample for sample: the holder's output equals
// that of FFmpeg's resampler given the same delta and distance. FFmpeg
// stretches by changing the rate, so the length moves by about the delta.
TEST(SafeSwrContext, CompensationMatchesFfmpegSampleForSample)
{
    const SP<Proc::IDataAudio> src = Sine16(48000, 4800, 1000, 0.5, 0.25);
    const Conf::SampleInfo info = Info(48000, Conf::SAMPLE_FMT_S16);
    // The cases stretch, shrink, spread the delta over less than the 4800 source samples, and use
    // the smallest possible stretch.
    const struct {
        int delta, distance;
    } cases[] = {{240, 4800}, {-240, 4800}, {17, 1000}, {1, 4800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "delta " << c.delta << " distance " << c.distance);
        // Compensation is state inside the context, so each case gets a new holder.
        SafeSwrContext holder(info, info);
        holder.SetCompensation(c.delta, c.distance);
        const std::vector<int16_t> ours = ConvertAll(holder, src, info);
        const std::vector<int16_t> reference = RawCompensated(src, c.delta, c.distance);
        // An empty reference means that the direct FFmpeg setup failed, which would make the
        // comparison meaningless.
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(reference, ours);
        // Two values per stereo sample, hence the division. A delta of 240 should give about 5040
        // samples, and -240 about 4560.
        EXPECT_NEAR(static_cast<double>(ours.size()) / 2, 4800 + c.delta, 15);
    }

    SafeSwrContext plain(info, info);
    EXPECT_EQ(RawCompensated(src, 0, 0), ConvertAll(plain, src, info)) << "no compensation is a plain copy";
    // A delta needs a distance to spread over.
    ExpectThrow<Proc::FilterException>(
        [&] { plain.SetCompensation(10, 0); },
        [](const Proc::FilterException& e) {
            EXPECT_EQ(Description(e), "swr_set_compensation() failed");
            ExpectThrownFrom(e, kFile, "void Kelbrin::Proc::SafeSwrContext::SetCompensation(int, int)");
        });
    // A refused compensation does not cost the holder its context.
    EXPECT_TRUE(plain);
}

TEST(SafeSwrContext, ConvertsToBoolWithoutACast)
{
    // is_convertible asks for an implicit conversion, so an explicit operator bool would fail
    // here. The const reference also requires the operator to be const.
    static_assert(std::is_convertible<const SafeSwrContext&, bool>::value, "bool ok = holder; must compile");
    const SafeSwrContext empty;
    const SafeSwrContext ready(Info(48000, Conf::SAMPLE_FMT_S16), Info(44100, Conf::SAMPLE_FMT_S16));
    const bool emptyHolds = empty;
    const bool readyHolds = ready;
    EXPECT_FALSE(emptyHolds);
    EXPECT_TRUE(readyHolds);
}

TEST(SafeSwrContext, ResetAndSwap)
{
    SafeSwrContext empty;
    // Reset on a holder without a context is allowed and changes nothing.
    empty.Reset();
    EXPECT_FALSE(empty);

    SafeSwrContext ready(Info(48000, Conf::SAMPLE_FMT_S16), Info(48000, Conf::SAMPLE_FMT_S16));
    // From here on the names are reversed: `empty` holds the context and `ready` has none.
    ready.Swap(empty);
    EXPECT_FALSE(ready);
    ASSERT_TRUE(empty);

    // The context moved with the swap and still converts.
    const SP<Proc::IDataAudio> src = Sine16(48000, 50, 1000, 0.5, 0.5);
    const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 50);
    EXPECT_EQ(empty.Convert(src, dst, 0), 50);
    EXPECT_EQ(std::memcmp(Interleaved16(dst), Interleaved16(src), 50 * 4), 0);

    empty.Reset();
    EXPECT_FALSE(empty);
    ExpectThrow<Proc::FilterException>(
        [&] { empty.GetDelay(1000); },
        [](const Proc::FilterException& e) { EXPECT_EQ(Description(e), "Sample rate converter not initialized."); });
}

TEST(SafeSwrContext, MovesTakeTheContextAndLeaveAnEmptyHolder)
{
    SafeSwrContext first(Info(48000, Conf::SAMPLE_FMT_S16), Info(48000, Conf::SAMPLE_FMT_S16));
    SafeSwrContext second(std::move(first));
    // The moved-from holder is still usable as an object: it reports itself empty and refuses
    // calls with the same error as a default-constructed one.
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    ExpectThrow<Proc::FilterException>(
        [&] { first.GetDelay(1000); },
        [](const Proc::FilterException& e) { EXPECT_EQ(Description(e), "Sample rate converter not initialized."); });

    // Assignment frees the target's own context (LeakSanitizer would see it).
    SafeSwrContext third(Info(44100, Conf::SAMPLE_FMT_S16), Info(48000, Conf::SAMPLE_FMT_S16));
    third = std::move(second);
    EXPECT_FALSE(second);
    ASSERT_TRUE(third);
    const SP<Proc::IDataAudio> src = Sine16(48000, 50, 1000, 0.5, 0.5);
    const SP<Proc::IDataAudio> dst = Audio(Info(48000, Conf::SAMPLE_FMT_S16), 50);
    EXPECT_EQ(third.Convert(src, dst, 0), 50);
    EXPECT_EQ(std::memcmp(Interleaved16(dst), Interleaved16(src), 50 * 4), 0);

    // Holders can now live in containers.
    std::vector<SafeSwrContext> holders;
    holders.push_back(std::move(third));
    // Growing the vector may relocate the first element, so this also checks that a holder keeps
    // its context when the container moves it.
    holders.emplace_back();
    EXPECT_TRUE(holders[0]);
    EXPECT_FALSE(holders[1]);
}
