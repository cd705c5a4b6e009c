/*
 * Builds the status overlay's texts, colours and rectangles. A channel's tile colour and its shown
 * bit rate both come from its settings and its send log, through AreAllOutputsFailed, which looks
 * up each enabled output's entry by its SEND_CLIENT_INDEX. The rectangle helpers work in window
 * coordinates with inclusive corners.
 */
#include "app/overlay_text.h"

#include "stream/driver/send_log_table.h"

const QColor g_OverlayLightBlue("#64c8ff");
const QColor g_OverlayGrey("#969595");
const QColor g_OverlayWhite("#ffffff");
const QColor g_OverlayDarkGrey("#505050");

const char *const g_pszInvalidInputText =
    "Source input video format is invalid, the valid format is 1080I50/60,720P50/60";
const char *const g_pszInvalidInputTwoLines =
    "Source input  video format is invalid, the valid \nformat is 1080I50/60,720P50/60";

const QRect g_PanelStateRect(QPoint(478, 278), QPoint(524, 297));
const QRect g_PanelChannelRect(QPoint(480, 310), QPoint(557, 329));
const QRect g_PanelNameRect(QPoint(557, 310), QPoint(668, 329));

namespace {

SEND_STATUS SendStatusOf(const QVector<tagLogInfo> &vecSendLog, SEND_CLIENT_INDEX enuIndex)
{
    // QVector::value returns a default-constructed entry for an index past the end, so a short log
    // is never read out of range.
    return vecSendLog.value(enuIndex).sendStatus;
}

// Every output that is on reports a failure and no entry of the log reports
// success; false with no output on.
bool AreAllOutputsFailed(const CHANNEL_SETTING_INFO &info, const QVector<tagLogInfo> &vecSendLog)
{
    // A success anywhere in the log, even from an output that is off, means not all outputs
    // failed.
    for (const tagLogInfo &entry : vecSendLog) {
        if (SEND_SUCCES == entry.sendStatus)
            return false;
    }
    const struct {
        bool bOn;
        SEND_CLIENT_INDEX enuIndex;
    } aOutputs[] = {{info.bRtmpEnable1, RTMP1},
                    {info.bRtmpEnable2, RTMP2},
                    {info.bHttpEnable, HTTP_SEND},
                    {info.bUdpOrRtpEnable, UDP_RTP}};
    bool bAnyOn = false;
    for (const auto &output : aOutputs) {
        if (!output.bOn)
            continue;
        bAnyOn = true;
        if (SEND_ERROR != SendStatusOf(vecSendLog, output.enuIndex))
            return false;
    }
    // With no output on this is false, so a channel with nothing enabled keeps its bit rate.
    return bAnyOn;
}

} // namespace

QString ChannelEncodeInfoText(int nChannel, const QString &strQuality, int nBitRateKbps, int nFrameRate,
                              CODEC_ID enuCodec)
{
    // Any codec other than H265 is labelled H264.
    return QString("Channel: %1\n%2\n%3 kbps\n%4 fps")
               .arg(nChannel + 1)
               .arg(strQuality)
               .arg(nBitRateKbps)
               .arg(nFrameRate) +
           (H265 == enuCodec ? "\nH265" : "\nH264");
}

QColor ChannelEncodeInfoColour(bool bEncodingStopped, const CHANNEL_SETTING_INFO &info,
                               const QVector<tagLogInfo> &vecSendLog)
{
    if (bEncodingStopped)
        return g_OverlayDarkGrey;
    // RTMP takes precedence: with either RTMP output on, the UDP/RTP and HTTP states are not
    // looked at.
    if (info.bRtmpEnable1 || info.bRtmpEnable2)
        return SEND_SUCCES == SendStatusOf(vecSendLog, RTMP1) || SEND_SUCCES == SendStatusOf(vecSendLog, RTMP2)
                   ? QColor(Qt::green)
                   : QColor(Qt::red);
    // Reached only with both RTMP outputs off.
    if (info.bUdpOrRtpEnable || info.bHttpEnable)
        return AreAllOutputsFailed(info, vecSendLog) ? QColor(Qt::red) : g_OverlayWhite;
    return g_OverlayDarkGrey;
}

int ChannelShownBitRate(int nBitRateKbps, const CHANNEL_SETTING_INFO &info, const QVector<tagLogInfo> &vecSendLog)
{
    // Example: with only HTTP on and its entry reporting an error, the tile shows 0 kbps.
    return AreAllOutputsFailed(info, vecSendLog) ? 0 : nBitRateKbps;
}

QString AudioDelayText(int nDelayMs)
{
    return " " + QString::number(nDelayMs) + "ms";
}

QRect PanelAddressRect(int nRowTop)
{
    // Both corners count: x 480 to 729 is 250 pixels wide, and nRowTop to nRowTop+19 is 20 rows
    // high.
    return QRect(QPoint(480, nRowTop), QPoint(729, nRowTop + 19));
}

QRect PanelDelayRect(int nRowTop)
{
    return QRect(QPoint(730, nRowTop), QPoint(799, nRowTop + 19));
}

QRect TileTextRect(const QRect &tile)
{
    // A block 100 pixels wide and 150 high, starting 255 pixels right of the tile's left edge and
    // 5 below its top.
    return QRect(QPoint(tile.left() + 255, tile.top() + 5), QPoint(tile.left() + 354, tile.top() + 154));
}

QRect SingleViewTextRect(int nWindowWidth)
{
    // A block 200 pixels wide and 150 high, starting 180 pixels left of nWindowWidth.
    return QRect(QPoint(nWindowWidth - 180, 10), QPoint(nWindowWidth + 19, 159));
}

QRect TileWarningRect(const QRect &tile)
{
    // The tile height is counted with inclusive corners: for a tile with top 0 and bottom 359,
    // nMiddle is 180 and the warning spans rows 160 to 259.
    const int nMiddle = tile.top() + (tile.bottom() - tile.top() + 1) / 2;
    return QRect(QPoint(tile.left() + 10, nMiddle - 20), QPoint(tile.right() - 10, nMiddle + 79));
}

QRect SingleViewWarningRect(int nWindowWidth, int nWindowHeight)
{
    // A band 100 rows high, inset 10 pixels on each side: a height of 720 gives rows 290 to 389.
    const int nMiddle = nWindowHeight / 2;
    return QRect(QPoint(10, nMiddle - 70), QPoint(nWindowWidth - 11, nMiddle + 29));
}
