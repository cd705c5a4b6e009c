/*
 * Writes the reason to the error stream first, so it is seen even without a GUI, then shows a
 * modal, timed, always-on-top box only when a QApplication exists.
 */
#include "app/start_failure.h"

#include "ui/message_box.h"
#include "ui/style.h"

#include <QApplication>

#include <cstdio>

void ReportStartFailure(const QString &strReason, const QString &strNotice)
{
    std::fprintf(stderr, "Not started: %s\n", qPrintable(strReason));
    std::fflush(stderr);
    if (nullptr == qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Installs the program's style when none is set, so the box keeps the program's look.
    if (nullptr == qobject_cast<CStyle *>(QApplication::style()))
        QApplication::setStyle(new CStyle);
    CMessageBox messageBox(nullptr, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false, START_FAILURE_NOTICE_MS);
    messageBox.setWindowFlags(messageBox.windowFlags() | Qt::WindowStaysOnTopHint);
    messageBox.Init(strNotice, false);
    messageBox.exec();
}
