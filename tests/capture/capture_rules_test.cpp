// Table tests of the hand-out rules and rate queries of a video input:
// signal code x channel input format x output format x global resolution.
#include "capture/capture_rules.h"

#include <gtest/gtest.h>

namespace {

// Short names keep each table row on one line.
const CAPTURE_PICTURE LIVE = CAPTURE_PICTURE_LIVE;
const CAPTURE_PICTURE NS1280 = CAPTURE_PICTURE_NO_SIGNAL_1280;
const CAPTURE_PICTURE NS1920 = CAPTURE_PICTURE_NO_SIGNAL_1920;
const CAPTURE_PICTURE UM1280 = CAPTURE_PICTURE_UNMATCHED_1280;
const CAPTURE_PICTURE UM1920 = CAPTURE_PICTURE_UNMATCHED_1920;

// nCode is the signal code, f the channel input format, o the output format and r the global
// resolution; the last three fields are the expected encoder picture, preview picture and preview
// format.
struct tagPictureCase {
    int32_t nCode;
    uint32_t f, o;
    int r;
    CAPTURE_PICTURE enuEncoder;
    CAPTURE_PICTURE enuPreview;
    INPUT_VIDEO_FORMAT enuPreviewFormat;
};

// A live picture appears only when the code matches the input format, codes 2 and 6 with f 0 and
// codes 3 and 7 with f 1; input format 2 never gives one. With code 0, the no-signal picture takes
// its size from f.
const tagPictureCase s_PictureCases[] = {
    // 1080i at 60 and 50 Hz
    {2, 0, 0, 0, LIVE, LIVE, INPUT_1080I_50_60},
    {6, 0, 1, 0, LIVE, LIVE, INPUT_1080I_50_60},
    {6, 1, 0, 0, UM1920, UM1920, INPUT_1080I_50_60},
    {2, 1, 1, 2, UM1920, UM1280, INPUT_720P_50_60},
    {6, 2, 0, 1, UM1920, UM1920, INPUT_1080I_50_60},
    // 720p at 60 and 50 Hz
    {3, 1, 0, 0, LIVE, LIVE, INPUT_720P_50_60},
    {7, 1, 1, 2, LIVE, LIVE, INPUT_720P_50_60},
    {3, 1, 2, 0, UM1280, UM1280, INPUT_720P_50_60},
    {7, 0, 0, 0, UM1280, UM1280, INPUT_720P_50_60},
    {3, 0, 1, 1, UM1280, UM1920, INPUT_1080I_50_60},
    {7, 2, 0, 2, UM1280, UM1280, INPUT_720P_50_60},
    // any other code, -1 (nothing yet) included
    {-1, 0, 0, 0, UM1920, UM1920, INPUT_1080I_50_60},
    {-1, 1, 0, 0, UM1280, UM1280, INPUT_720P_50_60},
    {1, 0, 1, 2, UM1920, UM1920, INPUT_1080I_50_60},
    {4, 1, 1, 1, UM1280, UM1280, INPUT_720P_50_60},
    {5, 2, 0, 0, UM1280, UM1280, INPUT_720P_50_60},
    // no signal
    {0, 0, 0, 0, NS1920, NS1920, INPUT_1080I_50_60},
    {0, 1, 0, 1, NS1280, NS1280, INPUT_720P_50_60},
    {0, 1, 1, 2, NS1280, NS1280, INPUT_720P_50_60},
    {0, 2, 0, 0, UM1280, UM1280, INPUT_720P_50_60},
};

} // namespace

TEST(CaptureRulesTest, PictureChoiceForEncoderAndPreview)
{
    for (const tagPictureCase &c : s_PictureCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.nCode << " f " << c.f << " o " << c.o << " r " << c.r);
        // The same row is tried once for the encoder (false) and once for the preview (true).
        EXPECT_EQ(ChooseCapturePicture(false, c.nCode, c.f, c.o, c.r), c.enuEncoder);
        CAPTURE_PICTURE enuPreview = ChooseCapturePicture(true, c.nCode, c.f, c.o, c.r);
        EXPECT_EQ(enuPreview, c.enuPreview);
        EXPECT_EQ(GetCapturePictureFormat(enuPreview, c.nCode), c.enuPreviewFormat);
    }
}

TEST(CaptureRulesTest, EncoderPictureAlwaysHasTheReportedSize)
{
    // Sweeps codes -1 to 8 and every f and o from 0 to 2 at resolution 0. The encoder picture's
    // size must agree with IsOutputSize1920 for the same code and f.
    for (int32_t nCode = -1; nCode <= 8; ++nCode) {
        for (uint32_t f = 0; f <= 2; ++f) {
            for (uint32_t o = 0; o <= 2; ++o) {
                CAPTURE_PICTURE enuPicture = ChooseCapturePicture(false, nCode, f, o, 0);
                bool b1920 = GetCapturePictureFormat(enuPicture, nCode) == INPUT_1080I_50_60;
                EXPECT_EQ(b1920, IsOutputSize1920(nCode, f)) << nCode << " " << f << " " << o;
            }
        }
    }
}

TEST(CaptureRulesTest, RateQueries)
{
    struct tagCase {
        int32_t nCode;
        uint32_t f, o;
        int nInput, nOutput;
        bool bHalve;
    } cases[] = {
        {3, 1, 0, 60, 30, true},  {3, 1, 1, 60, 60, false}, {3, 1, 2, 60, 25, false}, {7, 1, 0, 50, 25, true},
        {7, 1, 1, 50, 50, false}, {2, 0, 0, 30, 30, false}, {2, 0, 1, 30, 60, false}, {6, 0, 0, 25, 25, false},
        {6, 0, 1, 25, 50, false}, {6, 0, 2, 25, 25, false}, {0, 1, 0, 25, 25, true},  {0, 0, 0, 25, 25, false},
        {0, 1, 1, 25, 25, false}, {-1, 1, 0, 25, 25, false}, {5, 1, 0, 25, 25, false},
    };
    for (const tagCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.nCode << " f " << c.f << " o " << c.o);
        EXPECT_EQ(GetInputFrameRate(c.nCode), c.nInput);
        EXPECT_EQ(GetOutputFrameRate(c.nCode, c.o), c.nOutput);
        EXPECT_EQ(IsHalveRate(c.nCode, c.f, c.o), c.bHalve);
    }
    // Codes -1, 0, 2, 3, 6 and 7 are valid and the ones around them are not.
    for (int32_t nCode : {-1, 0, 2, 3, 6, 7}) {
        EXPECT_TRUE(IsValidSignalCode(nCode)) << nCode;
    }
    for (int32_t nCode : {-2, 1, 4, 5, 8}) {
        EXPECT_FALSE(IsValidSignalCode(nCode)) << nCode;
    }
}
