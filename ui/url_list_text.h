// What the stream address panel shows for one channel and one kind of
// output: the address text and whether that output is switched on. Pure
// functions of the channel's record, the local address and the HTTP port.
#pragma once

#include "foundation/values.h"

#include <QString>

enum URL_LIST_KIND : int {
    URL_LIST_RTMP = 0,
    URL_LIST_HTTP = 1,
    URL_LIST_UDP = 2,
};
const int URL_LIST_KIND_NUM = 3;

// The port the HTTP addresses leave out.
const unsigned int URL_LIST_DEFAULT_HTTP_PORT = 80;

// The address of the channel's output of that kind:
//   RTMP     "rtmp://" and the operator's address without its credentials
//   HTTP     "http://", the local address, ":port" unless the port is 80,
//            "/" and the channel's HTTP name; for a port outside 1 to 65535
//            the text naming the bad HttpServerPort instead
//   UDP/RTP  "udp://" or "rtp://", the destination, ":" and its port
QString GetUrlListText(URL_LIST_KIND enuKind, const CHANNEL_SETTING_INFO &channelSettingInfo,
                       const QString &strLocalIP, DWORD nHttpServerPort);

// "http://<ip>[:<port>]/<name>": the port only when it is not 80. A port
// outside 1 to 65535 gives the text naming the bad HttpServerPort instead:
// no address for a port the server will not listen on.
QString HttpAddressText(const QString &strLocalIP, DWORD dwPort, const QString &strUrlChannelName);

// Whether the channel's output of that kind is switched on.
bool IsUrlListOutputEnable(URL_LIST_KIND enuKind, const CHANNEL_SETTING_INFO &channelSettingInfo);
