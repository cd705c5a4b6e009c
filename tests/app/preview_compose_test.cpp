// The preview composition on the software media runtime: the composed
// picture in the display buffer for each layout, the input surfaces, the
// waits for a free surface, the copies with pitch, the format change with its
// erasure rescale and restart, and the thread as the window runs it.
#include "preview_test_support.h"

#include "app/composite_run.h"
#include "app/global.h"
#include "app/preview_rules.h"
#include "app/stream_rect.h"
#include "capture/video_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/qt_test_application.h"

#include <QElapsedTimer>
#include <QPushButton>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Channel i's colour and picture size (1080 lines for even channels, 720 for odd).
uint8_t LevelOf(int i)
{
    // Each channel gets its own flat colour; index 2, for example, gives Y 80, U 80, V 180, so a
    // pixel tells which stream reached it.
    return static_cast<uint8_t>(40 + 20 * i);
}
uint8_t UOf(int i)
{
    return static_cast<uint8_t>(60 + 10 * i);
}
uint8_t VOf(int i)
{
    return static_cast<uint8_t>(200 - 10 * i);
}
INPUT_VIDEO_FORMAT FormatOf(int i)
{
    // Odd indexes get 720-line pictures and even ones 1080, so the grid mixes both sizes.
    return i % 2 ? INPUT_720P_50_60 : INPUT_1080I_50_60;
}

typedef struct tagYUV {
    // Plain ints, so EXPECT_EQ compares and prints numbers, not characters.
    int y, u, v;
} YUV;

YUV ColourOf(int i)
{
    return {LevelOf(i), UOf(i), VOf(i)};
}

// The values the composition must leave wherever no stream is placed.
const YUV BACKGROUND = {37, 128, 128};

void ExpectPixel(CPreviewProbe &window, int x, int y, const YUV &expected)
{
    EXPECT_EQ(window.DisplayY(x, y), expected.y) << "at " << x << "," << y;
    EXPECT_EQ(window.DisplayU(x, y), expected.u) << "at " << x << "," << y;
    EXPECT_EQ(window.DisplayV(x, y), expected.v) << "at " << x << "," << y;
}

// The composed picture: each stream where the layout puts it, the
// background around the tiles of the grid.
void ExpectComposed(CPreviewProbe &window, bool bShowOneStream, int nCurSetIndex)
{
    // Single view: four points spread over the 1280x720 picture, corners included, must all carry
    // the selected channel's colour.
    if (bShowOneStream) {
        for (const QPoint &point : {QPoint(0, 0), QPoint(640, 360), QPoint(1278, 718), QPoint(100, 600)})
            ExpectPixel(window, point.x(), point.y(), ColourOf(nCurSetIndex));
        return;
    }
    // Grid: each tile's centre and two corners carry its colour, points two pixels outside it show
    // the background, and so do three fixed points outside every tile.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        const QRect &tile = g_VecStreamRect[i];
        for (const QPoint &point : {tile.center(), tile.topLeft(), tile.bottomRight()})
            ExpectPixel(window, point.x(), point.y(), ColourOf(i));
        ExpectPixel(window, tile.left() - 2, tile.top(), BACKGROUND);
        ExpectPixel(window, tile.right() + 2, tile.bottom() + 2, BACKGROUND);
    }
    for (const QPoint &point : {QPoint(20, 20), QPoint(640, 360), QPoint(1260, 700)})
        ExpectPixel(window, point.x(), point.y(), BACKGROUND);
}

// Counts the window's repaint requests, from whichever thread they come.
class CSignalCounter
{
public:
    // The lambda has no context object, so it runs in whichever thread emits, and the count is
    // atomic for that reason.
    CSignalCounter(CProcessImage *pWindow, void (CProcessImage::*pSignal)())
    {
        m_connection = QObject::connect(pWindow, pSignal, [this] { ++m_nCount; });
    }
    // Disconnects before the counter goes away, since the lambda holds this.
    ~CSignalCounter() { QObject::disconnect(m_connection); }
    int Count() const { return m_nCount; }

private:
    QMetaObject::Connection m_connection;
    std::atomic<int> m_nCount{0};
};

