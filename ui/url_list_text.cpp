/*
 * Turns one channel's settings record into the panel's address text and its on/off flag, both
 * chosen by the same three output kinds.
 */
#include "ui/url_list_text.h"

#include "foundation/setting_ranges.h"
#include "stream/rtmp/rtmp_address.h"

QString GetUrlListText(URL_LIST_KIND enuKind, const CHANNEL_SETTING_INFO &channelSettingInfo,
                       const QString &strLocalIP, DWORD nHttpServerPort)
{
    switch (enuKind) {
    case URL_LIST_RTMP:
        // The credentials go to the server only; they are never shown.
        return QStringLiteral("rtmp://") + RtmpAddressForDisplay(channelSettingInfo.strRtmpAddr1);
    case URL_LIST_HTTP:
        return HttpAddressText(strLocalIP, nHttpServerPort, channelSettingInfo.strUrlChannelName);
    case URL_LIST_UDP:
        return QLatin1String(channelSettingInfo.bUdpOrRtpAddr ? "udp://" : "rtp://") +
               channelSettingInfo.strUdpOrRtpIp + QLatin1Char(':') +
               QString::number(channelSettingInfo.nUdpOrRtpPort);
    }
    // A kind value outside the three enumerators gives an empty text.
    return QString();
}

QString HttpAddressText(const QString &strLocalIP, DWORD dwPort, const QString &strUrlChannelName)
{
    if (!IsHttpServerPort(dwPort))
        return HttpServerPortFaultText(dwPort);
    QString strText = QStringLiteral("http://") + strLocalIP;
    if (URL_LIST_DEFAULT_HTTP_PORT != dwPort)
        strText += QLatin1Char(':') + QString::number(dwPort);
    return strText + QLatin1Char('/') + strUrlChannelName;
}

bool IsUrlListOutputEnable(URL_LIST_KIND enuKind, const CHANNEL_SETTING_INFO &channelSettingInfo)
{
    switch (enuKind) {
    case URL_LIST_RTMP:
        return channelSettingInfo.bRtmpEnable1;
    case URL_LIST_HTTP:
        return channelSettingInfo.bHttpEnable;
    case URL_LIST_UDP:
        return channelSettingInfo.bUdpOrRtpEnable;
    }
    // Any other kind value counts as off.
    return false;
}
