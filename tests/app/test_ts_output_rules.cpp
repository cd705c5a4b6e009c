// The card multiplex controls' rules on their own: the output button's
// states, the rate label, the regulation marker and the encode mode that
// follows the output.
#include "app/ts_output_rules.h"

#include "foundation/values.h"

#include <gtest/gtest.h>

TEST(TSOutputRules, ButtonAlternatesUnderWarningsAndSettlesWithout)
{
    struct {
        bool bOutputEnable;
        int nStart;
        const char *pszReports; // 'w' a warning, '.' none
        const char *pszStates;  // the state after each report
    } const aCases[] = {
        {true, HILIGHT, "wwww.", "23230"},
        {false, HILIGHT, "www.", "2321"},
        {false, DARK, "w.w", "212"},
        {true, ERROR2, ".", "0"},
        {true, HILIGHT, "..", "00"},
    };
    for (const auto &c : aCases) {
        int nState = c.nStart;
        QString strStates;
        for (const char *p = c.pszReports; *p; ++p) {
            nState = NextTSPlaySpeedButtonState(nState, 'w' == *p, c.bOutputEnable);
            strStates += QString::number(nState);
        }
        EXPECT_EQ(strStates, QString(c.pszStates)) << c.pszReports << " from " << c.nStart;
    }
}

TEST(TSOutputRules, RateLabelText)
{
    // The first rate shows up to six significant digits and the second is rounded to whole Mbps:
    // 50.6862741 shows as 50.6863, 12.5 rounds up to 13 and 0.49 down to 0.
    EXPECT_EQ(TSOutputRateText(37.6, 38.014705), QString("Bitrate: 37.6/38Mbps"));
    EXPECT_EQ(TSOutputRateText(50.6862741, 50.686274), QString("Bitrate: 50.6863/51Mbps"));
    EXPECT_EQ(TSOutputRateText(0, 0.49), QString("Bitrate: 0/0Mbps"));
    EXPECT_EQ(TSOutputRateText(12, 12.5), QString("Bitrate: 12/13Mbps"));
    EXPECT_EQ(TSOutputRateIdleText(), QString("Bitrate: 0 Mbps"));
}

TEST(TSOutputRules, RegulationMarkerPosition)
{
    // The marker moves only for coefficients from 1.35 up to just below 7.0. At 1.35 its right
    // edge meets the bar's right end (996 + 4 - 1 = 999), larger coefficients move it left, and
    // 6.9 puts it slightly before the bar's start.
    struct {
        int nLeft, nRight, nMarkerWidth;
        double dCoeff;
        bool bMoves;
        int nX;
    } const aCases[] = {
        // A bar from 900 to 999 with a 4-pixel marker.
        {900, 999, 4, 1.35, true, 996},
        {900, 999, 4, 3.0, true, 967},
        {900, 999, 4, 6.9, true, 898},
        {900, 999, 4, 1.34, false, 0},
        {900, 999, 4, 7.0, false, 0},
        {900, 999, 4, 9.5, false, 0},
        // The window's bar (160 pixels at x 622) and its 9-pixel marker.
        {622, 781, 9, 1.35, true, 773},
        {622, 781, 9, 3.0, true, 727},
        {622, 781, 9, 6.9, true, 616},
    };
    for (const auto &c : aCases) {
        // The sentinel proves that a false result leaves nX untouched.
        int nX = -12345;
        EXPECT_EQ(QPRegulationMarkerX(c.dCoeff, c.nLeft, c.nRight, c.nMarkerWidth, &nX), c.bMoves) << c.dCoeff;
        EXPECT_EQ(nX, c.bMoves ? c.nX : -12345) << "bar " << c.nLeft << " coefficient " << c.dCoeff;
    }
}

TEST(TSOutputRules, EncodeModeFollowsTheOutput)
{
    // Enabling the output turns mode 1 into 2 unless the channel is H.265, disabling it turns mode
    // 2 back into 1, and every other combination keeps the mode.
    struct {
        int nMode;
        bool bEnable, bH265;
        int nNewMode;
    } const aCases[] = {
        {1, true, false, 2}, {1, true, true, 1},  {0, true, false, 0}, {2, true, false, 2},
        {2, false, false, 1}, {2, false, true, 1}, {1, false, false, 1}, {0, false, false, 0},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(EncodeModeForTSOutput(c.nMode, c.bEnable, c.bH265), c.nNewMode)
            << "mode " << c.nMode << (c.bEnable ? " enabled" : " disabled") << (c.bH265 ? " with H.265" : "");
}
