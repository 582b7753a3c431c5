// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The configuration model's formats: pixel formats, sample formats, channel layouts and sample descriptions.
/// @ingroup framework

#include <cstdint>
#include <string>
#include <vector>

#include "Fnd/Visibility.h"

namespace Kelbrin {

/// Pixel formats, numbered like the AVPixelFormat of the FFmpeg the
/// framework is linked with (checked when the wrapper library loads).
enum PixFmt : std::int32_t {
    PIX_FMT_NONE = -1,
    PIX_FMT_YUV420P = 0,
    PIX_FMT_YUYV422 = 1,
    PIX_FMT_RGB24 = 2,
    PIX_FMT_BGR24 = 3,
    PIX_FMT_YUV422P = 4,
    PIX_FMT_YUV444P = 5,
    PIX_FMT_YUV410P = 6,
    PIX_FMT_YUV411P = 7,
    PIX_FMT_GRAY = 8,
    PIX_FMT_MONOW = 9,
    PIX_FMT_MONOB = 10,
    PIX_FMT_PAL8 = 11,
    PIX_FMT_YUVJ420P = 12,
    PIX_FMT_YUVJ422P = 13,
    PIX_FMT_YUVJ444P = 14,
    PIX_FMT_UYVY422 = 15,
    PIX_FMT_UYYVYY411 = 16,
    PIX_FMT_BGR8 = 17,
    PIX_FMT_BGR4 = 18,
    PIX_FMT_BGR4_BYTE = 19,
    PIX_FMT_RGB8 = 20,
    PIX_FMT_RGB4 = 21,
    PIX_FMT_RGB4_BYTE = 22,
    PIX_FMT_NV12 = 23,
    PIX_FMT_NV21 = 24,
    PIX_FMT_ARGB = 25,
    PIX_FMT_RGBA = 26,
    PIX_FMT_ABGR = 27,
    PIX_FMT_BGRA = 28,
    PIX_FMT_GRAY16BE = 29,
    PIX_FMT_GRAY16LE = 30,
    PIX_FMT_YUV440P = 31,
    PIX_FMT_YUVJ440P = 32,
    PIX_FMT_YUVA420P = 33,
    PIX_FMT_RGB48BE = 34,
    PIX_FMT_RGB48LE = 35,
    PIX_FMT_RGB565BE = 36,
    PIX_FMT_RGB565LE = 37,
    PIX_FMT_RGB555BE = 38,
    PIX_FMT_RGB555LE = 39,
    PIX_FMT_BGR565BE = 40,
    PIX_FMT_BGR565LE = 41,
    PIX_FMT_BGR555BE = 42,
    PIX_FMT_BGR555LE = 43,
    PIX_FMT_VAAPI = 44,
    PIX_FMT_YUV420P16LE = 45,
    PIX_FMT_YUV420P16BE = 46,
    PIX_FMT_YUV422P16LE = 47,
    PIX_FMT_YUV422P16BE = 48,
    PIX_FMT_YUV444P16LE = 49,
    PIX_FMT_YUV444P16BE = 50,
    PIX_FMT_DXVA2_VLD = 51,
    PIX_FMT_RGB444LE = 52,
    PIX_FMT_RGB444BE = 53,
    PIX_FMT_BGR444LE = 54,
    PIX_FMT_BGR444BE = 55,
    PIX_FMT_YA8 = 56,
    PIX_FMT_BGR48BE = 57,
    PIX_FMT_BGR48LE = 58,
    PIX_FMT_YUV420P9BE = 59,
    PIX_FMT_YUV420P9LE = 60,
    PIX_FMT_YUV420P10BE = 61,
    PIX_FMT_YUV420P10LE = 62,
    PIX_FMT_YUV422P10BE = 63,
    PIX_FMT_YUV422P10LE = 64,
    PIX_FMT_YUV444P9BE = 65,
    PIX_FMT_YUV444P9LE = 66,
    PIX_FMT_YUV444P10BE = 67,
    PIX_FMT_YUV444P10LE = 68,
    PIX_FMT_YUV422P9BE = 69,
    PIX_FMT_YUV422P9LE = 70,
    PIX_FMT_GBRP = 71,
    PIX_FMT_GBRP9BE = 72,
    PIX_FMT_GBRP9LE = 73,
    PIX_FMT_GBRP10BE = 74,
    PIX_FMT_GBRP10LE = 75,
    PIX_FMT_GBRP16BE = 76,
    PIX_FMT_GBRP16LE = 77,
    PIX_FMT_YUVA422P = 78,
    PIX_FMT_YUVA444P = 79,
    PIX_FMT_YUVA420P9BE = 80,
    PIX_FMT_YUVA420P9LE = 81,
    PIX_FMT_YUVA422P9BE = 82,
    PIX_FMT_YUVA422P9LE = 83,
    PIX_FMT_YUVA444P9BE = 84,
    PIX_FMT_YUVA444P9LE = 85,
    PIX_FMT_YUVA420P10BE = 86,
    PIX_FMT_YUVA420P10LE = 87,
    PIX_FMT_YUVA422P10BE = 88,
    PIX_FMT_YUVA422P10LE = 89,
    PIX_FMT_YUVA444P10BE = 90,
    PIX_FMT_YUVA444P10LE = 91,
    PIX_FMT_YUVA420P16BE = 92,
    PIX_FMT_YUVA420P16LE = 93,
    PIX_FMT_YUVA422P16BE = 94,
    PIX_FMT_YUVA422P16LE = 95,
    PIX_FMT_YUVA444P16BE = 96,
    PIX_FMT_YUVA444P16LE = 97,
    PIX_FMT_VDPAU = 98,
    PIX_FMT_XYZ12LE = 99,
    PIX_FMT_XYZ12BE = 100,
    PIX_FMT_NV16 = 101,
    PIX_FMT_NV20LE = 102,
    PIX_FMT_NV20BE = 103,
    PIX_FMT_RGBA64BE = 104,
    PIX_FMT_RGBA64LE = 105,
    PIX_FMT_BGRA64BE = 106,
    PIX_FMT_BGRA64LE = 107,
    PIX_FMT_YVYU422 = 108,
    PIX_FMT_YA16BE = 109,
    PIX_FMT_YA16LE = 110,
    PIX_FMT_GBRAP = 111,
    PIX_FMT_GBRAP16BE = 112,
    PIX_FMT_GBRAP16LE = 113,
    PIX_FMT_QSV = 114,
    PIX_FMT_MMAL = 115,
    PIX_FMT_D3D11VA_VLD = 116,
    PIX_FMT_CUDA = 117,
    PIX_FMT_0RGB = 118,
    PIX_FMT_RGB0 = 119,
    PIX_FMT_0BGR = 120,
    PIX_FMT_BGR0 = 121,
    PIX_FMT_YUV420P12BE = 122,
    PIX_FMT_YUV420P12LE = 123,
    PIX_FMT_YUV420P14BE = 124,
    PIX_FMT_YUV420P14LE = 125,
    PIX_FMT_YUV422P12BE = 126,
    PIX_FMT_YUV422P12LE = 127,
    PIX_FMT_YUV422P14BE = 128,
    PIX_FMT_YUV422P14LE = 129,
    PIX_FMT_YUV444P12BE = 130,
    PIX_FMT_YUV444P12LE = 131,
    PIX_FMT_YUV444P14BE = 132,
    PIX_FMT_YUV444P14LE = 133,
    PIX_FMT_GBRP12BE = 134,
    PIX_FMT_GBRP12LE = 135,
    PIX_FMT_GBRP14BE = 136,
    PIX_FMT_GBRP14LE = 137,
    PIX_FMT_YUVJ411P = 138,
    PIX_FMT_BAYER_BGGR8 = 139,
    PIX_FMT_BAYER_RGGB8 = 140,
    PIX_FMT_BAYER_GBRG8 = 141,
    PIX_FMT_BAYER_GRBG8 = 142,
    PIX_FMT_BAYER_BGGR16LE = 143,
    PIX_FMT_BAYER_BGGR16BE = 144,
    PIX_FMT_BAYER_RGGB16LE = 145,
    PIX_FMT_BAYER_RGGB16BE = 146,
    PIX_FMT_BAYER_GBRG16LE = 147,
    PIX_FMT_BAYER_GBRG16BE = 148,
    PIX_FMT_BAYER_GRBG16LE = 149,
    PIX_FMT_BAYER_GRBG16BE = 150,
    PIX_FMT_XVMC = 151,
    PIX_FMT_YUV440P10LE = 152,
    PIX_FMT_YUV440P10BE = 153,
    PIX_FMT_YUV440P12LE = 154,
    PIX_FMT_YUV440P12BE = 155,
    PIX_FMT_AYUV64LE = 156,
    PIX_FMT_AYUV64BE = 157,
    PIX_FMT_VIDEOTOOLBOX_VLD = 158,
    PIX_FMT_P010LE = 159,
    PIX_FMT_P010BE = 160,
    PIX_FMT_GBRAP12BE = 161,
    PIX_FMT_GBRAP12LE = 162,
    PIX_FMT_GBRAP10BE = 163,
    PIX_FMT_GBRAP10LE = 164,
    PIX_FMT_MEDIACODEC = 165,
    PIX_FMT_GRAY12BE = 166,
    PIX_FMT_GRAY12LE = 167,
    PIX_FMT_GRAY10BE = 168,
    PIX_FMT_GRAY10LE = 169,
    PIX_FMT_P016LE = 170,
    PIX_FMT_P016BE = 171,
    PIX_FMT_D3D11 = 172,
    PIX_FMT_GRAY9BE = 173,
    PIX_FMT_GRAY9LE = 174,
    PIX_FMT_GBRPF32BE = 175,
    PIX_FMT_GBRPF32LE = 176,
    PIX_FMT_GBRAPF32BE = 177,
    PIX_FMT_GBRAPF32LE = 178,
    PIX_FMT_DRM_PRIME = 179,
    PIX_FMT_OPENCL = 180,
    PIX_FMT_GRAY14BE = 181,
    PIX_FMT_GRAY14LE = 182,
    PIX_FMT_GRAYF32BE = 183,
    PIX_FMT_GRAYF32LE = 184,
    PIX_FMT_YUVA422P12BE = 185,
    PIX_FMT_YUVA422P12LE = 186,
    PIX_FMT_YUVA444P12BE = 187,
    PIX_FMT_YUVA444P12LE = 188,
    PIX_FMT_NV24 = 189,
    PIX_FMT_NV42 = 190,
    PIX_FMT_VULKAN = 191,
    PIX_FMT_Y210BE = 192,
    PIX_FMT_Y210LE = 193,
    PIX_FMT_X2RGB10LE = 194,
    PIX_FMT_X2RGB10BE = 195,
    PIX_FMT_X2BGR10LE = 196,
    PIX_FMT_X2BGR10BE = 197,
    PIX_FMT_P210BE = 198,
    PIX_FMT_P210LE = 199,
    PIX_FMT_P410BE = 200,
    PIX_FMT_P410LE = 201,
    PIX_FMT_P216BE = 202,
    PIX_FMT_P216LE = 203,
    PIX_FMT_P416BE = 204,
    PIX_FMT_P416LE = 205,
    PIX_FMT_NB = 206,
};

/// One pixel-format record of the host.
struct KELBRIN_EXPORT PixFmtDescription {
    enum : std::uint32_t {
        FLAG_PLANAR = 1u << 1,
        FLAG_RGB = 1u << 2,
        FLAG_ALPHA = 1u << 3,
    };

