/*
 * Tests the shared helpers against fixed tables: the text GetQAMValue gives for each modulation
 * type, the delay GetTSDelayMs derives from the per-channel g_PCRDelayTimeUs entries, the byte
 * order and reach of WriteShort and WriteInt, where HandleLongString cuts a string too wide for a
 * font, and how IsTSOutputEnable reads its setting file from the current directory. The
 * GetTSDelayMs test writes the global array and puts each entry back to 0, and the last test
 * changes the process's working directory and then restores it.
 */
#include "foundation/common_function.h"

#include "qt_test_application.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

TEST(GetQAMValue, EveryTypeGivesTheDvbcRateOrNothing)
{
    // The three types without a rate, and values outside the listed types (negative, just past the
    // range and far past it), must all give an empty string.
    const struct {
        int nType;
        const char *pszText;
    } aCases[] = {
        {QPSK_8PSK, ""},      {OFDM, ""},           {USER_SETTING, ""},   {QAM_4, "12.671568"},
        {QAM_16, "25.343137"}, {QAM_32, "31.678921"}, {QAM_64, "38.014705"}, {QAM_128, "44.35049"},
        {QAM_256, "50.686274"}, {-1, ""},            {9, ""},            {1000, ""},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(GetQAMValue(static_cast<QAM_TYPE>(c.nType)), QString(c.pszText)) << "type " << c.nType;
}

TEST(GetTSDelayMs, AddsWholeMillisecondsOfTheMeasuredGapTo100)
{
    // Only whole milliseconds of the gap count: 1999 us is 1 ms, so 101; 4294967295 us is 4294967
    // ms, so 4295067, which checks that the gap is not cut to 32 bits before the division.
    const struct {
        uint64_t lGapUs;
        uint32_t nDelayMs;
    } aCases[] = {
        {0, 100}, {999, 100}, {1999, 101}, {2000, 102}, {2000000, 2100}, {4294967295ULL, 4295067},
    };
    for (int nChannel = 0; nChannel < VIDEO_DEVICE_NUM; ++nChannel) {
        for (const auto &c : aCases) {
            g_PCRDelayTimeUs[nChannel] = c.lGapUs;
            EXPECT_EQ(GetTSDelayMs(nChannel), c.nDelayMs) << "channel " << nChannel << " gap " << c.lGapUs;
        }
        g_PCRDelayTimeUs[nChannel] = 0;
    }
    // Each channel reads its own entry.
    g_PCRDelayTimeUs[3] = 5000;
    EXPECT_EQ(GetTSDelayMs(2), 100u);
    EXPECT_EQ(GetTSDelayMs(3), 105u);
    g_PCRDelayTimeUs[3] = 0;
    // Channel numbers outside the array give only the base 100.
    EXPECT_EQ(GetTSDelayMs(-1), 100u);
    EXPECT_EQ(GetTSDelayMs(VIDEO_DEVICE_NUM), 100u);
}

namespace {

// Stores value with pfnWrite at every alignment and checks that exactly the
// expected bytes, and no neighbour, are written.
template <typename T, size_t N>
void ExpectBigEndianStore(void (*pfnWrite)(T, BYTE *), T value, const BYTE (&abyExpected)[N])
{
    // Offsets 0 to 3 cover every alignment modulo 4; the field starts at index 1 + nOffset, so at
    // least one 0xa5 guard byte stays on each side (N + 5 - 1 - nOffset - N = 4 - nOffset after
    // it).
    for (size_t nOffset = 0; nOffset < 4; ++nOffset) {
        BYTE abyBuffer[N + 5];
        std::memset(abyBuffer, 0xa5, sizeof(abyBuffer));
        pfnWrite(value, abyBuffer + 1 + nOffset);
        for (size_t i = 0; i < sizeof(abyBuffer); ++i) {
            const bool bField = i >= 1 + nOffset && i < 1 + nOffset + N;
            const BYTE byExpected = bField ? abyExpected[i - 1 - nOffset] : 0xa5;
            EXPECT_EQ(abyBuffer[i], byExpected) << std::hex << value << " offset " << nOffset << " byte " << i;
        }
    }
}

} // namespace

TEST(BigEndianStores, WriteExactlyTheirBytesAtAnyAddress)
{
    const struct {
        uint16_t x;
        BYTE abyExpected[2];
    } aShorts[] = {{0x8000, {0x80, 0x00}}, {0x0001, {0x00, 0x01}}, {0x1234, {0x12, 0x34}}, {0xffff, {0xff, 0xff}}};
    const struct {
        uint32_t l;
        BYTE abyExpected[4];
    } aInts[] = {{0x01020304, {1, 2, 3, 4}},
                 {0x80000000, {0x80, 0, 0, 0}},
                 {0x000000ff, {0, 0, 0, 0xff}},
                 {0xdeadbeef, {0xde, 0xad, 0xbe, 0xef}}};

    for (const auto &c : aShorts)
        ExpectBigEndianStore(WriteShort, c.x, c.abyExpected);
    for (const auto &c : aInts)
        ExpectBigEndianStore(WriteInt, c.l, c.abyExpected);
}

TEST(HandleLongString, ShortensFromTheEndOfTheReadingDirection)
{
    const QFont font("Arial", 16);
    const QFontMetrics fontMetrics(font);
    const QString strLatin = QStringLiteral("rtmp://stream.example.net/live/channel-one-of-eight");
    const QString strHebrew = QString::fromUtf8("\xd7\xa2\xd7\xa8\xd7\x95\xd7\xa5 \xd7\x90\xd7\x97\xd7\x93 "
                                                "\xd7\xa9\xd7\x9c \xd7\xa9\xd7\x9e\xd7\x95\xd7\xa0\xd7\x94 "
                                                "\xd7\x91\xd7\xa9\xd7\x99\xd7\x93\xd7\x95\xd7\xa8 \xd7\x97\xd7\x99");
    const QChar chEllipsis(0x2026);

    const struct {
        const QString &strText;
        bool bRightToLeft;
    } aCases[] = {{strLatin, false}, {strHebrew, true}};
    for (const auto &c : aCases) {
        ASSERT_EQ(c.strText.isRightToLeft(), c.bRightToLeft);
        const int nFull = fontMetrics.horizontalAdvance(c.strText);

        QString strFits = c.strText;
        // A width 10 pixels above the full advance must leave the text unchanged.
        HandleLongString(strFits, nFull + 10, font);
        EXPECT_EQ(strFits, c.strText);

        const int nWidth = nFull / 2;
        QString strCut = c.strText;
        HandleLongString(strCut, nWidth, font);
        ASSERT_LT(strCut.size(), c.strText.size());
        EXPECT_LE(fontMetrics.horizontalAdvance(strCut), nWidth);
        // The ellipsis goes at the end of the reading direction: the first character for
        // right-to-left text, which keeps the original's tail, and the last character otherwise,
        // which keeps its head.
        if (c.bRightToLeft) {
            EXPECT_EQ(strCut.front(), chEllipsis) << qPrintable(strCut);
            EXPECT_TRUE(c.strText.endsWith(strCut.mid(1))) << qPrintable(strCut);
        } else {
            EXPECT_EQ(strCut.back(), chEllipsis) << qPrintable(strCut);
            EXPECT_TRUE(c.strText.startsWith(strCut.chopped(1))) << qPrintable(strCut);
        }
    }
}

TEST(IsTSOutputEnable, FollowsTheGlobalSettingAndIsOffWithoutAFile)
{
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    const QString strOldDir = QDir::currentPath();
    // The setting file is looked up relative to the working directory, so the test runs inside the
    // temporary directory; with config present but no file in it, the setting must read as off.
    ASSERT_TRUE(QDir::setCurrent(tempDir.path()));
    ASSERT_TRUE(QDir().mkdir("config"));

    EXPECT_FALSE(IsTSOutputEnable());

    const struct {
        const char *pszValue;
        bool bEnabled;
    } aCases[] = {{"1", true}, {"0", false}, {"2", false}, {"1", true}};
    for (const auto &c : aCases) {
        QFile file("config/global_setting_config.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs><TSOutputEnable>") + c.pszValue +
                   "</TSOutputEnable></configs>\n");
        file.close();
        EXPECT_EQ(IsTSOutputEnable(), c.bEnabled) << c.pszValue;
    }
    QDir::setCurrent(strOldDir);
}
