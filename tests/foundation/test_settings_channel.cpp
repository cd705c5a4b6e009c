// The channel settings store: lookups by channel number, the two record sets,
// the input-format rule, the save operations and their file.
#include "settings_test_support.h"

#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"

#include <QtGlobal>

#include <functional>

namespace
{

// A macro rather than a constant, so it can be joined with string literals such as ": ",
// SETTINGS_BROKEN_SUFFIX and SETTINGS_CHANGED_SUFFIX by literal concatenation, as the fault and
// save tests do.
#define CHANNEL_FILE "config/channel_setting_config.xml"

// The 25 keys a saved channel lists, in the order the save writes them. The layout test checks
// line k of each channel against entry k. No second RTMP output keys appear here, which matches
// the save test showing rtmpEnable2 and rtmpAddr2 are not written.
const char *const g_apszChannelKeys[] = {
    "num",
    "channelName",
    "quality",
    "codec",
    "rtmpEnable1",
    "rtmpAddr1",
    "rtmpAudioDelay1",
    "httpEnable",
    "httpAudioDelay",
    "httpUrlChannelName",
    "udpRtpEnable",
    "udpRtpAddr",
    "udpRtpIp",
    "udpRtpPort",
    "udpRtpAudioDelay",
    "InputVideoFormat",
    "OutputVideoFormat",
    "AddLogoEnable",
    "LogoX",
    "LogoY",
    "ErasureAreaEnable",
    "ErasureAreaX",
    "ErasureAreaY",
    "ErasureAreaW",
    "ErasureAreaH",
};

// One channel element with its number, a name after it and the given elements.
QByteArray Channel(int nNum, const QByteArray &abyMore = QByteArray())
{
    // LogoX is ten times the number, so a lookup shows which record it landed on even when the
    // file order differs. For example, Channel(3) gives the name "Name 3" and LogoX 30. abyMore
    // goes after LogoX, inside the same channel element.
    return "<channel><num>" + QByteArray::number(nNum) + "</num><channelName>Name " +
           QByteArray::number(nNum) + "</channelName><LogoX>" + QByteArray::number(nNum * 10) +
           "</LogoX>" + abyMore + "</channel>\n";
}

QByteArray ChannelFile(const QByteArray &abyChannels)
{
    // The store accepts only a document element spelled exactly "configs", so every file built
    // here uses that root.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n" + abyChannels + "</configs>\n";
}

// Channels 1 to 8 in this order of numbers.
QByteArray ChannelsInOrder(std::initializer_list<int> listNum)
{
    QByteArray aby;
    // Numbers are written in list order and are not checked, so {2, 1, ...} puts channel 2 first,
    // and 0 or 9 produce records outside the eight channels.
    for (int nNum : listNum)
        aby += Channel(nNum);
    return ChannelFile(aby);
}

// Runs fn on a fresh reference to the store, then gives the reference back.
void WithStore(const std::function<void(CParseChannelSettingConfig *)> &fn)
{
    CParseChannelSettingConfig *pConfig = CParseChannelSettingConfig::NewInstance();
    // On a null instance the ASSERT returns from WithStore, so neither fn nor DestoryInstance
    // runs.
    ASSERT_NE(pConfig, nullptr);
    fn(pConfig);
    // Each NewInstance is paired with one DestoryInstance, so a test's references stay balanced.
    CParseChannelSettingConfig::DestoryInstance();
}

// bNew true reads the edited set and false the loaded one. EXPECT rather than ASSERT means a
// failed lookup records a failure and still returns the default-constructed record.
CHANNEL_SETTING_INFO Get(unsigned int nNum, bool bNew = true)
{
    CHANNEL_SETTING_INFO info;
    WithStore([&](CParseChannelSettingConfig *p) {
        EXPECT_TRUE(p->GetChannelSettingInfo(nNum, &info, bNew));
    });
    return info;
}

// Collects the records by number, so vec[i] is always channel i+1 whatever order the file holds
// them in.
QVector<tagChannelSettingInfo> GetAll()
{
    QVector<tagChannelSettingInfo> vec;
    WithStore([&](CParseChannelSettingConfig *p) {
        for (unsigned int n = 1; n <= 8; ++n) {
            CHANNEL_SETTING_INFO info;
            EXPECT_TRUE(p->GetChannelSettingInfo(n, &info, true)) << n;
            vec.append(info);
        }
    });
    return vec;
}

using ChannelStore = CSettingsTest;

// Without a channel file, a failed lookup leaves the caller's record untouched (77 survives).
// Saves of any length fail, and no file appears in the test directory.
TEST_F(ChannelStore, WithoutAFileEverythingFailsAndNothingIsWritten)
{
    WithStore([](CParseChannelSettingConfig *p) {
        CHANNEL_SETTING_INFO info;
        info.nLogoX = 77;
        EXPECT_FALSE(p->GetChannelSettingInfo(1, &info, true));
        EXPECT_EQ(info.nLogoX, 77u);
        EXPECT_TRUE(p->GetChannelName().isEmpty());
        EXPECT_FALSE(p->SaveChannelSettingInfo(QVector<tagChannelSettingInfo>()));
        EXPECT_FALSE(p->SaveChannelSettingInfo(QVector<tagChannelSettingInfo>(8)));
        EXPECT_FALSE(p->SaveChannelVideoFormat(QVector<INPUT_VIDEO_FORMAT>(8, INPUT_720P_50_60)));
        EXPECT_FALSE(
            p->SaveChannelName(QStringList(QVector<QString>(8, QStringLiteral("x")).toList())));
        EXPECT_FALSE(p->SaveErasureAreaPar(0, 1, 2, 3, 4));
    });
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(' ').toStdString();
}

TEST_F(ChannelStore, LooksChannelsUpByNumber)
{
    struct tagOrderCase {
        const char *pszName;
        QByteArray abyFile;
    };
    // The same eight channels in three file orders: lookups must go by the num element, not by
    // position.
    const tagOrderCase aCases[] = {
        {"in order", ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8})},
        {"reversed", ChannelsInOrder({8, 7, 6, 5, 4, 3, 2, 1})},
        {"shuffled", ChannelsInOrder({3, 1, 8, 2, 7, 4, 6, 5})},
    };
    for (const tagOrderCase &c : aCases) {
        SCOPED_TRACE(c.pszName);
        WriteText(QStringLiteral(CHANNEL_FILE), c.abyFile);
        WithStore([](CParseChannelSettingConfig *p) {
            for (unsigned int n = 1; n <= 8; ++n) {
                CHANNEL_SETTING_INFO info;
                ASSERT_TRUE(p->GetChannelSettingInfo(n, &info, true));
                EXPECT_EQ(info.nChannelNum, n);
                EXPECT_EQ(info.nLogoX, n * 10);
            }
            CHANNEL_SETTING_INFO info;
            // Numbers outside 1 to 8 and a null output pointer are refused.
            EXPECT_FALSE(p->GetChannelSettingInfo(0, &info, true));
            EXPECT_FALSE(p->GetChannelSettingInfo(9, &info, true));
            EXPECT_FALSE(p->GetChannelSettingInfo(1, nullptr, true));
            const QStringList listName = p->GetChannelName();
            ASSERT_EQ(listName.size(), 8);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(listName[i], QStringLiteral("Name %1").arg(i + 1));

            // The position-based saves address channel i+1 by entry i.
            QStringList listNew = listName;
            // Entry 1 is channel 2. In the format vector, entry 3 is channel 4. SaveErasureAreaPar
            // takes a zero-based index followed by X, Y, W and H, so (0, 1, 2, 3, 4) sets channel
            // 1's width to 3.
            listNew[1] = QStringLiteral("Second");
            EXPECT_TRUE(p->SaveChannelName(listNew));
            QVector<INPUT_VIDEO_FORMAT> vecFormat(8, INPUT_1080I_50_60);
            vecFormat[3] = INPUT_720P_50_60;
            EXPECT_TRUE(p->SaveChannelVideoFormat(vecFormat));
            EXPECT_TRUE(p->SaveErasureAreaPar(0, 1, 2, 3, 4));
        });
        // A fresh reference reads the result back, so this checks what the saves stored, not only
        // what this reference holds.
        const QVector<tagChannelSettingInfo> vec = GetAll();
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(vec[i].strChannelName,
                      i == 1 ? QStringLiteral("Second") : QStringLiteral("Name %1").arg(i + 1));
            // Channel 4's format was saved as INPUT_720P_50_60 and reads back as 1; the others,
            // saved as INPUT_1080I_50_60, read back as 0.
            EXPECT_EQ(vec[i].nInputVideoFormat, i == 3 ? 1u : 0u);
            EXPECT_EQ(vec[i].nErasureAreaW, i == 0 ? 3u : 0u);
            EXPECT_EQ(vec[i].nLogoX, static_cast<uint32_t>(i + 1) * 10);
        }
    }
}

