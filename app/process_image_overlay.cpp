// The status overlay painted over the preview: the loading text of the first
// paint, each channel's text block in its tile (or the selected channel's at
// the top right of the single-channel view) with the invalid-input warning,
// and the selected channel's addresses in the centre cell of the grid.
//
// Everything comes from state already at hand: the channels' settings through
// the drivers (the stores stay loaded for the window's life, see
// m_SettingsStoresHold), the send logs and bit rates the GUI thread keeps, and
// the formats the preview thread recorded.
#include "app/process_image.h"

#include "app/global.h"
#include "app/overlay_text.h"
#include "app/stream_rect.h"
#include "capture/video_capture_device.h"
#include "encode/pipeline/pipeline_log.h"
#include "foundation/common_function.h"
#include "foundation/parse_global_setting_config.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

// A missing painter: the error line, and nothing is painted.
#define CHECK_PAINTER(p)                                                                                               \
    do {                                                                                                               \
        if (nullptr == (p)) {                                                                                          \
            PIPE_ERROR(MFX_ERR_NULL_PTR, "pPainter pointer is NULL");                                                  \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

namespace {

// Where the window says why capture did not start.
const QRect g_StartFaultRect(80, 440, 1120, 160);

// As the warning has always been drawn: left and centred together.
const int WARNING_ALIGNMENT = Qt::AlignLeft | Qt::AlignHCenter;

// The application's font family at 14 pixels (the centre panel).
QFont PanelFont()
{
    QFont font(QApplication::font().family());
    font.setPixelSize(14);
    return font;
}

// An address shortened to its width and its delay behind it.
void PaintAddressRow(QPainter *pPainter, int nRowTop, QString strAddress, int nDelayMs)
{
    HandleLongString(strAddress, PANEL_ADDRESS_WIDTH, pPainter->font());
    pPainter->drawText(PanelAddressRect(nRowTop), Qt::AlignLeft | Qt::AlignTop, strAddress);
    pPainter->drawText(PanelDelayRect(nRowTop), Qt::AlignLeft | Qt::AlignTop, AudioDelayText(nDelayMs));
}

} // namespace

void CProcessImage::PaintLoadingState(QPainter *pPainter)
{
    CHECK_PAINTER(pPainter);
    const QRect rect(QPoint(0, 0), QPoint(width() - 1, height() - 1));
    pPainter->setFont(QFont("Arial", 24));
    pPainter->setPen(g_OverlayLightBlue);
    pPainter->drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter, "Loading...");
    // A paint before the window is on the screen (the widget may render
    // before it is exposed) keeps the text for the next one. Otherwise the
    // frame goes to the screen once this paint returns, and the card waits
    // until it is there.
    const QWindow *pWindow = window()->windowHandle();
    if (nullptr == pWindow || !pWindow->isExposed())
        return;
    m_bLoading = false;
    m_LoadingFrameSwapped = connect(this, &QOpenGLWidget::frameSwapped, this, &CProcessImage::OnLoadingFrameSwapped,
                                    Qt::QueuedConnection);
}

void CProcessImage::PaintStartFault(QPainter *pPainter)
{
    CHECK_PAINTER(pPainter);
    // On the loading screen's black, in the warnings' red, below the state
    // line and the notice.
    pPainter->fillRect(QRect(QPoint(0, 0), QPoint(width() - 1, height() - 1)), Qt::black);
    pPainter->setFont(QFont("Arial", 18));
    pPainter->setPen(QColor(Qt::red));
    pPainter->drawText(g_StartFaultRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       "Capture not started:\n" + m_strStartFault);
}

void CProcessImage::PaintEveryChannelEncodeInfo(QPainter *pPainter)
{
    CHECK_PAINTER(pPainter);
    const bool bShowOneStream = m_bShowOneStream;
    const int nCurSetIndex = m_nCurSetIndex;
    const bool bEncodingStopped = nullptr != m_pStopButton && !m_pStopButton->isDefault();
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        if (bShowOneStream && i != nCurSetIndex)
            continue;
        pPainter->setFont(QFont("Arial", bShowOneStream ? 20 : 14));
        CHANNEL_SETTING_INFO info;
        if (!m_ChannelProcessVec[i].GetChannelSettingInfo(&info))
            continue;
        const ONE_CHANNEL_LOG_INFO log = GetShownSendLog(i);
        pPainter->setPen(ChannelEncodeInfoColour(bEncodingStopped, info, log));
        CVideoCaptureDevice *pDevice = g_pVideoCaptureDeviceVec[i];
        if (nullptr == pDevice)
            continue;
        const QRect &tile = g_VecStreamRect[i];
        const int nShownBitRate = ChannelShownBitRate(m_vecBitRate.value(i), info, log);
        pPainter->drawText(bShowOneStream ? SingleViewTextRect(width()) : TileTextRect(tile),
                           Qt::AlignLeft | Qt::AlignTop,
                           ChannelEncodeInfoText(i, GetQuality(i), nShownBitRate,
                                                 pDevice->GetOutputVideoFrameRate(), info.enuCodec));
        if (INVALID_INPUT == m_vecInputVideoFormat[i]) {
            pPainter->setFont(QFont("Arial", bShowOneStream ? 20 : 12));
            pPainter->setPen(QColor(Qt::red));
            const QRect rect = bShowOneStream ? SingleViewWarningRect(width(), height()) : TileWarningRect(tile);
            // Measured with the window's own font, as it always was.
            const bool bOneLine = QFontMetrics(font()).horizontalAdvance(g_pszInvalidInputText) <= rect.width();
            pPainter->drawText(rect, WARNING_ALIGNMENT, bOneLine ? g_pszInvalidInputText : g_pszInvalidInputTwoLines);
        }
    }
}

