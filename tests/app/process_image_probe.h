// The main window in process, for the tests of its controls: the real class
// with its members open to the test, in a scratch directory holding the
// shipped settings files, never shown (no capture starts), events delivered
// as Qt delivers them.
#pragma once

#include "app/global.h"
#include "app/process_image.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/qt_test_application.h"
#include "foundation/settings_test_support.h"
#include "ui/notice_watch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>

#include <functional>
#include <memory>

class CProcessImageProbe : public CProcessImage
{
public:
    using CProcessImage::IsEncoding;
    using CProcessImage::IsOtherChildMenuShow;
    using CProcessImage::m_bIsHttpEnable;
    using CProcessImage::m_bMouseDoubleClick;
    using CProcessImage::m_bShowOneStream;
    using CProcessImage::m_ChannelProcessVec;
    using CProcessImage::m_ErasureAreaLabel;
    using CProcessImage::m_ItemFrameLabel;
    using CProcessImage::m_LogFrameLabel;
    using CProcessImage::m_nCurSetIndex;
    using CProcessImage::m_nTimeMin;
    using CProcessImage::m_pAutoStartButton;
    using CProcessImage::m_pAutoStartLabel;
    using CProcessImage::m_pCurQPRegulationCoeffLabel;
    using CProcessImage::m_pInfoButton;
    using CProcessImage::m_pInfoLabel;
    using CProcessImage::m_pQPLabel;
    using CProcessImage::m_pQPRegulationCoeffBgLabel;
    using CProcessImage::m_pRuntimeLabel;
    using CProcessImage::m_pSendTS;
    using CProcessImage::m_pSetTSPlaySpeedButton;
    using CProcessImage::m_pSettingMenu;
    using CProcessImage::m_pSettingTSOutputRateMenu;
    using CProcessImage::m_pShowCompositeButton;
    using CProcessImage::m_pStartButton;
    using CProcessImage::m_pStateShowButton;
    using CProcessImage::m_pStopButton;
    using CProcessImage::m_pURLButton;
    using CProcessImage::m_pUrlList;
    using CProcessImage::m_ShowSettingMenuTimer;
    using CProcessImage::m_STM32IDLabel;
    using CProcessImage::m_VersionLabel;
    using CProcessImage::InitQPLabel;
    using CProcessImage::InitTSOutput;
    using CProcessImage::InitTSPlaySpeedButton;
    using CProcessImage::RefreshTime;
    using CProcessImage::SetOtherButtonVisible;
    using CProcessImage::SetQPLabelVisible;
    using CProcessImage::AutoStartButtonClicked;
    using CProcessImage::InfoButtonClicked;
    using CProcessImage::IsShowComposite;
    using CProcessImage::ResponseAdjustGlobalDeltaQP;
    using CProcessImage::ResponseHideSettingMenu;
    using CProcessImage::ResponseQPRegulationCoeff;
    using CProcessImage::ResponseRefreshTSPlaySpeedButtonState;
    using CProcessImage::ResponseSetTSPlaySpeedButtonClick;
    using CProcessImage::ResponseTSOutputEnable;
    using CProcessImage::ResponseTSOutputRate;
    using CProcessImage::URLButtonClicked;

    // Encoding running or stopped, as the start and stop buttons say it.
    void SetEncoding(bool bEncoding)
    {
        m_pStartButton->setDefault(!bEncoding);
        m_pStopButton->setDefault(bEncoding);
        m_bEncodingStopped = !bEncoding;
    }
    // The channel drivers know their channels (done at start-up).
    void IndexChannels()
    {
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
            m_ChannelProcessVec[i].SetCurChannelIndex(i);
    }
    void SendMouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent event(type, QPointF(x, y), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(this, &event);
    }
    void Click(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        SendMouse(QEvent::MouseButtonPress, x, y, button);
        SendMouse(QEvent::MouseButtonRelease, x, y, button);
    }
    // As Qt delivers a double click: press, release, double click, release.
    void DoubleClick(int x, int y)
    {
        Click(x, y);
        SendMouse(QEvent::MouseButtonDblClick, x, y);
        SendMouse(QEvent::MouseButtonRelease, x, y);
    }
};

