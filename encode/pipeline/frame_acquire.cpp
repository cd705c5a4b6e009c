/*
 * Copies each captured picture into the ring's write slot, erases the set area, blends the logo
 * and publishes it. For 1080i input with 50/60 output, RepairFields rebuilds the current slot
 * against the previous picture and publishes it, leaving a copy in the next slot for
 * PublishDeferred. DeferredWaitUs helps the caller schedule that call. The missed count is atomic
 * for readers on other threads.
 */
#include "encode/pipeline/frame_acquire.h"

#include "foundation/diag.h"

#include <mfxstructures.h>

#include <algorithm>
#include <cstring>

CFrameAcquire::CFrameAcquire(CFrameRing *pRing)
    : m_pRing(pRing), m_nWidth(0), m_nHeight(0), m_nPicStruct(MFX_PICSTRUCT_PROGRESSIVE), m_nIndex(0),
      m_bErasureArea(false), m_ErasureRect(), m_bAddLogo(false), m_Logo(), m_nLogoLeft(0), m_nLogoTop(0),
      m_lPrevTimeStampUs(0), m_bDeferredPending(false), m_nDeferredStartUs(0), m_nDeferredDelayUs(0),
      m_bFirstInterlaced(true)
{
}

void CFrameAcquire::Configure(int w, int h, mfxU16 nPicStruct, int nIndex)
{
    m_nWidth = w;
    m_nHeight = h;
    m_nPicStruct = nPicStruct;
    m_nIndex = nIndex;
}

void CFrameAcquire::SetErasure(bool bOn, const PICTURE_RECT &rect)
{
    m_bErasureArea = bOn;
    m_ErasureRect = rect;
}

void CFrameAcquire::SetLogo(bool bOn, const LOGO_PLANES &logo, int nLeft, int nTop)
{
    m_bAddLogo = bOn;
    m_Logo = logo;
    m_nLogoLeft = nLeft;
    m_nLogoTop = nTop;
}

void CFrameAcquire::PublishDeferred(uint64_t nNowUs)
{
    if (m_bDeferredPending && nNowUs - m_nDeferredStartUs >= m_nDeferredDelayUs) {
        m_pRing->Publish();
        m_bDeferredPending = false;
    }
}

uint64_t CFrameAcquire::DeferredWaitUs(uint64_t nNowUs, uint64_t nLimitUs) const
{
    if (!m_bDeferredPending)
        return nLimitUs;
    const uint64_t nElapsedUs = nNowUs - m_nDeferredStartUs;
    if (nElapsedUs >= m_nDeferredDelayUs)
        return 0;
    // For example, a 20000 us delay with 5000 elapsed gives a wait of 15000, or the limit if that
    // is smaller.
    return std::min(nLimitUs, m_nDeferredDelayUs - nElapsedUs);
}

