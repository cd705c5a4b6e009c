// Two processes saving settings in the same directory at once (a tool of the
// operator's beside the program, the restart's new copy starting while the
// old one saves): every file stays complete and readable at every moment. A
// second copy of the program itself refuses to start (app/program_lock.h).
#include "settings_test_support.h"

#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_file.h"

#include <QDomDocument>
#include <QThread>
#include <QXmlStreamWriter>

#include <memory>

namespace
{

#define GLOBAL_FILE "config/global_setting_config.xml"

const int SAVES_PER_PROCESS = 40;
const int WRITER_NUM = 2;

// The text saved with a TTL: it makes the file a few kilobytes long and ties
// its whole content to one save.
QString FillerOf(int nTTL)
{
    return QStringLiteral("save %1;").arg(nTTL).repeated(200);
}

// One writer: saves the file again and again, each save with its own TTL.
// The exit status is the number of saves that failed.
int SaveInALoop(int nWriter)
{
    int nFailed = 0;
    for (int i = 0; i < SAVES_PER_PROCESS; ++i) {
        const int nTTL = (nWriter + 1) * 1000 + i;
        const bool bSaved = SaveSettingsFile(
            QStringLiteral(GLOBAL_FILE), QStringLiteral("global_temp.xml"),
            [nTTL](QXmlStreamWriter &writer) {
                WriteSettingsTextElement(writer, "UdpTTL", QString::number(nTTL));
                WriteSettingsTextElement(writer, "QAMUserSettingValue", FillerOf(nTTL));
            },
            SETTINGS_FILE_MODE);
        if (!bSaved)
            ++nFailed;
    }
    return nFailed;
}

// What a reader finds in the file: empty when it is not one complete save.
QString CheckGlobalFile()
{
    QDomDocument doc;
    if (!ReadFile(doc, QStringLiteral(GLOBAL_FILE)))
        return QStringLiteral("the file does not load");
    const QDomElement root = doc.documentElement();
    const int nTTL = root.firstChildElement(QStringLiteral("UdpTTL")).text().toInt();
    if (root.firstChildElement(QStringLiteral("QAMUserSettingValue")).text() != FillerOf(nTTL))
        return QStringLiteral("the file mixes saves: TTL %1").arg(nTTL);
    return QString();
}

using SettingsProcesses = CSettingsTest;

TEST_F(SettingsProcesses, TwoProcessesSavingAtOnceLeaveEveryFileWhole)
{
    GLOBAL_SETTING_INFO info;
    info.strQAMUserSetttingValue = FillerOf(info.nUdpTTL);
    CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(pConfig, nullptr);
    ASSERT_TRUE(pConfig->SaveGlobalSettingInfo(info));
    CParseGlobalSettingConfig::DestoryInstance();

    pid_t anWriter[WRITER_NUM];
    for (int i = 0; i < WRITER_NUM; ++i) {
        anWriter[i] = fork();
        ASSERT_GE(anWriter[i], 0);
        if (0 == anWriter[i])
            _exit(SaveInALoop(i));
    }

    // Meanwhile a third copy reads the file over and over.
    int nRunning = WRITER_NUM;
    int nReads = 0;
    QStringList listFault;
    while (nRunning > 0) {
        const QString strFault = CheckGlobalFile();
        ++nReads;
        if (!strFault.isEmpty() && listFault.size() < 5)
            listFault.append(strFault);
        for (pid_t &nPid : anWriter) {
            int nStatus = 0;
            if (nPid > 0 && waitpid(nPid, &nStatus, WNOHANG) == nPid) {
                EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
                    << "writer " << nPid << " status " << nStatus;
                nPid = 0;
                --nRunning;
            }
        }
    }
    EXPECT_TRUE(listFault.isEmpty()) << listFault.join('\n').toStdString() << " (" << nReads << " reads)";
    EXPECT_EQ(CheckGlobalFile(), QString());
    // No temporary file is left.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral(GLOBAL_FILE)});
}

TEST_F(SettingsProcesses, ASaveWaitsForTheTurnOfAnotherProcess)
{
    ASSERT_TRUE(SaveSettingsFile(
        QStringLiteral("config/test.xml"), QStringLiteral("test_temp.xml"),
        [](QXmlStreamWriter &writer) { WriteSettingsTextElement(writer, "Value", QStringLiteral("old")); },
        SETTINGS_FILE_MODE));
    const QByteArray abyOld = ReadBytes(QStringLiteral("config/test.xml"));

    // Another process holds the directory's lock until told to end.
    auto pHolder = std::make_unique<CSettingsLockHolder>(geteuid());
    ASSERT_TRUE(pHolder->Locked());

    QThread *pSaver = QThread::create([] {
        SaveSettingsFile(
            QStringLiteral("config/test.xml"), QStringLiteral("test_temp.xml"),
            [](QXmlStreamWriter &writer) { WriteSettingsTextElement(writer, "Value", QStringLiteral("new")); },
            SETTINGS_FILE_MODE);
    });
    pSaver->start();
    EXPECT_FALSE(pSaver->wait(300)); // held up while the other process has its turn
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml")), abyOld);

    // The holder ends, and the save goes ahead.
    pHolder.reset();
    EXPECT_TRUE(pSaver->wait(10000));
    delete pSaver;
    EXPECT_TRUE(ReadBytes(QStringLiteral("config/test.xml")).contains("<Value>new</Value>"));
}

} // namespace