TEST_F(ChannelStore, LoadedAndEditedSetsDiffer)
{
    WriteText(QStringLiteral(CHANNEL_FILE), ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8}));
    CParseChannelSettingConfig *pConfig = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pConfig, nullptr);
    // Index 2 is channel 3. The save changes the edited set and the file, but this instance's
    // loaded set still holds the old value until the store is loaded again.
    ASSERT_TRUE(pConfig->SaveErasureAreaPar(2, 10, 20, 30, 40));
    CHANNEL_SETTING_INFO edited;
    CHANNEL_SETTING_INFO loaded;
    ASSERT_TRUE(pConfig->GetChannelSettingInfo(3, &edited, true));
    ASSERT_TRUE(pConfig->GetChannelSettingInfo(3, &loaded, false));
    EXPECT_EQ(edited.nErasureAreaX, 10u);
    EXPECT_EQ(loaded.nErasureAreaX, 0u);
    CParseChannelSettingConfig::DestoryInstance();
    // A new instance loads what was saved.
    EXPECT_EQ(Get(3, false).nErasureAreaX, 10u);
}

// One lenient-read case: a file and the checks run on a store loaded from it.
struct tagChannelReadCase {
    const char *pszName;
    QByteArray abyFile;
    std::function<void(CParseChannelSettingConfig *)> fnCheck;
};

