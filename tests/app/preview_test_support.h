// What the preview and overlay tests share: the main window with its preview
// members in reach, on a simulated card in a scratch directory with its own
// settings files, and packed NV12 pictures of one colour.
#pragma once

#include "app/process_image.h"
#include "capture/capture_test_support.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CPreviewProbe : public CProcessImage
{
public:
    using CProcessImage::COMPOSITE_NEXT;
    using CProcessImage::ComposePicture;
    using CProcessImage::DestorySurface;
    using CProcessImage::FetchAndCompose;
    using CProcessImage::FreeMfxAllocator;
    using CProcessImage::GetFreeSurface;
    using CProcessImage::InitInputFrameInfo;
    using CProcessImage::LoadFromFrame;
    using CProcessImage::OpenCompositeSession;
    using CProcessImage::PaintChannelSendInfo;
    using CProcessImage::PaintEveryChannelEncodeInfo;
    using CProcessImage::ResetComposite;
    using CProcessImage::StartCompositeThread;
    using CProcessImage::WriteBuffer;
    using CProcessImage::m_bDisplayValid;
    using CProcessImage::m_bEncodingStopped;
    using CProcessImage::m_bExitApplication;
    using CProcessImage::m_bMouseDoubleClick;
    using CProcessImage::m_bShowOneStream;
    using CProcessImage::m_ChannelProcessVec;
    using CProcessImage::m_CompositeThread;
    using CProcessImage::m_DisplayMutex;
    using CProcessImage::m_anSurfaceCount;
    using CProcessImage::m_nCurSetIndex;
    using CProcessImage::m_pDisplayBuffer;
    using CProcessImage::m_pMfxAllocator;
    using CProcessImage::m_pStartButton;
    using CProcessImage::m_pStopButton;
    using CProcessImage::m_pSurfaces;
    using CProcessImage::m_strHttpServerError;
    using CProcessImage::m_vecBitRate;
    using CProcessImage::m_vecChannelSendInfo;
    using CProcessImage::m_vecInputVideoFormat;

    static constexpr COMPOSITE_NEXT NEXT_FETCH = COMPOSITE_FETCH;
    static constexpr COMPOSITE_NEXT NEXT_DESCRIBE = COMPOSITE_DESCRIBE;
    static constexpr COMPOSITE_NEXT NEXT_END = COMPOSITE_END;

    ~CPreviewProbe() override;

    // A copy of the display buffer's luma at (x, y) and chroma pair of the
    // 2x2 block there, taken under the hand-over lock.
    int DisplayY(int x, int y);
    int DisplayU(int x, int y);
    int DisplayV(int x, int y);
    bool IsDisplayValid();
    // Sets the stop flag and joins the composition thread; false when the
    // thread did not end within nTimeoutMs.
    bool StopComposite(int nTimeoutMs);
};

class CPreviewTest : public CCaptureTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces config/channel_setting_config.xml: eight channels, input
    // format 0, output 0, names "CH1".."CH8", each with its extra elements.
    void WriteChannels(const std::vector<QString> &vecExtra);
    // Creates the window (after the settings are written: it holds the
    // stores from then on) and gives each channel driver its index.
    void CreateWindow();
    // The eight video devices (and the rest of the card) running, with
    // their polling threads, until the test ends.
    void StartCard();
    // Waits until every video device reports the signal it was given.
    void WaitForSignals();

    std::unique_ptr<CPreviewProbe> m_pWindow;
    std::unique_ptr<CCardBringUp> m_pBringUp;
};

// A packed NV12 picture of one colour.
std::vector<uint8_t> FlatPicture(int nWidth, int nHeight, uint8_t nY, uint8_t nU, uint8_t nV);
