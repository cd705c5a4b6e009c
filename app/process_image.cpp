#include "app/process_image.h"

#include "app/global.h"
#include "app/program_entry.h"
#include "app/start_failure.h"
#include "app/version_text.h"
#include "app/window_thread.h"
#include "capture/audio_capture_device.h"
#include "capture/ts_capture_device.h"
#include "capture/video_capture_device.h"
#include "foundation/diag.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/card_protocol.h"
#include "encode/sample_common/base_allocator.h"
#include "stream/mux/send_ts.h"
#include "stream/ts/http_server.h"
#include "ui/marquee_label.h"
#include "ui/message_box.h"
#include "ui/setting_menu.h"
#include "ui/setting_ts_output_rate_menu.h"
#include "ui/style.h"
#include "ui/url_list.h"
#include "ui/widget_style_id.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QOpenGLShaderProgram>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// From the first half of the start-up to the card's identity.
const int START_UP_PAUSE_MS = 500;
// From "Loading..." on the screen to the card.
const int LOADING_PAUSE_MS = 100;
const int BIT_RATE_INTERVAL_MS = 1000;
// From the interrupts switched off to the devices' teardown.
const int INTERRUPTS_OFF_PAUSE_MS = 2;

} // namespace

CProcessImage::CProcessImage(QWidget *pParent)
    : QOpenGLWidget(pParent)
    , m_bLoading(true)
    , m_CompositeThread(0)
    , m_pDisplayBuffer(nullptr)
    , m_bDisplayValid(false)
    , m_pMfxAllocator(nullptr)
    , m_nCurSetIndex(0)
    , m_bShowOneStream(false)
    , m_bExitApplication(false)
    , m_nVideoFormat(MYCVF_NV12)
    , m_pGLProgram(nullptr)
    , m_nTextureCount(0)
    , m_nWidth(0)
    , m_nHeight(0)
    , m_LogFrameLabel(this)
    , m_ItemFrameLabel(this)
    , m_ErasureAreaLabel(this)
    , m_pStateShowButton(nullptr)
    , m_pRuntimeLabel(nullptr)
    , m_nTimeMin(0)
    , m_pURLButton(nullptr)
    , m_pUrlList(nullptr)
    , m_pStartButton(nullptr)
    , m_pStopButton(nullptr)
    , m_bEncodingStopped(true)
    , m_pSettingMenu(nullptr)
    , m_pShowCompositeButton(nullptr)
    , m_bShowComposite(false)
    , m_bMouseDoubleClick(false)
    , m_nEncodeStartThread(0)
    , m_nEncodeRunId(0)
    , m_vecEncoderNotStarted(VIDEO_DEVICE_NUM, false)
    , m_pInfoButton(nullptr)
    , m_pInfoLabel(nullptr)
    , m_pAutoStartButton(nullptr)
    , m_pAutoStartLabel(nullptr)
    , m_STM32IDLabel(this)
    , m_VersionLabel(this)
    , m_HardStatusThread(0)
    , m_strHardWareStatusInfo("No Error")
    , m_bHardWareStatus(false)
    , m_pHttpServer(nullptr)
    , m_bIsHttpEnable(false)
    , m_bUpdate(false)
    , m_pSetTSPlaySpeedButton(nullptr)
    , m_pSettingTSOutputRateMenu(nullptr)
    , m_pQPLabel(nullptr)
    , m_pSendTS(nullptr)
    , m_pQPRegulationCoeffBgLabel(nullptr)
    , m_pCurQPRegulationCoeffLabel(nullptr)
{
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setWindowTitle(tr("Capture"));

    m_VecGetDataThread.fill(0);
    for (std::atomic<bool> &bSuc : m_vecGetFrameSuc)
        bSuc = false;
    for (std::atomic<int> &nFormat : m_vecInputVideoFormat)
        nFormat = INVALID_INPUT;

    m_pDisplayBuffer = new char[DISPLAY_BUFFER_SIZE];
    std::memset(m_pDisplayBuffer, 0, DISPLAY_BUFFER_SIZE);
    std::memset(m_response, 0, sizeof(m_response));
    m_pSurfaces[0] = m_pSurfaces[1] = nullptr;
    m_anSurfaceCount[0] = m_anSurfaceCount[1] = 0;
    for (int i = 0; i < 3; ++i) {
        m_anTextureID[i] = 0;
        m_anTextureUniform[i] = 0;
        m_anLayerWidth[i] = m_anLayerHeight[i] = m_anLayerPixelFomat[i] = 0;
    }
    SetupTexturesLayerFormat();

    SetWidgetStyleId(&m_LogFrameLabel, IDW_LOG_FRAME_LABEL);
    m_LogFrameLabel.hide();
    SetWidgetStyleId(&m_ItemFrameLabel, IDW_ITEM_FRAME_LABEL);
    m_ItemFrameLabel.move(79, 49);
    m_ItemFrameLabel.hide();
    SetWidgetStyleId(&m_ErasureAreaLabel, IDW_ERASURE_AREA_LABEL);
    m_ErasureAreaLabel.hide();

    InitVecChannelSendError();
    InitVecBitrate();
    InitURLButton();
    InitInfoButton();
    InitAutoStartButtonAndLabel();
    if (nullptr != m_pAutoStartButton)
        InitStartStopButton(!m_pAutoStartButton->isDefault());
    InitRuntimeLabel();
    InitStateShowButton();
    InitCompositionShowButton();

    SetWidgetStyleId(&m_STM32IDLabel, IDW_STM32_ID_LABEL);
    m_STM32IDLabel.setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_STM32IDLabel.hide();

    connect(&m_GetBitRateTimer, &QTimer::timeout, this, &CProcessImage::GetBitRate);
    connect(this, &CProcessImage::VideoFormatChanged, this, &CProcessImage::ResponseVideodFormatChanged,
            Qt::QueuedConnection);
    connect(&m_ShowSettingMenuTimer, &QTimer::timeout, this, &CProcessImage::ResponseShowSettingMenuTimer);

    InitVersionLabel();

    m_bUpdate = false;
    connect(this, &CProcessImage::EmitUpdate, this, &CProcessImage::ResponseUpdate, Qt::QueuedConnection);
}

