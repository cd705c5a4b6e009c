// The stream address panel: what each kind lists for channels with and
// without each output, the credentials that never show, the HTTP port and
// local address, the kind buttons, Show and OK, and values saved while the
// panel holds the channel store.
#include "panel_test_support.h"

#include "app/global.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "ui/url_list.h"

#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

typedef struct tagUrlChannelCase {
    int nNum;
    SETTING_ELEMENTS elements;
    // Expected texts and whether each is white (output on) or black.
    const char *pszRtmp;
    bool bRtmpWhite;
    const char *pszHttp;
    bool bHttpWhite;
    const char *pszUdp;
    bool bUdpWhite;
} URL_CHANNEL_CASE;

SETTING_ELEMENTS Outputs(int nNum, const char *pszRtmpEnable, const char *pszRtmpAddr, const char *pszHttpEnable,
                         const char *pszHttpName, const char *pszUdpEnable, const char *pszUdpScheme,
                         const char *pszIp, const char *pszPort)
{
    return {{"num", QString::number(nNum)},
            {"channelName", QStringLiteral("Service %1").arg(nNum)},
            {"rtmpEnable1", pszRtmpEnable},
            {"rtmpAddr1", pszRtmpAddr},
            {"httpEnable", pszHttpEnable},
            {"httpUrlChannelName", pszHttpName},
            {"udpRtpEnable", pszUdpEnable},
            {"udpRtpAddr", pszUdpScheme},
            {"udpRtpIp", pszIp},
            {"udpRtpPort", pszPort}};
}

// Channel 5 is missing from the file; the local address is 10.1.2.3 and the
// HTTP port 8080.
const URL_CHANNEL_CASE g_aUrlChannels[] = {
    {1, Outputs(1, "1", "live.example.com/app/key1", "1", "one", "1", "1", "239.1.1.1", "1234"),
     "rtmp://live.example.com/app/key1", true, "http://10.1.2.3:8080/one", true, "udp://239.1.1.1:1234", true},
    {2, Outputs(2, "0", "user:pw@host/app/s", "0", "two", "0", "0", "10.0.0.9", "500"), "rtmp://host/app/s", false,
     "http://10.1.2.3:8080/two", false, "rtp://10.0.0.9:500", false},
    // A password that itself holds '@': everything up to the last '@' of
    // the server part goes.
    {3, Outputs(3, "1", "user:p@ss@host:1935/app/s", "1", "three", "1", "0", "239.0.0.3", "5003"),
     "rtmp://host:1935/app/s", true, "http://10.1.2.3:8080/three", true, "rtp://239.0.0.3:5003", true},
    {4, Outputs(4, "1", "user@host/app", "0", "", "1", "1", "", "0"), "rtmp://host/app", true,
     "http://10.1.2.3:8080/", false, "udp://:0", true},
    // An '@' behind the first '/' is part of the stream name.
    {6, Outputs(6, "1", "host/app/a@b", "1", "six", "0", "1", "239.0.0.6", "6"), "rtmp://host/app/a@b", true,
     "http://10.1.2.3:8080/six", true, "udp://239.0.0.6:6", false},
    {7, Outputs(7, "0", "", "1", "seven", "1", "0", "239.0.0.7", "65535"), "rtmp://", false,
     "http://10.1.2.3:8080/seven", true, "rtp://239.0.0.7:65535", true},
    {8, Outputs(8, "1", "admin:x:y@10.0.0.1/live/8", "1", "eight", "1", "1", "239.0.0.8", "8"),
     "rtmp://10.0.0.1/live/8", true, "http://10.1.2.3:8080/eight", true, "udp://239.0.0.8:8", true},
};

class UrlList : public CSettingsTest
{
protected:
    void SetUp() override
    {
        CSettingsTest::SetUp();
        m_strOldLocalIP = g_strLocalIP;
        g_strLocalIP = QStringLiteral("10.1.2.3");
        WriteGlobalFile({{"HttpServerPort", "8080"}});
        QVector<SETTING_ELEMENTS> channels;
        for (const URL_CHANNEL_CASE &channel : g_aUrlChannels)
            channels.append(channel.elements);
        WriteChannelFile(channels);
        m_pUrlList.reset(new CUrlList(nullptr));
    }

