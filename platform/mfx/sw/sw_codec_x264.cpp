// H.264 through libx264.
#include "platform/mfx/sw/sw_codec.h"

#include <mfxstructures.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <x264.h>
}

static_assert(X264_TYPE_IDR == 1 && X264_TYPE_I == 2 && X264_TYPE_P == 3 && X264_TYPE_BREF == 4 &&
                  X264_TYPE_B == 5,
              "frame types as SwFrameTypeFromLibrary expects them");

namespace {

class CSwX264Codec : public CSwCodec
{
public:
    ~CSwX264Codec() override
    {
        if (m_pEncoder)
            x264_encoder_close(m_pEncoder);
    }

    mfxStatus Open(const SW_CODEC_CONFIG &config) override
    {
        x264_param_t &p = m_Param;
        if (x264_param_default_preset(&p, config.pszPreset, nullptr) < 0)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        p.i_log_level = X264_LOG_ERROR;
        // Slice threads: a share of more than one thread encodes each picture
        // in parallel slices, without the picture delay of frame threads.
        p.i_threads = config.nThreads > 1 ? config.nThreads : 1;
        p.b_sliced_threads = config.nThreads > 1 ? 1 : 0;
        p.i_width = config.nWidth;
        p.i_height = config.nHeight;
        p.i_csp = X264_CSP_NV12;
        p.i_fps_num = config.nFpsNum;
        p.i_fps_den = config.nFpsDen;
        p.i_timebase_num = 1;
        p.i_timebase_den = 90000;
        p.b_vfr_input = 0;
        p.b_annexb = 1;
        p.b_repeat_headers = 1;
        p.vui.i_sar_width = config.nSarW;
        p.vui.i_sar_height = config.nSarH;
        if (config.nLevelIdc)
            p.i_level_idc = config.nLevelIdc;
        // The runtime places I and IDR frames itself; no scene cuts.
        // A forced I frame stays I: x264 turns an I frame into a key frame
        // once the distance to the last one reaches the minimum.
        p.i_keyint_max = config.nKeyintMax;
        p.i_keyint_min = config.nKeyintMax / 2 + 1;
        p.i_scenecut_threshold = 0;
        p.b_open_gop = 0;
        p.i_bframe = config.nBFrames;
        p.i_bframe_adaptive = X264_B_ADAPT_NONE;
        p.i_bframe_pyramid = config.bBPyramid && config.nBFrames > 1 ? X264_B_PYRAMID_NORMAL : X264_B_PYRAMID_NONE;
        if (config.nRefFrames)
            p.i_frame_reference = config.nRefFrames;
        if (config.nSlices > 1)
            p.i_slice_count = config.nSlices;
        if (!config.bLookAhead) {
            // A method without look-ahead, as the hardware runs it: the
            // preset's rate-control look-ahead and macroblock tree would hold
            // every picture for their length (20 pictures, 0.8 s at 25 per
            // second, for "faster"); only the B frames' reordering remains.
            p.rc.i_lookahead = 0;
            p.rc.b_mb_tree = 0;
        } else if (config.nLookAhead) {
            p.rc.i_lookahead = config.nLookAhead;
        }
        SetRateControl(config);
        // x264 signals the lowest profile its tools need: switch on the tool
        // that marks the requested one (CABAC for Main, the 8x8 transform for
        // High) so the stream says what was asked for.
        if (config.pszProfile && std::strcmp(config.pszProfile, "baseline") != 0)
            p.b_cabac = 1;
        if (config.pszProfile && std::strcmp(config.pszProfile, "high") == 0)
            p.analyse.b_transform_8x8 = 1;
        if (config.pszProfile && x264_param_apply_profile(&p, config.pszProfile) < 0)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        m_pEncoder = x264_encoder_open(&p);
        return m_pEncoder ? MFX_ERR_NONE : MFX_ERR_INVALID_VIDEO_PARAM;
    }

