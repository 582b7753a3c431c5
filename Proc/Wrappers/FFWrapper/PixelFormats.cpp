// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/PixelFormats.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cerrno>

namespace Kelbrin {
namespace Proc {

PixFmt PixelFormatKelbrinFromFFMPEGSafe(AVPixelFormat fmt)
{
    return static_cast<PixFmt>(fmt);
}

PixFmt PixelFormatKelbrinFromFFMPEGUnSafe(AVPixelFormat fmt)
{
    return static_cast<PixFmt>(fmt);
}

}  // namespace Proc
}  // namespace Kelbrin

const AVPixFmtDescriptor* GetPixelFormatDescription(AVPixelFormat fmt)
{
    return av_pix_fmt_desc_get(fmt);
}

AVPixelFormat FindBestPixelFormatOfList(const std::vector<AVPixelFormat>& list, AVPixelFormat src, int hasAlpha,
                                        int* loss)
{
    AVPixelFormat best = AV_PIX_FMT_NONE;
    int workingLoss = 0;
    for (const AVPixelFormat candidate : list) {
        // The caller's loss is the set of losses to ignore, the same for every
        // step; the previous step's result must not narrow the next one.
        workingLoss = *loss;
        best = av_find_best_pix_fmt_of_2(best, candidate, src, hasAlpha ? 1 : 0, &workingLoss);
    }
    *loss = workingLoss;
    return best;
}

int GetLineSize(Kelbrin::PixFmt fmt, int width, int plane)
{
    // FFmpeg indexes its four-plane step arrays with `plane` unchecked.
    if (plane < 0 || plane > 3) return AVERROR(EINVAL);
    return av_image_get_linesize(static_cast<AVPixelFormat>(fmt), width, plane);
}

int GetPixelChannelMaximalBits(AVPixelFormat fmt)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    if (!desc) return 0;
    if (desc->nb_components < 2) return desc->comp[0].depth;
    int bits = desc->comp[0].depth;
    for (int i = 1; i < desc->nb_components; ++i)
        bits = std::max(bits, desc->comp[i].depth);
    return bits;
}

int GetPixelChannelMaximalBits(const boost::intrusive_ptr<const Kelbrin::Conf::IFormatCodecVideo>& codec)
{
    if (!codec) return 0;
    return GetPixelChannelMaximalBits(static_cast<AVPixelFormat>(codec->GetPixelFormat()));
}

bool HasAlpha(AVPixelFormat fmt)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}
