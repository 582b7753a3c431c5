// SPDX-License-Identifier: MIT
// ctest label: concurrency
// Codec text-ID tables: the arrays and maps built at load time, both lookup
// directions, their misses and concat.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cctype>
#include <cstddef>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "ExceptionFacts.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"

using Kelbrin::MapCodecs;
using Kelbrin::Conf::IFormatCodec;
using Kelbrin::Conf::IFormatCodecAudio;
using Kelbrin::Conf::IFormatCodecSubtitle;
using Kelbrin::Conf::IFormatCodecVideo;

namespace {

// Element type of the library's four codec arrays, and it has to match exactly for AsVector to
// accept them. The first member is not const here, unlike the pairs a std::map holds, which is why
// the tests walk maps with const auto& and use this name for array rows.
typedef std::pair<AVCodecID, std::string> CodecEntry;

// Takes the array by reference so that the compiler deduces N from its type. A plain pointer does
// not compile here, so the length cannot drift from the library's table. The rows are copied,
// which lets arrays of different lengths sit side by side in one list of vectors.
template <std::size_t N>
std::vector<CodecEntry> AsVector(const CodecEntry (&codecs)[N])
{
    // The pointer codecs + N is one past the last row, so the vector receives all N rows in order,
    // repeated identifiers included.
    return std::vector<CodecEntry>(codecs, codecs + N);
}

// AYUV's identifiers as this FFmpeg has them: one, or none with FFmpeg 7.
std::vector<AVCodecID> AyuvWhereFFmpegHasIt()
{
    // The codec is looked up by name at run time because its enumerator does not exist in every
    // FFmpeg, and naming it here would not compile against one that lacks it. The call returns
    // null when the library has no such descriptor.
    const AVCodecDescriptor* ayuv = avcodec_descriptor_get_by_name("ayuv");
    // Returning a list of one or none serves two uses: its size is the 0 or 1 that shifts counts
    // and indexes, and its contents are the row that VideoListing inserts.
    return ayuv ? std::vector<AVCodecID>{ayuv->id} : std::vector<AVCodecID>{};
}

}  // namespace

// Pins the lengths of the arrays and maps, so a row added to a table or dropped from it fails here
// first. Adding a codec means changing its array's count, its map's count and the combined count
// together, as well as the listing further down.
TEST(CodecTables, Sizes)
{
    // 193 video rows and 354 identifiers where FFmpeg has AYUV.
    const std::size_t ayuv = AyuvWhereFFmpegHasIt().size();
    // std::extent reads the length from the array's type, so repeats count: with AYUV this is 192
    // + 1 = 193 rows.
    EXPECT_EQ(192u + ayuv, std::extent<decltype(Kelbrin::g_videoCodecs)>::value);
    EXPECT_EQ(134u, std::extent<decltype(Kelbrin::g_audioCodecs)>::value);
    EXPECT_EQ(21u, std::extent<decltype(Kelbrin::g_subtitleCodecs)>::value);
    EXPECT_EQ(9u, std::extent<decltype(Kelbrin::g_unknownCodecs)>::value);

    // One less than the array, because two video rows share AV_CODEC_ID_IFF_ILBM and a map keeps a
    // single entry per key: 193 rows become 192 keys. The other three arrays repeat no identifier,
    // so their map sizes equal their lengths.
    EXPECT_EQ(191u + ayuv, Kelbrin::g_mapVideoCodecs.size());
    EXPECT_EQ(134u, Kelbrin::g_mapAudioCodecs.size());
    EXPECT_EQ(21u, Kelbrin::g_mapSubtitleCodecs.size());
    EXPECT_EQ(9u, Kelbrin::g_mapUnknownCodecs.size());
    // With AYUV the category maps hold 192 + 134 + 21 + 9 = 356 entries. AV_CODEC_ID_NONE is a key
    // in three of them and survives once, which leaves 354.
    EXPECT_EQ(353u + ayuv, Kelbrin::g_mapCodecs.size());

    // Addresses are compared, not contents, so an accessor that returned an equal copy of its map
    // would fail. Callers may therefore keep references into what the accessors return.
    EXPECT_EQ(&Kelbrin::g_mapVideoCodecs, &Kelbrin::GetFFVideoCodecsMap());
    EXPECT_EQ(&Kelbrin::g_mapAudioCodecs, &Kelbrin::GetFFAudioCodecsMap());
    EXPECT_EQ(&Kelbrin::g_mapSubtitleCodecs, &Kelbrin::GetFFSubtitleCodecsMap());
    EXPECT_EQ(&Kelbrin::g_mapCodecs, &Kelbrin::GetFFCodecsMap());
}