    mfxStatus Encode(const SW_CODEC_INPUT *pInput, SW_CODEC_OUTPUT *pOutput, bool *pbGot) override
    {
        *pbGot = false;
        x264_picture_t picIn;
        x264_picture_t picOut;
        x264_nal_t *pNals = nullptr;
        int nNals = 0;
        int nSize;
        if (pInput) {
            x264_picture_init(&picIn);
            picIn.img.i_csp = X264_CSP_NV12;
            picIn.img.i_plane = 2;
            // x264 copies the picture into its own frame during the call.
            picIn.img.plane[0] = const_cast<uint8_t *>(pInput->pY);
            picIn.img.plane[1] = const_cast<uint8_t *>(pInput->pUV);
            picIn.img.i_stride[0] = pInput->nPitch;
            picIn.img.i_stride[1] = pInput->nPitch;
            picIn.i_pts = pInput->nPts;
            picIn.i_type = pInput->eForce == SW_FORCE_IDR ? X264_TYPE_IDR
                           : pInput->eForce == SW_FORCE_I ? X264_TYPE_I
                                                          : X264_TYPE_AUTO;
            nSize = x264_encoder_encode(m_pEncoder, &pNals, &nNals, &picIn, &picOut);
        } else {
            // While frames are in flight a drain call may give nothing yet.
            nSize = 0;
            while (nSize == 0 && x264_encoder_delayed_frames(m_pEncoder) > 0)
                nSize = x264_encoder_encode(m_pEncoder, &pNals, &nNals, nullptr, &picOut);
        }
        if (nSize < 0)
            return MFX_ERR_UNKNOWN;
        if (nSize == 0 || nNals == 0)
            return MFX_ERR_NONE;
        // The payloads of one frame lie back to back in memory.
        pOutput->vecPieces.clear();
        pOutput->vecPieces.emplace_back(pNals[0].p_payload, static_cast<size_t>(nSize));
        pOutput->nSize = static_cast<size_t>(nSize);
        pOutput->nPts = picOut.i_pts;
        pOutput->nFrameType = SwFrameTypeFromLibrary(picOut.i_type);
        *pbGot = true;
        return MFX_ERR_NONE;
    }

    int Delayed() override { return m_pEncoder ? x264_encoder_delayed_frames(m_pEncoder) : 0; }

    void SetQuality(double dQuality) override
    {
        if (!m_pEncoder || m_Param.rc.i_rc_method != X264_RC_CRF)
            return;
        m_Param.rc.f_rf_constant = static_cast<float>(dQuality);
        x264_encoder_reconfig(m_pEncoder, &m_Param);
    }

private:
    void SetRateControl(const SW_CODEC_CONFIG &config)
    {
        x264_param_t &p = m_Param;
        int nBuffer = config.nBufferKbit ? config.nBufferKbit : (config.nMaxKbps ? config.nMaxKbps : config.nTargetKbps);
        switch (config.eRc) {
        case SW_RC_CBR:
            p.rc.i_rc_method = X264_RC_ABR;
            p.rc.i_bitrate = config.nTargetKbps;
            p.rc.i_vbv_max_bitrate = config.nTargetKbps;
            p.rc.i_vbv_buffer_size = nBuffer;
            p.i_nal_hrd = X264_NAL_HRD_CBR;
            p.rc.b_filler = 1;
            break;
        case SW_RC_ABR:
            p.rc.i_rc_method = X264_RC_ABR;
            p.rc.i_bitrate = config.nTargetKbps;
            if (config.nMaxKbps > config.nTargetKbps) {
                p.rc.i_vbv_max_bitrate = config.nMaxKbps;
                p.rc.i_vbv_buffer_size = nBuffer;
            }
            break;
        case SW_RC_CRF:
            p.rc.i_rc_method = X264_RC_CRF;
            p.rc.f_rf_constant = static_cast<float>(config.dQuality);
            if (config.nMaxKbps) {
                p.rc.i_vbv_max_bitrate = config.nMaxKbps;
                p.rc.i_vbv_buffer_size = nBuffer;
            }
            break;
        case SW_RC_CQP:
            p.rc.i_rc_method = X264_RC_CQP;
            p.rc.i_qp_constant = config.nQpP;
            p.rc.f_ip_factor = static_cast<float>(std::pow(2.0, (config.nQpP - config.nQpI) / 6.0));
            p.rc.f_pb_factor = static_cast<float>(std::pow(2.0, (config.nQpB - config.nQpP) / 6.0));
            break;
        }
        if (config.dBufferInit > 0.0)
            p.rc.f_vbv_buffer_init = static_cast<float>(config.dBufferInit);
    }

    x264_param_t m_Param{};
    x264_t *m_pEncoder = nullptr;
};

} // namespace

CSwCodec *SwCreateX264Codec()
{
    return new CSwX264Codec();
}

mfxU16 SwFrameTypeFromLibrary(int nType)
{
    switch (nType) {
    case X264_TYPE_IDR:
        return MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
    case X264_TYPE_I:
        return MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF;
    case X264_TYPE_P:
        return MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
    case X264_TYPE_BREF:
        return MFX_FRAMETYPE_B | MFX_FRAMETYPE_REF;
    default:
        return MFX_FRAMETYPE_B;
    }
}

const char *SwPresetForTargetUsage(mfxU16 nTargetUsage)
{
    static const char *const s_pszPresets[] = {"faster", "slow", "medium", "fast", "faster", "veryfast", "superfast", "ultrafast"};
    return s_pszPresets[nTargetUsage <= 7 ? nTargetUsage : 0];
}
