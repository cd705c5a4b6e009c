// The rules of a channel settings save as pure functions: the address forms,
// the pairing rule with the menu's messages, the ranges of the numbers and
// the picture areas; and the typing validators that follow them.
#include "ui/setting_menu_validators.h"
#include "ui/setting_validation.h"

#include "foundation/settings_test_support.h"
#include "stream/rtmp/audio_delay_ring.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Each row gives a text with what the whole-address check and the prefix check are expected to
// answer. A prefix passes while further typing could still finish an address, so "192.168.1."
// passes both ways as a prefix. A leading zero, an empty octet, a fifth octet, a trailing blank or
// an octet above 255 fails both checks at once.
TEST(SettingValidation, AddressAndNumberForms)
{
    struct {
        const char *pszText;
        bool bAddress;
        bool bPrefix; // typing may go on
    } const aIPv4[] = {
        {"192.168.1.1", true, true},     {"255.255.255.255", true, true}, {"0.0.0.0", true, true},
        {"192.168.1", false, true},      {"192.168.1.", false, true},     {"", false, true},
        {"09.1.1.1", false, false},      {"1..1.1", false, false},        {"256.1.1.1", false, false},
        {"1.1.1.1.1", false, false},     {"1.1.1.1 ", false, false},      {"a.1.1.1", false, false},
        {"1000.1.1.1", false, false},    {"-1.1.1.1", false, false},      {".1.1.1", false, false},
    };
    for (const auto &c : aIPv4) {
        EXPECT_EQ(c.bAddress, IsIPv4Address(c.pszText)) << c.pszText;
        EXPECT_EQ(c.bPrefix, IsIPv4AddressPrefix(c.pszText)) << c.pszText;
    }

    // Only unsigned base-ten digits are expected to pass, with no sign, blank, suffix or leading
    // zero, and the value must fit in 32 bits. "4294967295" is the largest accepted text, and one
    // more is refused.
    struct {
        const char *pszText;
        bool bNumber;
        uint32_t nValue;
    } const aDecimal[] = {
        {"0", true, 0},         {"65535", true, 65535}, {"4294967295", true, 4294967295u}, {"007", false, 0},
        {"", false, 0},         {"+5", false, 0},       {" 5", false, 0},                  {"4294967296", false, 0},
        {"5000ms", false, 0},
    };
    for (const auto &c : aDecimal) {
        // Starting from zero, a refused row passes whether the function leaves the output alone or
        // clears it.
        uint32_t nValue = 0;
        EXPECT_EQ(c.bNumber, IsPlainDecimal(c.pszText, &nValue)) << c.pszText;
        EXPECT_EQ(c.nValue, nValue) << c.pszText;
    }

    // An HTTP name is expected to be one non-empty segment of plain characters. Slashes,
    // backslashes, blanks, tabs, control bytes, non-ASCII letters, '?' and '#' are refused, as is
    // ".." even inside a name. The text "a\x01" "b" is split because a hex escape would otherwise
    // take in the following b.
    struct {
        const char *pszText;
        bool bValid;
    } const aHttpName[] = {
        {"news", true},  {"ch1.ts", true}, {"live_1-hd", true}, {"a/b", false}, {"/news", false},
        {"a b", false},  {"..", false},    {"a..b", false},     {"a\tb", false}, {"a\x01" "b", false},
        {"caf\xc3\xa9", false}, {"a?b", false}, {"a#b", false}, {"a\\b", false}, {"", false},
    };
    for (const auto &c : aHttpName)
        EXPECT_EQ(c.bValid, IsHttpName(QString::fromUtf8(c.pszText))) << c.pszText;

    struct {
        const char *pszText;
        bool bValid;
    } const aRtmp[] = {
        {"host/app/stream", true},         {"10.0.0.1:1935/live/key", true},  {"user:pw@host/live/key", true},
        {"user:p@ss@host/live/key", true}, {"host/app/stream/more", true},    {"host/app", false},
        {"host", false},                   {"host//stream", false},           {"host/app/", false},
        {":1935/app/s", false},            {"host:0/app/s", false},           {"host:70000/app/s", false},
        {"host:abc/app/s", false},         {"host/app/s s", false},           {"@host/app/s", false},
        {"/app/s", false},                 {"", false},                       {"user:p/w@host/app/s", true},
        {"host:99999/app/s", false},       {"host:-1/app/s", false},          {"rtmp://user:pw@host/app/s", false},
    };
    for (const auto &c : aRtmp)
        EXPECT_EQ(c.bValid, IsRtmpAddress(c.pszText)) << c.pszText;
}