TEST_F(ChannelStore, ReadsLeniently)
{
    const tagChannelReadCase aCases[] = {
        {"letter case of channel and keys",
         ChannelFile("<CHANNEL><NUM>1</NUM><logox>5</logox><CODEC>1</CODEC></CHANNEL>"),
         [](CParseChannelSettingConfig *p) {
             CHANNEL_SETTING_INFO info;
             ASSERT_TRUE(p->GetChannelSettingInfo(1, &info, true));
             EXPECT_EQ(info.nLogoX, 5u);
             EXPECT_EQ(info.enuCodec, H265);
         }},
        {"non-numbers, booleans and unsigned wrap",
         ChannelFile("<channel><num>1</num><LogoY>-1</LogoY><udpRtpPort>12ab</udpRtpPort>"
                     "<httpEnable>true</httpEnable><rtmpEnable1>1</rtmpEnable1>"
                     "<AddLogoEnable>2</AddLogoEnable></channel>"),
         [](CParseChannelSettingConfig *p) {
             CHANNEL_SETTING_INFO info;
             ASSERT_TRUE(p->GetChannelSettingInfo(1, &info, true));
             EXPECT_EQ(info.nLogoY, 4294967295u);
             EXPECT_EQ(info.nUdpOrRtpPort, 0u);
             EXPECT_FALSE(info.bHttpEnable);
             EXPECT_TRUE(info.bRtmpEnable1);
             EXPECT_FALSE(info.bAddLogoEnable);
         }},
        {"unknown and repeated elements, second RTMP output",
         ChannelFile(
             "<other><num>2</num></other><channel><num>1</num><LogoX>1</LogoX><x>9</x>"
             "<logoX>2</logoX><rtmpEnable2>1</rtmpEnable2><rtmpAddr2>a</rtmpAddr2></channel>"),
         [](CParseChannelSettingConfig *p) {
             CHANNEL_SETTING_INFO info;
             ASSERT_TRUE(p->GetChannelSettingInfo(1, &info, true));
             EXPECT_EQ(info.nLogoX, 2u);
             EXPECT_FALSE(info.bRtmpEnable2);
             EXPECT_TRUE(info.strRtmpAddr2.isEmpty());
             EXPECT_FALSE(p->GetChannelSettingInfo(2, &info, true));
         }},
        {"a missing key does not inherit the previous channel's value",
         ChannelFile(
             "<channel><num>1</num><LogoX>5</LogoX></channel><channel><num>2</num></channel>"),
         [](CParseChannelSettingConfig *p) {
             CHANNEL_SETTING_INFO info;
             ASSERT_TRUE(p->GetChannelSettingInfo(2, &info, true));
             EXPECT_EQ(info.nLogoX, 0u);
             EXPECT_TRUE(info.strChannelName.isEmpty());
         }},
        {"the first of two channels with one number wins",
         ChannelFile(Channel(1) + "<channel><num>2</num><LogoX>1</LogoX></channel>" +
                     "<channel><num>2</num><LogoX>2</LogoX></channel>"),
         [](CParseChannelSettingConfig *p) {
             CHANNEL_SETTING_INFO info;
             ASSERT_TRUE(p->GetChannelSettingInfo(2, &info, true));
             EXPECT_EQ(info.nLogoX, 1u);
         }},
        {"an empty name gets a default",
         ChannelFile("<channel><num>3</num><channelName></channelName></channel>"),
         [](CParseChannelSettingConfig *p) {
             CHANNEL_SETTING_INFO info;
             ASSERT_TRUE(p->GetChannelSettingInfo(3, &info, true));
             EXPECT_EQ(info.strChannelName, QStringLiteral("Programe3"));
         }},
        {"texts keep their blanks and markup characters",
         ChannelFile(
             "<channel><num>1</num><rtmpAddr1> host/app?a=1&amp;b=2 </rtmpAddr1></channel>"),
         [](CParseChannelSettingConfig *p) {
             CHANNEL_SETTING_INFO info;
             ASSERT_TRUE(p->GetChannelSettingInfo(1, &info, true));
             EXPECT_EQ(info.strRtmpAddr1, QStringLiteral(" host/app?a=1&b=2 "));
         }},
    };
    for (const tagChannelReadCase &c : aCases) {
        SCOPED_TRACE(c.pszName);
        WriteText(QStringLiteral(CHANNEL_FILE), c.abyFile);
        WithStore(c.fnCheck);
    }
}