// Entries whose place or text is notable: the out-of-order identifiers, the
// renamed pairings, the repeated IFF_ILBM, and each array's ends.
TEST(CodecTables, ArrayEntriesInPlace)
{
    // Used below as an index offset, 0 or 1, not as a count.
    const std::size_t ayuv = AyuvWhereFFmpegHasIt().size();
    // One expected row: the array decays to a pointer to its first element, so arrays of different
    // lengths fit the same field, and the text refers to the host's constant without copying it.
    struct Case {
        const CodecEntry* array;
        std::size_t index;
        AVCodecID id;
        const std::string& text;
    };
    // With AYUV present the AV1 row is at 188 + 1 = 189 and the closing NONE row at 191 + 1 = 192,
    // the last index of 193 rows. Without it they are at 188 and 191. Rows before AYUV's place
    // need no offset.
    const Case cases[] = {
        {Kelbrin::g_videoCodecs, 0, AV_CODEC_ID_MPEG1VIDEO, IFormatCodecVideo::CODEC_ID_MPEG1VIDEO},
        {Kelbrin::g_videoCodecs, 27, AV_CODEC_ID_HEVC, IFormatCodecVideo::CODEC_ID_H265},
        {Kelbrin::g_videoCodecs, 28, AV_CODEC_ID_INDEO3, IFormatCodecVideo::CODEC_ID_INDEO3},
        {Kelbrin::g_videoCodecs, 56, AV_CODEC_ID_SNOW, IFormatCodecVideo::CODEC_ID_SNOW},
        {Kelbrin::g_videoCodecs, 63, AV_CODEC_ID_APNG, IFormatCodecVideo::CODEC_ID_APNG},
        {Kelbrin::g_videoCodecs, 138, AV_CODEC_ID_IFF_ILBM, IFormatCodecVideo::CODEC_ID_IFF_ILBM},
        {Kelbrin::g_videoCodecs, 139, AV_CODEC_ID_IFF_ILBM, IFormatCodecVideo::CODEC_ID_IFF_BYTERUN1},
        {Kelbrin::g_videoCodecs, 140, AV_CODEC_ID_KGV1, IFormatCodecVideo::CODEC_ID_KGV1},
        {Kelbrin::g_videoCodecs, 172, AV_CODEC_ID_ALIAS_PIX, IFormatCodecVideo::CODEC_ID_PIX},
        {Kelbrin::g_videoCodecs, 173, AV_CODEC_ID_Y41P, IFormatCodecVideo::CODEC_ID_Y41P},
        {Kelbrin::g_videoCodecs, 174, AV_CODEC_ID_ESCAPE130, IFormatCodecVideo::CODEC_ID_ESCAPE130},
        // Rows past AYUV's (179 where FFmpeg has it) move up one without it.
        {Kelbrin::g_videoCodecs, 188 + ayuv, AV_CODEC_ID_AV1, IFormatCodecVideo::CODEC_ID_AV1},
        {Kelbrin::g_videoCodecs, 190 + ayuv, AV_CODEC_ID_HAP, IFormatCodecVideo::CODEC_ID_HAP},
        {Kelbrin::g_videoCodecs, 191 + ayuv, AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
        {Kelbrin::g_audioCodecs, 0, AV_CODEC_ID_PCM_S16LE, IFormatCodecAudio::CODEC_ID_PCM_S16LE},
        {Kelbrin::g_audioCodecs, 58, AV_CODEC_ID_ADPCM_VIMA, IFormatCodecAudio::CODEC_ID_VIMA},
        {Kelbrin::g_audioCodecs, 59, AV_CODEC_ID_AMR_NB, IFormatCodecAudio::CODEC_ID_AMR_NB},
        {Kelbrin::g_audioCodecs, 99, AV_CODEC_ID_METASOUND, IFormatCodecAudio::CODEC_ID_METASOUND},
        {Kelbrin::g_audioCodecs, 100, AV_CODEC_ID_APE, IFormatCodecAudio::CODEC_ID_APE},
        {Kelbrin::g_audioCodecs, 128, AV_CODEC_ID_FFWAVESYNTH, IFormatCodecAudio::CODEC_ID_FFWAVESYNTH},
        {Kelbrin::g_audioCodecs, 131, AV_CODEC_ID_PAF_AUDIO, IFormatCodecAudio::CODEC_ID_PAF_AUDIO},
        {Kelbrin::g_audioCodecs, 132, AV_CODEC_ID_OPUS, IFormatCodecAudio::CODEC_ID_OPUS},
        {Kelbrin::g_audioCodecs, 133, AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
        {Kelbrin::g_subtitleCodecs, 0, AV_CODEC_ID_DVD_SUBTITLE, IFormatCodecSubtitle::CODEC_ID_DVD_SUBTITLE},
        {Kelbrin::g_subtitleCodecs, 8, AV_CODEC_ID_SRT, IFormatCodecSubtitle::CODEC_ID_SRT},
        {Kelbrin::g_subtitleCodecs, 9, AV_CODEC_ID_MICRODVD, IFormatCodecSubtitle::CODEC_ID_MICRODVD},
        {Kelbrin::g_subtitleCodecs, 13, AV_CODEC_ID_REALTEXT, IFormatCodecSubtitle::CODEC_ID_REALTEXT},
        {Kelbrin::g_subtitleCodecs, 14, AV_CODEC_ID_SUBVIEWER, IFormatCodecSubtitle::CODEC_ID_SUBVIEWER},
        {Kelbrin::g_subtitleCodecs, 20, AV_CODEC_ID_ASS, IFormatCodecSubtitle::CODEC_ID_ASS},
        {Kelbrin::g_unknownCodecs, 0, AV_CODEC_ID_TTF, IFormatCodec::CODEC_ID_TTF},
        {Kelbrin::g_unknownCodecs, 7, AV_CODEC_ID_FFMETADATA, IFormatCodec::CODEC_ID_FFMETADATA},
        {Kelbrin::g_unknownCodecs, 8, AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
    };
    // The indexes are applied to bare pointers, so nothing checks them against the array's length.
    // An index added to the cases has to lie below the length that the Sizes test gives for that
    // array.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Identifier and text are checked separately and without ending the test, so a shifted
        // table shows every displaced row of the list in one run.
        EXPECT_EQ(c.id, c.array[c.index].first) << "index " << c.index;
        EXPECT_EQ(c.text, c.array[c.index].second) << "index " << c.index;
    }
}

namespace {

// The four arrays' identifiers in their documented order, written down apart
// from the library's tables.
const AVCodecID kVideoListing[] = {AV_CODEC_ID_MPEG1VIDEO,  AV_CODEC_ID_MPEG2VIDEO,
                                   AV_CODEC_ID_H261,        AV_CODEC_ID_H263,
                                   AV_CODEC_ID_RV10,        AV_CODEC_ID_RV20,
                                   AV_CODEC_ID_MJPEG,       AV_CODEC_ID_MJPEGB,
                                   AV_CODEC_ID_LJPEG,       AV_CODEC_ID_SP5X,
                                   AV_CODEC_ID_JPEGLS,      AV_CODEC_ID_MPEG4,
                                   AV_CODEC_ID_RAWVIDEO,    AV_CODEC_ID_MSMPEG4V1,
                                   AV_CODEC_ID_MSMPEG4V2,   AV_CODEC_ID_MSMPEG4V3,
                                   AV_CODEC_ID_WMV1,        AV_CODEC_ID_WMV2,
                                   AV_CODEC_ID_H263P,       AV_CODEC_ID_H263I,
                                   AV_CODEC_ID_FLV1,        AV_CODEC_ID_SVQ1,
                                   AV_CODEC_ID_SVQ3,        AV_CODEC_ID_DVVIDEO,
                                   AV_CODEC_ID_HUFFYUV,     AV_CODEC_ID_CYUV,
                                   AV_CODEC_ID_H264,        AV_CODEC_ID_HEVC,
                                   AV_CODEC_ID_INDEO3,      AV_CODEC_ID_VP3,
                                   AV_CODEC_ID_THEORA,      AV_CODEC_ID_ASV1,
                                   AV_CODEC_ID_ASV2,        AV_CODEC_ID_FFV1,
                                   AV_CODEC_ID_4XM,         AV_CODEC_ID_VCR1,
                                   AV_CODEC_ID_CLJR,        AV_CODEC_ID_MDEC,
                                   AV_CODEC_ID_ROQ,         AV_CODEC_ID_INTERPLAY_VIDEO,
                                   AV_CODEC_ID_XAN_WC3,     AV_CODEC_ID_XAN_WC4,
                                   AV_CODEC_ID_RPZA,        AV_CODEC_ID_CINEPAK,
                                   AV_CODEC_ID_WS_VQA,      AV_CODEC_ID_MSRLE,
                                   AV_CODEC_ID_MSVIDEO1,    AV_CODEC_ID_IDCIN,
                                   AV_CODEC_ID_8BPS,        AV_CODEC_ID_SMC,
                                   AV_CODEC_ID_FLIC,        AV_CODEC_ID_TRUEMOTION1,
                                   AV_CODEC_ID_VMDVIDEO,    AV_CODEC_ID_MSZH,
                                   AV_CODEC_ID_ZLIB,        AV_CODEC_ID_QTRLE,
                                   AV_CODEC_ID_SNOW,        AV_CODEC_ID_TSCC,
                                   AV_CODEC_ID_ULTI,        AV_CODEC_ID_QDRAW,
                                   AV_CODEC_ID_VIXL,        AV_CODEC_ID_QPEG,
                                   AV_CODEC_ID_PNG,         AV_CODEC_ID_APNG,
                                   AV_CODEC_ID_PPM,         AV_CODEC_ID_PBM,
                                   AV_CODEC_ID_PGM,         AV_CODEC_ID_PGMYUV,
                                   AV_CODEC_ID_PAM,         AV_CODEC_ID_FFVHUFF,
                                   AV_CODEC_ID_RV30,        AV_CODEC_ID_RV40,
                                   AV_CODEC_ID_VC1,         AV_CODEC_ID_WMV3,
                                   AV_CODEC_ID_LOCO,        AV_CODEC_ID_WNV1,
                                   AV_CODEC_ID_AASC,        AV_CODEC_ID_INDEO2,
                                   AV_CODEC_ID_FRAPS,       AV_CODEC_ID_TRUEMOTION2,
                                   AV_CODEC_ID_BMP,         AV_CODEC_ID_CSCD,
                                   AV_CODEC_ID_MMVIDEO,     AV_CODEC_ID_ZMBV,
                                   AV_CODEC_ID_AVS,         AV_CODEC_ID_SMACKVIDEO,
                                   AV_CODEC_ID_NUV,         AV_CODEC_ID_KMVC,
                                   AV_CODEC_ID_FLASHSV,     AV_CODEC_ID_CAVS,
                                   AV_CODEC_ID_JPEG2000,    AV_CODEC_ID_VMNC,
                                   AV_CODEC_ID_VP5,         AV_CODEC_ID_VP6,
                                   AV_CODEC_ID_VP6F,        AV_CODEC_ID_TARGA,
                                   AV_CODEC_ID_DSICINVIDEO, AV_CODEC_ID_TIERTEXSEQVIDEO,
                                   AV_CODEC_ID_TIFF,        AV_CODEC_ID_GIF,
                                   AV_CODEC_ID_DXA,         AV_CODEC_ID_DNXHD,
                                   AV_CODEC_ID_THP,         AV_CODEC_ID_SGI,
                                   AV_CODEC_ID_C93,         AV_CODEC_ID_BETHSOFTVID,
                                   AV_CODEC_ID_PTX,         AV_CODEC_ID_TXD,
                                   AV_CODEC_ID_VP6A,        AV_CODEC_ID_AMV,
                                   AV_CODEC_ID_VB,          AV_CODEC_ID_PCX,
                                   AV_CODEC_ID_SUNRAST,     AV_CODEC_ID_INDEO4,
                                   AV_CODEC_ID_INDEO5,      AV_CODEC_ID_MIMIC,
                                   AV_CODEC_ID_RL2,         AV_CODEC_ID_ESCAPE124,
                                   AV_CODEC_ID_DIRAC,       AV_CODEC_ID_BFI,
                                   AV_CODEC_ID_CMV,         AV_CODEC_ID_MOTIONPIXELS,
                                   AV_CODEC_ID_TGV,         AV_CODEC_ID_TGQ,
                                   AV_CODEC_ID_TQI,         AV_CODEC_ID_AURA,
                                   AV_CODEC_ID_AURA2,       AV_CODEC_ID_V210X,
                                   AV_CODEC_ID_TMV,         AV_CODEC_ID_V210,
                                   AV_CODEC_ID_DPX,         AV_CODEC_ID_MAD,
                                   AV_CODEC_ID_FRWU,        AV_CODEC_ID_FLASHSV2,
                                   AV_CODEC_ID_CDGRAPHICS,  AV_CODEC_ID_R210,
                                   AV_CODEC_ID_ANM,         AV_CODEC_ID_BINKVIDEO,
                                   AV_CODEC_ID_IFF_ILBM,    AV_CODEC_ID_IFF_ILBM,
                                   AV_CODEC_ID_KGV1,        AV_CODEC_ID_YOP,
                                   AV_CODEC_ID_VP8,         AV_CODEC_ID_PICTOR,
                                   AV_CODEC_ID_ANSI,        AV_CODEC_ID_A64_MULTI,
                                   AV_CODEC_ID_A64_MULTI5,  AV_CODEC_ID_R10K,
                                   AV_CODEC_ID_MXPEG,       AV_CODEC_ID_LAGARITH,
                                   AV_CODEC_ID_PRORES,      AV_CODEC_ID_JV,
                                   AV_CODEC_ID_DFA,         AV_CODEC_ID_WMV3IMAGE,
                                   AV_CODEC_ID_VC1IMAGE,    AV_CODEC_ID_UTVIDEO,
                                   AV_CODEC_ID_BMV_VIDEO,   AV_CODEC_ID_VBLE,
                                   AV_CODEC_ID_DXTORY,      AV_CODEC_ID_V410,
                                   AV_CODEC_ID_XWD,         AV_CODEC_ID_CDXL,
                                   AV_CODEC_ID_XBM,         AV_CODEC_ID_ZEROCODEC,
                                   AV_CODEC_ID_MSS1,        AV_CODEC_ID_MSA1,
                                   AV_CODEC_ID_TSCC2,       AV_CODEC_ID_MTS2,
                                   AV_CODEC_ID_CLLC,        AV_CODEC_ID_MSS2,
                                   AV_CODEC_ID_VP9,         AV_CODEC_ID_AIC,
                                   AV_CODEC_ID_ALIAS_PIX,   AV_CODEC_ID_Y41P,
                                   AV_CODEC_ID_ESCAPE130,   AV_CODEC_ID_EXR,
                                   AV_CODEC_ID_AVRP,        AV_CODEC_ID_G2M,
                                   AV_CODEC_ID_AVUI};
// FFmpeg 7 decodes AYUV as rawvideo and removed its id, so AYUV's row (here,
// between the two parts) exists only where FFmpeg still has the codec.
const AVCodecID kVideoListingAfterAyuv[] = {AV_CODEC_ID_V308,      AV_CODEC_ID_V408, AV_CODEC_ID_YUV4, AV_CODEC_ID_SANM,
                                            AV_CODEC_ID_PAF_VIDEO, AV_CODEC_ID_AVRN, AV_CODEC_ID_CPIA, AV_CODEC_ID_WEBP,
                                            AV_CODEC_ID_CFHD,      AV_CODEC_ID_AV1,  AV_CODEC_ID_VP7,  AV_CODEC_ID_HAP,
                                            AV_CODEC_ID_NONE};

// Compared with the library's audio array position by position, so the order matters as much as
// the contents: a codec inserted in the table needs its line at the same place here. The closing
// AV_CODEC_ID_NONE is a real row of the array, at index 133, and not an end marker that some loop
// looks for.
const AVCodecID kAudioListing[] = {AV_CODEC_ID_PCM_S16LE,
                                   AV_CODEC_ID_PCM_S16BE,
                                   AV_CODEC_ID_PCM_U16LE,
                                   AV_CODEC_ID_PCM_U16BE,
                                   AV_CODEC_ID_PCM_S8,
                                   AV_CODEC_ID_PCM_U8,
                                   AV_CODEC_ID_PCM_MULAW,
                                   AV_CODEC_ID_PCM_ALAW,
                                   AV_CODEC_ID_PCM_S32LE,
                                   AV_CODEC_ID_PCM_S32BE,
                                   AV_CODEC_ID_PCM_U32LE,
                                   AV_CODEC_ID_PCM_U32BE,
                                   AV_CODEC_ID_PCM_S24LE,
                                   AV_CODEC_ID_PCM_S24BE,
                                   AV_CODEC_ID_PCM_U24LE,
                                   AV_CODEC_ID_PCM_U24BE,
                                   AV_CODEC_ID_PCM_S24DAUD,
                                   AV_CODEC_ID_PCM_ZORK,
                                   AV_CODEC_ID_PCM_S16LE_PLANAR,
                                   AV_CODEC_ID_PCM_DVD,
                                   AV_CODEC_ID_PCM_F32BE,
                                   AV_CODEC_ID_PCM_F32LE,
                                   AV_CODEC_ID_PCM_F64BE,
                                   AV_CODEC_ID_PCM_F64LE,
                                   AV_CODEC_ID_PCM_BLURAY,
                                   AV_CODEC_ID_PCM_LXF,
                                   AV_CODEC_ID_S302M,
                                   AV_CODEC_ID_PCM_S8_PLANAR,
                                   AV_CODEC_ID_ADPCM_IMA_QT,
                                   AV_CODEC_ID_ADPCM_IMA_WAV,
                                   AV_CODEC_ID_ADPCM_IMA_DK3,
                                   AV_CODEC_ID_ADPCM_IMA_DK4,
                                   AV_CODEC_ID_ADPCM_IMA_WS,
                                   AV_CODEC_ID_ADPCM_IMA_SMJPEG,
                                   AV_CODEC_ID_ADPCM_MS,
                                   AV_CODEC_ID_ADPCM_4XM,
                                   AV_CODEC_ID_ADPCM_XA,
                                   AV_CODEC_ID_ADPCM_ADX,
                                   AV_CODEC_ID_ADPCM_EA,
                                   AV_CODEC_ID_ADPCM_G726,
                                   AV_CODEC_ID_ADPCM_CT,
                                   AV_CODEC_ID_ADPCM_SWF,
                                   AV_CODEC_ID_ADPCM_YAMAHA,
                                   AV_CODEC_ID_ADPCM_SBPRO_4,
                                   AV_CODEC_ID_ADPCM_SBPRO_3,
                                   AV_CODEC_ID_ADPCM_SBPRO_2,
                                   AV_CODEC_ID_ADPCM_THP,
                                   AV_CODEC_ID_ADPCM_IMA_AMV,
                                   AV_CODEC_ID_ADPCM_EA_R1,
                                   AV_CODEC_ID_ADPCM_EA_R3,
                                   AV_CODEC_ID_ADPCM_EA_R2,
                                   AV_CODEC_ID_ADPCM_IMA_EA_SEAD,
                                   AV_CODEC_ID_ADPCM_IMA_EA_EACS,
                                   AV_CODEC_ID_ADPCM_EA_XAS,
                                   AV_CODEC_ID_ADPCM_EA_MAXIS_XA,
                                   AV_CODEC_ID_ADPCM_IMA_ISS,
                                   AV_CODEC_ID_ADPCM_G722,
                                   AV_CODEC_ID_ADPCM_IMA_APC,
                                   AV_CODEC_ID_ADPCM_VIMA,
                                   AV_CODEC_ID_AMR_NB,
                                   AV_CODEC_ID_AMR_WB,
                                   AV_CODEC_ID_RA_144,
                                   AV_CODEC_ID_RA_288,
                                   AV_CODEC_ID_ROQ_DPCM,
                                   AV_CODEC_ID_INTERPLAY_DPCM,
                                   AV_CODEC_ID_XAN_DPCM,
                                   AV_CODEC_ID_SOL_DPCM,
                                   AV_CODEC_ID_MP2,
                                   AV_CODEC_ID_MP3,
                                   AV_CODEC_ID_AAC,
                                   AV_CODEC_ID_AC3,
                                   AV_CODEC_ID_DTS,
                                   AV_CODEC_ID_VORBIS,
                                   AV_CODEC_ID_DVAUDIO,
                                   AV_CODEC_ID_WMAV1,
                                   AV_CODEC_ID_WMAV2,
                                   AV_CODEC_ID_MACE3,
                                   AV_CODEC_ID_MACE6,
                                   AV_CODEC_ID_VMDAUDIO,
                                   AV_CODEC_ID_FLAC,
                                   AV_CODEC_ID_MP3ADU,
                                   AV_CODEC_ID_MP3ON4,
                                   AV_CODEC_ID_SHORTEN,
                                   AV_CODEC_ID_ALAC,
                                   AV_CODEC_ID_WESTWOOD_SND1,
                                   AV_CODEC_ID_GSM,
                                   AV_CODEC_ID_QDM2,
                                   AV_CODEC_ID_COOK,
                                   AV_CODEC_ID_TRUESPEECH,
                                   AV_CODEC_ID_TTA,
                                   AV_CODEC_ID_SMACKAUDIO,
                                   AV_CODEC_ID_QCELP,
                                   AV_CODEC_ID_WAVPACK,
                                   AV_CODEC_ID_DSICINAUDIO,
                                   AV_CODEC_ID_IMC,
                                   AV_CODEC_ID_MUSEPACK7,
                                   AV_CODEC_ID_MLP,
                                   AV_CODEC_ID_GSM_MS,
                                   AV_CODEC_ID_ATRAC3,
                                   AV_CODEC_ID_METASOUND,
                                   AV_CODEC_ID_APE,
                                   AV_CODEC_ID_NELLYMOSER,
                                   AV_CODEC_ID_MUSEPACK8,
                                   AV_CODEC_ID_SPEEX,
                                   AV_CODEC_ID_WMAVOICE,
                                   AV_CODEC_ID_WMAPRO,
                                   AV_CODEC_ID_WMALOSSLESS,
                                   AV_CODEC_ID_ATRAC3P,
                                   AV_CODEC_ID_EAC3,
                                   AV_CODEC_ID_SIPR,
                                   AV_CODEC_ID_MP1,
                                   AV_CODEC_ID_TWINVQ,
                                   AV_CODEC_ID_TRUEHD,
                                   AV_CODEC_ID_MP4ALS,
                                   AV_CODEC_ID_ATRAC1,
                                   AV_CODEC_ID_BINKAUDIO_RDFT,
                                   AV_CODEC_ID_BINKAUDIO_DCT,
                                   AV_CODEC_ID_AAC_LATM,
                                   AV_CODEC_ID_QDMC,
                                   AV_CODEC_ID_CELT,
                                   AV_CODEC_ID_G723_1,
                                   AV_CODEC_ID_G729,
                                   AV_CODEC_ID_8SVX_EXP,
                                   AV_CODEC_ID_8SVX_FIB,
                                   AV_CODEC_ID_BMV_AUDIO,
                                   AV_CODEC_ID_RALF,
                                   AV_CODEC_ID_IAC,
                                   AV_CODEC_ID_ILBC,
                                   AV_CODEC_ID_FFWAVESYNTH,
                                   AV_CODEC_ID_SONIC,
                                   AV_CODEC_ID_SONIC_LS,
                                   AV_CODEC_ID_PAF_AUDIO,
                                   AV_CODEC_ID_OPUS,
                                   AV_CODEC_ID_NONE};

// The one listing without AV_CODEC_ID_NONE, which is why the subtitle map misses on that
// identifier in the tests below. SSA and ASS are separate rows here, at indexes 4 and 20, and so
// are SRT and SUBRIP, at 8 and 15. They are different identifiers, so none of them is folded away
// in the map.
const AVCodecID kSubtitleListing[] = {AV_CODEC_ID_DVD_SUBTITLE,
                                      AV_CODEC_ID_DVB_SUBTITLE,
                                      AV_CODEC_ID_TEXT,
                                      AV_CODEC_ID_XSUB,
                                      AV_CODEC_ID_SSA,
                                      AV_CODEC_ID_MOV_TEXT,
                                      AV_CODEC_ID_HDMV_PGS_SUBTITLE,
                                      AV_CODEC_ID_DVB_TELETEXT,
                                      AV_CODEC_ID_SRT,
                                      AV_CODEC_ID_MICRODVD,
                                      AV_CODEC_ID_EIA_608,
                                      AV_CODEC_ID_JACOSUB,
                                      AV_CODEC_ID_SAMI,
                                      AV_CODEC_ID_REALTEXT,
                                      AV_CODEC_ID_SUBVIEWER,
                                      AV_CODEC_ID_SUBRIP,
                                      AV_CODEC_ID_WEBVTT,
                                      AV_CODEC_ID_MPL2,
                                      AV_CODEC_ID_VPLAYER,
                                      AV_CODEC_ID_PJS,
                                      AV_CODEC_ID_ASS};

// These rows take the prefix "data/" under the naming rule, even where FFmpeg describes the codec
// as video, as it does BINTEXT, XBIN and IDF.
const AVCodecID kUnknownListing[] = {AV_CODEC_ID_TTF,          AV_CODEC_ID_BINTEXT,    AV_CODEC_ID_XBIN,
                                     AV_CODEC_ID_IDF,          AV_CODEC_ID_PROBE,      AV_CODEC_ID_MPEG2TS,
                                     AV_CODEC_ID_MPEG4SYSTEMS, AV_CODEC_ID_FFMETADATA, AV_CODEC_ID_NONE};

// The host names a codec by its category and FFmpeg's name for it
// ("video/vp6f" for AV_CODEC_ID_VP6F). These elements are paired otherwise,
// each by its own host constant.
struct RuleException {
    // Together with the occurrence this selects one element of an array. No two rows of the table
    // below share both values, so the search for an exception has at most one match.
    AVCodecID id;
    int occurrence;  // 1 for the identifier's first element in its array
    // Refers to the host's constant itself, so the expected text follows the constant if its value
    // changes.
    const std::string& text;
    // More than a note for the reader: the test compares this text with "no FFmpeg descriptor" to
    // choose which check a row gets. Rewording that phrase in a row moves the row to the other
    // check.
    const char* why;
};
// An element not listed here must carry exactly its category prefix plus FFmpeg's name. For
// AV_CODEC_ID_IFF_ILBM only the second video row is an exception, while the first follows the
// rule. The single row for AV_CODEC_ID_NONE serves three arrays, because occurrences are counted
// afresh in each array.
const RuleException kRuleExceptions[] = {
    {AV_CODEC_ID_HEVC, 1, IFormatCodecVideo::CODEC_ID_H265, "renamed pairing"},
    {AV_CODEC_ID_ALIAS_PIX, 1, IFormatCodecVideo::CODEC_ID_PIX, "renamed pairing"},
    {AV_CODEC_ID_ADPCM_VIMA, 1, IFormatCodecAudio::CODEC_ID_VIMA, "renamed pairing"},
    {AV_CODEC_ID_IFF_ILBM, 2, IFormatCodecVideo::CODEC_ID_IFF_BYTERUN1, "renamed repeat"},
    {AV_CODEC_ID_INTERPLAY_VIDEO, 1, IFormatCodecVideo::CODEC_ID_INTERPLAY_VIDEO, "FFmpeg: interplayvideo"},
    {AV_CODEC_ID_FFWAVESYNTH, 1, IFormatCodecAudio::CODEC_ID_FFWAVESYNTH, "FFmpeg: wavesynth"},
    {AV_CODEC_ID_SONIC_LS, 1, IFormatCodecAudio::CODEC_ID_SONIC_LS, "FFmpeg: sonicls"},
    {AV_CODEC_ID_MPEG2TS, 1, IFormatCodec::CODEC_ID_MPEG2TS, "FFmpeg: mpegts"},
    {AV_CODEC_ID_PCM_ZORK, 1, IFormatCodecAudio::CODEC_ID_PCM_ZORK, "no FFmpeg descriptor"},
    {AV_CODEC_ID_PROBE, 1, IFormatCodec::CODEC_ID_PROBE, "no FFmpeg descriptor"},
    {AV_CODEC_ID_MPEG4SYSTEMS, 1, IFormatCodec::CODEC_ID_MPEG4SYSTEMS, "no FFmpeg descriptor"},
    {AV_CODEC_ID_FFMETADATA, 1, IFormatCodec::CODEC_ID_FFMETADATA, "no FFmpeg descriptor"},
    {AV_CODEC_ID_NONE, 1, IFormatCodec::CODEC_ID_NONE, "no category"},
};

// Builds the expected video order at run time, since the AYUV row in the middle depends on the
// FFmpeg in use. The result has 179 + 1 + 13 = 193 identifiers, or 192 without AYUV.
std::vector<AVCodecID> VideoListing()
{
    // The first part ends with AVUI at index 178, so whatever is appended next lands at index 179.
    std::vector<AVCodecID> listing(std::begin(kVideoListing), std::end(kVideoListing));
    const std::vector<AVCodecID> ayuv = AyuvWhereFFmpegHasIt();
    // Inserting an empty range adds nothing, so the case without AYUV needs no branch: V308 then
    // takes index 179 in place of 180.
    listing.insert(listing.end(), ayuv.begin(), ayuv.end());
    listing.insert(listing.end(), std::begin(kVideoListingAfterAyuv), std::end(kVideoListingAfterAyuv));
    return listing;
}

}  // namespace

// Every element of every array, against the order written down above and
// the text the naming rule gives (or its listed exception).
TEST(CodecTables, EveryElementMatchesTheListingAndTheNamingRule)
{
    // Pairs a copy of a library array with the order expected of it. The category is the prefix
    // that the naming rule puts before FFmpeg's name, and it differs from the name used in
    // messages: the array called "unknown" uses "data/".
    struct Array {
        const char* name;
        std::vector<CodecEntry> entries;
        std::vector<AVCodecID> listing;
        std::string category;
    };
    const Array arrays[] = {
        {"video", AsVector(Kelbrin::g_videoCodecs), VideoListing(), "video/"},
        {"audio", AsVector(Kelbrin::g_audioCodecs),
         std::vector<AVCodecID>(std::begin(kAudioListing), std::end(kAudioListing)), "audio/"},
        {"subtitle", AsVector(Kelbrin::g_subtitleCodecs),
         std::vector<AVCodecID>(std::begin(kSubtitleListing), std::end(kSubtitleListing)), "subtitle/"},
        {"unknown", AsVector(Kelbrin::g_unknownCodecs),
         std::vector<AVCodecID>(std::begin(kUnknownListing), std::end(kUnknownListing)), "data/"},
    };
    // Rows are remembered by their address in the static table, which stays put for the whole run.
    // The AV_CODEC_ID_NONE row is met in three arrays but counts once in the set.
    std::set<const RuleException*> used;
    for (const Array& array : arrays) {
        SCOPED_TRACE(array.name);
        // This has to end the test rather than merely record a failure, because the loop below
        // uses one index for both vectors and would read past the end of a shorter listing.
        ASSERT_EQ(array.listing.size(), array.entries.size());
        // Declared inside the loop over arrays so that counting restarts for each one. Were it
        // shared, the NONE row of the audio array would count as the second occurrence and find no
        // exception.
        std::map<AVCodecID, int> occurrences;
        for (std::size_t i = 0; i < array.entries.size(); ++i) {
            const AVCodecID id = array.listing[i];
            // A key that is not yet in the map starts at zero, so the first sighting gives 1. The
            // IFF_ILBM row at index 138 gets 1 and the one at 139 gets 2, which is what selects
            // the exception for the latter.
            const int occurrence = ++occurrences[id];
            // The listing's identifier, not the library's, drives the rest of the iteration. A
            // wrong identifier in the table therefore fails here and does not also change the text
            // that is expected below.
            EXPECT_EQ(id, array.entries[i].first) << "element " << i << ": expected " << avcodec_get_name(id);
            // Stays null for the elements that follow the rule, which are nearly all of them.
            const RuleException* exception = nullptr;
            for (const RuleException& e : kRuleExceptions) {
                if (e.id == id && e.occurrence == occurrence) exception = &e;
            }
            // The text by the rule, such as "audio/" followed by "mp3" for AV_CODEC_ID_MP3. It is
            // replaced just below when the element is an exception.
            std::string expected = array.category + avcodec_get_name(id);
            if (exception) {
                used.insert(exception);
                expected = exception->text;
                // The comparison goes through std::string because comparing two char pointers
                // would compare addresses, not characters.
                if (std::string(exception->why) == "no FFmpeg descriptor") {
                    // Confirms the stated reason. Should the FFmpeg in use describe this codec
                    // after all, the check fails and the row's reason has to be looked at again.
                    EXPECT_EQ(nullptr, avcodec_descriptor_get(id)) << exception->text;
                } else {
                    // An exception whose text equals what the rule gives has no purpose, so it is
                    // reported. This keeps the table down to the elements that really deviate.
                    EXPECT_NE(expected, array.category + avcodec_get_name(id)) << "not an exception: " << expected;
                }
            }
            // Runs for ruled and exceptional elements alike, against whichever text was settled on
            // above.
            EXPECT_EQ(expected, array.entries[i].second) << "element " << i;
        }
    }
    // Evaluated after all four arrays, since the exceptions are spread over them. The set holds
    // distinct rows of the table, so equal sizes mean that each of the 13 rows matched some
    // element. A row left behind after its codec was removed shows up here.
    EXPECT_EQ(std::size(kRuleExceptions), used.size()) << "an exception that no element needs";
}

// Each array holds only its own media type (FFmpeg's descriptors say which,
// where FFmpeg still has one),
// and every host constant appears once: 357 elements, three of them the
// shared CODEC_ID_NONE, give 355 distinct non-empty texts (one fewer of each
// without AYUV).
TEST(CodecTables, ArraysHoldTheirCategoryAndDistinctTexts)
{
    // Pairs one array's rows with the single media type they may have.
    struct Category {
        std::vector<CodecEntry> entries;
        AVMediaType type;
    };
    // The fourth array is left out because its rows have no single media type in common. It gets a
    // looser check of its own below.
    const Category categories[] = {
        {AsVector(Kelbrin::g_videoCodecs), AVMEDIA_TYPE_VIDEO},
        {AsVector(Kelbrin::g_audioCodecs), AVMEDIA_TYPE_AUDIO},
        {AsVector(Kelbrin::g_subtitleCodecs), AVMEDIA_TYPE_SUBTITLE},
    };
    for (const Category& category : categories) {
        for (const CodecEntry& entry : category.entries) {
            // PCM_ZORK, for one, has kept its identifier but lost its descriptor.
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get(entry.first);
            // The null test has to come before the next line, which reads the descriptor. An
            // identifier that FFmpeg does not describe is passed over here, so its category rests
            // on the listing test alone.
            if (entry.first == AV_CODEC_ID_NONE || !descriptor) continue;
            EXPECT_EQ(category.type, descriptor->type) << descriptor->name << " paired with " << entry.second;
        }
    }
    for (const CodecEntry& entry : Kelbrin::g_unknownCodecs) {
        // Unlike the descriptor lookup above, this call needs no null check: FFmpeg answers
        // AVMEDIA_TYPE_UNKNOWN for an identifier it has no descriptor for.
        const AVMediaType type = avcodec_get_type(entry.first);
        // Video is deliberately absent from the condition, because some rows of this array are
        // video to FFmpeg. Requiring data or unknown here would fail on BINTEXT.
        EXPECT_TRUE(type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) << entry.second;
    }

    // Collects texts across all four arrays, so a constant used twice shows as a gap between the
    // element count and the size of the set, even when the two uses are in different arrays.
    std::set<std::string> texts;
    std::size_t elements = 0;
    // The vectors are temporaries in a braced list, and that list lives until the loop ends, so
    // the reference stays valid in the body. The copies are needed because the arrays themselves
    // have different types, one for each length.
    for (const std::vector<CodecEntry>& entries :
         {AsVector(Kelbrin::g_videoCodecs), AsVector(Kelbrin::g_audioCodecs), AsVector(Kelbrin::g_subtitleCodecs),
          AsVector(Kelbrin::g_unknownCodecs)}) {
        for (const CodecEntry& entry : entries) {
            // The identifier is printed because an empty text could not tell which row is at
            // fault.
            EXPECT_FALSE(entry.second.empty()) << "identifier " << entry.first;
            texts.insert(entry.second);
            ++elements;
        }
    }
    const std::size_t ayuv = AyuvWhereFFmpegHasIt().size();
    // With AYUV, 193 + 134 + 21 + 9 = 357 elements. The text shared by three NONE rows is stored
    // once, so two fewer texts remain: 355. One more accidental repeat would lower the second
    // number and leave the first alone.
    EXPECT_EQ(356u + ayuv, elements);
    EXPECT_EQ(354u + ayuv, texts.size());
}

// Each map holds its array's identifiers with the first text for each; the
// combined map holds every category's entries unchanged.
TEST(CodecTables, MapsKeepFirstTextOfEachArray)
{
    // An array's rows beside the map that is built from them. The map is held by reference, so the
    // library's own object is examined.
    struct Category {
        std::vector<CodecEntry> entries;
        const MapCodecs& map;
        bool hasNone;
    };
    // The last field records whether the array has a row for AV_CODEC_ID_NONE. Just the subtitle
    // array has none.
    const Category categories[] = {
        {AsVector(Kelbrin::g_videoCodecs), Kelbrin::g_mapVideoCodecs, true},
        {AsVector(Kelbrin::g_audioCodecs), Kelbrin::g_mapAudioCodecs, true},
        {AsVector(Kelbrin::g_subtitleCodecs), Kelbrin::g_mapSubtitleCodecs, false},
        {AsVector(Kelbrin::g_unknownCodecs), Kelbrin::g_mapUnknownCodecs, true},
    };
    // Sums the map sizes, not the array lengths, so the repeated IFF_ILBM row does not enter the
    // comparison with the combined map.
    std::size_t categoryEntries = 0;
    for (const Category& category : categories) {
        // Identifiers already met in this array. Its final size is also the number of keys that
        // the map must have.
        std::set<AVCodecID> seen;
        for (const CodecEntry& entry : category.entries) {
            // The insertion reports false for a repeat, and such a row is skipped because its text
            // is not expected in the map. The second IFF_ILBM row is the case in point: comparing
            // its text with the map would fail.
            if (!seen.insert(entry.first).second) continue;
            // Ends the test when the key is absent, as at() on the next line would otherwise throw
            // std::out_of_range and hide which row was concerned.
            ASSERT_EQ(1u, category.map.count(entry.first)) << entry.second;
            EXPECT_EQ(entry.second, category.map.at(entry.first));
        }
        // The loop has shown that every identifier of the array is in the map. Equal sizes add the
        // other direction: the map has no key that the array lacks.
        EXPECT_EQ(seen.size(), category.map.size());
        // A map's count is 0 or 1, so the comparison gives a bool to set against the expected
        // flag.
        EXPECT_EQ(category.hasNone, category.map.count(AV_CODEC_ID_NONE) == 1);
        // Checks that joining the maps altered no text. The key shared by three categories causes
        // no conflict, since all three carry the same constant.
        for (const auto& entry : category.map) {
            ASSERT_EQ(1u, Kelbrin::g_mapCodecs.count(entry.first)) << entry.second;
            EXPECT_EQ(entry.second, Kelbrin::g_mapCodecs.at(entry.first));
        }
        categoryEntries += category.map.size();
    }
    // Key 0 is the only one held by more than one category (three of them).
    EXPECT_EQ(categoryEntries - 2, Kelbrin::g_mapCodecs.size());
    // Names the two notable keys outright: the first of the two IFF_ILBM texts is kept, and the
    // shared NONE entry still has its text after the join.
    EXPECT_EQ(IFormatCodecVideo::CODEC_ID_IFF_ILBM, Kelbrin::g_mapVideoCodecs.at(AV_CODEC_ID_IFF_ILBM));
    EXPECT_EQ(IFormatCodec::CODEC_ID_NONE, Kelbrin::g_mapCodecs.at(AV_CODEC_ID_NONE));
}

// Takes each key to its text and back. The way back can give the same key because the texts in the
// combined map are distinct, which the array test above establishes.
TEST(CodecTextId, EveryEntryRoundTrips)
{
    for (const auto& entry : Kelbrin::g_mapCodecs) {
        SCOPED_TRACE(entry.second);
        EXPECT_EQ(entry.second, Kelbrin::CodecIDToTextID(entry.first));
        // Placed after the first check, so SSA's own text is still verified and just the way back
        // is left out.
        if (entry.first == AV_CODEC_ID_SSA) continue;  // the one text read as another codec
        EXPECT_EQ(entry.first, Kelbrin::CodecIDFromTextID(entry.second));
    }
}

// Compares addresses because the lookup promises a reference to the stored string. Were it to
// return a copy, or a string from another map, equal contents would hide it.
TEST(CodecTextId, ToTextReturnsTheStoredText)
{
    const std::string& text = Kelbrin::AVCodecIDToTextID(AV_CODEC_ID_H264, Kelbrin::g_mapVideoCodecs);
    // The video map and the combined map each hold their own string for H264, so this also shows
    // that the map passed in is the one searched.
    EXPECT_EQ(&Kelbrin::g_mapVideoCodecs.at(AV_CODEC_ID_H264), &text);
    // The overload without a map answers from the combined map, not from one of the three category
    // maps that also hold this key.
    EXPECT_EQ(&Kelbrin::g_mapCodecs.at(AV_CODEC_ID_NONE), &Kelbrin::CodecIDToTextID(AV_CODEC_ID_NONE));
}

// Covers pairings where a text guessed from the identifier's name would be wrong, or where several
// rows compete for one identifier, in both directions.
TEST(CodecTextId, RenamedPairingsBothWays)
{
    struct Case {
        AVCodecID id;
        const std::string& text;
    };
    // IFF_ILBM belongs here with its first text. The second text has no way back, as the test of
    // text misses below shows.
    const Case cases[] = {
        {AV_CODEC_ID_HEVC, IFormatCodecVideo::CODEC_ID_H265},
        {AV_CODEC_ID_ALIAS_PIX, IFormatCodecVideo::CODEC_ID_PIX},
        {AV_CODEC_ID_ADPCM_VIMA, IFormatCodecAudio::CODEC_ID_VIMA},
        {AV_CODEC_ID_IFF_ILBM, IFormatCodecVideo::CODEC_ID_IFF_ILBM},
        {AV_CODEC_ID_NONE, IFormatCodec::CODEC_ID_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, Kelbrin::CodecIDToTextID(c.id));
        EXPECT_EQ(c.id, Kelbrin::CodecIDFromTextID(c.text));
    }
    // Repeats two of the pairings through a category map, so the explicit-map overload is shown to
    // find them without the combined map.
    EXPECT_EQ(AV_CODEC_ID_HEVC,
              Kelbrin::AVCodecIDFromTextID(IFormatCodecVideo::CODEC_ID_H265, Kelbrin::GetFFVideoCodecsMap()));
    EXPECT_EQ(AV_CODEC_ID_ADPCM_VIMA,
              Kelbrin::AVCodecIDFromTextID(IFormatCodecAudio::CODEC_ID_VIMA, Kelbrin::GetFFAudioCodecsMap()));
}

// SSA text gives ASS whatever map is searched, even one that holds neither.
TEST(CodecTextId, SsaTextGivesAssFromAnyMap)
{
    // With nothing to search, an answer can come only from the rule for the SSA text, which
    // therefore has to be applied before the search and ahead of any miss.
    const MapCodecs empty;
    // Pointers are used because an array cannot hold references. The audio and video maps hold no
    // subtitle texts, so for them too the answer cannot come from a match.
    const MapCodecs* maps[] = {&Kelbrin::g_mapCodecs,         &Kelbrin::g_mapVideoCodecs,   &Kelbrin::g_mapAudioCodecs,
                               &Kelbrin::g_mapSubtitleCodecs, &Kelbrin::g_mapUnknownCodecs, &empty};
    for (const MapCodecs* map : maps) {
        EXPECT_EQ(AV_CODEC_ID_ASS, Kelbrin::AVCodecIDFromTextID(IFormatCodecSubtitle::CODEC_ID_SSA, *map));
    }
    // The four checks together show that the rule works in one direction only. The identifier SSA
    // gives the SSA text, but that text gives ASS, so a codec stored as text and read back changes
    // from SSA to ASS. ASS itself survives the trip.
    EXPECT_EQ(AV_CODEC_ID_ASS, Kelbrin::CodecIDFromTextID(IFormatCodecSubtitle::CODEC_ID_SSA));
    EXPECT_EQ(IFormatCodecSubtitle::CODEC_ID_SSA, Kelbrin::CodecIDToTextID(AV_CODEC_ID_SSA));
    EXPECT_EQ(IFormatCodecSubtitle::CODEC_ID_ASS, Kelbrin::CodecIDToTextID(AV_CODEC_ID_ASS));
    EXPECT_EQ(AV_CODEC_ID_ASS, Kelbrin::CodecIDFromTextID(IFormatCodecSubtitle::CODEC_ID_ASS));
}

// Checks that an unknown identifier ends in an exception with a fixed message, not in an empty
// text or a null. The message gives the number in decimal, which makes it independent of FFmpeg's
// names.
TEST(CodecTextId, IdMissThrowsFormatException)
{
    // The description is held by value, unlike the map, because one of the cases builds its text
    // at run time.
    struct Case {
        AVCodecID id;
        const MapCodecs& map;
        std::string description;
    };
    // Declared before the cases, which keep a reference to it.
    const MapCodecs empty;
    // A miss depends on the map given: H264 is present in the video map yet misses in the audio
    // map and in the empty one. NONE is likewise a miss for subtitles, although the combined map
    // has it. STL's number is taken from the enumerator, so that case holds whatever value FFmpeg
    // assigns.
    const Case cases[] = {
        {AV_CODEC_ID_WRAPPED_AVFRAME, Kelbrin::g_mapCodecs, "Provided codec id (#135169) is not found in list"},
        {AV_CODEC_ID_NONE, Kelbrin::GetFFSubtitleCodecsMap(), "Provided codec id (#0) is not found in list"},
        {AV_CODEC_ID_STL, Kelbrin::g_mapCodecs,
         "Provided codec id (#" + std::to_string(AV_CODEC_ID_STL) + ") is not found in list"},
        {AV_CODEC_ID_H264, Kelbrin::g_mapAudioCodecs, "Provided codec id (#27) is not found in list"},
        {AV_CODEC_ID_H264, empty, "Provided codec id (#27) is not found in list"},
        // No codec of FFmpeg's has this number (it stays inside the enum's range).
        {static_cast<AVCodecID>(200000), Kelbrin::g_mapCodecs, "Provided codec id (#200000) is not found in list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const test_support::ExceptionFacts caught =
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::AVCodecIDToTextID(c.id, c.map); });
        // The remaining facts describe a caught exception, so without one there is nothing to
        // compare and the test ends.
        ASSERT_TRUE(caught.thrown);
        EXPECT_EQ(c.description, caught.description);
        EXPECT_TRUE(caught.hasCallStack);
        // Looks for part of the path, without an extension, so the build directory in front of it
        // does not matter.
        EXPECT_NE(std::string::npos, caught.file.find("Proc/Wrappers/FFWrapper/CodecList")) << caught.file;
        // Searched for as a part because a recorded function name may come with its signature. The
        // prefix matters: "CodecIDToTextID" alone does not contain this text.
        EXPECT_NE(std::string::npos, caught.function.find("AVCodecIDToTextID")) << caught.function;
    }
    // The overload without a map must fail with the same message as the search of the combined map
    // in the first case above.
    const test_support::ExceptionFacts viaGlobal = test_support::Catch<Kelbrin::Conf::FormatException>(
        [] { Kelbrin::CodecIDToTextID(AV_CODEC_ID_WRAPPED_AVFRAME); });
    ASSERT_TRUE(viaGlobal.thrown);
    EXPECT_EQ("Provided codec id (#135169) is not found in list", viaGlobal.description);
}

// Near misses must fail instead of being matched loosely: another letter case, one character more
// or fewer, an embedded zero, and the empty text.
TEST(CodecTextId, TextMissThrowsFormatExceptionQuotingTheText)
{
    // A copy, because the loop below changes the characters in place and the host's constant has
    // to stay as it is.
    std::string upper = IFormatCodecVideo::CODEC_ID_H265;
    // The conversion to unsigned char comes first because std::toupper is undefined for negative
    // values, which a plain char can hold.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Guards the case itself: if the constant had no lower-case letter, the changed text would
    // equal it and be found, and the failure below would mislead.
    ASSERT_NE(upper, IFormatCodecVideo::CODEC_ID_H265);
    // The zero is added as a string of length one, since a "\0" literal would be read as empty and
    // add nothing. The result is one character longer than the constant, so it differs as a
    // std::string but would look equal to a comparison that stops at the first zero.
    const std::string withNul = IFormatCodecVideo::CODEC_ID_H264 + std::string(1, '\0');
    // IFF_BYTERUN1 is a miss although the host defines it and the video array lists it: the maps
    // keep only the first text of each identifier, so the second IFF_ILBM text is in no map.
    const std::string cases[] = {
        upper,
        IFormatCodecVideo::CODEC_ID_IFF_BYTERUN1,
        IFormatCodecVideo::CODEC_ID_H264 + " ",
        IFormatCodecVideo::CODEC_ID_H264.substr(0, IFormatCodecVideo::CODEC_ID_H264.size() - 1),
        withNul,
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const test_support::ExceptionFacts caught =
            test_support::Catch<Kelbrin::Conf::FormatException>([&] { Kelbrin::CodecIDFromTextID(text); });
        ASSERT_TRUE(caught.thrown);
        // The text is quoted in full, and std::string compares by length, so the embedded zero has
        // to reach the message as well. The empty text gives a pair of quotes with nothing between
        // them.
        EXPECT_EQ("Provided codec textID ('" + text + "') is not found in list", caught.description);
        EXPECT_TRUE(caught.hasCallStack);
        EXPECT_NE(std::string::npos, caught.file.find("Proc/Wrappers/FFWrapper/CodecList")) << caught.file;
        // The call went to the overload without a map, yet the recorded function is the one that
        // takes a map, since "CodecIDFromTextID" does not contain this longer name. Code that
        // reads the recorded function sees one name for both entry points.
        EXPECT_NE(std::string::npos, caught.function.find("AVCodecIDFromTextID")) << caught.function;
    }
    // A text known to one category is a miss in another.
    EXPECT_TRUE(test_support::Catch<Kelbrin::Conf::FormatException>([] {
                    Kelbrin::AVCodecIDFromTextID(IFormatCodecVideo::CODEC_ID_H264, Kelbrin::g_mapAudioCodecs);
                }).thrown);
}

// Fixes the rule for a key held by both maps: the entry of the first argument is kept. The two
// maps overlap in AAC alone, and their texts name the map they came from, so the result shows
// which one won.
TEST(Concat, FirstArgumentWinsAndArgumentsStayUnchanged)
{
    const MapCodecs first = {{AV_CODEC_ID_H264, "first h264"}, {AV_CODEC_ID_AAC, "first aac"}};
    const MapCodecs second = {{AV_CODEC_ID_AAC, "second aac"}, {AV_CODEC_ID_MP3, "second mp3"}};
    // Copies taken before the calls, to show afterwards that neither argument was changed.
    const MapCodecs firstBefore = first;
    const MapCodecs secondBefore = second;

    const MapCodecs joined = Kelbrin::concat(first, second);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(
        (MapCodecs{{AV_CODEC_ID_H264, "first h264"}, {AV_CODEC_ID_AAC, "first aac"}, {AV_CODEC_ID_MP3, "second mp3"}}),
        joined);
    // With the arguments exchanged AAC comes from the other map, so precedence follows the
    // position of the argument and not the key or the text. The two keys held by one map only are
    // unaffected.
    const MapCodecs swapped = Kelbrin::concat(second, first);
    EXPECT_EQ(
        (MapCodecs{{AV_CODEC_ID_H264, "first h264"}, {AV_CODEC_ID_AAC, "second aac"}, {AV_CODEC_ID_MP3, "second mp3"}}),
        swapped);
    EXPECT_EQ(firstBefore, first);
    EXPECT_EQ(secondBefore, second);

    // The edge cases: joining a map with itself adds nothing, an empty map on either side leaves
    // the other's entries as they were, and two empty maps give an empty one.
    EXPECT_EQ(first, Kelbrin::concat(first, first));
    EXPECT_EQ(first, Kelbrin::concat(first, MapCodecs()));
    EXPECT_EQ(second, Kelbrin::concat(MapCodecs(), second));
    EXPECT_TRUE(Kelbrin::concat(MapCodecs(), MapCodecs()).empty());
}

// The combined map is what concat of the four category maps gives.
TEST(Concat, RebuildsTheCombinedMap)
{
    // Map equality covers keys, texts and size at once. The nesting does not influence the outcome
    // here, because the only key shared between categories carries the same text in each of them.
    EXPECT_EQ(Kelbrin::g_mapCodecs,
              Kelbrin::concat(Kelbrin::concat(Kelbrin::g_mapVideoCodecs, Kelbrin::g_mapAudioCodecs),
                              Kelbrin::concat(Kelbrin::g_mapSubtitleCodecs, Kelbrin::g_mapUnknownCodecs)));
}

// Lookups share only read-only tables; many threads at once must agree.
TEST(CodecTextId, ConcurrentLookupsAgree)
{
    std::vector<std::thread> threads;
    // One counter for each of the eight threads, so no two threads write to the same element and
    // no lock is needed. The vector must not be resized while they run, as that would move the
    // counters.
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // The index is captured by value because the loop goes on changing it after the thread has
        // started. The vector is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&mismatches, t] {
            // With 354 entries, 20 rounds make 20 * 354 * 2 = 14160 lookups per thread, so the
            // threads overlap for a good part of their run. An exception leaving a lookup here
            // would end the whole process, not just fail the test.
            for (int round = 0; round < 20; ++round) {
                for (const auto& entry : Kelbrin::GetFFCodecsMap()) {
                    if (Kelbrin::CodecIDToTextID(entry.first) != entry.second) ++mismatches[t];
                    // The SSA text reads back as ASS, so comparing with the key itself would count
                    // one mismatch in each round.
                    const AVCodecID expected = entry.first == AV_CODEC_ID_SSA ? AV_CODEC_ID_ASS : entry.first;
                    if (Kelbrin::CodecIDFromTextID(entry.second) != expected) ++mismatches[t];
                }
            }
        });
    }
    // Joining comes before the counters are read: it makes each thread's writes visible here. It
    // is also required because destroying a thread that is still joinable terminates the program.
    for (std::thread& thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(0, count);
}
