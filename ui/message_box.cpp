/*
 * A frameless modal QDialog whose widgets sit on an inner QFrame member. The constructor gives the
 * dialog and the frame their style identifiers, then either makes the yes and no buttons or arms a
 * one-shot timer that closes the dialog. Init makes the label on its first call and replaces its
 * text on every call. A button emits Quit with the answer and then accepts or rejects the dialog.
 * ShowNotice builds a box without buttons, runs it modally and deletes it once the timer has
 * closed it.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

CMessageBox::CMessageBox(QWidget *pParent, WIDGET_STYLE_ID frameId, bool bHasButton, int nNoticeMs)
    : QDialog(pParent, Qt::FramelessWindowHint)
    , m_pYesButton(nullptr)
    , m_pNoButton(nullptr)
    , m_bg(this)
    , m_bHasButton(bHasButton)
    , m_pContent(nullptr)
{
    SetWidgetStyleId(this, IDW_MESSAGE_BOX);
    SetWidgetStyleId(&m_bg, frameId);
    // The notice time counts from construction, not from exec().
    if (m_bHasButton)
        InitButton();
    else
        QTimer::singleShot(nNoticeMs, this, &QDialog::close);
}

CMessageBox::~CMessageBox()
{
    delete m_pYesButton;
    m_pYesButton = nullptr;
    delete m_pNoButton;
    m_pNoButton = nullptr;
    delete m_pContent;
    m_pContent = nullptr;
}

void CMessageBox::InitButton()
{
    // Repeated calls neither make new buttons nor connect twice.
    if (nullptr == m_pYesButton) {
        m_pYesButton = new QPushButton(&m_bg);
        m_pYesButton->setFocusPolicy(Qt::NoFocus);
        SetWidgetStyleId(m_pYesButton, IDW_MESSAGE_BOX_YES_BUTTON);
        connect(m_pYesButton, &QPushButton::clicked, this, &CMessageBox::ClickYesButton);
    }
    if (nullptr == m_pNoButton) {
        m_pNoButton = new QPushButton(&m_bg);
        m_pNoButton->setFocusPolicy(Qt::NoFocus);
        SetWidgetStyleId(m_pNoButton, IDW_MESSAGE_BOX_NO_BUTTON);
        connect(m_pNoButton, &QPushButton::clicked, this, &CMessageBox::ClickNoButton);
    }
}

void CMessageBox::Init(const QString &strContent, bool bTop)
{
    // The alignment is fixed on the first call; bTop on later calls changes nothing.
    if (nullptr == m_pContent) {
        m_pContent = new QLabel(&m_bg);
        SetWidgetStyleId(m_pContent, IDW_MESSAGE_BOX_CONTENT);
        const Qt::Alignment alignment = Qt::AlignLeft | (bTop ? Qt::AlignTop : Qt::AlignVCenter);
        // visualAlignment turns AlignLeft into right alignment in a right-to-left layout.
        m_pContent->setAlignment(QStyle::visualAlignment(QApplication::layoutDirection(), alignment));
        m_pContent->setWordWrap(true);
        // Messages can quote what an operator typed: never read as markup.
        m_pContent->setTextFormat(Qt::PlainText);
    }
    m_pContent->clear();
    m_pContent->setText(strContent.trimmed());
    setWindowTitle(strContent.trimmed());
}

void CMessageBox::ClickYesButton()
{
    // Quit comes before accept(), so its receivers run while the dialog is still open.
    emit Quit(true);
    accept();
}

void CMessageBox::ClickNoButton()
{
    emit Quit(false);
    reject();
}

void ShowNotice(QWidget *pParent, const QString &strText, bool bTop, int nNoticeMs)
{
    CMessageBox *pMessageBox = new CMessageBox(pParent, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false, nNoticeMs);
    pMessageBox->Init(strText, bTop);
    // Blocks until the timer's close() ends the modal loop; only then is the box deleted.
    pMessageBox->exec();
    delete pMessageBox;
}