// Each validator is expected to answer Intermediate where typing can still go on, as with an empty
// field, a partial address or port 0. It answers Invalid where no further typing helps: a leading
// zero, a doubled dot, a too-large number, a sign or an exponent.
TEST(SettingValidation, TypingValidatorsFollowTheSaveRules)
{
    CIPv4Validator ip(nullptr);
    CNumberValidator port(UDP_PORT_MIN, UDP_PORT_MAX, nullptr);
    // The rows accept 8000 and refuse 8001, so the table holds only while TS_AUDIO_DELAY_MAX_MS is
    // 8000.
    CNumberValidator delay(0, TS_AUDIO_DELAY_MAX_MS, nullptr);
    struct {
        QValidator *pValidator;
        const char *pszText;
        QValidator::State state;
    } const aCase[] = {
        {&ip, "192.168.1.10", QValidator::Acceptable}, {&ip, "192.168.1", QValidator::Intermediate},
        {&ip, "", QValidator::Intermediate},           {&ip, "09", QValidator::Invalid},
        {&ip, "1..", QValidator::Invalid},             {&ip, "300", QValidator::Invalid},
        {&port, "5000", QValidator::Acceptable},       {&port, "65535", QValidator::Acceptable},
        {&port, "0", QValidator::Intermediate},        {&port, "70000", QValidator::Invalid},
        {&port, "-1", QValidator::Invalid},            {&port, "", QValidator::Intermediate},
        {&delay, "0", QValidator::Acceptable},         {&delay, "8000", QValidator::Acceptable},
        {&delay, "8001", QValidator::Invalid},         {&delay, "1e3", QValidator::Invalid},
    };
    for (const auto &c : aCase) {
        // validate takes the text and cursor by reference, so each case copies into a modifiable
        // QString with the cursor at its end, as if just typed.
        QString strText = QString::fromLatin1(c.pszText);
        int nPos = strText.size();
        EXPECT_EQ(c.state, c.pValidator->validate(strText, nPos)) << c.pszText;
    }
}

// The stored password "s3cr@t" itself holds '@', so the editing form must split at the '@' before
// the host. Only the password is replaced by RTMP_PASSWORD_MASK, and addresses with no password or
// with only a user are shown as stored.
TEST(SettingValidation, RtmpPasswordNeverShownAndKeptUnlessRetyped)
{
    const QString strStored = "user:s3cr@t@host/live/key";
    EXPECT_EQ(QString("user:" RTMP_PASSWORD_MASK "@host/live/key"), RtmpAddressForEditing(strStored));
    EXPECT_EQ(QString("host/live/key"), RtmpAddressForEditing("host/live/key"));
    EXPECT_EQ(QString("user@host/live/key"), RtmpAddressForEditing("user@host/live/key"));
    // A stored address that does not parse is still shown without what may be a password.
    EXPECT_FALSE(RtmpAddressForEditing("user:pw@host/live/k y").contains("pw"));

    // On the way back, a mask still in the password place takes the stored password back. Host,
    // port, path and user come from what was typed. A retyped password, or credentials removed,
    // are stored as typed.
    struct {
        const char *pszTyped;
        const char *pszStored;
    } const aCase[] = {
        {"user:" RTMP_PASSWORD_MASK "@host/live/key", "user:s3cr@t@host/live/key"},      // left as shown
        {"user:" RTMP_PASSWORD_MASK "@other:1936/live/key", "user:s3cr@t@other:1936/live/key"}, // server edited
        {"bob:" RTMP_PASSWORD_MASK "@host/live/key", "bob:s3cr@t@host/live/key"},         // user edited
        {"user:new@host/live/key", "user:new@host/live/key"},                             // password retyped
        {"host/live/key", "host/live/key"},                                               // credentials removed
    };
    for (const auto &c : aCase)
        EXPECT_EQ(QString(c.pszStored), RtmpAddressFromEditing(c.pszTyped, strStored)) << c.pszTyped;
    // Without stored credentials the mask is what the operator typed.
    EXPECT_EQ(QString("u:" RTMP_PASSWORD_MASK "@h/a/s"), RtmpAddressFromEditing("u:" RTMP_PASSWORD_MASK "@h/a/s", "h/a/s"));
}

