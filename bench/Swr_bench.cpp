// SPDX-License-Identifier: MIT
// SafeSwrContext::Convert against swr_convert on the same buffers: 1024
// samples of 16-bit stereo at 48 kHz into planar float stereo at 44.1 kHz.

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>

#include "Conf/Int/Formats.h"
#include "Pair.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"

namespace {

using namespace Kelbrin;

constexpr int kInputSamples = 1024;

uint8_t** Planes(AVFrame* frame)
{
    return frame->extended_data ? frame->extended_data : frame->data;
}

// `offset`: where in the destination the converted samples start. The
// destination holds offset + 1024 samples, so every call has room for all
// the output and nothing piles up inside the resampler.
void Swr_Convert(benchmark::State& state)
{
    const int offset = static_cast<int>(state.range(0));
    bench::Describe(state, "swr_convert, same buffers", 1.03);
    const Conf::SampleInfo in(48000, Conf::SAMPLE_FMT_S16, Conf::CL_STEREO);
    const Conf::SampleInfo out(44100, Conf::SAMPLE_FMT_FLTP, Conf::CL_STEREO);

    const SP<Proc::IDataAudio> src(new Proc::DataAudio(in, kInputSamples, AV_CH_LAYOUT_STEREO));
    const SP<Proc::IDataAudio> dst(new Proc::DataAudio(out, offset + kInputSamples, AV_CH_LAYOUT_STEREO));
    auto* samples = reinterpret_cast<int16_t*>(Planes(src->GetFrame())[0]);
    for (int i = 0; i < kInputSamples; ++i) {
        const auto v = static_cast<int16_t>(12000 * std::sin(i * 2 * M_PI * 440 / 48000));
        samples[2 * i] = v;
        samples[2 * i + 1] = static_cast<int16_t>(-v);
    }

    Proc::SafeSwrContext library(in, out);

    // Configured exactly as the holder configures its context.
    AVChannelLayout stereo{};
    av_channel_layout_from_mask(&stereo, AV_CH_LAYOUT_STEREO);
    SwrContext* direct = nullptr;
    if (swr_alloc_set_opts2(&direct, &stereo, AV_SAMPLE_FMT_FLTP, 44100, &stereo, AV_SAMPLE_FMT_S16, 48000, 0,
                            nullptr) < 0 ||
        swr_init(direct) < 0) {
        swr_free(&direct);
        state.SkipWithError("cannot set up the resampler");
        return;
    }

    uint8_t** srcPlanes = Planes(src->GetFrame());
    uint8_t** dstPlanes = Planes(dst->GetFrame());
    const int shift = offset * static_cast<int>(sizeof(float));
    int libWritten = 0;
    int refWritten = 0;
    bench::RunPair(
        state, 32, [&](int) { libWritten = library.Convert(src, dst, offset); },
        [&](int) {
            uint8_t* planes[2] = {dstPlanes[0] + shift, dstPlanes[1] + shift};
            refWritten =
                swr_convert(direct, planes, kInputSamples, const_cast<const uint8_t**>(srcPlanes), kInputSamples);
        });
    const int64_t libDelay = library.GetDelay(44100);
    const int64_t refDelay = swr_get_delay(direct, 44100);
    swr_free(&direct);
    // Both resamplers saw the same input: both must be producing output in
    // step and holding no growing backlog.
    if (libWritten <= 0 || refWritten <= 0 || std::abs(libWritten - refWritten) > 1 || libDelay > 64 || refDelay > 64) {
        state.SkipWithError("the resamplers do not convert alike");
    }
}
BENCHMARK(Swr_Convert)->Arg(0)->Arg(100)->UseManualTime();

}  // namespace