// The planes of an NV12 buffer of nRows luma rows of nPitch bytes.
mfxFrameData PlanesOf(std::vector<uint8_t> &buffer, int nPitch, int nRows)
{
    // The UV plane starts right after nRows luma rows, so the buffer must hold nPitch * nRows * 3
    // / 2 bytes; for pitch 96 and 48 rows, UV starts at byte 4608.
    mfxFrameData data = {};
    data.Y = buffer.data();
    data.UV = buffer.data() + static_cast<size_t>(nPitch) * nRows;
    data.PitchLow = static_cast<mfxU16>(nPitch);
    return data;
}

mfxFrameInfo NV12Info(mfxU16 nWidth, mfxU16 nHeight, mfxU16 nCropX, mfxU16 nCropY, mfxU16 nCropW, mfxU16 nCropH)
{
    // Only format, size and crop are set; every other field is zero.
    mfxFrameInfo info = {};
    info.FourCC = MFX_FOURCC_NV12;
    info.Width = nWidth;
    info.Height = nHeight;
    info.CropX = nCropX;
    info.CropY = nCropY;
    info.CropW = nCropW;
    info.CropH = nCropH;
    return info;
}

// Polls every 5 ms until fnDone is true, or returns false once more than nTimeoutMs have passed.
bool WaitFor(const std::function<bool()> &fnDone, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!fnDone()) {
        if (timer.elapsed() > nTimeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

class CPreviewComposeTest : public CPreviewTest
{
protected:
    void SetUp() override
    {
        CPreviewTest::SetUp();
        // The window comes first; GetPreviewPictureSize gives each format's size, and one flat
        // picture per channel is built at that size.
        CreateWindow();
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
            mfxU16 nWidth = 0, nHeight = 0;
            GetPreviewPictureSize(FormatOf(i), &nWidth, &nHeight);
            m_vecPicture.push_back(FlatPicture(nWidth, nHeight, LevelOf(i), UOf(i), VOf(i)));
        }
    }

    // One cycle of eight pictures: seven partial compositions, then the
    // composed picture and one repaint request.
    void ComposeCycle(COMPOSITE_RUN *pRun)
    {
        // The counter covers exactly this cycle.
        CSignalCounter updates(m_pWindow.get(), &CProcessImage::EmitUpdate);
        for (int g = 0; g < VIDEO_DEVICE_NUM; ++g) {
            // The cursor names the stream whose picture is wanted next, and it must step up from 0
            // in order.
            ASSERT_EQ(pRun->nCursor, g);
            EXPECT_EQ(m_pWindow->ComposePicture(pRun, m_vecPicture[g].data(), m_vecPicture[g].size(), FormatOf(g)),
                      CPreviewProbe::NEXT_FETCH);
            // Only the last picture completes the composition, and it requests exactly one
            // repaint.
            EXPECT_EQ(updates.Count(), g == VIDEO_DEVICE_NUM - 1 ? 1 : 0) << "after stream " << g;
        }
        // After the last stream the cursor wraps to 0 for the next cycle.
        EXPECT_EQ(pRun->nCursor, 0);
    }

    std::vector<std::vector<uint8_t>> m_vecPicture;
};

TEST_F(CPreviewComposeTest, EveryStreamLandsWhereTheLayoutPutsIt)
{
    struct tagCase {
        bool bShowOneStream;
        int nCurSetIndex;
    } cases[] = {{false, 0}, {true, 2}, {true, 7}, {false, 7}, {true, 0}};
    // Each case opens its own session and composes one full cycle before the picture is checked.
    for (const tagCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "single " << c.bShowOneStream << " selected " << c.nCurSetIndex);
        m_pWindow->m_bShowOneStream = c.bShowOneStream;
        m_pWindow->m_nCurSetIndex = c.nCurSetIndex;
        COMPOSITE_RUN run;
        ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
        EXPECT_EQ(run.composite.NumInputStream, VIDEO_DEVICE_NUM);
        // Once the session is open, the parameters must no longer point at the extension they were
        // built with.
        EXPECT_EQ(run.params.ExtParam, nullptr) << "the extension is not left attached";
        // The input pool needs at least one surface per stream; the output pool needs at least
        // one.
        EXPECT_GE(m_pWindow->m_anSurfaceCount[0], VIDEO_DEVICE_NUM) << "one input surface per stream at least";
        EXPECT_GE(m_pWindow->m_anSurfaceCount[1], 1);
        ComposeCycle(&run);
        EXPECT_TRUE(m_pWindow->IsDisplayValid());
        ExpectComposed(*m_pWindow, c.bShowOneStream, c.nCurSetIndex);
    }
}

