// The operator's RTMP address: host[:port]/application/stream, optionally
// preceded by credentials "user:password@". One parser serves the connection
// and every display of the address; the password is never part of a text
// that is shown or logged.
#pragma once

#include <QString>

typedef struct tagRtmpAddress {
    QString strServerPart; // the address without the credentials
    QString strUser;       // empty when the address has no credentials
    QString strPassword;
    bool bHasCredentials = false;
} RTMP_ADDRESS, *PRTMP_ADDRESS;

enum RTMP_ADDRESS_ERROR : int {
    RTMP_ADDRESS_OK = 0,
    RTMP_ADDRESS_EMPTY = -1,
    RTMP_ADDRESS_BAD_CHARACTER = -2, // white space or a control character
    RTMP_ADDRESS_NO_USER = -3,       // an '@' with nothing in front of it
    RTMP_ADDRESS_NO_SERVER = -4,     // nothing after the credentials
};

// The credentials are what stands before the last '@' ahead of the first
// '/'; the user name runs to the first ':' of them, the password is the rest.
RTMP_ADDRESS_ERROR ParseRtmpAddress(const QString &strAddress, tagRtmpAddress *pAddress);

// The address as it may be shown: without the credentials. An address that
// does not parse is shown up to its credentials as well, never whole.
QString RtmpAddressForDisplay(const QString &strAddress);