bool CFrameAcquire::TakePicture(const ACQUIRE_PICTURE &picture, bool b5060, uint64_t nNowUs)
{
    // Y is w times h bytes and UV is half that, so 1920x1080 needs 2073600 + 1036800 = 3110400
    // bytes.
    const size_t nYBytes = static_cast<size_t>(m_nWidth) * m_nHeight;
    const size_t nUVBytes = nYBytes / 2;
    if (!picture.pBuffer || nYBytes == 0 || nYBytes > static_cast<size_t>(MONTAGE_Y_BYTES) ||
        picture.lLength < nYBytes + nUVBytes) {
        DIAG_PRINTF("ch%d picture of %lu bytes skipped (%dx%d needs %zu)\n", m_nIndex,
                    static_cast<unsigned long>(picture.lLength), m_nWidth, m_nHeight, nYBytes + nUVBytes);
        return false;
    }
    const int nWrite = m_pRing->GetWritePos();
    // A dropped picture leaves m_lPrevTimeStampUs as it was, so the next picture's gap spans this
    // one and may count it as missed.
    if (!m_pRing->BeginWrite(nWrite)) {
        DIAG_PRINTF("ch%d picture dropped: the encoder is copying slot %d\n", m_nIndex, nWrite);
        return false;
    }
    m_bDeferredPending = false; // a pending copy in this slot is replaced
    const bool bValid = IsValidCode(picture.nCode);
    PFRAME_BUFFER pSlot = m_pRing->Slot(nWrite);
    std::memcpy(pSlot->pY, picture.pBuffer, nYBytes);
    std::memcpy(pSlot->pUV, picture.pBuffer + nYBytes, nUVBytes);
    pSlot->nYLength = static_cast<int>(nYBytes);
    pSlot->nUVLength = static_cast<int>(nUVBytes);
    pSlot->lTimeStampUs = picture.lTimeStampUs;
    pSlot->bValid = bValid;
    pSlot->PicStruct = m_nPicStruct;
    if (!bValid && picture.nCode != -1 && picture.nCode != 0) {
        DIAG_PRINTF("----------- bValidCaptureData false bOld=%d\n", 0);
    }
    if (m_lPrevTimeStampUs != 0 && picture.nInputFrameRate != 0) {
        // The period is in whole milliseconds (1000 / 25 = 40). A gap over 1.5 periods counts the
        // periods it spans, rounded, minus the one expected: 120 ms at 40 gives (120 + 20) / 40 -
        // 1 = 2 missed.
        const int nPeriod = 1000 / picture.nInputFrameRate;
        const mfxU64 lGap = (picture.lTimeStampUs - m_lPrevTimeStampUs) / 1000;
        if (static_cast<mfxU64>(nPeriod) * 3 / 2 < lGap) {
            m_nMissed.fetch_add((lGap + static_cast<mfxU64>(nPeriod) / 2) / static_cast<mfxU64>(nPeriod) - 1,
                                std::memory_order_relaxed);
            DIAG_PRINTF("             ch%d get lost %d > %d ms \n", m_nIndex, static_cast<int>(lGap), nPeriod);
        }
    }
    // Erasure applies only to a picture with a valid signal code, while the logo goes on every
    // picture.
    if (m_bErasureArea && bValid) {
        EraseArea(pSlot->pY, pSlot->pUV, m_nWidth, m_nHeight, m_ErasureRect);
    }
    if (m_bAddLogo) {
        BlendLogo(pSlot->pY, pSlot->pUV, m_nWidth, m_nHeight, m_Logo, m_nLogoLeft, m_nLogoTop);
    }
    if (b5060 && Is1080iCode(picture.nCode)) {
        RepairFields(nNowUs);
    } else {
        m_pRing->Publish();
    }
    m_lPrevTimeStampUs = picture.lTimeStampUs;
    return true;
}

void CFrameAcquire::RepairFields(uint64_t nNowUs)
{
    const int nWrite = m_pRing->GetWritePos();
    // This happens only for the first 1080i picture in this object's life, since
    // m_bFirstInterlaced is never set true again.
    if (m_bFirstInterlaced) {
        m_bFirstInterlaced = false;
        m_pRing->SkipWriteSlot(); // kept as the field partner of the next picture
        return;
    }
    const int nNext = (nWrite + 1) % MONTAGE_FRAME_COUNT;
    if (!m_pRing->BeginWrite(nNext)) {
        m_pRing->Publish(); // no room for the copy: the picture goes out as captured
        return;
    }
    PFRAME_BUFFER pCur = m_pRing->Slot(nWrite);
    PFRAME_BUFFER pPrev = m_pRing->Slot((nWrite + MONTAGE_FRAME_COUNT - 1) % MONTAGE_FRAME_COUNT);
    PFRAME_BUFFER pNext = m_pRing->Slot(nNext);
    // The next slot gets the whole picture with its original stamp, to go out as the later of the
    // two frames.
    std::memcpy(pNext->pY, pCur->pY, static_cast<size_t>(pCur->nYLength));
    std::memcpy(pNext->pUV, pCur->pUV, static_cast<size_t>(pCur->nUVLength));
    pNext->nYLength = pCur->nYLength;
    pNext->nUVLength = pCur->nUVLength;
    pNext->PicStruct = pCur->PicStruct;
    pNext->bValid = pCur->bValid;
    pNext->lTimeStampUs = pCur->lTimeStampUs;
    // The current slot becomes bottom-field-first. When both it and the previous picture are
    // valid, CopyOddRows runs over the two of them.
    pCur->PicStruct = MFX_PICSTRUCT_FIELD_BFF;
    if (pPrev->bValid && pCur->bValid && m_nHeight != 0) {
        CopyOddRows(pCur->pY, pCur->pUV, pPrev->pY, pPrev->pUV, m_nWidth, m_nHeight);
    }
    // For example, a stamp of 1000000 leaves the copy at 1000000 and moves the current picture to
    // 980000, making the delay 20000 us.
    pCur->lTimeStampUs = pNext->lTimeStampUs - FIELD_PAIR_DELAY_US;
    const int64_t llDelay = static_cast<int64_t>(pNext->lTimeStampUs - pCur->lTimeStampUs);
    m_nDeferredDelayUs = llDelay > 0 ? static_cast<uint64_t>(llDelay) : FIELD_PAIR_DELAY_US;
    m_nDeferredStartUs = nNowUs;
    m_bDeferredPending = true;
    // The current picture goes out now, while the copy stays pending until PublishDeferred sees
    // its delay pass.
    m_pRing->Publish();
}
