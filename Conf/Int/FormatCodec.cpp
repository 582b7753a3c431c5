// SPDX-License-Identifier: MIT
#include "Conf/Int/FormatCodec.h"

#include <utility>

namespace Kelbrin {
namespace Conf {

// Gives the codec setting keys and text identifiers their values and builds the description
// objects that carry them. A caller fills a Core::Property tree and passes it to a concrete class,
// which moves it down through its typed base into IFormatCodec. Media kind, pixel format, sample
// info, block alignment and extradata are kept beside the tree as separate constructor arguments.
// The constructors only store what they get, so matching the codec_id text to the chosen class and
// media kind is up to the caller. The strings are built during dynamic initialisation, so static
// initialisers in other source files cannot rely on them being ready.
const std::string IFormatCodec::TAG_CODEC_ID = "codec_id";
// Kept in the base class so that video, audio, subtitle and untyped descriptions share one key.
// Derived classes inherit the name, so IFormatCodecVideo::TAG_BITRATE is this same string.
const std::string IFormatCodec::TAG_BITRATE = "bitrate";
// The picture size exists only as tree entries under these keys. The pixel format, by contrast, is
// a constructor argument with its own getter, so filling the tree does not set it.
const std::string IFormatCodecVideo::TAG_WIDTH = "width";
const std::string IFormatCodecVideo::TAG_HEIGHT = "height";
// The text has an underscore that the constant's name lacks: ASPECTX becomes "aspect_x", not
// "aspectx". Code that derives keys by lowercasing names would miss these two entries.
const std::string IFormatCodecVideo::TAG_ASPECTX = "aspect_x";
const std::string IFormatCodecVideo::TAG_ASPECTY = "aspect_y";
// Differs from the audio key "bits_per_sample" only in its last word. The two are separate
// entries, and a reader of one does not see a value stored under the other.
const std::string IFormatCodecVideo::TAG_BITS_PER_PIXEL = "bits_per_pixel";
const std::string IFormatCodecAudio::TAG_BITS_PER_SAMPLE = "bits_per_sample";
// The audio constructor's blockAlignment argument is not written under this key or another one.
// Setting a frame size in the tree therefore leaves GetBlockAlignment() unchanged, and the reverse
// holds too.
const std::string IFormatCodecAudio::TAG_FRAME_SIZE = "frame_size";
const std::string IFormatCodecAudio::TAG_INITIAL_PADDING = "initial_padding";

// The one identifier without a "kind/" prefix. Code that splits an identifier at the slash finds
// none here, so test for this value before splitting.
const std::string IFormatCodec::CODEC_ID_NONE = "none";
// The "data/" group belongs to the base class because MediaKind has no data value and there is no
// typed class for it. Such a stream can be described with the plain FormatCodec, which accepts an
// arbitrary integer as its kind.
const std::string IFormatCodec::CODEC_ID_TTF = "data/ttf";
const std::string IFormatCodec::CODEC_ID_BINTEXT = "data/bintext";
const std::string IFormatCodec::CODEC_ID_XBIN = "data/xbin";
const std::string IFormatCodec::CODEC_ID_IDF = "data/idf";
// In FFmpeg's usage this marks a codec still to be identified, so it names no real format, much
// like "none". It does carry the "data/" prefix, so a check against "none" alone lets it through.
const std::string IFormatCodec::CODEC_ID_PROBE = "data/probe";
const std::string IFormatCodec::CODEC_ID_MPEG2TS = "data/mpeg2ts";
const std::string IFormatCodec::CODEC_ID_MPEG4SYSTEMS = "data/mpeg4systems";
const std::string IFormatCodec::CODEC_ID_FFMETADATA = "data/ffmetadata";

// Video identifiers are "video/" plus the constant's name after CODEC_ID_, in lower case:
// CODEC_ID_MPEG1VIDEO gives "video/mpeg1video". Keep to that pattern when adding one. The text is
// compared as an ordinary std::string, so case matters and "video/MPEG1VIDEO" would be a different
// value.
const std::string IFormatCodecVideo::CODEC_ID_MPEG1VIDEO = "video/mpeg1video";
const std::string IFormatCodecVideo::CODEC_ID_MPEG2VIDEO = "video/mpeg2video";
const std::string IFormatCodecVideo::CODEC_ID_H261 = "video/h261";
// Compare whole strings, not beginnings. "video/h263" is also the start of "video/h263p" and
// "video/h263i" further down, so a prefix test for plain H.263 would accept those two as well.
const std::string IFormatCodecVideo::CODEC_ID_H263 = "video/h263";
const std::string IFormatCodecVideo::CODEC_ID_RV10 = "video/rv10";
const std::string IFormatCodecVideo::CODEC_ID_RV20 = "video/rv20";
const std::string IFormatCodecVideo::CODEC_ID_MJPEG = "video/mjpeg";
const std::string IFormatCodecVideo::CODEC_ID_MJPEGB = "video/mjpegb";
// Lossless JPEG, not to be confused with JPEG-LS two entries below, which is a separate standard
// with its own bitstream. Neither can be swapped for "video/mjpeg".
const std::string IFormatCodecVideo::CODEC_ID_LJPEG = "video/ljpeg";
const std::string IFormatCodecVideo::CODEC_ID_SP5X = "video/sp5x";
const std::string IFormatCodecVideo::CODEC_ID_JPEGLS = "video/jpegls";
const std::string IFormatCodecVideo::CODEC_ID_MPEG4 = "video/mpeg4";
// Says only that the frames are uncompressed. How the bytes are laid out has to come from the
// pixel format held by IFormatCodecVideo, and the dimensions from the tree, so this identifier is
// not enough by itself to read a frame.
const std::string IFormatCodecVideo::CODEC_ID_RAWVIDEO = "video/rawvideo";
// The version is part of the text, which gives three unrelated strings as far as comparison goes.
// None of them equals "video/mpeg4", and code that handles the whole family has to list V1, V2 and
// V3 separately.
const std::string IFormatCodecVideo::CODEC_ID_MSMPEG4V1 = "video/msmpeg4v1";
const std::string IFormatCodecVideo::CODEC_ID_MSMPEG4V2 = "video/msmpeg4v2";
const std::string IFormatCodecVideo::CODEC_ID_MSMPEG4V3 = "video/msmpeg4v3";
const std::string IFormatCodecVideo::CODEC_ID_WMV1 = "video/wmv1";
const std::string IFormatCodecVideo::CODEC_ID_WMV2 = "video/wmv2";
const std::string IFormatCodecVideo::CODEC_ID_H263P = "video/h263p";
const std::string IFormatCodecVideo::CODEC_ID_H263I = "video/h263i";
const std::string IFormatCodecVideo::CODEC_ID_FLV1 = "video/flv1";
const std::string IFormatCodecVideo::CODEC_ID_SVQ1 = "video/svq1";
const std::string IFormatCodecVideo::CODEC_ID_SVQ3 = "video/svq3";
const std::string IFormatCodecVideo::CODEC_ID_DVVIDEO = "video/dvvideo";
const std::string IFormatCodecVideo::CODEC_ID_HUFFYUV = "video/huffyuv";
const std::string IFormatCodecVideo::CODEC_ID_CYUV = "video/cyuv";
const std::string IFormatCodecVideo::CODEC_ID_H264 = "video/h264";
// The same standard is widely called HEVC, and FFmpeg names it "hevc". Here the spelling is
// "h265", so a name taken from elsewhere needs mapping first: "video/hevc" matches no constant in
// this list.
const std::string IFormatCodecVideo::CODEC_ID_H265 = "video/h265";
const std::string IFormatCodecVideo::CODEC_ID_INDEO3 = "video/indeo3";
const std::string IFormatCodecVideo::CODEC_ID_VP3 = "video/vp3";
const std::string IFormatCodecVideo::CODEC_ID_THEORA = "video/theora";
const std::string IFormatCodecVideo::CODEC_ID_ASV1 = "video/asv1";
const std::string IFormatCodecVideo::CODEC_ID_ASV2 = "video/asv2";
const std::string IFormatCodecVideo::CODEC_ID_FFV1 = "video/ffv1";
const std::string IFormatCodecVideo::CODEC_ID_4XM = "video/4xm";
const std::string IFormatCodecVideo::CODEC_ID_VCR1 = "video/vcr1";
const std::string IFormatCodecVideo::CODEC_ID_CLJR = "video/cljr";
const std::string IFormatCodecVideo::CODEC_ID_MDEC = "video/mdec";
const std::string IFormatCodecVideo::CODEC_ID_ROQ = "video/roq";
const std::string IFormatCodecVideo::CODEC_ID_INTERPLAY_VIDEO = "video/interplay_video";
const std::string IFormatCodecVideo::CODEC_ID_XAN_WC3 = "video/xan_wc3";
const std::string IFormatCodecVideo::CODEC_ID_XAN_WC4 = "video/xan_wc4";
const std::string IFormatCodecVideo::CODEC_ID_RPZA = "video/rpza";
const std::string IFormatCodecVideo::CODEC_ID_CINEPAK = "video/cinepak";
const std::string IFormatCodecVideo::CODEC_ID_WS_VQA = "video/ws_vqa";
const std::string IFormatCodecVideo::CODEC_ID_MSRLE = "video/msrle";
const std::string IFormatCodecVideo::CODEC_ID_MSVIDEO1 = "video/msvideo1";
const std::string IFormatCodecVideo::CODEC_ID_IDCIN = "video/idcin";
const std::string IFormatCodecVideo::CODEC_ID_8BPS = "video/8bps";
const std::string IFormatCodecVideo::CODEC_ID_SMC = "video/smc";
const std::string IFormatCodecVideo::CODEC_ID_FLIC = "video/flic";
const std::string IFormatCodecVideo::CODEC_ID_TRUEMOTION1 = "video/truemotion1";
const std::string IFormatCodecVideo::CODEC_ID_VMDVIDEO = "video/vmdvideo";
const std::string IFormatCodecVideo::CODEC_ID_MSZH = "video/mszh";
const std::string IFormatCodecVideo::CODEC_ID_ZLIB = "video/zlib";
const std::string IFormatCodecVideo::CODEC_ID_QTRLE = "video/qtrle";
const std::string IFormatCodecVideo::CODEC_ID_SNOW = "video/snow";
const std::string IFormatCodecVideo::CODEC_ID_TSCC = "video/tscc";
const std::string IFormatCodecVideo::CODEC_ID_ULTI = "video/ulti";
const std::string IFormatCodecVideo::CODEC_ID_QDRAW = "video/qdraw";
const std::string IFormatCodecVideo::CODEC_ID_VIXL = "video/vixl";
const std::string IFormatCodecVideo::CODEC_ID_QPEG = "video/qpeg";
// Still image formats are filed under "video/" as well, since they are described by the same
// width, height and pixel format. This is one place where the identifiers part from MIME types,
// where PNG is "image/png". Do not hand these strings out as MIME types unconverted.
const std::string IFormatCodecVideo::CODEC_ID_PNG = "video/png";
const std::string IFormatCodecVideo::CODEC_ID_APNG = "video/apng";
const std::string IFormatCodecVideo::CODEC_ID_PPM = "video/ppm";
const std::string IFormatCodecVideo::CODEC_ID_PBM = "video/pbm";
const std::string IFormatCodecVideo::CODEC_ID_PGM = "video/pgm";
const std::string IFormatCodecVideo::CODEC_ID_PGMYUV = "video/pgmyuv";
const std::string IFormatCodecVideo::CODEC_ID_PAM = "video/pam";
const std::string IFormatCodecVideo::CODEC_ID_FFVHUFF = "video/ffvhuff";
const std::string IFormatCodecVideo::CODEC_ID_RV30 = "video/rv30";
const std::string IFormatCodecVideo::CODEC_ID_RV40 = "video/rv40";
// VC-1 and WMV3 are closely related but have separate identifiers, and the image variants
// "video/wmv3image" and "video/vc1image" add two more. A handler meant for the family has to test
// for each string it supports.
const std::string IFormatCodecVideo::CODEC_ID_VC1 = "video/vc1";
const std::string IFormatCodecVideo::CODEC_ID_WMV3 = "video/wmv3";
const std::string IFormatCodecVideo::CODEC_ID_LOCO = "video/loco";
const std::string IFormatCodecVideo::CODEC_ID_WNV1 = "video/wnv1";
const std::string IFormatCodecVideo::CODEC_ID_AASC = "video/aasc";
const std::string IFormatCodecVideo::CODEC_ID_INDEO2 = "video/indeo2";
const std::string IFormatCodecVideo::CODEC_ID_FRAPS = "video/fraps";
const std::string IFormatCodecVideo::CODEC_ID_TRUEMOTION2 = "video/truemotion2";
const std::string IFormatCodecVideo::CODEC_ID_BMP = "video/bmp";
const std::string IFormatCodecVideo::CODEC_ID_CSCD = "video/cscd";
const std::string IFormatCodecVideo::CODEC_ID_MMVIDEO = "video/mmvideo";
const std::string IFormatCodecVideo::CODEC_ID_ZMBV = "video/zmbv";
// A substring search for "avs" would also hit "video/cavs" a few entries down. As with the other
// near-identical names, only a full comparison tells them apart.
const std::string IFormatCodecVideo::CODEC_ID_AVS = "video/avs";
const std::string IFormatCodecVideo::CODEC_ID_SMACKVIDEO = "video/smackvideo";
const std::string IFormatCodecVideo::CODEC_ID_NUV = "video/nuv";
const std::string IFormatCodecVideo::CODEC_ID_KMVC = "video/kmvc";
const std::string IFormatCodecVideo::CODEC_ID_FLASHSV = "video/flashsv";
const std::string IFormatCodecVideo::CODEC_ID_CAVS = "video/cavs";
const std::string IFormatCodecVideo::CODEC_ID_JPEG2000 = "video/jpeg2000";
const std::string IFormatCodecVideo::CODEC_ID_VMNC = "video/vmnc";
const std::string IFormatCodecVideo::CODEC_ID_VP5 = "video/vp5";
// Three identifiers begin with this text: "video/vp6", "video/vp6f" and, further down,
// "video/vp6a". Equality with "video/vp6" covers only the first of them.
const std::string IFormatCodecVideo::CODEC_ID_VP6 = "video/vp6";
const std::string IFormatCodecVideo::CODEC_ID_VP6F = "video/vp6f";
const std::string IFormatCodecVideo::CODEC_ID_TARGA = "video/targa";
const std::string IFormatCodecVideo::CODEC_ID_DSICINVIDEO = "video/dsicinvideo";
const std::string IFormatCodecVideo::CODEC_ID_TIERTEXSEQVIDEO = "video/tiertexseqvideo";
const std::string IFormatCodecVideo::CODEC_ID_TIFF = "video/tiff";
const std::string IFormatCodecVideo::CODEC_ID_GIF = "video/gif";
const std::string IFormatCodecVideo::CODEC_ID_DXA = "video/dxa";
const std::string IFormatCodecVideo::CODEC_ID_DNXHD = "video/dnxhd";
const std::string IFormatCodecVideo::CODEC_ID_THP = "video/thp";
const std::string IFormatCodecVideo::CODEC_ID_SGI = "video/sgi";
const std::string IFormatCodecVideo::CODEC_ID_C93 = "video/c93";
const std::string IFormatCodecVideo::CODEC_ID_BETHSOFTVID = "video/bethsoftvid";
const std::string IFormatCodecVideo::CODEC_ID_PTX = "video/ptx";
const std::string IFormatCodecVideo::CODEC_ID_TXD = "video/txd";
const std::string IFormatCodecVideo::CODEC_ID_VP6A = "video/vp6a";
const std::string IFormatCodecVideo::CODEC_ID_AMV = "video/amv";
const std::string IFormatCodecVideo::CODEC_ID_VB = "video/vb";
const std::string IFormatCodecVideo::CODEC_ID_PCX = "video/pcx";
const std::string IFormatCodecVideo::CODEC_ID_SUNRAST = "video/sunrast";
const std::string IFormatCodecVideo::CODEC_ID_INDEO4 = "video/indeo4";
const std::string IFormatCodecVideo::CODEC_ID_INDEO5 = "video/indeo5";
const std::string IFormatCodecVideo::CODEC_ID_MIMIC = "video/mimic";
const std::string IFormatCodecVideo::CODEC_ID_RL2 = "video/rl2";
const std::string IFormatCodecVideo::CODEC_ID_ESCAPE124 = "video/escape124";
const std::string IFormatCodecVideo::CODEC_ID_DIRAC = "video/dirac";
const std::string IFormatCodecVideo::CODEC_ID_BFI = "video/bfi";
const std::string IFormatCodecVideo::CODEC_ID_CMV = "video/cmv";
const std::string IFormatCodecVideo::CODEC_ID_MOTIONPIXELS = "video/motionpixels";
const std::string IFormatCodecVideo::CODEC_ID_TGV = "video/tgv";
const std::string IFormatCodecVideo::CODEC_ID_TGQ = "video/tgq";
const std::string IFormatCodecVideo::CODEC_ID_TQI = "video/tqi";
const std::string IFormatCodecVideo::CODEC_ID_AURA = "video/aura";
const std::string IFormatCodecVideo::CODEC_ID_AURA2 = "video/aura2";
const std::string IFormatCodecVideo::CODEC_ID_V210X = "video/v210x";
const std::string IFormatCodecVideo::CODEC_ID_TMV = "video/tmv";
// Uncompressed 10-bit 4:2:2 video in a packed layout of its own. A test for uncompressed video
// that looks only for "video/rawvideo" misses it, along with similar packed formats such as
// "video/v410". "video/v210x" is a different value.
const std::string IFormatCodecVideo::CODEC_ID_V210 = "video/v210";
const std::string IFormatCodecVideo::CODEC_ID_DPX = "video/dpx";
const std::string IFormatCodecVideo::CODEC_ID_MAD = "video/mad";
const std::string IFormatCodecVideo::CODEC_ID_FRWU = "video/frwu";
const std::string IFormatCodecVideo::CODEC_ID_FLASHSV2 = "video/flashsv2";
const std::string IFormatCodecVideo::CODEC_ID_CDGRAPHICS = "video/cdgraphics";
const std::string IFormatCodecVideo::CODEC_ID_R210 = "video/r210";
const std::string IFormatCodecVideo::CODEC_ID_ANM = "video/anm";
const std::string IFormatCodecVideo::CODEC_ID_BINKVIDEO = "video/binkvideo";
const std::string IFormatCodecVideo::CODEC_ID_IFF_ILBM = "video/iff_ilbm";
const std::string IFormatCodecVideo::CODEC_ID_IFF_BYTERUN1 = "video/iff_byterun1";
const std::string IFormatCodecVideo::CODEC_ID_KGV1 = "video/kgv1";
const std::string IFormatCodecVideo::CODEC_ID_YOP = "video/yop";
const std::string IFormatCodecVideo::CODEC_ID_VP8 = "video/vp8";
const std::string IFormatCodecVideo::CODEC_ID_PICTOR = "video/pictor";
const std::string IFormatCodecVideo::CODEC_ID_ANSI = "video/ansi";
const std::string IFormatCodecVideo::CODEC_ID_A64_MULTI = "video/a64_multi";
const std::string IFormatCodecVideo::CODEC_ID_A64_MULTI5 = "video/a64_multi5";
const std::string IFormatCodecVideo::CODEC_ID_R10K = "video/r10k";
const std::string IFormatCodecVideo::CODEC_ID_MXPEG = "video/mxpeg";
const std::string IFormatCodecVideo::CODEC_ID_LAGARITH = "video/lagarith";
const std::string IFormatCodecVideo::CODEC_ID_PRORES = "video/prores";
const std::string IFormatCodecVideo::CODEC_ID_JV = "video/jv";
const std::string IFormatCodecVideo::CODEC_ID_DFA = "video/dfa";
const std::string IFormatCodecVideo::CODEC_ID_WMV3IMAGE = "video/wmv3image";
const std::string IFormatCodecVideo::CODEC_ID_VC1IMAGE = "video/vc1image";
const std::string IFormatCodecVideo::CODEC_ID_UTVIDEO = "video/utvideo";
const std::string IFormatCodecVideo::CODEC_ID_BMV_VIDEO = "video/bmv_video";
const std::string IFormatCodecVideo::CODEC_ID_VBLE = "video/vble";
const std::string IFormatCodecVideo::CODEC_ID_DXTORY = "video/dxtory";
const std::string IFormatCodecVideo::CODEC_ID_V410 = "video/v410";
const std::string IFormatCodecVideo::CODEC_ID_XWD = "video/xwd";
const std::string IFormatCodecVideo::CODEC_ID_CDXL = "video/cdxl";
const std::string IFormatCodecVideo::CODEC_ID_XBM = "video/xbm";
const std::string IFormatCodecVideo::CODEC_ID_ZEROCODEC = "video/zerocodec";
const std::string IFormatCodecVideo::CODEC_ID_MSS1 = "video/mss1";
const std::string IFormatCodecVideo::CODEC_ID_MSA1 = "video/msa1";
const std::string IFormatCodecVideo::CODEC_ID_TSCC2 = "video/tscc2";
const std::string IFormatCodecVideo::CODEC_ID_MTS2 = "video/mts2";
const std::string IFormatCodecVideo::CODEC_ID_CLLC = "video/cllc";
const std::string IFormatCodecVideo::CODEC_ID_MSS2 = "video/mss2";
const std::string IFormatCodecVideo::CODEC_ID_VP9 = "video/vp9";
const std::string IFormatCodecVideo::CODEC_ID_AIC = "video/aic";
const std::string IFormatCodecVideo::CODEC_ID_PIX = "video/pix";
const std::string IFormatCodecVideo::CODEC_ID_Y41P = "video/y41p";
const std::string IFormatCodecVideo::CODEC_ID_ESCAPE130 = "video/escape130";
const std::string IFormatCodecVideo::CODEC_ID_EXR = "video/exr";
const std::string IFormatCodecVideo::CODEC_ID_AVRP = "video/avrp";
const std::string IFormatCodecVideo::CODEC_ID_G2M = "video/g2m";
const std::string IFormatCodecVideo::CODEC_ID_AVUI = "video/avui";
const std::string IFormatCodecVideo::CODEC_ID_AYUV = "video/ayuv";
const std::string IFormatCodecVideo::CODEC_ID_V308 = "video/v308";
const std::string IFormatCodecVideo::CODEC_ID_V408 = "video/v408";
const std::string IFormatCodecVideo::CODEC_ID_YUV4 = "video/yuv4";
const std::string IFormatCodecVideo::CODEC_ID_SANM = "video/sanm";
const std::string IFormatCodecVideo::CODEC_ID_PAF_VIDEO = "video/paf_video";
const std::string IFormatCodecVideo::CODEC_ID_AVRN = "video/avrn";
const std::string IFormatCodecVideo::CODEC_ID_CPIA = "video/cpia";
const std::string IFormatCodecVideo::CODEC_ID_WEBP = "video/webp";
const std::string IFormatCodecVideo::CODEC_ID_CFHD = "video/cfhd";
const std::string IFormatCodecVideo::CODEC_ID_AV1 = "video/av1";
// The list is not sorted by name or number: VP7 comes after AV1, far from VP6 and VP8. Look for an
// existing entry by name before adding one. The position has no effect on the value, because these
// are strings and not numbered enumerators.
const std::string IFormatCodecVideo::CODEC_ID_VP7 = "video/vp7";
const std::string IFormatCodecVideo::CODEC_ID_HAP = "video/hap";

// The linear PCM names spell out the sample layout: s or u for signed or unsigned, the width in
// bits, then le or be for the byte order. In s16le the sample value 1 is stored as the bytes 01
// 00, and in s16be as 00 01, so choosing the wrong one gives noise instead of an error.
const std::string IFormatCodecAudio::CODEC_ID_PCM_S16LE = "audio/pcm_s16le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_S16BE = "audio/pcm_s16be";
const std::string IFormatCodecAudio::CODEC_ID_PCM_U16LE = "audio/pcm_u16le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_U16BE = "audio/pcm_u16be";
// The 8-bit names have no le or be ending, because a single byte has no byte order. Code that
// builds a name from sign, width and order has to drop the last part when the width is 8.
const std::string IFormatCodecAudio::CODEC_ID_PCM_S8 = "audio/pcm_s8";
const std::string IFormatCodecAudio::CODEC_ID_PCM_U8 = "audio/pcm_u8";
// Mu-law and A-law store logarithmically companded 8-bit codes. The "pcm_" in the name therefore
// does not mean linear samples: they have to be expanded before mixing or scaling.
const std::string IFormatCodecAudio::CODEC_ID_PCM_MULAW = "audio/pcm_mulaw";
const std::string IFormatCodecAudio::CODEC_ID_PCM_ALAW = "audio/pcm_alaw";
const std::string IFormatCodecAudio::CODEC_ID_PCM_S32LE = "audio/pcm_s32le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_S32BE = "audio/pcm_s32be";
const std::string IFormatCodecAudio::CODEC_ID_PCM_U32LE = "audio/pcm_u32le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_U32BE = "audio/pcm_u32be";
const std::string IFormatCodecAudio::CODEC_ID_PCM_S24LE = "audio/pcm_s24le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_S24BE = "audio/pcm_s24be";
const std::string IFormatCodecAudio::CODEC_ID_PCM_U24LE = "audio/pcm_u24le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_U24BE = "audio/pcm_u24be";
const std::string IFormatCodecAudio::CODEC_ID_PCM_S24DAUD = "audio/pcm_s24daud";
const std::string IFormatCodecAudio::CODEC_ID_PCM_ZORK = "audio/pcm_zork";
// Planar data keeps the channels apart, while the plain form interleaves them. Two stereo frames
// are L L R R here and L R L R under "audio/pcm_s16le". The shorter name is a prefix of this one,
// so a prefix test would mix the two layouts.
const std::string IFormatCodecAudio::CODEC_ID_PCM_S16LE_PLANAR = "audio/pcm_s16le_planar";
const std::string IFormatCodecAudio::CODEC_ID_PCM_DVD = "audio/pcm_dvd";
// The floating-point entries list big endian first, the other way round from the 16-, 24- and
// 32-bit integer entries above. Pick them by name, not by their place in the list.
const std::string IFormatCodecAudio::CODEC_ID_PCM_F32BE = "audio/pcm_f32be";
const std::string IFormatCodecAudio::CODEC_ID_PCM_F32LE = "audio/pcm_f32le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_F64BE = "audio/pcm_f64be";
const std::string IFormatCodecAudio::CODEC_ID_PCM_F64LE = "audio/pcm_f64le";
const std::string IFormatCodecAudio::CODEC_ID_PCM_BLURAY = "audio/pcm_bluray";
const std::string IFormatCodecAudio::CODEC_ID_PCM_LXF = "audio/pcm_lxf";
// Carries PCM samples in SMPTE 302M packing but has no "pcm_" in its text. A check for that prefix
// does not recognise it, and its payload cannot be read as plain linear samples.
const std::string IFormatCodecAudio::CODEC_ID_S302M = "audio/s302m";
const std::string IFormatCodecAudio::CODEC_ID_PCM_S8_PLANAR = "audio/pcm_s8_planar";
// The ADPCM variants share a principle, coding differences between samples in a few bits, but
// differ in block layout and step tables. The full name is needed to choose a decoder, and
// "adpcm_ima" alone is not enough.
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_QT = "audio/adpcm_ima_qt";
// WAV-style ADPCM is cut into blocks that each restart the predictor, and a decoder needs the
// block size to find those starts. That size goes in the blockAlignment argument of the audio
// constructor, where 0 means it was not given.
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_WAV = "audio/adpcm_ima_wav";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_DK3 = "audio/adpcm_ima_dk3";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_DK4 = "audio/adpcm_ima_dk4";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_WS = "audio/adpcm_ima_ws";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_SMJPEG = "audio/adpcm_ima_smjpeg";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_MS = "audio/adpcm_ms";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_4XM = "audio/adpcm_4xm";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_XA = "audio/adpcm_xa";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_ADX = "audio/adpcm_adx";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_EA = "audio/adpcm_ea";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_G726 = "audio/adpcm_g726";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_CT = "audio/adpcm_ct";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_SWF = "audio/adpcm_swf";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_YAMAHA = "audio/adpcm_yamaha";
// This trio runs downwards, 4 then 3 then 2, so arithmetic on the position would give the wrong
// variant.
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_SBPRO_4 = "audio/adpcm_sbpro_4";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_SBPRO_3 = "audio/adpcm_sbpro_3";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_SBPRO_2 = "audio/adpcm_sbpro_2";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_THP = "audio/adpcm_thp";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_AMV = "audio/adpcm_ima_amv";
// Listed as R1, R3, R2. Take care when adding a neighbour or copying the block, since the middle
// line is not the middle number.
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_EA_R1 = "audio/adpcm_ea_r1";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_EA_R3 = "audio/adpcm_ea_r3";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_EA_R2 = "audio/adpcm_ea_r2";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_EA_SEAD = "audio/adpcm_ima_ea_sead";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_EA_EACS = "audio/adpcm_ima_ea_eacs";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_EA_XAS = "audio/adpcm_ea_xas";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_EA_MAXIS_XA = "audio/adpcm_ea_maxis_xa";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_ISS = "audio/adpcm_ima_iss";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_G722 = "audio/adpcm_g722";
const std::string IFormatCodecAudio::CODEC_ID_ADPCM_IMA_APC = "audio/adpcm_ima_apc";
const std::string IFormatCodecAudio::CODEC_ID_VIMA = "audio/vima";
const std::string IFormatCodecAudio::CODEC_ID_AMR_NB = "audio/amr_nb";
const std::string IFormatCodecAudio::CODEC_ID_AMR_WB = "audio/amr_wb";
const std::string IFormatCodecAudio::CODEC_ID_RA_144 = "audio/ra_144";
const std::string IFormatCodecAudio::CODEC_ID_RA_288 = "audio/ra_288";
// Some formats have an audio and a video identifier that must not be mixed up: this one goes with
// "video/roq", just as "audio/interplay_dpcm" goes with "video/interplay_video". A file with both
// streams needs two descriptions.
const std::string IFormatCodecAudio::CODEC_ID_ROQ_DPCM = "audio/roq_dpcm";
const std::string IFormatCodecAudio::CODEC_ID_INTERPLAY_DPCM = "audio/interplay_dpcm";
const std::string IFormatCodecAudio::CODEC_ID_XAN_DPCM = "audio/xan_dpcm";
const std::string IFormatCodecAudio::CODEC_ID_SOL_DPCM = "audio/sol_dpcm";
const std::string IFormatCodecAudio::CODEC_ID_MP2 = "audio/mp2";
// The registered MIME type for MP3 is "audio/mpeg", which matches nothing here. MPEG audio is
// split by layer into mp1, mp2 and mp3, and mp1 stands much further down the list.
const std::string IFormatCodecAudio::CODEC_ID_MP3 = "audio/mp3";
// Raw AAC packets carry no stream configuration, so a decoder normally needs the
// AudioSpecificConfig, and the place for it is the description's extradata. "audio/aac_latm" is
// the same coding in a transport framing that can carry the configuration itself, so it has its
// own identifier.
const std::string IFormatCodecAudio::CODEC_ID_AAC = "audio/aac";
const std::string IFormatCodecAudio::CODEC_ID_AC3 = "audio/ac3";
const std::string IFormatCodecAudio::CODEC_ID_DTS = "audio/dts";
const std::string IFormatCodecAudio::CODEC_ID_VORBIS = "audio/vorbis";
const std::string IFormatCodecAudio::CODEC_ID_DVAUDIO = "audio/dvaudio";
const std::string IFormatCodecAudio::CODEC_ID_WMAV1 = "audio/wmav1";
const std::string IFormatCodecAudio::CODEC_ID_WMAV2 = "audio/wmav2";
const std::string IFormatCodecAudio::CODEC_ID_MACE3 = "audio/mace3";
const std::string IFormatCodecAudio::CODEC_ID_MACE6 = "audio/mace6";
const std::string IFormatCodecAudio::CODEC_ID_VMDAUDIO = "audio/vmdaudio";
const std::string IFormatCodecAudio::CODEC_ID_FLAC = "audio/flac";
const std::string IFormatCodecAudio::CODEC_ID_MP3ADU = "audio/mp3adu";
const std::string IFormatCodecAudio::CODEC_ID_MP3ON4 = "audio/mp3on4";
const std::string IFormatCodecAudio::CODEC_ID_SHORTEN = "audio/shorten";
const std::string IFormatCodecAudio::CODEC_ID_ALAC = "audio/alac";
const std::string IFormatCodecAudio::CODEC_ID_WESTWOOD_SND1 = "audio/westwood_snd1";
const std::string IFormatCodecAudio::CODEC_ID_GSM = "audio/gsm";
const std::string IFormatCodecAudio::CODEC_ID_QDM2 = "audio/qdm2";
const std::string IFormatCodecAudio::CODEC_ID_COOK = "audio/cook";
const std::string IFormatCodecAudio::CODEC_ID_TRUESPEECH = "audio/truespeech";
const std::string IFormatCodecAudio::CODEC_ID_TTA = "audio/tta";
const std::string IFormatCodecAudio::CODEC_ID_SMACKAUDIO = "audio/smackaudio";
const std::string IFormatCodecAudio::CODEC_ID_QCELP = "audio/qcelp";
const std::string IFormatCodecAudio::CODEC_ID_WAVPACK = "audio/wavpack";
const std::string IFormatCodecAudio::CODEC_ID_DSICINAUDIO = "audio/dsicinaudio";
const std::string IFormatCodecAudio::CODEC_ID_IMC = "audio/imc";
// Musepack stream versions 7 and 8 have separate identifiers because their bitstreams are not
// compatible. There is no plain "audio/musepack" to fall back on.
const std::string IFormatCodecAudio::CODEC_ID_MUSEPACK7 = "audio/musepack7";
const std::string IFormatCodecAudio::CODEC_ID_MLP = "audio/mlp";
const std::string IFormatCodecAudio::CODEC_ID_GSM_MS = "audio/gsm_ms";
const std::string IFormatCodecAudio::CODEC_ID_ATRAC3 = "audio/atrac3";
const std::string IFormatCodecAudio::CODEC_ID_METASOUND = "audio/metasound";
const std::string IFormatCodecAudio::CODEC_ID_APE = "audio/ape";
const std::string IFormatCodecAudio::CODEC_ID_NELLYMOSER = "audio/nellymoser";
const std::string IFormatCodecAudio::CODEC_ID_MUSEPACK8 = "audio/musepack8";
const std::string IFormatCodecAudio::CODEC_ID_SPEEX = "audio/speex";
const std::string IFormatCodecAudio::CODEC_ID_WMAVOICE = "audio/wmavoice";
const std::string IFormatCodecAudio::CODEC_ID_WMAPRO = "audio/wmapro";
const std::string IFormatCodecAudio::CODEC_ID_WMALOSSLESS = "audio/wmalossless";
const std::string IFormatCodecAudio::CODEC_ID_ATRAC3P = "audio/atrac3p";
const std::string IFormatCodecAudio::CODEC_ID_EAC3 = "audio/eac3";
const std::string IFormatCodecAudio::CODEC_ID_SIPR = "audio/sipr";
const std::string IFormatCodecAudio::CODEC_ID_MP1 = "audio/mp1";
const std::string IFormatCodecAudio::CODEC_ID_TWINVQ = "audio/twinvq";
const std::string IFormatCodecAudio::CODEC_ID_TRUEHD = "audio/truehd";
const std::string IFormatCodecAudio::CODEC_ID_MP4ALS = "audio/mp4als";
const std::string IFormatCodecAudio::CODEC_ID_ATRAC1 = "audio/atrac1";
const std::string IFormatCodecAudio::CODEC_ID_BINKAUDIO_RDFT = "audio/binkaudio_rdft";
const std::string IFormatCodecAudio::CODEC_ID_BINKAUDIO_DCT = "audio/binkaudio_dct";
const std::string IFormatCodecAudio::CODEC_ID_AAC_LATM = "audio/aac_latm";
const std::string IFormatCodecAudio::CODEC_ID_QDMC = "audio/qdmc";
const std::string IFormatCodecAudio::CODEC_ID_CELT = "audio/celt";
// The underscore stands for the dot in G.723.1. A standard's name has to be rewritten this way
// before it is looked up.
const std::string IFormatCodecAudio::CODEC_ID_G723_1 = "audio/g723_1";
const std::string IFormatCodecAudio::CODEC_ID_G729 = "audio/g729";
const std::string IFormatCodecAudio::CODEC_ID_8SVX_EXP = "audio/8svx_exp";
const std::string IFormatCodecAudio::CODEC_ID_8SVX_FIB = "audio/8svx_fib";
const std::string IFormatCodecAudio::CODEC_ID_BMV_AUDIO = "audio/bmv_audio";
const std::string IFormatCodecAudio::CODEC_ID_RALF = "audio/ralf";
const std::string IFormatCodecAudio::CODEC_ID_IAC = "audio/iac";
const std::string IFormatCodecAudio::CODEC_ID_ILBC = "audio/ilbc";
const std::string IFormatCodecAudio::CODEC_ID_FFWAVESYNTH = "audio/ffwavesynth";
const std::string IFormatCodecAudio::CODEC_ID_SONIC = "audio/sonic";
const std::string IFormatCodecAudio::CODEC_ID_SONIC_LS = "audio/sonic_ls";
const std::string IFormatCodecAudio::CODEC_ID_PAF_AUDIO = "audio/paf_audio";
const std::string IFormatCodecAudio::CODEC_ID_OPUS = "audio/opus";

// Bitmap and text subtitle formats share the "subtitle/" prefix, so the identifier does not show
// which of the two subtitle media kinds applies. The kind is passed to the FormatCodecSubtitle
// constructor and is not derived from this text.
const std::string IFormatCodecSubtitle::CODEC_ID_DVD_SUBTITLE = "subtitle/dvd_subtitle";
const std::string IFormatCodecSubtitle::CODEC_ID_DVB_SUBTITLE = "subtitle/dvb_subtitle";
const std::string IFormatCodecSubtitle::CODEC_ID_TEXT = "subtitle/text";
const std::string IFormatCodecSubtitle::CODEC_ID_XSUB = "subtitle/xsub";
// SSA and its successor ASS have one string each, "subtitle/ssa" here and "subtitle/ass" at the
// end of the list. Code that treats them alike has to compare against both.
const std::string IFormatCodecSubtitle::CODEC_ID_SSA = "subtitle/ssa";
const std::string IFormatCodecSubtitle::CODEC_ID_MOV_TEXT = "subtitle/mov_text";
const std::string IFormatCodecSubtitle::CODEC_ID_HDMV_PGS_SUBTITLE = "subtitle/hdmv_pgs_subtitle";
const std::string IFormatCodecSubtitle::CODEC_ID_DVB_TELETEXT = "subtitle/dvb_teletext";
// "subtitle/srt" and "subtitle/subrip" are both defined although the names are commonly used for
// the same format. Nothing here folds one into the other, so accept both when matching.
const std::string IFormatCodecSubtitle::CODEC_ID_SRT = "subtitle/srt";
const std::string IFormatCodecSubtitle::CODEC_ID_MICRODVD = "subtitle/microdvd";
const std::string IFormatCodecSubtitle::CODEC_ID_EIA_608 = "subtitle/eia_608";
const std::string IFormatCodecSubtitle::CODEC_ID_JACOSUB = "subtitle/jacosub";
const std::string IFormatCodecSubtitle::CODEC_ID_SAMI = "subtitle/sami";
const std::string IFormatCodecSubtitle::CODEC_ID_REALTEXT = "subtitle/realtext";
const std::string IFormatCodecSubtitle::CODEC_ID_SUBVIEWER = "subtitle/subviewer";
const std::string IFormatCodecSubtitle::CODEC_ID_SUBRIP = "subtitle/subrip";
const std::string IFormatCodecSubtitle::CODEC_ID_WEBVTT = "subtitle/webvtt";
const std::string IFormatCodecSubtitle::CODEC_ID_MPL2 = "subtitle/mpl2";
const std::string IFormatCodecSubtitle::CODEC_ID_VPLAYER = "subtitle/vplayer";
const std::string IFormatCodecSubtitle::CODEC_ID_PJS = "subtitle/pjs";
const std::string IFormatCodecSubtitle::CODEC_ID_ASS = "subtitle/ass";

// The tree is taken by value and moved into place. A caller that is done with its tree can move it
// in and avoid a copy, while one that passes an lvalue keeps its own. No key is added or checked,
// so an empty tree gives a description without a codec_id.
IFormatCodec::IFormatCodec(Core::Property properties) : m_properties(std::move(properties)) {}
// Defined here, not in the header, so the code that destroys the tree is generated once. It is
// also the first virtual function that is neither pure nor inline, which makes GCC and Clang emit
// the class's vtable with this file.
IFormatCodec::~IFormatCodec() = default;

// The base is initialised first and takes the tree, so `properties` is in a moved-from state
// afterwards. Code added to the body should read GetProperties() instead of the parameter.
IFormatCodecVideo::IFormatCodecVideo(Core::Property properties, PixFmt pixelFormat)
    : IFormatCodec(std::move(properties)), m_pixelFormat(pixelFormat)
{
}
IFormatCodecVideo::~IFormatCodecVideo() = default;

// The sample info is copied, so the caller's object may go away once this returns. Neither it nor
// the block alignment is compared with the tree: a "bits_per_sample" entry that disagrees with
// `info` is kept as it is.
IFormatCodecAudio::IFormatCodecAudio(Core::Property properties, const SampleInfo& info, int blockAlignment)
    : IFormatCodec(std::move(properties)), m_sampleInfo(info), m_blockAlignment(blockAlignment)
{
}
IFormatCodecAudio::~IFormatCodecAudio() = default;

// Adds no state to the base. The class exists to give subtitle descriptions a type of their own
// and a scope for their identifiers.
IFormatCodecSubtitle::IFormatCodecSubtitle(Core::Property properties) : IFormatCodec(std::move(properties)) {}
IFormatCodecSubtitle::~IFormatCodecSubtitle() = default;

// Takes the media kind first, whereas FormatCodecSubtitle takes it after the tree. The kind is
// stored without a range check, so values outside 1 to 4 are kept and returned as given. Moving
// the extradata pointer hands over the reference without touching the blob.
FormatCodec::FormatCodec(int mediaKind, Core::Property properties, SP<const IBlob> extradata)
    : IFormatCodec(std::move(properties)), m_mediaKind(mediaKind), m_extradata(std::move(extradata))
{
}
// On destruction m_extradata goes first and the tree in IFormatCodec afterwards, because members
// of the derived class are destroyed before its bases.
FormatCodec::~FormatCodec() = default;

// The extradata is held at this level, not in IFormatCodecVideo, so that another implementation of
// the video interface can supply its extradata in a different way.
FormatCodecVideo::FormatCodecVideo(Core::Property properties, PixFmt pixelFormat, SP<const IBlob> extradata)
    : IFormatCodecVideo(std::move(properties), pixelFormat), m_extradata(std::move(extradata))
{
}
FormatCodecVideo::~FormatCodecVideo() = default;

// Only the tree, the sample info and the block alignment go to the base. The extradata stays here
// to answer GetExtradata(), which IFormatCodecAudio leaves pure virtual.
FormatCodecAudio::FormatCodecAudio(Core::Property properties, const SampleInfo& info, int blockAlignment,
                                   SP<const IBlob> extradata)
    : IFormatCodecAudio(std::move(properties), info, blockAlignment), m_extradata(std::move(extradata))
{
}
FormatCodecAudio::~FormatCodecAudio() = default;

// The kind is stored as passed. With 4 the object reports MEDIA_SUBTITLE_TEXT, and with 1 it would
// report video while still being an IFormatCodecSubtitle, so the caller has to keep to 3 or 4.
FormatCodecSubtitle::FormatCodecSubtitle(Core::Property properties, int mediaKind, SP<const IBlob> extradata)
    : IFormatCodecSubtitle(std::move(properties)), m_mediaKind(mediaKind), m_extradata(std::move(extradata))
{
}
FormatCodecSubtitle::~FormatCodecSubtitle() = default;

}  // namespace Conf
}  // namespace Kelbrin
