// The built program as a process: exit statuses and start-up from a copy of
// the run directory.
#include "child_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bound of every wait for the program: it guards only against a hang.
// With other work on every processor (and under the sanitizers) a start that
// takes a few seconds on a quiet machine takes tens of seconds.
const int START_TIMEOUT_MS = 120000;
// A copy that does not start shows why for ten seconds before it ends.
const int REFUSED_TIMEOUT_MS = START_TIMEOUT_MS + 10000;

// The environment of a program started as another user, with the leak
// check's suppressions copied into strDir: the file LSAN_OPTIONS names may lie
// in a directory only its owner can enter (a checkout in a private temporary
// directory), and a sanitizer that cannot read it ends the program.
QProcessEnvironment WithSuppressionsIn(const QProcessEnvironment &env, const QString &strDir)
{
    QProcessEnvironment envChild = ChildEnvironment(env);
    QString strOptions = envChild.value("LSAN_OPTIONS");
    const QString strKey = "suppressions=";
    const int nKey = strOptions.indexOf(strKey);
    if (nKey < 0)
        return envChild;
    const int nPath = nKey + strKey.size();
    const int nColon = strOptions.indexOf(':', nPath);
    const int nEnd = nColon < 0 ? strOptions.size() : nColon;
    const QString strCopy = strDir + "/lsan.supp";
    QFile::remove(strCopy);
    if (QFile::copy(strOptions.mid(nPath, nEnd - nPath), strCopy))
        strOptions.replace(nPath, nEnd - nPath, strCopy);
    envChild.insert("LSAN_OPTIONS", strOptions);
    return envChild;
}

bool CopyTree(const QString &strFrom, const QString &strTo)
{
    if (!QDir().mkpath(strTo))
        return false;
    QDirIterator it(strFrom, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strSource = it.next();
        const QString strTarget = strTo + "/" + QDir(strFrom).relativeFilePath(strSource);
        const QFileInfo info(strSource);
        if (info.isDir() ? !QDir().mkpath(strTarget) : !QFile::copy(strSource, strTarget))
            return false;
    }
    return true;
}

// Whether the process has a handler installed for the signal.
bool CatchesSignal(qint64 llPid, int nSignal)
{
    QFile status(QString("/proc/%1/status").arg(llPid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (nSignal - 1)) & 1;
    }
    return false;
}

class KorvaneProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tempDir.isValid());
        ASSERT_TRUE(QFileInfo(QString(KORVANE_RUN_DIR) + "/Korvane").isExecutable());
    }

    void TearDown() override
    {
        // Newest first: the program before its display server, which is
        // asked to end so that it removes its lock and socket.
        for (auto it = m_vecProcesses.rbegin(); it != m_vecProcesses.rend(); ++it) {
            QProcess *pProcess = it->get();
            if (pProcess->state() == QProcess::NotRunning)
                continue;
            pProcess->terminate();
            if (!pProcess->waitForFinished(5000)) {
                pProcess->kill();
                pProcess->waitForFinished(5000);
            }
        }
    }

    // A copy of the run directory at strDir (created).
    QString CopyRunDir(const QString &strDir)
    {
        EXPECT_TRUE(CopyTree(KORVANE_RUN_DIR, strDir));
        return strDir + "/Korvane";
    }

    QProcess *Start(const QString &strProgram, const QString &strWorkDir,
                    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                    const QStringList &astrArguments = QStringList())
    {
        m_vecProcesses.push_back(std::make_unique<QProcess>());
        QProcess *pProcess = m_vecProcesses.back().get();
        pProcess->setProcessEnvironment(ChildEnvironment(env));
        pProcess->setWorkingDirectory(strWorkDir);
        pProcess->start(strProgram, astrArguments);
        EXPECT_TRUE(pProcess->waitForStarted(START_TIMEOUT_MS));
        return pProcess;
    }

    // The exit status as the shell sees it (0..255); -1 when it did not end
    // by itself in time.
    static int WaitExit(QProcess *pProcess, int nTimeoutMs = START_TIMEOUT_MS)
    {
        if (!pProcess->waitForFinished(nTimeoutMs) || pProcess->exitStatus() != QProcess::NormalExit)
            return -1;
        return pProcess->exitCode() & 0xff;
    }

    // The simulated card without a control file, which names no card: copies
    // of the program may start beside each other in different run
    // directories whatever capture devices the machine has.
    static QProcessEnvironment SimulatedCard()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVANE_CARD", "sim");
        env.remove("KORVANE_CARD_CONTROL");
        return env;
    }

    // Waits until the process holds a flock on the file, as /proc/locks tells
    // (looking does not take the lock, which would stop the process's start).
    static bool WaitUntilLocked(QProcess *pProcess, const QString &strFile)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < START_TIMEOUT_MS && pProcess->state() == QProcess::Running) {
            struct stat st;
            QFile locks("/proc/locks");
            if (0 == stat(QFile::encodeName(strFile).constData(), &st) && locks.open(QIODevice::ReadOnly)) {
                const QByteArray abyHolder = " " + QByteArray::number(pProcess->processId()) + " ";
                const QByteArray abyInode = ":" + QByteArray::number(static_cast<qulonglong>(st.st_ino)) + " ";
                for (const QByteArray &line : locks.readAll().split('\n')) {
                    if (line.contains("FLOCK") && line.contains(abyHolder) && line.contains(abyInode))
                        return true;
                }
            }
            QThread::msleep(10);
        }
        return false;
    }

    // Waits until the card's trace holds abyLine.
    static bool WaitForTrace(QProcess *pProcess, const QString &strTrace, const QByteArray &abyLine)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < START_TIMEOUT_MS && pProcess->state() == QProcess::Running) {
            QFile trace(strTrace);
            if (trace.open(QIODevice::ReadOnly) && trace.readAll().contains(abyLine))
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    // The simulated card of the control file strControl, tracing into strTrace.
    static QProcessEnvironment OnCard(QProcessEnvironment env, const QString &strControl, const QString &strTrace)
    {
        env.insert("KORVANE_CARD", "sim");
        env.insert("KORVANE_CARD_CONTROL", strControl);
        env.insert("KORVANE_CARD_TRACE", strTrace);
        return env;
    }

    typedef std::function<QProcess *(const QString &strProgram, const QProcessEnvironment &env)> START_FUNCTION;

    // A first copy from one run directory streams from the simulated card;
    // a second one from another run directory (started by StartSecond when
    // given) says that the card is in use and ends with 252, without
    // touching the card, while the first streams on holding the card's lock.
    void ExpectASecondCopyOnTheCardRefused(const QProcessEnvironment &envFirst, const QProcessEnvironment &envSecond,
                                           const START_FUNCTION &StartSecond = nullptr)
    {
        const QString strControl = m_tempDir.filePath("card_control.txt");
        QFile control(strControl);
        ASSERT_TRUE(control.open(QIODevice::WriteOnly));
        control.close();
        ASSERT_TRUE(control.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QString strTraceFirst = m_tempDir.filePath("card_trace_first.txt");
        const QString strTraceSecond = m_tempDir.filePath("runB/card_trace_second.txt");

        QProcess *pFirst =
            Start(CopyRunDir(m_tempDir.filePath("runA")), m_tempDir.path(), OnCard(envFirst, strControl, strTraceFirst));
        ASSERT_TRUE(WaitForTrace(pFirst, strTraceFirst, "VIDIOC_STREAMON"))
            << pFirst->readAllStandardError().constData();
        // The simulated card's lock is its control file.
        ASSERT_TRUE(WaitUntilLocked(pFirst, strControl));

        const QString strProgramSecond = CopyRunDir(m_tempDir.filePath("runB"));
        const QProcessEnvironment envCardSecond = OnCard(envSecond, strControl, strTraceSecond);
        QProcess *pSecond = StartSecond ? StartSecond(strProgramSecond, envCardSecond)
                                        : Start(strProgramSecond, m_tempDir.path(), envCardSecond);
        EXPECT_EQ(WaitExit(pSecond, REFUSED_TIMEOUT_MS), 252);
        const QByteArray abyErrors = pSecond->readAllStandardError();
        EXPECT_TRUE(abyErrors.contains("Not started: another copy of the program uses this capture card"))
            << abyErrors.constData();
        EXPECT_FALSE(QFile::exists(strTraceSecond)) << "the second copy made its card";

        EXPECT_EQ(pFirst->state(), QProcess::Running);
        EXPECT_TRUE(WaitUntilLocked(pFirst, strControl));
        QFile trace(strTraceFirst);
        EXPECT_TRUE(trace.open(QIODevice::ReadOnly));
        EXPECT_FALSE(trace.readAll().contains("VIDIOC_STREAMOFF"));
        ::kill(static_cast<pid_t>(pFirst->processId()), SIGINT);
        EXPECT_EQ(WaitExit(pFirst), 255);
    }

    static bool WaitForSigintHandler(QProcess *pProcess)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < START_TIMEOUT_MS) {
            if (CatchesSignal(pProcess->processId(), SIGINT))
                return true;
            if (pProcess->state() == QProcess::NotRunning)
                return false;
            QThread::msleep(10);
        }
        return false;
    }

    QTemporaryDir m_tempDir;
    std::vector<std::unique_ptr<QProcess>> m_vecProcesses;
};

} // namespace

