/*
 * Runs the program under test in a private copy of its run directory on a headless X server, and
 * gives tests ways to drive and observe it. The constructor copies the run tree into a temporary
 * directory. Start then brings up Xvfb, makes sure the card control file exists, and launches the
 * program with an environment that points it at the simulated card and its control and trace
 * files. Tests act on it through xdotool and the probe program (window list, close, grab), read
 * its merged output and the card trace back from files, and edit its XML settings, usually before
 * starting it. Most waiting helpers poll in POLL_MS steps, and a negative timeout means
 * DefaultTimeoutMs. The destructor stops any second copy, then the program, then the display.
 */
#include "e2e/e2e_harness.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

namespace {

// Pause between polls in the waiting loops. Each poll may also run a probe process, so the real
// period is longer than this.
const int POLL_MS = 50;
// Mesa software driver that Launch preloads under the address sanitizer, and only if this file
// exists.
const char MESA_SOFTWARE_DRIVER[] = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

// Copies strFrom recursively into strTo, creating strTo first and including hidden entries. The
// first directory or file that cannot be made stops the copy with false, leaving a partial tree.
// QFile::copy refuses an existing target, so strTo is expected to be fresh.
bool CopyTree(const QString &strFrom, const QString &strTo)
{
    if (!QDir().mkpath(strTo))
        return false;
    QDirIterator it(strFrom, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strSource = it.next();
        // Each target keeps its path relative to strFrom: strFrom/config/a.xml becomes
        // strTo/config/a.xml.
        const QString strTarget = strTo + "/" + QDir(strFrom).relativeFilePath(strSource);
        const QFileInfo info(strSource);
        if (info.isDir() ? !QDir().mkpath(strTarget) : !QFile::copy(strSource, strTarget))
            return false;
    }
    return true;
}

// Decided at compile time from __SANITIZE_ADDRESS__. It doubles the default timeout and changes
// the program's environment in Launch.
bool UnderSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// The child element of parent whose name matches strKey without regard to
// letter case (the stores read names that way).
QDomElement FindChild(const QDomElement &parent, const QString &strKey)
{
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (0 == child.tagName().compare(strKey, Qt::CaseInsensitive))
            return child;
    }
    return QDomElement();
}

// Replaces all children of element with one text node, or with none when strValue is empty, so an
// empty value leaves an empty element. QDomElement is a handle into the document, so passing it by
// value still edits doc.
void SetText(QDomDocument &doc, QDomElement element, const QString &strValue)
{
    while (!element.firstChild().isNull())
        element.removeChild(element.firstChild());
    if (!strValue.isEmpty())
        element.appendChild(doc.createTextNode(strValue));
}

// Scans only the root's direct children named channel (in any case) and returns the first whose
// num child parses to nChannelNum. A missing or non-numeric num reads as 0. Returns a null element
// when nothing matches.
QDomElement FindChannel(const QDomDocument &doc, int nChannelNum)
{
    for (QDomElement channel = doc.documentElement().firstChildElement(); !channel.isNull();
         channel = channel.nextSiblingElement()) {
        if (0 != channel.tagName().compare("channel", Qt::CaseInsensitive))
            continue;
        if (FindChild(channel, "num").text().trimmed().toInt() == nChannelNum)
            return channel;
    }
    return QDomElement();
}

bool ReadXml(const QString &strFile, QDomDocument &doc)
{
    QFile file(strFile);
    // False when the file cannot be opened or does not parse as XML.
    return file.open(QIODevice::ReadOnly) && doc.setContent(&file);
}

// Collects the child pids of every thread of llPid from /proc/<pid>/task/<tid>/children. Threads
// whose file cannot be opened, for example ones that ended meanwhile, are skipped, so the list may
// be empty.
QList<qint64> ReadChildren(qint64 llPid)
{
    QList<qint64> children;
    QDir task(QString("/proc/%1/task").arg(llPid));
    for (const QString &strTask : task.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(task.filePath(strTask + "/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The file holds pids separated by spaces. Trimming drops the line end, and empty pieces
        // are skipped.
        for (const QByteArray &pid : file.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty())
                children.append(pid.trimmed().toLongLong());
        }
    }
    return children;
}

} // namespace

int CE2EProgram::DefaultTimeoutMs()
{
    // Sanitized builds run far slower, so every default wait doubles from 60 s to 120 s.
    return UnderSanitizer() ? 120000 : 60000;
}