    void TearDown() override
    {
        m_pUrlList.reset();
        g_strLocalIP = m_strOldLocalIP;
        CSettingsTest::TearDown();
    }

    QLineEdit *Field(int nChannelNum) { return FindById<QLineEdit>(m_pUrlList.get(), IDW_URL_LIST_LINE_EDIT1 + nChannelNum - 1); }
    QPushButton *Button(int nId) { return FindById<QPushButton>(m_pUrlList.get(), nId); }

    // Which of the three kind buttons is highlighted (its default flag).
    void ExpectHighlighted(int nId)
    {
        for (int nKindId : {IDW_URL_LIST_RTMP1_BUTTON, IDW_URL_LIST_HTTP_BUTTON, IDW_URL_LIST_UDP_BUTTON})
            EXPECT_EQ(Button(nKindId)->isDefault(), nKindId == nId) << "button " << nKindId;
        EXPECT_TRUE(Button(IDW_URL_LIST_OK_BUTTON)->isDefault());
    }

    std::unique_ptr<CUrlList> m_pUrlList;
    QString m_strOldLocalIP;
};

const char *const g_apszSecrets[] = {"user", "pw", "p@ss", "admin", "x:y"};

TEST_F(UrlList, ListsEachKindForEveryChannelWithoutCredentials)
{
    struct tagKind {
        int nButtonId;
        const char *URL_CHANNEL_CASE::*pszText;
        bool URL_CHANNEL_CASE::*bWhite;
    };
    const tagKind aKinds[] = {
        {IDW_URL_LIST_RTMP1_BUTTON, &URL_CHANNEL_CASE::pszRtmp, &URL_CHANNEL_CASE::bRtmpWhite},
        {IDW_URL_LIST_HTTP_BUTTON, &URL_CHANNEL_CASE::pszHttp, &URL_CHANNEL_CASE::bHttpWhite},
        {IDW_URL_LIST_UDP_BUTTON, &URL_CHANNEL_CASE::pszUdp, &URL_CHANNEL_CASE::bUdpWhite},
    };
    m_pUrlList->Show();
    ASSERT_TRUE(m_pUrlList->isVisible());
    // UDP first, so that every kind replaces what another kind wrote.
    for (int nKind : {2, 0, 1, 2}) {
        const tagKind &kind = aKinds[nKind];
        Button(kind.nButtonId)->click();
        ExpectHighlighted(kind.nButtonId);
        for (const URL_CHANNEL_CASE &channel : g_aUrlChannels) {
            SCOPED_TRACE(testing::Message() << "kind " << nKind << " channel " << channel.nNum);
            QLineEdit *pField = Field(channel.nNum);
            EXPECT_EQ(pField->text(), QString::fromUtf8(channel.*kind.pszText));
            EXPECT_EQ(RoleColour(pField, QPalette::Text), QColor(channel.*kind.bWhite ? Qt::white : Qt::black));
            EXPECT_TRUE(pField->isReadOnly());
            for (const char *pszSecret : g_apszSecrets)
                EXPECT_FALSE(pField->text().contains(QLatin1String(pszSecret))) << pszSecret;
        }
        // Channel 5 is not in the settings: nothing, not its neighbour's address.
        EXPECT_EQ(Field(5)->text(), QString());
        EXPECT_EQ(RoleColour(Field(5), QPalette::Text), QColor(Qt::black));
    }
}

