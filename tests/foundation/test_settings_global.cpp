// The global settings store: defaults, lenient reading, the save format and
// reference counting.
#include "settings_test_support.h"

#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_file.h"

#include <functional>

namespace
{

#define GLOBAL_FILE "config/global_setting_config.xml"

// The keys of the file in the order a save writes them.
const char *const g_apszGlobalKeys[] = {
    "AutoStartEnable",
    "EncodeMode",
    "ICQMinQuality",
    "IBRMaxSuperBitrate",
    "IBRMaxUltraBitrate",
    "IBRMaxExcellentBitrate",
    "IBRMaxGoodBitrate",
    "IBRMaxFairBitrate",
    "IBRMaxPoorBitrate",
    "IBRMaxMobileBitrate",
    "SuperBitrate",
    "UltraBitrate",
    "ExcellentBitrate",
    "GoodBitrate",
    "FairBitrate",
    "PoorBitrate",
    "MobileBitrate",
    "IBRMaxSuperBitrateH265",
    "IBRMaxUltraBitrateH265",
    "IBRMaxExcellentBitrateH265",
    "IBRMaxGoodBitrateH265",
    "IBRMaxFairBitrateH265",
    "IBRMaxPoorBitrateH265",
    "IBRMaxMobileBitrateH265",
    "SuperBitrateH265",
    "UltraBitrateH265",
    "ExcellentBitrateH265",
    "GoodBitrateH265",
    "FairBitrateH265",
    "PoorBitrateH265",
    "MobileBitrateH265",
    "CodecProfile",
    "HttpServerPort",
    "TSOutputEnable",
    "QAMIndex",
    "QPSK8PSKValue",
    "OFDMValue",
    "QAMUserSettingValue",
    "PCRDelay",
    "PCRShare",
    "InputVideoResolution",
    "UdpTTL",
    "AAC",
};

// One whole record through a fresh instance.
GLOBAL_SETTING_INFO LoadGlobal()
{
    // Each call takes and releases its own reference. The file is read again only when no other
    // reference is held, as ReferencesKeepOneInstanceUntilTheLastGoes shows.
    GLOBAL_SETTING_INFO info;
    info.nEncodeMode = -12345; // must be overwritten
    CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
    // EXPECT rather than ASSERT, so the function can still return a value; the if avoids calling
    // through a null pointer.
    EXPECT_NE(pConfig, nullptr);
    if (pConfig) {
        EXPECT_TRUE(pConfig->GetGlobalSettingInfo(&info));
    }
    CParseGlobalSettingConfig::DestoryInstance();
    return info;
}

bool SaveGlobal(const GLOBAL_SETTING_INFO &info)
{
    CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
    EXPECT_NE(pConfig, nullptr);
    // The && skips the save when NewInstance returned null, and the reference is released either
    // way.
    const bool bSaved = pConfig && pConfig->SaveGlobalSettingInfo(info);
    CParseGlobalSettingConfig::DestoryInstance();
    return bSaved;
}

void ExpectDefaults(const GLOBAL_SETTING_INFO &info)
{
    EXPECT_FALSE(info.bAutoStart);
    EXPECT_EQ(info.nEncodeMode, 0);
    EXPECT_EQ(info.nICQMinQuality, 30);
    const int anIBR[] = {info.nIBRMaxSuperBitrate,     info.nIBRMaxUltraBitrate,
                         info.nIBRMaxExcellentBitrate, info.nIBRMaxGoodBitrate,
                         info.nIBRMaxFairBitrate,      info.nIBRMaxPoorBitrate,
                         info.nIBRMaxMobileBitrate};
    const int anIBR265[] = {info.nIBRMaxSuperBitrateH265,     info.nIBRMaxUltraBitrateH265,
                            info.nIBRMaxExcellentBitrateH265, info.nIBRMaxGoodBitrateH265,
                            info.nIBRMaxFairBitrateH265,      info.nIBRMaxPoorBitrateH265,
                            info.nIBRMaxMobileBitrateH265};
    const int anRate[] = {info.nSuperBitrate, info.nUltraBitrate, info.nExcellentBitrate,
                          info.nGoodBitrate,  info.nFairBitrate,  info.nPoorBitrate,
                          info.nMobileBitrate};
    const int anRate265[] = {info.nSuperBitrateH265,     info.nUltraBitrateH265,
                             info.nExcellentBitrateH265, info.nGoodBitrateH265,
                             info.nFairBitrateH265,      info.nPoorBitrateH265,
                             info.nMobileBitrateH265};
    // Each IBR maximum is 1.5 times the matching bit rate; for example, 4500 against 3000. The
    // H.265 tables expect the same numbers as the H.264 ones.
    const int anIBRExpected[] = {4500, 3750, 3000, 2250, 1800, 1500, 900};
    const int anRateExpected[] = {3000, 2500, 2000, 1500, 1200, 1000, 600};
    for (int i = 0; i < 7; ++i) {
        // The index is streamed so a failure names which of the seven quality levels differs.
        EXPECT_EQ(anIBR[i], anIBRExpected[i]) << i;
        EXPECT_EQ(anIBR265[i], anIBRExpected[i]) << i;
        EXPECT_EQ(anRate[i], anRateExpected[i]) << i;
        EXPECT_EQ(anRate265[i], anRateExpected[i]) << i;
    }
    EXPECT_EQ(info.nCodecProfile, 0);
    EXPECT_EQ(info.dwHttpServerPort, 80u);
    EXPECT_FALSE(info.bTSOutputEnable);
    EXPECT_EQ(info.enuQAMType, QPSK_8PSK);
    EXPECT_TRUE(info.strQPSK8PSKValue.isEmpty());
    EXPECT_TRUE(info.strOFDMValue.isEmpty());
    EXPECT_TRUE(info.strQAMUserSetttingValue.isEmpty());
    EXPECT_EQ(info.nPCRDelay, 0u);
    EXPECT_TRUE(info.bPCRShare);
    EXPECT_EQ(info.nInputVideoResolution, 0);
    EXPECT_EQ(info.nUdpTTL, 64);
    EXPECT_TRUE(info.bAAC);
}

using GlobalStore = CSettingsTest;

TEST_F(GlobalStore, WithoutAFileGivesTheDefaultsAndCreatesNothing)
{
    // Loading with no file must not create one; Entries stays empty.
    ExpectDefaults(LoadGlobal());
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(' ').toStdString();

    CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(pConfig, nullptr);
    // A null output pointer gives false.
    EXPECT_FALSE(pConfig->GetGlobalSettingInfo(nullptr));
    CParseGlobalSettingConfig::DestoryInstance();
}

struct tagGlobalReadCase {
    const char *pszName;
    QByteArray abyFile;
    std::function<void(const GLOBAL_SETTING_INFO &)> fnCheck;
};

QByteArray GlobalFile(const QByteArray &abyBody)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n") + abyBody +
           "\n</configs>\n";
}

