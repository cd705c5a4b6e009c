#include "app/version_text.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace {

bool WriteFile(const QString &strPath, const QByteArray &content)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Runs fnRead on a thread without the capabilities that let the superuser
// write any file, so a read-only file is read-only for it too. Capabilities
// belong to a thread: the rest of the test keeps its own.
void RunWithoutOverride(const std::function<void()> &fnRead)
{
    std::thread reader([&] {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[2] = {};
        syscall(SYS_capset, &header, data);
        fnRead();
    });
    reader.join();
}

} // namespace

TEST(VersionText, FileContentToLabelText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct {
        QByteArray content;
        const char *pszText; // null: the label keeps no text
    } const aCases[] = {
        {"  2.1.5\n", "Version: 2.1.5"},
        {"3.0", "Version: 3.0"},
        // At most 20 bytes, cut at the first zero byte.
        {"1.2.3.4.5.6.7.8.9.10.11.12", "Version: 1.2.3.4.5.6.7.8.9.10"},
        {QByteArray("2.2\0garbage", 11), "Version: 2.2"},
        // 8-bit characters taken one by one.
        {"v\xe9", "Version: v\xc3\xa9"},
        {"", nullptr},
    };
    const QString strPath = dir.filePath("version.txt");
    for (const auto &versionCase : aCases) {
        ASSERT_TRUE(WriteFile(strPath, versionCase.content));
        const QString strText = ReadVersionLabelText(strPath);
        if (nullptr == versionCase.pszText)
            EXPECT_TRUE(strText.isNull()) << versionCase.content.constData();
        else
            EXPECT_EQ(strText, QString::fromUtf8(versionCase.pszText)) << versionCase.content.constData();
    }
    EXPECT_EQ(ReadVersionLabelText(dir.filePath("missing.txt")), QString("Version: no"));
}

TEST(VersionText, ReadOnlyFileIsStillShown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strPath = dir.filePath("version.txt");
    ASSERT_TRUE(WriteFile(strPath, "  2.1.5\n"));
    ASSERT_TRUE(QFile::setPermissions(strPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // The file really is read-only for the reading thread.
    bool bOpenedForUpdate = true;
    QString strText;
    RunWithoutOverride([&] {
        QFile file(strPath);
        bOpenedForUpdate = file.open(QIODevice::ReadWrite);
        strText = ReadVersionLabelText(strPath);
    });
    ASSERT_FALSE(bOpenedForUpdate);
    EXPECT_EQ(strText, QString("Version: 2.1.5"));
}

TEST(VersionText, FPGAVersionAboveSixIsAppended)
{
    EXPECT_EQ(AppendFPGAVersion("Version: 2.1.5", 7), QString("Version: 2.1.5(H7)"));
    EXPECT_EQ(AppendFPGAVersion("Version: 2.1.5", 12), QString("Version: 2.1.5(H12)"));
    EXPECT_EQ(AppendFPGAVersion("Version: 2.1.5", 6), QString("Version: 2.1.5"));
    EXPECT_EQ(AppendFPGAVersion("Version: no", 0), QString("Version: no"));
}
