// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Codec descriptions: a settings tree with the codec text identifier, the media kind, extradata, and the video or
/// audio description.
/// @ingroup framework

#include <string>

#include "Conf/Int/Formats.h"
#include "Fnd/Pointer/Blob.h"
#include "Fnd/Pointer/RefCount.h"
#include "Fnd/Property/Property.h"
#include "Fnd/Visibility.h"

namespace Kelbrin {
namespace Conf {

/// A codec description: a settings tree plus the media kind and extradata.
class KELBRIN_EXPORT IFormatCodec : public virtual IRefCountable {
public:
    // Numbering starts at 1, so a zero-initialised integer matches no kind. The values are written
    // out and quoted as plain numbers in the comments below, so renumbering would break callers
    // that pass or store integers. The enum is unscoped and converts to int by itself, which is
    // why GetMediaKind() can return an enumerator directly.
    enum MediaKind : int {
        MEDIA_VIDEO = 1,
        MEDIA_AUDIO = 2,
        MEDIA_SUBTITLE = 3,
        // Subtitles are the one medium with two kinds. A test for `== MEDIA_SUBTITLE` misses this
        // value, so code that wants both has to check for 3 and 4.
        MEDIA_SUBTITLE_TEXT = 4,
    };

    /// Settings keys.
    static const std::string TAG_CODEC_ID;
    // Only the key is defined for the bitrate. There is no getter, so readers look it up in
    // GetProperties() and have to cope with it being absent.
    static const std::string TAG_BITRATE;

    /// Codec text identifiers.
    static const std::string CODEC_ID_NONE;
    // The constants are declared here and get their text in the source file. A new one needs both
    // halves: with the declaration alone, code that uses it compiles but fails to link.
    static const std::string CODEC_ID_TTF;
    static const std::string CODEC_ID_BINTEXT;
    static const std::string CODEC_ID_XBIN;
    static const std::string CODEC_ID_IDF;
    static const std::string CODEC_ID_PROBE;
    static const std::string CODEC_ID_MPEG2TS;
    static const std::string CODEC_ID_MPEG4SYSTEMS;
    static const std::string CODEC_ID_FFMETADATA;

    /// 1 video, 2 audio, 3 and 4 subtitles; anything else is unknown.
    virtual int GetMediaKind() const = 0;
    /// The codec's extradata, or null.
    virtual SP<const IBlob> GetExtradata() const = 0;

    // Returns a reference into this object, not a copy. It is valid only as long as the
    // description lives, so keep a counted pointer to the description while using it.
    const Core::Property& GetProperties() const { return m_properties; }
    // Lets a holder change the tree after construction. The object is reference counted, so the
    // change is seen by everyone sharing it, and no lock is taken here, so threads that share a
    // description must coordinate writes. Pixel format, sample info, block alignment, media kind
    // and extradata do not follow changes made in the tree.
    Core::Property& GetProperties() { return m_properties; }

protected:
    // Protected, because the class is meant to be a base. `explicit` keeps a bare property tree
    // from turning into a description by implicit conversion in a derived class.
    explicit IFormatCodec(Core::Property properties);
    // Protected as well, so outside code cannot delete a description through an IFormatCodec
    // pointer. Lifetime is governed by the reference count instead.
    ~IFormatCodec() override;

private:
    // Private, so derived classes also go through GetProperties(). The typed fields of the
    // subclasses are stored beside this tree and not inside it.
    Core::Property m_properties;
};

// Adds the pixel format and the video vocabulary to the base description. GetMediaKind() and
// GetExtradata() are still pure here, so a concrete class must supply both. A description whose
// kind is MEDIA_VIDEO need not have this type: FormatCodec can report that kind too, so check with
// dynamic_cast before asking for the pixel format.
class KELBRIN_EXPORT IFormatCodecVideo : public IFormatCodec {
public:
    // Keys for the tree inherited from the base. Declaring them here ties them to video by scope
    // only: the tree itself does not stop an audio description from holding a "width" entry.
    static const std::string TAG_WIDTH;
    static const std::string TAG_HEIGHT;
    static const std::string TAG_ASPECTX;
    static const std::string TAG_ASPECTY;
    static const std::string TAG_BITS_PER_PIXEL;

