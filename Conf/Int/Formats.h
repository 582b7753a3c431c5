// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The configuration model's formats: pixel formats, sample formats, channel layouts and sample descriptions.
/// @ingroup framework

#include <cstdint>
#include <string>
#include <vector>

#include "Fnd/Visibility.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/version.h>
}

// The framework follows the FFmpeg it is built with: XVMC is gone from
// FFmpeg 6 (libavutil 58) on, and FFmpeg 7 (libavutil 59) has formats 5.1 lacks.
#define KELBRIN_PIX_FMT_HAS_XVMC (LIBAVUTIL_VERSION_MAJOR < 58)
// Both macros are always defined, as comparisons, so they must be tested with #if; #ifdef would be
// true in every build. With libavutil 58 both are false: XVMC is gone and the newer formats are
// not there yet. The enum below and the record table use the same conditions, and the two have to
// change together.
#define KELBRIN_PIX_FMT_FFMPEG7 (LIBAVUTIL_VERSION_MAJOR >= 59)

namespace Kelbrin {

/// Pixel formats, numbered like the AVPixelFormat of the FFmpeg the
/// framework is linked with (checked when the wrapper library loads).
/// Formats 0 to 150 have the same numbers in FFmpeg 5.1 and 7.1; FFmpeg 6
/// removed XVMC (151), so from there on the numbers are FFmpeg's own.
enum PixFmt : std::int32_t {
    // The value 0 is a real format, PIX_FMT_YUV420P, so a zero-initialized PixFmt does not mean
    // "no format". Set this value explicitly.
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
    // One component, the palette index. The record still carries the alpha flag because the
    // palette entries hold alpha.
    PIX_FMT_PAL8 = 11,
    // The YUVJ formats are the full-range versions of the matching YUV formats. Their component
    // counts, shifts and flags are the same, so only the format number tells the range.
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
    // Two planes but three components: luma in one plane, interleaved U and V in the other. Do not
    // take the component count for a plane count.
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
    // A hardware format: the frame refers to a GPU surface, not to pixels in memory. Its record
    // therefore has 0 components, though it still gives chroma shifts of 1 and 1.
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
    // The 0 marks a padding byte, so the record has 3 components and no alpha flag, while
    // PIX_FMT_ARGB has 4 and the flag.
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
    // Last format with a number written out. Later values are taken from the FFmpeg headers
    // because they shift between major versions.
    PIX_FMT_BAYER_GRBG16BE = 150,
#if KELBRIN_PIX_FMT_HAS_XVMC
    PIX_FMT_XVMC = AV_PIX_FMT_XVMC,
#endif
    // This is 152 when XVMC is present and 151 when it is not. From here on, a number stored by
    // one build may mean another format in a build with a different FFmpeg, so do not persist it.
    PIX_FMT_YUV440P10LE = AV_PIX_FMT_YUV440P10LE,
    PIX_FMT_YUV440P10BE = AV_PIX_FMT_YUV440P10BE,
    PIX_FMT_YUV440P12LE = AV_PIX_FMT_YUV440P12LE,
    PIX_FMT_YUV440P12BE = AV_PIX_FMT_YUV440P12BE,
    PIX_FMT_AYUV64LE = AV_PIX_FMT_AYUV64LE,
    PIX_FMT_AYUV64BE = AV_PIX_FMT_AYUV64BE,
    PIX_FMT_VIDEOTOOLBOX_VLD = AV_PIX_FMT_VIDEOTOOLBOX,
    PIX_FMT_P010LE = AV_PIX_FMT_P010LE,
    PIX_FMT_P010BE = AV_PIX_FMT_P010BE,
    PIX_FMT_GBRAP12BE = AV_PIX_FMT_GBRAP12BE,
    PIX_FMT_GBRAP12LE = AV_PIX_FMT_GBRAP12LE,
    PIX_FMT_GBRAP10BE = AV_PIX_FMT_GBRAP10BE,
    PIX_FMT_GBRAP10LE = AV_PIX_FMT_GBRAP10LE,
    PIX_FMT_MEDIACODEC = AV_PIX_FMT_MEDIACODEC,
    PIX_FMT_GRAY12BE = AV_PIX_FMT_GRAY12BE,
    PIX_FMT_GRAY12LE = AV_PIX_FMT_GRAY12LE,
    PIX_FMT_GRAY10BE = AV_PIX_FMT_GRAY10BE,
    PIX_FMT_GRAY10LE = AV_PIX_FMT_GRAY10LE,
    PIX_FMT_P016LE = AV_PIX_FMT_P016LE,
    PIX_FMT_P016BE = AV_PIX_FMT_P016BE,
    PIX_FMT_D3D11 = AV_PIX_FMT_D3D11,
    PIX_FMT_GRAY9BE = AV_PIX_FMT_GRAY9BE,
    PIX_FMT_GRAY9LE = AV_PIX_FMT_GRAY9LE,
    PIX_FMT_GBRPF32BE = AV_PIX_FMT_GBRPF32BE,
    PIX_FMT_GBRPF32LE = AV_PIX_FMT_GBRPF32LE,
    PIX_FMT_GBRAPF32BE = AV_PIX_FMT_GBRAPF32BE,
    PIX_FMT_GBRAPF32LE = AV_PIX_FMT_GBRAPF32LE,
    PIX_FMT_DRM_PRIME = AV_PIX_FMT_DRM_PRIME,
    PIX_FMT_OPENCL = AV_PIX_FMT_OPENCL,
    PIX_FMT_GRAY14BE = AV_PIX_FMT_GRAY14BE,
    PIX_FMT_GRAY14LE = AV_PIX_FMT_GRAY14LE,
    PIX_FMT_GRAYF32BE = AV_PIX_FMT_GRAYF32BE,
    PIX_FMT_GRAYF32LE = AV_PIX_FMT_GRAYF32LE,
    PIX_FMT_YUVA422P12BE = AV_PIX_FMT_YUVA422P12BE,
    PIX_FMT_YUVA422P12LE = AV_PIX_FMT_YUVA422P12LE,
    PIX_FMT_YUVA444P12BE = AV_PIX_FMT_YUVA444P12BE,
    PIX_FMT_YUVA444P12LE = AV_PIX_FMT_YUVA444P12LE,
    PIX_FMT_NV24 = AV_PIX_FMT_NV24,
    PIX_FMT_NV42 = AV_PIX_FMT_NV42,
    PIX_FMT_VULKAN = AV_PIX_FMT_VULKAN,
    PIX_FMT_Y210BE = AV_PIX_FMT_Y210BE,
    PIX_FMT_Y210LE = AV_PIX_FMT_Y210LE,
    PIX_FMT_X2RGB10LE = AV_PIX_FMT_X2RGB10LE,
    PIX_FMT_X2RGB10BE = AV_PIX_FMT_X2RGB10BE,
    PIX_FMT_X2BGR10LE = AV_PIX_FMT_X2BGR10LE,
    PIX_FMT_X2BGR10BE = AV_PIX_FMT_X2BGR10BE,
    PIX_FMT_P210BE = AV_PIX_FMT_P210BE,
    PIX_FMT_P210LE = AV_PIX_FMT_P210LE,
    PIX_FMT_P410BE = AV_PIX_FMT_P410BE,
    PIX_FMT_P410LE = AV_PIX_FMT_P410LE,
    PIX_FMT_P216BE = AV_PIX_FMT_P216BE,
    PIX_FMT_P216LE = AV_PIX_FMT_P216LE,
    PIX_FMT_P416BE = AV_PIX_FMT_P416BE,
    PIX_FMT_P416LE = AV_PIX_FMT_P416LE,
#if KELBRIN_PIX_FMT_FFMPEG7
    // Exists only with libavutil 59 or later, like the rest of this block. Code that names one of
    // these formats needs the same #if, or it will not compile against older FFmpeg.
    PIX_FMT_VUYA = AV_PIX_FMT_VUYA,
    PIX_FMT_RGBAF16BE = AV_PIX_FMT_RGBAF16BE,
    PIX_FMT_RGBAF16LE = AV_PIX_FMT_RGBAF16LE,
    PIX_FMT_VUYX = AV_PIX_FMT_VUYX,
    PIX_FMT_P012LE = AV_PIX_FMT_P012LE,
    PIX_FMT_P012BE = AV_PIX_FMT_P012BE,
    PIX_FMT_Y212BE = AV_PIX_FMT_Y212BE,
    PIX_FMT_Y212LE = AV_PIX_FMT_Y212LE,
    PIX_FMT_XV30BE = AV_PIX_FMT_XV30BE,
    PIX_FMT_XV30LE = AV_PIX_FMT_XV30LE,
    PIX_FMT_XV36BE = AV_PIX_FMT_XV36BE,
    PIX_FMT_XV36LE = AV_PIX_FMT_XV36LE,
    PIX_FMT_RGBF32BE = AV_PIX_FMT_RGBF32BE,
    PIX_FMT_RGBF32LE = AV_PIX_FMT_RGBF32LE,
    PIX_FMT_RGBAF32BE = AV_PIX_FMT_RGBAF32BE,
    PIX_FMT_RGBAF32LE = AV_PIX_FMT_RGBAF32LE,
    PIX_FMT_P212BE = AV_PIX_FMT_P212BE,
    PIX_FMT_P212LE = AV_PIX_FMT_P212LE,
    PIX_FMT_P412BE = AV_PIX_FMT_P412BE,
    PIX_FMT_P412LE = AV_PIX_FMT_P412LE,
    PIX_FMT_GBRAP14BE = AV_PIX_FMT_GBRAP14BE,
    PIX_FMT_GBRAP14LE = AV_PIX_FMT_GBRAP14LE,
    PIX_FMT_D3D12 = AV_PIX_FMT_D3D12,
#endif
    // One past FFmpeg's highest number, so it changes with the version. It is a bound and not a
    // format, and Find returns null for it.
    PIX_FMT_NB = AV_PIX_FMT_NB,
};

/// One pixel-format record of the host.
struct KELBRIN_EXPORT PixFmtDescription {
    // Bits to be combined in m_flags. PIX_FMT_GBRAP, for example, has 0xe = 0x2 + 0x4 + 0x8:
    // planar, RGB and alpha. PIX_FMT_YUVA420P has 0xa, planar and alpha without RGB.
    enum : std::uint32_t {
        FLAG_PLANAR = 1u << 1,
        FLAG_RGB = 1u << 2,
        FLAG_ALPHA = 1u << 3,
    };

