// The PIN frame: what opens the gate and what never does, the entry boxes,
// keys for the menu, Cancel, the back-off after wrong entries, and the frame
// as the settings menu uses it (only for the other output choice, modal
// over the menu).
#include "setting_menu_test_support.h"

#include "ui/password_dialog.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QTimerEvent>

#include <vector>

namespace
{

void WritePin(const QByteArray &abyContent)
{
    WriteText(PASSWORD_FILE, abyContent);
}

// A key as the keyboard delivers it: to the focused entry boxes, from where
// what they do not take travels to the frame and on to its parent.
void PressKey(CPasswordDialog *pDialog, int nKey, const QString &strText = QString())
{
    QKeyEvent press(QEvent::KeyPress, nKey, Qt::NoModifier, strText);
    QApplication::sendEvent(pDialog->GetInput(), &press);
}

void TypeDigits(CPasswordDialog *pDialog, const char *pszDigits)
{
    for (const char *p = pszDigits; *p; ++p)
        PressKey(pDialog, Qt::Key_0 + (*p - '0'), QString(QChar(*p)));
}

// Records what reaches a widget and what a frame emits.
class CRecorder : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (QEvent::KeyPress == pEvent->type())
            m_vecKey.push_back(static_cast<QKeyEvent *>(pEvent)->key());
        return false;
    }
    void Attach(CPasswordDialog *pDialog)
    {
        QObject::connect(pDialog, &CPasswordDialog::EmitClose, [this](bool bSave) { m_vecClose.push_back(bSave); });
    }
    std::vector<int> m_vecKey;
    std::vector<bool> m_vecClose;
};

class PasswordDialog : public CSettingMenuTest
{
protected:
    void SetUp() override
    {
        CSettingMenuTest::SetUp();
        CPasswordDialog::BackOff().RecordRight();
    }
    void TearDown() override
    {
        CPasswordDialog::SetClock(nullptr);
        CPasswordDialog::BackOff().RecordRight();
        CSettingMenuTest::TearDown();
    }
};

// The frames' clock while a test sets it.
int64_t s_nNowMs = 0;
int64_t TestNowMs()
{
    return s_nNowMs;
}

// PIN 42, the frames on the test's clock at nNowMs.
void UseTestClock(int64_t nNowMs)
{
    WritePin(QByteArray("\x2a\x00", 2));
    CPasswordDialog::SetClock(TestNowMs);
    s_nNowMs = nNowMs;
}

// The frame's pause timer fires now, as it does once its interval is over.
void FirePauseTimer(CPasswordDialog *pDialog)
{
    QTimer *pTimer = pDialog->GetPauseTimer();
    ASSERT_TRUE(pTimer->isActive());
    QTimerEvent tick(pTimer->timerId());
    QApplication::sendEvent(pTimer, &tick);
}

TEST_F(PasswordDialog, OnlyTheConfiguredPinOpens)
{
    struct {
        const char *pszName;
        QByteArray abyFile; // empty: no file
        const char *pszTyped;
        bool bOpens;
    } const aCase[] = {
        {"42 with leading zeros", QByteArray("\x2a\x00", 2), "0042", true},
        {"42, another fourth digit", QByteArray("\x2a\x00", 2), "0043", false},
        {"1234 with bytes after it", QByteArray("\xd2\x04\xff\xff", 4), "1234", true},
        {"little-endian, not big", QByteArray("\x04\xd2", 2), "1234", false},
        {"0 is a PIN", QByteArray("\x00\x00", 2), "0000", true},
        {"10000 never", QByteArray("\x10\x27", 2), "0000", false},
        {"10000 never", QByteArray("\x10\x27", 2), "1000", false},
        {"65535 never", QByteArray("\xff\xff", 2), "5535", false},
        {"no file", QByteArray(), "0000", false},
        {"a file of one byte", QByteArray("\x00", 1), "0000", false},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        QFile::remove(PASSWORD_FILE);
        if (!c.abyFile.isEmpty())
            WritePin(c.abyFile);
        CPinBackOff &backOff = CPasswordDialog::BackOff();
        backOff.RecordRight();
        CPasswordDialog dialog(nullptr);
        CRecorder recorder;
        recorder.Attach(&dialog);
        TypeDigits(&dialog, c.pszTyped);
        EXPECT_EQ(c.bOpens ? std::vector<bool>{true} : std::vector<bool>{}, recorder.m_vecClose);
        if (!c.bOpens) {
            EXPECT_EQ(CPasswordDialog::BOX_STEP, dialog.GetInput()->value());
        }
    }
    // The program only ever reads the file.
    WritePin(QByteArray("\x2a\x00", 2));
    const QByteArray abyBefore = ReadBytes(PASSWORD_FILE);
    {
        CPasswordDialog dialog(nullptr);
        TypeDigits(&dialog, "0042");
    }
    EXPECT_EQ(abyBefore, ReadBytes(PASSWORD_FILE));
}

