// The software encoder component (MFXVideoENCODE_*) of one session: checks
// and completes parameters, places I and IDR frames, time-stamps and hands
// out the frames of an x264 or x265 instance, and keeps the statistics,
// the real-time rate and the QP offset of the runtime extensions.
#pragma once

#include "platform/mfx/sw/sw_codec.h"

#include <mfxvideo.h>

#include <deque>
#include <mutex>
#include <vector>

class CSwSession;

// Checks (and with bCorrect completes) encoder parameters: MFX_ERR_NONE,
// MFX_WRN_INCOMPATIBLE_VIDEO_PARAM when a value was changed, or
// MFX_ERR_UNSUPPORTED.
mfxStatus SwCheckEncodeParams(const CSwSession *pSession, mfxVideoParam *pPar, bool bForInit);

// MFXVideoENCODE_Query: the supported-field mask for a null input, else the
// checked copy of the input.
mfxStatus SwEncodeQuery(const CSwSession *pSession, mfxVideoParam *pIn, mfxVideoParam *pOut);

// Fills the fields an encoder leaves to its defaults: asynchronous depth, GOP
// length and anchor distance, crop and profile.
void SwCompleteEncodeParams(mfxVideoParam *pPar);

// The codec configuration of completed encoder parameters.
void SwBuildCodecConfig(const mfxVideoParam &par, const mfxExtCodingOption2 &co2, const mfxExtCodingOption3 &co3,
                        SW_CODEC_CONFIG *pConfig);

// Encoder surfaces a stream needs: the pictures the encoder keeps before its
// first frame comes out (at least the reorder depth) plus the asynchronous
// depth. An H.265 encoder keeps what its x265 instance keeps; the H.264
// encoder is told only the reorder depth (x264 copies each picture, and its
// callers tie nothing to the pictures it keeps).
mfxU16 SwEncodeSurfaceCount(const mfxVideoParam *pPar);

// Frames of reorder delay of a B-frame structure, as x264 and x265 hold it:
// none without B frames, one with B frames, two with a B pyramid.
int SwReorderDelayFrames(const SW_CODEC_CONFIG &config);

// A frame's decoding time stamp from its candidate nCandidate: never after
// the frame's presentation time nPts, and after the previous frame's
// decoding time when there was one (bHaveLast, nLastDts).
int64_t SwDecodeTimeStamp(int64_t nCandidate, int64_t nPts, bool bHaveLast, int64_t nLastDts);

class CSwEncoder
{
public:
    explicit CSwEncoder(CSwSession *pSession);
    ~CSwEncoder();

    mfxStatus Init(mfxVideoParam *pPar);
    mfxStatus GetVideoParam(mfxVideoParam *pPar);
    mfxStatus GetEncodeStat(mfxEncodeStat *pStat);
    mfxStatus EncodeFrameAsync(mfxEncodeCtrl *pCtrl, mfxFrameSurface1 *pSurface, mfxBitstream *pBs,
                               mfxSyncPoint *pSyncp);

    // A GPU hang loses the work in flight: the codec instance is opened
    // afresh, so the pictures it held are gone and the next picture starts
    // the stream again with an IDR frame, as on the hardware. The statistics
    // and the decoding-time order carry on.
    mfxStatus Restart();

    // Runtime extensions.
    double GetRealTimeRateKbps();
    void AdjustGlobalDeltaQP(int nDeltaQP, int nMinQPDelta);
    int GetQP();

private:
    typedef struct tagPendingFrame {
        std::vector<uint8_t> vecData;
        int64_t nPts;
        mfxU16 nFrameType;
    } PENDING_FRAME;

    mfxStatus OpenCodec();
    SW_FORCE_TYPE NextFrameType(const mfxEncodeCtrl *pCtrl);
    mfxStatus Feed(const mfxEncodeCtrl *pCtrl, mfxFrameSurface1 *pSurface, bool *pbGot);
    void Keep(const SW_CODEC_OUTPUT &out);
    void WriteFrame(const SW_CODEC_OUTPUT &out, mfxBitstream *pBs);
    void WritePending(mfxBitstream *pBs);
    void Finish(mfxBitstream *pBs, size_t nSize, int64_t nPts, mfxU16 nFrameType);
    void ApplyQualityOffset();
    mfxStatus EncodeFrame(mfxEncodeCtrl *pCtrl, mfxFrameSurface1 *pSurface, mfxBitstream *pBs, mfxSyncPoint *pSyncp);

    CSwSession *m_pSession;
    CSwCodec *m_pCodec;
    mfxVideoParam m_Par;
    mfxExtCodingOption2 m_Co2;
    mfxExtCodingOption3 m_Co3;
    SW_CODEC_CONFIG m_Config;
    SW_CODEC_OUTPUT m_Output;
    std::deque<PENDING_FRAME> m_dqPending;
    mfxFrameSurface1 *m_pRetrySurface;
    size_t m_nBoundBytes;   // the per-frame output size the caller is told
    mfxU32 m_nFramesSinceIdr;
    mfxU32 m_nFramesIn;
    // Decoding times as a hardware encoder gives them: the k-th frame out
    // takes the presentation time of the picture that went in the reorder
    // delay's number of places before the k-th (for the first frames, the
    // first picture's time that many frame periods earlier). Each frame's
    // time then lies before every later frame's presentation time, also
    // across a hole in the input, and for regular input it is the frame's
    // presentation time less at most B frames + the reorder delay.
    int64_t NextDecodeTimeStamp(int64_t nPts);
    // Presentation times of the pictures taken, in input order, from input
    // place m_nFirstInputPlace on (0-based); the first picture's time; frames
    // out so far; the reorder delay in frames.
    std::deque<int64_t> m_dqInputPts;
    mfxU64 m_nFirstInputPlace;
    int64_t m_nFirstPts;
    mfxU64 m_nFramesOrdered;
    int m_nReorderFrames;
    int64_t m_nLastDts;
    bool m_bHaveDts;

    std::mutex m_Mutex; // statistics and extension values
    mfxU32 m_nFramesOut;
    mfxU64 m_nBitsOut;
    // Frames the codec and m_dqPending hold, counted by the encoding thread
    // after each call: statistics readers of other threads never look into them.
    mfxU32 m_nCachedFrames;
    std::vector<size_t> m_vecWindow; // sizes of the last second of frames
    size_t m_nWindowPos;
    size_t m_nWindowCount;
    size_t m_nWindowBytes;
    int m_nDeltaQP;
    int m_nAppliedDeltaQP;
    int m_nMinQPDelta;
    // The encoder counts among the open ones (see SwOpenEncoders).
    bool m_bSeated = false;
    int m_nSeat = 0; // open encoders when this one took its seat, itself included
};
