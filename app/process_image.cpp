#include "app/process_image.h"

#include "app/global.h"
#include "encode/sample_common/base_allocator.h"
#include "stream/mux/send_ts.h"
#include "stream/ts/http_server.h"
#include "ui/marquee_label.h"
#include "ui/setting_menu.h"
#include "ui/setting_ts_output_rate_menu.h"
#include "ui/style.h"
#include "ui/url_list.h"
#include "ui/widget_style_id.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>

#include <cstring>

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

void CProcessImage::Destory()
{
    delete[] m_pDisplayBuffer;
    m_pDisplayBuffer = nullptr;
}

void CProcessImage::StartCaptureAndEncoder() {}

bool CProcessImage::StartCapture()
{
    return false;
}

void CProcessImage::closeEvent(QCloseEvent *pEvt)
{
    if (nullptr != pEvt)
        pEvt->accept();
}

void CProcessImage::QuitProcessMenu()
{
    m_bExitApplication = true;
}

void CProcessImage::DestoryCaptureDevice() {}

void CProcessImage::QueryIsReboot() {}

void CProcessImage::ResponseReboot() {}