// Eight records with every output off, edited by the case.
QVector<tagChannelSettingInfo> Channels(const std::function<void(QVector<tagChannelSettingInfo> &)> &fnEdit)
{
    // Channel numbers start at 1 while indices start at 0, so v[2] appears as "CH3" in messages.
    // Each record gets its own RTMP address, HTTP name and UDP port, 5000 plus the index, so
    // default records never pair and only a case's edits can clash.
    QVector<tagChannelSettingInfo> vecInfo(VIDEO_DEVICE_NUM);
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        vecInfo[i].nChannelNum = static_cast<uint32_t>(i + 1);
        vecInfo[i].strRtmpAddr1 = QString("host/live/ch%1").arg(i + 1);
        vecInfo[i].strUrlChannelName = QString("ch%1").arg(i + 1);
        vecInfo[i].strUdpOrRtpIp = "239.1.1.1";
        vecInfo[i].nUdpOrRtpPort = static_cast<uint32_t>(5000 + i);
    }
    // The edit runs after the defaults, so a case changes only the fields it touches.
    fnEdit(vecInfo);
    return vecInfo;
}

void Rtmp(tagChannelSettingInfo &info, const char *pszAddress)
{
    info.bRtmpEnable1 = true;
    info.strRtmpAddr1 = QString::fromLatin1(pszAddress);
}

void Udp(tagChannelSettingInfo &info, const char *pszIp, uint32_t nPort, bool bUdp)
{
    // The flag bUdp chooses UDP with true and RTP with false, as the case names below use it.
    info.bUdpOrRtpEnable = true;
    info.strUdpOrRtpIp = QString::fromLatin1(pszIp);
    info.nUdpOrRtpPort = nPort;
    info.bUdpOrRtpAddr = bUdp;
}

