// The global settings that an installer edits in the file and no menu
// checks: whether each holds a value the program can use, and the text that
// names a value it cannot, for where the value would have been used.
#pragma once

#include "foundation/values.h"

#include <QString>

// HttpServerPort: a TCP port, 1 to 65535 (a text that is not a number reads
// as 0).
bool IsHttpServerPort(DWORD dwPort);
QString HttpServerPortFaultText(DWORD dwPort);

// UdpTTL: the time to live of the UDP datagrams, 1 to 255.
bool IsUdpTTL(int nTTL);
QString UdpTTLFaultText(int nTTL);

// QAMIndex: one of the modulations of QAM_TYPE.
bool IsQAMIndex(int nQAMIndex);
QString QAMIndexFaultText(int nQAMIndex);
