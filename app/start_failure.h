// Why the program does not start, told to the operator: one line on the error
// stream, and a notice in the program's look that stays above every other
// window (the first copy's full-screen window included) for a while.
#pragma once

#include <QString>

// How long the notice stays, unless the operator closes it (Escape).
const int START_FAILURE_NOTICE_MS = 10000;

// strReason goes to the error stream after "Not started: "; strNotice, a
// short form for the box, is shown when an application object exists.
void ReportStartFailure(const QString &strReason, const QString &strNotice);
