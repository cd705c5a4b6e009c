// A settings file changed on disk behind the store that holds it, with every
// name for a kept copy of it already taken by an older copy: a save must not
// replace it, and its notice says which copies to clear.
#pragma once

#include "foundation/settings_test_support.h"

#include <QFile>
#include <QString>

const int KEPT_COPY_NAMES = 9;

// The i-th name for a kept copy of strFile, 1 to KEPT_COPY_NAMES.
inline QString KeptCopyName(const QString &strFile, int i)
{
    return strFile + QStringLiteral(SETTINGS_CHANGED_SUFFIX) + (i > 1 ? QStringLiteral(".%1").arg(i) : QString());
}

inline void TakeEveryKeptCopyName(const QString &strFile)
{
    WriteText(strFile, ReadBytes(strFile) + "<!-- edited by hand -->\n");
    for (int i = 1; i <= KEPT_COPY_NAMES; ++i)
        WriteText(KeptCopyName(strFile, i), "older copy " + QByteArray::number(i));
}

inline void ClearKeptCopies(const QString &strFile)
{
    for (int i = 1; i <= KEPT_COPY_NAMES; ++i)
        ASSERT_TRUE(QFile::remove(KeptCopyName(strFile, i)));
}

// What the notice of such a save says below its own line.
inline QString KeptCopiesTakenLine(const QString &strFile)
{
    return QStringLiteral("\nit changed on disk, and the 9 kept copies %1.changed and %1.changed.2 to "
                          "%1.changed.9 all hold older copies; move or remove them to save.")
        .arg(strFile);
}