TEST_F(CPreviewComposeTest, ANewLayoutAppliesToTheNextCycle)
{
    COMPOSITE_RUN run;
    ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
    ComposeCycle(&run);
    ExpectComposed(*m_pWindow, false, 0);
    m_pWindow->m_bShowOneStream = true;
    m_pWindow->m_nCurSetIndex = 5;
    // The new layout goes through ResetComposite on the open session, and the next cycle must show
    // it; back in the grid, index 5 stays selected, yet every channel shows in its own tile.
    ASSERT_TRUE(m_pWindow->ResetComposite(&run.params, &run.composite, run.pVpp.get()));
    ComposeCycle(&run);
    ExpectComposed(*m_pWindow, true, 5);
    m_pWindow->m_bShowOneStream = false;
    ASSERT_TRUE(m_pWindow->ResetComposite(&run.params, &run.composite, run.pVpp.get()));
    ComposeCycle(&run);
    ExpectComposed(*m_pWindow, false, 5);
}

TEST_F(CPreviewComposeTest, ARebuildInTheMiddleOfACycleFreesNothingTheComponentHolds)
{
    COMPOSITE_RUN run;
    ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
    // Three streams wait in the component for the other five.
    for (int g = 0; g < 3; ++g)
        m_pWindow->ComposePicture(&run, m_vecPicture[g].data(), m_vecPicture[g].size(), FormatOf(g));
    // Rebuilt with three pictures already handed over; the cursor is set back to 0 by hand, and
    // the full cycle that follows must compose as usual.
    ASSERT_TRUE(m_pWindow->ResetComposite(&run.params, &run.composite, run.pVpp.get()));
    run.nCursor = 0;
    ComposeCycle(&run);
    ExpectComposed(*m_pWindow, false, 0);
}

TEST_F(CPreviewComposeTest, ThePauseFollowsTheEncodingStateNotTheButtons)
{
    COMPOSITE_RUN run;
    ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
    struct tagCase {
        bool bEncodingStopped;
        int nPauseUs;
    } cases[] = {{false, 7500}, {true, 1250}};
    for (const tagCase &c : cases) {
        // The buttons say the opposite: only the flag counts off the GUI thread.
        m_pWindow->m_bEncodingStopped = c.bEncodingStopped;
        // The buttons are set to the opposite of the flag, so a pause that followed the buttons
        // would not match.
        if (nullptr != m_pWindow->m_pStartButton)
            m_pWindow->m_pStartButton->setDefault(!c.bEncodingStopped);
        ComposeCycle(&run);
        // 7500 us between pictures while encoding runs, 1250 us once it is stopped.
        EXPECT_EQ(run.nPauseUs, c.nPauseUs) << "encoding stopped " << c.bEncodingStopped;
    }
}

