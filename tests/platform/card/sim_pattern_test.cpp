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

// Creates a fresh private directory from the template; returns an empty string when mkdtemp fails,
// which the caller asserts against.
std::string MakeTempDir()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array, not
    // a string literal.
    char szTemplate[] = "/tmp/korvane_sim_pattern_XXXXXX";
    const char *pDir = mkdtemp(szTemplate);
    return pDir != nullptr ? pDir : "";
}

// Strength of one frequency in a block (Goertzel).
double GetToneStrength(const std::vector<int16_t> &vecPCM, double dFrequency)
{
    // Goertzel coefficient 2·cos(2πf/fs) at a 48000 Hz sample rate; the loop then steps by two,
    // reading only the first sample of each interleaved pair.
    double dCoeff = 2 * std::cos(2 * M_PI * dFrequency / 48000);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < vecPCM.size(); i += 2) {
        double s0 = vecPCM[i] + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude of the frequency bin after the last sample; it is not normalised, so
    // callers compare strengths of one block against each other only.
    return s1 * s1 + s2 * s2 - dCoeff * s1 * s2;
}

} // namespace

// For both picture sizes, a drawn stamp must read back with its channel and frame number,
// including 0 and the largest 32-bit value.
TEST(SimPatternTest, StampReadsBackFromRawPicturesOfBothSizes)
{
    for (int nWidth : {1920, 1280}) {
        int nHeight = nWidth == 1920 ? 1080 : 720;
        // NV12 layout: a full-size luma plane followed by a half-height interleaved chroma plane,
        // e.g. 1280×720 gives 921,600 + 460,800 = 1,382,400 bytes.
        std::vector<uint8_t> vecPicture(static_cast<size_t>(nWidth) * nHeight * 3 / 2);
        SIM_PATTERN_STATE state;
        ResetSimPatternState(&state);
        // 0x12345678 and 0xFFFFFFFF exercise every bit of the counter; one state object is reused
        // across frames.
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

// The chroma plane as drawn: outside the stamp band every pair carries the
// channel's tint, inside it neutral grey; a flat picture is its colour in
// every pair; with an odd width the last byte of a row is left alone.
TEST(SimPatternTest, ChromaPlaneCarriesTheTintAndTheFlatColour)
{
    // 97×50 adds an odd width, where a chroma row ends with an unpaired byte.
    const int aSize[][2] = {{1920, 1080}, {1280, 720}, {97, 50}};
    for (const int *pSize : aSize) {
        const int nWidth = pSize[0], nHeight = pSize[1];
        SCOPED_TRACE(testing::Message() << nWidth << "x" << nHeight);
        const size_t nLuma = static_cast<size_t>(nWidth) * nHeight;
        std::vector<uint8_t> vecTints;
        for (int nChannel : {0, 3}) {
            // Filled with 7 so that any byte the drawing leaves untouched can be recognised.
            std::vector<uint8_t> vecPicture(nLuma * 3 / 2, 7);
            SIM_PATTERN_STATE state;
            ResetSimPatternState(&state);
            DrawSimPatternFrame(vecPicture.data(), nWidth, nHeight, nChannel, 9, false, &state);
            const uint8_t *pUV = vecPicture.data() + nLuma;
            // The tint is taken from the first pair of chroma row 0, which the test treats as
            // lying outside the stamp band.
            const uint8_t abyTint[2] = {pUV[0], pUV[1]};
            vecTints.insert(vecTints.end(), abyTint, abyTint + 2);
            int nGreyRows = 0;
            for (int y = 0; y < nHeight / 2; ++y) {
                const uint8_t *pRow = pUV + static_cast<size_t>(y) * nWidth;
                // Each row is classed by its first pair; every other pair in the row must then
                // match that class.
                const bool bGrey = pRow[0] == 128 && pRow[1] == 128;
                nGreyRows += bGrey ? 1 : 0;
                // x + 1 < nWidth stops before an unpaired last byte: with width 97 the pairs start
                // at 0..94 and byte 96 is checked separately.
                for (int x = 0; x + 1 < nWidth; x += 2) {
                    ASSERT_EQ(pRow[x], bGrey ? 128 : abyTint[0]) << "row " << y << " column " << x;
                    ASSERT_EQ(pRow[x + 1], bGrey ? 128 : abyTint[1]) << "row " << y << " column " << x;
                }
                if (nWidth % 2 != 0) {
                    ASSERT_EQ(pRow[nWidth - 1], 7) << "row " << y;
                }
            }
            EXPECT_GT(nGreyRows, 0); // the stamp band
            // The band must be present but cover fewer than half of the nHeight / 2 chroma rows.
            EXPECT_LT(nGreyRows, nHeight / 4);

            // Per the checks below, the low byte of the colour fills luma, the middle byte the
            // first chroma byte of each pair and the high byte the second.
            DrawSimFlatFrame(vecPicture.data(), nWidth, nHeight, 0x8040C0, &state);
            for (size_t i = 0; i < nLuma; ++i) {
                ASSERT_EQ(vecPicture[i], 0xC0) << "luma byte " << i;
            }
            // The flat picture's chroma is checked as one continuous run of pairs across the
            // plane, not row by row.
            for (size_t i = 0; i + 1 < nLuma / 2; i += 2) {
                ASSERT_EQ(pUV[i], 0x40) << "chroma byte " << i;
                ASSERT_EQ(pUV[i + 1], 0x80) << "chroma byte " << i;
            }
        }
        // Channels 0 and 3 must be given different tints.
        EXPECT_NE(std::vector<uint8_t>(vecTints.begin(), vecTints.begin() + 2),
                  std::vector<uint8_t>(vecTints.begin() + 2, vecTints.end()));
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
    // Inverts the luma of one counter cell: for 1280×720 that is rows 60..119 and columns
    // 533..559.
    for (int y = nTop; y < nTop + nHeight / 12; ++y) {
        for (int x = nLeft; x < nRight; ++x) {
            vecPicture[static_cast<size_t>(y) * nWidth + x] ^= 0xFF;
        }
    }
    // Null out-pointers are passed, so only the verdict is checked.
    EXPECT_FALSE(ReadSimPatternStamp(vecPicture.data(), nWidth, nHeight, nWidth, nullptr, nullptr));
    // A flat grey picture carries no stamp and must be refused too.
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
        // The inner scope closes the stream so the whole raw file is written before ffmpeg reads
        // it.
        std::ofstream raw(strRaw, std::ios::binary);
        std::vector<uint8_t> vecPicture(static_cast<size_t>(nWidth) * nHeight * 3 / 2);
        SIM_PATTERN_STATE state;
        ResetSimPatternState(&state);
        for (int i = 0; i < nFrames; ++i) {
            // Frames are numbered 1000..1011 on channel 3, giving distinct counters to check order
            // after decoding.
            DrawSimPatternFrame(vecPicture.data(), nWidth, nHeight, 3, 1000 + i, false, &state);
            raw.write(reinterpret_cast<const char *>(vecPicture.data()), static_cast<std::streamsize>(vecPicture.size()));
        }
    }
    // Encodes the raw NV12 frames at 25 frames/s with libx264 at 800 kbit/s into an MPEG-TS file.
    std::string strEncode = "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 1280x720 -r 25 -i " + strRaw +
                            " -c:v libx264 -preset ultrafast -b:v 800k " + strCoded;
    // std::system returns 0 only when the shell command exits with status 0, so a missing or
    // failing ffmpeg fails the test here.
    ASSERT_EQ(std::system(strEncode.c_str()), 0);
    // Decoding also scales to 640×360, so the stamp must be read at a size it was not drawn at.
    std::string strDecode = "ffmpeg -v error -y -i " + strCoded + " -vf scale=640:360 -f rawvideo -pix_fmt nv12 " + strBack;
    ASSERT_EQ(std::system(strDecode.c_str()), 0);

    std::ifstream back(strBack, std::ios::binary);
    // One 640×360 NV12 frame: 230,400 + 115,200 = 345,600 bytes.
    std::vector<uint8_t> vecSmall(640 * 360 * 3 / 2);
    std::vector<uint32_t> vecRead;
    // The loop stops at the first short read; a trailing partial frame is ignored.
    while (back.read(reinterpret_cast<char *>(vecSmall.data()), static_cast<std::streamsize>(vecSmall.size()))) {
        int nChannel = -1;
        uint32_t nFrame = 0;
        ASSERT_TRUE(ReadSimPatternStamp(vecSmall.data(), 640, 360, 640, &nChannel, &nFrame));
        EXPECT_EQ(nChannel, 3);
        vecRead.push_back(nFrame);
    }
    // Every encoded frame must come back, in order, with its own number.
    ASSERT_EQ(vecRead.size(), static_cast<size_t>(nFrames));
    for (int i = 0; i < nFrames; ++i) {
        EXPECT_EQ(vecRead[i], static_cast<uint32_t>(1000 + i));
    }
    // The error_code overload keeps a cleanup failure from throwing.
    std::error_code error;
    std::filesystem::remove_all(strDir, error);
}

TEST(SimPatternTest, EachChannelHasItsOwnTone)
{
    for (int nChannel = 0; nChannel < 8; ++nChannel) {
        std::vector<int16_t> vecPCM(2 * 4096);
        // 4096 stereo frames starting at an arbitrary sample index; each channel's power at its
        // own frequency must exceed any other channel's frequency by a factor of 100.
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
    // Writing samples 0..1023 and 1024..2047 as two blocks must equal one block of 0..2047, so the
    // tone depends only on the absolute sample index.
    WriteSimToneBlock(vecWhole.data(), 6, 0, 2048);
    WriteSimToneBlock(vecFirst.data(), 6, 0, 1024);
    WriteSimToneBlock(vecSecond.data(), 6, 1024, 1024);
    EXPECT_TRUE(std::equal(vecFirst.begin(), vecFirst.end(), vecWhole.begin()));
    // The second block starts 2048 int16 values in because each of the 1024 frames holds two
    // samples.
    EXPECT_TRUE(std::equal(vecSecond.begin(), vecSecond.end(), vecWhole.begin() + 2048));
}