TEST_F(KorvaneProcessTest, SigintEndsWithMinusOne)
{
    const QString strProgram = CopyRunDir(m_tempDir.filePath("run"));
    QProcess *pProcess = Start(strProgram, m_tempDir.path());
    ASSERT_TRUE(WaitForSigintHandler(pProcess)) << pProcess->readAllStandardError().constData();
    ::kill(static_cast<pid_t>(pProcess->processId()), SIGINT);
    EXPECT_EQ(WaitExit(pProcess), 255);
#ifdef KORVANE_DIAGNOSTIC
    EXPECT_TRUE(pProcess->readAllStandardOutput().contains("Program quits abnormally.\n"));
#endif
}

TEST_F(KorvaneProcessTest, UnreadablePlaceholderEndsWithMinusTwoAndSaysWhy)
{
    const struct {
        const char *pszFile;
        int nKeepBytes; // -1: remove the file
        const char *pszLine;
        const char *pszWhy;
    } aCases[] = {
        {"NoSignal_1280.nv12", -1, " NoSignal_1280.nv12 init failed!!!", "cannot be opened"},
        {"NoSignal_1920.nv12", -1, " NoSignal_1920.nv12 init failed!!!", "cannot be opened"},
        {"UnmatchedSignal_1280.nv12", -1, " UnmatchedSignal_1280.nv12 init failed!!!", "cannot be opened"},
        {"UnmatchedSignal_1920.nv12", -1, " UnmatchedSignal_1920.nv12 init failed!!!", "cannot be opened"},
        {"NoSignal_1920.nv12", 1382400, " NoSignal_1920.nv12 init failed!!!",
         "holds 1382400 bytes, not the 3110400 of its picture"},
        {"UnmatchedSignal_1280.nv12", 0, " UnmatchedSignal_1280.nv12 init failed!!!",
         "holds 0 bytes, not the 1382400 of its picture"},
    };
    // All at once: each shows its notice for a while before it ends.
    std::vector<QProcess *> vecProcess;
    int nCase = 0;
    for (const auto &c : aCases) {
        const QString strRun = m_tempDir.filePath(QString("run%1").arg(nCase++));
        const QString strProgram = CopyRunDir(strRun);
        const QString strPicture = strRun + "/img/" + c.pszFile;
        if (c.nKeepBytes < 0)
            ASSERT_TRUE(QFile::remove(strPicture));
        else
            ASSERT_TRUE(QFile::resize(strPicture, c.nKeepBytes));
        vecProcess.push_back(Start(strProgram, m_tempDir.path(), SimulatedCard()));
    }
    for (size_t i = 0; i < vecProcess.size(); ++i) {
        const auto &c = aCases[i];
        SCOPED_TRACE(c.pszFile);
        EXPECT_EQ(WaitExit(vecProcess[i], REFUSED_TIMEOUT_MS), 254) << " keeping " << c.nKeepBytes;
        const QByteArray abyErrors = vecProcess[i]->readAllStandardError();
        const QByteArray abyLine =
            QByteArray("Not started: the placeholder picture img/") + c.pszFile + " " + c.pszWhy;
        EXPECT_TRUE(abyErrors.contains(abyLine)) << abyErrors.constData();
#ifdef KORVANE_DIAGNOSTIC
        EXPECT_TRUE(abyErrors.contains(c.pszLine)) << c.pszLine;
#else
        (void)c.pszLine;
#endif
    }
}