    // Values for the "codec_id" entry. They are static members, so they take no space in the
    // objects, and a description does not know its identifier unless the caller stored one in the
    // tree.
    static const std::string CODEC_ID_MPEG1VIDEO;
    static const std::string CODEC_ID_MPEG2VIDEO;
    static const std::string CODEC_ID_H261;
    static const std::string CODEC_ID_H263;
    static const std::string CODEC_ID_RV10;
    static const std::string CODEC_ID_RV20;
    static const std::string CODEC_ID_MJPEG;
    static const std::string CODEC_ID_MJPEGB;
    static const std::string CODEC_ID_LJPEG;
    static const std::string CODEC_ID_SP5X;
    static const std::string CODEC_ID_JPEGLS;
    static const std::string CODEC_ID_MPEG4;
    static const std::string CODEC_ID_RAWVIDEO;
    static const std::string CODEC_ID_MSMPEG4V1;
    static const std::string CODEC_ID_MSMPEG4V2;
    static const std::string CODEC_ID_MSMPEG4V3;
    static const std::string CODEC_ID_WMV1;
    static const std::string CODEC_ID_WMV2;
    static const std::string CODEC_ID_H263P;
    static const std::string CODEC_ID_H263I;
    static const std::string CODEC_ID_FLV1;
    static const std::string CODEC_ID_SVQ1;
    static const std::string CODEC_ID_SVQ3;
    static const std::string CODEC_ID_DVVIDEO;
    static const std::string CODEC_ID_HUFFYUV;
    static const std::string CODEC_ID_CYUV;
    static const std::string CODEC_ID_H264;
    static const std::string CODEC_ID_H265;
    static const std::string CODEC_ID_INDEO3;
    static const std::string CODEC_ID_VP3;
    static const std::string CODEC_ID_THEORA;
    static const std::string CODEC_ID_ASV1;
    static const std::string CODEC_ID_ASV2;
    static const std::string CODEC_ID_FFV1;
    static const std::string CODEC_ID_4XM;
    static const std::string CODEC_ID_VCR1;
    static const std::string CODEC_ID_CLJR;
    static const std::string CODEC_ID_MDEC;
    static const std::string CODEC_ID_ROQ;
    static const std::string CODEC_ID_INTERPLAY_VIDEO;
    static const std::string CODEC_ID_XAN_WC3;
    static const std::string CODEC_ID_XAN_WC4;
    static const std::string CODEC_ID_RPZA;
    static const std::string CODEC_ID_CINEPAK;
    static const std::string CODEC_ID_WS_VQA;
    static const std::string CODEC_ID_MSRLE;
    static const std::string CODEC_ID_MSVIDEO1;
    static const std::string CODEC_ID_IDCIN;
    static const std::string CODEC_ID_8BPS;
    static const std::string CODEC_ID_SMC;
    static const std::string CODEC_ID_FLIC;
    static const std::string CODEC_ID_TRUEMOTION1;
    static const std::string CODEC_ID_VMDVIDEO;
    static const std::string CODEC_ID_MSZH;
    static const std::string CODEC_ID_ZLIB;
    static const std::string CODEC_ID_QTRLE;
    static const std::string CODEC_ID_SNOW;
    static const std::string CODEC_ID_TSCC;
    static const std::string CODEC_ID_ULTI;
    static const std::string CODEC_ID_QDRAW;
    static const std::string CODEC_ID_VIXL;
    static const std::string CODEC_ID_QPEG;
    static const std::string CODEC_ID_PNG;
    static const std::string CODEC_ID_APNG;
    static const std::string CODEC_ID_PPM;
    static const std::string CODEC_ID_PBM;
    static const std::string CODEC_ID_PGM;
    static const std::string CODEC_ID_PGMYUV;
    static const std::string CODEC_ID_PAM;
    static const std::string CODEC_ID_FFVHUFF;
    static const std::string CODEC_ID_RV30;
    static const std::string CODEC_ID_RV40;
    static const std::string CODEC_ID_VC1;
    static const std::string CODEC_ID_WMV3;
    static const std::string CODEC_ID_LOCO;
    static const std::string CODEC_ID_WNV1;
    static const std::string CODEC_ID_AASC;
    static const std::string CODEC_ID_INDEO2;
    static const std::string CODEC_ID_FRAPS;
    static const std::string CODEC_ID_TRUEMOTION2;
    static const std::string CODEC_ID_BMP;
    static const std::string CODEC_ID_CSCD;
    static const std::string CODEC_ID_MMVIDEO;
    static const std::string CODEC_ID_ZMBV;
    static const std::string CODEC_ID_AVS;
    static const std::string CODEC_ID_SMACKVIDEO;
    static const std::string CODEC_ID_NUV;
    static const std::string CODEC_ID_KMVC;
    static const std::string CODEC_ID_FLASHSV;
    static const std::string CODEC_ID_CAVS;
    static const std::string CODEC_ID_JPEG2000;
    static const std::string CODEC_ID_VMNC;
    static const std::string CODEC_ID_VP5;
    static const std::string CODEC_ID_VP6;
    static const std::string CODEC_ID_VP6F;
    static const std::string CODEC_ID_TARGA;
    static const std::string CODEC_ID_DSICINVIDEO;
    static const std::string CODEC_ID_TIERTEXSEQVIDEO;
    static const std::string CODEC_ID_TIFF;
    static const std::string CODEC_ID_GIF;
    static const std::string CODEC_ID_DXA;
    static const std::string CODEC_ID_DNXHD;
    static const std::string CODEC_ID_THP;
    static const std::string CODEC_ID_SGI;
    static const std::string CODEC_ID_C93;
    static const std::string CODEC_ID_BETHSOFTVID;
    static const std::string CODEC_ID_PTX;
    static const std::string CODEC_ID_TXD;
    static const std::string CODEC_ID_VP6A;
    static const std::string CODEC_ID_AMV;
    static const std::string CODEC_ID_VB;
    static const std::string CODEC_ID_PCX;
    static const std::string CODEC_ID_SUNRAST;
    static const std::string CODEC_ID_INDEO4;
    static const std::string CODEC_ID_INDEO5;
    static const std::string CODEC_ID_MIMIC;
    static const std::string CODEC_ID_RL2;
    static const std::string CODEC_ID_ESCAPE124;
    static const std::string CODEC_ID_DIRAC;
    static const std::string CODEC_ID_BFI;
    static const std::string CODEC_ID_CMV;
    static const std::string CODEC_ID_MOTIONPIXELS;
    static const std::string CODEC_ID_TGV;
    static const std::string CODEC_ID_TGQ;
    static const std::string CODEC_ID_TQI;
    static const std::string CODEC_ID_AURA;
    static const std::string CODEC_ID_AURA2;
    static const std::string CODEC_ID_V210X;
    static const std::string CODEC_ID_TMV;
    static const std::string CODEC_ID_V210;
    static const std::string CODEC_ID_DPX;
    static const std::string CODEC_ID_MAD;
    static const std::string CODEC_ID_FRWU;
    static const std::string CODEC_ID_FLASHSV2;
    static const std::string CODEC_ID_CDGRAPHICS;
    static const std::string CODEC_ID_R210;
    static const std::string CODEC_ID_ANM;
    static const std::string CODEC_ID_BINKVIDEO;
    static const std::string CODEC_ID_IFF_ILBM;
    static const std::string CODEC_ID_IFF_BYTERUN1;
    static const std::string CODEC_ID_KGV1;
    static const std::string CODEC_ID_YOP;
    static const std::string CODEC_ID_VP8;
    static const std::string CODEC_ID_PICTOR;
    static const std::string CODEC_ID_ANSI;
    static const std::string CODEC_ID_A64_MULTI;
    static const std::string CODEC_ID_A64_MULTI5;
    static const std::string CODEC_ID_R10K;
    static const std::string CODEC_ID_MXPEG;
    static const std::string CODEC_ID_LAGARITH;
    static const std::string CODEC_ID_PRORES;
    static const std::string CODEC_ID_JV;
    static const std::string CODEC_ID_DFA;
    static const std::string CODEC_ID_WMV3IMAGE;
    static const std::string CODEC_ID_VC1IMAGE;
    static const std::string CODEC_ID_UTVIDEO;
    static const std::string CODEC_ID_BMV_VIDEO;
    static const std::string CODEC_ID_VBLE;
    static const std::string CODEC_ID_DXTORY;
    static const std::string CODEC_ID_V410;
    static const std::string CODEC_ID_XWD;
    static const std::string CODEC_ID_CDXL;
    static const std::string CODEC_ID_XBM;
    static const std::string CODEC_ID_ZEROCODEC;
    static const std::string CODEC_ID_MSS1;
    static const std::string CODEC_ID_MSA1;
    static const std::string CODEC_ID_TSCC2;
    static const std::string CODEC_ID_MTS2;
    static const std::string CODEC_ID_CLLC;
    static const std::string CODEC_ID_MSS2;
    static const std::string CODEC_ID_VP9;
    static const std::string CODEC_ID_AIC;
    static const std::string CODEC_ID_PIX;
    static const std::string CODEC_ID_Y41P;
    static const std::string CODEC_ID_ESCAPE130;
    static const std::string CODEC_ID_EXR;
    static const std::string CODEC_ID_AVRP;
    static const std::string CODEC_ID_G2M;
    static const std::string CODEC_ID_AVUI;
    static const std::string CODEC_ID_AYUV;
    static const std::string CODEC_ID_V308;
    static const std::string CODEC_ID_V408;
    static const std::string CODEC_ID_YUV4;
    static const std::string CODEC_ID_SANM;
    static const std::string CODEC_ID_PAF_VIDEO;
    static const std::string CODEC_ID_AVRN;
    static const std::string CODEC_ID_CPIA;
    static const std::string CODEC_ID_WEBP;
    static const std::string CODEC_ID_CFHD;
    static const std::string CODEC_ID_AV1;
    static const std::string CODEC_ID_VP7;
    static const std::string CODEC_ID_HAP;

