// The lock the copies of every user honour: one holder at a time, a lock file
// that any user can open to lock it, and nothing but a regular file taken for one.
#include "foundation/directory_lock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DirectoryLockOfEveryUser : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QByteArray PathOf(const char *pszName) const { return QFile::encodeName(m_dir.filePath(pszName)); }
    std::unique_ptr<CDirectoryLock> LockOn(const char *pszName) const
    {
        return std::make_unique<CDirectoryLock>(QFile::encodeName(m_dir.path()), pszName, 0, LOCK_EVERY_USER);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DirectoryLockOfEveryUser, OneHolderAtATimeAndAFileEveryUserCanOpen)
{
    const QByteArray abyPath = PathOf("card.lock");
    const mode_t oldMask = umask(077);
    auto pFirst = LockOn("card.lock");
    umask(oldMask);
    ASSERT_TRUE(pFirst->IsHeld()) << pFirst->GetErrorText().toStdString();
    struct stat st;
    ASSERT_EQ(stat(abyPath.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Whoever made the file, the next copy locks the same one.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(abyPath.constData(), 65534, 65534), 0);
    }
    const auto pSecond = LockOn("card.lock");
    EXPECT_FALSE(pSecond->IsHeld());
    EXPECT_EQ(pSecond->GetError(), EWOULDBLOCK);
    EXPECT_EQ(pSecond->GetErrorText(), QFile::decodeName(abyPath) + " is held by another program");

    pFirst.reset();
    const auto pThird = LockOn("card.lock");
    EXPECT_TRUE(pThird->IsHeld()) << pThird->GetErrorText().toStdString();
    EXPECT_EQ(pThird->GetErrorText(), QString());
}

TEST_F(DirectoryLockOfEveryUser, ANameThatIsNotARegularFileIsRefused)
{
    ASSERT_EQ(mkdir(PathOf("directory").constData(), 0755), 0);
    ASSERT_EQ(mkfifo(PathOf("pipe").constData(), 0644), 0);
    ASSERT_EQ(symlink(PathOf("target").constData(), PathOf("link").constData()), 0);
    for (const char *pszName : {"directory", "pipe", "link"}) {
        SCOPED_TRACE(pszName);
        const auto pLock = LockOn(pszName);
        EXPECT_FALSE(pLock->IsHeld());
        EXPECT_EQ(pLock->GetError(), EPERM);
        EXPECT_EQ(pLock->GetErrorText(), m_dir.filePath(pszName) + " is not a regular file");
    }
    EXPECT_FALSE(QFile::exists(m_dir.filePath("target"))) << "nothing is made through the link";
}
