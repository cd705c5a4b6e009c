// The simulated card's picture stamp survives H.264 encoding, decoding and
// scaling (real ffmpeg), and its tones tell the channels apart.
#include "platform/card/sim_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <filesystem>

namespace {

std::string MakeTempDir()
{
    char szTemplate[] = "/tmp/korvane_sim_pattern_XXXXXX";
    const char *pDir = mkdtemp(szTemplate);
    return pDir != nullptr ? pDir : "";
}

// Strength of one frequency in a block (Goertzel).
double GetToneStrength(const std::vector<int16_t> &vecPCM, double dFrequency)
{
    double dCoeff = 2 * std::cos(2 * M_PI * dFrequency / 48000);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < vecPCM.size(); i += 2) {
        double s0 = vecPCM[i] + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - dCoeff * s1 * s2;
}

} // namespace

TEST(SimPatternTest, StampReadsBackFromRawPicturesOfBothSizes)
{
    for (int nWidth : {1920, 1280}) {
        int nHeight = nWidth == 1920 ? 1080 : 720;
        std::vector<uint8_t> vecPicture(static_cast<size_t>(nWidth) * nHeight * 3 / 2);
        SIM_PATTERN_STATE state;
        ResetSimPatternState(&state);
        for (uint32_t nFrame : {0u, 1u, 2u, 0x12345678u, 0xFFFFFFFFu}) {
            DrawSimPatternFrame(vecPicture.data(), nWidth, nHeight, 5, nFrame, nWidth == 1920, &state);
            int nChannel = -1;
            uint32_t nRead = 0;
            ASSERT_TRUE(ReadSimPatternStamp(vecPicture.data(), nWidth, nHeight, nWidth, &nChannel, &nRead));
            EXPECT_EQ(nChannel, 5);
            EXPECT_EQ(nRead, nFrame);
        }
    }
}

TEST(SimPatternTest, DamagedStampIsRejected)
{
    const int nWidth = 1280, nHeight = 720;
    std::vector<uint8_t> vecPicture(static_cast<size_t>(nWidth) * nHeight * 3 / 2);
    SIM_PATTERN_STATE state;
    ResetSimPatternState(&state);
    DrawSimPatternFrame(vecPicture.data(), nWidth, nHeight, 2, 77, false, &state);
    // Flip one counter cell: the check byte no longer matches.
    int nTop = nHeight / 12, nLeft = 20 * nWidth / 48, nRight = 21 * nWidth / 48;
    for (int y = nTop; y < nTop + nHeight / 12; ++y) {
        for (int x = nLeft; x < nRight; ++x) {
            vecPicture[static_cast<size_t>(y) * nWidth + x] ^= 0xFF;
        }
    }
    EXPECT_FALSE(ReadSimPatternStamp(vecPicture.data(), nWidth, nHeight, nWidth, nullptr, nullptr));
    std::vector<uint8_t> vecGrey(vecPicture.size(), 128);
    EXPECT_FALSE(ReadSimPatternStamp(vecGrey.data(), nWidth, nHeight, nWidth, nullptr, nullptr));
}

TEST(SimPatternTest, StampSurvivesH264AndScaling)
{
    const int nWidth = 1280, nHeight = 720, nFrames = 12;
    std::string strDir = MakeTempDir();
    ASSERT_FALSE(strDir.empty());
    std::string strRaw = strDir + "/in.nv12", strCoded = strDir + "/out.ts", strBack = strDir + "/back.nv12";
    {
        std::ofstream raw(strRaw, std::ios::binary);
        std::vector<uint8_t> vecPicture(static_cast<size_t>(nWidth) * nHeight * 3 / 2);
        SIM_PATTERN_STATE state;
        ResetSimPatternState(&state);
        for (int i = 0; i < nFrames; ++i) {
            DrawSimPatternFrame(vecPicture.data(), nWidth, nHeight, 3, 1000 + i, false, &state);
            raw.write(reinterpret_cast<const char *>(vecPicture.data()), static_cast<std::streamsize>(vecPicture.size()));
        }
    }
    std::string strEncode = "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 1280x720 -r 25 -i " + strRaw +
                            " -c:v libx264 -preset ultrafast -b:v 800k " + strCoded;
    ASSERT_EQ(std::system(strEncode.c_str()), 0);
    std::string strDecode = "ffmpeg -v error -y -i " + strCoded + " -vf scale=640:360 -f rawvideo -pix_fmt nv12 " + strBack;
    ASSERT_EQ(std::system(strDecode.c_str()), 0);

    std::ifstream back(strBack, std::ios::binary);
    std::vector<uint8_t> vecSmall(640 * 360 * 3 / 2);
    std::vector<uint32_t> vecRead;
    while (back.read(reinterpret_cast<char *>(vecSmall.data()), static_cast<std::streamsize>(vecSmall.size()))) {
        int nChannel = -1;
        uint32_t nFrame = 0;
        ASSERT_TRUE(ReadSimPatternStamp(vecSmall.data(), 640, 360, 640, &nChannel, &nFrame));
        EXPECT_EQ(nChannel, 3);
        vecRead.push_back(nFrame);
    }
    ASSERT_EQ(vecRead.size(), static_cast<size_t>(nFrames));
    for (int i = 0; i < nFrames; ++i) {
        EXPECT_EQ(vecRead[i], static_cast<uint32_t>(1000 + i));
    }
    std::error_code error;
    std::filesystem::remove_all(strDir, error);
}

TEST(SimPatternTest, EachChannelHasItsOwnTone)
{
    for (int nChannel = 0; nChannel < 8; ++nChannel) {
        std::vector<int16_t> vecPCM(2 * 4096);
        WriteSimToneBlock(vecPCM.data(), nChannel, 12345, 4096);
        double dOwn = GetToneStrength(vecPCM, GetSimToneFrequency(nChannel));
        for (int nOther = 0; nOther < 8; ++nOther) {
            if (nOther != nChannel) {
                EXPECT_GT(dOwn, 100 * GetToneStrength(vecPCM, GetSimToneFrequency(nOther))) << nChannel << " " << nOther;
            }
        }
    }
}

TEST(SimPatternTest, ToneIsContinuousAcrossBlocks)
{
    std::vector<int16_t> vecWhole(2 * 2048), vecFirst(2 * 1024), vecSecond(2 * 1024);
    WriteSimToneBlock(vecWhole.data(), 6, 0, 2048);
    WriteSimToneBlock(vecFirst.data(), 6, 0, 1024);
    WriteSimToneBlock(vecSecond.data(), 6, 1024, 1024);
    EXPECT_TRUE(std::equal(vecFirst.begin(), vecFirst.end(), vecWhole.begin()));
    EXPECT_TRUE(std::equal(vecSecond.begin(), vecSecond.end(), vecWhole.begin() + 2048));
}
