// The lock every user's copy honours: one holder at a time, a lock file that
// any user can open to lock it, and nothing but a regular file taken for one.
#include "foundation/shared_lock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SharedLock : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QByteArray PathOf(const char *pszName) const { return QFile::encodeName(m_dir.filePath(pszName)); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SharedLock, OneHolderAtATimeAndAFileEveryUserCanOpen)
{
    const QByteArray abyPath = PathOf("card.lock");
    const mode_t oldMask = umask(077);
    auto pFirst = std::make_unique<CSharedLock>(abyPath);
    umask(oldMask);
    ASSERT_TRUE(pFirst->IsHeld()) << pFirst->GetErrorText().toStdString();
    struct stat st;
    ASSERT_EQ(stat(abyPath.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Another user's file, open for reading only to them: still a lock.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(abyPath.constData(), 65534, 65534), 0);
    }
    CSharedLock second(abyPath);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(second.GetError(), EWOULDBLOCK);
    EXPECT_EQ(second.GetErrorText(), QFile::decodeName(abyPath) + " is held by another program");

    pFirst.reset();
    CSharedLock third(abyPath);
    EXPECT_TRUE(third.IsHeld()) << third.GetErrorText().toStdString();
    EXPECT_EQ(third.GetErrorText(), QString());
}

TEST_F(SharedLock, ANameThatIsNotARegularFileIsRefused)
{
    ASSERT_EQ(mkdir(PathOf("directory").constData(), 0755), 0);
    ASSERT_EQ(mkfifo(PathOf("pipe").constData(), 0644), 0);
    ASSERT_EQ(symlink(PathOf("target").constData(), PathOf("link").constData()), 0);
    for (const char *pszName : {"directory", "pipe", "link"}) {
        SCOPED_TRACE(pszName);
        CSharedLock lock(PathOf(pszName));
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_EQ(lock.GetError(), EPERM);
        EXPECT_EQ(lock.GetErrorText(), m_dir.filePath(pszName) + " is not a regular file");
    }
    EXPECT_FALSE(QFile::exists(m_dir.filePath("target"))) << "nothing is made through the link";
}