TEST_F(GlobalStore, ReadsLeniently)
{
    // A present but empty element overrides the default with the converter's result: ICQMinQuality
    // becomes 0, not 30, and PCRShare becomes false. Repeated keys are read in order, so the last
    // one wins (6), while a commented-out key is ignored. The QAM index is stored without a range
    // check.
    const tagGlobalReadCase aCases[] = {
        {"lower-case key", GlobalFile("<autostartenable>1</autostartenable>"),
         [](const GLOBAL_SETTING_INFO &i) { EXPECT_TRUE(i.bAutoStart); }},
        {"blanks around a number", GlobalFile("<EncodeMode> 2 </EncodeMode>"),
         [](const GLOBAL_SETTING_INFO &i) { EXPECT_EQ(i.nEncodeMode, 2); }},
        {"not a number", GlobalFile("<EncodeMode>2x</EncodeMode><UdpTTL>abc</UdpTTL>"),
         [](const GLOBAL_SETTING_INFO &i) {
             EXPECT_EQ(i.nEncodeMode, 0);
             EXPECT_EQ(i.nUdpTTL, 0);
         }},
        {"empty value", GlobalFile("<ICQMinQuality></ICQMinQuality><PCRShare/>"),
         [](const GLOBAL_SETTING_INFO &i) {
             EXPECT_EQ(i.nICQMinQuality, 0);
             EXPECT_FALSE(i.bPCRShare);
         }},
        {"booleans are 1 only",
         GlobalFile("<AutoStartEnable>true</AutoStartEnable><AAC>2</AAC>"
                    "<TSOutputEnable> 1 </TSOutputEnable>"),
         [](const GLOBAL_SETTING_INFO &i) {
             EXPECT_FALSE(i.bAutoStart);
             EXPECT_FALSE(i.bAAC);
             EXPECT_TRUE(i.bTSOutputEnable);
         }},
        {"unsigned wrap",
         GlobalFile("<HttpServerPort>-1</HttpServerPort><PCRDelay>4294967295</PCRDelay>"),
         [](const GLOBAL_SETTING_INFO &i) {
             EXPECT_EQ(i.dwHttpServerPort, 4294967295u);
             EXPECT_EQ(i.nPCRDelay, 4294967295u);
         }},
        {"enumeration without range check", GlobalFile("<QAMIndex>42</QAMIndex>"),
         [](const GLOBAL_SETTING_INFO &i) { EXPECT_EQ(static_cast<int>(i.enuQAMType), 42); }},
        {"texts are kept as written", GlobalFile("<OFDMValue> 12.5 &amp; x</OFDMValue>"),
         [](const GLOBAL_SETTING_INFO &i) {
             EXPECT_EQ(i.strOFDMValue, QStringLiteral(" 12.5 & x"));
         }},
        {"unknown elements, comments and repeats",
         GlobalFile("<Unknown>7</Unknown><UdpTTL>5</UdpTTL><!-- <UdpTTL>9</UdpTTL> -->"
                    "<udpttl>6</udpttl>"),
         [](const GLOBAL_SETTING_INFO &i) { EXPECT_EQ(i.nUdpTTL, 6); }},
        {"one key only", GlobalFile("<HttpServerPort>8080</HttpServerPort>"),
         [](const GLOBAL_SETTING_INFO &i) {
             EXPECT_EQ(i.dwHttpServerPort, 8080u);
             // A default-constructed record supplies the expected values for the keys the file
             // leaves out.
             GLOBAL_SETTING_INFO expected;
             expected.dwHttpServerPort = 8080;
             EXPECT_EQ(i.nUdpTTL, expected.nUdpTTL);
             EXPECT_EQ(i.bAAC, expected.bAAC);
         }},
        {"wrong document element", QByteArray("<Configs><UdpTTL>5</UdpTTL></Configs>"),
         [](const GLOBAL_SETTING_INFO &i) { ExpectDefaults(i); }},
        {"malformed", QByteArray("<configs><UdpTTL>5</UdpTTL>"),
         [](const GLOBAL_SETTING_INFO &i) { ExpectDefaults(i); }},
        {"empty file", QByteArray(), [](const GLOBAL_SETTING_INFO &i) { ExpectDefaults(i); }},
    };
    for (const tagGlobalReadCase &c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The empty-file case writes a zero-length file rather than removing it.
        WriteText(QString::fromLatin1(GLOBAL_FILE), c.abyFile);
        c.fnCheck(LoadGlobal());
    }
}