CProcessImage::~CProcessImage()
{
    Destory();
}

void CProcessImage::Show()
{
    QApplication::setStyle(new CStyle);
    show();
}

namespace {

template <class T>
void DeleteAndForget(T *&pObject)
{
    delete pObject;
    pObject = nullptr;
}

// Creates the device object when there is none, opens its node and starts
// it streaming; the object stays for the caller to delete on failure.
template <class T>
bool OpenCaptureDevice(T *&pDevice, int nIndex, const char *pszInitFailed, const char *pszStartFailed)
{
    if (nullptr == pDevice)
        pDevice = new T;
    if (!pDevice->InitDevice(nIndex)) {
        qDebug() << "StartCapture" << __LINE__ << pszInitFailed;
        return false;
    }
    if (!pDevice->StartCapture()) {
        qDebug() << "StartCapture" << __LINE__ << pszStartFailed;
        return false;
    }
    return true;
}

} // namespace

void CProcessImage::Destory()
{
    // Reached without the quit sequence (a failed start-up, a window torn
    // down by its owner): no thread may outlive what it uses.
    if (!m_bExitApplication)
        QuitProcessMenu();

    m_ShowSettingMenuTimer.stop();
    m_GetBitRateTimer.stop();
    disconnect(&m_GetBitRateTimer, &QTimer::timeout, this, &CProcessImage::GetBitRate);

    DestorySurface();
    {
        std::lock_guard<std::mutex> lock(m_DisplayMutex);
        delete[] m_pDisplayBuffer;
        m_pDisplayBuffer = nullptr;
        m_bDisplayValid = false;
    }
    FreeMfxAllocator();
    DeleteAndForget(m_pMfxAllocator);

    if (nullptr != m_pSettingMenu) {
        disconnect(m_pSettingMenu, &CSettingMenu::HideMenu, this, &CProcessImage::ResponseHideSettingMenu);
        DeleteAndForget(m_pSettingMenu);
    }
    DeleteAndForget(m_pUrlList);
    DeleteAndForget(m_pStateShowButton);
    DeleteAndForget(m_pRuntimeLabel);
    DeleteAndForget(m_pStartButton);
    DeleteAndForget(m_pStopButton);
    DeleteAndForget(m_pURLButton);
    DeleteAndForget(m_pInfoButton);
    DeleteAndForget(m_pInfoLabel);
    DeleteAndForget(m_pAutoStartButton);
    DeleteAndForget(m_pAutoStartLabel);
    DeleteAndForget(m_pShowCompositeButton);
    DeleteAndForget(m_pQPLabel);
    DeleteAndForget(m_pQPRegulationCoeffBgLabel);
    DeleteAndForget(m_pCurQPRegulationCoeffLabel);
    DeleteAndForget(m_pSetTSPlaySpeedButton);

    // Textures and shaders exist only after the context was made.
    if (nullptr != context()) {
        makeCurrent();
        for (GLuint &nTexture : m_anTextureID) {
            if (0 != nTexture) {
                glDeleteTextures(1, &nTexture);
                nTexture = 0;
            }
        }
        DeleteAndForget(m_pGLProgram);
        doneCurrent();
    }
    DeleteAndForget(m_pGLProgram);

    DeleteAndForget(m_pSettingTSOutputRateMenu);
}

