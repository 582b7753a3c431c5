// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/CodecList.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/private/CodecIndex.h"

namespace Kelbrin {

// The tables below are dynamically initialised in the order they are defined
// (arrays, per-category maps, then g_mapCodecs) and destroyed in reverse. The
// host constants they copy live in libConfInt, which is initialised first.

const std::pair<AVCodecID, std::string> g_videoCodecs[Proc::compat::kVideoCodecRows] = {
    {AV_CODEC_ID_MPEG1VIDEO, Conf::IFormatCodecVideo::CODEC_ID_MPEG1VIDEO},
    {AV_CODEC_ID_MPEG2VIDEO, Conf::IFormatCodecVideo::CODEC_ID_MPEG2VIDEO},
    {AV_CODEC_ID_H261, Conf::IFormatCodecVideo::CODEC_ID_H261},
    {AV_CODEC_ID_H263, Conf::IFormatCodecVideo::CODEC_ID_H263},
    {AV_CODEC_ID_RV10, Conf::IFormatCodecVideo::CODEC_ID_RV10},
    {AV_CODEC_ID_RV20, Conf::IFormatCodecVideo::CODEC_ID_RV20},
    {AV_CODEC_ID_MJPEG, Conf::IFormatCodecVideo::CODEC_ID_MJPEG},
    {AV_CODEC_ID_MJPEGB, Conf::IFormatCodecVideo::CODEC_ID_MJPEGB},
    {AV_CODEC_ID_LJPEG, Conf::IFormatCodecVideo::CODEC_ID_LJPEG},
    {AV_CODEC_ID_SP5X, Conf::IFormatCodecVideo::CODEC_ID_SP5X},
    {AV_CODEC_ID_JPEGLS, Conf::IFormatCodecVideo::CODEC_ID_JPEGLS},
    {AV_CODEC_ID_MPEG4, Conf::IFormatCodecVideo::CODEC_ID_MPEG4},
    {AV_CODEC_ID_RAWVIDEO, Conf::IFormatCodecVideo::CODEC_ID_RAWVIDEO},
    {AV_CODEC_ID_MSMPEG4V1, Conf::IFormatCodecVideo::CODEC_ID_MSMPEG4V1},
    {AV_CODEC_ID_MSMPEG4V2, Conf::IFormatCodecVideo::CODEC_ID_MSMPEG4V2},
    {AV_CODEC_ID_MSMPEG4V3, Conf::IFormatCodecVideo::CODEC_ID_MSMPEG4V3},
    {AV_CODEC_ID_WMV1, Conf::IFormatCodecVideo::CODEC_ID_WMV1},
    {AV_CODEC_ID_WMV2, Conf::IFormatCodecVideo::CODEC_ID_WMV2},
    {AV_CODEC_ID_H263P, Conf::IFormatCodecVideo::CODEC_ID_H263P},
    {AV_CODEC_ID_H263I, Conf::IFormatCodecVideo::CODEC_ID_H263I},
    {AV_CODEC_ID_FLV1, Conf::IFormatCodecVideo::CODEC_ID_FLV1},
    {AV_CODEC_ID_SVQ1, Conf::IFormatCodecVideo::CODEC_ID_SVQ1},
    {AV_CODEC_ID_SVQ3, Conf::IFormatCodecVideo::CODEC_ID_SVQ3},
    {AV_CODEC_ID_DVVIDEO, Conf::IFormatCodecVideo::CODEC_ID_DVVIDEO},
    {AV_CODEC_ID_HUFFYUV, Conf::IFormatCodecVideo::CODEC_ID_HUFFYUV},
    {AV_CODEC_ID_CYUV, Conf::IFormatCodecVideo::CODEC_ID_CYUV},
    {AV_CODEC_ID_H264, Conf::IFormatCodecVideo::CODEC_ID_H264},
    {AV_CODEC_ID_HEVC, Conf::IFormatCodecVideo::CODEC_ID_H265},
    {AV_CODEC_ID_INDEO3, Conf::IFormatCodecVideo::CODEC_ID_INDEO3},
    {AV_CODEC_ID_VP3, Conf::IFormatCodecVideo::CODEC_ID_VP3},
    {AV_CODEC_ID_THEORA, Conf::IFormatCodecVideo::CODEC_ID_THEORA},
    {AV_CODEC_ID_ASV1, Conf::IFormatCodecVideo::CODEC_ID_ASV1},
    {AV_CODEC_ID_ASV2, Conf::IFormatCodecVideo::CODEC_ID_ASV2},
    {AV_CODEC_ID_FFV1, Conf::IFormatCodecVideo::CODEC_ID_FFV1},
    {AV_CODEC_ID_4XM, Conf::IFormatCodecVideo::CODEC_ID_4XM},
    {AV_CODEC_ID_VCR1, Conf::IFormatCodecVideo::CODEC_ID_VCR1},
    {AV_CODEC_ID_CLJR, Conf::IFormatCodecVideo::CODEC_ID_CLJR},
    {AV_CODEC_ID_MDEC, Conf::IFormatCodecVideo::CODEC_ID_MDEC},
    {AV_CODEC_ID_ROQ, Conf::IFormatCodecVideo::CODEC_ID_ROQ},
    {AV_CODEC_ID_INTERPLAY_VIDEO, Conf::IFormatCodecVideo::CODEC_ID_INTERPLAY_VIDEO},
    {AV_CODEC_ID_XAN_WC3, Conf::IFormatCodecVideo::CODEC_ID_XAN_WC3},
    {AV_CODEC_ID_XAN_WC4, Conf::IFormatCodecVideo::CODEC_ID_XAN_WC4},
    {AV_CODEC_ID_RPZA, Conf::IFormatCodecVideo::CODEC_ID_RPZA},
    {AV_CODEC_ID_CINEPAK, Conf::IFormatCodecVideo::CODEC_ID_CINEPAK},
    {AV_CODEC_ID_WS_VQA, Conf::IFormatCodecVideo::CODEC_ID_WS_VQA},
    {AV_CODEC_ID_MSRLE, Conf::IFormatCodecVideo::CODEC_ID_MSRLE},
    {AV_CODEC_ID_MSVIDEO1, Conf::IFormatCodecVideo::CODEC_ID_MSVIDEO1},
    {AV_CODEC_ID_IDCIN, Conf::IFormatCodecVideo::CODEC_ID_IDCIN},
    {AV_CODEC_ID_8BPS, Conf::IFormatCodecVideo::CODEC_ID_8BPS},
    {AV_CODEC_ID_SMC, Conf::IFormatCodecVideo::CODEC_ID_SMC},
    {AV_CODEC_ID_FLIC, Conf::IFormatCodecVideo::CODEC_ID_FLIC},
    {AV_CODEC_ID_TRUEMOTION1, Conf::IFormatCodecVideo::CODEC_ID_TRUEMOTION1},
    {AV_CODEC_ID_VMDVIDEO, Conf::IFormatCodecVideo::CODEC_ID_VMDVIDEO},
    {AV_CODEC_ID_MSZH, Conf::IFormatCodecVideo::CODEC_ID_MSZH},
    {AV_CODEC_ID_ZLIB, Conf::IFormatCodecVideo::CODEC_ID_ZLIB},
    {AV_CODEC_ID_QTRLE, Conf::IFormatCodecVideo::CODEC_ID_QTRLE},
    {AV_CODEC_ID_SNOW, Conf::IFormatCodecVideo::CODEC_ID_SNOW},
    {AV_CODEC_ID_TSCC, Conf::IFormatCodecVideo::CODEC_ID_TSCC},
    {AV_CODEC_ID_ULTI, Conf::IFormatCodecVideo::CODEC_ID_ULTI},
    {AV_CODEC_ID_QDRAW, Conf::IFormatCodecVideo::CODEC_ID_QDRAW},
    {AV_CODEC_ID_VIXL, Conf::IFormatCodecVideo::CODEC_ID_VIXL},
    {AV_CODEC_ID_QPEG, Conf::IFormatCodecVideo::CODEC_ID_QPEG},
    {AV_CODEC_ID_PNG, Conf::IFormatCodecVideo::CODEC_ID_PNG},
    {AV_CODEC_ID_APNG, Conf::IFormatCodecVideo::CODEC_ID_APNG},
    {AV_CODEC_ID_PPM, Conf::IFormatCodecVideo::CODEC_ID_PPM},
    {AV_CODEC_ID_PBM, Conf::IFormatCodecVideo::CODEC_ID_PBM},
    {AV_CODEC_ID_PGM, Conf::IFormatCodecVideo::CODEC_ID_PGM},
    {AV_CODEC_ID_PGMYUV, Conf::IFormatCodecVideo::CODEC_ID_PGMYUV},
    {AV_CODEC_ID_PAM, Conf::IFormatCodecVideo::CODEC_ID_PAM},
    {AV_CODEC_ID_FFVHUFF, Conf::IFormatCodecVideo::CODEC_ID_FFVHUFF},
    {AV_CODEC_ID_RV30, Conf::IFormatCodecVideo::CODEC_ID_RV30},
    {AV_CODEC_ID_RV40, Conf::IFormatCodecVideo::CODEC_ID_RV40},
    {AV_CODEC_ID_VC1, Conf::IFormatCodecVideo::CODEC_ID_VC1},
    {AV_CODEC_ID_WMV3, Conf::IFormatCodecVideo::CODEC_ID_WMV3},
    {AV_CODEC_ID_LOCO, Conf::IFormatCodecVideo::CODEC_ID_LOCO},
    {AV_CODEC_ID_WNV1, Conf::IFormatCodecVideo::CODEC_ID_WNV1},
    {AV_CODEC_ID_AASC, Conf::IFormatCodecVideo::CODEC_ID_AASC},
    {AV_CODEC_ID_INDEO2, Conf::IFormatCodecVideo::CODEC_ID_INDEO2},
    {AV_CODEC_ID_FRAPS, Conf::IFormatCodecVideo::CODEC_ID_FRAPS},
    {AV_CODEC_ID_TRUEMOTION2, Conf::IFormatCodecVideo::CODEC_ID_TRUEMOTION2},
    {AV_CODEC_ID_BMP, Conf::IFormatCodecVideo::CODEC_ID_BMP},
    {AV_CODEC_ID_CSCD, Conf::IFormatCodecVideo::CODEC_ID_CSCD},
    {AV_CODEC_ID_MMVIDEO, Conf::IFormatCodecVideo::CODEC_ID_MMVIDEO},
    {AV_CODEC_ID_ZMBV, Conf::IFormatCodecVideo::CODEC_ID_ZMBV},
    {AV_CODEC_ID_AVS, Conf::IFormatCodecVideo::CODEC_ID_AVS},
    {AV_CODEC_ID_SMACKVIDEO, Conf::IFormatCodecVideo::CODEC_ID_SMACKVIDEO},
    {AV_CODEC_ID_NUV, Conf::IFormatCodecVideo::CODEC_ID_NUV},
    {AV_CODEC_ID_KMVC, Conf::IFormatCodecVideo::CODEC_ID_KMVC},
    {AV_CODEC_ID_FLASHSV, Conf::IFormatCodecVideo::CODEC_ID_FLASHSV},
    {AV_CODEC_ID_CAVS, Conf::IFormatCodecVideo::CODEC_ID_CAVS},
    {AV_CODEC_ID_JPEG2000, Conf::IFormatCodecVideo::CODEC_ID_JPEG2000},
    {AV_CODEC_ID_VMNC, Conf::IFormatCodecVideo::CODEC_ID_VMNC},
    {AV_CODEC_ID_VP5, Conf::IFormatCodecVideo::CODEC_ID_VP5},
    {AV_CODEC_ID_VP6, Conf::IFormatCodecVideo::CODEC_ID_VP6},
    {AV_CODEC_ID_VP6F, Conf::IFormatCodecVideo::CODEC_ID_VP6F},
    {AV_CODEC_ID_TARGA, Conf::IFormatCodecVideo::CODEC_ID_TARGA},
    {AV_CODEC_ID_DSICINVIDEO, Conf::IFormatCodecVideo::CODEC_ID_DSICINVIDEO},
    {AV_CODEC_ID_TIERTEXSEQVIDEO, Conf::IFormatCodecVideo::CODEC_ID_TIERTEXSEQVIDEO},
    {AV_CODEC_ID_TIFF, Conf::IFormatCodecVideo::CODEC_ID_TIFF},
    {AV_CODEC_ID_GIF, Conf::IFormatCodecVideo::CODEC_ID_GIF},
    {AV_CODEC_ID_DXA, Conf::IFormatCodecVideo::CODEC_ID_DXA},
    {AV_CODEC_ID_DNXHD, Conf::IFormatCodecVideo::CODEC_ID_DNXHD},
    {AV_CODEC_ID_THP, Conf::IFormatCodecVideo::CODEC_ID_THP},
    {AV_CODEC_ID_SGI, Conf::IFormatCodecVideo::CODEC_ID_SGI},
    {AV_CODEC_ID_C93, Conf::IFormatCodecVideo::CODEC_ID_C93},
    {AV_CODEC_ID_BETHSOFTVID, Conf::IFormatCodecVideo::CODEC_ID_BETHSOFTVID},
    {AV_CODEC_ID_PTX, Conf::IFormatCodecVideo::CODEC_ID_PTX},
    {AV_CODEC_ID_TXD, Conf::IFormatCodecVideo::CODEC_ID_TXD},
    {AV_CODEC_ID_VP6A, Conf::IFormatCodecVideo::CODEC_ID_VP6A},
    {AV_CODEC_ID_AMV, Conf::IFormatCodecVideo::CODEC_ID_AMV},
    {AV_CODEC_ID_VB, Conf::IFormatCodecVideo::CODEC_ID_VB},
    {AV_CODEC_ID_PCX, Conf::IFormatCodecVideo::CODEC_ID_PCX},
    {AV_CODEC_ID_SUNRAST, Conf::IFormatCodecVideo::CODEC_ID_SUNRAST},
    {AV_CODEC_ID_INDEO4, Conf::IFormatCodecVideo::CODEC_ID_INDEO4},
    {AV_CODEC_ID_INDEO5, Conf::IFormatCodecVideo::CODEC_ID_INDEO5},
    {AV_CODEC_ID_MIMIC, Conf::IFormatCodecVideo::CODEC_ID_MIMIC},
    {AV_CODEC_ID_RL2, Conf::IFormatCodecVideo::CODEC_ID_RL2},
    {AV_CODEC_ID_ESCAPE124, Conf::IFormatCodecVideo::CODEC_ID_ESCAPE124},
    {AV_CODEC_ID_DIRAC, Conf::IFormatCodecVideo::CODEC_ID_DIRAC},
    {AV_CODEC_ID_BFI, Conf::IFormatCodecVideo::CODEC_ID_BFI},
    {AV_CODEC_ID_CMV, Conf::IFormatCodecVideo::CODEC_ID_CMV},
    {AV_CODEC_ID_MOTIONPIXELS, Conf::IFormatCodecVideo::CODEC_ID_MOTIONPIXELS},
    {AV_CODEC_ID_TGV, Conf::IFormatCodecVideo::CODEC_ID_TGV},
    {AV_CODEC_ID_TGQ, Conf::IFormatCodecVideo::CODEC_ID_TGQ},
    {AV_CODEC_ID_TQI, Conf::IFormatCodecVideo::CODEC_ID_TQI},
    {AV_CODEC_ID_AURA, Conf::IFormatCodecVideo::CODEC_ID_AURA},
    {AV_CODEC_ID_AURA2, Conf::IFormatCodecVideo::CODEC_ID_AURA2},
    {AV_CODEC_ID_V210X, Conf::IFormatCodecVideo::CODEC_ID_V210X},
    {AV_CODEC_ID_TMV, Conf::IFormatCodecVideo::CODEC_ID_TMV},
    {AV_CODEC_ID_V210, Conf::IFormatCodecVideo::CODEC_ID_V210},
    {AV_CODEC_ID_DPX, Conf::IFormatCodecVideo::CODEC_ID_DPX},
    {AV_CODEC_ID_MAD, Conf::IFormatCodecVideo::CODEC_ID_MAD},
    {AV_CODEC_ID_FRWU, Conf::IFormatCodecVideo::CODEC_ID_FRWU},
    {AV_CODEC_ID_FLASHSV2, Conf::IFormatCodecVideo::CODEC_ID_FLASHSV2},
    {AV_CODEC_ID_CDGRAPHICS, Conf::IFormatCodecVideo::CODEC_ID_CDGRAPHICS},
    {AV_CODEC_ID_R210, Conf::IFormatCodecVideo::CODEC_ID_R210},
    {AV_CODEC_ID_ANM, Conf::IFormatCodecVideo::CODEC_ID_ANM},
    {AV_CODEC_ID_BINKVIDEO, Conf::IFormatCodecVideo::CODEC_ID_BINKVIDEO},
    {AV_CODEC_ID_IFF_ILBM, Conf::IFormatCodecVideo::CODEC_ID_IFF_ILBM},
    {AV_CODEC_ID_IFF_ILBM, Conf::IFormatCodecVideo::CODEC_ID_IFF_BYTERUN1},
    {AV_CODEC_ID_KGV1, Conf::IFormatCodecVideo::CODEC_ID_KGV1},
    {AV_CODEC_ID_YOP, Conf::IFormatCodecVideo::CODEC_ID_YOP},
    {AV_CODEC_ID_VP8, Conf::IFormatCodecVideo::CODEC_ID_VP8},
    {AV_CODEC_ID_PICTOR, Conf::IFormatCodecVideo::CODEC_ID_PICTOR},
    {AV_CODEC_ID_ANSI, Conf::IFormatCodecVideo::CODEC_ID_ANSI},
    {AV_CODEC_ID_A64_MULTI, Conf::IFormatCodecVideo::CODEC_ID_A64_MULTI},
    {AV_CODEC_ID_A64_MULTI5, Conf::IFormatCodecVideo::CODEC_ID_A64_MULTI5},
    {AV_CODEC_ID_R10K, Conf::IFormatCodecVideo::CODEC_ID_R10K},
    {AV_CODEC_ID_MXPEG, Conf::IFormatCodecVideo::CODEC_ID_MXPEG},
    {AV_CODEC_ID_LAGARITH, Conf::IFormatCodecVideo::CODEC_ID_LAGARITH},
    {AV_CODEC_ID_PRORES, Conf::IFormatCodecVideo::CODEC_ID_PRORES},
    {AV_CODEC_ID_JV, Conf::IFormatCodecVideo::CODEC_ID_JV},
    {AV_CODEC_ID_DFA, Conf::IFormatCodecVideo::CODEC_ID_DFA},
    {AV_CODEC_ID_WMV3IMAGE, Conf::IFormatCodecVideo::CODEC_ID_WMV3IMAGE},
    {AV_CODEC_ID_VC1IMAGE, Conf::IFormatCodecVideo::CODEC_ID_VC1IMAGE},
    {AV_CODEC_ID_UTVIDEO, Conf::IFormatCodecVideo::CODEC_ID_UTVIDEO},
    {AV_CODEC_ID_BMV_VIDEO, Conf::IFormatCodecVideo::CODEC_ID_BMV_VIDEO},
    {AV_CODEC_ID_VBLE, Conf::IFormatCodecVideo::CODEC_ID_VBLE},
    {AV_CODEC_ID_DXTORY, Conf::IFormatCodecVideo::CODEC_ID_DXTORY},
    {AV_CODEC_ID_V410, Conf::IFormatCodecVideo::CODEC_ID_V410},
    {AV_CODEC_ID_XWD, Conf::IFormatCodecVideo::CODEC_ID_XWD},
    {AV_CODEC_ID_CDXL, Conf::IFormatCodecVideo::CODEC_ID_CDXL},
    {AV_CODEC_ID_XBM, Conf::IFormatCodecVideo::CODEC_ID_XBM},
    {AV_CODEC_ID_ZEROCODEC, Conf::IFormatCodecVideo::CODEC_ID_ZEROCODEC},
    {AV_CODEC_ID_MSS1, Conf::IFormatCodecVideo::CODEC_ID_MSS1},
    {AV_CODEC_ID_MSA1, Conf::IFormatCodecVideo::CODEC_ID_MSA1},
    {AV_CODEC_ID_TSCC2, Conf::IFormatCodecVideo::CODEC_ID_TSCC2},
    {AV_CODEC_ID_MTS2, Conf::IFormatCodecVideo::CODEC_ID_MTS2},
    {AV_CODEC_ID_CLLC, Conf::IFormatCodecVideo::CODEC_ID_CLLC},
    {AV_CODEC_ID_MSS2, Conf::IFormatCodecVideo::CODEC_ID_MSS2},
    {AV_CODEC_ID_VP9, Conf::IFormatCodecVideo::CODEC_ID_VP9},
    {AV_CODEC_ID_AIC, Conf::IFormatCodecVideo::CODEC_ID_AIC},
    {AV_CODEC_ID_ALIAS_PIX, Conf::IFormatCodecVideo::CODEC_ID_PIX},
    {AV_CODEC_ID_Y41P, Conf::IFormatCodecVideo::CODEC_ID_Y41P},
    {AV_CODEC_ID_ESCAPE130, Conf::IFormatCodecVideo::CODEC_ID_ESCAPE130},
    {AV_CODEC_ID_EXR, Conf::IFormatCodecVideo::CODEC_ID_EXR},
    {AV_CODEC_ID_AVRP, Conf::IFormatCodecVideo::CODEC_ID_AVRP},
    {AV_CODEC_ID_G2M, Conf::IFormatCodecVideo::CODEC_ID_G2M},
    {AV_CODEC_ID_AVUI, Conf::IFormatCodecVideo::CODEC_ID_AVUI},
#if FFWRAPPER_HAS_CODEC_ID_AYUV
    // FFmpeg 7 decodes AYUV as rawvideo and has no id for it: no row there.
    {AV_CODEC_ID_AYUV, Conf::IFormatCodecVideo::CODEC_ID_AYUV},
#endif
    {AV_CODEC_ID_V308, Conf::IFormatCodecVideo::CODEC_ID_V308},
    {AV_CODEC_ID_V408, Conf::IFormatCodecVideo::CODEC_ID_V408},
    {AV_CODEC_ID_YUV4, Conf::IFormatCodecVideo::CODEC_ID_YUV4},
    {AV_CODEC_ID_SANM, Conf::IFormatCodecVideo::CODEC_ID_SANM},
    {AV_CODEC_ID_PAF_VIDEO, Conf::IFormatCodecVideo::CODEC_ID_PAF_VIDEO},
    {AV_CODEC_ID_AVRN, Conf::IFormatCodecVideo::CODEC_ID_AVRN},
    {AV_CODEC_ID_CPIA, Conf::IFormatCodecVideo::CODEC_ID_CPIA},
    {AV_CODEC_ID_WEBP, Conf::IFormatCodecVideo::CODEC_ID_WEBP},
    {AV_CODEC_ID_CFHD, Conf::IFormatCodecVideo::CODEC_ID_CFHD},
    {AV_CODEC_ID_AV1, Conf::IFormatCodecVideo::CODEC_ID_AV1},
    {AV_CODEC_ID_VP7, Conf::IFormatCodecVideo::CODEC_ID_VP7},
    {AV_CODEC_ID_HAP, Conf::IFormatCodecVideo::CODEC_ID_HAP},
    {AV_CODEC_ID_NONE, Conf::IFormatCodec::CODEC_ID_NONE},
};

// Each row pairs FFmpeg's identifier with the framework's own text for it, and the two sides need
// not share a name: AV_CODEC_ID_ADPCM_VIMA maps to CODEC_ID_VIMA. The bound is written out, so it
// has to move together with the rows. One row too many fails to compile, while one too few
// compiles and leaves a trailing element with identifier 0, which is AV_CODEC_ID_NONE, and an
// empty text. The closing NONE row is ordinary data and not an end marker, so the audio map
// answers for NONE as well.
const std::pair<AVCodecID, std::string> g_audioCodecs[134] = {
    {AV_CODEC_ID_PCM_S16LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_S16LE},
    {AV_CODEC_ID_PCM_S16BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_S16BE},
    {AV_CODEC_ID_PCM_U16LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_U16LE},
    {AV_CODEC_ID_PCM_U16BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_U16BE},
    {AV_CODEC_ID_PCM_S8, Conf::IFormatCodecAudio::CODEC_ID_PCM_S8},
    {AV_CODEC_ID_PCM_U8, Conf::IFormatCodecAudio::CODEC_ID_PCM_U8},
    {AV_CODEC_ID_PCM_MULAW, Conf::IFormatCodecAudio::CODEC_ID_PCM_MULAW},
    {AV_CODEC_ID_PCM_ALAW, Conf::IFormatCodecAudio::CODEC_ID_PCM_ALAW},
    {AV_CODEC_ID_PCM_S32LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_S32LE},
    {AV_CODEC_ID_PCM_S32BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_S32BE},
    {AV_CODEC_ID_PCM_U32LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_U32LE},
    {AV_CODEC_ID_PCM_U32BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_U32BE},
    {AV_CODEC_ID_PCM_S24LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_S24LE},
    {AV_CODEC_ID_PCM_S24BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_S24BE},
    {AV_CODEC_ID_PCM_U24LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_U24LE},
    {AV_CODEC_ID_PCM_U24BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_U24BE},
    {AV_CODEC_ID_PCM_S24DAUD, Conf::IFormatCodecAudio::CODEC_ID_PCM_S24DAUD},
    {AV_CODEC_ID_PCM_ZORK, Conf::IFormatCodecAudio::CODEC_ID_PCM_ZORK},
    {AV_CODEC_ID_PCM_S16LE_PLANAR, Conf::IFormatCodecAudio::CODEC_ID_PCM_S16LE_PLANAR},
    {AV_CODEC_ID_PCM_DVD, Conf::IFormatCodecAudio::CODEC_ID_PCM_DVD},
    {AV_CODEC_ID_PCM_F32BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_F32BE},
    {AV_CODEC_ID_PCM_F32LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_F32LE},
    {AV_CODEC_ID_PCM_F64BE, Conf::IFormatCodecAudio::CODEC_ID_PCM_F64BE},
    {AV_CODEC_ID_PCM_F64LE, Conf::IFormatCodecAudio::CODEC_ID_PCM_F64LE},
    {AV_CODEC_ID_PCM_BLURAY, Conf::IFormatCodecAudio::CODEC_ID_PCM_BLURAY},
    {AV_CODEC_ID_PCM_LXF, Conf::IFormatCodecAudio::CODEC_ID_PCM_LXF},
    {AV_CODEC_ID_S302M, Conf::IFormatCodecAudio::CODEC_ID_S302M},
    {AV_CODEC_ID_PCM_S8_PLANAR, Conf::IFormatCodecAudio::CODEC_ID_PCM_S8_PLANAR},
    {AV_CODEC_ID_ADPCM_IMA_QT, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_QT},
    {AV_CODEC_ID_ADPCM_IMA_WAV, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_WAV},
    {AV_CODEC_ID_ADPCM_IMA_DK3, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_DK3},
    {AV_CODEC_ID_ADPCM_IMA_DK4, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_DK4},
    {AV_CODEC_ID_ADPCM_IMA_WS, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_WS},
    {AV_CODEC_ID_ADPCM_IMA_SMJPEG, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_SMJPEG},
    {AV_CODEC_ID_ADPCM_MS, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_MS},
    {AV_CODEC_ID_ADPCM_4XM, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_4XM},
    {AV_CODEC_ID_ADPCM_XA, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_XA},
    {AV_CODEC_ID_ADPCM_ADX, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_ADX},
    {AV_CODEC_ID_ADPCM_EA, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_EA},
    {AV_CODEC_ID_ADPCM_G726, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_G726},
    {AV_CODEC_ID_ADPCM_CT, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_CT},
    {AV_CODEC_ID_ADPCM_SWF, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_SWF},
    {AV_CODEC_ID_ADPCM_YAMAHA, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_YAMAHA},
    {AV_CODEC_ID_ADPCM_SBPRO_4, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_SBPRO_4},
    {AV_CODEC_ID_ADPCM_SBPRO_3, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_SBPRO_3},
    {AV_CODEC_ID_ADPCM_SBPRO_2, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_SBPRO_2},
    {AV_CODEC_ID_ADPCM_THP, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_THP},
    {AV_CODEC_ID_ADPCM_IMA_AMV, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_AMV},
    {AV_CODEC_ID_ADPCM_EA_R1, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_EA_R1},
    {AV_CODEC_ID_ADPCM_EA_R3, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_EA_R3},
    {AV_CODEC_ID_ADPCM_EA_R2, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_EA_R2},
    {AV_CODEC_ID_ADPCM_IMA_EA_SEAD, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_EA_SEAD},
    {AV_CODEC_ID_ADPCM_IMA_EA_EACS, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_EA_EACS},
    {AV_CODEC_ID_ADPCM_EA_XAS, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_EA_XAS},
    {AV_CODEC_ID_ADPCM_EA_MAXIS_XA, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_EA_MAXIS_XA},
    {AV_CODEC_ID_ADPCM_IMA_ISS, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_ISS},
    {AV_CODEC_ID_ADPCM_G722, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_G722},
    {AV_CODEC_ID_ADPCM_IMA_APC, Conf::IFormatCodecAudio::CODEC_ID_ADPCM_IMA_APC},
    {AV_CODEC_ID_ADPCM_VIMA, Conf::IFormatCodecAudio::CODEC_ID_VIMA},
    {AV_CODEC_ID_AMR_NB, Conf::IFormatCodecAudio::CODEC_ID_AMR_NB},
    {AV_CODEC_ID_AMR_WB, Conf::IFormatCodecAudio::CODEC_ID_AMR_WB},
    {AV_CODEC_ID_RA_144, Conf::IFormatCodecAudio::CODEC_ID_RA_144},
    {AV_CODEC_ID_RA_288, Conf::IFormatCodecAudio::CODEC_ID_RA_288},
    {AV_CODEC_ID_ROQ_DPCM, Conf::IFormatCodecAudio::CODEC_ID_ROQ_DPCM},
    {AV_CODEC_ID_INTERPLAY_DPCM, Conf::IFormatCodecAudio::CODEC_ID_INTERPLAY_DPCM},
    {AV_CODEC_ID_XAN_DPCM, Conf::IFormatCodecAudio::CODEC_ID_XAN_DPCM},
    {AV_CODEC_ID_SOL_DPCM, Conf::IFormatCodecAudio::CODEC_ID_SOL_DPCM},
    {AV_CODEC_ID_MP2, Conf::IFormatCodecAudio::CODEC_ID_MP2},
    {AV_CODEC_ID_MP3, Conf::IFormatCodecAudio::CODEC_ID_MP3},
    {AV_CODEC_ID_AAC, Conf::IFormatCodecAudio::CODEC_ID_AAC},
    {AV_CODEC_ID_AC3, Conf::IFormatCodecAudio::CODEC_ID_AC3},
    {AV_CODEC_ID_DTS, Conf::IFormatCodecAudio::CODEC_ID_DTS},
    {AV_CODEC_ID_VORBIS, Conf::IFormatCodecAudio::CODEC_ID_VORBIS},
    {AV_CODEC_ID_DVAUDIO, Conf::IFormatCodecAudio::CODEC_ID_DVAUDIO},
    {AV_CODEC_ID_WMAV1, Conf::IFormatCodecAudio::CODEC_ID_WMAV1},
    {AV_CODEC_ID_WMAV2, Conf::IFormatCodecAudio::CODEC_ID_WMAV2},
    {AV_CODEC_ID_MACE3, Conf::IFormatCodecAudio::CODEC_ID_MACE3},
    {AV_CODEC_ID_MACE6, Conf::IFormatCodecAudio::CODEC_ID_MACE6},
    {AV_CODEC_ID_VMDAUDIO, Conf::IFormatCodecAudio::CODEC_ID_VMDAUDIO},
    {AV_CODEC_ID_FLAC, Conf::IFormatCodecAudio::CODEC_ID_FLAC},
    {AV_CODEC_ID_MP3ADU, Conf::IFormatCodecAudio::CODEC_ID_MP3ADU},
    {AV_CODEC_ID_MP3ON4, Conf::IFormatCodecAudio::CODEC_ID_MP3ON4},
    {AV_CODEC_ID_SHORTEN, Conf::IFormatCodecAudio::CODEC_ID_SHORTEN},
    {AV_CODEC_ID_ALAC, Conf::IFormatCodecAudio::CODEC_ID_ALAC},
    {AV_CODEC_ID_WESTWOOD_SND1, Conf::IFormatCodecAudio::CODEC_ID_WESTWOOD_SND1},
    {AV_CODEC_ID_GSM, Conf::IFormatCodecAudio::CODEC_ID_GSM},
    {AV_CODEC_ID_QDM2, Conf::IFormatCodecAudio::CODEC_ID_QDM2},
    {AV_CODEC_ID_COOK, Conf::IFormatCodecAudio::CODEC_ID_COOK},
    {AV_CODEC_ID_TRUESPEECH, Conf::IFormatCodecAudio::CODEC_ID_TRUESPEECH},
    {AV_CODEC_ID_TTA, Conf::IFormatCodecAudio::CODEC_ID_TTA},
    {AV_CODEC_ID_SMACKAUDIO, Conf::IFormatCodecAudio::CODEC_ID_SMACKAUDIO},
    {AV_CODEC_ID_QCELP, Conf::IFormatCodecAudio::CODEC_ID_QCELP},
    {AV_CODEC_ID_WAVPACK, Conf::IFormatCodecAudio::CODEC_ID_WAVPACK},
    {AV_CODEC_ID_DSICINAUDIO, Conf::IFormatCodecAudio::CODEC_ID_DSICINAUDIO},
    {AV_CODEC_ID_IMC, Conf::IFormatCodecAudio::CODEC_ID_IMC},
    {AV_CODEC_ID_MUSEPACK7, Conf::IFormatCodecAudio::CODEC_ID_MUSEPACK7},
    {AV_CODEC_ID_MLP, Conf::IFormatCodecAudio::CODEC_ID_MLP},
    {AV_CODEC_ID_GSM_MS, Conf::IFormatCodecAudio::CODEC_ID_GSM_MS},
    {AV_CODEC_ID_ATRAC3, Conf::IFormatCodecAudio::CODEC_ID_ATRAC3},
    {AV_CODEC_ID_METASOUND, Conf::IFormatCodecAudio::CODEC_ID_METASOUND},
    {AV_CODEC_ID_APE, Conf::IFormatCodecAudio::CODEC_ID_APE},
    {AV_CODEC_ID_NELLYMOSER, Conf::IFormatCodecAudio::CODEC_ID_NELLYMOSER},
    {AV_CODEC_ID_MUSEPACK8, Conf::IFormatCodecAudio::CODEC_ID_MUSEPACK8},
    {AV_CODEC_ID_SPEEX, Conf::IFormatCodecAudio::CODEC_ID_SPEEX},
    {AV_CODEC_ID_WMAVOICE, Conf::IFormatCodecAudio::CODEC_ID_WMAVOICE},
    {AV_CODEC_ID_WMAPRO, Conf::IFormatCodecAudio::CODEC_ID_WMAPRO},
    {AV_CODEC_ID_WMALOSSLESS, Conf::IFormatCodecAudio::CODEC_ID_WMALOSSLESS},
    {AV_CODEC_ID_ATRAC3P, Conf::IFormatCodecAudio::CODEC_ID_ATRAC3P},
    {AV_CODEC_ID_EAC3, Conf::IFormatCodecAudio::CODEC_ID_EAC3},
    {AV_CODEC_ID_SIPR, Conf::IFormatCodecAudio::CODEC_ID_SIPR},
    {AV_CODEC_ID_MP1, Conf::IFormatCodecAudio::CODEC_ID_MP1},
    {AV_CODEC_ID_TWINVQ, Conf::IFormatCodecAudio::CODEC_ID_TWINVQ},
    {AV_CODEC_ID_TRUEHD, Conf::IFormatCodecAudio::CODEC_ID_TRUEHD},
    {AV_CODEC_ID_MP4ALS, Conf::IFormatCodecAudio::CODEC_ID_MP4ALS},
    {AV_CODEC_ID_ATRAC1, Conf::IFormatCodecAudio::CODEC_ID_ATRAC1},
    {AV_CODEC_ID_BINKAUDIO_RDFT, Conf::IFormatCodecAudio::CODEC_ID_BINKAUDIO_RDFT},
    {AV_CODEC_ID_BINKAUDIO_DCT, Conf::IFormatCodecAudio::CODEC_ID_BINKAUDIO_DCT},
    {AV_CODEC_ID_AAC_LATM, Conf::IFormatCodecAudio::CODEC_ID_AAC_LATM},
    {AV_CODEC_ID_QDMC, Conf::IFormatCodecAudio::CODEC_ID_QDMC},
    {AV_CODEC_ID_CELT, Conf::IFormatCodecAudio::CODEC_ID_CELT},
    {AV_CODEC_ID_G723_1, Conf::IFormatCodecAudio::CODEC_ID_G723_1},
    {AV_CODEC_ID_G729, Conf::IFormatCodecAudio::CODEC_ID_G729},
    {AV_CODEC_ID_8SVX_EXP, Conf::IFormatCodecAudio::CODEC_ID_8SVX_EXP},
    {AV_CODEC_ID_8SVX_FIB, Conf::IFormatCodecAudio::CODEC_ID_8SVX_FIB},
    {AV_CODEC_ID_BMV_AUDIO, Conf::IFormatCodecAudio::CODEC_ID_BMV_AUDIO},
    {AV_CODEC_ID_RALF, Conf::IFormatCodecAudio::CODEC_ID_RALF},
    {AV_CODEC_ID_IAC, Conf::IFormatCodecAudio::CODEC_ID_IAC},
    {AV_CODEC_ID_ILBC, Conf::IFormatCodecAudio::CODEC_ID_ILBC},
    {AV_CODEC_ID_FFWAVESYNTH, Conf::IFormatCodecAudio::CODEC_ID_FFWAVESYNTH},
    {AV_CODEC_ID_SONIC, Conf::IFormatCodecAudio::CODEC_ID_SONIC},
    {AV_CODEC_ID_SONIC_LS, Conf::IFormatCodecAudio::CODEC_ID_SONIC_LS},
    {AV_CODEC_ID_PAF_AUDIO, Conf::IFormatCodecAudio::CODEC_ID_PAF_AUDIO},
    {AV_CODEC_ID_OPUS, Conf::IFormatCodecAudio::CODEC_ID_OPUS},
    {AV_CODEC_ID_NONE, Conf::IFormatCodec::CODEC_ID_NONE},
};

// FFmpeg's STL and SUBVIEWER1 have no framework counterpart.
const std::pair<AVCodecID, std::string> g_subtitleCodecs[21] = {
    {AV_CODEC_ID_DVD_SUBTITLE, Conf::IFormatCodecSubtitle::CODEC_ID_DVD_SUBTITLE},
    {AV_CODEC_ID_DVB_SUBTITLE, Conf::IFormatCodecSubtitle::CODEC_ID_DVB_SUBTITLE},
    {AV_CODEC_ID_TEXT, Conf::IFormatCodecSubtitle::CODEC_ID_TEXT},
    {AV_CODEC_ID_XSUB, Conf::IFormatCodecSubtitle::CODEC_ID_XSUB},
    {AV_CODEC_ID_SSA, Conf::IFormatCodecSubtitle::CODEC_ID_SSA},
    {AV_CODEC_ID_MOV_TEXT, Conf::IFormatCodecSubtitle::CODEC_ID_MOV_TEXT},
    {AV_CODEC_ID_HDMV_PGS_SUBTITLE, Conf::IFormatCodecSubtitle::CODEC_ID_HDMV_PGS_SUBTITLE},
    {AV_CODEC_ID_DVB_TELETEXT, Conf::IFormatCodecSubtitle::CODEC_ID_DVB_TELETEXT},
    {AV_CODEC_ID_SRT, Conf::IFormatCodecSubtitle::CODEC_ID_SRT},
    {AV_CODEC_ID_MICRODVD, Conf::IFormatCodecSubtitle::CODEC_ID_MICRODVD},
    {AV_CODEC_ID_EIA_608, Conf::IFormatCodecSubtitle::CODEC_ID_EIA_608},
    {AV_CODEC_ID_JACOSUB, Conf::IFormatCodecSubtitle::CODEC_ID_JACOSUB},
    {AV_CODEC_ID_SAMI, Conf::IFormatCodecSubtitle::CODEC_ID_SAMI},
    {AV_CODEC_ID_REALTEXT, Conf::IFormatCodecSubtitle::CODEC_ID_REALTEXT},
    {AV_CODEC_ID_SUBVIEWER, Conf::IFormatCodecSubtitle::CODEC_ID_SUBVIEWER},
    {AV_CODEC_ID_SUBRIP, Conf::IFormatCodecSubtitle::CODEC_ID_SUBRIP},
    {AV_CODEC_ID_WEBVTT, Conf::IFormatCodecSubtitle::CODEC_ID_WEBVTT},
    {AV_CODEC_ID_MPL2, Conf::IFormatCodecSubtitle::CODEC_ID_MPL2},
    {AV_CODEC_ID_VPLAYER, Conf::IFormatCodecSubtitle::CODEC_ID_VPLAYER},
    {AV_CODEC_ID_PJS, Conf::IFormatCodecSubtitle::CODEC_ID_PJS},
    {AV_CODEC_ID_ASS, Conf::IFormatCodecSubtitle::CODEC_ID_ASS},
};

// Identifiers that are not video, audio or subtitle codecs: fonts, text-art formats, FFmpeg's
// probing and MPEG-2 transport stream pseudo codecs, metadata. They have a table of their own so
// that the three media maps stay free of them while the merged map can still name them. NONE is
// repeated here with the same text as in the video and audio tables, so it makes no difference
// which of the three rows survives the merge. The bound of 9 must follow the rows, as in the
// tables above.
const std::pair<AVCodecID, std::string> g_unknownCodecs[9] = {
    {AV_CODEC_ID_TTF, Conf::IFormatCodec::CODEC_ID_TTF},
    {AV_CODEC_ID_BINTEXT, Conf::IFormatCodec::CODEC_ID_BINTEXT},
    {AV_CODEC_ID_XBIN, Conf::IFormatCodec::CODEC_ID_XBIN},
    {AV_CODEC_ID_IDF, Conf::IFormatCodec::CODEC_ID_IDF},
    {AV_CODEC_ID_PROBE, Conf::IFormatCodec::CODEC_ID_PROBE},
    {AV_CODEC_ID_MPEG2TS, Conf::IFormatCodec::CODEC_ID_MPEG2TS},
    {AV_CODEC_ID_MPEG4SYSTEMS, Conf::IFormatCodec::CODEC_ID_MPEG4SYSTEMS},
    {AV_CODEC_ID_FFMETADATA, Conf::IFormatCodec::CODEC_ID_FFMETADATA},
    {AV_CODEC_ID_NONE, Conf::IFormatCodec::CODEC_ID_NONE},
};

namespace {

// Insert-if-absent in array order: a repeated identifier keeps its first text.
template <std::size_t N>
MapCodecs MapFromArray(const std::pair<AVCodecID, std::string> (&codecs)[N])
{
    // The bound N is deduced from the array reference, so the video table may gain or lose its
    // conditional AYUV row without a change here. Passing a pointer instead of the array would not
    // compile, which rules out a wrong length.
    MapCodecs map;
    // The loop covers the complete array, the NONE row included, because no row acts as a
    // terminator. Rows are taken by reference, and the string is copied once, when the map takes
    // the pair.
    for (const auto& codec : codecs) {
        // The result of insert is ignored on purpose, since a rejected duplicate is expected data.
        // AV_CODEC_ID_IFF_ILBM has two rows in the video table: the first enters the map with the
        // CODEC_ID_IFF_ILBM text and the second, CODEC_ID_IFF_BYTERUN1, is dropped. The map is
        // therefore smaller than the array, and swapping those two rows would change the text
        // reported for the identifier. Assigning through operator[] would let the later row win
        // instead.
        map.insert(codec);
    }
    return map;
}

}  // namespace

// The four category maps copy their strings out of the arrays, so each array must be defined above
// the map that reads it. Moving a map above its table would make it read strings that are not
// constructed yet. This map holds an entry for AV_CODEC_ID_NONE, so a lookup of NONE in it
// succeeds.
const MapCodecs g_mapVideoCodecs = MapFromArray(g_videoCodecs);
// Also has an entry for AV_CODEC_ID_NONE. A video identifier is absent here, so looking one up
// against this map ends in the exception even though the merged map knows it.
const MapCodecs g_mapAudioCodecs = MapFromArray(g_audioCodecs);
// Unlike the video and audio maps, this one has no NONE entry, because its table has no such row:
// asking it for AV_CODEC_ID_NONE throws. SSA and ASS are separate identifiers with separate rows,
// and the same goes for SRT and SUBRIP.
const MapCodecs g_mapSubtitleCodecs = MapFromArray(g_subtitleCodecs);
// Built like the other three, though no accessor below hands it out by itself. Its entries are
// reached through the merged map.
const MapCodecs g_mapUnknownCodecs = MapFromArray(g_unknownCodecs);
// The nesting sets the precedence for an identifier found in several categories: video first, then
// audio, then subtitle, then unknown, because concat favours its first argument at both levels.
// AV_CODEC_ID_NONE shows it: the video entry is kept and those from the audio and unknown maps are
// dropped. All four inputs have to be defined above this line, since an input initialised later
// would still be unconstructed when it is copied.
const MapCodecs g_mapCodecs =
    concat(concat(g_mapVideoCodecs, g_mapAudioCodecs), concat(g_mapSubtitleCodecs, g_mapUnknownCodecs));

namespace {

// Lookup index over the merged map, used by the functions below in place of a tree search or a
// walk. It has to stay below g_mapCodecs: its constructor receives that map, which must already be
// filled, and reverse destruction then removes the index before the map. It covers the merged map
// only, so lookups in a category map or in a map of the caller's own never go through it.
const details::CodecIndex g_codecIndex(g_mapCodecs);

}  // namespace

// Merges two maps into a new one and leaves both arguments unchanged. With first = {0: x, 1: y}
// and second = {1: z, 2: w} the result is {0: x, 1: y, 2: w}, so swapping the arguments changes
// the text of every shared identifier whose texts differ. An empty argument simply gives a copy of
// the other. The initialiser of g_mapCodecs calls this while the library loads, so the body must
// not depend on objects defined after that map.
MapCodecs concat(const MapCodecs& first, const MapCodecs& second)
{
    MapCodecs result;
    // The result is still empty at this point, so everything in the first map goes in. Running
    // this insert after the other one would hand precedence to the second map.
    result.insert(first.begin(), first.end());
    // std::map::insert leaves a present key alone, so `first` wins.
    result.insert(second.begin(), second.end());
    return result;
}

// Gives the framework text for an identifier, looking only in the map passed in. An absent
// identifier raises Conf::FormatException, so there is no empty or default text to test for.
// AV_CODEC_ID_NONE counts as a normal key: it yields the CODEC_ID_NONE text from the video, audio
// and merged maps. The result is a reference and not a copy, so a caller that supplies its own map
// must keep that map alive, with the entry in it, for as long as the text is used.
const std::string& AVCodecIDToTextID(AVCodecID id, const MapCodecs& map)
{
    // Null stands for "not found" on both lookup paths, which lets them share the single throw
    // below.
    const std::string* text = nullptr;
    // The test compares addresses, not contents. A copy of the merged map holds the same entries
    // yet takes the ordinary search, which is needed because the index knows nothing of changes
    // made to a copy. Built() guards calls that arrive while the library is loading, before the
    // index is ready; those use the map as well.
    if (&map == &g_mapCodecs && g_codecIndex.Built()) {
        text = g_codecIndex.Text(id);
    } else {
        // Uses find and not operator[]: the map is const, and a lookup must not create an entry
        // for an unknown identifier.
        const auto found = map.find(id);
        if (found != map.end()) text = &found->second;
    }
    // Reached with a null pointer from either path. The dereference after this block relies on
    // ThrowWithStack never returning.
    if (!text) {
        // The message carries the identifier as a number, because the missing text is the very
        // thing that was asked for. AV_CODEC_ID_AAC is 0x15002, so looking it up in the video map
        // reports "Provided codec id (#86018) is not found in list". The cast to int fixes how the
        // enumerator is printed.
        ThrowWithStack(Conf::FormatException() << TagDescription(
                           "Provided codec id (#" + std::to_string(static_cast<int>(id)) + ") is not found in list"),
                       FFWRAPPER_THROW_SITE);
    }
    return *text;
}

// The reverse lookup, from framework text to FFmpeg identifier. It does not fully invert
// AVCodecIDToTextID: AV_CODEC_ID_SSA gives the SSA text, but that text comes back as
// AV_CODEC_ID_ASS. Because this case is settled before the map is looked at, it succeeds even with
// a map that has no subtitles, such as the video one. Any other text must be present in the given
// map, otherwise Conf::FormatException is thrown. A returned AV_CODEC_ID_NONE means that the NONE
// text was matched, not that the lookup failed.
AVCodecID AVCodecIDFromTextID(const std::string& textId, const MapCodecs& map)
{
    // The framework's SSA text stands for FFmpeg's ASS codec, whatever the map.
    if (details::SameText(textId, Conf::IFormatCodecSubtitle::CODEC_ID_SSA)) return AV_CODEC_ID_ASS;
    // Points at a complete map entry, because the result needed here is the key and the text is
    // only what is searched for. It stays null when nothing matches.
    const MapCodecs::value_type* found = nullptr;
    // Same choice as in AVCodecIDToTextID: only the merged map object itself, once the index is
    // built, is answered by the index. Here it saves more, since the alternative is a linear walk
    // and not a tree search.
    if (&map == &g_mapCodecs && g_codecIndex.Built()) {
        found = g_codecIndex.Entry(textId);
    } else {
        // The map is keyed by identifier, so text lookup is a walk.
        for (const auto& entry : map) {
            // Texts are compared through SameText, as in the SSA test above, so both places apply
            // one rule of equality. Using a plain == in only one of them could make the two
            // disagree.
            if (details::SameText(entry.second, textId)) {
                // Taking the address is valid after the loop because entry is a reference to the
                // map's own element. If the loop variable were a copy, the pointer would dangle.
                found = &entry;
                // Stops at the first match in key order, so if two identifiers carried the same
                // text, the one that sorts first would be returned.
                break;
            }
        }
    }
    // Covers a miss in the index and a walk that ran to the end. As in the other direction, the
    // return below depends on the throw not coming back.
    if (!found) {
        // Quotes the text exactly as the caller passed it, so stray blanks or an empty string show
        // up between the quotes. The IFF_BYTERUN1 text can end here if it matches no other entry,
        // because its row was dropped when the video map was built.
        ThrowWithStack(Conf::FormatException()
                           << TagDescription("Provided codec textID ('" + textId + "') is not found in list"),
                       FFWRAPPER_THROW_SITE);
    }
    return found->first;
}

// Shorthand for the merged map, with the same result and the same exception as the two-argument
// function.
const std::string& CodecIDToTextID(AVCodecID id)
{
    // The found case without the call; the rest (a miss, or a lookup while
    // the library is still loading) as the general function answers it.
    if (const std::string* text = g_codecIndex.Text(id)) return *text;
    // After a true miss, the general function asks the index once more, again gets null and
    // throws, so the error text is written in one place. If the index is not built yet, the same
    // call searches g_mapCodecs instead and may still succeed.
    return AVCodecIDToTextID(id, g_mapCodecs);
}

// Shorthand for the merged map, so the text may belong to any category. The SSA rule applies here
// too, and an unknown text throws Conf::FormatException.
AVCodecID CodecIDFromTextID(const std::string& textId)
{
    // Passing g_mapCodecs itself, not a copy, is what makes the general function choose the index.
    return AVCodecIDFromTextID(textId, g_mapCodecs);
}

// Returns the shared map by reference, valid until the library's statics are destroyed. Code that
// lists the codecs will also meet the AV_CODEC_ID_NONE entry and should expect it.
// AV_CODEC_ID_IFF_ILBM appears once, with the text of its first row.
const MapCodecs& GetFFVideoCodecsMap()
{
    return g_mapVideoCodecs;
}

// Like the video map, this one includes AV_CODEC_ID_NONE, so a listing of audio codecs contains
// one entry that is not a codec.
const MapCodecs& GetFFAudioCodecsMap()
{
    return g_mapAudioCodecs;
}

// Holds no AV_CODEC_ID_NONE entry, so code that treats the three category maps alike cannot count
// on finding NONE in each of them.
const MapCodecs& GetFFSubtitleCodecsMap()
{
    return g_mapSubtitleCodecs;
}

// The merged map of all four categories, and the only accessor here through which the unknown
// category can be seen. Keep the result as a reference when passing it on to the lookup functions:
// "auto map = GetFFCodecsMap()" makes a copy with a different address, and lookups in that copy
// bypass the index, so each text lookup becomes a walk over the entries.
const MapCodecs& GetFFCodecsMap()
{
    return g_mapCodecs;
}

}  // namespace Kelbrin