TEST_F(GlobalStore, SavesEveryKeyInOrderOnePerLine)
{
    GLOBAL_SETTING_INFO info;
    info.bAAC = false;
    info.dwHttpServerPort = 4294967295u;
    // A negative mode and the largest unsigned port check that values are written as they are,
    // without limits.
    info.nEncodeMode = -3;
    info.strQPSK8PSKValue = QStringLiteral("38.015");
    ASSERT_TRUE(SaveGlobal(info));

    const QList<QByteArray> listLine = ReadBytes(QString::fromLatin1(GLOBAL_FILE)).split('\n');
    ASSERT_EQ(listLine.size(),
              43 + 4); // declaration, start, 43 keys, end, empty after the last newline
    EXPECT_EQ(listLine[0], QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(listLine[1], QByteArray("<configs>"));
    // An empty text may be written as a self-closing element, so either form is accepted for each
    // key, in the order of g_apszGlobalKeys.
    for (int i = 0; i < 43; ++i) {
        const QByteArray abyKey(g_apszGlobalKeys[i]);
        EXPECT_TRUE(listLine[i + 2].startsWith("    <" + abyKey + ">") ||
                    listLine[i + 2] == "    <" + abyKey + "/>")
            << listLine[i + 2].constData();
    }
    EXPECT_EQ(listLine[45], QByteArray("</configs>"));
    EXPECT_TRUE(listLine.contains("    <HttpServerPort>4294967295</HttpServerPort>"));
    EXPECT_TRUE(listLine.contains("    <EncodeMode>-3</EncodeMode>"));
    EXPECT_TRUE(listLine.contains("    <QPSK8PSKValue>38.015</QPSK8PSKValue>"));
    // Index 44 is the last of the 43 keys, AAC, and false is written as 0.
    EXPECT_EQ(listLine[44], QByteArray("    <AAC>0</AAC>"));
    EXPECT_EQ(Entries(), QStringList{QString::fromLatin1(GLOBAL_FILE)});
}

// Sets values that differ from the defaults, including texts with markup and blanks, then checks
// they come back from the file and re-save to the same bytes.
TEST_F(GlobalStore, EveryFieldSurvivesASaveAndALoad)
{
    GLOBAL_SETTING_INFO info;
    info.bAutoStart = true;
    info.nEncodeMode = 2;
    info.nICQMinQuality = 26;
    info.nIBRMaxGoodBitrate = 2222;
    info.nMobileBitrateH265 = 555;
    info.nCodecProfile = 1;
    info.dwHttpServerPort = 8080;
    info.bTSOutputEnable = true;
    info.enuQAMType = QAM_256;
    info.strQPSK8PSKValue = QStringLiteral("1");
    info.strOFDMValue = QStringLiteral("<2>");
    info.strQAMUserSetttingValue = QStringLiteral(" 3 ");
    info.nPCRDelay = 1500;
    info.bPCRShare = false;
    info.nInputVideoResolution = 2;
    info.nUdpTTL = 3;
    info.bAAC = false;
    ASSERT_TRUE(SaveGlobal(info));
    const QByteArray abyFirst = ReadBytes(QString::fromLatin1(GLOBAL_FILE));

    const GLOBAL_SETTING_INFO loaded = LoadGlobal();
    EXPECT_TRUE(loaded.bAutoStart);
    EXPECT_EQ(loaded.nEncodeMode, 2);
    EXPECT_EQ(loaded.nICQMinQuality, 26);
    EXPECT_EQ(loaded.nIBRMaxGoodBitrate, 2222);
    EXPECT_EQ(loaded.nMobileBitrateH265, 555);
    EXPECT_EQ(loaded.nCodecProfile, 1);
    EXPECT_EQ(loaded.dwHttpServerPort, 8080u);
    EXPECT_TRUE(loaded.bTSOutputEnable);
    EXPECT_EQ(loaded.enuQAMType, QAM_256);
    EXPECT_EQ(loaded.strQPSK8PSKValue, info.strQPSK8PSKValue);
    EXPECT_EQ(loaded.strOFDMValue, info.strOFDMValue);
    EXPECT_EQ(loaded.strQAMUserSetttingValue, info.strQAMUserSetttingValue);
    EXPECT_EQ(loaded.nPCRDelay, 1500u);
    EXPECT_FALSE(loaded.bPCRShare);
    EXPECT_EQ(loaded.nInputVideoResolution, 2);
    EXPECT_EQ(loaded.nUdpTTL, 3);
    EXPECT_FALSE(loaded.bAAC);

    // Saving what was loaded writes the same bytes.
    ASSERT_TRUE(SaveGlobal(loaded));
    EXPECT_EQ(ReadBytes(QString::fromLatin1(GLOBAL_FILE)), abyFirst);
}

TEST_F(GlobalStore, ReferencesKeepOneInstanceUntilTheLastGoes)
{
    WriteText(QString::fromLatin1(GLOBAL_FILE), GlobalFile("<UdpTTL>5</UdpTTL>"));
    CParseGlobalSettingConfig *pFirst = CParseGlobalSettingConfig::NewInstance();
    CParseGlobalSettingConfig *pSecond = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(pFirst, nullptr);
    // Both calls return the same object, so the reference count is two.
    EXPECT_EQ(pFirst, pSecond);

    // An outside edit is not seen while a reference is held.
    WriteText(QString::fromLatin1(GLOBAL_FILE), GlobalFile("<UdpTTL>7</UdpTTL>"));
    // This release drops the count to one. The store is not reloaded, so the 7 written on disk
    // stays unseen.
    EXPECT_TRUE(CParseGlobalSettingConfig::DestoryInstance());
    GLOBAL_SETTING_INFO info;
    ASSERT_TRUE(pSecond->GetGlobalSettingInfo(&info));
    EXPECT_EQ(info.nUdpTTL, 5);
    // LoadGlobal's own take-and-release pair lands on the instance still held through pSecond, so
    // it also reads 5.
    EXPECT_EQ(LoadGlobal().nUdpTTL, 5);

    // A save through one reference is seen through another; a copy taken
    // before it stays as it was.
    GLOBAL_SETTING_INFO edited = info;
    edited.bAAC = false;
    CParseGlobalSettingConfig *pThird = CParseGlobalSettingConfig::NewInstance();
    ASSERT_TRUE(pThird->SaveGlobalSettingInfo(edited));
    // info is a copy taken before the save, so it keeps bAAC true.
    EXPECT_TRUE(info.bAAC);
    GLOBAL_SETTING_INFO afterSave;
    ASSERT_TRUE(pSecond->GetGlobalSettingInfo(&afterSave));
    EXPECT_FALSE(afterSave.bAAC);
    // Releases pThird's reference; pSecond's remains.
    CParseGlobalSettingConfig::DestoryInstance();

    // The last reference goes: the next use reads the file again.
    WriteText(QString::fromLatin1(GLOBAL_FILE), GlobalFile("<UdpTTL>9</UdpTTL>"));
    // The last reference goes, so the LoadGlobal that follows reads the file again and sees 9.
    EXPECT_TRUE(CParseGlobalSettingConfig::DestoryInstance());
    EXPECT_EQ(LoadGlobal().nUdpTTL, 9);
    // A release with no instance alive still returns true.
    EXPECT_TRUE(CParseGlobalSettingConfig::DestoryInstance()); // no instance: nothing happens
    EXPECT_EQ(LoadGlobal().nUdpTTL, 9);
}

TEST_F(GlobalStore, AFailedSaveKeepsTheOldFileAndTheNewValuesInMemory)
{
    GLOBAL_SETTING_INFO info;
    info.nUdpTTL = 10;
    ASSERT_TRUE(SaveGlobal(info));
    const QByteArray abyOld = ReadBytes(QString::fromLatin1(GLOBAL_FILE));

    // The settings directory cannot be locked: its lock file's name is taken.
    BlockSaves();
    CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(pConfig, nullptr);
    info.nUdpTTL = 20;
    // The save fails at the lock, yet the next lines expect the new value to be held in memory
    // while the file keeps the old bytes.
    EXPECT_FALSE(pConfig->SaveGlobalSettingInfo(info));
    GLOBAL_SETTING_INFO live;
    ASSERT_TRUE(pConfig->GetGlobalSettingInfo(&live));
    EXPECT_EQ(live.nUdpTTL, 20);
    EXPECT_EQ(ReadBytes(QString::fromLatin1(GLOBAL_FILE)), abyOld);

    // The next save tries again.
    UnblockSaves();
    // The retry saves live, the value that failed to reach the file.
    EXPECT_TRUE(pConfig->SaveGlobalSettingInfo(live));
    CParseGlobalSettingConfig::DestoryInstance();
    EXPECT_EQ(LoadGlobal().nUdpTTL, 20);
}

TEST_F(GlobalStore, AMalformedFileIsKeptAsideWhenSaved)
{
    const struct {
        const char *pszName;
        QByteArray abyBroken;
    } aCase[] = {
        {"a tag not closed", GlobalFile("<UdpTTL>5</UdpTTL><HttpServerPort>81</HttpServer>")},
        // Deep enough to exhaust the stack of a parser that recurses per level.
        {"nested 25,000 levels deep",
         GlobalFile("<UdpTTL>5</UdpTTL>" + QByteArray("<a>").repeated(25000) +
                    QByteArray("</a>").repeated(25000))},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        // The kept copy from the previous case is removed, so this case's copy is checked on its
        // own.
        QFile::remove(QStringLiteral(GLOBAL_FILE SETTINGS_BROKEN_SUFFIX));
        WriteText(QString::fromLatin1(GLOBAL_FILE), c.abyBroken);
        GLOBAL_SETTING_INFO info = LoadGlobal();
        // A file that cannot be used gives the defaults, and loading alone leaves its bytes on
        // disk.
        ExpectDefaults(info);
        // Loading alone changes nothing.
        EXPECT_EQ(ReadBytes(QString::fromLatin1(GLOBAL_FILE)), c.abyBroken);

        info.bAutoStart = true;
        ASSERT_TRUE(SaveGlobal(info));
        // The save keeps the unusable file under the broken-file suffix before writing the new
        // one.
        EXPECT_EQ(ReadBytes(QString::fromLatin1(GLOBAL_FILE SETTINGS_BROKEN_SUFFIX)), c.abyBroken);
        EXPECT_TRUE(LoadGlobal().bAutoStart);

        // A file that was read well is simply replaced.
        info.bAutoStart = false;
        ASSERT_TRUE(SaveGlobal(info));
        // The second save replaces a file the store could read, so the kept copy still holds the
        // original broken bytes.
        EXPECT_EQ(ReadBytes(QString::fromLatin1(GLOBAL_FILE SETTINGS_BROKEN_SUFFIX)), c.abyBroken);
        EXPECT_FALSE(LoadGlobal().bAutoStart);
    }
}

// The program holds the store for its whole run, so a file edited on disk in
// the meantime is not what the store read: a save keeps it beside the new one.
TEST_F(GlobalStore, ASaveKeepsAFileChangedOnDiskSinceTheLoad)
{
    // abyBroken has a tag that is not closed; abyGood reads well.
    const QByteArray abyGood = GlobalFile("<UdpTTL>7</UdpTTL><HttpServerPort>8080</HttpServerPort>");
    const QByteArray abyBroken = GlobalFile("<UdpTTL>5</UdpTTL><HttpServerPort>81</HttpServer>");
    const struct {
        const char *pszName;
        QByteArray abyAtLoad; // empty: no file
        QByteArray abyPutBack;
    } aCase[] = {
        // A start on a broken file, then a good one put back by hand.
        {"unreadable at the load", abyBroken, abyGood},
        {"read at the load", abyGood, GlobalFile("<UdpTTL>9</UdpTTL>")},
        {"missing at the load", QByteArray(), abyGood},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        // Every file from the previous case is removed, including kept copies.
        for (const QString &strName : Entries())
            QFile::remove(strName);
        if (!c.abyAtLoad.isEmpty())
            WriteText(QString::fromLatin1(GLOBAL_FILE), c.abyAtLoad);
        CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pConfig, nullptr);
        GLOBAL_SETTING_INFO info;
        ASSERT_TRUE(pConfig->GetGlobalSettingInfo(&info));
        // The file is replaced after the load, as an edit on disk would do, before the store
        // saves.
        WriteText(QString::fromLatin1(GLOBAL_FILE), c.abyPutBack);

        info.bAutoStart = true;
        // In all three cases the put-back file is kept under the changed-file suffix, whether the
        // load found it broken, readable or missing.
        EXPECT_TRUE(pConfig->SaveGlobalSettingInfo(info));
        const SETTINGS_SAVE_REPORT report = LastSettingsSaveReport();
        EXPECT_EQ(report.strKeptFile, QStringLiteral(GLOBAL_FILE SETTINGS_CHANGED_SUFFIX));
        EXPECT_EQ(ReadBytes(QStringLiteral(GLOBAL_FILE SETTINGS_CHANGED_SUFFIX)), c.abyPutBack);
        // A file the store wrote itself is simply replaced.
        info.nUdpTTL = 33;
        // This file is the one the store just wrote, so it is replaced with nothing kept.
        EXPECT_TRUE(pConfig->SaveGlobalSettingInfo(info));
        EXPECT_TRUE(LastSettingsSaveReport().strKeptFile.isEmpty());
        // Another edit is kept too, without losing the first.
        const QByteArray abySecond = GlobalFile("<UdpTTL>11</UdpTTL>");
        WriteText(QString::fromLatin1(GLOBAL_FILE), abySecond);
        EXPECT_TRUE(pConfig->SaveGlobalSettingInfo(info));
        EXPECT_EQ(ReadBytes(QStringLiteral(GLOBAL_FILE SETTINGS_CHANGED_SUFFIX)), c.abyPutBack);
        // The first kept copy holds other bytes, so the second edit goes to the next free name,
        // ending in .2.
        EXPECT_EQ(ReadBytes(QStringLiteral(GLOBAL_FILE SETTINGS_CHANGED_SUFFIX ".2")), abySecond);
        CParseGlobalSettingConfig::DestoryInstance();
        // After the last reference goes, a fresh load reads the store's own file, which holds 33.
        EXPECT_EQ(LoadGlobal().nUdpTTL, 33);
        EXPECT_FALSE(QFile::exists(QStringLiteral(GLOBAL_FILE SETTINGS_BROKEN_SUFFIX)))
            << "the broken file was gone before the save";
    }
}