TEST_F(ChannelStore, AnUnusableFileGivesAnEmptyStoreAndIsNeverOverwritten)
{
    // A root named Configs (the root name is case-sensitive, unlike channel elements), a file cut
    // off after 60 bytes, and an empty file.
    const QByteArray aabyFile[] = {
        QByteArray("<Configs>") + Channel(1) + "</Configs>",
        ChannelFile(Channel(1)).left(60),
        QByteArray(),
    };
    for (const QByteArray &abyFile : aabyFile) {
        SCOPED_TRACE(abyFile.constData());
        WriteText(QStringLiteral(CHANNEL_FILE), abyFile);
        WithStore([](CParseChannelSettingConfig *p) {
            CHANNEL_SETTING_INFO info;
            EXPECT_FALSE(p->GetChannelSettingInfo(1, &info, true));
            EXPECT_TRUE(p->GetChannelName().isEmpty());
            EXPECT_FALSE(p->SaveChannelSettingInfo(QVector<tagChannelSettingInfo>()));
            EXPECT_FALSE(p->SaveChannelSettingInfo(QVector<tagChannelSettingInfo>(1)));
            EXPECT_FALSE(p->SaveChannelName(QStringList(QVector<QString>(8).toList())));
            EXPECT_FALSE(p->SaveErasureAreaPar(0, 1, 1, 1, 1));
        });
        // A failed load must leave the file byte for byte as it was, since every save on such a
        // store is refused.
        EXPECT_EQ(ReadBytes(QStringLiteral(CHANNEL_FILE)), abyFile);
    }
}

// Read leniently, a file may still leave a channel without its record, and
// then nothing can run: the store says which file and why.
TEST_F(ChannelStore, TellsWhyAFileLeavesAChannelWithoutSettings)
{
    const QByteArray abyEight = ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8});
    const struct {
        const char *pszName;
        QByteArray abyFile; // empty: no file
        const char *pszWhy; // after the file's name and ": "; empty: no fault
    } aCase[] = {
        {"eight channels", abyEight, ""},
        {"a ninth with num 9 after the eight", ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8, 9}), ""},
        {"a second channel 3 after the eight", ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8, 3}), ""},
        {"missing", QByteArray(), "missing"},
        {"truncated", abyEight.left(abyEight.size() / 2), "not well-formed XML at line "},
        {"garbled", "\x89PNG\r\n\x1a\n\x00\x01garbage", "not well-formed XML at line 1, column "},
        {"another document element", "<settings>" + Channel(1) + "</settings>",
         "its document element is not configs"},
        {"num 0", ChannelsInOrder({0, 2, 3, 4, 5, 6, 7, 8}), "no channel 1 (num 0 is not 1 to 8)"},
        {"num 9", ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 9}), "no channel 8 (num 9 is not 1 to 8)"},
        {"num in letters", ChannelFile(Channel(1) + "<channel><num>two</num></channel>\n" + Channel(3) + Channel(4) +
                                       Channel(5) + Channel(6) + Channel(7) + Channel(8)),
         "no channel 2 (num 0 is not 1 to 8)"},
        {"num 2 twice", ChannelsInOrder({1, 2, 2, 4, 5, 6, 7, 8}), "no channel 3 (num 2 given twice)"},
        {"seven channels", ChannelsInOrder({1, 2, 3, 4, 5, 6, 7}), "no channel 8"},
        {"several faults", ChannelsInOrder({0, 9, 3, 3, 5, 6, 7, 8}),
         "no channel 1, 2, 4 (num 0, 9 are not 1 to 8; num 3 given twice)"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        // Removed first so the missing case really has no file, because an empty abyFile means
        // nothing is written.
        QFile::remove(QStringLiteral(CHANNEL_FILE));
        if (!c.abyFile.isEmpty())
            WriteText(QStringLiteral(CHANNEL_FILE), c.abyFile);
        QString strFault;
        WithStore([&](CParseChannelSettingConfig *p) { strFault = p->GetFileFault(); });
        // An empty pszWhy means no fault is expected. Otherwise only the start of the message is
        // compared, since line and column vary.
        if (0 == *c.pszWhy)
            EXPECT_TRUE(strFault.isEmpty()) << strFault.toStdString();
        else
            EXPECT_TRUE(strFault.startsWith(QStringLiteral(CHANNEL_FILE ": ") + QLatin1String(c.pszWhy)))
                << strFault.toStdString();
        // Loading changes nothing on disk.
        EXPECT_EQ(ReadBytes(QStringLiteral(CHANNEL_FILE)), c.abyFile);
    }
}

