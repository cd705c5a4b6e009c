#include "ui/password_dialog.h"

#include "ui/widget_style_id.h"

#include <QFile>
#include <QKeyEvent>
#include <QtEndian>

#include <chrono>

namespace
{

const int DIGIT_NUM = 4;

// The configured PIN; false when the file is missing, unreadable or shorter
// than two bytes.
bool ReadPassword(uint16_t *pwPassword)
{
    QFile file(QStringLiteral(PASSWORD_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    uchar abyValue[2];
    const bool bRead = file.read(reinterpret_cast<char *>(abyValue), sizeof(abyValue)) == sizeof(abyValue);
    file.close();
    if (bRead)
        *pwPassword = qFromLittleEndian<quint16>(abyValue);
    return bRead;
}

} // namespace

CPinBackOff::CPinBackOff()
    : m_nWrongInRow(0)
    , m_nPauseEndMs(0)
{
}

void CPinBackOff::RecordWrong(int64_t nNowMs)
{
    ++m_nWrongInRow;
    if (m_nWrongInRow < FREE_ATTEMPTS)
        return;
    int64_t nPauseMs = FIRST_PAUSE_MS;
    for (int n = FREE_ATTEMPTS; n < m_nWrongInRow && nPauseMs < LONGEST_PAUSE_MS; ++n)
        nPauseMs *= 2;
    m_nPauseEndMs = nNowMs + (nPauseMs < LONGEST_PAUSE_MS ? nPauseMs : LONGEST_PAUSE_MS);
}

void CPinBackOff::RecordRight()
{
    m_nWrongInRow = 0;
    m_nPauseEndMs = 0;
}

int64_t CPinBackOff::RemainingMs(int64_t nNowMs) const
{
    return m_nPauseEndMs > nNowMs ? m_nPauseEndMs - nNowMs : 0;
}

CPinBackOff &CPasswordDialog::BackOff()
{
    // Used on the GUI thread only.
    static CPinBackOff s_BackOff;
    return s_BackOff;
}

namespace
{

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Used on the GUI thread only.
CPasswordDialog::PFN_CLOCK_MS s_pfnNowMs = SteadyNowMs;

// Whole seconds of a pause still to run, rounded up; 0 when none runs.
int PauseSecondsLeft(int64_t nRemainingMs)
{
    return nRemainingMs > 0 ? static_cast<int>((nRemainingMs + 999) / 1000) : 0;
}

} // namespace

int64_t CPasswordDialog::NowMs()
{
    return s_pfnNowMs();
}

void CPasswordDialog::SetClock(PFN_CLOCK_MS pfnNowMs)
{
    s_pfnNowMs = nullptr != pfnNowMs ? pfnNowMs : SteadyNowMs;
}

CPasswordDialog::CPasswordDialog(QWidget *pParent)
    : QFrame(pParent)
    , m_PasswordInput(this)
    , m_nInputIndex(1)
    , m_wNormalPassword(0)
    , m_wInputPassword(0)
    , m_CancelButton(this)
    , m_bHasPassword(false)
{
    SetWidgetStyleId(this, IDW_PASSWORD_DIALOG_BG);
    m_bHasPassword = ReadPassword(&m_wNormalPassword);

    SetWidgetStyleId(&m_PasswordInput, IDW_PASSWORD_INPUT);
    m_PasswordInput.setAttribute(Qt::WA_TranslucentBackground);
    m_PasswordInput.setFocus();

    SetWidgetStyleId(&m_CancelButton, IDW_PASSWORD_DIALOG_CANCEL_BUTTON);
    m_CancelButton.setFocusPolicy(Qt::NoFocus);
    m_CancelButton.setDefault(false);
    connect(&m_CancelButton, &QPushButton::clicked, this, &CPasswordDialog::ClickCancelButton);

    m_PauseTimer.setSingleShot(true);
    connect(&m_PauseTimer, &QTimer::timeout, this, &CPasswordDialog::ResponsePauseOver);
    if (!ShowPause())
        StartEntry();
}

CPasswordDialog::~CPasswordDialog() = default;

void CPasswordDialog::StartEntry()
{
    m_PauseTimer.stop();
    ShowPauseSeconds(0);
    m_nInputIndex = 1;
    m_wInputPassword = 0;
    m_PasswordInput.setValue(m_nInputIndex * BOX_STEP);
}

bool CPasswordDialog::ShowPause()
{
    const int64_t nRemainingMs = BackOff().RemainingMs(NowMs());
    const int nSeconds = PauseSecondsLeft(nRemainingMs);
    if (nSeconds <= 0)
        return false;
    m_PasswordInput.setValue(LOCKED_VALUE);
    ShowPauseSeconds(nSeconds);
    // Until the number shown goes down by one (or the pause is over).
    m_PauseTimer.start(static_cast<int>(nRemainingMs - static_cast<int64_t>(nSeconds - 1) * 1000));
    return true;
}

void CPasswordDialog::ShowPauseSeconds(int nSeconds)
{
    const QString strName = nSeconds > 0 ? QString::number(nSeconds) : QString();
    if (objectName() == strName)
        return;
    setObjectName(strName);
    update();
}

void CPasswordDialog::ResponsePauseOver()
{
    // Each wake-up shows the seconds left; the timer may fire a little early
    // against the back-off's clock, which ShowPause then waits out.
    if (!ShowPause())
        StartEntry();
}

void CPasswordDialog::ClickCancelButton()
{
    emit EmitClose(false);
}

void CPasswordDialog::keyPressEvent(QKeyEvent *pEvt)
{
    if (nullptr == pEvt)
        return;
    const int nKey = pEvt->key();
    if (nKey >= Qt::Key_0 && nKey <= Qt::Key_9) {
        PasswordInput(nKey);
        return;
    }
    // Not a digit: for the parent.
    pEvt->ignore();
}

void CPasswordDialog::showEvent(QShowEvent *pEvt)
{
    QFrame::showEvent(pEvt);
    m_PasswordInput.setFocus();
}

bool CPasswordDialog::focusNextPrevChild(bool)
{
    return true;
}

void CPasswordDialog::PasswordInput(int nKey)
{
    if (m_PauseTimer.isActive()) {
        if (ShowPause())
            return;
        // Over by the clock before its wake-up came: this digit is the first.
        StartEntry();
    }
    ++m_nInputIndex;
    m_wInputPassword = static_cast<uint16_t>(m_wInputPassword * 10 + (nKey - Qt::Key_0));
    if (m_nInputIndex <= DIGIT_NUM) {
        m_PasswordInput.setValue(m_nInputIndex * BOX_STEP);
        return;
    }
    if (m_bHasPassword && m_wInputPassword == m_wNormalPassword) {
        BackOff().RecordRight();
        // The owner deletes the frame; the entry stays as it is.
        emit EmitClose(true);
        return;
    }
    BackOff().RecordWrong(NowMs());
    if (!ShowPause())
        StartEntry();
}
