// The environment of the programs the tests start.
#pragma once

#include <QProcessEnvironment>
#include <QString>

// Offscreen unless the test chose a platform. Under the sanitizers, leak
// reports use the full unwinder: Qt's libraries keep no frame pointers, and
// the suppressions name frames deeper than the fast unwinder reaches. That
// unwinder slows every allocation, so it is left out without a leak check.
inline QProcessEnvironment ChildEnvironment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    if (env.value("ASAN_OPTIONS").contains("detect_leaks=0"))
        return env;
    QString strLsanOptions = env.value("LSAN_OPTIONS");
    if (!strLsanOptions.contains("suppressions="))
        strLsanOptions += QString(strLsanOptions.isEmpty() ? "" : ":") + "suppressions=" KORVANE_SOURCE_DIR
                          "/tests/lsan.supp";
    env.insert("LSAN_OPTIONS", strLsanOptions + ":fast_unwind_on_malloc=0");
    return env;
}