TEST_F(ChannelStore, AFileThatLeavesAChannelWithoutSettingsIsKeptWhenSaved)
{
    // Channels 3 and 8 are missing here, yet the save succeeds, unlike the unusable-file case
    // where every save is refused. The old bytes are kept beside the file under the broken suffix.
    const QByteArray abyFile = ChannelsInOrder({1, 2, 2, 4, 5, 6, 7, 9});
    WriteText(QStringLiteral(CHANNEL_FILE), abyFile);
    WithStore([](CParseChannelSettingConfig *p) { EXPECT_TRUE(p->SaveErasureAreaPar(0, 1, 2, 3, 4)); });
    EXPECT_EQ(ReadBytes(QStringLiteral(CHANNEL_FILE SETTINGS_BROKEN_SUFFIX)), abyFile);
    EXPECT_EQ(Get(1).nErasureAreaW, 3u);
}

TEST_F(ChannelStore, ASaveKeepsAFileChangedOnDiskSinceTheLoad)
{
    WriteText(QStringLiteral(CHANNEL_FILE), ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8}));
    const QByteArray abyEdited = ChannelsInOrder({8, 7, 6, 5, 4, 3, 2, 1});
    WithStore([&](CParseChannelSettingConfig *p) {
        // The file is rewritten between load and save. The save keeps that newer content under the
        // changed suffix, reports the kept name, and still writes the store's own records, so
        // channel 1's width becomes 3.
        WriteText(QStringLiteral(CHANNEL_FILE), abyEdited);
        EXPECT_TRUE(p->SaveErasureAreaPar(0, 1, 2, 3, 4));
        EXPECT_EQ(LastSettingsSaveReport().strKeptFile, QStringLiteral(CHANNEL_FILE SETTINGS_CHANGED_SUFFIX));
    });
    EXPECT_EQ(ReadBytes(QStringLiteral(CHANNEL_FILE SETTINGS_CHANGED_SUFFIX)), abyEdited);
    EXPECT_EQ(Get(1).nErasureAreaW, 3u);
}

TEST_F(ChannelStore, InputFormatFollowsTheGlobalResolution)
{
    struct tagRuleCase {
        int nResolution;
        uint32_t nInFile;
        uint32_t nRead;
    };
    // Each case gives the global resolution, the value in the file, and the value read. Resolution
    // 1 forces 0, resolution 2 forces 1, and 0 or 3 keep the file's value.
    const tagRuleCase aCases[] = {
        {0, 0, 0}, {0, 1, 1}, {1, 1, 0}, {1, 0, 0}, {2, 0, 1}, {2, 1, 1}, {3, 1, 1},
    };
    for (const tagRuleCase &c : aCases) {
        SCOPED_TRACE(testing::Message() << "resolution " << c.nResolution << " file " << c.nInFile);
        SetInputVideoResolution(0);
        QByteArray abyChannels;
        for (int n = 1; n <= 8; ++n)
            abyChannels += Channel(n, "<InputVideoFormat>" + QByteArray::number(c.nInFile) +
                                          "</InputVideoFormat>");
        WriteText(QStringLiteral(CHANNEL_FILE), ChannelFile(abyChannels));
        // The resolution is set only after the channel file is written, so the rule is applied
        // when the store loads the file.
        SetInputVideoResolution(c.nResolution);

        EXPECT_EQ(Get(4).nInputVideoFormat, c.nRead);
        // A stored format passes the rule too, and so does the written file.
        WithStore([](CParseChannelSettingConfig *p) {
            QVector<tagChannelSettingInfo> vec;
            for (unsigned int n = 1; n <= 8; ++n) {
                CHANNEL_SETTING_INFO info;
                ASSERT_TRUE(p->GetChannelSettingInfo(n, &info, true));
                // Odd channels ask for 1 and even ones for 0, so any forcing shows up as a uniform
                // value in the result.
                info.nInputVideoFormat = n % 2;
                vec.append(info);
            }
            EXPECT_TRUE(p->SaveChannelSettingInfo(vec));
        });
        const QByteArray abyFile = ReadBytes(QStringLiteral(CHANNEL_FILE));
        for (unsigned int n = 1; n <= 8; ++n) {
            const uint32_t nExpected = c.nResolution == 1 ? 0u : c.nResolution == 2 ? 1u : n % 2;
            EXPECT_EQ(Get(n).nInputVideoFormat, nExpected) << n;
        }
        // Under a forcing resolution the file itself holds the forced value, which is nResolution
        // - 1, in all eight channels.
        if (c.nResolution == 1 || c.nResolution == 2) {
            const QByteArray abyForced = "<InputVideoFormat>" +
                                         QByteArray::number(c.nResolution - 1) +
                                         "</InputVideoFormat>";
            EXPECT_EQ(abyFile.count(abyForced), 8);
        }
    }
}

