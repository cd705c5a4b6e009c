/*
 * Checks an operator's RTMP address and splits it into a server part, a user and a password, and
 * gives the form of it that may be shown. ParseRtmpAddress first refuses empty text, white space,
 * control or format characters and a leading scheme. It then tries each '@' from the last towards
 * the first as the end of the credentials, and takes the first one whose remainder passes
 * CheckServerPart. When no '@' works, the whole text must pass as a server part. CheckServerPart
 * uses IsPort for the optional port, and RtmpAddressForDisplay reuses the parser.
 */
#include "stream/rtmp/rtmp_address.h"

namespace
{

// A port longer than five digits is refused before toInt, so the final comparison only ever sees
// values up to 99999.
const int PORT_DIGITS_MAX = 5;
const int PORT_MAX = 65535;

bool HasBadCharacter(const QString &strAddress)
{
    for (const QChar ch : strAddress) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// Whether the address starts with a scheme: a letter, letters, digits, '+',
// '-' or '.', then "://".
bool HasScheme(const QString &strAddress)
{
    const int nEnd = strAddress.indexOf(QLatin1String("://"));
    if (nEnd <= 0 || !strAddress[0].isLetter())
        return false;
    for (int i = 1; i < nEnd; ++i) {
        const QChar ch = strAddress[i];
        if (!(ch.isLetterOrNumber() || ch == QLatin1Char('+') || ch == QLatin1Char('-') ||
              ch == QLatin1Char('.')))
            return false;
    }
    return true;
}

// Plain decimal digits without a leading zero, 1 to 65535.
bool IsPort(const QString &strPort)
{
    // Refuses "", "0", "080" and six or more digits; "65536" passes the length and digit checks
    // but fails the final comparison.
    if (strPort.isEmpty() || strPort.size() > PORT_DIGITS_MAX || strPort[0] == QLatin1Char('0'))
        return false;
    for (const QChar ch : strPort) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    return strPort.toInt() <= PORT_MAX;
}

// Checks host[:port]/application/stream.
RTMP_ADDRESS_ERROR CheckServerPart(const QString &strServer)
{
    // Example "host:1935/live/key": the host is "host", the port "1935", the first slash is at 9
    // and the second at 14, so the address is accepted. "host/live/" fails because its second
    // slash is the last character, and "host//key" because the two slashes are adjacent.
    const int nFirstSlash = strServer.indexOf(QLatin1Char('/'));
    const QString strHostPort = nFirstSlash < 0 ? strServer : strServer.left(nFirstSlash);
    const int nColon = strHostPort.indexOf(QLatin1Char(':'));
    const QString strHost = nColon < 0 ? strHostPort : strHostPort.left(nColon);
    // A host holding '@' is refused, so a reading that leaves part of the credentials in front of
    // the host never passes.
    if (strHost.isEmpty() || strHost.contains(QLatin1Char('@')))
        return RTMP_ADDRESS_NO_SERVER;
    if (nColon >= 0 && !IsPort(strHostPort.mid(nColon + 1)))
        return RTMP_ADDRESS_BAD_PORT;
    // Only the first two slashes are checked: all after the second, further '/' included, is the
    // stream name and only has to be non-empty.
    const int nSecondSlash = nFirstSlash < 0 ? -1 : strServer.indexOf(QLatin1Char('/'), nFirstSlash + 1);
    if (nSecondSlash < 0 || nSecondSlash == nFirstSlash + 1 || nSecondSlash == strServer.size() - 1)
        return RTMP_ADDRESS_NO_STREAM;
    return RTMP_ADDRESS_OK;
}

} // namespace

RTMP_ADDRESS_ERROR ParseRtmpAddress(const QString &strAddress, tagRtmpAddress *pAddress)
{
    if (strAddress.isEmpty())
        return RTMP_ADDRESS_EMPTY;
    if (HasBadCharacter(strAddress))
        return RTMP_ADDRESS_BAD_CHARACTER;
    if (HasScheme(strAddress))
        return RTMP_ADDRESS_SCHEME;

    tagRtmpAddress address;
    // The error of the reading with credentials that ends at the last '@'.
    RTMP_ADDRESS_ERROR enuCredentialsError = RTMP_ADDRESS_OK;
    // Walks the '@' positions from right to left; an '@' at 0 ends the walk after its try, because
    // lastIndexOf with a start of -1 would search from the end again. Example "u:p@ss@h/a/s": the
    // '@' at 6 gives user "u", password "p@ss" and server "h/a/s".
    for (int nAt = strAddress.lastIndexOf(QLatin1Char('@')); nAt >= 0;
         nAt = nAt > 0 ? strAddress.lastIndexOf(QLatin1Char('@'), nAt - 1) : -1) {
        const QString strUserInfo = strAddress.left(nAt);
        const int nColon = strUserInfo.indexOf(QLatin1Char(':'));
        const QString strUser = nColon < 0 ? strUserInfo : strUserInfo.left(nColon);
        if (strUser.contains(QLatin1Char('/')))
            continue; // an '@' of the application or stream name
        const QString strServer = strAddress.mid(nAt + 1);
        const RTMP_ADDRESS_ERROR enuServer = CheckServerPart(strServer);
        // Only the error of the rightmost '@' whose server part failed is kept; it is returned
        // instead of the whole-text error when nothing parses.
        if (RTMP_ADDRESS_OK != enuServer) {
            if (RTMP_ADDRESS_OK == enuCredentialsError)
                enuCredentialsError = enuServer;
            continue;
        }
        // An empty user ends the parse at once, without trying an earlier '@': "@h/a/s" gives
        // RTMP_ADDRESS_NO_USER.
        if (strUser.isEmpty())
            return RTMP_ADDRESS_NO_USER;
        address.strServerPart = strServer;
        address.strUser = strUser;
        // Without a ':' there is no password field, and the password is a null QString.
        address.strPassword = nColon < 0 ? QString() : strUserInfo.mid(nColon + 1);
        address.bHasCredentials = true;
        break;
    }
    // With no usable '@' reading, the whole text must be a server part; an '@' then passes only
    // inside the application or stream name.
    if (!address.bHasCredentials) {
        const RTMP_ADDRESS_ERROR enuWhole = CheckServerPart(strAddress);
        if (RTMP_ADDRESS_OK != enuWhole)
            return RTMP_ADDRESS_OK != enuCredentialsError ? enuCredentialsError : enuWhole;
        address.strServerPart = strAddress;
    }
    // pAddress may be null when only validating, and it is written only on success.
    if (nullptr != pAddress)
        *pAddress = address;
    return RTMP_ADDRESS_OK;
}

QString RtmpAddressForDisplay(const QString &strAddress)
{
    tagRtmpAddress address;
    if (RTMP_ADDRESS_OK == ParseRtmpAddress(strAddress, &address))
        return address.strServerPart;
    // Not a usable address: still leave out anything that may be a password,
    // which ends at an '@' when there is one.
    return strAddress.mid(strAddress.lastIndexOf(QLatin1Char('@')) + 1);
}
