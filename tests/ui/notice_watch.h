// The notices (CMessageBox without buttons) an action raises, read and closed
// by the test.
#pragma once

#include "ui/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTimer>

#include <functional>

// Runs fnAction; returns the text of the notice it raised (closed at once
// instead of after its seconds), or an empty text.
inline QString NoticeOf(const std::function<void()> &fnAction)
{
    QString strNotice;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&strNotice, &timer] {
        CMessageBox *pBox = qobject_cast<CMessageBox *>(QApplication::activeModalWidget());
        if (nullptr == pBox) {
            timer.start(1);
            return;
        }
        strNotice += pBox->GetContent()->text();
        pBox->close();
    });
    timer.start(0);
    fnAction();
    timer.stop();
    return strNotice;
}