void CProcessImage::PaintChannelSendInfo(QPainter *pPainter)
{
    CHECK_PAINTER(pPainter);
    if (m_bShowOneStream)
        return;
    const int nChannel = m_nCurSetIndex;
    pPainter->setFont(PanelFont());
    pPainter->setPen(g_OverlayLightBlue);
    pPainter->drawText(g_PanelStateRect, Qt::AlignLeft | Qt::AlignTop, "State: ");
    pPainter->setPen(g_OverlayGrey);
    pPainter->drawText(g_PanelChannelRect, Qt::AlignLeft | Qt::AlignTop, QString("Channel %1:").arg(nChannel + 1));

    CHANNEL_SETTING_INFO info;
    if (nChannel < 0 || nChannel >= VIDEO_DEVICE_NUM || !m_ChannelProcessVec[nChannel].GetChannelSettingInfo(&info))
        return;
    const bool bAnyOutput = info.bRtmpEnable1 || info.bRtmpEnable2 || info.bUdpOrRtpEnable || info.bHttpEnable;
    if (g_bIsSupportTSOutput && IsTSOutputEnable() && bAnyOutput && !info.strChannelName.isEmpty()) {
        QString strName = info.strChannelName;
        HandleLongString(strName, PANEL_NAME_WIDTH, pPainter->font());
        pPainter->drawText(g_PanelNameRect, Qt::AlignLeft | Qt::AlignTop, strName);
    }

    QString strAddress;
    int nDelayMs = 0;
    if (GetRtmpAddr(nChannel, strAddress, nDelayMs, true) && !strAddress.isEmpty())
        PaintAddressRow(pPainter, PANEL_ROW_RTMP1, "rtmp://" + strAddress, nDelayMs);
    if (GetRtmpAddr(nChannel, strAddress, nDelayMs, false) && !strAddress.isEmpty())
        PaintAddressRow(pPainter, PANEL_ROW_RTMP2_HTTP, "rtmp://" + strAddress, nDelayMs);
    if (m_ChannelProcessVec[nChannel].GetChannelSettingInfo(&info)) {
        if (g_strLocalIP.isEmpty())
            GetLocalIP();
        // Without the global settings there is no port to show.
        GLOBAL_SETTING_INFO global;
        if (info.bHttpEnable && GetGlobalSettingCopy(&global))
            PaintAddressRow(pPainter, PANEL_ROW_RTMP2_HTTP,
                            HttpAddressText(g_strLocalIP, global.dwHttpServerPort, info.strUrlChannelName),
                            static_cast<int>(info.nHTTPAudioDelay));
    }
    if (GetUdpAddr(nChannel, strAddress, nDelayMs) && !strAddress.isEmpty())
        PaintAddressRow(pPainter, PANEL_ROW_UDP, strAddress, nDelayMs);
}