CE2EProgram::CE2EProgram()
    : m_bReady(false)
    , m_nGrab(0)
{
    // When KORVANE_E2E_KEEP is set to any value, the temporary directory survives the test, with
    // the run copy, output files, grabs and screenshots.
    if (qEnvironmentVariableIsSet("KORVANE_E2E_KEEP"))
        m_tempDir.setAutoRemove(false);
    // Another build's run directory (a benchmark comparing two builds).
    const QString strRunDir = qEnvironmentVariableIsSet("KORVANE_E2E_RUN_DIR")
                                  ? qEnvironmentVariable("KORVANE_E2E_RUN_DIR")
                                  : QString(KORVANE_RUN_DIR);
    // Ready only with a usable temporary directory, a complete copy of the run tree and an
    // executable program file in it. Start refuses to run otherwise.
    m_bReady = m_tempDir.isValid() && CopyTree(strRunDir, RunDir()) && QFileInfo(RunDir() + "/Korvane").isExecutable();
}

CE2EProgram::~CE2EProgram()
{
    StopProgram();
    StopDisplay();
}

QString CE2EProgram::RunDir() const
{
    return m_tempDir.filePath("run");
}

QString CE2EProgram::FilePath(const QString &strRelative) const
{
    return RunDir() + "/" + strRelative;
}

// ---- Settings and card

bool CE2EProgram::EditXml(const QString &strFile, const std::function<bool(QDomDocument &)> &fnEdit)
{
    // Reads strFile, lets fnEdit change the document, and writes it back indented by 4 spaces.
    // Nothing is written if reading fails or fnEdit returns false.
    QDomDocument doc;
    if (!ReadXml(strFile, doc) || !fnEdit(doc))
        return false;
    QFile file(strFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream stream(&file);
    doc.save(stream, 4);
    stream.flush();
    // The stream writes through file, so a failed write shows up as the file's error once flushed.
    return QFileDevice::NoError == file.error();
}

bool CE2EProgram::SetGlobalSetting(const QString &strKey, const QString &strValue)
{
    // Keys match without regard to case. A missing key is appended to the root as a new element,
    // so any key can be set while the file is readable.
    return EditXml(FilePath("config/global_setting_config.xml"), [&](QDomDocument &doc) {
        QDomElement element = FindChild(doc.documentElement(), strKey);
        if (element.isNull()) {
            element = doc.createElement(strKey);
            doc.documentElement().appendChild(element);
        }
        SetText(doc, element, strValue);
        return true;
    });
}

// Returns an empty string when the file is unreadable, when the key is absent and when its value
// is empty alike.
QString CE2EProgram::GetGlobalSetting(const QString &strKey) const
{
    QDomDocument doc;
    if (!ReadXml(FilePath("config/global_setting_config.xml"), doc))
        return QString();
    return FindChild(doc.documentElement(), strKey).text();
}

bool CE2EProgram::SetChannelSetting(int nChannelNum, const QString &strKey, const QString &strValue)
{
    // An unknown channel makes the edit fail and leaves the file untouched. A missing key inside a
    // known channel is created.
    return EditXml(FilePath("config/channel_setting_config.xml"), [&](QDomDocument &doc) {
        QDomElement channel = FindChannel(doc, nChannelNum);
        if (channel.isNull())
            return false;
        QDomElement element = FindChild(channel, strKey);
        if (element.isNull()) {
            element = doc.createElement(strKey);
            channel.appendChild(element);
        }
        SetText(doc, element, strValue);
        return true;
    });
}

QString CE2EProgram::GetChannelSetting(int nChannelNum, const QString &strKey) const
{
    QDomDocument doc;
    if (!ReadXml(FilePath("config/channel_setting_config.xml"), doc))
        return QString();
    // FindChild on the null element of an unknown channel finds nothing, so the result is an empty
    // string.
    return FindChild(FindChannel(doc, nChannelNum), strKey).text();
}

// Sets four output switches to 0 on channels 1 to 8, one read-edit-write pass each: 32 in all. It
// stops at the first channel missing from the file, and channels before it keep their change.
bool CE2EProgram::DisableAllOutputs()
{
    static const char *const s_apszOutputs[] = {"rtmpEnable1", "rtmpEnable2", "httpEnable", "udpRtpEnable"};
    for (int nChannel = 1; nChannel <= 8; ++nChannel) {
        for (const char *pszOutput : s_apszOutputs) {
            if (!SetChannelSetting(nChannel, pszOutput, "0"))
                return false;
        }
    }
    return true;
}

bool CE2EProgram::WriteCardControl(const QString &strText)
{
    // Written aside and renamed, so the card never reads half a file.
    const QString strFile = FilePath("card_control.txt");
    QFile file(strFile + ".part");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(strText.toUtf8()) < 0)
        return false;
    file.close();
    // QFile::rename does not overwrite an existing target, so the old file goes first. Between
    // these two steps the control file is briefly absent.
    QFile::remove(strFile);
    return QFile::rename(strFile + ".part", strFile);
}