TEST_F(ChannelStore, TheWrittenFileFollowsTheResolutionOfTheMomentOfWriting)
{
    SetInputVideoResolution(0);
    WriteText(QStringLiteral(CHANNEL_FILE), ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8}));
    CParseChannelSettingConfig *pConfig = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pConfig, nullptr);
    QVector<INPUT_VIDEO_FORMAT> vecFormat(8, INPUT_1080I_50_60);
    vecFormat[0] = INPUT_720P_50_60;
    // At resolution 0 only channel 1 is stored as 1.
    ASSERT_TRUE(pConfig->SaveChannelVideoFormat(vecFormat));
    EXPECT_EQ(
        ReadBytes(QStringLiteral(CHANNEL_FILE)).count("<InputVideoFormat>1</InputVideoFormat>"), 1);

    SetInputVideoResolution(2);
    // Each save changes the rectangle, so a write actually happens. An unchanged save writes
    // nothing, as the next test shows. Every write applies the resolution in force at that moment
    // to all eight channels.
    ASSERT_TRUE(pConfig->SaveErasureAreaPar(5, 1, 1, 1, 1));
    EXPECT_EQ(
        ReadBytes(QStringLiteral(CHANNEL_FILE)).count("<InputVideoFormat>1</InputVideoFormat>"), 8);
    SetInputVideoResolution(1);
    ASSERT_TRUE(pConfig->SaveErasureAreaPar(5, 2, 2, 2, 2));
    EXPECT_EQ(
        ReadBytes(QStringLiteral(CHANNEL_FILE)).count("<InputVideoFormat>0</InputVideoFormat>"), 8);
    CParseChannelSettingConfig::DestoryInstance();
}

TEST_F(ChannelStore, SaveOperationsWriteOnlyWhatChanged)
{
    WriteText(QStringLiteral(CHANNEL_FILE), ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8}));
    CParseChannelSettingConfig *pConfig = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pConfig, nullptr);
    ASSERT_TRUE(pConfig->SaveErasureAreaPar(3, 1, 2, 3, 4));
    // The inode together with the bytes shows whether any write happened. A real save replaces the
    // file with a new inode.
    ino_t nInode = Inode(CHANNEL_FILE);
    const QByteArray abyFile = ReadBytes(QStringLiteral(CHANNEL_FILE));

    // Nothing new: nothing written.
    EXPECT_TRUE(pConfig->SaveErasureAreaPar(3, 1, 2, 3, 4));
    EXPECT_TRUE(pConfig->SaveChannelVideoFormat(QVector<INPUT_VIDEO_FORMAT>(8, INPUT_1080I_50_60)));
    EXPECT_TRUE(pConfig->SaveChannelName(pConfig->GetChannelName()));
    QVector<INPUT_VIDEO_FORMAT> vecInvalid(8, INPUT_1080I_50_60);
    vecInvalid[3] = INVALID_INPUT;
    // INVALID_INPUT and the value 2 in a format vector are accepted, yet the inode check below
    // shows neither caused a write.
    EXPECT_TRUE(pConfig->SaveChannelVideoFormat(vecInvalid));
    vecInvalid[3] = static_cast<INPUT_VIDEO_FORMAT>(2);
    EXPECT_TRUE(pConfig->SaveChannelVideoFormat(vecInvalid));
    // Out of range or of the wrong length: refused.
    EXPECT_FALSE(pConfig->SaveErasureAreaPar(8, 9, 9, 9, 9));
    EXPECT_FALSE(pConfig->SaveErasureAreaPar(-1, 9, 9, 9, 9));
    EXPECT_FALSE(pConfig->SaveChannelVideoFormat(QVector<INPUT_VIDEO_FORMAT>(7, INPUT_720P_50_60)));
    EXPECT_FALSE(pConfig->SaveChannelName(QStringList()));
    EXPECT_FALSE(pConfig->SaveChannelName(QStringList{QStringLiteral("a")}));
    EXPECT_FALSE(pConfig->SaveChannelSettingInfo(QVector<tagChannelSettingInfo>(7)));
    EXPECT_EQ(Inode(CHANNEL_FILE), nInode);
    EXPECT_EQ(ReadBytes(QStringLiteral(CHANNEL_FILE)), abyFile);

    // The erasure rectangle leaves the enable flag alone.
    CHANNEL_SETTING_INFO info;
    ASSERT_TRUE(pConfig->GetChannelSettingInfo(4, &info, true));
    // The rectangle saved for index 3, that is channel 4, leaves bErasureAreaEnable false while
    // its height reads 4.
    EXPECT_FALSE(info.bErasureAreaEnable);
    EXPECT_EQ(info.nErasureAreaH, 4u);

    // A changed name is seen through another reference while this one lives.
    QStringList listName = pConfig->GetChannelName();
    listName[1] = QStringLiteral("News");
    EXPECT_TRUE(pConfig->SaveChannelName(listName));
    EXPECT_NE(Inode(CHANNEL_FILE), nInode);
    // Get opens another reference while pConfig still lives, and it already sees the new name. The
    // second Get, after pConfig is released, shows the name also reached the file.
    EXPECT_EQ(Get(2).strChannelName, QStringLiteral("News"));
    CParseChannelSettingConfig::DestoryInstance();
    EXPECT_EQ(Get(2).strChannelName, QStringLiteral("News"));
}