// A channel rig's capture device lent to a window: declared after the window,
// it takes the device back before the window's quit sequence would delete
// it with the window's own devices.
class CLentCaptureDevice
{
public:
    ~CLentCaptureDevice() { g_pVideoCaptureDeviceVec[0] = nullptr; }
};

// Runs the event loop for nMs milliseconds, or until fnDone holds.
inline bool PumpEvents(int nMs, const std::function<bool()> &fnDone = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs) {
        if (fnDone && fnDone())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return fnDone && fnDone();
}

// Edits of the scratch directory's settings through the stores.
inline bool EditGlobalSettings(const std::function<void(GLOBAL_SETTING_INFO &)> &fnEdit)
{
    CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pStore)
        return false;
    GLOBAL_SETTING_INFO info;
    bool bOk = pStore->GetGlobalSettingInfo(&info);
    fnEdit(info);
    bOk = bOk && pStore->SaveGlobalSettingInfo(info);
    CParseGlobalSettingConfig::DestoryInstance();
    return bOk;
}

// An element's text as the global settings file holds it (what the next
// program start reads), not the store's live record.
inline QString GlobalFileValue(const QString &strKey)
{
    const QString strText = QString::fromUtf8(ReadBytes("config/global_setting_config.xml"));
    const QRegularExpression element("<" + strKey + ">\\s*([^<]*?)\\s*</" + strKey + ">",
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = element.match(strText);
    return match.hasMatch() ? match.captured(1) : QString();
}

// fnEdit(channel number 1..8, record) for every channel.
inline bool EditChannelSettings(const std::function<void(int, CHANNEL_SETTING_INFO &)> &fnEdit)
{
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pStore)
        return false;
    bool bOk = true;
    QVector<tagChannelSettingInfo> vecInfo;
    for (unsigned int n = 1; n <= VIDEO_DEVICE_NUM && bOk; ++n) {
        CHANNEL_SETTING_INFO info;
        bOk = pStore->GetChannelSettingInfo(n, &info, true);
        fnEdit(static_cast<int>(n), info);
        vecInfo.append(info);
    }
    bOk = bOk && pStore->SaveChannelSettingInfo(vecInfo);
    CParseChannelSettingConfig::DestoryInstance();
    return bOk;
}

inline void DisableAllOutputs(CHANNEL_SETTING_INFO &info)
{
    info.bRtmpEnable1 = info.bRtmpEnable2 = info.bUdpOrRtpEnable = info.bHttpEnable = false;
}

// A scratch directory with the shipped settings files (every output of every
// channel off), the card's transport-stream capability as the case sets it,
// and the window, built after the case's settings.
class CWindowTest : public CSettingsTest
{
protected:
    void SetUp() override
    {
        CSettingsTest::SetUp();
        for (const char *pszName : {"global_setting_config.xml", "channel_setting_config.xml"})
            CopyShipped(pszName);
        ASSERT_TRUE(EditChannelSettings([](int, CHANNEL_SETTING_INFO &info) { DisableAllOutputs(info); }));
        m_bOldSupportTSOutput = g_bIsSupportTSOutput;
    }
    void TearDown() override
    {
        m_pWindow.reset();
        g_bIsSupportTSOutput = m_bOldSupportTSOutput;
        CSettingsTest::TearDown();
    }
    CProcessImageProbe &Window()
    {
        if (!m_pWindow)
            m_pWindow.reset(new CProcessImageProbe);
        return *m_pWindow;
    }

    std::unique_ptr<CProcessImageProbe> m_pWindow;
    bool m_bOldSupportTSOutput = false;
};
