// The notice of a menu's save that could not be written: the menu's own line
// and, below it, why the file could not be written, so that the operator
// knows what to clear before saving again.
#pragma once

#include "foundation/settings_file.h"

#include <QString>

// pszNotice, followed on a line of its own by report's reason when the report
// is of a failed save that gave one.
QString SaveFailureNotice(const char *pszNotice, const SETTINGS_SAVE_REPORT &report);
