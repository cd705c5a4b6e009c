// The four-digit PIN frame that guards the output frame-rate choice of the
// channel settings menu. The operator types four digits; the boxes show how
// far the entry has got; the fourth digit opens the gate or starts the entry
// again. The PIN comes from config/password.bin (two bytes, little-endian),
// which the installation provisions and the program never writes: without
// that file no PIN opens the gate. After three wrong entries in a row digits
// are refused for a pause that grows with every further wrong entry; the
// pause belongs to the process, so closing and reopening the frame does not
// end it. While it runs the frame says so in place of its title, with the
// seconds left (the style paints it from the frame's object name).
#pragma once

#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdint>

#define PASSWORD_FILE "config/password.bin"

// When wrong PIN entries make the gate pause, on a millisecond clock the
// caller gives (monotonic).
class CPinBackOff
{
public:
    // Wrong entries allowed before the first pause.
    static constexpr int FREE_ATTEMPTS = 3;
    static constexpr int64_t FIRST_PAUSE_MS = 5000;
    static constexpr int64_t LONGEST_PAUSE_MS = 300000;

    CPinBackOff();

    // A wrong entry: the third in a row and every later one starts a pause,
    // FIRST_PAUSE_MS doubling each time up to LONGEST_PAUSE_MS.
    void RecordWrong(int64_t nNowMs);
    // The right PIN: the count starts again.
    void RecordRight();
    // Milliseconds of the pause still to run; 0 when digits are taken.
    int64_t RemainingMs(int64_t nNowMs) const;

private:
    int m_nWrongInRow;
    int64_t m_nPauseEndMs;
};

class CPasswordDialog : public QFrame
{
    Q_OBJECT

public:
    // Value of the entry boxes per digit position (the style paints box
    // value / 20 as the current one); LOCKED_VALUE shows no current box.
    static constexpr int BOX_STEP = 20;
    static constexpr int LOCKED_VALUE = 0;

    explicit CPasswordDialog(QWidget *pParent);
    ~CPasswordDialog() override;

    // The back-off shared by every PIN frame of the process, and its clock
    // (monotonic milliseconds; SetClock replaces it, null gives it back).
    static CPinBackOff &BackOff();
    static int64_t NowMs();
    typedef int64_t (*PFN_CLOCK_MS)();
    static void SetClock(PFN_CLOCK_MS pfnNowMs);

    QProgressBar *GetInput() { return &m_PasswordInput; }
    QPushButton *GetCancelButton() { return &m_CancelButton; }
    // Wakes the frame when the seconds shown for a pause change.
    QTimer *GetPauseTimer() { return &m_PauseTimer; }

signals:
    void EmitClose(bool bSave);

public slots:
    void ClickCancelButton();

protected:
    void keyPressEvent(QKeyEvent *pEvt) override;
    void showEvent(QShowEvent *pEvt) override;
    // Keeps the keyboard on the entry boxes while the frame is open.
    bool focusNextPrevChild(bool bNext) override;
    // Takes one digit key (the digit's character code).
    virtual void PasswordInput(int nKey);

private slots:
    void ResponsePauseOver();

private:
    void StartEntry();
    // Shows the pause, if one runs, and wakes up when the seconds left
    // change; false (and no pause shown) when none runs.
    bool ShowPause();
    // The seconds left that the frame shows in place of its title, kept in
    // its object name for the style; 0: the title.
    void ShowPauseSeconds(int nSeconds);

    QProgressBar m_PasswordInput;
    int m_nInputIndex;
    uint16_t m_wNormalPassword;
    uint16_t m_wInputPassword;
    QPushButton m_CancelButton;
    // A PIN was read from the file.
    bool m_bHasPassword;
    QTimer m_PauseTimer;
};
