/*
 * Tests the modal message box: a question answered by its yes or no button or by Escape, with Quit
 * emitted only for a button; a buttonless notice that closes itself after NOTICE_MS or the time
 * its caller passes; the style identifiers on the box and its parts; and how the message is
 * trimmed, shown as plain text, copied to the window title and aligned. Each test builds a box
 * without a parent, runs exec(), and acts on it from single-shot timers that fire inside the
 * dialog's own event loop.
 */
#include "ui/message_box.h"

#include "foundation/qt_test_application.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the box modally; fnWhileOpen runs once the box's loop turns.
int ExecWith(CMessageBox *pBox, const std::function<void()> &fnWhileOpen)
{
    // The zero-delay timer is queued before exec() starts its loop, so fnWhileOpen runs while the
    // box is open; called before exec(), it would act on a box not yet running, and exec() would
    // then block.
    QTimer::singleShot(0, pBox, fnWhileOpen);
    return pBox->exec();
}

// QLabel derives from QFrame, and findChildren searches all descendants, so the parent test keeps
// direct children and the cast test drops the labels.
QFrame *InnerFrame(CMessageBox *pBox)
{
    for (QFrame *pFrame : pBox->findChildren<QFrame *>()) {
        if (pFrame->parent() == pBox && nullptr == qobject_cast<QLabel *>(pFrame))
            return pFrame;
    }
    return nullptr;
}

// Where the label puts its text, with the layout direction already applied.
Qt::Alignment Placement(const QLabel *pLabel)
{
    // Masking out AlignAbsolute leaves only the side and vertical flags for comparison.
    return pLabel->alignment() & ~Qt::AlignAbsolute;
}

} // namespace

TEST(MessageBox, QuestionAnsweredByButtonsOrEscape)
{
    // Per case: how the question is answered, the exec() result, how often Quit must fire, and the
    // answer it must carry.
    struct {
        const char *pszAnswer;
        std::function<void(CMessageBox *)> fnAnswer;
        int nResult;
        int nQuitSignals;
        bool bYes;
    } const aCases[] = {
        {"yes", [](CMessageBox *pBox) { pBox->GetYesButton()->click(); }, QDialog::Accepted, 1, true},
        {"no", [](CMessageBox *pBox) { pBox->GetNoButton()->click(); }, QDialog::Rejected, 1, false},
        {"Escape",
         [](CMessageBox *pBox) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(pBox, &escape);
         },
         QDialog::Rejected, 0, false},
    };
    for (const auto &answerCase : aCases) {
        CMessageBox box(nullptr, IDW_QUIT_INFORMATION_MESSAGE_BOX, true);
        box.Init("Do you really want to quit?", false);
        int nQuitSignals = 0;
        // Starting from the opposite answer means a passing check needs Quit to have overwritten
        // it.
        bool bYes = !answerCase.bYes;
        QObject::connect(&box, &CMessageBox::Quit, [&](bool bAnswer) {
            ++nQuitSignals;
            bYes = bAnswer;
        });
        EXPECT_EQ(ExecWith(&box, [&] { answerCase.fnAnswer(&box); }), answerCase.nResult) << answerCase.pszAnswer;
        EXPECT_EQ(nQuitSignals, answerCase.nQuitSignals) << answerCase.pszAnswer;
        // Escape rejects without Quit, so there is no answer to check.
        if (answerCase.nQuitSignals > 0) {
            EXPECT_EQ(bYes, answerCase.bYes) << answerCase.pszAnswer;
        }
    }
}

TEST(MessageBox, QuestionDoesNotCloseByItself)
{
    CMessageBox box(nullptr, IDW_QUIT_INFORMATION_MESSAGE_BOX, true);
    box.Init("Do you really want to quit?", false);
    bool bStillOpen = false;
    // Probed 500 ms after a notice would have closed; clicking No then ends exec() so the test
    // cannot hang.
    QTimer::singleShot(CMessageBox::NOTICE_MS + 500, &box, [&] {
        bStillOpen = box.isVisible();
        box.GetNoButton()->click();
    });
    EXPECT_EQ(box.exec(), QDialog::Rejected);
    EXPECT_TRUE(bStillOpen);
}

TEST(MessageBox, NoticeClosesItselfAfterTwoSeconds)
{
    // Also without a parent window.
    CMessageBox box(nullptr, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false);
    box.Init("Please stop the encoder first!", false);
    EXPECT_EQ(box.GetYesButton(), nullptr);
    EXPECT_EQ(box.GetNoButton(), nullptr);
    QElapsedTimer timer;
    timer.start();
    // With no buttons, only the timeout ends exec(), and it rejects; for a NOTICE_MS of 2000 the
    // lower bound below is 2000 * 95 / 100 - 50 = 1850 ms.
    EXPECT_EQ(box.exec(), QDialog::Rejected);
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(timer.elapsed(), CMessageBox::NOTICE_MS * 95 / 100 - 50);
    EXPECT_LT(timer.elapsed(), CMessageBox::NOTICE_MS + 3000);
}

