// The window tests' harness: the real program, started from a private copy of
// the run directory on the simulated card and the software media runtime, on
// a private virtual X display, driven as an operator drives it (xdotool
// clicks and keys) and read back as the operator sees it (the screen's pixels
// from the X server). Every wait is bounded; the destructor ends the program
// and the display by process id.
//
// Typical use:
//   CE2EProgram program;
//   ASSERT_TRUE(program.IsReady());
//   program.SetChannelSetting(1, "udpRtpEnable", "1");
//   ASSERT_TRUE(program.Start());
//   ASSERT_TRUE(program.WaitForControls());
//   program.Click(700, 440);
//   EXPECT_TRUE(program.WaitForPixel(...));
#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <functional>
#include <memory>

// One mapped top-level window of the display.
typedef struct tagE2EWindow {
    QString strId; // as xdotool and korvane_xprobe take it, "0x..."
    QRect rect;    // screen coordinates
    QString strName;
} E2E_WINDOW;

class CE2EProgram
{
public:
    // Default bound of every wait, in milliseconds (longer under the
    // sanitizers, where the program starts several times slower). A wait
    // ends as soon as what it waits for is there, so the bound guards only
    // against a hang: with other work on every processor a start that takes
    // a few seconds on a quiet machine takes tens of seconds.
    static int DefaultTimeoutMs();

    // The run directory copied is this build's, or the one the environment
    // variable KORVANE_E2E_RUN_DIR names.
    CE2EProgram();
    ~CE2EProgram();
    CE2EProgram(const CE2EProgram &) = delete;
    CE2EProgram &operator=(const CE2EProgram &) = delete;

    // The private copy of the run directory exists.
    bool IsReady() const { return m_bReady; }
    QString RunDir() const;
    QString FilePath(const QString &strRelative) const;

    // ---- Before the start: the copy's settings and the simulated card
    // Sets one element of the global settings file (created from the
    // defaults when missing); strKey is the element name as the file spells it.
    bool SetGlobalSetting(const QString &strKey, const QString &strValue);
    QString GetGlobalSetting(const QString &strKey) const;
    // Sets one element of channel nChannelNum (1..8) in the channel file.
    bool SetChannelSetting(int nChannelNum, const QString &strKey, const QString &strValue);
    QString GetChannelSetting(int nChannelNum, const QString &strKey) const;
    // Every channel's outputs off (the usual start of a case that switches
    // on only what it needs).
    bool DisableAllOutputs();
    // Replaces the simulated card's control file (key=value lines, see
    // platform/card/sim_card_state.h); the card reads it again on change,
    // so this also works while the program runs.
    bool WriteCardControl(const QString &strText);

    // ---- Start and end
    // Starts a private X display and then the program on it. extraEnv adds
    // to (or overrides) the program's environment.
    bool Start(const QProcessEnvironment &extraEnv = QProcessEnvironment());
    // Starts the program again (for example after it ended) on the same display.
    bool StartProgram(const QProcessEnvironment &extraEnv = QProcessEnvironment());
    qint64 Pid() const;
    bool IsRunning() const;
    // A second copy of the program beside the first: the same run
    // directory, display and card, its output kept apart. It is ended with
    // the first.
    bool StartSecondCopy();
    // Its exit status as the shell sees it (0..255); -1 when it did not end
    // in time or crashed.
    int WaitForSecondCopyExit(int nTimeoutMs = -1);
    QByteArray SecondCopyOutput() const;
    // The "Capture" window is mapped.
    bool WaitForWindow(int nTimeoutMs = -1);
    // The window shows its controls: start-up has finished (the run-time
    // label "Runtime: ..." is visible in the program's state). Implemented as
    // waiting for the card trace to show the interrupts switched on plus the
    // window's controls' pixels being drawn; see the .cpp.
    bool WaitForStartUp(int nTimeoutMs = -1);
    // Asks the window to close, as a window manager's close button does.
    bool CloseMainWindow();
    bool CloseWindow(const E2E_WINDOW &window);
    // The program's exit status as the shell sees it (0..255); -1 when it
    // did not end in time or crashed.
    int WaitForExit(int nTimeoutMs = -1);
    // SIGINT, SIGTERM, ... to the program.
    bool Signal(int nSignal);