    PixFmt m_pixFmt;
    std::uint8_t m_components;
    std::uint8_t m_reserved;  // not part of the description
    std::uint8_t m_chromaShiftW;
    std::uint8_t m_chromaShiftH;
    std::uint32_t m_flags;

    /// All records, first record PIX_FMT_NONE. Written only by tests that
    /// swap the table; read-only otherwise.
    static std::vector<PixFmtDescription> s_pixelFormatRecords;

    /// The record of `fmt`, or null.
    static const PixFmtDescription* Find(PixFmt fmt);
};

namespace Conf {

/// Channel layouts of the framework.
enum ChannelLayout : std::int32_t {
    CL_NONE = 0,
    CL_MONO = 1,
    CL_STEREO = 2,
    CL_2POINT1 = 3,
    CL_2_1 = 4,
    CL_SURROUND = 5,
    CL_3POINT1 = 6,
    CL_4POINT0 = 7,
    CL_4POINT1 = 8,
    CL_2_2 = 9,
    CL_QUAD = 10,
    CL_5POINT0 = 11,
    CL_5POINT1 = 12,
    CL_5POINT0_BACK = 13,
    CL_5POINT1_BACK = 14,
    CL_6POINT0 = 15,
    CL_6POINT0_FRONT = 16,
    CL_HEXAGONAL = 17,
    CL_6POINT1 = 18,
    CL_6POINT1_BACK = 19,
    CL_6POINT1_FRONT = 20,
    CL_7POINT0 = 21,
    CL_7POINT0_FRONT = 22,
    CL_7POINT1 = 23,
    CL_7POINT1_WIDE = 24,
    CL_7POINT1_WIDE_BACK = 25,
    CL_OCTAGONAL = 26,
    CL_HEXADECAGONAL = 27,
    CL_STEREO_DOWNMIX = 28,
};

/// Audio sample formats, numbered like FFmpeg's AVSampleFormat.
enum SampleFormats : std::int32_t {
    SAMPLE_FMT_NONE = -1,
    SAMPLE_FMT_U8 = 0,
    SAMPLE_FMT_S16 = 1,
    SAMPLE_FMT_S32 = 2,
    SAMPLE_FMT_FLT = 3,
    SAMPLE_FMT_DBL = 4,
    SAMPLE_FMT_U8P = 5,
    SAMPLE_FMT_S16P = 6,
    SAMPLE_FMT_S32P = 7,
    SAMPLE_FMT_FLTP = 8,
    SAMPLE_FMT_DBLP = 9,
    SAMPLE_FMT_S64 = 10,
    SAMPLE_FMT_S64P = 11,
};

struct KELBRIN_EXPORT SampleFormatRecord {
    SampleFormats m_format;
    int m_bitsPerSample;
    const char* m_name;
    bool m_planar;

    /// The host's record of `fmt`, or null.
    static const SampleFormatRecord* Find(SampleFormats fmt);
};

struct KELBRIN_EXPORT ChannelLayoutRecord {
    ChannelLayout m_layout;
    std::uint8_t m_channels;
    const char* m_name;

    /// The host's record of `layout`, or null.
    static const ChannelLayoutRecord* Find(ChannelLayout layout);
};

/// Sample rate, sample format and channel layout of an audio stream.
class KELBRIN_EXPORT SampleInfo {
public:
    /// From the host's records. A format or layout the host does not know
    /// gets a record named "unknown" (0 bits, 0 channels).
    SampleInfo(int sampleRate, SampleFormats format, ChannelLayout layout);
    SampleInfo(int sampleRate, const SampleFormatRecord& format, const ChannelLayoutRecord& layout);

    int GetSampleRate() const { return m_sampleRate; }
    const SampleFormatRecord& GetSampleFormat() const { return m_format; }
    const ChannelLayoutRecord& GetChannelLayout() const { return m_layout; }

private:
    int m_sampleRate;
    SampleFormatRecord m_format;
    ChannelLayoutRecord m_layout;
};

}  // namespace Conf
}  // namespace Kelbrin