TEST_F(PasswordDialog, BoxesFollowTheDigitsAndOtherKeysGoToTheParent)
{
    WritePin(QByteArray("\x2a\x00", 2));
    QWidget parent;
    CRecorder parentKeys;
    parent.installEventFilter(&parentKeys);
    CPasswordDialog *pDialog = new CPasswordDialog(&parent);
    CRecorder recorder;
    recorder.Attach(pDialog);
    EXPECT_EQ(20, pDialog->GetInput()->value());
    const int aExpected[] = {40, 60, 80};
    for (int i = 0; i < 3; ++i) {
        TypeDigits(pDialog, "9");
        EXPECT_EQ(aExpected[i], pDialog->GetInput()->value());
    }
    // Letters and function keys are no digits: they reach the parent.
    PressKey(pDialog, Qt::Key_A, "a");
    PressKey(pDialog, Qt::Key_F1);
    PressKey(pDialog, Qt::Key_Escape);
    EXPECT_EQ(80, pDialog->GetInput()->value());
    EXPECT_EQ((std::vector<int>{Qt::Key_A, Qt::Key_F1, Qt::Key_Escape}), parentKeys.m_vecKey);
    // A wrong fourth digit starts the entry again, silently.
    TypeDigits(pDialog, "9");
    EXPECT_EQ(20, pDialog->GetInput()->value());
    EXPECT_TRUE(recorder.m_vecClose.empty());
    TypeDigits(pDialog, "0042");
    EXPECT_EQ(std::vector<bool>{true}, recorder.m_vecClose);
    EXPECT_EQ(3u, parentKeys.m_vecKey.size());
}

TEST_F(PasswordDialog, CancelClosesAtAnyPoint)
{
    WritePin(QByteArray("\x2a\x00", 2));
    for (const char *pszTyped : {"", "0", "00", "004"}) {
        CPasswordDialog dialog(nullptr);
        CRecorder recorder;
        recorder.Attach(&dialog);
        TypeDigits(&dialog, pszTyped);
        dialog.GetCancelButton()->click();
        EXPECT_EQ(std::vector<bool>{false}, recorder.m_vecClose) << pszTyped;
        EXPECT_FALSE(dialog.GetCancelButton()->isDefault());
    }
}

TEST_F(PasswordDialog, BackOffGrowsAfterThreeWrongEntries)
{
    CPinBackOff backOff;
    struct {
        int64_t nAtMs;
        bool bWrong; // false: the right PIN
        int64_t nRemainingMs;
    } const aStep[] = {
        {0, true, 0},
        {1000, true, 0},
        {2000, true, 5000},      // the third: 5 s
        {7000, true, 10000},     // then doubling
        {17000, true, 20000},
        {37000, true, 40000},
        {77000, true, 80000},
        {157000, true, 160000},
        {317000, true, 300000},  // at most five minutes
        {617000, true, 300000},
        {917000, false, 0},      // the right PIN starts the count again
        {918000, true, 0},
        {919000, true, 0},
        {920000, true, 5000},
    };
    for (const auto &step : aStep) {
        if (step.bWrong)
            backOff.RecordWrong(step.nAtMs);
        else
            backOff.RecordRight();
        EXPECT_EQ(step.nRemainingMs, backOff.RemainingMs(step.nAtMs)) << step.nAtMs;
    }
    EXPECT_EQ(1000, backOff.RemainingMs(924000));
    EXPECT_EQ(0, backOff.RemainingMs(925000));
}

