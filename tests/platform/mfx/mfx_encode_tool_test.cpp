// mfx_encode end to end: streams made through the public interface, decoded
// and measured with ffprobe.
#include "mfx_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Probe fills this from two ffprobe runs: the stream entries from the first, and nFrames and
// vecKeyFrames from the second. A field stays zero or empty when ffprobe prints nothing for it.
struct tagProbe {
    int nWidth = 0;
    int nHeight = 0;
    std::string strFrameRate;
    std::string strProfile;
    int nLevel = 0;
    std::vector<int> vecKeyFrames; // indexes of key frames in decode output order
    int nFrames = 0;
};

// Every helper here works inside one scratch directory. Encode writes the stream, its .csv side
// file and err.txt there, and Probe, RateKbps, Samples and ErrorText find them again by name.
class CMfxEncodeToolTest : public ::testing::Test
{
protected:
    // Runs the tool; stderr goes to err.txt in the scratch directory.
    int Encode(const std::string &strArgs, const std::string &strOutput, const std::string &strEnv = "")
    {
        // strEnv goes in front of the tool, so a VAR=value setting applies only to this one
        // command. MFX_ENCODE_TOOL is a string literal macro and joins the literal next to it at
        // compile time. The CSV always lands at <output>.csv, which Samples relies on.
        std::string strCommand = strEnv + " " MFX_ENCODE_TOOL " --output " + m_Dir.Path(strOutput) + " --csv " +
                                 m_Dir.Path(strOutput + ".csv") + " " + strArgs + " 2>" + m_Dir.Path("err.txt");
        // nullptr throws the tool's stdout away. The result is the tool's exit status, or -1 if it
        // did not exit normally.
        return RunCommand(strCommand, nullptr);
    }