TEST_F(ChannelStore, SaveChannelSettingInfoKeepsNumbersNamesAndTheSecondRtmpOutput)
{
    WriteText(QStringLiteral(CHANNEL_FILE), ChannelsInOrder({2, 1, 3, 4, 5, 6, 7, 8}));
    QVector<tagChannelSettingInfo> vec = GetAll();
    for (tagChannelSettingInfo &info : vec) {
        info.strChannelName = QStringLiteral("renamed");
        info.bRtmpEnable2 = true;
        info.strRtmpAddr2 = QStringLiteral("second");
        // LogoY is the number plus 100, so each saved value shows which channel it landed on.
        // Records are matched by nChannelNum, not by position, even though the file lists channel
        // 2 first.
        info.nLogoY = info.nChannelNum + 100;
        info.enuQuality = MOBILE;
    }
    // A record whose number is unknown changes nothing.
    vec[7].nChannelNum = 42;
    WithStore([&](CParseChannelSettingConfig *p) { EXPECT_TRUE(p->SaveChannelSettingInfo(vec)); });

    const QVector<tagChannelSettingInfo> saved = GetAll();
    for (unsigned int n = 1; n <= 8; ++n) {
        const tagChannelSettingInfo &info = saved[n - 1];
        EXPECT_EQ(info.nChannelNum, n);
        EXPECT_EQ(info.strChannelName, QStringLiteral("Name %1").arg(n));
        EXPECT_FALSE(info.bRtmpEnable2);
        EXPECT_TRUE(info.strRtmpAddr2.isEmpty());
        EXPECT_EQ(info.nLogoY, n == 8 ? 0u : n + 100);
        EXPECT_EQ(info.enuQuality, n == 8 ? SUPER : MOBILE);
    }
    EXPECT_FALSE(ReadBytes(QStringLiteral(CHANNEL_FILE)).contains("second"));
}

TEST_F(ChannelStore, SavesEveryKeyInOrderReadableByTheOwnerOnly)
{
    WriteText(QStringLiteral(CHANNEL_FILE), ChannelsInOrder({1, 2, 3, 4, 5, 6, 7, 8}));
    // Made readable by others first, so the 0600 check shows that the save itself sets the mode.
    ASSERT_EQ(chmod(CHANNEL_FILE, 0644), 0);
    QVector<tagChannelSettingInfo> vec = GetAll();
    vec[0].strRtmpAddr1 = QStringLiteral("user:secret@server/live");
    vec[0].nUdpOrRtpPort = 4294967295u;
    vec[0].enuQuality = MOBILE;
    vec[0].bUdpOrRtpAddr = true;
    WithStore([&](CParseChannelSettingConfig *p) { EXPECT_TRUE(p->SaveChannelSettingInfo(vec)); });

    EXPECT_EQ(Mode(CHANNEL_FILE), 0600u);
    const QList<QByteArray> listLine = ReadBytes(QStringLiteral(CHANNEL_FILE)).split('\n');
    // The XML declaration and <configs> come first. Each channel takes 27 lines: its open tag, the
    // 25 keys and its close tag. Then come </configs> and the empty piece after the final newline.
    // That gives 2 + 216 + 2.
    ASSERT_EQ(listLine.size(), 2 + 8 * 27 + 2);
    EXPECT_EQ(listLine[1], QByteArray("<configs>"));
    for (int c = 0; c < 8; ++c) {
        const int nFirst = 2 + c * 27;
        EXPECT_EQ(listLine[nFirst], QByteArray("    <channel>"));
        for (int k = 0; k < 25; ++k) {
            const QByteArray abyKey(g_apszChannelKeys[k]);
            const QByteArray &abyLine = listLine[nFirst + 1 + k];
            // An empty value may be written as a self-closing element.
            EXPECT_TRUE(abyLine.startsWith("        <" + abyKey + ">") ||
                        abyLine == "        <" + abyKey + "/>")
                << abyLine.constData();
        }
        EXPECT_EQ(listLine[nFirst + 26], QByteArray("    </channel>"));
    }
    // Piece 2 is channel 1's open tag, so its key k sits at piece 3 + k. Quality is at 5,
    // rtmpAddr1 at 8, udpRtpAddr at 14 and udpRtpPort at 16. MOBILE is written as 6.
    EXPECT_EQ(listLine[3], QByteArray("        <num>1</num>"));
    EXPECT_EQ(listLine[5], QByteArray("        <quality>6</quality>"));
    EXPECT_EQ(listLine[8], QByteArray("        <rtmpAddr1>user:secret@server/live</rtmpAddr1>"));
    EXPECT_EQ(listLine[14], QByteArray("        <udpRtpAddr>1</udpRtpAddr>"));
    EXPECT_EQ(listLine[16], QByteArray("        <udpRtpPort>4294967295</udpRtpPort>"));
    EXPECT_EQ(Get(1).nUdpOrRtpPort, 4294967295u);
    // Only the channel file remains in the directory: the save leaves no other file beside it.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral(CHANNEL_FILE)});
}