// ---- Start and end

bool CE2EProgram::StartDisplay()
{
    // A display still running from an earlier call is reused, so a restarted program joins the
    // same server.
    if (m_pDisplay && m_pDisplay->state() == QProcess::Running)
        return true;
    // Xvfb must be on PATH. Without it there is no display, and Start fails.
    const QString strXvfb = QStandardPaths::findExecutable("Xvfb");
    if (strXvfb.isEmpty())
        return false;
    m_pDisplay = std::make_unique<QProcess>();
    // What the server says goes to a file: nobody reads it while the test
    // runs, and a full pipe would stop the server.
    m_pDisplay->setStandardErrorFile(m_tempDir.filePath("display_errors.txt"));
    // -noreset: the server would reset whenever its last client leaves (a
    // probe of ours, or the program before a restart), and a program that
    // connects while it does on a busy machine is refused.
    m_pDisplay->start(strXvfb,
                      {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"});
    if (!m_pDisplay->waitForStarted(DefaultTimeoutMs()))
        return false;
    QElapsedTimer timer;
    timer.start();
    // With -displayfd 1 the server writes its display number as one line on standard output. The
    // loop ends when that line arrives, when the server exits, or when the default timeout passes.
    while (!m_pDisplay->canReadLine() && m_pDisplay->state() == QProcess::Running &&
           timer.elapsed() < DefaultTimeoutMs())
        m_pDisplay->waitForReadyRead(100);
    if (!m_pDisplay->canReadLine())
        return false;
    // A line such as "99" becomes the display name ":99".
    m_strDisplay = ":" + QString::fromLatin1(m_pDisplay->readLine().trimmed());
    // The display is named before every listener is up on a loaded machine.
    while (timer.elapsed() < DefaultTimeoutMs()) {
        // A window listing that succeeds shows that clients can connect. The retries share the
        // timer of the wait for the number, so the whole start-up has one time budget.
        if (RunX(KORVANE_XPROBE, {"windows"}))
            return true;
        QThread::msleep(POLL_MS);
    }
    return false;
}

bool CE2EProgram::Start(const QProcessEnvironment &extraEnv)
{
    // The display must exist before the program starts. An existing control file is kept, so a
    // test may write one before Start, and an empty one is written otherwise.
    if (!m_bReady || !StartDisplay())
        return false;
    if (!QFile::exists(FilePath("card_control.txt")) && !WriteCardControl(QString()))
        return false;
    return StartProgram(extraEnv);
}

bool CE2EProgram::StartProgram(const QProcessEnvironment &extraEnv)
{
    // Any earlier run and any second copy are stopped first. The kept output is dropped, and the
    // output file is rewritten from its start.
    StopProgram();
    m_output.clear();
    m_strOutputFile = m_tempDir.filePath("program_output.txt");
    m_pProgram = Launch(m_strOutputFile, extraEnv);
    // Waits only for the process to start, not for its window; WaitForStartUp waits for that.
    return m_pProgram->waitForStarted(DefaultTimeoutMs());
}

std::unique_ptr<QProcess> CE2EProgram::Launch(const QString &strOutputFile, const QProcessEnvironment &extraEnv)
{
    // Starts from the harness's own environment. The values below override it, and extraEnv
    // overrides them all, since it is applied last.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_strDisplay);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    env.insert("KORVANE_CARD", "sim");
    // The control and trace files sit in the run copy, at the same paths WriteCardControl and
    // Trace use.
    env.insert("KORVANE_CARD_CONTROL", FilePath("card_control.txt"));
    env.insert("KORVANE_CARD_TRACE", FilePath("card_trace.txt"));
    env.insert("KORVANE_MFX", "sw");
    // No session bus: nothing is started on the program's behalf.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // libxkbcommon hands strndup an unterminated buffer, which the strict
    // string checks refuse.
    QString strAsanOptions = env.value("ASAN_OPTIONS") + ":strict_string_checks=0";
    // Mesa unloads its software driver when the display closes, before the
    // leak check runs, which then cannot name (or suppress) the driver's own
    // leftovers. Loaded from the start, it stays for the whole process.
    if (UnderSanitizer() && QFile::exists(MESA_SOFTWARE_DRIVER)) {
        env.insert("LD_PRELOAD", MESA_SOFTWARE_DRIVER);
        strAsanOptions += ":verify_asan_link_order=0";
    }
    env.insert("ASAN_OPTIONS", strAsanOptions);
    // Applied last, so a test can replace any variable set above, DISPLAY included.
    for (const QString &strKey : extraEnv.keys())
        env.insert(strKey, extraEnv.value(strKey));
    auto pProcess = std::make_unique<QProcess>();
    pProcess->setProcessChannelMode(QProcess::MergedChannels);
    // Standard output and error go to one file, truncated on each launch. ReadOutput reads it
    // back, so no pipe has to be drained.
    pProcess->setStandardOutputFile(strOutputFile, QIODevice::Truncate);
    // The leak check at the end stays on, with the fast unwinder: the full
    // one slows every allocation of the OpenGL driver's start so much that
    // the window takes minutes to appear under the sanitizers.
    QString strLsanOptions = env.value("LSAN_OPTIONS");
    // A suppressions entry already in LSAN_OPTIONS is kept as it is. Otherwise the project's list
    // is appended, with a colon only when other options exist.
    if (!strLsanOptions.contains("suppressions="))
        strLsanOptions += QString(strLsanOptions.isEmpty() ? "" : ":") + "suppressions=" KORVANE_SOURCE_DIR
                          "/tests/lsan.supp";
    env.insert("LSAN_OPTIONS", strLsanOptions);
    pProcess->setProcessEnvironment(env);
    // The working directory is the temporary directory, the parent of the run copy, so relative
    // files land beside the run copy.
    pProcess->setWorkingDirectory(m_tempDir.path());
    pProcess->start(RunDir() + "/Korvane", QStringList());
    return pProcess;
}

bool CE2EProgram::StartSecondCopy()
{
    // Stops any earlier second copy first. The new one shares the display and the run copy with
    // the main program, but gets no extra environment.
    Stop(m_pSecondCopy.get());
    m_pSecondCopy = Launch(m_tempDir.filePath("second_copy_output.txt"), QProcessEnvironment());
    return m_pSecondCopy->waitForStarted(DefaultTimeoutMs());
}

int CE2EProgram::WaitForSecondCopyExit(int nTimeoutMs)
{
    // Same exit rules as WaitForExit, without reading output.
    return ExitStatus(m_pSecondCopy.get(), nTimeoutMs);
}

QByteArray CE2EProgram::SecondCopyOutput() const
{
    QFile file(m_tempDir.filePath("second_copy_output.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 CE2EProgram::Pid() const
{
    // 0 when nothing was started. QProcess also reports 0 once the process has ended.
    return m_pProgram ? m_pProgram->processId() : 0;
}

bool CE2EProgram::IsRunning() const
{
    // The process's end reaches QProcess only through its event loop, which
    // nobody runs while a test polls: a look without waiting takes it in.
    return m_pProgram && m_pProgram->state() == QProcess::Running && !m_pProgram->waitForFinished(0);
}

bool CE2EProgram::WaitForWindow(int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    // Gives up early once the program has exited.
    while (timer.elapsed() < nLimit && IsRunning()) {
        E2E_WINDOW window;
        // The main window counts only when it has reached the full 1280x720 screen. A smaller
        // window of the same name keeps the loop polling.
        if (MainWindow(&window) && window.rect.size() == QSize(1280, 720))
            return true;
        QThread::msleep(POLL_MS);
    }
    return false;
}

bool CE2EProgram::WaitForStartUp(int nTimeoutMs)
{
    // Start-up reads the card's FPGA version once, then finishes in the same
    // turn of the event loop; the operator's clicks are handled after it.
    if (WaitForWindow(nTimeoutMs) && WaitForTrace("VIDIOC_G_CTRL id=0x980014", nTimeoutMs))
        return true;
    // What there was to see, for the test's log.
    std::fprintf(stderr, "start-up not seen; the program is %s; windows:\n", IsRunning() ? "running" : "not running");
    // Every window the probe sees is listed, not only the program's.
    for (const E2E_WINDOW &window : Windows())
        std::fprintf(stderr, "  \"%s\" %dx%d\n", qPrintable(window.strName), window.rect.width(), window.rect.height());
    // Only the last 4000 bytes, to keep the log short.
    std::fprintf(stderr, "its output:\n%s\n", Output().right(4000).constData());
    return false;
}

bool CE2EProgram::MainWindow(E2E_WINDOW *pWindow)
{
    for (const E2E_WINDOW &window : Windows()) {
        // The first window whose name is exactly "Capture".
        if (window.strName == "Capture") {
            *pWindow = window;
            return true;
        }
    }
    return false;
}

bool CE2EProgram::CloseMainWindow()
{
    E2E_WINDOW window;
    return MainWindow(&window) && CloseWindow(window);
}

bool CE2EProgram::CloseWindow(const E2E_WINDOW &window)
{
    // True once the probe exits with 0, not once the window has gone.
    return RunX(KORVANE_XPROBE, {"close", window.strId});
}

int CE2EProgram::WaitForExit(int nTimeoutMs)
{
    const int nStatus = ExitStatus(m_pProgram.get(), nTimeoutMs);
    // Read after the exit, so Output holds the whole log.
    ReadOutput();
    return nStatus;
}

int CE2EProgram::ExitStatus(QProcess *pProcess, int nTimeoutMs)
{
    if (!pProcess)
        return -1;
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    // A process that has already ended skips the wait. A timeout returns -1 and leaves the process
    // running.
    if (pProcess->state() != QProcess::NotRunning && !pProcess->waitForFinished(nLimit))
        return -1;
    // A crash or a kill by signal gives -1. A normal exit gives its code, kept to the low 8 bits.
    if (pProcess->exitStatus() != QProcess::NormalExit)
        return -1;
    return pProcess->exitCode() & 0xff;
}

bool CE2EProgram::Signal(int nSignal)
{
    // The IsRunning check also keeps a pid of 0 away from kill, which would signal the whole
    // process group.
    return IsRunning() && 0 == ::kill(static_cast<pid_t>(Pid()), nSignal);
}

void CE2EProgram::StopProgram()
{
    // Any second copy is stopped as well, even when there is no main program.
    Stop(m_pSecondCopy.get());
    if (!m_pProgram)
        return;
    Stop(m_pProgram.get());
    ReadOutput();
}

void CE2EProgram::Stop(QProcess *pProcess)
{
    if (!pProcess || pProcess->state() == QProcess::NotRunning)
        return;
    // Sends SIGTERM and waits 5 s, then SIGKILL and another 5 s.
    pProcess->terminate();
    if (!pProcess->waitForFinished(5000)) {
        pProcess->kill();
        pProcess->waitForFinished(5000);
    }
}

void CE2EProgram::StopDisplay()
{
    if (!m_pDisplay || m_pDisplay->state() == QProcess::NotRunning)
        return;
    // Asked to end, it removes its lock and socket.
    m_pDisplay->terminate();
    if (!m_pDisplay->waitForFinished(5000)) {
        m_pDisplay->kill();
        m_pDisplay->waitForFinished(5000);
    }
}

// ---- Output and trace

void CE2EProgram::ReadOutput()
{
    QFile file(m_strOutputFile);
    // With no program started, m_output keeps its value. A read during the run gives whatever has
    // reached the file so far.
    if (m_pProgram && file.open(QIODevice::ReadOnly))
        m_output = file.readAll();
}

QByteArray CE2EProgram::Output()
{
    ReadOutput();
    return m_output;
}

bool CE2EProgram::WaitForOutput(const QByteArray &text, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    // The do-while checks at least once, even with a timeout of 0 or after the program has ended.
    do {
        if (Output().contains(text))
            return true;
        if (m_pProgram)
            m_pProgram->waitForReadyRead(POLL_MS);
    } while (timer.elapsed() < nLimit && IsRunning());
    // A last check after the loop catches text written just before the program exited.
    return Output().contains(text);
}

QByteArray CE2EProgram::Trace() const
{
    QFile file(FilePath("card_trace.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVector<int> CE2EProgram::DroppedAudioBlocks() const
{
    // "video<n> VIDIOC_DQBUF -> 0 index=<i> sequence=<s> ..."; the audio
    // nodes are 8..15, channels 1..8. One pass over the trace for all.
    const int AUDIO_NODE_FIRST = 8;
    const int CHANNELS = 8;
    const QByteArray request = " VIDIOC_DQBUF -> 0 ";
    const QByteArray key = " sequence=";
    // Starts at 0, so a first block with sequence 5 counts as 5 dropped.
    QVector<long long> vecNext(CHANNELS, 0); // the sequence of each node's next block, from stream on
    QVector<int> vecDropped(CHANNELS, 0);
    for (const QByteArray &line : Trace().split('\n')) {
        const int nRequest = line.indexOf(request);
        const int nKey = line.indexOf(key);
        if (!line.startsWith("video") || nRequest < 0 || nKey < 0)
            continue;
        // The node number sits between "video" and the request. "video10 VIDIOC_DQBUF -> 0 ..."
        // gives 10 - 8 = index 2, that is channel 3. Nodes below 8 fall outside and are skipped.
        const int nChannel = line.mid(5, nRequest - 5).toInt() - AUDIO_NODE_FIRST;
        if (nChannel < 0 || nChannel >= CHANNELS)
            continue;
        const int nStart = nKey + key.size();
        const int nSpace = line.indexOf(' ', nStart);
        const long long llSequence = line.mid(nStart, nSpace < 0 ? -1 : nSpace - nStart).toLongLong();
        // After sequence 4 the next expected is 5, so a line with 7 adds 2 dropped. A repeated or
        // lower sequence adds nothing and resets the expected value to that sequence plus one.
        vecDropped[nChannel] += static_cast<int>(llSequence > vecNext[nChannel] ? llSequence - vecNext[nChannel] : 0);
        vecNext[nChannel] = llSequence + 1;
    }
    return vecDropped;
}

bool CE2EProgram::WaitForTrace(const QByteArray &text, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    do {
        // Rereads the whole trace file on each poll.
        if (Trace().contains(text))
            return true;
        QThread::msleep(POLL_MS);
    } while (timer.elapsed() < nLimit && IsRunning());
    return Trace().contains(text);
}

// ---- X

bool CE2EProgram::RunX(const QString &strProgram, const QStringList &args, QByteArray *pOutput, int nTimeoutMs)
{
    // Gets the harness's environment plus DISPLAY. The result is false on timeout (after a kill),
    // on a crash, or on a non-zero exit. Output is read only after the program has finished.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_strDisplay);
    process.setProcessEnvironment(env);
    process.start(strProgram, args);
    if (!process.waitForFinished(nTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (nullptr != pOutput)
        *pOutput = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && 0 == process.exitCode();
}

bool CE2EProgram::MouseMove(int x, int y)
{
    // --sync makes xdotool wait until the pointer has arrived before it exits.
    return RunX("xdotool", {"mousemove", "--sync", QString::number(x), QString::number(y)});
}

bool CE2EProgram::Click(int x, int y, int nButton)
{
    return MouseMove(x, y) && RunX("xdotool", {"click", QString::number(nButton)});
}

bool CE2EProgram::DoubleClick(int x, int y)
{
    // Two clicks of button 1, 80 ms apart.
    return MouseMove(x, y) && RunX("xdotool", {"click", "--repeat", "2", "--delay", "80", "1"});
}

bool CE2EProgram::Key(const QString &strKey)
{
    return RunX("xdotool", {"key", strKey});
}

bool CE2EProgram::TypeText(const QString &strText)
{
    // 30 ms between keystrokes.
    return RunX("xdotool", {"type", "--delay", "30", strText});
}

QImage CE2EProgram::Grab()
{
    // Alternates between grab0.ppm and grab1.ppm, so each grab overwrites the one before last and
    // the previous grab survives.
    const QString strFile = m_tempDir.filePath(QString("grab%1.ppm").arg(m_nGrab++ % 2));
    if (!RunX(KORVANE_XPROBE, {"grab", strFile}))
        return QImage();
    // RGB32 makes pixel() return opaque 0xffRRGGBB values.
    return QImage(strFile, "PPM").convertToFormat(QImage::Format_RGB32);
}

QRgb CE2EProgram::Pixel(int x, int y)
{
    const QImage image = Grab();
    // A failed grab or a point off the image gives black, the same as a black pixel.
    return image.valid(x, y) ? image.pixel(x, y) : qRgb(0, 0, 0);
}

bool CE2EProgram::WaitForScreen(const std::function<bool(const QImage &)> &fnTest, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    // Grabs at least once. Unlike the program waits, this loop does not stop when the program
    // exits.
    do {
        const QImage image = Grab();
        if (!image.isNull() && fnTest(image))
            return true;
        QThread::msleep(POLL_MS);
    } while (timer.elapsed() < nLimit);
    return false;
}

bool CE2EProgram::WaitForPixel(int x, int y, const std::function<bool(QRgb)> &fnTest, int nTimeoutMs)
{
    return WaitForScreen([&](const QImage &image) { return image.valid(x, y) && fnTest(image.pixel(x, y)); },
                         nTimeoutMs);
}

QString CE2EProgram::SaveScreenshot(const QString &strName)
{
    // The path is returned even if the grab or the save failed.
    const QString strFile = m_tempDir.filePath(strName + ".png");
    Grab().save(strFile, "PNG");
    return strFile;
}

QVector<E2E_WINDOW> CE2EProgram::Windows()
{
    QVector<E2E_WINDOW> windows;
    QByteArray output;
    if (!RunX(KORVANE_XPROBE, {"windows"}, &output))
        return windows;
    for (const QByteArray &line : output.split('\n')) {
        // id x y width height name (the name may hold spaces or be empty)
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        E2E_WINDOW window;
        window.strId = QString::fromLatin1(fields[0]);
        window.rect = QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
        window.strName = QString::fromUtf8(fields.mid(5).join(' '));
        windows.append(window);
    }
    return windows;
}

bool CE2EProgram::WaitForWindowOfSize(int nWidth, int nHeight, E2E_WINDOW *pWindow, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    do {
        for (const E2E_WINDOW &window : Windows()) {
            // The first window of that size, whichever program owns it.
            if (window.rect.size() == QSize(nWidth, nHeight)) {
                if (nullptr != pWindow)
                    *pWindow = window;
                return true;
            }
        }
        QThread::msleep(POLL_MS);
    } while (timer.elapsed() < nLimit);
    return false;
}

bool CE2EProgram::WaitForWindowNamed(const QString &strText, E2E_WINDOW *pWindow, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    do {
        for (const E2E_WINDOW &window : Windows()) {
            // A case-sensitive substring match.
            if (window.strName.contains(strText)) {
                if (nullptr != pWindow)
                    *pWindow = window;
                return true;
            }
        }
        QThread::msleep(POLL_MS);
    } while (timer.elapsed() < nLimit);
    return false;
}

bool CE2EProgram::WaitForNoWindowOfSize(int nWidth, int nHeight, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int nLimit = nTimeoutMs < 0 ? DefaultTimeoutMs() : nTimeoutMs;
    do {
        bool bFound = false;
        for (const E2E_WINDOW &window : Windows())
            bFound = bFound || window.rect.size() == QSize(nWidth, nHeight);
        if (!bFound)
            return true;
        QThread::msleep(POLL_MS);
    } while (timer.elapsed() < nLimit);
    return false;
}

// ---- Process

int CE2EProgram::ThreadCount() const
{
    if (!IsRunning())
        return 0;
    // /proc/<pid>/task holds one directory per thread.
    return QDir(QString("/proc/%1/task").arg(Pid())).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

QList<qint64> CE2EProgram::Children() const
{
    // Direct children of any thread only, not their descendants.
    return IsRunning() ? ReadChildren(Pid()) : QList<qint64>();
}

bool CE2EProgram::HasColour(const QImage &image, const QRect &rect, QRgb colour, int nTolerance)
{
    // The rectangle's edges are inclusive, and points outside the image are skipped.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.valid(x, y) && Near(image.pixel(x, y), colour, nTolerance))
                return true;
        }
    }
    return false;
}

bool CE2EProgram::Near(QRgb actual, QRgb expected, int nTolerance)
{
    // Each of red, green and blue must lie within nTolerance on its own. Alpha is ignored.
    return qAbs(qRed(actual) - qRed(expected)) <= nTolerance && qAbs(qGreen(actual) - qGreen(expected)) <= nTolerance &&
           qAbs(qBlue(actual) - qBlue(expected)) <= nTolerance;
}
