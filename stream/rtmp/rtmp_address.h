// The operator's RTMP address: host[:port]/application/stream (the stream may
// hold further '/'), optionally preceded by credentials "user:password@", and
// without the scheme, which the connection adds. One parser serves the
// connection and every display of the address; the password is never part of
// a text that is shown or logged.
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
    RTMP_ADDRESS_NO_SERVER = -4,     // no host name
    RTMP_ADDRESS_BAD_PORT = -5,      // a port that is not a number from 1 to 65535
    RTMP_ADDRESS_NO_STREAM = -6,     // no application or no stream name
    RTMP_ADDRESS_SCHEME = -7,        // a scheme such as "rtmp://" in front
};

// The credentials end at the last '@' that a well-formed host[:port]/
// application/stream follows, so that a password may hold '@', ':' and '/';
// the user name runs to the first ':' of them (and holds no '/'), the
// password is the rest.
RTMP_ADDRESS_ERROR ParseRtmpAddress(const QString &strAddress, tagRtmpAddress *pAddress);

// The address as it may be shown: without the credentials. An address that
// does not parse is shown from its last '@' on, never whole.
QString RtmpAddressForDisplay(const QString &strAddress);