TEST_F(CPreviewComposeTest, TheDisplayBufferIsNeverSeenHalfWritten)
{
    // Whole pictures of alternating levels written as fast as possible, while
    // this thread looks at the buffer as the upload does: under the lock.
    std::vector<uint8_t> dark(PackedNV12Size(1280, 720), 20), bright(PackedNV12Size(1280, 720), 220);
    // Both pictures are uniform, 20 and 220, so a whole picture reads the same value at every
    // byte.
    mfxFrameData darkData = PlanesOf(dark, 1280, 720), brightData = PlanesOf(bright, 1280, 720);
    mfxFrameInfo info = NV12Info(1280, 720, 0, 0, 1280, 720);
    std::atomic<bool> bStop(false);
    // The writer alternates between the two as fast as it can until bStop is set.
    std::thread writer([&] {
        for (int i = 0; !bStop; ++i)
            m_pWindow->WriteBuffer(i % 2 ? &brightData : &darkData, &info);
    });
    // Waits for the first picture to land, so the buffer's starting content is never sampled.
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->IsDisplayValid(); }, 5000));
    int nTorn = 0;
    for (int i = 0; i < 2000; ++i) {
        // Each sample is taken under the mutex the writer holds and compares the first, middle and
        // last bytes; any difference counts as one torn sample.
        std::lock_guard<std::mutex> lock(m_pWindow->m_DisplayMutex);
        const char *pBuffer = m_pWindow->m_pDisplayBuffer;
        nTorn += pBuffer[0] != pBuffer[CProcessImage::DISPLAY_BUFFER_SIZE - 1] ||
                 pBuffer[0] != pBuffer[CProcessImage::DISPLAY_BUFFER_SIZE / 2];
    }
    bStop = true;
    writer.join();
    EXPECT_EQ(nTorn, 0);
}

TEST_F(CPreviewComposeTest, APictureTravelsInTheSurfaceItWasLoadedIntoWithItsOwnDescription)
{
    COMPOSITE_RUN run;
    ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
    // The runtime still holds the first input surface: every picture of this
    // cycle lands one surface further on, and must carry its own size there.
    mfxFrameSurface1 *pSurfaces = m_pWindow->m_pSurfaces[0];
    // Needs at least one surface more than there are streams: the held one plus one for each
    // picture.
    ASSERT_GE(m_pWindow->m_anSurfaceCount[0], VIDEO_DEVICE_NUM + 1);
    // Marked as held, so the search skips surface 0 and picture g goes into surface g + 1.
    pSurfaces[0].Data.Locked = 1;
    for (int g = 0; g < VIDEO_DEVICE_NUM; ++g) {
        m_pWindow->ComposePicture(&run, m_vecPicture[g].data(), m_vecPicture[g].size(), FormatOf(g));
        if (g < VIDEO_DEVICE_NUM - 1) {
            // The surface's crop must describe the picture loaded into it: 1280x720 for odd
            // streams, 1920x1080 for even ones.
            EXPECT_EQ(pSurfaces[g + 1].Info.CropW, FormatOf(g) == INPUT_720P_50_60 ? 1280 : 1920) << g;
            EXPECT_EQ(pSurfaces[g + 1].Info.CropH, FormatOf(g) == INPUT_720P_50_60 ? 720 : 1080) << g;
        }
    }
    // Released after the cycle, before the composed picture is checked.
    pSurfaces[0].Data.Locked = 0;
    ExpectComposed(*m_pWindow, false, 0);
}

TEST_F(CPreviewComposeTest, AShortPictureIsNotRead)
{
    COMPOSITE_RUN run;
    ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
    // A 1080-line picture handed out with a 720-line length.
    EXPECT_EQ(m_pWindow->ComposePicture(&run, m_vecPicture[0].data(), m_vecPicture[1].size(), INPUT_1080I_50_60),
              CPreviewProbe::NEXT_FETCH);
    // The short picture is passed over, and the cursor stays at 0.
    EXPECT_EQ(run.nCursor, 0) << "the same stream is asked for again";
}

