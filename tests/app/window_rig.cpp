/*
 * Sets up a scratch run directory and a simulated card for the in-process window tests, and gives
 * them helpers over the window's state line and polling threads. Open copies the source config
 * files into a temporary directory and links the image directory there. It then makes that
 * directory the working one, loads the error-signal images and the encoder method, installs a
 * CSimCard as the card I/O and switches off every channel's outputs. Close undoes the card swap,
 * the image load and the directory change, in that order. Each settings edit creates a singleton
 * store around one read, change and save, then destroys it.
 */
#include "window_rig.h"

#include "app/error_signal_image.h"
#include "app/global.h"
#include "app/window_thread.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_encoder_par_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/card_io.h"
#include "platform/card/sim_card.h"
#include "ui/marquee_label.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace {

// The state line's width between the "State: " label and the panel's edge.
const int STATE_LINE_WIDTH = 280;
const int STATE_LINE_HEIGHT = 20;

} // namespace

// The state line is resized to 280 by 20, so short texts fit without the button shortening them.
CWindowProbe::CWindowProbe()
{
    if (nullptr != m_pStateShowButton)
        m_pStateShowButton->resize(STATE_LINE_WIDTH, STATE_LINE_HEIGHT);
}

QString CWindowProbe::StateText() const
{
    // Gives an empty string when the window has no state button.
    return nullptr != m_pStateShowButton ? m_pStateShowButton->GetText() : QString();
}

bool CWindowProbe::IsStateFlat() const
{
    return nullptr != m_pStateShowButton && m_pStateShowButton->isFlat();
}

bool CWindowProbe::AllPollingThreadsRun() const
{
    // A zero handle means a poller that was never started or was already joined; the quit test
    // checks for this after QuitProcessMenu.
    for (pthread_t thread : m_VecGetDataThread) {
        if (0 == thread)
            return false;
    }
    return true;
}

bool CWindowProbe::AllPollersDelivered() const
{
    // The flags are atomic, so reading them from the test thread while pollers set them is well
    // defined; an empty vector counts as all delivered.
    for (const std::atomic<bool> &bDelivered : m_vecGetFrameSuc) {
        if (!bDelivered)
            return false;
    }
    return true;
}

// With m_bOpen false, Close does nothing until Open has got as far as the chdir.
CWindowRig::CWindowRig() : m_pCard(nullptr), m_pOldCardIO(nullptr), m_bOpen(false) {}

CWindowRig::~CWindowRig()
{
    Close();
}

bool CWindowRig::Open()
{
    // The software media runtime, chosen before the first session.
    qputenv("KORVANE_MFX", "sw");
    // Either failure leaves m_bOpen false, so Close has no directory to restore.
    if (!m_Dir.isValid() || !QDir().mkpath(m_Dir.filePath("config")))
        return false;
    // Every source config file is copied, so tests only ever edit copies; QFile::copy fails rather
    // than overwrite an existing target.
    for (const QString &strFile : QDir(KORVANE_SOURCE_DIR "/config").entryList(QDir::Files)) {
        if (!QFile::copy(KORVANE_SOURCE_DIR "/config/" + strFile, m_Dir.filePath("config/" + strFile)))
            return false;
    }
    if (!QFile::link(KORVANE_RUN_DIR "/img", m_Dir.filePath("img")))
        return false;
    // The old working directory is kept so that Close can return to it.
    m_oldDir = QDir::currentPath().toLocal8Bit();
    if (0 != chdir(m_Dir.path().toLocal8Bit().constData()))
        return false;
    // This is set before the later steps, so a failure below still has its directory restored by
    // Close.
    m_bOpen = true;
    if (!LoadErrorSignalImages() || !ChangedEncoderMethod(0))
        return false;
    m_pCard = new CSimCard;
    m_pCard->SetTraceFile(m_Dir.filePath("card_trace.txt").toLocal8Bit().constData());
    // SetCardIO returns the card I/O that was installed before; it is kept so Close can put it
    // back.
    m_pOldCardIO = SetCardIO(m_pCard);
    // Every channel from 1 to VIDEO_DEVICE_NUM gets MOBILE quality and RTMP, HTTP and UDP/RTP off,
    // so a test sends nothing unless it turns an output on itself.
    for (int nChannel = 1; nChannel <= VIDEO_DEVICE_NUM; ++nChannel) {
        const bool bEdited = EditChannel(nChannel, [](CHANNEL_SETTING_INFO &info) {
            info.enuQuality = MOBILE;
            info.bRtmpEnable1 = false;
            info.bHttpEnable = false;
            info.bUdpOrRtpEnable = false;
        });
        if (!bEdited)
            return false;
    }
    return true;
}