TEST_F(UrlList, HttpAddressCarriesThePortUnlessItIs80)
{
    const struct {
        const char *pszPort;
        const char *pszLocalIP;
        const char *pszExpected;
    } aCases[] = {
        {"80", "10.1.2.3", "http://10.1.2.3/one"},
        {"8080", "10.1.2.3", "http://10.1.2.3:8080/one"},
        {"81", "192.168.0.20", "http://192.168.0.20:81/one"},
        // Before the local address is known.
        {"80", "", "http:///one"},
        {"8080", "", "http://:8080/one"},
        // No TCP port: the bad value is named where the address would be.
        {"0", "10.1.2.3", "HTTP server port 0 invalid: HttpServerPort must be 1 to 65535! "},
        {"70000", "10.1.2.3", "HTTP server port 70000 invalid: HttpServerPort must be 1 to 65535! "},
        {"eighty", "10.1.2.3", "HTTP server port 0 invalid: HttpServerPort must be 1 to 65535! "},
    };
    m_pUrlList->Show();
    for (const auto &testCase : aCases) {
        SCOPED_TRACE(testCase.pszExpected);
        // The port is read afresh at every listing.
        WriteGlobalFile({{"HttpServerPort", testCase.pszPort}});
        g_strLocalIP = QString::fromLatin1(testCase.pszLocalIP);
        Button(IDW_URL_LIST_HTTP_BUTTON)->click();
        EXPECT_EQ(Field(1)->text(), QString::fromLatin1(testCase.pszExpected));
    }
}

TEST_F(UrlList, EveryOpeningStartsWithRtmpAndOkHides)
{
    ExpectHighlighted(IDW_URL_LIST_RTMP1_BUTTON);
    m_pUrlList->Show();
    Button(IDW_URL_LIST_UDP_BUTTON)->click();
    ExpectHighlighted(IDW_URL_LIST_UDP_BUTTON);
    EXPECT_EQ(Field(1)->text(), QStringLiteral("udp://239.1.1.1:1234"));

    Button(IDW_URL_LIST_OK_BUTTON)->click();
    EXPECT_FALSE(m_pUrlList->isVisible());

    m_pUrlList->Show();
    EXPECT_TRUE(m_pUrlList->isVisible());
    ExpectHighlighted(IDW_URL_LIST_RTMP1_BUTTON);
    EXPECT_EQ(Field(1)->text(), QStringLiteral("rtmp://live.example.com/app/key1"));
}

TEST_F(UrlList, ShowsWhatWasSavedWhileItHoldsTheChannelStore)
{
    m_pUrlList->Show();
    ASSERT_EQ(Field(2)->text(), QStringLiteral("rtmp://host/app/s"));

    // The settings menu saves through its own reference; the panel's
    // reference keeps the same store alive, so the save is what it reads.
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pStore, nullptr);
    QVector<tagChannelSettingInfo> vecInfo;
    for (const URL_CHANNEL_CASE &channel : g_aUrlChannels) {
        CHANNEL_SETTING_INFO info;
        ASSERT_TRUE(pStore->GetChannelSettingInfo(static_cast<unsigned int>(channel.nNum), &info, true));
        if (2 == channel.nNum) {
            info.bRtmpEnable1 = true;
            info.strRtmpAddr1 = QStringLiteral("new:s3cret@edge.example.com/live/two");
        }
        vecInfo.append(info);
    }
    ASSERT_TRUE(pStore->SaveChannelSettingInfo(vecInfo));
    CParseChannelSettingConfig::DestoryInstance();
    GLOBAL_SETTING_INFO globalInfo;
    ASSERT_TRUE(GetGlobalSettingCopy(&globalInfo));
    globalInfo.dwHttpServerPort = 80;
    CParseGlobalSettingConfig *pGlobal = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(pGlobal, nullptr);
    pGlobal->SaveGlobalSettingInfo(globalInfo);
    CParseGlobalSettingConfig::DestoryInstance();

    Button(IDW_URL_LIST_OK_BUTTON)->click();
    m_pUrlList->Show();
    EXPECT_EQ(Field(2)->text(), QStringLiteral("rtmp://edge.example.com/live/two"));
    EXPECT_EQ(RoleColour(Field(2), QPalette::Text), QColor(Qt::white));
    Button(IDW_URL_LIST_HTTP_BUTTON)->click();
    EXPECT_EQ(Field(1)->text(), QStringLiteral("http://10.1.2.3/one"));
}

} // namespace
