/*
 * Reads the capture card's status on a thread of its own and shows it in the window, looks up the
 * machine's IPv4 address for the overlay, and sets up the version label. The status thread reads
 * video device 0's status word every two seconds and stores a fault flag and a text under
 * m_HardWareStatusMutex. SetHardwareInfo copies both under that lock on the GUI side and shows or
 * hides the info button and label to match. WakeHardStatusThread ends the thread's pause at quit.
 * GetLocalIP takes candidate interfaces from the kernel's device list and asks each for its
 * address through one socket.
 */
#include "app/process_image.h"

#include "app/global.h"
#include "app/hardware_status.h"
#include "app/local_address.h"
#include "app/version_text.h"
#include "app/window_thread.h"
#include "capture/video_capture_device.h"
#include "foundation/diag.h"
#include "ui/widget_style_id.h"

#include <QDebug>
#include <QFile>
#include <QPushButton>

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often the card's status word is read.
const int HARDWARE_STATUS_INTERVAL_MS = 2000;

} // namespace

void CProcessImage::CreateStatusThread()
{
    // A non-zero handle means the thread already runs, so a second call starts nothing.
    if (0 != m_HardStatusThread)
        return;
    if (!CreateWindowThread(&m_HardStatusThread, HardStatusThread, this))
        qDebug() << "CreateStatusThread" << __LINE__ << "Error: Create HardStatus thread failed!!!";
}

void *CProcessImage::HardStatusThread(void *pArg)
{
    if (nullptr != pArg)
        static_cast<CProcessImage *>(pArg)->RunHardStatus();
    return nullptr;
}

void CProcessImage::RunHardStatus()
{
    // Video device 0 lives until this thread has been joined.
    CVideoCaptureDevice *pVideoDevice0 = g_pVideoCaptureDeviceVec[0];
    if (nullptr == pVideoDevice0)
        return;
    // The lock is held during the wait and while the results are stored, so readers never see a
    // flag from one read and a text from another.
    std::unique_lock<std::mutex> lock(m_HardWareStatusMutex);
    while (!m_bExitApplication) {
        // The pause ends early when the program quits.
        if (m_HardWareStatusWake.wait_for(lock, std::chrono::milliseconds(HARDWARE_STATUS_INTERVAL_MS),
                                          [this] { return m_bExitApplication.load(); }))
            break;
        // Released around the device read, so SetHardwareInfo and the wake never wait for the
        // card.
        lock.unlock();
        const uint32_t nStatusWord = pVideoDevice0->GetHardwareStatus();
        const HARDWARE_STATUS status = HardwareStatusFromWord(nStatusWord);
        // An input fault of any channel is only logged here; the window shows only the summary
        // text.
        for (int nChannel = 0; nChannel < VIDEO_DEVICE_NUM; ++nChannel) {
            if (IsVideoInputFaulty(nStatusWord, nChannel))
                DIAG_PRINTF("channel video error\n");
        }
        lock.lock();
        m_bHardWareStatus = status.bFault;
        m_strHardWareStatusInfo = status.strText;
    }
}

void CProcessImage::WakeHardStatusThread()
{
    // Under the lock, so the wake cannot fall between the thread's look at
    // the flag and its wait.
    std::lock_guard<std::mutex> lock(m_HardWareStatusMutex);
    m_HardWareStatusWake.notify_all();
}

void CProcessImage::SetHardwareInfo()
{
    if (nullptr == m_pInfoButton || nullptr == m_pInfoLabel)
        return;
    if (m_bShowOneStream) {
        m_pInfoButton->hide();
        m_pInfoLabel->hide();
        return;
    }
    bool bFault = false;
    QString strText;
    {
        std::lock_guard<std::mutex> lock(m_HardWareStatusMutex);
        bFault = m_bHardWareStatus;
        strText = m_strHardWareStatusInfo;
    }
    // A fault reported with no text, or with "No Error", leaves the label and button as they were.
    if (bFault && (strText.isEmpty() || "No Error" == strText))
        return;
    if (m_pInfoLabel->text() != strText)
        m_pInfoLabel->setText(strText);
    // The widget's own flag: the window itself may not be shown yet.
    if (m_pInfoButton->isHidden() == bFault)
        m_pInfoButton->setVisible(bFault);
    if (m_pInfoLabel->isHidden() == bFault)
        m_pInfoLabel->setVisible(bFault);
}

void CProcessImage::InitVersionLabel()
{
    SetWidgetStyleId(&m_VersionLabel, IDW_VERSION_LABEL);
    m_VersionLabel.setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_VersionLabel.hide();
    const QString strText = ReadVersionLabelText(VERSION_FILE);
    // Only a null string keeps the label's old text; an empty but non-null text is set and clears
    // it.
    if (!strText.isNull())
        m_VersionLabel.setText(strText);
}

void CProcessImage::GetLocalIP()
{
    QFile file(PROC_NET_DEV_FILE);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "GetLocalIP" << __LINE__ << "ERROR: open /proc/net/dev failed!";
        return;
    }
    const QStringList candidates = LocalInterfaceCandidates(file.readAll());
    file.close();
    // With no candidate interface no socket is opened and g_strLocalIP stays as it was.
    if (candidates.isEmpty())
        return;
    // One datagram socket serves every interface query and is closed once the search returns.
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        DIAG_PRINTF("%s:%d create socket failed!  errno = %d\n", "GetLocalIP", __LINE__, errno);
        return;
    }
    // The lambda logs each interface whose query fails and reports it as not found.
    const QString strAddress = FindLocalIPv4(candidates, [nSocket](const QString &strInterface, QString *pstrAddress) {
        if (QueryInterfaceIPv4(nSocket, strInterface, pstrAddress))
            return true;
        DIAG_PRINTF("%s:%d get ip from %s  failed\n", "GetLocalIP", __LINE__, strInterface.toLatin1().constData());
        return false;
    });
    ::close(nSocket);
    // An empty result keeps the old address; while g_strLocalIP is empty, PaintChannelSendInfo
    // calls this again on its next paint.
    if (!strAddress.isEmpty())
        g_strLocalIP = strAddress;
}
