// Parameter sets of the encoder, the look-ahead pre-encoder and the video
// processing component, built from the channel's parameter record.
#include "encode/pipeline/encoding_pipeline.h"

#include "encode/pipeline/pipeline_log.h"
#include "encode/sample_common/sample_utils.h"
#include "foundation/diag.h"
#include "foundation/parse_global_setting_config.h"

#include <algorithm>

namespace {

// Rounds up to a multiple of 16 by adding 15 and clearing the low four bits, e.g. 1080 becomes
// 1088 and 1920 stays 1920; the result is cut to 16 bits.
mfxU16 Align16(mfxU32 n)
{
    return static_cast<mfxU16>((n + 15) & ~15u);
}

// The same rounding to a multiple of 32, used for the heights of non-progressive frames, e.g. 720
// becomes 736.
mfxU16 Align32(mfxU32 n)
{
    return static_cast<mfxU16>((n + 31) & ~31u);
}

// The rate fields in kbit/s (buffer sizes in KB); values above 16 bits share
// one multiplier instead of wrapping.
void SetRateFields(mfxInfoMFX &mfx, mfxU32 nTargetKbps, mfxU32 nMaxKbps, mfxU32 nBufferKB, mfxU32 nDelayKB)
{
    // The multiplier is chosen from the largest of the four values, so all of them fit the 16-bit
    // fields with the same scale.
    const mfxU32 nLargest = std::max({nTargetKbps, nMaxKbps, nBufferKB, nDelayKB});
    // A rounded-up division by 0xFFFF: with a largest value of 100000, (100000 + 65534) / 65535
    // gives 2, and 100000 / 2 = 50000 fits; any largest value up to 65535 keeps a multiplier of 1.
    const mfxU32 nMultiplier = nLargest > 0xFFFF ? (nLargest + 0xFFFE) / 0xFFFF : 1;
    // A multiplier of 1 is stored as 0, so unscaled settings leave the field empty.
    mfx.BRCParamMultiplier = static_cast<mfxU16>(nMultiplier > 1 ? nMultiplier : 0);
    mfx.TargetKbps = static_cast<mfxU16>(nTargetKbps / nMultiplier);
    mfx.MaxKbps = static_cast<mfxU16>(nMaxKbps / nMultiplier);
    mfx.BufferSizeInKB = static_cast<mfxU16>(nBufferKB / nMultiplier);
    mfx.InitialDelayInKB = static_cast<mfxU16>(nDelayKB / nMultiplier);
}

// Picks the H.264 profile from the global settings: setting 0 gives High, 1 gives Main and any
// other value Baseline. High is also used when the settings cannot be read.
mfxU16 H264Profile()
{
    GLOBAL_SETTING_INFO info;
    if (!GetGlobalSettingCopy(&info)) {
        return MFX_PROFILE_AVC_HIGH;
    }
    return info.nCodecProfile == 0   ? MFX_PROFILE_AVC_HIGH
           : info.nCodecProfile == 1 ? MFX_PROFILE_AVC_MAIN
                                     : MFX_PROFILE_AVC_BASELINE;
}

// True only for the four look-ahead rate-control methods; InitMfxEncParams uses it to decide
// whether to attach the third coding-option buffer.
bool IsLookAheadMethod(mfxU16 nMethod)
{
    return nMethod == MFX_RATECONTROL_LA || nMethod == MFX_RATECONTROL_LA_ICQ || nMethod == MFX_RATECONTROL_LA_EXT ||
           nMethod == MFX_RATECONTROL_LA_HRD;
}

} // namespace