// Every Qt message of the process, for the check that no record content is logged.
QStringList g_listMessage;
// A Qt message handler is a plain function pointer, so the messages go to a global list.
void CollectMessage(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    g_listMessage.append(strMessage);
}

TEST_F(ChannelStore, NeverLogsRecordContents)
{
    g_listMessage.clear();
    // The previous handler is kept and put back, so later tests log as before.
    const QtMessageHandler pfnOld = qInstallMessageHandler(CollectMessage);
    // Two records with number 1 and a later truncated file give the store causes to log, while
    // their address texts must never appear in any message.
    WriteText(
        QStringLiteral(CHANNEL_FILE),
        ChannelFile("<channel><num>1</num><rtmpAddr1>user:secret@host</rtmpAddr1></channel>"
                    "<channel><num>1</num><rtmpAddr1>user:secret2@host</rtmpAddr1></channel>"));
    WithStore([](CParseChannelSettingConfig *p) {
        CHANNEL_SETTING_INFO info;
        EXPECT_TRUE(p->GetChannelSettingInfo(1, &info, true));
        EXPECT_FALSE(p->GetChannelSettingInfo(9, &info, true));
        EXPECT_FALSE(p->GetChannelSettingInfo(2, &info, true));
    });
    // Cut off inside a channel with no number, so the load fails.
    WriteText(QStringLiteral(CHANNEL_FILE),
              "<configs><channel><rtmpAddr1>user:secret@host</rtmpAddr1>");
    WithStore([](CParseChannelSettingConfig *p) { EXPECT_TRUE(p->GetChannelName().isEmpty()); });
    qInstallMessageHandler(pfnOld);
    for (const QString &strMessage : g_listMessage)
        EXPECT_FALSE(strMessage.contains(QStringLiteral("secret"))) << strMessage.toStdString();
}

TEST_F(ChannelStore, ShippedFileHoldsEightUsableChannels)
{
    CopyShipped("channel_setting_config.xml");
    const QByteArray abyShipped = ReadBytes(QStringLiteral(CHANNEL_FILE));
    const QVector<tagChannelSettingInfo> vec = GetAll();
    ASSERT_EQ(vec.size(), 8);
    for (unsigned int n = 1; n <= 8; ++n) {
        const tagChannelSettingInfo &info = vec[n - 1];
        SCOPED_TRACE(n);
        // The shipped records are checked by number: names, URL names, quality and codec ranges,
        // every output and overlay off, and a port from 1 to 65535.
        EXPECT_EQ(info.strChannelName, QStringLiteral("Channel %1").arg(n));
        EXPECT_EQ(info.strUrlChannelName, QStringLiteral("ch%1").arg(n));
        EXPECT_GE(static_cast<int>(info.enuQuality), SUPER);
        EXPECT_LE(static_cast<int>(info.enuQuality), MOBILE);
        EXPECT_TRUE(info.enuCodec == H264 || info.enuCodec == H265);
        EXPECT_FALSE(info.bRtmpEnable1 || info.bHttpEnable || info.bUdpOrRtpEnable);
        EXPECT_EQ(info.nInputVideoFormat, static_cast<uint32_t>(INPUT_1080I_50_60));
        EXPECT_EQ(info.nOutputVideoFormat, static_cast<uint32_t>(OUTPUT_25_30));
        EXPECT_GT(info.nUdpOrRtpPort, 0u);
        EXPECT_LT(info.nUdpOrRtpPort, 65536u);
        EXPECT_FALSE(info.bAddLogoEnable || info.bErasureAreaEnable);
    }
    WithStore([](CParseChannelSettingConfig *p) { EXPECT_EQ(p->GetChannelName().size(), 8); });
    // Every element is a known key, each once, in the saved order: a save of
    // what was read gives the same bytes.
    WithStore([&](CParseChannelSettingConfig *p) {
        // Renaming and then restoring channel 1 forces two real writes. The final bytes can equal
        // the shipped ones only if the shipped file already has every key once, in the saved order
        // and layout.
        QStringList listName = p->GetChannelName();
        listName[0] = QStringLiteral("changed");
        EXPECT_TRUE(p->SaveChannelName(listName));
        listName[0] = QStringLiteral("Channel 1");
        EXPECT_TRUE(p->SaveChannelName(listName));
    });
    EXPECT_EQ(ReadBytes(QStringLiteral(CHANNEL_FILE)), abyShipped);
}

} // namespace
