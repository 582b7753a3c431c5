// SPDX-License-Identifier: MIT
#include "Conf/Int/Formats.h"

namespace Kelbrin {

// Written out by hand from the pixel-format descriptions the framework
// supports; the wrapper library checks it against FFmpeg when it loads.
// Fields: format, components, reserved, chroma shift w, chroma shift h, flags
// (0x2 planar, 0x4 RGB, 0x8 alpha).
std::vector<PixFmtDescription> PixFmtDescription::s_pixelFormatRecords = {
    {PIX_FMT_NONE, 0, 0, 0, 0, 0},
    {PIX_FMT_YUV420P, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUYV422, 3, 0, 1, 0, 0x0},
    {PIX_FMT_RGB24, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR24, 3, 0, 0, 0, 0x4},
    {PIX_FMT_YUV422P, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV444P, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV410P, 3, 0, 2, 2, 0x2},
    {PIX_FMT_YUV411P, 3, 0, 2, 0, 0x2},
    {PIX_FMT_GRAY, 1, 0, 0, 0, 0x0},
    {PIX_FMT_MONOW, 1, 0, 0, 0, 0x0},
    {PIX_FMT_MONOB, 1, 0, 0, 0, 0x0},
    {PIX_FMT_PAL8, 1, 0, 0, 0, 0x8},
    {PIX_FMT_YUVJ420P, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUVJ422P, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUVJ444P, 3, 0, 0, 0, 0x2},
    {PIX_FMT_UYVY422, 3, 0, 1, 0, 0x0},
    {PIX_FMT_UYYVYY411, 3, 0, 2, 0, 0x0},
    {PIX_FMT_BGR8, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR4, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR4_BYTE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB8, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB4, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB4_BYTE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_NV12, 3, 0, 1, 1, 0x2},
    {PIX_FMT_NV21, 3, 0, 1, 1, 0x2},
    {PIX_FMT_ARGB, 4, 0, 0, 0, 0xc},
    {PIX_FMT_RGBA, 4, 0, 0, 0, 0xc},
    {PIX_FMT_ABGR, 4, 0, 0, 0, 0xc},
    {PIX_FMT_BGRA, 4, 0, 0, 0, 0xc},
    {PIX_FMT_GRAY16BE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY16LE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_YUV440P, 3, 0, 0, 1, 0x2},
    {PIX_FMT_YUVJ440P, 3, 0, 0, 1, 0x2},
    {PIX_FMT_YUVA420P, 4, 0, 1, 1, 0xa},
    {PIX_FMT_RGB48BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB48LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB565BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB565LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB555BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB555LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR565BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR565LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR555BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR555LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_VAAPI, 0, 0, 1, 1, 0x0},
    {PIX_FMT_YUV420P16LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV420P16BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV422P16LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV422P16BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV444P16LE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV444P16BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_DXVA2_VLD, 0, 0, 1, 1, 0x0},
    {PIX_FMT_RGB444LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB444BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR444LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR444BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_YA8, 2, 0, 0, 0, 0x8},
    {PIX_FMT_BGR48BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR48LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_YUV420P9BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV420P9LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV420P10BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV420P10LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV422P10BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV422P10LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV444P9BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV444P9LE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV444P10BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV444P10LE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV422P9BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV422P9LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_GBRP, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP9BE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP9LE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP10BE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP10LE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP16BE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP16LE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_YUVA422P, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA444P, 4, 0, 0, 0, 0xa},
    {PIX_FMT_YUVA420P9BE, 4, 0, 1, 1, 0xa},
    {PIX_FMT_YUVA420P9LE, 4, 0, 1, 1, 0xa},
    {PIX_FMT_YUVA422P9BE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA422P9LE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA444P9BE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_YUVA444P9LE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_YUVA420P10BE, 4, 0, 1, 1, 0xa},
    {PIX_FMT_YUVA420P10LE, 4, 0, 1, 1, 0xa},
    {PIX_FMT_YUVA422P10BE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA422P10LE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA444P10BE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_YUVA444P10LE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_YUVA420P16BE, 4, 0, 1, 1, 0xa},
    {PIX_FMT_YUVA420P16LE, 4, 0, 1, 1, 0xa},
    {PIX_FMT_YUVA422P16BE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA422P16LE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA444P16BE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_YUVA444P16LE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_VDPAU, 0, 0, 1, 1, 0x0},
    {PIX_FMT_XYZ12LE, 3, 0, 0, 0, 0x0},
    {PIX_FMT_XYZ12BE, 3, 0, 0, 0, 0x0},
    {PIX_FMT_NV16, 3, 0, 1, 0, 0x2},
    {PIX_FMT_NV20LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_NV20BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_RGBA64BE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_RGBA64LE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_BGRA64BE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_BGRA64LE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_YVYU422, 3, 0, 1, 0, 0x0},
    {PIX_FMT_YA16BE, 2, 0, 0, 0, 0x8},
    {PIX_FMT_YA16LE, 2, 0, 0, 0, 0x8},
    {PIX_FMT_GBRAP, 4, 0, 0, 0, 0xe},
    {PIX_FMT_GBRAP16BE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_GBRAP16LE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_QSV, 0, 0, 0, 0, 0x0},
    {PIX_FMT_MMAL, 0, 0, 0, 0, 0x0},
    {PIX_FMT_D3D11VA_VLD, 0, 0, 1, 1, 0x0},
    {PIX_FMT_CUDA, 0, 0, 0, 0, 0x0},
    {PIX_FMT_0RGB, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGB0, 3, 0, 0, 0, 0x4},
    {PIX_FMT_0BGR, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BGR0, 3, 0, 0, 0, 0x4},
    {PIX_FMT_YUV420P12BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV420P12LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV420P14BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV420P14LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_YUV422P12BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV422P12LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV422P14BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV422P14LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_YUV444P12BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV444P12LE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV444P14BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_YUV444P14LE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_GBRP12BE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP12LE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP14BE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRP14LE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_YUVJ411P, 3, 0, 2, 0, 0x2},
    {PIX_FMT_BAYER_BGGR8, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_RGGB8, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_GBRG8, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_GRBG8, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_BGGR16LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_BGGR16BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_RGGB16LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_RGGB16BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_GBRG16LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_GBRG16BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_GRBG16LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_BAYER_GRBG16BE, 3, 0, 0, 0, 0x4},
#if KELBRIN_PIX_FMT_HAS_XVMC
    {PIX_FMT_XVMC, 0, 0, 0, 0, 0x0},
#endif
    {PIX_FMT_YUV440P10LE, 3, 0, 0, 1, 0x2},
    {PIX_FMT_YUV440P10BE, 3, 0, 0, 1, 0x2},
    {PIX_FMT_YUV440P12LE, 3, 0, 0, 1, 0x2},
    {PIX_FMT_YUV440P12BE, 3, 0, 0, 1, 0x2},
    {PIX_FMT_AYUV64LE, 4, 0, 0, 0, 0x8},
    {PIX_FMT_AYUV64BE, 4, 0, 0, 0, 0x8},
    {PIX_FMT_VIDEOTOOLBOX_VLD, 0, 0, 0, 0, 0x0},
    {PIX_FMT_P010LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_P010BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_GBRAP12BE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_GBRAP12LE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_GBRAP10BE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_GBRAP10LE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_MEDIACODEC, 0, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY12BE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY12LE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY10BE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY10LE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_P016LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_P016BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_D3D11, 0, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY9BE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY9LE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GBRPF32BE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRPF32LE, 3, 0, 0, 0, 0x6},
    {PIX_FMT_GBRAPF32BE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_GBRAPF32LE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_DRM_PRIME, 0, 0, 0, 0, 0x0},
    {PIX_FMT_OPENCL, 0, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY14BE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAY14LE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAYF32BE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_GRAYF32LE, 1, 0, 0, 0, 0x0},
    {PIX_FMT_YUVA422P12BE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA422P12LE, 4, 0, 1, 0, 0xa},
    {PIX_FMT_YUVA444P12BE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_YUVA444P12LE, 4, 0, 0, 0, 0xa},
    {PIX_FMT_NV24, 3, 0, 0, 0, 0x2},
    {PIX_FMT_NV42, 3, 0, 0, 0, 0x2},
    {PIX_FMT_VULKAN, 0, 0, 0, 0, 0x0},
    {PIX_FMT_Y210BE, 3, 0, 1, 0, 0x0},
    {PIX_FMT_Y210LE, 3, 0, 1, 0, 0x0},
    {PIX_FMT_X2RGB10LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_X2RGB10BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_X2BGR10LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_X2BGR10BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_P210BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_P210LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_P410BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_P410LE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_P216BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_P216LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_P416BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_P416LE, 3, 0, 0, 0, 0x2},
#if KELBRIN_PIX_FMT_FFMPEG7
    {PIX_FMT_VUYA, 4, 0, 0, 0, 0x8},
    {PIX_FMT_RGBAF16BE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_RGBAF16LE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_VUYX, 3, 0, 0, 0, 0x0},
    {PIX_FMT_P012LE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_P012BE, 3, 0, 1, 1, 0x2},
    {PIX_FMT_Y212BE, 3, 0, 1, 0, 0x0},
    {PIX_FMT_Y212LE, 3, 0, 1, 0, 0x0},
    {PIX_FMT_XV30BE, 3, 0, 0, 0, 0x0},
    {PIX_FMT_XV30LE, 3, 0, 0, 0, 0x0},
    {PIX_FMT_XV36BE, 3, 0, 0, 0, 0x0},
    {PIX_FMT_XV36LE, 3, 0, 0, 0, 0x0},
    {PIX_FMT_RGBF32BE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGBF32LE, 3, 0, 0, 0, 0x4},
    {PIX_FMT_RGBAF32BE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_RGBAF32LE, 4, 0, 0, 0, 0xc},
    {PIX_FMT_P212BE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_P212LE, 3, 0, 1, 0, 0x2},
    {PIX_FMT_P412BE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_P412LE, 3, 0, 0, 0, 0x2},
    {PIX_FMT_GBRAP14BE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_GBRAP14LE, 4, 0, 0, 0, 0xe},
    {PIX_FMT_D3D12, 0, 0, 0, 0, 0x0},
#endif
};

// Scans the table from the front and compares numbers instead of using the number as an index,
// because PIX_FMT_NONE (-1) sits first and the numbers past 150 depend on the FFmpeg build.
// PIX_FMT_NV12 (23), for example, is the record at index 24 and matches on the 25th comparison.
// The result points into the vector, which keeps ownership, so replacing or growing the table
// leaves earlier results dangling. The vector is filled during static initialization, so static
// initializers in other source files must not count on it being ready.
const PixFmtDescription* PixFmtDescription::Find(PixFmt fmt)
{
    // The loop variable has to be a reference. With a copy, the address returned below would be
    // that of a local that dies with the loop.
    for (const PixFmtDescription& record : s_pixelFormatRecords) {
        // The first match wins, so a second record with the same number would never be reached.
        // PIX_FMT_NONE matches its own record with 0 components, so a non-null result does not
        // prove that the format describes pixels. Hardware formats such as PIX_FMT_VAAPI also come
        // back with 0 components.
        if (record.m_pixFmt == fmt) return &record;
    }
    // Reached for numbers without a record, such as PIX_FMT_NB or a value cast from an integer
    // outside the table. Callers have to test for null before they read a field.
    return nullptr;
}

namespace Conf {
namespace {

// One row per usable sample format, in enum order. Bits are counted for one sample of one channel,
// so a stereo s16 frame takes 2 * 16 = 32 bits, and a planar format has the same width as its
// packed partner (s16 and s16p are both 16). SAMPLE_FMT_NONE has no row, so looking it up gives
// null, unlike PIX_FMT_NONE in the pixel table. The rows are constants, ready before any dynamic
// initialization runs.
const SampleFormatRecord kSampleFormats[] = {
    {SAMPLE_FMT_U8, 8, "u8", false},     {SAMPLE_FMT_S16, 16, "s16", false},  {SAMPLE_FMT_S32, 32, "s32", false},
    {SAMPLE_FMT_FLT, 32, "flt", false},  {SAMPLE_FMT_DBL, 64, "dbl", false},  {SAMPLE_FMT_U8P, 8, "u8p", true},
    {SAMPLE_FMT_S16P, 16, "s16p", true}, {SAMPLE_FMT_S32P, 32, "s32p", true}, {SAMPLE_FMT_FLTP, 32, "fltp", true},
    {SAMPLE_FMT_DBLP, 64, "dblp", true}, {SAMPLE_FMT_S64, 64, "s64", false},  {SAMPLE_FMT_S64P, 64, "s64p", true},
};

// Channel counts include the low-frequency channel, so "5.1" has 6. The names follow FFmpeg's
// spelling and not the enumerators: CL_5POINT1 is "5.1(side)", while CL_5POINT1_BACK is plain
// "5.1". In the same way CL_7POINT1_WIDE_BACK is "7.1(wide)" and CL_7POINT1_WIDE is
// "7.1(wide-side)". A count does not identify a layout, since CL_STEREO and CL_STEREO_DOWNMIX both
// have 2. CL_NONE has a real row with 0 channels.
const ChannelLayoutRecord kChannelLayouts[] = {
    {CL_NONE, 0, "none"},
    {CL_MONO, 1, "mono"},
    {CL_STEREO, 2, "stereo"},
    {CL_2POINT1, 3, "2.1"},
    {CL_2_1, 3, "3.0(back)"},
    {CL_SURROUND, 3, "3.0"},
    {CL_3POINT1, 4, "3.1"},
    {CL_4POINT0, 4, "4.0"},
    {CL_4POINT1, 5, "4.1"},
    {CL_2_2, 4, "quad(side)"},
    {CL_QUAD, 4, "quad"},
    {CL_5POINT0, 5, "5.0(side)"},
    {CL_5POINT1, 6, "5.1(side)"},
    {CL_5POINT0_BACK, 5, "5.0"},
    {CL_5POINT1_BACK, 6, "5.1"},
    {CL_6POINT0, 6, "6.0"},
    {CL_6POINT0_FRONT, 6, "6.0(front)"},
    {CL_HEXAGONAL, 6, "hexagonal"},
    {CL_6POINT1, 7, "6.1"},
    {CL_6POINT1_BACK, 7, "6.1(back)"},
    {CL_6POINT1_FRONT, 7, "6.1(front)"},
    {CL_7POINT0, 7, "7.0"},
    {CL_7POINT0_FRONT, 7, "7.0(front)"},
    {CL_7POINT1, 8, "7.1"},
    {CL_7POINT1_WIDE, 8, "7.1(wide-side)"},
    {CL_7POINT1_WIDE_BACK, 8, "7.1(wide)"},
    {CL_OCTAGONAL, 8, "octagonal"},
    {CL_HEXADECAGONAL, 16, "hexadecagonal"},
    {CL_STEREO_DOWNMIX, 2, "downmix"},
};

}  // namespace

// Linear search over the twelve constant rows. The pointer refers to static storage, so it stays
// valid for the rest of the program and must not be freed.
const SampleFormatRecord* SampleFormatRecord::Find(SampleFormats fmt)
{
    for (const SampleFormatRecord& record : kSampleFormats) {
        // Taking the address is fine here because the reference names the array element itself and
        // not a copy.
        if (record.m_format == fmt) return &record;
    }
    // SAMPLE_FMT_NONE ends up here, as does any number outside 0 to 11. FormatRecordOf turns this
    // null into a placeholder for SampleInfo; direct callers have to handle it themselves.
    return nullptr;
}

// Works like the sample-format lookup, with one difference: each enumerator, CL_NONE included, has
// a row. Null therefore means that the value was cast from a number outside 0 to 28. A new layout
// needs both an enumerator and a row in kChannelLayouts, otherwise it is reported as unknown.
const ChannelLayoutRecord* ChannelLayoutRecord::Find(ChannelLayout layout)
{
    for (const ChannelLayoutRecord& record : kChannelLayouts) {
        if (record.m_layout == layout) return &record;
    }
    // No row carries this number. LayoutRecordOf relies on null here to choose its placeholder.
    return nullptr;
}

namespace {
// Gives the SampleInfo constructor a record in every case, so the constructor has no null to deal
// with. It returns by value because the placeholder is a temporary, and a reference or pointer to
// it would dangle.
SampleFormatRecord FormatRecordOf(SampleFormats fmt)
{
    const SampleFormatRecord* record = SampleFormatRecord::Find(fmt);
    // The placeholder keeps the requested number, so a caller can still see what was asked for.
    // SAMPLE_FMT_NONE, for example, becomes {-1, 0, "unknown", false}. Its name is a string
    // literal, so the copied pointer stays valid.
    return record ? *record : SampleFormatRecord{fmt, 0, "unknown", false};
}
// Layout counterpart of FormatRecordOf, by value for the same reason.
ChannelLayoutRecord LayoutRecordOf(ChannelLayout layout)
{
    const ChannelLayoutRecord* record = ChannelLayoutRecord::Find(layout);
    // An unknown layout and CL_NONE both have 0 channels, so only the name or the number tells
    // them apart. CL_NONE keeps its table name "none", while a value such as 99 becomes {99, 0,
    // "unknown"}.
    return record ? *record : ChannelLayoutRecord{layout, 0, "unknown"};
}
}  // namespace

// Resolves both enums once, so later reads need no lookup. With 48000, SAMPLE_FMT_S16 and
// CL_STEREO the object holds 16 bits and 2 channels, which makes 48000 * 2 * 16 = 1,536,000 bits
// per second. Unknown values do not fail here, so code that divides by the bits or the channel
// count has to check for 0 first. The sample rate is stored as given, without a range check.
SampleInfo::SampleInfo(int sampleRate, SampleFormats format, ChannelLayout layout)
    : m_sampleRate(sampleRate), m_format(FormatRecordOf(format)), m_layout(LayoutRecordOf(layout))
{
}

// Copies the records as they are, without looking them up in the tables, so they may describe
// formats the tables lack. The copy is shallow: the name pointers are shared, and the strings
// behind them must outlive this object.
SampleInfo::SampleInfo(int sampleRate, const SampleFormatRecord& format, const ChannelLayoutRecord& layout)
    : m_sampleRate(sampleRate), m_format(format), m_layout(layout)
{
}

}  // namespace Conf
}  // namespace Kelbrin
