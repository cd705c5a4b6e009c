// The program's Media SDK entry points stay out of its dynamic symbol table,
// so libavcodec's own calls keep going to the system dispatcher.
#include "mfx_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(CMfxSymbolsTest, LinkedProgramExportsNoMediaSdkSymbol)
{
    std::string strNeeded;
    ASSERT_EQ(RunCommand("readelf -d " MFX_LINK_PROBE, &strNeeded), 0);
    ASSERT_NE(strNeeded.find("libavcodec"), std::string::npos) << "the probe must link libavcodec";

    std::string strSymbols;
    ASSERT_EQ(RunCommand("nm -D --defined-only " MFX_LINK_PROBE, &strSymbols), 0);
    std::istringstream lines(strSymbols);
    std::string strLine;
    while (std::getline(lines, strLine))
        EXPECT_EQ(strLine.find(" MFX"), std::string::npos) << strLine;

    EXPECT_EQ(RunCommand("KORVANE_MFX=sw " MFX_LINK_PROBE, nullptr), 0);
}
