/*
 * Helpers for the preview tests. A probe on the main window reads the composed display buffer
 * under its lock and stops the composition thread with a deadline. A fixture writes the channel
 * settings file, creates the window, brings up the simulated card and waits for each device's
 * signal. A builder makes one-colour NV12 pictures. SetUp writes the eight-channel file before any
 * window exists, and TearDown destroys the window before the card bring-up and then the base
 * fixture.
 */
#include "preview_test_support.h"

#include "app/global.h"
#include "capture/video_capture_device.h"
#include "encode/sample_common/base_allocator.h"

#include <QElapsedTimer>

#include <fstream>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>

CPreviewProbe::~CPreviewProbe()
{
    // The composition thread is joined before the surfaces and allocator are freed. The join's
    // result is ignored, so a thread still running after 5 s is not waited for further.
    StopComposite(5000);
    // The preview's surfaces and allocator, as the window's teardown frees
    // them (a no-op once it has).
    DestorySurface();
    FreeMfxAllocator();
    delete m_pMfxAllocator;
    m_pMfxAllocator = nullptr;
}

int CPreviewProbe::DisplayY(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_DisplayMutex);
    // The buffer is read as packed NV12 of WINDOW_WIDTH x WINDOW_HEIGHT, and luma row y starts at
    // y*WINDOW_WIDTH.
    return static_cast<uint8_t>(m_pDisplayBuffer[y * WINDOW_WIDTH + x]);
}

int CPreviewProbe::DisplayU(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_DisplayMutex);
    // Chroma follows the luma plane, with one interleaved U,V row for every two luma rows. The
    // mask x & ~1 picks the pair's even U byte, so x 5, y 3 reads chroma row 1 at offset 4.
    return static_cast<uint8_t>(m_pDisplayBuffer[WINDOW_WIDTH * WINDOW_HEIGHT + (y / 2) * WINDOW_WIDTH + (x & ~1)]);
}

int CPreviewProbe::DisplayV(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_DisplayMutex);
    return static_cast<uint8_t>(m_pDisplayBuffer[WINDOW_WIDTH * WINDOW_HEIGHT + (y / 2) * WINDOW_WIDTH + (x & ~1) + 1]);
}

bool CPreviewProbe::IsDisplayValid()
{
    std::lock_guard<std::mutex> lock(m_DisplayMutex);
    return m_bDisplayValid;
}

bool CPreviewProbe::StopComposite(int nTimeoutMs)
{
    m_bExitApplication = true;
    if (0 == m_CompositeThread)
        return true;
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline. For example, 1500 ms adds 1
    // s and 500000000 ns, and a nanosecond sum of 1e9 or more carries into the seconds.
    deadline.tv_sec += nTimeoutMs / 1000;
    deadline.tv_nsec += (nTimeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (0 != pthread_timedjoin_np(m_CompositeThread, nullptr, &deadline))
        return false;
    // The handle is cleared only after a successful join, so a timed-out call can be repeated.
    m_CompositeThread = 0;
    return true;
}

void CPreviewTest::SetUp()
{
    CCaptureTest::SetUp();
    // An empty vector gives each channel no extra elements.
    WriteChannels(std::vector<QString>(VIDEO_DEVICE_NUM));
}

void CPreviewTest::TearDown()
{
    m_pWindow.reset();
    m_pBringUp.reset();
    CCaptureTest::TearDown();
}

void CPreviewTest::WriteChannels(const std::vector<QString> &vecExtra)
{
    std::ofstream file("config/channel_setting_config.xml");
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n";
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        file << "  <channel><num>" << i + 1 << "</num><channelName>CH" << i + 1 << "</channelName>"
             << "<InputVideoFormat>0</InputVideoFormat><OutputVideoFormat>0</OutputVideoFormat>"
             << (i < static_cast<int>(vecExtra.size()) ? vecExtra[i].toStdString() : std::string()) << "</channel>\n";
    }
    file << "</configs>\n";
}

void CPreviewTest::CreateWindow()
{
    m_pWindow.reset(); // the old window gives the stores back first
    m_pWindow.reset(new CPreviewProbe);
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        m_pWindow->m_ChannelProcessVec[i].SetCurChannelIndex(i);
}

void CPreviewTest::StartCard()
{
    m_pBringUp.reset(new CCardBringUp);
    ASSERT_TRUE(m_pBringUp->StartCapture());
    ASSERT_TRUE(m_pBringUp->CreateGetDataThread());
}

void CPreviewTest::WaitForSignals()
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        const int32_t nCode = m_pCard->GetState().m_anSignalCode[i].load();
        // The loop polls every 2 ms. The 10 s budget is shared by all eight channels because the
        // timer is started once.
        while (g_pVideoCaptureDeviceVec[i]->GetCaptureRes() != nCode && timer.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(g_pVideoCaptureDeviceVec[i]->GetCaptureRes(), nCode) << "channel " << i + 1;
    }
}

std::vector<uint8_t> FlatPicture(int nWidth, int nHeight, uint8_t nY, uint8_t nU, uint8_t nV)
{
    const size_t nLuma = static_cast<size_t>(nWidth) * nHeight;
    // Luma fills the first nWidth*nHeight bytes with nY, followed by U,V pairs. A 4x2 picture
    // gives 12 bytes: 8 luma bytes, then U,V,U,V.
    std::vector<uint8_t> picture(nLuma * 3 / 2, nY);
    for (size_t i = nLuma; i + 1 < picture.size(); i += 2) {
        picture[i] = nU;
        picture[i + 1] = nV;
    }
    return picture;
}