    // If err.txt was never written, the file does not open and the returned text is empty.
    std::string ErrorText()
    {
        std::ifstream file(m_Dir.Path("err.txt"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    tagProbe Probe(const std::string &strFile)
    {
        tagProbe probe;
        std::string strOut;
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate,profile,level "
                   "-of default=nw=1 " + m_Dir.Path(strFile),
                   &strOut);
        std::istringstream lines(strOut);
        std::string strLine;
        while (std::getline(lines, strLine)) {
            // A line without '=' gives npos. The key is then the whole line, and substr(npos + 1)
            // wraps to substr(0), which is the whole line too, so such a line matches no key.
            size_t nEq = strLine.find('=');
            std::string strKey = strLine.substr(0, nEq), strValue = strLine.substr(nEq + 1);
            // std::stoi throws on a value that is not a number, and that fails the test. The
            // profile stays a string because the tests compare it with names such as High and
            // Main.
            if (strKey == "width")
                probe.nWidth = std::stoi(strValue);
            else if (strKey == "height")
                probe.nHeight = std::stoi(strValue);
            else if (strKey == "r_frame_rate")
                probe.strFrameRate = strValue;
            else if (strKey == "profile")
                probe.strProfile = strValue;
            else if (strKey == "level")
                probe.nLevel = std::stoi(strValue);
        }
        // The second run appends to strOut, so strOut must be cleared first or the stream lines
        // would be read again as frames.
        strOut.clear();
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + m_Dir.Path(strFile),
                   &strOut);
        std::istringstream frames(strOut);
        while (std::getline(frames, strLine)) {
            if (strLine.empty())
                continue;
            if (strLine[0] == '1')
                probe.vecKeyFrames.push_back(probe.nFrames);
            ++probe.nFrames;
        }
        return probe;
    }

    // Average rate of the stream in kbit/s for its frame count at nFps.
    double RateKbps(const std::string &strFile, int nFrames, double dFps)
    {
        // Opening at the end makes tellg the size in bytes. For example, 1,250,000 bytes for 250
        // frames at 25 fps is 10 s, and 1,250,000*8/10/1000 = 1000 kbit/s.
        std::ifstream file(m_Dir.Path(strFile), std::ios::binary | std::ios::ate);
        return static_cast<double>(file.tellg()) * 8.0 / (nFrames / dFps) / 1000.0;
    }

    // CSV rows: pts, dts, frame type, size.
    std::vector<std::vector<long long>> Samples(const std::string &strFile)
    {
        // Each row holds one CSV line's numbers in column order, and callers index columns 0 to 3
        // as pts, dts, frame type and size. A field that is not a number makes stoll throw.
        std::vector<std::vector<long long>> rows;
        std::ifstream file(m_Dir.Path(strFile + ".csv"));
        std::string strLine;
        // The first line is the column header and is not parsed.
        std::getline(file, strLine); // header
        while (std::getline(file, strLine)) {
            std::vector<long long> row;
            std::istringstream fields(strLine);
            std::string strField;
            while (std::getline(fields, strField, ','))
                row.push_back(std::stoll(strField));
            rows.push_back(row);
        }
        return rows;
    }

    // gtest builds a new fixture for each test, so every test gets a fresh directory.
    CScratchDir m_Dir;
};

struct tagSizeCase {
    const char *pszCodec;
    int nWidth;
    int nHeight;
};

class CMfxQualitySizeTest : public CMfxEncodeToolTest, public ::testing::WithParamInterface<tagSizeCase>
{
};

// Every quality level's picture size comes out as it went in.
TEST_P(CMfxQualitySizeTest, KeepsThePictureSize)
{
    const tagSizeCase &c = GetParam();
    std::string strSize = std::to_string(c.nWidth) + "x" + std::to_string(c.nHeight);
    // On failure the report shows the tool's stderr; three frames are enough to check the picture
    // size.
    ASSERT_EQ(Encode(std::string("--codec ") + c.pszCodec + " --size " + strSize + " --frames 3 --kbps 4000", "s.es"), 0)
        << ErrorText();
    tagProbe probe = Probe("s.es");
    EXPECT_EQ(probe.nWidth, c.nWidth);
    EXPECT_EQ(probe.nHeight, c.nHeight);
    EXPECT_EQ(probe.nFrames, 3);
}

// The lambda names each case codec_WxH, e.g. h264_1920x1080. The same codec and size twice would
// give two tests the same name.
INSTANTIATE_TEST_SUITE_P(Levels, CMfxQualitySizeTest,
                         ::testing::Values(tagSizeCase{"h264", 1920, 1080}, tagSizeCase{"h265", 1920, 1080},
                                           tagSizeCase{"h264", 1440, 1080}, tagSizeCase{"h264", 1280, 720},
                                           tagSizeCase{"h265", 1120, 630}, tagSizeCase{"h264", 960, 540},
                                           tagSizeCase{"h265", 800, 468}, tagSizeCase{"h264", 480, 272}),
                         [](const ::testing::TestParamInfo<tagSizeCase> &info) {
                             return std::string(info.param.pszCodec) + "_" + std::to_string(info.param.nWidth) + "x" +
                                    std::to_string(info.param.nHeight);
                         });

// nKbps is the target passed as --kbps, dTolerance is the allowed fraction of it, and nGop is both
// the --gop value and the expected spacing of key frames.
struct tagStreamCase {
    const char *pszName;
    const char *pszArgs;
    const char *pszProfile;
    int nLevel; // as ffprobe tells it (H.264: 31 for 3.1; H.265: 93 for 3.1)
    int nKbps;
    double dTolerance;
    int nGop;
};

class CMfxStreamTest : public CMfxEncodeToolTest, public ::testing::WithParamInterface<tagStreamCase>
{
};

// Ten seconds at 25 frames per second: size, rate, profile, GOP and time stamps.
TEST_P(CMfxStreamTest, HoldsRateGopAndTimeStamps)
{
    const tagStreamCase &c = GetParam();
    // 250 frames at 25 fps make ten seconds, the length RateKbps divides by below.
    ASSERT_EQ(Encode(std::string(c.pszArgs) + " --frames 250 --fps 25 --kbps " + std::to_string(c.nKbps) +
                         " --gop " + std::to_string(c.nGop),
                     "c.es"),
              0)
        << ErrorText();
    tagProbe probe = Probe("c.es");
    EXPECT_EQ(probe.strFrameRate, "25/1");
    EXPECT_EQ(probe.strProfile, c.pszProfile);
    EXPECT_EQ(probe.nLevel, c.nLevel);
    EXPECT_EQ(probe.nFrames, 250);
    // Key frames must fall exactly on multiples of nGop: 50 gives {0,50,100,150,200} and 25 gives
    // ten indexes from 0 to 225. A key frame anywhere else, or a missing one, fails.
    std::vector<int> vecExpected;
    for (int i = 0; i < 250; i += c.nGop)
        vecExpected.push_back(i);
    EXPECT_EQ(probe.vecKeyFrames, vecExpected);
    // The tolerance is relative: 1000 kbit/s at 0.05 accepts 950 to 1050.
    EXPECT_NEAR(RateKbps("c.es", 250, 25.0), c.nKbps, c.nKbps * c.dTolerance);

    std::vector<std::vector<long long>> rows = Samples("c.es");
    ASSERT_EQ(rows.size(), 250u);
    // Column 2 is the frame type; the message names 0xC1 as IDR.
    EXPECT_EQ(rows[0][2], 0xC1) << "first sample IDR";
    // Every sample's dts must be at most its pts, and dts must never decrease from one sample to
    // the next. Equal dts values pass.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_LE(rows[i][1], rows[i][0]) << "dts above pts at " << i;
        if (i > 0) {
            EXPECT_GE(rows[i][1], rows[i - 1][1]) << "dts backwards at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CMfxStreamTest,
    ::testing::Values(
        tagStreamCase{"H264Cbr", "--codec h264 --rc 1 --buffer-kb 100 --profile 100 --level 41 --refdist 3", "High",
                      41, 1000, 0.05, 50},
        tagStreamCase{"H264CbrMain", "--codec h264 --rc 1 --profile 77 --level 31 --refdist 1", "Main", 31, 600, 0.05,
                      25},
        tagStreamCase{"H265LookAheadCbr",
                      "--codec h265 --rc 12 --marker cbr --lookahead 10 --idr-interval 1 --profile 1 --level 41",
                      "Main", 123, 800, 0.15, 50}),
    [](const ::testing::TestParamInfo<tagStreamCase> &info) { return std::string(info.param.pszName); });

// A QP offset of +6 on a quality-driven stream cuts its rate by at least a quarter.
TEST_F(CMfxEncodeToolTest, QpOffsetLowersTheRate)
{
    // Both runs share these arguments so that only --qp-offset differs. No --fps is passed, yet
    // RateKbps below computes at 25 fps.
    const std::string strArgs = "--codec h264 --rc 11 --icq 24 --winbrc 30:4500 --frames 250 --gop 50";
    ASSERT_EQ(Encode(strArgs, "base.es"), 0) << ErrorText();
    ASSERT_EQ(Encode(strArgs + " --qp-offset 6@0", "offset.es"), 0) << ErrorText();
    double dBase = RateKbps("base.es", 250, 25.0);
    double dOffset = RateKbps("offset.es", 250, 25.0);
    // For example, a base of 2000 kbit/s requires the offset stream to come in at 1500 or less.
    EXPECT_LE(dOffset, 0.75 * dBase) << dBase << " -> " << dOffset;
}

// Method 12 with the quality-driven marker keeps quality but stays under its
// rate; the same stream with a cap far above its need shows that the cap acts.
TEST_F(CMfxEncodeToolTest, CappedMarkerHoldsTheRateCap)
{
    const std::string strArgs = "--codec h265 --rc 12 --marker capped --lookahead 5 --frames 125 --gop 25";
    ASSERT_EQ(Encode(strArgs + " --kbps 300", "capped.es"), 0) << ErrorText();
    ASSERT_EQ(Encode(strArgs + " --kbps 30000", "free.es"), 0) << ErrorText();
    double dCapped = RateKbps("capped.es", 125, 25.0);
    double dFree = RateKbps("free.es", 125, 25.0);
    // The capped stream may reach at most 15% over 300 kbit/s, that is 345.
    EXPECT_LE(dCapped, 300 * 1.15);
    // The uncapped run must come in above twice the capped rate; otherwise the first check could
    // pass only because the content needs little.
    EXPECT_GT(dFree, 2 * dCapped) << "the pattern needs more than the cap";
}

// Look-ahead ICQ at a high quality stays under its sliding-window cap in
// every window of 30 frames, key frames included.
TEST_F(CMfxEncodeToolTest, LookAheadIcqStaysUnderTheWindowCap)
{
    ASSERT_EQ(Encode("--codec h264 --rc 11 --icq 12 --winbrc 30:800 --frames 250 --gop 25", "window.es"), 0)
        << ErrorText();
    std::vector<std::vector<long long>> rows = Samples("window.es");
    ASSERT_EQ(rows.size(), 250u);
    // nWindowBytes is the byte sum of the last 30 samples at most. Each step adds frame i and,
    // from i = 30 on, takes away frame i-30. The first 29 windows hold fewer frames.
    long long nWindowBytes = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        nWindowBytes += rows[i][3];
        if (i >= 30)
            nWindowBytes -= rows[i - 30][3];
        // 30 frames at 25 fps last 1.2 s. For example, 120,000 bytes in a window give
        // 120,000*8/1.2/1000 = 800 kbit/s, exactly at the cap.
        EXPECT_LE(nWindowBytes * 8.0 / (30 / 25.0) / 1000.0, 800.0) << "window ending at frame " << i;
    }
    // Without --winbrc the same quality must go above 1600 kbit/s, twice the cap. This shows the
    // window check above really holds the rate down.
    ASSERT_EQ(Encode("--codec h264 --rc 11 --icq 12 --frames 125 --gop 25", "nowindow.es"), 0) << ErrorText();
    EXPECT_GT(RateKbps("nowindow.es", 125, 25.0), 1600) << "the quality alone needs more than the cap";
}

// A raw NV12 file goes through as it is, and its end ends the stream.
TEST_F(CMfxEncodeToolTest, EncodesARawFileUntilItEnds)
{
    // An NV12 frame here is 128*72 = 9216 luma bytes followed by 4608 interleaved chroma bytes,
    // 13,824 bytes in all.
    const int nWidth = 128, nHeight = 72, nFrames = 4;
    {
        // The inner scope closes the file before the tool runs, so all four frames are on disk.
        std::ofstream raw(m_Dir.Path("in.nv12"), std::ios::binary);
        // Flat grey luma and neutral chroma come through lossy coding almost unchanged, so the
        // decoded bytes can be compared within 3.
        std::string strLuma(nWidth * nHeight, static_cast<char>(180));
        std::string strChroma(nWidth * nHeight / 2, static_cast<char>(128));
        for (int i = 0; i < nFrames; ++i)
            raw << strLuma << strChroma;
    }
    // --frames 10 asks for more than the file holds, so the stream has to end after the fourth
    // frame, when the input runs out.
    ASSERT_EQ(Encode("--input " + m_Dir.Path("in.nv12") + " --size 128x72 --frames 10 --rc 3", "raw.es"), 0)
        << ErrorText();
    std::string strDecoded;
    ASSERT_EQ(RunCommand("ffmpeg -v error -i " + m_Dir.Path("raw.es") + " -f rawvideo -pix_fmt nv12 -", &strDecoded), 0);
    // Four frames of 13,824 bytes must decode to 55,296 bytes; one frame more or less changes the
    // size.
    ASSERT_EQ(strDecoded.size(), static_cast<size_t>(nWidth * nHeight * 3 / 2 * nFrames));
    // Every 997th byte is checked. Its offset within a frame tells whether it is luma (below 9216)
    // or chroma.
    for (size_t i = 0; i < strDecoded.size(); i += 997) {
        bool bLuma = (i % (nWidth * nHeight * 3 / 2)) < static_cast<size_t>(nWidth * nHeight);
        EXPECT_NEAR(static_cast<unsigned char>(strDecoded[i]), bLuma ? 180 : 128, 3) << i;
    }
}

TEST_F(CMfxEncodeToolTest, ForcedHardwareFailsWithTheErrorLine)
{
    // The tool must exit with 1 when the environment setting here makes opening the session fail.
    EXPECT_EQ(Encode("--frames 3", "hw.es", "KORVANE_MFX=hw"), 1);
    // The line must have a newline on both sides, so it cannot be the first line of stderr. The
    // source line number may be any digits.
    std::regex line("\\n\\[ERROR\\], sts=MFX_ERR_UNSUPPORTED\\(-3\\), OpenSession, MFXInitEx failed at "
                    "encode_tool\\.cpp:[0-9]+\\n");
    EXPECT_TRUE(std::regex_search(ErrorText(), line)) << ErrorText();
}

// pszRule is passed as it is in the environment variable; pszLine is the text stderr must contain.
struct tagFaultCase {
    const char *pszName;
    const char *pszRule;
    const char *pszLine;
};

class CMfxFaultToolTest : public CMfxEncodeToolTest, public ::testing::WithParamInterface<tagFaultCase>
{
};

// Faults injected from the environment reach the caller as the API defines.
TEST_P(CMfxFaultToolTest, ReachesTheCaller)
{
    // A rule gives a function, a call number and a status, the same three values MfxFaultSet
    // takes. For example, DeviceLost makes EncodeFrameAsync return -13 at call 5, well within the
    // 20 frames asked for.
    EXPECT_EQ(Encode("--frames 20", "f.es", std::string("KORVANE_MFX_FAULT=") + GetParam().pszRule), 1);
    // find needs pszLine only as a substring, so the DeviceFailed case checks just the status and
    // the function name.
    EXPECT_NE(ErrorText().find(GetParam().pszLine), std::string::npos) << ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CMfxFaultToolTest,
    ::testing::Values(tagFaultCase{"DeviceLost", "MFXVideoENCODE_EncodeFrameAsync:5:-13",
                                   "[ERROR], sts=MFX_ERR_DEVICE_LOST(-13), Encode, m_pmfxENC->EncodeFrameAsync failed"},
                      tagFaultCase{"GpuHang", "MFXVideoCORE_SyncOperation:1:-21",
                                   "[ERROR], sts=MFX_ERR_GPU_HANG(-21), WriteFrame, SyncOperation failed"},
                      tagFaultCase{"DeviceFailed", "MFXVideoENCODE_EncodeFrameAsync:2:-17",
                                   "[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), Encode"}),
    [](const ::testing::TestParamInfo<tagFaultCase> &info) { return std::string(info.param.pszName); });

} // namespace