// Fills m_mfxEncParams from the channel record. InitMfxPreEncParams copies its frame info and IO
// pattern, so this method has to run first. The record is changed too: the CQP and ICQ branches
// write the clamped quality back into pInParams.
mfxStatus CEncodingPipeline::InitMfxEncParams(sInputParams *pInParams)
{
    PIPE_CHECK_POINTER(pInParams, MFX_ERR_NULL_PTR);
    sInputParams &p = *pInParams;
    mfxInfoMFX &mfx = m_mfxEncParams.mfx;
    mfx.CodecId = p.CodecId;
    mfx.TargetUsage = p.nTargetUsage;
    mfx.RateControlMethod = p.nRateControlMethod;
    mfx.GopRefDist = p.nGopRefDist;
    mfx.GopPicSize = p.nGopPicSize;
    mfx.NumRefFrame = p.nNumRefFrame;
    mfx.IdrInterval = p.nIdrInterval;
    mfx.CodecProfile = p.CodecProfile;
    mfx.CodecLevel = p.CodecLevel;
    // A default fill with no target rate. Every rate-control branch below except CQP and ICQ
    // writes all four fields and the multiplier again.
    SetRateFields(mfx, 0, p.MaxKbps, p.BufferSizeInKB, p.InitialDelayInKB);
    mfx.GopOptFlag = p.GopOptFlag;

    switch (p.nRateControlMethod) {
    case MFX_RATECONTROL_CBR:
        // CBR uses the bit rate as both target and maximum, with 100 passed as the buffer size.
        SetRateFields(mfx, p.nBitRate, p.nBitRate, 100, p.InitialDelayInKB);
        break;
    case MFX_RATECONTROL_VBR:
        SetRateFields(mfx, p.nBitRate, p.MaxKbps, p.BufferSizeInKB, p.InitialDelayInKB);
        DIAG_PRINTF("VBR: TargetKbps= %dKbps  \n", static_cast<int>(p.nBitRate));
        break;
    case MFX_RATECONTROL_CQP:
        if (p.CodecId == MFX_CODEC_AVC) {
            // Clamped to 11..51 so the derived QPs stay within 1..48; e.g. a quality of 30 gives I
            // 20, P 22 and B 27.
            p.nICQQuality = std::clamp<mfxU16>(p.nICQQuality, 11, 51);
            mfx.QPI = static_cast<mfxU16>(p.nICQQuality - 10);
            mfx.QPP = static_cast<mfxU16>(p.nICQQuality - 8);
            mfx.QPB = static_cast<mfxU16>(p.nICQQuality - 3);
        } else {
            // Other codecs take the quality unclamped as the I-frame QP, with P and B two and five
            // steps above it; e.g. 25 gives 25, 27 and 30.
            mfx.QPI = p.nICQQuality;
            mfx.QPP = static_cast<mfxU16>(p.nICQQuality + 2);
            mfx.QPB = static_cast<mfxU16>(p.nICQQuality + 5);
        }
        break;
    case MFX_RATECONTROL_AVBR:
        // The buffer is sized at three times the target rate, e.g. 4000 kbit/s gives 12000 KB.
        SetRateFields(mfx, p.nBitRate, p.MaxKbps, 3 * p.nBitRate, p.InitialDelayInKB);
        mfx.Accuracy = 300;
        mfx.Convergence = 2500;
        break;
    case MFX_RATECONTROL_ICQ:
    case MFX_RATECONTROL_LA_ICQ:
        // Clamped to 1..51 and stored back in the record before it becomes the ICQ quality.
        p.nICQQuality = std::clamp<mfxU16>(p.nICQQuality, 1, 51);
        mfx.ICQQuality = p.nICQQuality;
        m_nIBRMaxBitrate = p.nIBRMaxBitrate;
        break;
    case MFX_RATECONTROL_LA_EXT:
        // In CBR mode the target is the bit rate; otherwise the IBR maximum bit rate is used as
        // the target.
        SetRateFields(mfx, p.bCBR ? p.nBitRate : p.nIBRMaxBitrate, p.MaxKbps, p.BufferSizeInKB, p.InitialDelayInKB);
        break;
    case MFX_RATECONTROL_LA:
    case MFX_RATECONTROL_LA_HRD:
        SetRateFields(mfx, p.nBitRate, p.MaxKbps, p.BufferSizeInKB, p.InitialDelayInKB);
        break;
    default:
        // Unlisted methods get the bit rate as both target and maximum, but keep the record's
        // buffer size.
        SetRateFields(mfx, p.nBitRate, p.nBitRate, p.BufferSizeInKB, p.InitialDelayInKB);
        break;
    }
    if (p.bAspect) {
        mfx.FrameInfo.AspectRatioW = 4;
        mfx.FrameInfo.AspectRatioH = 3;
    }
    if (p.enableQSVFF) {
        mfx.LowPower = MFX_CODINGOPTION_ON;
    }
    mfx.NumSlice = p.nNumSlice;
    ConvertFrameRate(p.dFrameRate, &mfx.FrameInfo.FrameRateExtN, &mfx.FrameInfo.FrameRateExtD);
    mfx.EncodedOrder = p.bEnableExtLA ? 1 : 0; // the look-ahead pre-encoder hands frames on in encoded order
    // Only the two D3D memory types give video-memory input; every other type makes the encoder
    // read system memory.
    m_mfxEncParams.IOPattern = (p.memType == D3D9_MEMORY || p.memType == D3D11_MEMORY) ? MFX_IOPATTERN_IN_VIDEO_MEMORY
                                                                                         : MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    mfxFrameInfo &fi = mfx.FrameInfo;
    fi.FourCC = p.EncodeFourCC;
    fi.ChromaFormat = FourCCToChroma(p.EncodeFourCC);
    fi.PicStruct = p.nPicStruct;
    fi.Shift = 0;
    fi.Width = Align16(p.nDstWidth);
    // Non-progressive pictures need a height aligned to 32, e.g. 720 interlaced lines give 736,
    // while 720 progressive lines stay 720.
    fi.Height = fi.PicStruct == MFX_PICSTRUCT_PROGRESSIVE ? Align16(p.nDstHeight) : Align32(p.nDstHeight);
    fi.CropX = fi.CropY = 0;
    // The crop keeps the real picture size inside the aligned frame, so the encoder knows which
    // part of it holds the picture.
    fi.CropW = p.nDstWidth;
    fi.CropH = p.nDstHeight;
    // Replaces the profile copied from the record at the start: H.265 always gets Main, and H.264
    // follows the global setting.
    mfx.CodecProfile = p.CodecId == MFX_CODEC_HEVC ? static_cast<mfxU16>(MFX_PROFILE_HEVC_MAIN) : H264Profile();

    if (p.nBRefType == MFX_B_REF_PYRAMID) {
        // Pyramid B references also turn view output off, through the first coding-option buffer.
        mfxExtCodingOption *pCo = m_mfxEncParams.AddExtBuffer<mfxExtCodingOption>();
        PIPE_CHECK_POINTER(pCo, MFX_ERR_MEMORY_ALLOC);
        pCo->ViewOutput = MFX_CODINGOPTION_OFF;
    }
    // The second coding-option buffer is attached only when one of these is set. A bit-rate limit
    // counts here only for H.264, but once the buffer exists the value is copied whatever the
    // codec.
    if (p.nLADepth || p.nMaxSliceSize || p.nMaxFrameSize || p.nBRefType ||
        (p.BitrateLimit && p.CodecId == MFX_CODEC_AVC)) {
        mfxExtCodingOption2 *pCo2 = m_mfxEncParams.AddExtBuffer<mfxExtCodingOption2>();
        PIPE_CHECK_POINTER(pCo2, MFX_ERR_MEMORY_ALLOC);
        pCo2->LookAheadDepth = p.nLADepth;
        pCo2->MaxSliceSize = p.nMaxSliceSize;
        pCo2->MaxFrameSize = p.nMaxFrameSize;
        pCo2->BitrateLimit = p.BitrateLimit;
        pCo2->BRefType = p.nBRefType;
        if (p.nBRefType == MFX_B_REF_PYRAMID) {
            pCo2->Trellis = MFX_TRELLIS_I | MFX_TRELLIS_P | MFX_TRELLIS_B;
        }
        // Every attached second buffer also gets external BRC off and look-ahead downsampling by
        // two, whatever caused it to be attached.
        pCo2->ExtBRC = 0;
        pCo2->LookAheadDS = MFX_LOOKAHEAD_DS_2x;
    }
    // The look-ahead methods always attach the third buffer, even when none of the listed options
    // is set.
    if (p.nGPB || p.WeightedPred || p.WeightedBiPred || p.nPRefType || p.ExtBrcAdaptiveLTR || p.WinBRCSize ||
        p.WinBRCMaxAvgKbps || IsLookAheadMethod(p.nRateControlMethod)) {
        mfxExtCodingOption3 *pCo3 = m_mfxEncParams.AddExtBuffer<mfxExtCodingOption3>();
        PIPE_CHECK_POINTER(pCo3, MFX_ERR_MEMORY_ALLOC);
        // The GPB flag, zeroed active-reference counts and transform skip are written only for
        // H.265; for H.264 these fields are left as the buffer holds them.
        if (p.CodecId == MFX_CODEC_HEVC) {
            pCo3->GPB = p.nGPB;
            std::fill(std::begin(pCo3->NumRefActiveP), std::end(pCo3->NumRefActiveP), 0);
            std::fill(std::begin(pCo3->NumRefActiveBL0), std::end(pCo3->NumRefActiveBL0), 0);
            std::fill(std::begin(pCo3->NumRefActiveBL1), std::end(pCo3->NumRefActiveBL1), 0);
            pCo3->TransformSkip = 0;
        }
        if (p.WeightedPred || p.WeightedBiPred) {
            // Either weighted-prediction mode also switches fade detection on.
            pCo3->FadeDetection = MFX_CODINGOPTION_ON;
            pCo3->WeightedPred = p.WeightedPred;
            pCo3->WeightedBiPred = p.WeightedBiPred;
        }
        pCo3->ExtBrcAdaptiveLTR = p.ExtBrcAdaptiveLTR;
        pCo3->PRefType = p.nPRefType;
        pCo3->WinBRCSize = p.WinBRCSize;
        pCo3->WinBRCMaxAvgKbps = p.WinBRCMaxAvgKbps;
    }
    // A crop size that is 8 modulo 16, e.g. a height of 1080 in a frame aligned to 1088, is given
    // to the H.265 encoder as the exact luma size.
    if (p.CodecId == MFX_CODEC_HEVC && (fi.CropW % 16 == 8 || fi.CropH % 16 == 8)) {
        mfxExtHEVCParam *pHevc = m_mfxEncParams.AddExtBuffer<mfxExtHEVCParam>();
        PIPE_CHECK_POINTER(pHevc, MFX_ERR_MEMORY_ALLOC);
        pHevc->PicWidthInLumaSamples = fi.CropW;
        pHevc->PicHeightInLumaSamples = fi.CropH;
    }
    m_mfxEncParams.AsyncDepth = p.nAsyncDepth;
    return MFX_ERR_NONE;
}