    // Returns the value given at construction. There is no setter, so a different pixel format
    // needs a new description, unlike the tree settings, which can be edited in place.
    PixFmt GetPixelFormat() const { return m_pixelFormat; }

protected:
    // The pixel format has no default, so an implementation has to state one explicitly even if
    // the tree already describes the picture.
    IFormatCodecVideo(Core::Property properties, PixFmt pixelFormat);
    ~IFormatCodecVideo() override;

private:
    // Fixed for the lifetime of the object, which lets holders that share a description read it
    // without seeing it change.
    PixFmt m_pixelFormat;
};

// The audio counterpart of IFormatCodecVideo: sample info and block alignment are typed fields,
// and the rest of the settings stay in the tree. An object that reports MEDIA_AUDIO may still be a
// plain FormatCodec, so the kind alone does not justify a cast to this class.
class KELBRIN_EXPORT IFormatCodecAudio : public IFormatCodec {
public:
    // Optional details that have no typed getter. "bits_per_sample" in the tree and the SampleInfo
    // field are independent, so code that fills in both has to keep them in agreement.
    static const std::string TAG_BITS_PER_SAMPLE;
    static const std::string TAG_FRAME_SIZE;
    static const std::string TAG_INITIAL_PADDING;

    // Identifiers for audio. Several differ only in sign, width or byte order, so check the full
    // name when choosing one, since a wrong constant still compiles.
    static const std::string CODEC_ID_PCM_S16LE;
    static const std::string CODEC_ID_PCM_S16BE;
    static const std::string CODEC_ID_PCM_U16LE;
    static const std::string CODEC_ID_PCM_U16BE;
    static const std::string CODEC_ID_PCM_S8;
    static const std::string CODEC_ID_PCM_U8;
    static const std::string CODEC_ID_PCM_MULAW;
    static const std::string CODEC_ID_PCM_ALAW;
    static const std::string CODEC_ID_PCM_S32LE;
    static const std::string CODEC_ID_PCM_S32BE;
    static const std::string CODEC_ID_PCM_U32LE;
    static const std::string CODEC_ID_PCM_U32BE;
    static const std::string CODEC_ID_PCM_S24LE;
    static const std::string CODEC_ID_PCM_S24BE;
    static const std::string CODEC_ID_PCM_U24LE;
    static const std::string CODEC_ID_PCM_U24BE;
    static const std::string CODEC_ID_PCM_S24DAUD;
    static const std::string CODEC_ID_PCM_ZORK;
    static const std::string CODEC_ID_PCM_S16LE_PLANAR;
    static const std::string CODEC_ID_PCM_DVD;
    static const std::string CODEC_ID_PCM_F32BE;
    static const std::string CODEC_ID_PCM_F32LE;
    static const std::string CODEC_ID_PCM_F64BE;
    static const std::string CODEC_ID_PCM_F64LE;
    static const std::string CODEC_ID_PCM_BLURAY;
    static const std::string CODEC_ID_PCM_LXF;
    static const std::string CODEC_ID_S302M;
    static const std::string CODEC_ID_PCM_S8_PLANAR;
    static const std::string CODEC_ID_ADPCM_IMA_QT;
    static const std::string CODEC_ID_ADPCM_IMA_WAV;
    static const std::string CODEC_ID_ADPCM_IMA_DK3;
    static const std::string CODEC_ID_ADPCM_IMA_DK4;
    static const std::string CODEC_ID_ADPCM_IMA_WS;
    static const std::string CODEC_ID_ADPCM_IMA_SMJPEG;
    static const std::string CODEC_ID_ADPCM_MS;
    static const std::string CODEC_ID_ADPCM_4XM;
    static const std::string CODEC_ID_ADPCM_XA;
    static const std::string CODEC_ID_ADPCM_ADX;
    static const std::string CODEC_ID_ADPCM_EA;
    static const std::string CODEC_ID_ADPCM_G726;
    static const std::string CODEC_ID_ADPCM_CT;
    static const std::string CODEC_ID_ADPCM_SWF;
    static const std::string CODEC_ID_ADPCM_YAMAHA;
    static const std::string CODEC_ID_ADPCM_SBPRO_4;
    static const std::string CODEC_ID_ADPCM_SBPRO_3;
    static const std::string CODEC_ID_ADPCM_SBPRO_2;
    static const std::string CODEC_ID_ADPCM_THP;
    static const std::string CODEC_ID_ADPCM_IMA_AMV;
    static const std::string CODEC_ID_ADPCM_EA_R1;
    static const std::string CODEC_ID_ADPCM_EA_R3;
    static const std::string CODEC_ID_ADPCM_EA_R2;
    static const std::string CODEC_ID_ADPCM_IMA_EA_SEAD;
    static const std::string CODEC_ID_ADPCM_IMA_EA_EACS;
    static const std::string CODEC_ID_ADPCM_EA_XAS;
    static const std::string CODEC_ID_ADPCM_EA_MAXIS_XA;
    static const std::string CODEC_ID_ADPCM_IMA_ISS;
    static const std::string CODEC_ID_ADPCM_G722;
    static const std::string CODEC_ID_ADPCM_IMA_APC;
    static const std::string CODEC_ID_VIMA;
    static const std::string CODEC_ID_AMR_NB;
    static const std::string CODEC_ID_AMR_WB;
    static const std::string CODEC_ID_RA_144;
    static const std::string CODEC_ID_RA_288;
    static const std::string CODEC_ID_ROQ_DPCM;
    static const std::string CODEC_ID_INTERPLAY_DPCM;
    static const std::string CODEC_ID_XAN_DPCM;
    static const std::string CODEC_ID_SOL_DPCM;
    static const std::string CODEC_ID_MP2;
    static const std::string CODEC_ID_MP3;
    static const std::string CODEC_ID_AAC;
    static const std::string CODEC_ID_AC3;
    static const std::string CODEC_ID_DTS;
    static const std::string CODEC_ID_VORBIS;
    static const std::string CODEC_ID_DVAUDIO;
    static const std::string CODEC_ID_WMAV1;
    static const std::string CODEC_ID_WMAV2;
    static const std::string CODEC_ID_MACE3;
    static const std::string CODEC_ID_MACE6;
    static const std::string CODEC_ID_VMDAUDIO;
    static const std::string CODEC_ID_FLAC;
    static const std::string CODEC_ID_MP3ADU;
    static const std::string CODEC_ID_MP3ON4;
    static const std::string CODEC_ID_SHORTEN;
    static const std::string CODEC_ID_ALAC;
    static const std::string CODEC_ID_WESTWOOD_SND1;
    static const std::string CODEC_ID_GSM;
    static const std::string CODEC_ID_QDM2;
    static const std::string CODEC_ID_COOK;
    static const std::string CODEC_ID_TRUESPEECH;
    static const std::string CODEC_ID_TTA;
    static const std::string CODEC_ID_SMACKAUDIO;
    static const std::string CODEC_ID_QCELP;
    static const std::string CODEC_ID_WAVPACK;
    static const std::string CODEC_ID_DSICINAUDIO;
    static const std::string CODEC_ID_IMC;
    static const std::string CODEC_ID_MUSEPACK7;
    static const std::string CODEC_ID_MLP;
    static const std::string CODEC_ID_GSM_MS;
    static const std::string CODEC_ID_ATRAC3;
    static const std::string CODEC_ID_METASOUND;
    static const std::string CODEC_ID_APE;
    static const std::string CODEC_ID_NELLYMOSER;
    static const std::string CODEC_ID_MUSEPACK8;
    static const std::string CODEC_ID_SPEEX;
    static const std::string CODEC_ID_WMAVOICE;
    static const std::string CODEC_ID_WMAPRO;
    static const std::string CODEC_ID_WMALOSSLESS;
    static const std::string CODEC_ID_ATRAC3P;
    static const std::string CODEC_ID_EAC3;
    static const std::string CODEC_ID_SIPR;
    static const std::string CODEC_ID_MP1;
    static const std::string CODEC_ID_TWINVQ;
    static const std::string CODEC_ID_TRUEHD;
    static const std::string CODEC_ID_MP4ALS;
    static const std::string CODEC_ID_ATRAC1;
    static const std::string CODEC_ID_BINKAUDIO_RDFT;
    static const std::string CODEC_ID_BINKAUDIO_DCT;
    static const std::string CODEC_ID_AAC_LATM;
    static const std::string CODEC_ID_QDMC;
    static const std::string CODEC_ID_CELT;
    static const std::string CODEC_ID_G723_1;
    static const std::string CODEC_ID_G729;
    static const std::string CODEC_ID_8SVX_EXP;
    static const std::string CODEC_ID_8SVX_FIB;
    static const std::string CODEC_ID_BMV_AUDIO;
    static const std::string CODEC_ID_RALF;
    static const std::string CODEC_ID_IAC;
    static const std::string CODEC_ID_ILBC;
    static const std::string CODEC_ID_FFWAVESYNTH;
    static const std::string CODEC_ID_SONIC;
    static const std::string CODEC_ID_SONIC_LS;
    static const std::string CODEC_ID_PAF_AUDIO;
    static const std::string CODEC_ID_OPUS;

