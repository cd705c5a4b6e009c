// The lock through which settings saves take turns: only the program's own
// user can take it, a lock file that is not that user's own regular file is
// refused, and a save on the GUI thread waits for another holder only briefly.
#include "settings_test_support.h"

#include "foundation/qt_test_application.h"
#include "foundation/settings_file.h"

#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <functional>
#include <unistd.h>

namespace
{

#define TEST_FILE "config/test.xml"

// An unprivileged user of the system, as a local attacker would be.
const uid_t OTHER_USER = 65534;
// Bound of a save that is not held up (a hang shows as a failure).
const unsigned long SAVE_BOUND_MS = 30000;

bool SaveValue(const QString &strValue)
{
    return SaveSettingsFile(
        QStringLiteral(TEST_FILE), QStringLiteral("test_temp.xml"),
        [&strValue](QXmlStreamWriter &writer) { WriteSettingsTextElement(writer, "Value", strValue); },
        SETTINGS_FILE_MODE);
}

class SettingsLock : public CSettingsTest
{
  protected:
    void SetUp() override
    {
        CSettingsTest::SetUp();
        // Everyone may reach the settings directory, as in an installed run
        // directory: only the lock file's own protection is left.
        ASSERT_EQ(chmod(".", 0755), 0);
        ASSERT_EQ(chmod("config", 0755), 0);
        ASSERT_TRUE(SaveValue(QStringLiteral("old")));
    }
};

} // namespace

TEST_F(SettingsLock, OnlyTheProgramsOwnUserCanTakeIt)
{
    EXPECT_EQ(Mode(SETTINGS_LOCK_FILE), 0600u);
    if (geteuid() != 0)
        GTEST_SKIP() << "another user is needed, which only root can become";

    // Another local user cannot open the lock file, so cannot hold it: the
    // next save goes ahead at once.
    CSettingsLockHolder otherUser(OTHER_USER);
    EXPECT_FALSE(otherUser.Locked());
    QThread *pSaver = QThread::create([] { SaveValue(QStringLiteral("new")); });
    pSaver->start();
    EXPECT_TRUE(pSaver->wait(SAVE_BOUND_MS));
    delete pSaver;
    EXPECT_TRUE(ReadBytes(QStringLiteral(TEST_FILE)).contains("<Value>new</Value>"));
}

TEST_F(SettingsLock, AnOpenLockFileOfTheUsersOwnIsClosedToOthers)
{
    // As an earlier version left it.
    ASSERT_EQ(chmod(SETTINGS_LOCK_FILE, 0644), 0);
    ASSERT_TRUE(SaveValue(QStringLiteral("new")));
    EXPECT_EQ(Mode(SETTINGS_LOCK_FILE), 0600u);
}

TEST_F(SettingsLock, ALockFileThatIsNotTheUsersOwnRegularFileIsRefused)
{
    const QByteArray abyOld = ReadBytes(QStringLiteral(TEST_FILE));
    const struct {
        const char *pszName;
        bool bNeedsRoot;
        std::function<bool()> fnPlant;
    } aCase[] = {
        {"another user's file", true, [] { return chown(SETTINGS_LOCK_FILE, OTHER_USER, OTHER_USER) == 0; }},
        {"a symbolic link to a file", false,
         [] { return unlink(SETTINGS_LOCK_FILE) == 0 && symlink("../elsewhere", SETTINGS_LOCK_FILE) == 0; }},
        {"a named pipe", false, [] { return unlink(SETTINGS_LOCK_FILE) == 0 && mkfifo(SETTINGS_LOCK_FILE, 0600) == 0; }},
        {"a directory", false, [] { return unlink(SETTINGS_LOCK_FILE) == 0 && mkdir(SETTINGS_LOCK_FILE, 0700) == 0; }},
    };
    WriteText(QStringLiteral("elsewhere"), QByteArray());
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        if (c.bNeedsRoot && geteuid() != 0)
            continue;
        ASSERT_TRUE(c.fnPlant());
        EXPECT_FALSE(SaveValue(QStringLiteral("new")));
        const SETTINGS_SAVE_REPORT report = LastSettingsSaveReport();
        EXPECT_FALSE(report.bSaved);
        EXPECT_TRUE(report.strError.contains(QStringLiteral(SETTINGS_LOCK_FILE))) << report.strError.toStdString();
        EXPECT_EQ(ReadBytes(QStringLiteral(TEST_FILE)), abyOld);
        // Put right again.
        ASSERT_EQ(remove(SETTINGS_LOCK_FILE), 0);
        ASSERT_TRUE(SaveValue(QStringLiteral("old")));
    }
}

// The window saves on the GUI thread: it must not stand still for the seconds
// a save elsewhere waits for another holder.
TEST_F(SettingsLock, TheGuiThreadWaitsForAnotherHolderOnlyBriefly)
{
    const QByteArray abyOld = ReadBytes(QStringLiteral(TEST_FILE));
    CSettingsLockHolder holder(geteuid());
    ASSERT_TRUE(holder.Locked());
    ASSERT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(SaveValue(QStringLiteral("new")));
    // A background save waits 5 s; the GUI thread a fraction of a second. The
    // bound leaves room for a machine busy with other work.
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_TRUE(LastSettingsSaveReport().strError.contains(QStringLiteral("held by another program")))
        << LastSettingsSaveReport().strError.toStdString();
    EXPECT_EQ(ReadBytes(QStringLiteral(TEST_FILE)), abyOld);
}