namespace {

// Why the channel settings leave a channel without its record; empty when
// every channel has one.
QString ChannelSettingsFault()
{
    CParseChannelSettingConfig *pChannelStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pChannelStore)
        return "the channel settings cannot be had";
    const QString strFault = pChannelStore->GetFileFault();
    CParseChannelSettingConfig::DestoryInstance();
    return strFault;
}

// Why the global settings file could not be used; empty when it could (or
// there is none).
QString GlobalSettingsFault()
{
    CParseGlobalSettingConfig *pGlobalStore = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pGlobalStore)
        return QString();
    const QString strFault = pGlobalStore->GetFileFault();
    CParseGlobalSettingConfig::DestoryInstance();
    return strFault;
}

} // namespace

void CProcessImage::OnLoadingFrameSwapped()
{
    // Several swaps may have been queued before the first of them came here.
    if (!m_LoadingFrameSwapped)
        return;
    disconnect(m_LoadingFrameSwapped);
    // A round trip to the window system: the frame with "Loading..." may
    // still have waited in the connection's buffer; from here it is on the
    // screen, however late this thread ran.
    QGuiApplication::sync();
    QTimer::singleShot(LOADING_PAUSE_MS, this, &CProcessImage::StartCaptureAndEncoder);
}

void CProcessImage::StartCaptureAndEncoder()
{
    // Once per window, and never after the quit sequence began.
    if (m_bExitApplication || nullptr != g_pVideoCaptureDeviceVec[0] || !m_strStartFault.isEmpty())
        return;
    // Every device and channel needs its channel's settings: without them
    // the card is not touched, and the operator is told which file is wrong.
    const QString strChannelFault = ChannelSettingsFault();
    if (!strChannelFault.isEmpty()) {
        ShowStartFault(strChannelFault);
        return;
    }
    if (!StartCapture()) {
        DestoryCaptureDevice();
        return;
    }
    CreateGetDataThread();
    InitChannelProcess();
    StartCompositeThread();
    // The card wants half a second before its identity is read; the GUI
    // thread keeps serving events meanwhile.
    QTimer::singleShot(START_UP_PAUSE_MS, this, &CProcessImage::FinishStartUp);
}

void CProcessImage::FinishStartUp()
{
    if (m_bExitApplication)
        return;
    uint32_t nSTM32ID = 0;
    CVideoCaptureDevice *pVideoDevice0 = g_pVideoCaptureDeviceVec[0];
    if (nullptr != pVideoDevice0) {
        nSTM32ID = pVideoDevice0->GetSTM32ID();
        g_nFPGAVersion = pVideoDevice0->GetFPGAVersion();
        if (nullptr != g_pTSCaptureDevice) {
            g_bIsSupportTSOutput = g_pTSCaptureDevice->IsASIOutput();
            if (g_bIsSupportTSOutput) {
                InitTSOutput();
                InitTSPlaySpeedButton();
                InitQPLabel();
            }
        }
        m_VersionLabel.setText(AppendFPGAVersion(m_VersionLabel.text(), g_nFPGAVersion));
        DIAG_PRINTF("g_nFPGAVersion =    %d                                         bIsASIOutput = %d \n",
                    g_nFPGAVersion, g_bIsSupportTSOutput ? 1 : 0);
    }
    m_STM32IDLabel.setText("ID: " + QString::number(nSTM32ID, 16));
    CreateStatusThread();
    GetBitRate();
    m_GetBitRateTimer.start(BIT_RATE_INTERVAL_MS);
    RefreshTime();
    if (nullptr != m_pAutoStartButton && m_pAutoStartButton->isDefault())
        StartEncode();
    SetOtherButtonVisible(true);
    // The program runs on the defaults: said once, so that no save of them
    // over the unreadable file comes as a surprise (the file is kept beside).
    const QString strGlobalFault = GlobalSettingsFault();
    if (!strGlobalFault.isEmpty())
        ShowNotice(this, strGlobalFault + ". Defaults in use.");
}

void CProcessImage::ShowStartFault(const QString &strFault)
{
    m_strStartFault = strFault;
    std::fprintf(stderr, "Capture not started: %s\n", qPrintable(strFault));
    std::fflush(stderr);
    SetStateShowText();
    if (nullptr != m_pStateShowButton)
        m_pStateShowButton->show();
    update();
    ShowNotice(this, "Capture not started: " + strFault, false, START_FAILURE_NOTICE_MS);
}