TEST_F(CPreviewComposeTest, FreeSurfaceWaitEndsOnTheStopFlagOrWhenOneIsReleased)
{
    COMPOSITE_RUN run;
    ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
    const mfxU16 nCount = m_pWindow->m_anSurfaceCount[0];
    mfxFrameSurface1 *pSurfaces = m_pWindow->m_pSurfaces[0];
    // Every input surface is marked as held.
    for (mfxU16 i = 0; i < nCount; ++i)
        pSurfaces[i].Data.Locked = 1;

    // Released by the runtime after a while: found after waiting.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // An atomic store with release ordering, since GetFreeSurface reads this flag from the
        // other thread while it waits.
        __atomic_store_n(&pSurfaces[5].Data.Locked, 0, __ATOMIC_RELEASE);
    });
    mfxFrameSurface1 *pSurface = nullptr;
    EXPECT_EQ(m_pWindow->GetFreeSurface(0, &pSurface), MFX_ERR_NONE);
    // The only released surface must be the one returned.
    EXPECT_EQ(pSurface, &pSurfaces[5]);
    release.join();

    // None free and the window quits: back at once, not after the long wait.
    pSurfaces[5].Data.Locked = 1;
    // With the quit flag set and no surface free, the wait must end with MFX_ERR_ABORTED in under
    // 500 ms and leave pSurface null.
    m_pWindow->m_bExitApplication = true;
    QElapsedTimer timer;
    timer.start();
    pSurface = nullptr;
    EXPECT_EQ(m_pWindow->GetFreeSurface(0, &pSurface), MFX_ERR_ABORTED);
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_EQ(pSurface, nullptr);
    for (mfxU16 i = 0; i < nCount; ++i)
        pSurfaces[i].Data.Locked = 0;

    // No pool, or nowhere to put the answer.
    EXPECT_EQ(m_pWindow->GetFreeSurface(1, nullptr), MFX_ERR_NULL_PTR);
    // After DestorySurface the input pool is gone as well, so it gives MFX_ERR_NULL_PTR.
    m_pWindow->DestorySurface();
    EXPECT_EQ(m_pWindow->GetFreeSurface(0, &pSurface), MFX_ERR_NULL_PTR);
}

TEST_F(CPreviewComposeTest, CopiesFollowTheSurfacePitchAndTheCrop)
{
    // A 64x32 picture into a surface of pitch 96 at crop (16, 8).
    const int nW = 64, nH = 32, nPitch = 96, nRows = 48;
    // A packed picture, 64 bytes a row, with its UV rows after 32 luma rows; the bytes i * 7 + 1
    // vary, so a misplaced copy shows up.
    std::vector<uint8_t> picture(nW * nH * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7 + 1);
    // Pre-filled with 0xEE, so any byte written outside the crop shows up.
    std::vector<uint8_t> surface(nPitch * nRows * 3 / 2, 0xEE);
    mfxFrameData data = PlanesOf(surface, nPitch, nRows);
    mfxFrameInfo info = NV12Info(96, 48, 16, 8, nW, nH);
    ASSERT_EQ(m_pWindow->LoadFromFrame(&data, &info, picture.data()), MFX_ERR_NONE);
    for (int y = 0; y < nRows; ++y) {
        for (int x = 0; x < nPitch; ++x) {
            // Luma: inside the crop, byte (x, y) is picture byte (y - 8) * 64 + x - 16; at (20,
            // 10) that is byte 132.
            const bool bInside = x >= 16 && x < 16 + nW && y >= 8 && y < 8 + nH;
            ASSERT_EQ(data.Y[y * nPitch + x], bInside ? picture[(y - 8) * nW + x - 16] : 0xEE) << x << "," << y;
            if (y < nRows / 2) {
                // Chroma has half as many rows, so the crop starts at chroma row 4 and spans 16
                // rows; the picture's UV bytes start at 64 * 32 = 2048.
                const bool bChroma = x >= 16 && x < 16 + nW && y >= 4 && y < 4 + nH / 2;
                ASSERT_EQ(data.UV[y * nPitch + x], bChroma ? picture[nW * nH + (y - 4) * nW + x - 16] : 0xEE)
                    << "chroma " << x << "," << y;
            }
        }
    }

    // A composed picture in a surface whose rows are longer than the
    // picture, with a black first pixel: copied row by row, and it counts
    // as a picture.
    const int nOutPitch = 1344;
    std::vector<uint8_t> output(nOutPitch * 720 * 3 / 2);
    for (size_t i = 0; i < output.size(); ++i)
        output[i] = static_cast<uint8_t>((i % nOutPitch) < 1280 ? (i / nOutPitch) % 251 + 1 : 0xEE);
    // A black first pixel must not stop the display from counting as valid.
    output[0] = 0;
    mfxFrameData outData = PlanesOf(output, nOutPitch, 720);
    mfxFrameInfo outInfo = NV12Info(1280, 720, 0, 0, 1280, 720);
    EXPECT_FALSE(m_pWindow->IsDisplayValid());
    ASSERT_EQ(m_pWindow->WriteBuffer(&outData, &outInfo), MFX_ERR_NONE);
    EXPECT_TRUE(m_pWindow->IsDisplayValid());
    // Sampled every 7th row and 3rd column; U is read at chroma row y / 2 and at the even column
    // of each pair.
    for (int y = 0; y < 720; y += 7) {
        for (int x = 0; x < 1280; x += 3) {
            ASSERT_EQ(m_pWindow->DisplayY(x, y), output[y * nOutPitch + x]) << x << "," << y;
            ASSERT_EQ(m_pWindow->DisplayU(x, y), output[nOutPitch * 720 + (y / 2) * nOutPitch + (x & ~1)]);
        }
    }
}