// CheckOutputPairs is expected to return the first message in the menu's order, or an empty text
// when nothing clashes. In the cases, trailing blanks and credentials are ignored when comparing
// RTMP destinations, and a blank-only value counts as missing. UDP and RTP clash on the same
// address and port, and disabled outputs take no part.
TEST(SettingValidation, PairsMessagesInTheMenusOrder)
{
    typedef std::function<void(QVector<tagChannelSettingInfo> &)> EDIT;
    struct {
        const char *pszName;
        EDIT fnEdit;
        const char *pszMessage;
    } const aCase[] = {
        {"nothing on", [](QVector<tagChannelSettingInfo> &) {}, ""},
        {"rtmp same, one with a trailing space",
         [](QVector<tagChannelSettingInfo> &v) {
             Rtmp(v[0], "host/live/a");
             Rtmp(v[2], "host/live/a ");
         },
         "CH1 rtmp url is same with CH3!"},
        {"rtmp same but for the credentials",
         [](QVector<tagChannelSettingInfo> &v) {
             Rtmp(v[1], "a:x@host/live/a");
             Rtmp(v[4], "b:y@host/live/a");
         },
         "CH2 rtmp url is same with CH5!"},
        {"rtmp on without address", [](QVector<tagChannelSettingInfo> &v) { Rtmp(v[4], " "); },
         "CH5 rtmp url is null!"},
        {"http name of spaces",
         [](QVector<tagChannelSettingInfo> &v) {
             v[3].bHttpEnable = true;
             v[3].strUrlChannelName = "   ";
         },
         "CH4 http name is null!"},
        {"http same, the earlier channel named first",
         [](QVector<tagChannelSettingInfo> &v) {
             // Both channels get the name "news" and are switched on by the chained assignment.
             // The lower channel, CH2, is named first in the message.
             v[2].bHttpEnable = v[1].bHttpEnable = true;
             v[2].strUrlChannelName = v[1].strUrlChannelName = "news";
         },
         "CH2 http name same with CH3!"},
        {"udp same address, ports 5000 and 5001",
         [](QVector<tagChannelSettingInfo> &v) {
             Udp(v[1], "239.1.1.1", 5000, true);
             // Channel 6 would keep its default port 5005, so it is set to 5001 here. This differs
             // from channel 2's 5000 on the same address, which is no clash.
             Udp(v[5], "239.1.1.1", 5001, true);
         },
         ""},
        {"udp same address and port, udp and rtp",
         [](QVector<tagChannelSettingInfo> &v) {
             Udp(v[1], "239.1.1.1", 5000, true);
             Udp(v[5], "239.1.1.1", 5000, false);
         },
         "CH2 udp url same with CH6!"},
        {"udp on without address", [](QVector<tagChannelSettingInfo> &v) { Udp(v[7], "", 5000, true); },
         "CH8 udp ip is null!"},
        {"same destination on a disabled output",
         [](QVector<tagChannelSettingInfo> &v) {
             Rtmp(v[0], "host/live/a");
             // Channel 2 gets the same address but its RTMP output is never switched on, so it
             // takes no part in the comparison.
             v[1].strRtmpAddr1 = "host/live/a";
         },
         ""},
        {"channel 1 examined before later pairs",
         [](QVector<tagChannelSettingInfo> &v) {
             v[2].bHttpEnable = v[1].bHttpEnable = true;
             v[2].strUrlChannelName = v[1].strUrlChannelName = "news";
             // Channel 1's missing address is expected before the later HTTP pair, so every check
             // of an earlier channel comes before a pair of later ones.
             Rtmp(v[0], "");
         },
         "CH1 rtmp url is null!"},
    };
    for (const auto &c : aCase) {
        QVector<tagChannelSettingInfo> vecInfo = Channels(c.fnEdit);
        EXPECT_EQ(QString(c.pszMessage), CheckOutputPairs(vecInfo)) << c.pszName;
    }
}

// CheckOutputPairs writes back into the records. An enabled text loses every blank, inner ones
// too, so "host/li ve/a " becomes "host/live/a", while the disabled channel 2 keeps its text.
TEST(SettingValidation, EnabledTextsLoseTheirBlanksDisabledOnesStayAsTyped)
{
    QVector<tagChannelSettingInfo> vecInfo = Channels([](QVector<tagChannelSettingInfo> &v) {
        Rtmp(v[0], "host/li ve/a ");
        v[1].strRtmpAddr1 = "host/li ve/b ";
    });
    EXPECT_EQ(QString(), CheckOutputPairs(vecInfo));
    EXPECT_EQ(QString("host/live/a"), vecInfo[0].strRtmpAddr1);
    EXPECT_EQ(QString("host/li ve/b "), vecInfo[1].strRtmpAddr1);
}

