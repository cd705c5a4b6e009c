// The encoded streams as a player sees them: written to a file and read back
// with ffprobe.
#include "audio_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

// Runs a command and returns what it wrote to standard output; its standard
// error goes to a file whose text lands in strErrors.
std::string RunCommand(const std::string &strCommand, const std::string &strErrorFile, std::string &strErrors)
{
    std::string strOutput;
    // The shell redirection sends the command's standard error to strErrorFile, so only standard
    // output comes through the pipe; the file is read only after pclose, once the command has
    // ended.
    FILE *pPipe = popen((strCommand + " 2>" + strErrorFile).c_str(), "r");
    // When popen fails, the output comes back empty and strErrors keeps whatever it held before.
    if (nullptr == pPipe)
        return strOutput;
    char szLine[512];
    // fgets takes at most 511 characters at a time; a longer line arrives in pieces but is still
    // appended whole.
    while (nullptr != fgets(szLine, sizeof(szLine), pPipe))
        strOutput += szLine;
    pclose(pPipe);
    std::ifstream errors(strErrorFile);
    strErrors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    return strOutput;
}

// key=value lines of ffprobe's default writer without section wrappers.
std::map<std::string, std::string> ParseKeyValues(const std::string &strText)
{
    std::map<std::string, std::string> mapValues;
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (std::string::npos == nEnd)
            nEnd = strText.size();
        const std::string strLine = strText.substr(nStart, nEnd - nStart);
        const size_t nEqual = strLine.find('=');
        // Lines without '=' are skipped, and a later line with a key already seen does not replace
        // the first value.
        if (std::string::npos != nEqual && !mapValues.count(strLine.substr(0, nEqual)))
            mapValues[strLine.substr(0, nEqual)] = strLine.substr(nEqual + 1);
        // On a last line without a newline, nEnd is the text's size, so nStart passes the end and
        // the loop stops.
        nStart = nEnd + 1;
    }
    return mapValues;
}

// One codec case: lSampleRate sets the capture the rig simulates, lOutputSampleRate the rate
// ffprobe must report, and lBitRate the expected bits per second.
struct tagOutputCase {
    const char *pszName;
    bool bAAC;
    QUALITY_ID enuQuality;
    ULONG lGapUs;
    ULONG lSampleRate;      // of the capture
    ULONG lOutputSampleRate; // of the stream
    const char *pszCodec;
    long lBitRate;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const tagOutputCase &c, std::ostream *pStream)
{
    *pStream << c.pszName;
}

class CAudioEncoderOutputTest : public CAudioEncoderTest, public ::testing::WithParamInterface<tagOutputCase>
{
};

TEST_P(CAudioEncoderOutputTest, FfprobeDecodesTheStreamAtTheSetRate)
{
    const tagOutputCase &c = GetParam();
    SetAACSetting(c.bAAC);
    CEncoderRig rig(double(c.lSampleRate));
    rig.Start(c.enuQuality, 7, 20000000);
    // The encoder starts at 48 kHz; a 44.1 kHz input takes ten blocks to be recognised.
    while (rig.m_encoder.GetSampleRate() != c.lSampleRate) {
        rig.Feed(c.lGapUs);
        ASSERT_LT(rig.m_lTimeUs, 21000000u) << "sample rate not recognised";
    }
    // Drops what was encoded before the rate was recognised, so the file holds only frames at the
    // rate under test.
    rig.Samples().clear();
    // For example, 4 * 48000 / 1024 gives 187 blocks and 4 * 44100 / 1024 gives 172.
    const int nBlocks = int(4 * c.lSampleRate / 1024); // four seconds
    rig.Feed(c.lGapUs, nBlocks);
    const std::vector<tagCollectedSample> &vecSamples = rig.Samples();
    ASSERT_GT(vecSamples.size(), size_t(nBlocks) * 8 / 10);

    const std::string strFile = (m_tempDir.path() + "/out." + (c.bAAC ? "aac" : "mp3")).toStdString();
    {
        // The payloads are written back to back with no container, so ffprobe reads the bare frame
        // stream.
        std::ofstream out(strFile, std::ios::binary);
        for (const tagCollectedSample &sample : vecSamples)
            out.write(reinterpret_cast<const char *>(sample.vecPayload.data()), std::streamsize(sample.vecPayload.size()));
    }

    std::string strErrors;
    const std::string strProbe = RunCommand(
        "ffprobe -v error -count_frames -select_streams a:0 -show_entries "
        "stream=codec_name,profile,sample_rate,channels,nb_read_frames:format=bit_rate,duration "
        "-of default=noprint_wrappers=1 '" + strFile + "'",
        (m_tempDir.path() + "/ffprobe.err").toStdString(), strErrors);
    // With -v error, ffprobe writes only errors to standard error, so any text there means
    // decoding failed.
    EXPECT_EQ("", strErrors) << "the decoder reported errors";
    std::map<std::string, std::string> mapProbe = ParseKeyValues(strProbe);
    EXPECT_EQ(c.pszCodec, mapProbe["codec_name"]) << strProbe;
    if (c.bAAC) {
        EXPECT_EQ("LC", mapProbe["profile"]) << strProbe;
    }
    EXPECT_EQ(std::to_string(c.lOutputSampleRate), mapProbe["sample_rate"]) << strProbe;
    EXPECT_EQ("2", mapProbe["channels"]) << strProbe;
    // -count_frames makes nb_read_frames the count of decoded frames, which must be at least one
    // per collected sample.
    EXPECT_GE(std::atol(mapProbe["nb_read_frames"].c_str()), long(vecSamples.size())) << strProbe;

    // Bit rate of the stream: its bytes over its decoded duration.
    ULONG lBytes = 0;
    for (const tagCollectedSample &sample : vecSamples)
        lBytes += sample.vecPayload.size();
    // A missing duration parses as 0, which the assertion below rejects before it can be divided
    // by.
    const double dDuration = std::atof(mapProbe["duration"].c_str());
    ASSERT_GT(dDuration, 3.0) << strProbe;
    // For example, 64000 bytes over 4 s is 128000 bit/s; the 15% tolerance allows 19200 bit/s
    // either way.
    const double dBitRate = double(lBytes) * 8.0 / dDuration;
    EXPECT_NEAR(double(c.lBitRate), dBitRate, 0.15 * double(c.lBitRate)) << strProbe;
    const double dProbedBitRate = std::atof(mapProbe["bit_rate"].c_str());
    EXPECT_NEAR(double(c.lBitRate), dProbedBitRate, 0.15 * double(c.lBitRate)) << strProbe;
}

// The name generator gives each instance its pszName as the test name.
INSTANTIATE_TEST_SUITE_P(
    Codecs, CAudioEncoderOutputTest,
    ::testing::Values(tagOutputCase{"Aac48kExcellent", true, EXCELLENT, GAP_48000_US, 48000, 48000, "aac", 128000},
                      tagOutputCase{"Aac44kMobile", true, MOBILE, GAP_44100_US, 44100, 44100, "aac", 64000},
                      tagOutputCase{"Aac44kSuper", true, SUPER, GAP_44100_US, 44100, 44100, "aac", 128000},
                      tagOutputCase{"Mp348k", false, EXCELLENT, GAP_48000_US, 48000, 48000, "mp3", 128000},
                      // LAME resamples a 44.1 kHz capture to the 48 kHz stream rate.
                      tagOutputCase{"Mp344kCapture", false, POOR, GAP_44100_US, 44100, 48000, "mp3", 128000}),
    [](const ::testing::TestParamInfo<tagOutputCase> &info) { return std::string(info.param.pszName); });

} // namespace