TEST_F(CPreviewComposeTest, CopiesRefuseWhatTheyCannotDo)
{
    // The plane buffer holds a full 1920x1088 surface, so even the large cases stay inside it.
    std::vector<uint8_t> plane(1920 * 1088 * 3 / 2, 0x55), picture(1920 * 1080 * 3 / 2, 0x33);
    mfxFrameData data = PlanesOf(plane, 1920, 1088);
    mfxFrameInfo nv12 = NV12Info(1280, 720, 0, 0, 1280, 720);
    mfxFrameInfo yv12 = nv12;
    yv12.FourCC = MFX_FOURCC_YV12;
    mfxFrameInfo tooLarge = NV12Info(1920, 1080, 0, 0, 1920, 1080);
    mfxFrameInfo empty = NV12Info(0, 0, 0, 0, 0, 0);
    mfxFrameData noPlanes = {};
    noPlanes.PitchLow = 1920;

    // LoadFromFrame needs the picture but WriteBuffer takes none, so "no picture" fails only the
    // load; a picture larger than the display loads but cannot be written; an empty size succeeds
    // for both with nothing copied.
    struct tagCase {
        const char *pszName;
        mfxFrameData *pData;
        mfxFrameInfo *pInfo;
        unsigned char *pBuffer;
        mfxStatus stsLoad;
        mfxStatus stsWrite;
    } cases[] = {
        {"no data", nullptr, &nv12, picture.data(), MFX_ERR_NULL_PTR, MFX_ERR_NULL_PTR},
        {"no info", &data, nullptr, picture.data(), MFX_ERR_NULL_PTR, MFX_ERR_NULL_PTR},
        {"no picture", &data, &nv12, nullptr, MFX_ERR_NULL_PTR, MFX_ERR_NONE},
        {"no planes", &noPlanes, &nv12, picture.data(), MFX_ERR_NULL_PTR, MFX_ERR_NULL_PTR},
        {"not NV12", &data, &yv12, picture.data(), MFX_ERR_UNSUPPORTED, MFX_ERR_UNSUPPORTED},
        {"larger than the display", &data, &tooLarge, picture.data(), MFX_ERR_NONE, MFX_ERR_NOT_ENOUGH_BUFFER},
        {"nothing to copy", &data, &empty, picture.data(), MFX_ERR_NONE, MFX_ERR_NONE},
    };
    for (const tagCase &c : cases) {
        EXPECT_EQ(m_pWindow->LoadFromFrame(c.pData, c.pInfo, c.pBuffer), c.stsLoad) << c.pszName;
        EXPECT_EQ(m_pWindow->WriteBuffer(c.pData, c.pInfo), c.stsWrite) << c.pszName;
    }
}

// ---- With the simulated card

class CPreviewCardTest : public CPreviewTest
{
protected:
    // Channel 3 (index 2) erases (300, 150, 600, 300) when bErasure is set.
    // The card is brought up again only for another input resolution, which
    // sets the devices' picture sizes.
    void Prepare(int nInputVideoResolution, bool bErasure)
    {
        // The window goes before the settings are rewritten, so the one created below reads them.
        m_pWindow.reset();
        if (nInputVideoResolution != m_nResolution)
            m_pBringUp.reset();
        m_nResolution = nInputVideoResolution;
        WriteGlobalSettings(nInputVideoResolution);
        std::vector<QString> vecExtra(VIDEO_DEVICE_NUM);
        vecExtra[2] = QString("<ErasureAreaEnable>%1</ErasureAreaEnable><ErasureAreaX>300</ErasureAreaX>"
                              "<ErasureAreaY>150</ErasureAreaY><ErasureAreaW>600</ErasureAreaW>"
                              "<ErasureAreaH>300</ErasureAreaH>")
                          .arg(bErasure ? 1 : 0);
        WriteChannels(vecExtra);
        if (!m_pBringUp)
            StartCard();
        CreateWindow();
        WaitForSignals();
    }