// CheckChannelFields is expected to name the first out-of-range field of the first channel that
// has one. Port 0 and 70000 are refused, while 1 and 65535 pass. The RTMP delay may reach
// RTMP_AUDIO_DELAY_MAX_MS, and HTTP and UDP delays TS_AUDIO_DELAY_MAX_MS. Quality 7 and codec 2
// are refused on channels whose outputs are all off, so those two are checked regardless of
// outputs.
TEST(SettingValidation, FieldsInTheRangesTheOutputsTake)
{
    typedef std::function<void(tagChannelSettingInfo &)> EDIT;
    struct {
        int nIndex;
        EDIT fnEdit;
        const char *pszMessage;
    } const aCase[] = {
        {0, [](tagChannelSettingInfo &i) { Rtmp(i, "host/app"); }, "CH1 rtmp url must be host[:port]/app/stream!"},
        {0, [](tagChannelSettingInfo &i) { Rtmp(i, "u:p@host:1935/app/s"); }, ""},
        {1, [](tagChannelSettingInfo &i) { i.bHttpEnable = true; i.strUrlChannelName = "a/b"; },
         "CH2 http name must be one path segment!"},
        {1, [](tagChannelSettingInfo &i) { i.bHttpEnable = true; i.strUrlChannelName = ".."; },
         "CH2 http name must be one path segment!"},
        {2, [](tagChannelSettingInfo &i) { Udp(i, "192.168.1", 5000, true); }, "CH3 udp ip must be an IPv4 address!"},
        {2, [](tagChannelSettingInfo &i) { Udp(i, "09.1.1.1", 5000, true); }, "CH3 udp ip must be an IPv4 address!"},
        {2, [](tagChannelSettingInfo &i) { Udp(i, "10.1.1.1", 0, true); }, "CH3 udp port must be 1 to 65535!"},
        {2, [](tagChannelSettingInfo &i) { Udp(i, "10.1.1.1", 70000, true); }, "CH3 udp port must be 1 to 65535!"},
        {2, [](tagChannelSettingInfo &i) { Udp(i, "10.1.1.1", 65535, true); }, ""},
        {2, [](tagChannelSettingInfo &i) { Udp(i, "10.1.1.1", 1, false); }, ""},
        {3, [](tagChannelSettingInfo &i) { Rtmp(i, "h/a/s"); i.nRtmpAudioDelay1 = RTMP_AUDIO_DELAY_MAX_MS; }, ""},
        {3, [](tagChannelSettingInfo &i) { Rtmp(i, "h/a/s"); i.nRtmpAudioDelay1 = RTMP_AUDIO_DELAY_MAX_MS + 1; },
         "CH4 rtmp audio delay must be 0 to 25000 ms!"},
        {4, [](tagChannelSettingInfo &i) { i.bHttpEnable = true; i.nHTTPAudioDelay = TS_AUDIO_DELAY_MAX_MS + 1; },
         "CH5 http audio delay must be 0 to 8000 ms!"},
        {4, [](tagChannelSettingInfo &i) { Udp(i, "10.1.1.1", 9, true); i.nUdpOrRtpAudioDelay = 4294967295u; },
         "CH5 udp audio delay must be 0 to 8000 ms!"},
        // A switched-off output keeps whatever it holds.
        {5, [](tagChannelSettingInfo &i) { i.strUdpOrRtpIp = "x"; i.nUdpOrRtpPort = 0; i.nRtmpAudioDelay1 = 99999; }, ""},
        {6, [](tagChannelSettingInfo &i) { i.enuQuality = static_cast<QUALITY_ID>(7); }, "CH7 quality is invalid!"},
        {7, [](tagChannelSettingInfo &i) { i.enuCodec = static_cast<CODEC_ID>(2); }, "CH8 codec is invalid!"},
    };
    for (const auto &c : aCase) {
        const QVector<tagChannelSettingInfo> vecInfo =
            Channels([&c](QVector<tagChannelSettingInfo> &v) { c.fnEdit(v[c.nIndex]); });
        // The cases have no names, so the expected message and the channel index go into the
        // failure text.
        EXPECT_EQ(QString(c.pszMessage), CheckChannelFields(vecInfo)) << c.pszMessage << " #" << c.nIndex;
    }
}