    // Returned by value, so changing the result has no effect on the description, and the result
    // stays usable after the description is gone.
    SampleInfo GetSampleInfo() const { return m_sampleInfo; }
    /// 0 means unset.
    int GetBlockAlignment() const { return m_blockAlignment; }

protected:
    // Sample info and block alignment are both required at this level. The default of 0 for the
    // alignment is offered only by the concrete FormatCodecAudio.
    IFormatCodecAudio(Core::Property properties, const SampleInfo& info, int blockAlignment);
    ~IFormatCodecAudio() override;

private:
    SampleInfo m_sampleInfo;
    // Stored as given, negative values included. Since 0 stands for unset, a reader should test
    // for it before dividing a buffer size by the alignment.
    int m_blockAlignment;
};

// Has no fields or getters of its own. It serves to tell subtitle descriptions apart by type and
// covers both subtitle kinds, which an implementation reports through GetMediaKind().
class KELBRIN_EXPORT IFormatCodecSubtitle : public IFormatCodec {
public:
    // The constants do not say which media kind belongs to them. Whoever builds the description
    // chooses 3 or 4 separately.
    static const std::string CODEC_ID_DVD_SUBTITLE;
    static const std::string CODEC_ID_DVB_SUBTITLE;
    static const std::string CODEC_ID_TEXT;
    static const std::string CODEC_ID_XSUB;
    static const std::string CODEC_ID_SSA;
    static const std::string CODEC_ID_MOV_TEXT;
    static const std::string CODEC_ID_HDMV_PGS_SUBTITLE;
    static const std::string CODEC_ID_DVB_TELETEXT;
    static const std::string CODEC_ID_SRT;
    static const std::string CODEC_ID_MICRODVD;
    static const std::string CODEC_ID_EIA_608;
    static const std::string CODEC_ID_JACOSUB;
    static const std::string CODEC_ID_SAMI;
    static const std::string CODEC_ID_REALTEXT;
    static const std::string CODEC_ID_SUBVIEWER;
    static const std::string CODEC_ID_SUBRIP;
    static const std::string CODEC_ID_WEBVTT;
    static const std::string CODEC_ID_MPL2;
    static const std::string CODEC_ID_VPLAYER;
    static const std::string CODEC_ID_PJS;
    static const std::string CODEC_ID_ASS;

protected:
    // Takes no media kind. The concrete class keeps the kind and returns it, so this base cannot
    // check it.
    explicit IFormatCodecSubtitle(Core::Property properties);
    ~IFormatCodecSubtitle() override;
};

/// Concrete descriptions, for tools and tests.

/// A description of any media kind, of none of the typed classes.
class KELBRIN_EXPORT FormatCodec : public IFormatCodec, public RefCounted {
public:
    // The extradata may be left out, and the empty SP then makes GetExtradata() return null. The
    // kind is a plain int, so numbers without an enumerator can be described too: a kind of 0 is
    // accepted and reads as unknown.
    FormatCodec(int mediaKind, Core::Property properties, SP<const IBlob> extradata = SP<const IBlob>());
    // The number from the constructor, unchanged. Even when it is 1, 2, 3 or 4, the object cannot
    // be cast to the matching typed interface.
    int GetMediaKind() const override { return m_mediaKind; }
    // Hands out a further pointer to the same blob, not a copy of its bytes. The blob is const
    // through this pointer, so readers may share it but not alter it.
    SP<const IBlob> GetExtradata() const override { return m_extradata; }

private:
    // Private, so the class cannot be used for local variables or deleted directly. Create it with
    // new and let the counting in RefCounted end its life. The concrete classes below follow the
    // same rule.
    ~FormatCodec() override;
    int m_mediaKind;
    // Null when there is no extradata, so check before use. Holding a counted pointer keeps the
    // blob alive at least as long as this description.
    SP<const IBlob> m_extradata;
};

// Ready-made video description: the interface part holds the tree and the pixel format, RefCounted
// supplies the counting, and this class adds only the extradata and the fixed kind.
class KELBRIN_EXPORT FormatCodecVideo : public IFormatCodecVideo, public RefCounted {
public:
    // The pixel format follows the tree and the extradata comes last, so a format without
    // extradata needs just two arguments.
    FormatCodecVideo(Core::Property properties, PixFmt pixelFormat, SP<const IBlob> extradata = SP<const IBlob>());
    // Constant, so type and kind cannot disagree for this class, whatever the tree holds under
    // "codec_id".
    int GetMediaKind() const override { return MEDIA_VIDEO; }
    SP<const IBlob> GetExtradata() const override { return m_extradata; }

private:
    ~FormatCodecVideo() override;
    SP<const IBlob> m_extradata;
};

// Ready-made audio description, built like the video one but with two typed values in its base,
// the sample info and the block alignment.
class KELBRIN_EXPORT FormatCodecAudio : public IFormatCodecAudio, public RefCounted {
public:
    // The alignment comes before the extradata, so a caller with extradata but no alignment has to
    // pass 0 explicitly: FormatCodecAudio(tree, info, 0, blob).
    FormatCodecAudio(Core::Property properties, const SampleInfo& info, int blockAlignment = 0,
                     SP<const IBlob> extradata = SP<const IBlob>());
    // Fixed to 2, independent of the identifier in the tree. An entry such as "video/h264" there
    // would not change it.
    int GetMediaKind() const override { return MEDIA_AUDIO; }
    SP<const IBlob> GetExtradata() const override { return m_extradata; }

private:
    ~FormatCodecAudio() override;
    SP<const IBlob> m_extradata;
};

// Ready-made subtitle description. Unlike the video and audio classes it has to store its kind,
// because two values are possible for the same type.
class KELBRIN_EXPORT FormatCodecSubtitle : public IFormatCodecSubtitle, public RefCounted {
public:
    /// `mediaKind` is 3 or 4.
    FormatCodecSubtitle(Core::Property properties, int mediaKind = MEDIA_SUBTITLE,
                        SP<const IBlob> extradata = SP<const IBlob>());
    // Gives MEDIA_SUBTITLE unless the creator asked for something else. Text subtitles are not
    // detected from the identifier, so "subtitle/srt" with the default argument still reports 3.
    int GetMediaKind() const override { return m_mediaKind; }
    SP<const IBlob> GetExtradata() const override { return m_extradata; }

private:
    ~FormatCodecSubtitle() override;
    // Declared before m_extradata, the order in which the constructor's initialiser list names
    // them. Members are initialised in declaration order, so keep the two in step when adding
    // fields.
    int m_mediaKind;
    SP<const IBlob> m_extradata;
};

}  // namespace Conf
}  // namespace Kelbrin
