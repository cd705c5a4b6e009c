// Support for the settings store tests: every test works in a fresh temporary
// directory of its own, made the working directory, with an empty config/.
#pragma once

#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_file.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failure messages for byte arrays and texts.
inline void PrintTo(const QByteArray &aby, std::ostream *pStream)
{
    *pStream << '"' << aby.toStdString() << '"';
}
inline void PrintTo(const QString &str, std::ostream *pStream)
{
    *pStream << '"' << str.toStdString() << '"';
}

inline void WriteText(const QString &strPath, const QByteArray &abyText)
{
    QFile file(strPath);
    ASSERT_TRUE(file.open(QFile::WriteOnly | QFile::Truncate)) << strPath.toStdString();
    ASSERT_EQ(file.write(abyText), abyText.size());
}

inline QByteArray ReadBytes(const QString &strPath)
{
    QFile file(strPath);
    if (!file.open(QFile::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Copies a file shipped in the source tree's config/ into the test's config/.
inline void CopyShipped(const char *pszName)
{
    const QString strSource = QStringLiteral(KORVANE_SOURCE_DIR "/config/") + pszName;
    const QByteArray abyText = ReadBytes(strSource);
    ASSERT_FALSE(abyText.isEmpty()) << strSource.toStdString();
    WriteText(QStringLiteral("config/") + pszName, abyText);
}

// The inode of a file: a save puts a new one in place, so an unchanged
// inode shows that nothing was written.
inline ino_t Inode(const char *pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0 ? st.st_ino : 0;
}

inline mode_t Mode(const char *pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every file of the working directory and of config/, by name.
inline QStringList Entries()
{
    QStringList list = QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &strName :
         QDir(QStringLiteral("config")).entryList(QDir::Files | QDir::NoDotAndDotDot))
        list.append(QStringLiteral("config/") + strName);
    return list;
}

// Stops every save into config/ (a directory takes the name of the lock file
// through which saves take turns), and lets them go on again.
inline void BlockSaves()
{
    unlink("config/" SETTINGS_LOCK_NAME);
    ASSERT_EQ(mkdir("config/" SETTINGS_LOCK_NAME, 0755), 0);
}

inline void UnblockSaves()
{
    ASSERT_EQ(rmdir("config/" SETTINGS_LOCK_NAME), 0);
}

#define SETTINGS_LOCK_FILE "config/" SETTINGS_LOCK_NAME

// A process running as nUser that takes the settings lock as it can (any way
// of opening the file) and holds it until the object goes. Only root can
// become another user.
class CSettingsLockHolder
{
  public:
    explicit CSettingsLockHolder(uid_t nUser)
    {
        if (pipe(m_anLocked) != 0 || pipe(m_anRelease) != 0)
            return;
        m_nPid = fork();
        if (0 != m_nPid)
            return;
        char ch = 'E';
        if (0 == setuid(nUser)) {
            int fd = open(SETTINGS_LOCK_FILE, O_RDWR);
            if (fd < 0)
                fd = open(SETTINGS_LOCK_FILE, O_RDONLY);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
                ch = 'L';
        }
        _exit(write(m_anLocked[1], &ch, 1) == 1 && read(m_anRelease[0], &ch, 1) == 1 ? 0 : 1);
    }

    ~CSettingsLockHolder()
    {
        if (m_nPid > 0) {
            if (write(m_anRelease[1], "x", 1) != 1)
                kill(m_nPid, SIGKILL);
            int nStatus = 0;
            waitpid(m_nPid, &nStatus, 0);
        }
        for (int fd : {m_anLocked[0], m_anLocked[1], m_anRelease[0], m_anRelease[1]}) {
            if (fd >= 0)
                close(fd);
        }
    }

    // Whether the holder got the lock.
    bool Locked()
    {
        char ch = 0;
        return m_nPid > 0 && read(m_anLocked[0], &ch, 1) == 1 && 'L' == ch;
    }

  private:
    pid_t m_nPid = -1;
    int m_anLocked[2] = {-1, -1};
    int m_anRelease[2] = {-1, -1};
};

// Every test works in a fresh temporary directory of its own, made the working
// directory, holding an empty config/.
class CSettingsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char szOld[4096];
        ASSERT_NE(getcwd(szOld, sizeof(szOld)), nullptr);
        m_strOldDir = szOld;
        char szTemplate[] = "/tmp/korvane-settings-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        ASSERT_EQ(chdir(szTemplate), 0);
        ASSERT_EQ(mkdir("config", 0755), 0);
    }

    void TearDown() override
    {
        ASSERT_EQ(chdir(m_strOldDir.c_str()), 0);
        QDir(QString::fromStdString(m_strDir)).removeRecursively();
    }

    std::string m_strDir;
    std::string m_strOldDir;
};

// Saves the global input resolution through the store, as the window does.
inline void SetInputVideoResolution(int nValue)
{
    CParseGlobalSettingConfig *pGlobal = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(pGlobal, nullptr);
    GLOBAL_SETTING_INFO info;
    ASSERT_TRUE(pGlobal->GetGlobalSettingInfo(&info));
    info.nInputVideoResolution = nValue;
    ASSERT_TRUE(pGlobal->SaveGlobalSettingInfo(info));
    CParseGlobalSettingConfig::DestoryInstance();
}