// Builds the look-ahead pre-encoder's parameters. It refuses unless external look-ahead is
// enabled, and it reads m_mfxEncParams, so InitMfxEncParams must have run before it.
mfxStatus CEncodingPipeline::InitMfxPreEncParams(sInputParams *pInParams)
{
    PIPE_CHECK_POINTER(pInParams, MFX_ERR_NULL_PTR);
    if (!pInParams->bEnableExtLA) {
        PIPE_ERROR(MFX_ERR_INVALID_VIDEO_PARAM, "false==pInParams->bEnableExtLA error");
        return MFX_ERR_INVALID_VIDEO_PARAM;
    }
    // Resets every codec field, so nothing from an earlier call survives except what is set below.
    m_mfxPreEncParams.mfx = mfxInfoMFX();
    mfxInfoMFX &mfx = m_mfxPreEncParams.mfx;
    mfx.CodecId = MFX_CODEC_AVC;
    mfx.FrameInfo = m_mfxEncParams.mfx.FrameInfo;
    m_mfxPreEncParams.AsyncDepth = pInParams->nAsyncDepth;
    m_mfxPreEncParams.IOPattern = m_mfxEncParams.IOPattern;
    mfxExtLAControl *pControl = m_mfxPreEncParams.AddExtBuffer<mfxExtLAControl>();
    PIPE_CHECK_POINTER(pControl, MFX_ERR_MEMORY_ALLOC);
    // A depth of 0 in the record means a depth of 40.
    pControl->LookAheadDepth = pInParams->nLADepth ? pInParams->nLADepth : 40;
    pControl->NumOutStream = 1;
    // The single output stream has the encoder's aligned frame size.
    pControl->OutStream[0].Width = mfx.FrameInfo.Width;
    pControl->OutStream[0].Height = mfx.FrameInfo.Height;
    // A GOP size of 0 in the record means 1500 for the pre-encoder.
    mfx.GopPicSize = pInParams->nGopPicSize ? pInParams->nGopPicSize : 1500;
    mfx.GopRefDist = pInParams->nGopRefDist;
    mfx.TargetUsage = pInParams->nTargetUsage;
    return MFX_ERR_NONE;
}

