// One program per run directory and per card: the second copy's locks are
// refused while the first holds them, and taken once it has let go.
#include "app/program_lock.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <string>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Environment variables set for one test and put back after it.
class CScopedEnv
{
public:
    CScopedEnv(const char *pszName, const QByteArray &abyValue)
        : m_pszName(pszName), m_bWasSet(qEnvironmentVariableIsSet(pszName)), m_abyOld(qgetenv(pszName))
    {
        qputenv(pszName, abyValue);
    }
    ~CScopedEnv()
    {
        if (m_bWasSet)
            qputenv(m_pszName, m_abyOld);
        else
            qunsetenv(m_pszName);
    }

private:
    const char *m_pszName;
    bool m_bWasSet;
    QByteArray m_abyOld;
};

class ProgramLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_strOldDir = QDir::currentPath();
        for (const char *pszRun : {"runA/config", "runB/config", "runtime"})
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(pszRun)));
        ASSERT_EQ(chmod(QFile::encodeName(m_dir.filePath("runtime")).constData(), 0700), 0);
        for (const char *pszControl : {"cardA.txt", "cardB.txt"}) {
            QFile control(m_dir.filePath(pszControl));
            ASSERT_TRUE(control.open(QIODevice::WriteOnly));
        }
    }
    void TearDown() override { QDir::setCurrent(m_strOldDir); }

    QByteArray CardLockPath(const char *pszControl)
    {
        CScopedEnv card("KORVANE_CARD", "sim");
        CScopedEnv control("KORVANE_CARD_CONTROL", QFile::encodeName(m_dir.filePath(pszControl)));
        return CProgramLock::CardLockPath();
    }

    // Takes the locks of a copy started in run directory strRun on the
    // simulated card of strControl, in a session with its own runtime
    // directory or (bRuntimeDir false) without one.
    QString TakeIn(CProgramLock &lock, const char *pszRun, const char *pszControl, bool bRuntimeDir = true)
    {
        CScopedEnv card("KORVANE_CARD", "sim");
        CScopedEnv control("KORVANE_CARD_CONTROL", QFile::encodeName(m_dir.filePath(pszControl)));
        CScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath("runtime")));
        if (!bRuntimeDir)
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_TRUE(QDir::setCurrent(m_dir.filePath(pszRun)));
        return lock.Take();
    }

    QTemporaryDir m_dir;
    QString m_strOldDir;
};

} // namespace

TEST_F(ProgramLock, SecondCopyInOneRunDirectoryOrOnOneCardIsRefused)
{
    CProgramLock first;
    ASSERT_EQ(TakeIn(first, "runA", "cardA.txt"), QString());
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(m_dir.filePath("runA/config/" PROGRAM_LOCK_NAME)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const QString strCardInUse = "another copy of the program uses this capture card";
    const struct {
        const char *pszName;
        const char *pszRun;
        const char *pszControl;
        bool bRuntimeDir;
        QString strRefusal; // empty: may run
    } aCase[] = {
        {"the same run directory", "runA", "cardB.txt", true,
         "another copy of the program runs in " + m_dir.filePath("runA")},
        {"the same card", "runB", "cardA.txt", true, strCardInUse},
        {"the same card, without a runtime directory", "runB", "cardA.txt", false, strCardInUse},
        {"another run directory and card", "runB", "cardB.txt", true, QString()},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        CProgramLock second;
        EXPECT_EQ(TakeIn(second, c.pszRun, c.pszControl, c.bRuntimeDir), c.strRefusal);
    }

    // The restart's new copy: the old one lets go first.
    first.Release();
    CProgramLock next;
    EXPECT_EQ(TakeIn(next, "runA", "cardA.txt"), QString());
}

TEST_F(ProgramLock, ARunDirectoryLockFileOfAnotherUserRefusesTheStart)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root";
    const QByteArray abyLock = QFile::encodeName(m_dir.filePath("runA/config/" PROGRAM_LOCK_NAME));
    QFile lock(QFile::decodeName(abyLock));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    ASSERT_EQ(chown(abyLock.constData(), 65534, 65534), 0);
    CProgramLock program;
    EXPECT_TRUE(TakeIn(program, "runA", "cardA.txt").contains("is not a file of this user's own"));
}

// The simulated card's lock is its control file itself: however many runs
// take it, the directory the machine shares for lock files gets no file of
// ours, and a control file that is not a regular file refuses the start.
TEST_F(ProgramLock, ASimulatedCardsLockIsItsControlFileAndLeavesNoFileBehind)
{
    EXPECT_EQ(CardLockPath("cardA.txt").toStdString(), QFile::encodeName(m_dir.filePath("cardA.txt")).toStdString());
    const auto fnOurLockFiles = [] {
        QStringList astrNames;
        for (const char *pszShared : {"/run/lock", "/tmp"}) {
            const QDir shared(pszShared);
            for (const QString &strName : shared.entryList({"korvane-card-*"}, QDir::AllEntries | QDir::System))
                astrNames.append(shared.filePath(strName));
        }
        return astrNames.join(' ').toStdString();
    };
    const std::string strBefore = fnOurLockFiles();
    for (int nRun = 0; nRun < 3; ++nRun) {
        CProgramLock first;
        ASSERT_EQ(TakeIn(first, "runA", "cardA.txt"), QString());
        CProgramLock second;
        EXPECT_EQ(TakeIn(second, "runB", "cardA.txt"), "another copy of the program uses this capture card");
    }
    EXPECT_EQ(fnOurLockFiles(), strBefore);

    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("cardC.txt")));
    CProgramLock program;
    EXPECT_EQ(TakeIn(program, "runA", "cardC.txt").toStdString(),
              ("the capture card cannot be locked: " + m_dir.filePath("cardC.txt") + " is not a regular file")
                  .toStdString());
}