void CWindowRig::Close()
{
    if (!m_bOpen)
        return;
    m_bOpen = false;
    if (nullptr != m_pCard) {
        // The previous card I/O goes back in before the delete, so nothing keeps pointing at the
        // freed card.
        SetCardIO(m_pOldCardIO);
        delete m_pCard;
        m_pCard = nullptr;
    }
    FreeErrorSignalImages();
    // If the chdir back fails, this is only reported through perror.
    if (0 != chdir(m_oldDir.constData()))
        perror("chdir");
}

QByteArray CWindowRig::Trace() const
{
    QFile file(m_Dir.filePath("card_trace.txt"));
    // A missing or unreadable trace gives an empty array, which the tests take to mean the card
    // was never touched.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool CWindowRig::EditChannel(int nChannelNum, const std::function<void(CHANNEL_SETTING_INFO &)> &fnEdit)
{
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pStore)
        return false;
    QVector<tagChannelSettingInfo> vecInfo;
    // Reads every channel and applies fnEdit only to nChannelNum. A failed read stops the loop,
    // and the size check then refuses to save a partial list. A number outside 1 to
    // VIDEO_DEVICE_NUM edits nothing, yet the unchanged list is still saved.
    for (int n = 1; n <= VIDEO_DEVICE_NUM; ++n) {
        CHANNEL_SETTING_INFO info;
        if (!pStore->GetChannelSettingInfo(static_cast<unsigned int>(n), &info, true))
            break;
        if (n == nChannelNum)
            fnEdit(info);
        vecInfo.append(info);
    }
    const bool bSaved = VIDEO_DEVICE_NUM == vecInfo.size() && pStore->SaveChannelSettingInfo(vecInfo);
    // The store is destroyed whether or not the save succeeded.
    CParseChannelSettingConfig::DestoryInstance();
    return bSaved;
}

bool CWindowRig::EditGlobal(const std::function<void(GLOBAL_SETTING_INFO &)> &fnEdit)
{
    CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pStore)
        return false;
    GLOBAL_SETTING_INFO info;
    // fnEdit runs only after a successful read, and bSaved keeps the first failure.
    bool bSaved = pStore->GetGlobalSettingInfo(&info);
    if (bSaved) {
        fnEdit(info);
        bSaved = pStore->SaveGlobalSettingInfo(info);
    }
    CParseGlobalSettingConfig::DestoryInstance();
    return bSaved;
}

bool CWindowRig::EnableUdp(int nChannelNum)
{
    return EditChannel(nChannelNum, [](CHANNEL_SETTING_INFO &info) {
        info.bUdpOrRtpEnable = true;
        info.bUdpOrRtpAddr = true;
        info.strUdpOrRtpIp = "127.0.0.1";
        info.nUdpOrRtpPort = 9; // discard: nobody listens, sending still works
    });
}

bool WaitUntil(const std::function<bool()> &fnDone, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // fnDone is checked before the timeout, so a condition that already holds returns true at
    // once, even with a zero timeout.
    while (!fnDone()) {
        if (timer.elapsed() >= nTimeoutMs)
            return false;
        // Each turn processes events for up to 10 ms, so the window's queued signals and timers
        // run on this thread; the 5 ms sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

int ProcessThreadCount()
{
    // Each entry under /proc/self/task is one thread of this process, which makes the count
    // Linux-only.
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}