// CheckPictureAreas is expected to check every switched-on erasure rectangle and logo position
// against its channel's limits. A default limits entry acts as a 1920 by 1080 picture. An erasure
// needs x plus width at most the picture width and a nonzero size; for example, 1720 + 200 = 1920
// passes and 1800 + 200 = 2000 fails. The message echoes the width, the height and the picture
// size.
TEST(SettingValidation, PictureAreasOfEveryChannelInsideTheirPicture)
{
    typedef std::function<void(tagChannelSettingInfo &)> EDIT;
    // Values are captured by copy, so each returned edit keeps its numbers after the factory
    // returns.
    const auto Erasure = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return EDIT([=](tagChannelSettingInfo &i) {
            i.bErasureAreaEnable = true;
            i.nErasureAreaX = x;
            i.nErasureAreaY = y;
            i.nErasureAreaW = w;
            i.nErasureAreaH = h;
        });
    };
    const auto Logo = [](uint32_t x, uint32_t y) {
        return EDIT([=](tagChannelSettingInfo &i) {
            i.bAddLogoEnable = true;
            i.nLogoX = x;
            i.nLogoY = y;
        });
    };
    // Channel 6 has a 720p picture, channel 2 a 200 x 100 logo.
    QVector<CHANNEL_PICTURE_LIMITS> vecLimits(VIDEO_DEVICE_NUM);
    // Only channel 6's picture and channel 2's logo differ from the defaults. Channel 6's erasure
    // fails because 1000 + 300 = 1300 exceeds 1280.
    vecLimits[5].nPictureWidth = 1280;
    vecLimits[5].nPictureHeight = 720;
    // With a 200 by 100 logo, channel 2's largest position is 1920 - 200 = 1720 by 1080 - 100 =
    // 980. Channel 1, with default limits, is expected to reach 1919 by 1079.
    vecLimits[1].nLogoWidth = 200;
    vecLimits[1].nLogoHeight = 100;
    struct {
        int nIndex;
        EDIT fnEdit;
        const char *pszMessage;
    } const aCase[] = {
        {0, Erasure(1800, 0, 200, 100), "CH1 Invalid Erasure Area,\nValid value is (200,100,1920,1080)"},
        {0, Erasure(1720, 980, 200, 100), ""},
        {0, Erasure(0, 0, 0, 100), "CH1 Invalid Erasure Area,\nValid value is (0,100,1920,1080)"},
        {0, Erasure(0, 0, 100, 0), "CH1 Invalid Erasure Area,\nValid value is (100,0,1920,1080)"},
        // A stored -100 reads as 4294967196: no wrap-round lets it pass.
        {0, Erasure(4294967196u, 0, 100, 100), "CH1 Invalid Erasure Area,\nValid value is (100,100,1920,1080)"},
        {0, Erasure(0, 4294967196u, 100, 100), "CH1 Invalid Erasure Area,\nValid value is (100,100,1920,1080)"},
        {5, Erasure(1000, 0, 300, 10), "CH6 Invalid Erasure Area,\nValid value is (300,10,1280,720)"},
        {7, Erasure(1800, 1000, 121, 10), "CH8 Invalid Erasure Area,\nValid value is (121,10,1920,1080)"},
        {1, Logo(1720, 980), ""},
        {1, Logo(1721, 0), "CH2 Invalid Logo Position,\nValid value is (0-1720,0-980)"},
        {1, Logo(0, 981), "CH2 Invalid Logo Position,\nValid value is (0-1720,0-980)"},
        {0, Logo(1919, 1079), ""},
        {0, Logo(1920, 0), "CH1 Invalid Logo Position,\nValid value is (0-1919,0-1079)"},
        {5, Logo(1280, 0), "CH6 Invalid Logo Position,\nValid value is (0-1279,0-719)"},
        // Switched off: not examined.
        {0, [](tagChannelSettingInfo &i) { i.nErasureAreaX = 5000; i.nLogoX = 5000; }, ""},
    };
    for (const auto &c : aCase) {
        const QVector<tagChannelSettingInfo> vecInfo =
            Channels([&c](QVector<tagChannelSettingInfo> &v) { c.fnEdit(v[c.nIndex]); });
        // Channel 8 fails on width alone, since 1800 + 121 = 1921 while 1000 + 10 stays within
        // 1080.
        EXPECT_EQ(QString(c.pszMessage), CheckPictureAreas(vecInfo, vecLimits)) << c.pszMessage << " #" << c.nIndex;
    }
}

// Both codec flags are tried because the frame count for a delay depends on the codec flag passed
// to FramesForDelay.
TEST(SettingValidation, RtmpDelayBoundIsHeldBackInFull)
{
    // The largest delay the menu takes is not cut short by the RTMP client
    // with either audio codec.
    for (const bool bAAC : {true, false})
        EXPECT_LT(CAudioDelayRing::FramesForDelay(RTMP_AUDIO_DELAY_MAX_MS, bAAC), AUDIO_DELAY_MAX_FRAMES) << bAAC;
}

} // namespace