// No channel encodes without the encoder parameter file: a start that cannot
// make it (its settings lock held by another program, a template gone) does
// not start, says why, and leaves no file half made.
TEST_F(KorvaneProcessTest, EncoderParametersThatCannotBeMadeEndWithMinusTwoAndSayWhy)
{
    const struct {
        const char *pszName;
        bool bHoldLock;
        const char *pszRemove; // a file of the run directory to remove first
        const char *pszWhy;
    } aCases[] = {
        {"settings lock held", true, nullptr, "config/.settings.lock is held by another program"},
        {"template missing", false, "config/encoder_parameter_config_h265.xml",
         "its templates are missing or unusable"},
    };
    std::vector<QProcess *> vecProcess;
    std::vector<int> vecLock;
    int nCase = 0;
    for (const auto &c : aCases) {
        const QString strRun = m_tempDir.filePath(QString("run%1").arg(nCase++));
        const QString strProgram = CopyRunDir(strRun);
        QFile::remove(strRun + "/config/encoder_parameter_config.xml");
        if (nullptr != c.pszRemove) {
            ASSERT_TRUE(QFile::remove(strRun + "/" + c.pszRemove));
        }
        if (c.bHoldLock) {
            const QByteArray abyLock = QFile::encodeName(strRun + "/config/.settings.lock");
            const int fd = open(abyLock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            vecLock.push_back(fd);
            ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
        }
        vecProcess.push_back(Start(strProgram, m_tempDir.path(), SimulatedCard()));
    }
    for (size_t i = 0; i < vecProcess.size(); ++i) {
        const auto &c = aCases[i];
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(WaitExit(vecProcess[i], REFUSED_TIMEOUT_MS), 254);
        const QByteArray abyErrors = vecProcess[i]->readAllStandardError();
        EXPECT_TRUE(abyErrors.contains(QByteArray("Not started: config/encoder_parameter_config.xml cannot be made: ") +
                                       c.pszWhy))
            << abyErrors.constData();
        EXPECT_FALSE(QFile::exists(m_tempDir.filePath(QString("run%1/config/encoder_parameter_config.xml").arg(i))));
    }
    for (int fd : vecLock)
        close(fd);
}

// Two copies in one run directory would each save their whole memory over
// the other's saved changes: the second refuses to start.
TEST_F(KorvaneProcessTest, SecondCopyInTheSameRunDirectoryIsRefused)
{
    const QString strProgram = CopyRunDir(m_tempDir.filePath("run"));
    QProcess *pFirst = Start(strProgram, m_tempDir.path());
    ASSERT_TRUE(WaitForSigintHandler(pFirst));
    ASSERT_TRUE(WaitUntilLocked(pFirst, m_tempDir.filePath("run/config/.program.lock")));

    QProcess *pSecond = Start(strProgram, m_tempDir.path());
    EXPECT_EQ(WaitExit(pSecond, REFUSED_TIMEOUT_MS), 252);
    const QByteArray abyErrors = pSecond->readAllStandardError();
    EXPECT_TRUE(abyErrors.contains("Not started: another copy of the program runs in " +
                                   QFileInfo(strProgram).absolutePath().toUtf8()))
        << abyErrors.constData();
    EXPECT_EQ(pFirst->state(), QProcess::Running);

    // Once the first has gone, a copy starts again.
    ::kill(static_cast<pid_t>(pFirst->processId()), SIGINT);
    EXPECT_EQ(WaitExit(pFirst), 255);
    QProcess *pThird = Start(strProgram, m_tempDir.path());
    EXPECT_TRUE(WaitForSigintHandler(pThird));
}

// The card's lock is the same whatever session starts the program: one copy
// from a desktop session with its runtime directory, the other from a plain
// shell without one.
TEST_F(KorvaneProcessTest, SecondCopyOnTheSameCardFromAnotherSessionIsRefused)
{
    QProcessEnvironment envSession = QProcessEnvironment::systemEnvironment();
    const QString strRuntime = m_tempDir.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(strRuntime));
    ASSERT_EQ(chmod(QFile::encodeName(strRuntime).constData(), 0700), 0);
    envSession.insert("XDG_RUNTIME_DIR", strRuntime);
    QProcessEnvironment envShell = QProcessEnvironment::systemEnvironment();
    envShell.remove("XDG_RUNTIME_DIR");
    ExpectASecondCopyOnTheCardRefused(envSession, envShell);
}

