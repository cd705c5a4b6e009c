#include "stream/rtmp/rtmp_address.h"

// Position of the '@' that ends the credentials, or -1.
static int CredentialsEnd(const QString &strAddress)
{
    const int nSlash = strAddress.indexOf(QLatin1Char('/'));
    const int nSearchFrom = nSlash < 0 ? -1 : nSlash - 1;
    if (0 == nSlash)
        return -1;
    return strAddress.lastIndexOf(QLatin1Char('@'), nSearchFrom);
}

RTMP_ADDRESS_ERROR ParseRtmpAddress(const QString &strAddress, tagRtmpAddress *pAddress)
{
    tagRtmpAddress address;
    if (strAddress.isEmpty())
        return RTMP_ADDRESS_EMPTY;
    for (const QChar ch : strAddress) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
            return RTMP_ADDRESS_BAD_CHARACTER;
    }
    const int nAt = CredentialsEnd(strAddress);
    if (nAt >= 0) {
        const QString strUserInfo = strAddress.left(nAt);
        const int nColon = strUserInfo.indexOf(QLatin1Char(':'));
        address.strUser = nColon < 0 ? strUserInfo : strUserInfo.left(nColon);
        address.strPassword = nColon < 0 ? QString() : strUserInfo.mid(nColon + 1);
        address.bHasCredentials = true;
        if (address.strUser.isEmpty())
            return RTMP_ADDRESS_NO_USER;
    }
    address.strServerPart = strAddress.mid(nAt + 1);
    if (address.strServerPart.isEmpty() || address.strServerPart.startsWith(QLatin1Char('/')))
        return RTMP_ADDRESS_NO_SERVER;
    if (nullptr != pAddress)
        *pAddress = address;
    return RTMP_ADDRESS_OK;
}

QString RtmpAddressForDisplay(const QString &strAddress)
{
    tagRtmpAddress address;
    if (RTMP_ADDRESS_OK == ParseRtmpAddress(strAddress, &address))
        return address.strServerPart;
    // Not a usable address: still leave out anything that may be a password.
    const int nAt = CredentialsEnd(strAddress);
    return nAt < 0 ? strAddress : strAddress.mid(nAt + 1);
}