    // -1 matches no resolution, so the first Prepare always drops any earlier bring-up.
    int m_nResolution = -1;

    // The erasure rectangle of channel 3 as the file holds it.
    std::vector<unsigned> SavedErasure()
    {
        m_pWindow.reset(); // gives the stores back: the next use reads the file
        CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
        CHANNEL_SETTING_INFO info;
        // Channel 3's record is read back from the file; any failure returns an empty vector,
        // which matches no case's expectation.
        const bool bRead = nullptr != pStore && pStore->GetChannelSettingInfo(3, &info, true);
        CParseChannelSettingConfig::DestoryInstance();
        if (!bRead)
            return {};
        return {info.nErasureAreaX, info.nErasureAreaY, info.nErasureAreaW, info.nErasureAreaH};
    }
};

TEST_F(CPreviewCardTest, AFormatChangeRescalesTheErasureAndWithAutomaticResolutionAsksForARestart)
{
    struct tagCase {
        const char *pszName;
        int nResolution;
        bool bErasure;
        int32_t nSignal;        // channel 3's input
        int nRecorded;          // the format recorded before
        int nNew;               // the picture's format
        bool bRestart;
        std::vector<unsigned> erasure;
    } cases[] = {
        {"720p on a 1080 channel, automatic", 0, true, 7, INPUT_1080I_50_60, INPUT_720P_50_60, true,
         {200, 100, 400, 200}},
        {"erasure off", 0, false, 7, INPUT_1080I_50_60, INPUT_720P_50_60, true, {300, 150, 600, 300}},
        {"no change", 0, true, 6, INPUT_1080I_50_60, INPUT_1080I_50_60, false, {300, 150, 600, 300}},
        {"1080 forced after a 720 picture", 1, true, 6, INPUT_720P_50_60, INPUT_1080I_50_60, false,
         {450, 225, 900, 450}},
    };
    // The erasure scales with the picture: from 1080 to 720 lines by 2/3, so 300, 150, 600, 300
    // become 200, 100, 400, 200; from 720 to 1080 by 3/2, giving 450, 225, 900, 450. With erasure
    // off or the format unchanged the values stay, and only automatic resolution asks for a
    // restart.
    for (const tagCase &c : cases) {
        SCOPED_TRACE(c.pszName);
        // Set before Prepare, so the signal is in place when the card and window come up.
        m_pCard->GetState().m_anSignalCode[2] = c.nSignal;
        Prepare(c.nResolution, c.bErasure);
        // The format the window is to record as channel 3's previous one.
        m_pWindow->m_vecInputVideoFormat[2] = c.nRecorded;
        COMPOSITE_RUN run;
        ASSERT_TRUE(m_pWindow->OpenCompositeSession(&run));
        // Starts at channel 3's stream, so the fetch reads that channel.
        run.nCursor = 2;
        const CPreviewProbe::COMPOSITE_NEXT next = m_pWindow->FetchAndCompose(&run);
        EXPECT_EQ(m_pWindow->m_vecInputVideoFormat[2].load(), c.nNew);
        EXPECT_EQ(run.bRestartPending, c.bRestart);
        // A restart takes every description again and leaves this picture;
        // otherwise the picture is composed and the next stream follows.
        EXPECT_EQ(next, c.bRestart ? CPreviewProbe::NEXT_DESCRIBE : CPreviewProbe::NEXT_FETCH);
        EXPECT_EQ(run.nCursor, c.bRestart ? 2 : 3);
        // The session closes before SavedErasure destroys the window.
        run.Close();
        EXPECT_EQ(SavedErasure(), c.erasure);
    }
}