    // ---- What the program wrote
    // Standard output and error so far, merged. They go to a file: a pipe
    // nobody drains while the test polls would stop the program once full.
    QByteArray Output();
    bool WaitForOutput(const QByteArray &text, int nTimeoutMs = -1);
    // The simulated card's call trace so far.
    QByteArray Trace() const;
    // Blocks the simulated card lost on each channel's audio node for want
    // of a queued buffer (index 0: channel 1, to 7: channel 8), as the trace
    // shows them: the sequence numbers missing from the blocks dequeued
    // since stream on.
    QVector<int> DroppedAudioBlocks() const;
    bool WaitForTrace(const QByteArray &text, int nTimeoutMs = -1);

    // ---- The operator's hands (xdotool)
    QString Display() const { return m_strDisplay; }
    bool Click(int x, int y, int nButton = 1);
    bool DoubleClick(int x, int y);
    bool MouseMove(int x, int y);
    // An X key name: "Escape", "Return", "1", "a", "ctrl+a", ...
    bool Key(const QString &strKey);
    bool TypeText(const QString &strText);

    // ---- The operator's eyes (pixels from the X server)
    QImage Grab();
    QRgb Pixel(int x, int y);
    // Polls the screen until fnTest accepts the pixel or the time is up.
    bool WaitForPixel(int x, int y, const std::function<bool(QRgb)> &fnTest, int nTimeoutMs = -1);
    // Polls until fnTest accepts a whole grab.
    bool WaitForScreen(const std::function<bool(const QImage &)> &fnTest, int nTimeoutMs = -1);
    // Saves the screen as a PNG beside the test's files (kept when
    // KORVANE_E2E_KEEP is set) and returns its path.
    QString SaveScreenshot(const QString &strName);
    // Mapped top-level windows of the display.
    QVector<E2E_WINDOW> Windows();
    // The program's main window ("Capture") as the X server lists it.
    bool MainWindow(E2E_WINDOW *pWindow);
    // Waits for a mapped top-level window of the given size (a message box,
    // a menu opened as a window); false when none comes in time.
    bool WaitForWindowOfSize(int nWidth, int nHeight, E2E_WINDOW *pWindow, int nTimeoutMs = -1);
    bool WaitForNoWindowOfSize(int nWidth, int nHeight, int nTimeoutMs = -1);
    // Waits for a mapped top-level window whose name holds the text (the
    // program's message boxes carry their message as their name).
    bool WaitForWindowNamed(const QString &strText, E2E_WINDOW *pWindow, int nTimeoutMs = -1);

    // ---- The process's resources
    int ThreadCount() const;
    // Child processes of the program (a restarted copy is not its child).
    QList<qint64> Children() const;

    // Runs a helper program (xdotool, korvane_xprobe, ...) with DISPLAY set;
    // false when it fails or takes longer than nTimeoutMs.
    bool RunX(const QString &strProgram, const QStringList &args, QByteArray *pOutput = nullptr,
              int nTimeoutMs = 10000);

    // Colour comparison with a tolerance per channel.
    static bool Near(QRgb actual, QRgb expected, int nTolerance = 8);
    // Whether the rectangle holds a pixel near the colour (text drawn in it).
    static bool HasColour(const QImage &image, const QRect &rect, QRgb colour, int nTolerance = 40);

private:
    bool StartDisplay();
    // Starts the program with its output going to strOutputFile.
    std::unique_ptr<QProcess> Launch(const QString &strOutputFile, const QProcessEnvironment &extraEnv);
    static int ExitStatus(QProcess *pProcess, int nTimeoutMs);
    static void Stop(QProcess *pProcess);
    bool EditXml(const QString &strFile, const std::function<bool(class QDomDocument &)> &fnEdit);
    void ReadOutput();
    void StopProgram();
    void StopDisplay();

    QTemporaryDir m_tempDir;
    bool m_bReady;
    QString m_strDisplay;
    std::unique_ptr<QProcess> m_pDisplay;
    std::unique_ptr<QProcess> m_pProgram;
    std::unique_ptr<QProcess> m_pSecondCopy;
    QString m_strOutputFile;
    QByteArray m_output;
    int m_nGrab;
};
