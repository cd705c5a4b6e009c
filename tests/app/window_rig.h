// The main window in process on the simulated card: a scratch run directory
// (the settings, the encoder parameter file made from its templates, the
// placeholder pictures), a simulated card of the test's own with its trace,
// settings edits through the stores, and a view of the window's insides.
#pragma once

#include "app/process_image.h"
#include "foundation/values.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class CCardIO;
class CSimCard;

// The window with the members its tests look at.
class CWindowProbe : public CProcessImage
{
public:
    // The state line as wide as the window's layout makes it, so a short
    // text is not shortened.
    CWindowProbe();

    using CProcessImage::InitChannelProcess;
    using CProcessImage::InitVecChannelSendError;
    using CProcessImage::IsStartButtonClicked;
    using CProcessImage::QueryIsReboot;
    using CProcessImage::QuitProcessMenu;
    using CProcessImage::ResponseShowSendLog;
    using CProcessImage::SetHardwareInfo;
    using CProcessImage::SetOtherButtonVisible;
    using CProcessImage::SetStateShowText;
    using CProcessImage::StartCaptureAndEncoder;
    using CProcessImage::StartEncode;
    using CProcessImage::WakeHardStatusThread;

    using CProcessImage::m_bExitApplication;
    using CProcessImage::m_bHardWareStatus;
    using CProcessImage::m_bShowOneStream;
    using CProcessImage::m_ChannelProcessVec;
    using CProcessImage::m_HardStatusThread;
    using CProcessImage::m_HardWareStatusMutex;
    using CProcessImage::m_nCurSetIndex;
    using CProcessImage::m_nEncodeStartThread;
    using CProcessImage::m_nPollingTurns;
    using CProcessImage::m_pHttpServer;
    using CProcessImage::m_pInfoButton;
    using CProcessImage::m_pInfoLabel;
    using CProcessImage::m_pQPLabel;
    using CProcessImage::m_pSendTS;
    using CProcessImage::m_pStartButton;
    using CProcessImage::m_pStateShowButton;
    using CProcessImage::m_pStopButton;
    using CProcessImage::m_STM32IDLabel;
    using CProcessImage::m_strHardWareStatusInfo;
    using CProcessImage::m_VecGetDataThread;
    using CProcessImage::m_vecEncoderNotStarted;
    using CProcessImage::m_vecInputVideoFormat;
    using CProcessImage::m_VersionLabel;

    // The state line as the operator reads it.
    QString StateText() const;
    bool IsStateFlat() const;
    // Every polling thread runs.
    bool AllPollingThreadsRun() const;
    // Every polling thread has taken a buffer from its device.
    bool AllPollersDelivered() const;
};

class CWindowRig
{
public:
    CWindowRig();
    ~CWindowRig();
    CWindowRig(const CWindowRig &) = delete;
    CWindowRig &operator=(const CWindowRig &) = delete;

    // The scratch directory as working directory and the card installed;
    // every output of every channel off, quality MOBILE.
    bool Open();
    void Close();

    CSimCard &Card() { return *m_pCard; }
    QString FilePath(const QString &strRelative) const { return m_Dir.filePath(strRelative); }
    QByteArray Trace() const;

    // Channel nChannelNum (1..8) edited and saved through the store.
    bool EditChannel(int nChannelNum, const std::function<void(CHANNEL_SETTING_INFO &)> &fnEdit);
    bool EditGlobal(const std::function<void(GLOBAL_SETTING_INFO &)> &fnEdit);
    // UDP to 127.0.0.1 on an unused port.
    bool EnableUdp(int nChannelNum);

private:
    QTemporaryDir m_Dir;
    QByteArray m_oldDir;
    CSimCard *m_pCard;
    CCardIO *m_pOldCardIO;
    bool m_bOpen;
};

// Turns the event loop until fnDone holds or nTimeoutMs passed.
bool WaitUntil(const std::function<bool()> &fnDone, int nTimeoutMs);
// Threads of this process.
int ProcessThreadCount();