// Describes video processing from the source size and input FourCC to the encoder's size and
// FourCC, and chooses which filters may run.
mfxStatus CEncodingPipeline::InitMfxVppParams(sInputParams *pInParams)
{
    PIPE_CHECK_POINTER(pInParams, MFX_ERR_NULL_PTR);
    const sInputParams &p = *pInParams;
    const bool bVideo = p.memType == D3D9_MEMORY || p.memType == D3D11_MEMORY;
    // Both sides use video memory for the two D3D memory types and system memory otherwise.
    m_mfxVppParams.IOPattern = bVideo ? (MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY)
                                      : (MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY);
    mfxFrameInfo &in = m_mfxVppParams.vpp.In;
    // With deinterlacing on, the input is treated as top-field-first fields, which also makes its
    // height aligned to 32 below.
    in.PicStruct = p.bDeinterlace ? MFX_PICSTRUCT_FIELD_TFF : MFX_PICSTRUCT_PROGRESSIVE;
    ConvertFrameRate(p.dFrameRate, &in.FrameRateExtN, &in.FrameRateExtD);
    in.Width = Align16(p.nWidth);
    in.Height = in.PicStruct == MFX_PICSTRUCT_PROGRESSIVE ? Align16(p.nHeight) : Align32(p.nHeight);
    in.CropX = in.CropY = 0;
    in.CropW = p.nWidth;
    in.CropH = p.nHeight;
    if (p.bAspect) {
        in.AspectRatioW = 4;
        in.AspectRatioH = 3;
    }
    mfxFrameInfo &out = m_mfxVppParams.vpp.Out;
    // The output starts as a copy of the input, so frame rate, crop offsets and aspect ratio carry
    // over; only the fields set after this line differ.
    out = in;
    in.FourCC = FileFourCC2EncFourCC(m_InputFourCC);
    out.FourCC = p.EncodeFourCC;
    in.ChromaFormat = FourCCToChroma(in.FourCC);
    out.ChromaFormat = FourCCToChroma(out.FourCC);
    in.Shift = out.Shift = 0;
    // The output is always progressive, so its height needs only 16-alignment.
    out.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    out.Width = Align16(p.nDstWidth);
    out.Height = Align16(p.nDstHeight);
    out.CropW = p.nDstWidth; // the crop of the output is the output size
    out.CropH = p.nDstHeight;
    // Denoise is listed as unused when DenoiseFactor is -1, and deinterlacing is listed when it is
    // off, so only the requested filters of these two can run.
    InitVppFilters(p.DenoiseFactor == -1, !p.bDeinterlace);
    if (p.DenoiseFactor != -1) {
        mfxExtVPPDenoise *pDenoise = m_mfxVppParams.AddExtBuffer<mfxExtVPPDenoise>();
        PIPE_CHECK_POINTER(pDenoise, MFX_ERR_MEMORY_ALLOC);
        pDenoise->DenoiseFactor = static_cast<mfxU16>(p.DenoiseFactor);
    }
    if (p.bDeinterlace) {
        mfxExtVPPDeinterlacing *pDeinterlace = m_mfxVppParams.AddExtBuffer<mfxExtVPPDeinterlacing>();
        PIPE_CHECK_POINTER(pDeinterlace, MFX_ERR_MEMORY_ALLOC);
        // A mode of 0 falls back to advanced deinterlacing.
        pDeinterlace->Mode = p.nDeinterlaceMode ? p.nDeinterlaceMode : static_cast<mfxU16>(MFX_DEINTERLACING_ADVANCED);
    }
    if (p.bMCTF) {
        mfxExtVppMctf *pMctf = m_mfxVppParams.AddExtBuffer<mfxExtVppMctf>();
        PIPE_CHECK_POINTER(pMctf, MFX_ERR_MEMORY_ALLOC);
        pMctf->FilterStrength = 10;
    }
    m_mfxVppParams.AsyncDepth = p.nAsyncDepth;
    return MFX_ERR_NONE;
}