// And whoever starts it: the second copy as another user is refused as well,
// and so is one that cannot see the card's control file at all (it cannot
// tell whether another copy uses that card).
TEST_F(KorvaneProcessTest, SecondCopyOnTheSameCardAsAnotherUserIsRefused)
{
    const QString strSetpriv = QStandardPaths::findExecutable("setpriv");
    const struct passwd *pNobody = getpwnam("nobody");
    if (geteuid() != 0 || strSetpriv.isEmpty() || nullptr == pNobody)
        GTEST_SKIP() << "starting the program as the user nobody needs root and setpriv";
    const uid_t nUid = pNobody->pw_uid;
    const gid_t nGid = pNobody->pw_gid;
    ASSERT_EQ(chmod(QFile::encodeName(m_tempDir.path()).constData(), 0755), 0);
    QProcessEnvironment envShell = QProcessEnvironment::systemEnvironment();
    envShell.remove("XDG_RUNTIME_DIR");
    const QStringList astrAsNobody = {QString("--reuid=%1").arg(nUid), QString("--regid=%1").arg(nGid),
                                      "--clear-groups"};
    const auto StartAsNobody = [&](const QString &strProgram, const QProcessEnvironment &env) {
        const QString strRun = QFileInfo(strProgram).absolutePath();
        QProcessEnvironment envNobody = WithSuppressionsIn(env, strRun);
        envNobody.insert("HOME", strRun);
        QDirIterator it(strRun, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        EXPECT_EQ(lchown(QFile::encodeName(strRun).constData(), nUid, nGid), 0);
        while (it.hasNext())
            EXPECT_EQ(lchown(QFile::encodeName(it.next()).constData(), nUid, nGid), 0);
        return Start(strSetpriv, m_tempDir.path(), envNobody, astrAsNobody + QStringList{strProgram});
    };
    // The temporary directory's parents must let the other user through.
    QProcess probe;
    probe.start(strSetpriv, astrAsNobody + QStringList{"test", "-x", m_tempDir.path()});
    if (!probe.waitForFinished(START_TIMEOUT_MS) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        GTEST_SKIP() << "the user nobody cannot reach " << m_tempDir.path().toStdString();

    ExpectASecondCopyOnTheCardRefused(envShell, envShell, StartAsNobody);

    const QString strHidden = m_tempDir.filePath("hidden");
    ASSERT_TRUE(QDir().mkpath(strHidden));
    ASSERT_EQ(chmod(QFile::encodeName(strHidden).constData(), 0700), 0);
    const QString strControl = strHidden + "/card_control.txt";
    QFile control(strControl);
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.close();
    QProcess *pBlind = StartAsNobody(CopyRunDir(m_tempDir.filePath("runC")),
                                     OnCard(envShell, strControl, m_tempDir.filePath("runC/card_trace.txt")));
    EXPECT_EQ(WaitExit(pBlind, REFUSED_TIMEOUT_MS), 252);
    const QByteArray abyErrors = pBlind->readAllStandardError();
    EXPECT_TRUE(abyErrors.contains("Not started: the capture card cannot be locked: " + strControl.toUtf8() +
                                   ": Permission denied"))
        << abyErrors.constData();
}

// Where no OpenGL context can be made (here: the offscreen platform), the
// window keeps running without its picture: the card starts, and the window
// goes on painting its texts until it is ended.
TEST_F(KorvaneProcessTest, RunsOnWithoutAnOpenGLContext)
{
    const QString strProgram = CopyRunDir(m_tempDir.filePath("run"));
    const QString strTrace = m_tempDir.filePath("card_trace.txt");
    QProcessEnvironment env = SimulatedCard();
    env.insert("KORVANE_CARD_TRACE", strTrace);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess *pProcess = Start(strProgram, m_tempDir.path(), env);

    // Start-up ends with the card's version read; every flush of the window
    // after that says the context is missing.
    const QByteArray abyFlush = "composeAndFlush";
    const int nFlushesWanted = 20;
    QByteArray abyErrors;
    int nFlushesAfterStart = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < START_TIMEOUT_MS * 2 && pProcess->state() == QProcess::Running &&
           nFlushesAfterStart < nFlushesWanted) {
        pProcess->waitForReadyRead(100);
        abyErrors += pProcess->readAllStandardError();
        if (nFlushesAfterStart < 0) {
            QFile trace(strTrace);
            if (trace.open(QIODevice::ReadOnly) && trace.readAll().contains("VIDIOC_G_CTRL id=0x980014")) {
                nFlushesAfterStart = 0;
                abyErrors.clear();
            }
        } else {
            nFlushesAfterStart = abyErrors.count(abyFlush);
        }
    }
    ASSERT_GE(nFlushesAfterStart, nFlushesWanted) << "running: " << (pProcess->state() == QProcess::Running)
                                                  << "\n" << abyErrors.right(2000).constData();
    ASSERT_EQ(pProcess->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(pProcess->processId()), SIGINT);
    EXPECT_EQ(WaitExit(pProcess), 255);
}

TEST_F(KorvaneProcessTest, TooLongExecutablePathEndsWithMinusOne)
{
    QString strDir = m_tempDir.path();
    while (strDir.size() < 300)
        strDir += "/" + QString(60, QChar('d'));
    const QString strProgram = CopyRunDir(strDir);
    ASSERT_GT(strProgram.toUtf8().size(), 255);
    EXPECT_EQ(WaitExit(Start(strProgram, m_tempDir.path())), 255);
}

// On a virtual X display: started from an unrelated working directory, the
// program finds its files beside the executable and shows its window.
TEST_F(KorvaneProcessTest, ShowsTheCaptureWindowWhenStartedElsewhere)
{
    const QString strXvfb = QStandardPaths::findExecutable("Xvfb");
    const QString strXwininfo = QStandardPaths::findExecutable("xwininfo");
    if (strXvfb.isEmpty() || strXwininfo.isEmpty())
        GTEST_SKIP() << "Xvfb and xwininfo are needed";

    // The server picks a free display and names it once it accepts clients.
    m_vecProcesses.push_back(std::make_unique<QProcess>());
    QProcess *pXvfb = m_vecProcesses.back().get();
    // -noreset: the server would reset when the probe below leaves, and a
    // program that connects while it does is refused.
    pXvfb->start(strXvfb, {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(pXvfb->waitForStarted(START_TIMEOUT_MS));
    QString strDisplay;
    QElapsedTimer displayTimer;
    displayTimer.start();
    while (!pXvfb->canReadLine() && pXvfb->state() == QProcess::Running && displayTimer.elapsed() < START_TIMEOUT_MS)
        pXvfb->waitForReadyRead(100);
    if (pXvfb->canReadLine())
        strDisplay = ":" + QString::fromLatin1(pXvfb->readLine().trimmed());
    ASSERT_GT(strDisplay.size(), 1) << "no virtual display: " << pXvfb->readAllStandardError().constData();

    // The display is named before every listener is up on a loaded machine:
    // start the program only once a client gets through.
    bool bAccepting = false;
    while (!bAccepting && displayTimer.elapsed() < START_TIMEOUT_MS) {
        QProcess probe;
        probe.start(strXwininfo, {"-display", strDisplay, "-root"});
        bAccepting = probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
        if (!bAccepting)
            QThread::msleep(50);
    }
    ASSERT_TRUE(bAccepting) << "the virtual display " << strDisplay.toStdString() << " accepts no client";

    const QString strProgram = CopyRunDir(m_tempDir.filePath("run"));
    const QString strElsewhere = m_tempDir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(strElsewhere));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", strDisplay);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // SIGINT ends the program without cleaning up; under the sanitizers a
    // leak check of the X and OpenGL libraries' live state would only slow
    // that end down and report nothing of ours. libxkbcommon hands strndup
    // an unterminated buffer, which the strict string checks refuse.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0:strict_string_checks=0");
    QProcess *pProcess = Start(strProgram, strElsewhere, env);

    QByteArray window, windows;
    QElapsedTimer timer;
    timer.start();
    while (window.isEmpty() && pProcess->state() == QProcess::Running && timer.elapsed() < START_TIMEOUT_MS) {
        QProcess xwininfo;
        xwininfo.start(strXwininfo, {"-display", strDisplay, "-root", "-tree"});
        xwininfo.waitForFinished(5000);
        windows = xwininfo.readAllStandardOutput();
        for (const QByteArray &line : windows.split('\n')) {
            if (line.contains("\"Capture\"") && line.contains("1280x720"))
                window = line;
        }
        if (window.isEmpty())
            pProcess->waitForFinished(100);
    }
    EXPECT_FALSE(window.isEmpty()) << "windows:\n"
                                   << windows.constData() << "program's errors:\n"
                                   << pProcess->readAllStandardError().constData();
    EXPECT_EQ(QDir(strElsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList())
        << "nothing is written to the starting directory";

    ASSERT_EQ(pProcess->state(), QProcess::Running);
    ASSERT_TRUE(WaitForSigintHandler(pProcess));
    ::kill(static_cast<pid_t>(pProcess->processId()), SIGINT);
    EXPECT_EQ(WaitExit(pProcess), 255);
}