// A file nobody touched since the load is simply replaced, whatever line
// endings it was written with (a copy edited on another system), and it reads
// as the same settings.
TEST_F(GlobalStore, AnUntouchedFileIsReplacedWithoutAKeptCopyWhateverItsLineEndings)
{
    const QByteArray abyText = GlobalFile("<UdpTTL>7</UdpTTL>\n<QPSK8PSKValue>ab</QPSK8PSKValue>");
    const struct {
        const char *pszName;
        const char *pszEnding;
    } aCase[] = {
        {"LF", "\n"},
        {"CRLF", "\r\n"},
        {"CR", "\r"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        for (const QString &strName : Entries())
            QFile::remove(strName);
        // Every newline in the text is replaced with the case's line ending before the file is
        // written.
        WriteText(QString::fromLatin1(GLOBAL_FILE), QByteArray(abyText).replace("\n", c.pszEnding));
        CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pConfig, nullptr);
        GLOBAL_SETTING_INFO info;
        ASSERT_TRUE(pConfig->GetGlobalSettingInfo(&info));
        EXPECT_EQ(info.nUdpTTL, 7);
        EXPECT_EQ(info.strQPSK8PSKValue, QStringLiteral("ab"));

        info.bAutoStart = true;
        EXPECT_TRUE(pConfig->SaveGlobalSettingInfo(info));
        // None of the three line endings counts as an outside change, so nothing is kept.
        EXPECT_EQ(LastSettingsSaveReport().strKeptFile, QString());
        CParseGlobalSettingConfig::DestoryInstance();
        // After the save, only the global file exists.
        EXPECT_EQ(Entries(), QStringList{QStringLiteral(GLOBAL_FILE)});
        EXPECT_TRUE(LoadGlobal().bAutoStart);
    }
}

