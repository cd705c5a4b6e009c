// The rules of the transport-stream output menu, free of widgets: which
// modulations take a typed rate, the rate text each one shows, and the checks
// a save must pass (service names and output rate).
#pragma once

#include "foundation/values.h"

#include <QString>
#include <QStringList>

// The modulation list of the menu, in QAM_TYPE order.
extern const char *const g_apszQAMTypeName[];
const int QAM_TYPE_NUM = QAM_256 + 1;

// Typed rates above this many Mbit/s are refused; the fixed QAM rates are
// what their constellation gives and are not held to it.
const double TS_OUTPUT_TYPED_RATE_MAX_MBPS = 50.0;

// QPSK/8PSK, OFDM and the user setting take a rate the operator types; the
// QAM constellations have a fixed one.
bool IsTypedRateQAMType(int nQAMType);

// A text read as a rate in Mbit/s; a text that is not a number counts as 0.
double ReadRateMbps(const QString &strRate);

// What the rate field shows for a typed modulation: the stored text when it
// is a rate other than 0, else nothing.
QString GetTypedRateText(const QString &strStoredRate);

// The most bytes of UTF-8 a service name may have: what the SDT carries.
int GetServiceNameBytesMax();
bool IsServiceNameTooLong(const QString &strName);
// A stored name as the menu offers it for editing: cut, at a character
// boundary, to what the SDT carries (which is all that goes on air).
QString GetServiceNameShown(const QString &strName);

// The name check over the eight names in channel order, "" when they pass:
// a repeated name is reported for the lowest channel that has one with its
// lowest partner ("CH%1 name is same with CH%2!"); otherwise the highest
// empty name ("CH%1 name is null!"); otherwise the lowest name longer than
// the SDT carries.
QString GetChannelNameError(const QStringList &listChannelName);

// The rate check, "" when the rate passes: empty, 0, a typed rate above
// 50 Mbit/s, or a typed rate the card multiplex cannot send with every
// channel on it.
QString GetTSOutputRateError(int nQAMType, const QString &strRate);

typedef struct tagTSOutputSettingError {
    QString strMessage; // "" when the settings may be saved
    bool bTop = false;  // two messages: aligned to the top
} TS_OUTPUT_SETTING_ERROR;

// Both checks; two messages are joined by a line break.
TS_OUTPUT_SETTING_ERROR GetTSOutputSettingError(const QStringList &listChannelName, int nQAMType,
                                                const QString &strRate);