TEST_F(PasswordDialog, PauseRefusesDigitsAndOutlivesTheFrame)
{
    WritePin(QByteArray("\x2a\x00", 2));
    {
        CPasswordDialog dialog(nullptr);
        CRecorder recorder;
        recorder.Attach(&dialog);
        TypeDigits(&dialog, "1111" "2222");
        EXPECT_EQ(CPasswordDialog::BOX_STEP, dialog.GetInput()->value());
        TypeDigits(&dialog, "3333");
        // The pause shows in the boxes: none is current; even the right PIN is refused.
        EXPECT_EQ(CPasswordDialog::LOCKED_VALUE, dialog.GetInput()->value());
        TypeDigits(&dialog, "0042");
        EXPECT_EQ(CPasswordDialog::LOCKED_VALUE, dialog.GetInput()->value());
        EXPECT_TRUE(recorder.m_vecClose.empty());
    }
    // Reopening does not end the pause.
    CPasswordDialog dialog(nullptr);
    CRecorder recorder;
    recorder.Attach(&dialog);
    EXPECT_EQ(CPasswordDialog::LOCKED_VALUE, dialog.GetInput()->value());
    TypeDigits(&dialog, "0042");
    EXPECT_TRUE(recorder.m_vecClose.empty());
    // After the pause the entry starts again and the right PIN opens.
    QElapsedTimer timer;
    timer.start();
    while (dialog.GetInput()->value() == CPasswordDialog::LOCKED_VALUE &&
           timer.elapsed() < CPinBackOff::FIRST_PAUSE_MS + 2000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_GE(timer.elapsed(), CPinBackOff::FIRST_PAUSE_MS - 200);
    EXPECT_EQ(CPasswordDialog::BOX_STEP, dialog.GetInput()->value());
    TypeDigits(&dialog, "0042");
    EXPECT_EQ(std::vector<bool>{true}, recorder.m_vecClose);
}

// The paused frame says so where its title stands, with the seconds left
// (the style paints the frame's object name as such), and counts them down.
TEST_F(PasswordDialog, PauseShowsItsSecondsLeftAndCountsThemDown)
{
    UseTestClock(1000000);
    CPasswordDialog dialog(nullptr);
    CRecorder recorder;
    recorder.Attach(&dialog);
    TypeDigits(&dialog, "1111" "2222");
    EXPECT_EQ(QString(), dialog.objectName()) << "two wrong entries: no pause yet";
    TypeDigits(&dialog, "3333");
    EXPECT_EQ(QString("5"), dialog.objectName());
    EXPECT_EQ(1000, dialog.GetPauseTimer()->interval());

    struct {
        int64_t nAfterMs; // since the third wrong entry
        const char *pszShown;
        int nNextWakeMs; // 0: the pause is over
    } const aStep[] = {
        {1000, "4", 1000},
        {1400, "4", 600}, // woken early: the same seconds, the rest of the second
        {2000, "3", 1000},
        {4999, "1", 1},
        {5000, "", 0},
    };
    for (const auto &step : aStep) {
        SCOPED_TRACE(step.nAfterMs);
        s_nNowMs = 1000000 + step.nAfterMs;
        FirePauseTimer(&dialog);
        EXPECT_EQ(QString(step.pszShown), dialog.objectName());
        EXPECT_EQ(0 != step.nNextWakeMs, dialog.GetPauseTimer()->isActive());
        if (0 != step.nNextWakeMs) {
            EXPECT_EQ(step.nNextWakeMs, dialog.GetPauseTimer()->interval());
            EXPECT_EQ(CPasswordDialog::LOCKED_VALUE, dialog.GetInput()->value());
            // A frame opened now shows the same pause at once.
            CPasswordDialog other(nullptr);
            EXPECT_EQ(QString(step.pszShown), other.objectName());
        }
    }
    // Over: the title again, and digits are taken.
    EXPECT_EQ(CPasswordDialog::BOX_STEP, dialog.GetInput()->value());
    TypeDigits(&dialog, "0042");
    EXPECT_EQ(std::vector<bool>{true}, recorder.m_vecClose);
}

// Digits typed after the pause is over by the clock but before the frame's
// wake-up count from the first.
TEST_F(PasswordDialog, PauseOverByTheClockTakesDigitsBeforeItsWakeUp)
{
    UseTestClock(2000000);
    CPasswordDialog dialog(nullptr);
    CRecorder recorder;
    recorder.Attach(&dialog);
    TypeDigits(&dialog, "1111" "2222" "3333");
    ASSERT_EQ(QString("5"), dialog.objectName());
    s_nNowMs += 4000;
    TypeDigits(&dialog, "0042");
    EXPECT_TRUE(recorder.m_vecClose.empty()) << "refused while paused";
    EXPECT_EQ(QString("1"), dialog.objectName());
    s_nNowMs += 1000;
    TypeDigits(&dialog, "0042");
    EXPECT_EQ(std::vector<bool>{true}, recorder.m_vecClose);
}

// Presses and releases the left button where Qt would deliver a click at
// pos of the menu: to the topmost child there.
void ClickMenuAt(QWidget *pMenu, const QPoint &pos)
{
    QWidget *pTarget = pMenu->childAt(pos);
    if (nullptr == pTarget)
        pTarget = pMenu;
    const QPoint local = pTarget->mapFrom(pMenu, pos);
    QMouseEvent press(QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &release);
}

TEST_F(PasswordDialog, GuardsTheOutputChoiceModallyOverTheMenu)
{
    WritePin(QByteArray("\x2a\x00", 2));
    SetChannelKeys({{1, "OutputVideoFormat", "0"}});
    // Where the style puts the menu and its Save button.
    m_pMenu->setFixedSize(480, 710);
    Button(IDW_SAVE_BUTTON)->setGeometry(335, 668, 50, 20);
    Button(IDW_SAVE_BUTTON)->raise();
    m_pMenu->ShowMenu(0, false);
    QPushButton *p5060 = Button(IDW_OUTPUT_50_60_BUTTON);
    QPushButton *p2530 = Button(IDW_OUTPUT_25_30_BUTTON);
    ASSERT_TRUE(p2530->isDefault());

    // The selected choice asks for nothing.
    p2530->click();
    EXPECT_EQ(nullptr, m_pMenu->GetPasswordDialog());

    for (const bool bRightPin : {false, true}) {
        SCOPED_TRACE(bRightPin);
        p5060->click();
        QPointer<CPasswordDialog> pDialog = m_pMenu->GetPasswordDialog();
        ASSERT_NE(nullptr, pDialog.data());
        EXPECT_TRUE(pDialog->isVisible());
        EXPECT_EQ(m_pMenu.get(), pDialog->parentWidget());
        // Modal: a click on Save goes nowhere, Tab keeps the keyboard on the boxes.
        ClickMenuAt(m_pMenu.get(), QPoint(360, 678));
        EXPECT_TRUE(m_vecHidden.empty());
        EXPECT_EQ(pDialog->GetInput(), m_pMenu->focusWidget());
        PressKey(pDialog, Qt::Key_Tab);
        EXPECT_EQ(pDialog->GetInput(), m_pMenu->focusWidget());
        // The choices wait for the PIN.
        EXPECT_TRUE(p2530->isDefault());
        EXPECT_FALSE(p5060->isDefault());
        if (bRightPin)
            TypeDigits(pDialog, "0042");
        else
            pDialog->GetCancelButton()->click();
        EXPECT_EQ(!bRightPin, p2530->isDefault());
        EXPECT_EQ(bRightPin, p5060->isDefault());
        // Each attempt gets a new frame; the menu takes clicks again.
        EXPECT_EQ(nullptr, m_pMenu->GetPasswordDialog());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(pDialog.isNull());
    }
    EXPECT_EQ(QString(), Save());
    EXPECT_EQ(QString("1"), ChannelKey(1, "OutputVideoFormat"));
    ClickMenuAt(m_pMenu.get(), QPoint(360, 678));
    EXPECT_EQ(2u, m_vecHidden.size());
}

} // namespace
