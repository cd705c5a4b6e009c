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
    case URL_LIST_HTTP: {
        // No address for a port the server will not listen on.
        if (!IsHttpServerPort(nHttpServerPort))
            return HttpServerPortFaultText(nHttpServerPort);
        QString strText = QStringLiteral("http://") + strLocalIP;
        if (URL_LIST_DEFAULT_HTTP_PORT != nHttpServerPort)
            strText += QLatin1Char(':') + QString::number(nHttpServerPort);
        return strText + QLatin1Char('/') + channelSettingInfo.strUrlChannelName;
    }
    case URL_LIST_UDP:
        return QLatin1String(channelSettingInfo.bUdpOrRtpAddr ? "udp://" : "rtp://") +
               channelSettingInfo.strUdpOrRtpIp + QLatin1Char(':') +
               QString::number(channelSettingInfo.nUdpOrRtpPort);
    }
    return QString();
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
    return false;
}