TEST_F(GlobalStore, TellsWhyAFileCouldNotBeUsed)
{
    const struct {
        const char *pszName;
        QByteArray abyFile; // empty: no file
        const char *pszFault;
    } aCase[] = {
        {"missing", QByteArray(), ""},
        {"read", GlobalFile("<UdpTTL>5</UdpTTL>"), ""},
        {"a tag not closed", GlobalFile("<UdpTTL>5</UdpTTL><HttpServerPort>81</HttpServer>"),
         GLOBAL_FILE ": not well-formed XML at line 3, column"},
        {"another document element", "<Configs><UdpTTL>5</UdpTTL></Configs>",
         GLOBAL_FILE ": its document element is not configs"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        QFile::remove(QStringLiteral(GLOBAL_FILE));
        if (!c.abyFile.isEmpty())
            WriteText(QString::fromLatin1(GLOBAL_FILE), c.abyFile);
        CParseGlobalSettingConfig *pConfig = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pConfig, nullptr);
        // The fault is read right after the instance loads the file, then the reference is
        // released.
        const QString strFault = pConfig->GetFileFault();
        CParseGlobalSettingConfig::DestoryInstance();
        if (0 == *c.pszFault)
            EXPECT_TRUE(strFault.isEmpty()) << strFault.toStdString();
        else
            EXPECT_TRUE(strFault.startsWith(QLatin1String(c.pszFault))) << strFault.toStdString();
    }
}

TEST_F(GlobalStore, ShippedFileHoldsTheDefaultsAndNothingElse)
{
    // Copies the shipped global file into place, which must load as exactly the defaults.
    CopyShipped("global_setting_config.xml");
    const QByteArray abyShipped = ReadBytes(QString::fromLatin1(GLOBAL_FILE));
    const GLOBAL_SETTING_INFO info = LoadGlobal();
    ExpectDefaults(info);
    // Every element is a known key, each once, in the saved order.
    ASSERT_TRUE(SaveGlobal(info));
    // Saving the loaded defaults must reproduce the shipped bytes, so the shipped file is in the
    // save's own format and order.
    EXPECT_EQ(ReadBytes(QString::fromLatin1(GLOBAL_FILE)), abyShipped);
}

} // namespace