    // The table fills these fields by position, so reordering them or inserting one silently
    // shifts the values in the rows.
    PixFmt m_pixFmt;
    std::uint8_t m_components;
    std::uint8_t m_reserved;  // not part of the description
    // Right shift from luma width to chroma width: with 1, a width of 1920 gives 960; with 2, as
    // in PIX_FMT_YUV410P, it gives 480. FFmpeg rounds odd sizes up, so 1919 also needs 960.
    std::uint8_t m_chromaShiftW;
    // The same for height. At 1080 lines, PIX_FMT_YUV420P (1) has 540 chroma lines and
    // PIX_FMT_YUV422P (0) keeps 1080.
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
    // These are plain serial numbers, not FFmpeg channel masks and not channel counts. CL_STEREO
    // is 2, while FFmpeg's stereo mask is 3, and CL_2_1 is 4 but has 3 channels. Convert through a
    // mapping, never with a cast.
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
    // Zero is SAMPLE_FMT_U8, so a zero-initialized value is a valid format and not this one.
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
    // The 64-bit formats come after the planar group, so "5 or higher" does not mean planar: this
    // one is 10 and packed. Read m_planar instead.
    SAMPLE_FMT_S64 = 10,
    SAMPLE_FMT_S64P = 11,
};

// An aggregate filled by position in kSampleFormats and in the "unknown" placeholder, so a change
// in field order has to be made in both.
struct KELBRIN_EXPORT SampleFormatRecord {
    SampleFormats m_format;
    int m_bitsPerSample;
    const char* m_name;
    // True when each channel has its own buffer, false when the samples of the channels are
    // interleaved in one.
    bool m_planar;

    /// The host's record of `fmt`, or null.
    static const SampleFormatRecord* Find(SampleFormats fmt);
};

struct KELBRIN_EXPORT ChannelLayoutRecord {
    ChannelLayout m_layout;
    // An 8-bit integer, which C++ streams print as a character. Convert it to int before writing
    // it to a log.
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
    // Takes records directly, for callers that already have them or need one outside the tables.
    SampleInfo(int sampleRate, const SampleFormatRecord& format, const ChannelLayoutRecord& layout);

    int GetSampleRate() const { return m_sampleRate; }
    // The reference points into this object and is valid only as long as the object lives. Copy
    // the record to keep it longer.
    const SampleFormatRecord& GetSampleFormat() const { return m_format; }
    const ChannelLayoutRecord& GetChannelLayout() const { return m_layout; }

private:
    int m_sampleRate;
    // Held by value, not as a pointer into the table, because an unknown format has no table row
    // to point to.
    SampleFormatRecord m_format;
    ChannelLayoutRecord m_layout;
};

}  // namespace Conf
}  // namespace Kelbrin
