// The rules a channel settings save must pass, as pure functions over the
// working copy of the eight channel records. Each check returns the one
// message the operator sees (naming the channel and the field), or an empty
// text when the records pass. Channels are numbered 1 to 8 by position.
#pragma once

#include "foundation/values.h"

#include <QString>
#include <QVector>

// The largest audio delays the outputs honour without cutting them short:
// the RTMP client holds back at most 1199 frames of 21 ms (AAC), a
// transport-stream packetiser at most 400.
const unsigned int RTMP_AUDIO_DELAY_MAX_MS = 25000;
const unsigned int TS_AUDIO_DELAY_MAX_MS = 8000;
const unsigned int UDP_PORT_MIN = 1;
const unsigned int UDP_PORT_MAX = 65535;
// The largest capture picture; the position fields of the logo and the
// erasure rectangle never take more.
const unsigned int PICTURE_WIDTH_MAX = 1920;
const unsigned int PICTURE_HEIGHT_MAX = 1080;

// What a channel's picture work must stay inside: the capture picture and
// the size of the channel's logo picture (0 x 0 when it has none).
typedef struct tagChannelPictureLimits {
    unsigned int nPictureWidth = PICTURE_WIDTH_MAX;
    unsigned int nPictureHeight = PICTURE_HEIGHT_MAX;
    unsigned int nLogoWidth = 0;
    unsigned int nLogoHeight = 0;
} CHANNEL_PICTURE_LIMITS;

// The capture picture size that goes with a channel's input format setting.
void PictureSizeOfInputFormat(uint32_t nInputVideoFormat, unsigned int *pnWidth, unsigned int *pnHeight);

// Exactly four dotted decimal numbers 0 to 255, without leading zeros.
bool IsIPv4Address(const QString &strText);
// Text that typing can still turn into such an address (the empty text included).
bool IsIPv4AddressPrefix(const QString &strText);
// Decimal digits without a leading zero ("0" itself allowed) whose value fits
// 32 bits; *pnValue (when not null) gets the value.
bool IsPlainDecimal(const QString &strText, uint32_t *pnValue);
// host[:port]/application/stream, optionally with credentials in front.
bool IsRtmpAddress(const QString &strText);
// The RTMP address as its field shows it: a password is replaced by
// RTMP_PASSWORD_MASK, so that it is never on the screen once stored.
QString RtmpAddressForEditing(const QString &strStored);
// The address to store from what the field holds: the stored address when the
// field was left as shown; the stored password in place of the mask when the
// field still carries it; otherwise the text as typed.
QString RtmpAddressFromEditing(const QString &strTyped, const QString &strStored);
#define RTMP_PASSWORD_MASK "******"
// One segment of an HTTP path: printable ASCII without '/', '\', '?', '#',
// blanks or "..".
bool IsHttpName(const QString &strText);

// Whether the record has an output on (the second RTMP output included),
// leaving out pbExcept when it is not null.
bool IsAnyOutputOn(const tagChannelSettingInfo &info, bool tagChannelSettingInfo::*pbExcept = nullptr);

// The pairing rule: no enabled output without its address, and no two
// channels publishing to the same RTMP address, HTTP name or UDP/RTP
// destination (address and port; the scheme is not compared). The texts of
// enabled outputs lose their blanks in vecInfo itself, as they are stored.
QString CheckOutputPairs(QVector<tagChannelSettingInfo> &vecInfo);

// Every enabled output's address and numbers in the ranges the outputs take,
// and the quality and codec among their choices.
QString CheckChannelFields(const QVector<tagChannelSettingInfo> &vecInfo);

// Every enabled logo and erasure rectangle inside its channel's picture;
// vecLimits holds one entry per record (a missing entry: the largest picture).
QString CheckPictureAreas(const QVector<tagChannelSettingInfo> &vecInfo,
                          const QVector<CHANNEL_PICTURE_LIMITS> &vecLimits);