bool CProcessImage::StartCapture()
{
    const char *const pszAudioInitFailed = " Init audio device failed!!!";
    const char *const pszAudioStartFailed = " audio start capture failed!!!";
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        if (!OpenCaptureDevice(g_pVideoCaptureDeviceVec[i], i, " Init video device failed!!!",
                               " video start capture failed!!!") ||
            !OpenCaptureDevice(g_pAudioCaptureDeviceVec[i], i, pszAudioInitFailed, pszAudioStartFailed))
            return false;
    }
    if (nullptr == g_pTSCaptureDevice &&
        !OpenCaptureDevice(g_pTSCaptureDevice, CARD_TS_NODE, pszAudioInitFailed, pszAudioStartFailed))
        return false;
    return g_pVideoCaptureDeviceVec[0]->StartMSI();
}

void CProcessImage::closeEvent(QCloseEvent *pEvt)
{
    if (nullptr == pEvt) {
        std::fprintf(stderr, "\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), closeEvent, pEvt pointer is NULL at %s:%d\n",
                     __FILE__, __LINE__);
        return;
    }
    CMessageBox *pMessageBox = new CMessageBox(this, IDW_QUIT_INFORMATION_MESSAGE_BOX, true);
    pMessageBox->Init("Do you really want to quit?", false);
    const int nResult = pMessageBox->exec();
    delete pMessageBox;
    // A restart may have begun while the question was open.
    if (QDialog::Accepted != nResult || m_bExitApplication) {
        pEvt->ignore();
        return;
    }
    QuitProcessMenu();
    pEvt->accept();
}

void CProcessImage::QuitProcessMenu()
{
    disconnect(this, &CProcessImage::EmitUpdate, this, &CProcessImage::ResponseUpdate);
    m_bExitApplication = true;
    WakeHardStatusThread();
    if (nullptr != m_pSettingTSOutputRateMenu)
        disconnect(m_pSettingTSOutputRateMenu, &CSettingTSOutputRateMenu::emitTSOutputEnable, this,
                   &CProcessImage::ResponseTSOutputEnable);

    // The start thread sees the stop flag at its next look and ends.
    JoinWindowThread(&m_nEncodeStartThread);

    for (CVideoCaptureDevice *pDevice : g_pVideoCaptureDeviceVec) {
        if (nullptr != pDevice)
            pDevice->StopGetFrame();
    }
    StopEveryChannel();
    // After the channels: their HTTP packetisers call back into the server
    // while they drop clients.
    if (nullptr != m_pHttpServer) {
        m_pHttpServer->Close();
        DeleteAndForget(m_pHttpServer);
    }

    // Every polling thread ends at the flag; the wake ends its wait on the card.
    m_CaptureWake.Wake();
    for (pthread_t &thread : m_VecGetDataThread)
        JoinWindowThread(&thread);
    JoinWindowThread(&m_CompositeThread);
    JoinWindowThread(&m_HardStatusThread);

    // The multiplex sender uses the transport-stream device.
    DeleteAndForget(m_pSendTS);
    if (nullptr != g_pVideoCaptureDeviceVec[0])
        g_pVideoCaptureDeviceVec[0]->StopMSI();
    std::this_thread::sleep_for(std::chrono::milliseconds(INTERRUPTS_OFF_PAUSE_MS));
    DestoryCaptureDevice();
}

void CProcessImage::DestoryCaptureDevice()
{
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        DeleteAndForget(g_pVideoCaptureDeviceVec[i]);
        DeleteAndForget(g_pAudioCaptureDeviceVec[i]);
    }
    DeleteAndForget(g_pTSCaptureDevice);
}

void CProcessImage::QueryIsReboot()
{
    if (m_bExitApplication)
        return;
    CParseChannelSettingConfig *pChannelStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pChannelStore)
        return;
    QVector<INPUT_VIDEO_FORMAT> vecInputVideoFormat;
    for (const std::atomic<int> &nFormat : m_vecInputVideoFormat)
        vecInputVideoFormat.append(static_cast<INPUT_VIDEO_FORMAT>(nFormat.load()));
    pChannelStore->SaveChannelVideoFormat(vecInputVideoFormat);
    CParseChannelSettingConfig::DestoryInstance();
    ResponseReboot();
}

void CProcessImage::ResponseReboot()
{
    if (m_bExitApplication)
        return;
    QuitProcessMenu();
    QCoreApplication::exit(RESTART_REQUEST);
}