// Attaches a do-not-use list that always names scene analysis, detail and procamp, and adds
// denoise and deinterlacing when asked. With both flags true there are five entries, in the order
// denoise, scene analysis, detail, procamp, deinterlacing.
mfxStatus CEncodingPipeline::InitVppFilters(bool bCloseDenoise, bool bCloseDeinterlace)
{
    mfxExtVPPDoNotUse *pDoNotUse = m_mfxVppParams.AddExtBuffer<mfxExtVPPDoNotUse>();
    PIPE_CHECK_POINTER(pDoNotUse, MFX_ERR_MEMORY_ALLOC);
    // Any list the buffer already holds is freed before it is replaced; delete[] on a null pointer
    // does nothing.
    delete[] pDoNotUse->AlgList;
    pDoNotUse->NumAlg = static_cast<mfxU32>(3 + (bCloseDenoise ? 1 : 0) + (bCloseDeinterlace ? 1 : 0));
    pDoNotUse->AlgList = new mfxU32[pDoNotUse->NumAlg];
    mfxU32 n = 0;
    if (bCloseDenoise) {
        pDoNotUse->AlgList[n++] = MFX_EXTBUFF_VPP_DENOISE;
    }
    pDoNotUse->AlgList[n++] = MFX_EXTBUFF_VPP_SCENE_ANALYSIS;
    pDoNotUse->AlgList[n++] = MFX_EXTBUFF_VPP_DETAIL;
    pDoNotUse->AlgList[n++] = MFX_EXTBUFF_VPP_PROCAMP;
    if (bCloseDeinterlace) {
        pDoNotUse->AlgList[n++] = MFX_EXTBUFF_VPP_DEINTERLACING;
    }
    return MFX_ERR_NONE;
}

// Frees the list InitVppFilters allocated and zeroes both pointer and count, so a repeated call or
// a later InitVppFilters does not free it twice.
void CEncodingPipeline::FreeVppFilters()
{
    mfxExtVPPDoNotUse *pDoNotUse = m_mfxVppParams.GetExtBuffer<mfxExtVPPDoNotUse>();
    if (pDoNotUse) {
        delete[] pDoNotUse->AlgList;
        pDoNotUse->AlgList = nullptr;
        pDoNotUse->NumAlg = 0;
    }
}
