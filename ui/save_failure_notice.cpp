/*
 * Builds a save notice: the Latin-1 line alone, or followed by the failure reason.
 */
#include "ui/save_failure_notice.h"

QString SaveFailureNotice(const char *pszNotice, const SETTINGS_SAVE_REPORT &report)
{
    const QString strNotice = QString::fromLatin1(pszNotice);
    if (report.bSaved || report.strError.isEmpty())
        return strNotice;
    return strNotice + QLatin1Char('\n') + report.strError + QLatin1Char('.');
}