TEST_F(CPreviewCardTest, ThreadShowsEachChannelInItsTileAndSwitchesViewAtACycleStart)
{
    // Each simulated channel sends its own flat colour.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        m_pCard->GetState().m_anFlatColour[i] = SIM_FLAT_COLOUR(LevelOf(i), UOf(i), VOf(i));
    Prepare(0, false);
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        m_pWindow->m_vecInputVideoFormat[i] = INPUT_1080I_50_60;
    CSignalCounter updates(m_pWindow.get(), &CProcessImage::EmitUpdate);
    m_pWindow->StartCompositeThread();
    ASSERT_NE(m_pWindow->m_CompositeThread, 0u);
    // Waits up to 20 s for at least two composed pictures before checking.
    ASSERT_TRUE(WaitFor([&] { return updates.Count() >= 2; }, 20000));
    ExpectComposed(*m_pWindow, false, 0);

    m_pWindow->m_nCurSetIndex = 5;
    m_pWindow->m_bShowOneStream = true;
    // The double-click flag asks for the switch; the thread clears it when it takes the new layout
    // at a cycle start.
    m_pWindow->m_bMouseDoubleClick = true;
    ASSERT_TRUE(WaitFor([&] { return !m_pWindow->m_bMouseDoubleClick; }, 10000)) << "taken at a cycle start";
    const int nBefore = updates.Count();
    // Two more repaints after that, so the picture checked is composed after the switch.
    ASSERT_TRUE(WaitFor([&] { return updates.Count() >= nBefore + 2; }, 20000));
    ExpectComposed(*m_pWindow, true, 5);

    // Quit while it composes: the thread ends at its next step.
    QElapsedTimer timer;
    timer.start();
    // StopComposite gets 1000 ms; the time it took is recorded as a test property.
    EXPECT_TRUE(m_pWindow->StopComposite(1000));
    RecordProperty("stop_ms", static_cast<int>(timer.elapsed()));
}

TEST_F(CPreviewCardTest, ThreadSignalsARestartAfterTheNextComposedPictureAndEnds)
{
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        m_pCard->GetState().m_anFlatColour[i] = SIM_FLAT_COLOUR(LevelOf(i), UOf(i), VOf(i));
    m_pCard->GetState().m_anSignalCode[2] = 7; // channel 3 shows 720p though set to 1080
    Prepare(0, true);
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        m_pWindow->m_vecInputVideoFormat[i] = INPUT_1080I_50_60;
    CSignalCounter updates(m_pWindow.get(), &CProcessImage::EmitUpdate);
    CSignalCounter restarts(m_pWindow.get(), &CProcessImage::VideoFormatChanged);
    m_pWindow->StartCompositeThread();
    ASSERT_NE(m_pWindow->m_CompositeThread, 0u);
    // Waits for the restart signal; no stop flag is ever set.
    ASSERT_TRUE(WaitFor([&] { return restarts.Count() > 0; }, 20000));
    // It ends by itself, without the stop flag.
    void *pResult = nullptr;
    // Joined directly, and the handle is cleared afterwards, because a thread that has been joined
    // may not be joined again.
    ASSERT_EQ(pthread_join(m_pWindow->m_CompositeThread, &pResult), 0);
    m_pWindow->m_CompositeThread = 0;
    EXPECT_EQ(restarts.Count(), 1);
    EXPECT_EQ(updates.Count(), 0) << "the composed picture is announced as the restart";
    EXPECT_TRUE(m_pWindow->IsDisplayValid());
    // Channel 3 shows the unmatched-signal placeholder (all bytes 3 here).
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        const QPoint centre = g_VecStreamRect[i].center();
        ExpectPixel(*m_pWindow, centre.x(), centre.y(), 2 == i ? YUV{3, 3, 3} : ColourOf(i));
    }
    // Channel 3's new format is recorded, and its erasure is rescaled by 2/3 from 300, 150, 600,
    // 300.
    EXPECT_EQ(m_pWindow->m_vecInputVideoFormat[2].load(), INPUT_720P_50_60);
    EXPECT_EQ(SavedErasure(), std::vector<unsigned>({200, 100, 400, 200}));
}
