// The program's own modal message box: a frameless dialog that either asks a
// yes/no question (with buttons) or shows a notice that closes itself after
// two seconds (or the time its caller gives). Its frame, text and buttons take
// their look from the application style by their identifiers. The message is
// also the dialog's window title, so that it can be read from the display.
#pragma once

#include "ui/widget_style_id.h"

#include <QDialog>
#include <QFrame>

class QLabel;
class QPushButton;

class CMessageBox : public QDialog
{
    Q_OBJECT

public:
    // How long a notice (a box without buttons) stays open.
    static const int NOTICE_MS = 2000;

    CMessageBox(QWidget *pParent, WIDGET_STYLE_ID frameId, bool bHasButton, int nNoticeMs = NOTICE_MS);
    ~CMessageBox() override;

    // Sets the message, trimmed; bTop aligns it to the top instead of the
    // vertical centre.
    void Init(const QString &strContent, bool bTop);
    void InitButton();

    QPushButton *GetYesButton() const { return m_pYesButton; }
    QPushButton *GetNoButton() const { return m_pNoButton; }
    QLabel *GetContent() const { return m_pContent; }

signals:
    void Quit(bool bYes);

public slots:
    void ClickYesButton();
    void ClickNoButton();

private:
    QPushButton *m_pYesButton;
    QPushButton *m_pNoButton;
    QFrame m_bg;
    bool m_bHasButton;
    QLabel *m_pContent;
};

// Shows a notice box over pParent for two seconds (or nNoticeMs; modal), with
// the text centred vertically.
void ShowNotice(QWidget *pParent, const QString &strText, bool bTop = false, int nNoticeMs = CMessageBox::NOTICE_MS);