TEST(MessageBox, NoticeStaysAsLongAsItsCallerAsks)
{
    const int nNoticeMs = CMessageBox::NOTICE_MS * 2;
    // The fourth argument sets the closing time, here twice the default, so the probe at NOTICE_MS
    // + 500 falls after the default time but before this one.
    CMessageBox box(nullptr, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false, nNoticeMs);
    box.Init("Not started", false);
    bool bOpenAfterTwoSeconds = false;
    QTimer::singleShot(CMessageBox::NOTICE_MS + 500, &box, [&] { bOpenAfterTwoSeconds = box.isVisible(); });
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(box.exec(), QDialog::Rejected);
    EXPECT_TRUE(bOpenAfterTwoSeconds);
    EXPECT_GE(timer.elapsed(), nNoticeMs * 95 / 100 - 50);
}

TEST(MessageBox, PartsCarryTheirStyleIdentifiers)
{
    CMessageBox box(nullptr, IDW_QUIT_INFORMATION_MESSAGE_BOX, true);
    box.Init("x", false);
    // The outer box gets IDW_MESSAGE_BOX; the identifier passed to the constructor lands on the
    // inner frame instead.
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(GetWidgetStyleId(&box), IDW_MESSAGE_BOX);
    QFrame *pFrame = InnerFrame(&box);
    ASSERT_NE(pFrame, nullptr);
    EXPECT_EQ(GetWidgetStyleId(pFrame), IDW_QUIT_INFORMATION_MESSAGE_BOX);
    EXPECT_EQ(GetWidgetStyleId(box.GetYesButton()), IDW_MESSAGE_BOX_YES_BUTTON);
    EXPECT_EQ(GetWidgetStyleId(box.GetNoButton()), IDW_MESSAGE_BOX_NO_BUTTON);
    EXPECT_EQ(GetWidgetStyleId(box.GetContent()), IDW_MESSAGE_BOX_CONTENT);
    for (QPushButton *pButton : {box.GetYesButton(), box.GetNoButton()}) {
        EXPECT_EQ(pButton->parentWidget(), pFrame);
        EXPECT_EQ(pButton->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(pButton->text().isEmpty());
    }

    // Checked without Init: the frame and its identifier come from the constructor alone.
    CMessageBox notice(nullptr, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false);
    ASSERT_NE(InnerFrame(&notice), nullptr);
    EXPECT_EQ(GetWidgetStyleId(InnerFrame(&notice)), IDW_REBOOT_INFORMATION_MESSAGE_BOX);
}

TEST(MessageBox, MessageIsTrimmedPlainTextAligned)
{
    CMessageBox box(nullptr, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false);
    // Leading spaces and tab and the trailing newline and space are all removed.
    box.Init("  \tPlease stop the encoder first!\n ", false);
    QLabel *pContent = box.GetContent();
    ASSERT_NE(pContent, nullptr);
    EXPECT_EQ(pContent->text(), QString("Please stop the encoder first!"));
    // Also as the window's title, so that the display can tell what it says.
    EXPECT_EQ(box.windowTitle(), QString("Please stop the encoder first!"));
    EXPECT_EQ(Placement(pContent), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_TRUE(pContent->wordWrap());
    // What an operator typed is shown as typed.
    EXPECT_EQ(pContent->textFormat(), Qt::PlainText);

    // A second message replaces the first in the same label.
    box.Init("<b>bold</b> ", true);
    // The second Init reuses the label and, in plain text, shows the markup as typed.
    EXPECT_EQ(box.GetContent(), pContent);
    EXPECT_EQ(pContent->text(), QString("<b>bold</b>"));
    EXPECT_EQ(box.windowTitle(), QString("<b>bold</b>"));

    CMessageBox topBox(nullptr, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false);
    // Passing true puts the text at the top instead of centring it vertically.
    topBox.Init("top", true);
    EXPECT_EQ(Placement(topBox.GetContent()), Qt::AlignLeft | Qt::AlignTop);

    // The direction is restored right after the box is built and initialised, before the check, so
    // later tests run left to right again.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    CMessageBox mirrored(nullptr, IDW_REBOOT_INFORMATION_MESSAGE_BOX, false);
    mirrored.Init("mirrored", false);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(Placement(mirrored.GetContent()), Qt::AlignRight | Qt::AlignVCenter);
}
