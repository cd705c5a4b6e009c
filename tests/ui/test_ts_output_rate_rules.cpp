// The checks a save of the transport-stream output menu must pass, and the
// rate text each modulation shows.
#include "foundation/settings_test_support.h"

#include "foundation/common_function.h"
#include "stream/mux/mux_types.h"
#include "stream/mux/send_ts_rules.h"
#include "ui/ts_output_rate_rules.h"

namespace {

// Eight one-letter names, each different. Channel n's name sits at index n-1, and every test below
// starts from this list.
QStringList DistinctNames()
{
    return {"A", "B", "C", "D", "E", "F", "G", "H"};
}

// Each pair is a 1-based channel number and the name it takes, so {3, "A"} writes list[2]. The
// pairs apply in order, so a later pair for the same channel wins.
QStringList WithNames(std::initializer_list<std::pair<int, QString>> changes)
{
    QStringList list = DistinctNames();
    for (const auto &change : changes)
        list[change.first - 1] = change.second;
    return list;
}

TEST(TSOutputRateRules, ChannelNames)
{
    // U+00E9 takes two bytes in UTF-8, so 57 of them make 114 bytes. Adding "a" gives 115 bytes,
    // which passes; adding one more U+00E9 gives 116 bytes in only 58 characters, which fails.
    const QString strMultiByte57 = QString(57, QChar(0x00e9)); // 114 bytes
    const struct {
        const char *pszCase;
        QStringList listName;
        const char *pszError;
    } aCases[] = {
        {"distinct", DistinctNames(), ""},
        {"first and third the same", WithNames({{3, "A"}}), "CH1 name is same with CH3!"},
        {"lowest channel with a repeat, with its lowest partner", WithNames({{5, "C"}, {7, "C"}, {8, "G"}}),
         "CH3 name is same with CH5!"},
        {"names compare exactly", WithNames({{2, "a"}, {3, "A "}}), ""},
        {"highest empty name", WithNames({{2, ""}, {4, ""}}), "CH4 name is null!"},
        {"a repeat outranks an empty name", WithNames({{1, ""}, {6, "B"}}), "CH2 name is same with CH6!"},
        // The SDT carries 115 bytes of a name: bytes count, not characters.
        {"115 bytes of two-byte characters and one more", WithNames({{2, strMultiByte57 + "a"}}), ""},
        {"116 bytes in 58 characters", WithNames({{2, strMultiByte57 + QChar(0x00e9)}}),
         "CH2 name is longer than 115 bytes!"},
        {"116 bytes in 29 four-byte characters",
         WithNames({{6, QString::fromUtf8(QByteArray("\xf0\x9f\x93\xba").repeated(29))}}),
         "CH6 name is longer than 115 bytes!"},
        {"an empty name outranks a long one", WithNames({{1, QString(116, 'x')}, {8, ""}}), "CH8 name is null!"},
    };
    // The cases fix which error wins. A repeat beats an empty name, and an empty name beats a long
    // one. Among repeats, the lowest repeated channel is named with its lowest partner: in
    // A,B,C,D,C,F,C,G that is CH3 with CH5, not CH7. Among empty names, the highest channel is
    // named.
    for (const auto &testCase : aCases)
        EXPECT_EQ(GetChannelNameError(testCase.listName), QString::fromUtf8(testCase.pszError)) << testCase.pszCase;
}

TEST(TSOutputRateRules, TypedRates)
{
    const struct {
        const char *pszRate;
        const char *pszError;
    } aCases[] = {
        {"", "ts output rate is null!"},
        {"0", "ts output rate is 0 Mbps!"},
        {"0.0", "ts output rate is 0 Mbps!"},
        {"20", ""},
        {"50", ""},
        {"50.5", "ts output rate is greater than 50 Mbps!"},
        {"50.000001", "ts output rate is greater than 50 Mbps!"},
        // Rates the multiplex sender refuses at start: the card's own share
        // leaves nothing, or a round has no room for every program's tables.
        {"0.05", "ts output rate cannot be sent by the card!"},
        {"0.1", "ts output rate is too low for the card!"},
        {"0.3", ""},
    };
    // The same table holds for each of these three types, so the typed-rate rules do not depend on
    // which of them is chosen.
    for (int nType : {QPSK_8PSK, OFDM, USER_SETTING}) {
        for (const auto &testCase : aCases) {
            // The rate goes in as text. "0" and "0.0" both give the zero message, and even
            // 50.000001 is over the limit.
            EXPECT_EQ(GetTSOutputRateError(nType, QString::fromLatin1(testCase.pszRate)),
                      QString::fromLatin1(testCase.pszError))
                << "type " << nType << " rate " << testCase.pszRate;
        }
    }
    // What the menu lets pass, the sender takes with every channel on.
    for (const char *pszRate : {"0.3", "20", "50"})
        EXPECT_EQ(CheckTSOutputRate(QString::fromLatin1(pszRate).toDouble(), MUX_PROGRAM_MAX), SEND_TS_RATE_OK);
}

TEST(TSOutputRateRules, EveryQAMRateIsValidAboveTheTypedLimitToo)
{
    // This walks every value from QAM_4 to QAM_256. Each fixed rate must be present, must pass the
    // menu check, and must be taken by the sender with every program on.
    for (int nType = QAM_4; nType <= QAM_256; ++nType) {
        const QString strRate = GetQAMValue(static_cast<QAM_TYPE>(nType));
        ASSERT_FALSE(strRate.isEmpty()) << nType;
        EXPECT_EQ(GetTSOutputRateError(nType, strRate), QString()) << nType << " " << strRate.toStdString();
        EXPECT_EQ(CheckTSOutputRate(strRate.toDouble(), MUX_PROGRAM_MAX), SEND_TS_RATE_OK) << nType;
    }
    EXPECT_EQ(GetQAMValue(QAM_256), QStringLiteral("50.686274"));
    EXPECT_EQ(GetTSOutputRateError(QAM_256, QString()), QStringLiteral("ts output rate is null!"));
}

TEST(TSOutputRateRules, BothErrorsOnTwoLinesAlignedToTheTop)
{
    // With both errors, the name error comes first, a newline follows, and bTop is set. With only
    // one error, the message stands alone and bTop is false.
    const TS_OUTPUT_SETTING_ERROR both = GetTSOutputSettingError(WithNames({{2, ""}}), QPSK_8PSK, QString());
    EXPECT_EQ(both.strMessage, QStringLiteral("CH2 name is null!\nts output rate is null!"));
    EXPECT_TRUE(both.bTop);

    const TS_OUTPUT_SETTING_ERROR rateOnly = GetTSOutputSettingError(DistinctNames(), OFDM, QStringLiteral("51"));
    EXPECT_EQ(rateOnly.strMessage, QStringLiteral("ts output rate is greater than 50 Mbps!"));
    EXPECT_FALSE(rateOnly.bTop);

    const TS_OUTPUT_SETTING_ERROR nameOnly = GetTSOutputSettingError(WithNames({{8, "A"}}), QAM_64, "38.014705");
    EXPECT_EQ(nameOnly.strMessage, QStringLiteral("CH1 name is same with CH8!"));
    EXPECT_FALSE(nameOnly.bTop);

    // A valid set gives an empty message.
    EXPECT_EQ(GetTSOutputSettingError(DistinctNames(), QAM_256, "50.686274").strMessage, QString());
}

TEST(TSOutputRateRules, TypedRateShownOnlyWhenItIsARate)
{
    const struct {
        const char *pszStored;
        const char *pszShown;
    } aCases[] = {
        {"20", "20"}, {"12.5", "12.5"}, {"0", ""}, {"0.000", ""}, {"", ""}, {"abc", ""}, {"12Mbps", ""},
    };
    // Text is shown only when the stored value reads as a number above zero. Zero in any spelling,
    // empty text, letters and a trailing unit all show as empty.
    for (const auto &testCase : aCases)
        EXPECT_EQ(GetTypedRateText(QString::fromLatin1(testCase.pszStored)), QString::fromLatin1(testCase.pszShown))
            << testCase.pszStored;
}

TEST(TSOutputRateRules, StoredNamesAreOfferedAsTheSDTCarriesThem)
{
    const QString strLong = QString(60, QChar(0x00e9)); // 120 bytes
    // 60 two-byte characters make 120 bytes. 58 of them would make 116 bytes, over 115, so the cut
    // keeps 57 characters, 114 bytes, and never half a character.
    const QString strShown = GetServiceNameShown(strLong);
    EXPECT_EQ(strShown, QString(57, QChar(0x00e9))); // cut before the split character
    EXPECT_FALSE(IsServiceNameTooLong(strShown));
    // A short ASCII name passes unchanged.
    EXPECT_EQ(GetServiceNameShown(QStringLiteral("News 24")), QStringLiteral("News 24"));
}

} // namespace
