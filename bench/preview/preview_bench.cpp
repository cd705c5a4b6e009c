// korvane_preview_bench: what the preview costs while the program encodes.
//
// Eight channels on the simulated card (1080i50 inputs) encode and publish to
// a local nginx, as in the RTMP benchmark, while the main window composes
// their pictures on its preview thread and draws them with OpenGL (Mesa's
// software renderer on a private Xvfb). Over the measuring window it reports
// the CPU time of the preview thread (fetch, copies, composition), of the GUI
// thread (texture upload, drawing, overlay) and of Mesa's rasteriser threads,
// each as a share of one core, the composed pictures and paints per second,
// and then, with the encoders still running, the cost of each step of one
// composed picture measured alone.
//
// Usage: korvane_preview_bench [--seconds N] [--quality 0..6]
#include "bench_channels.h"
#include "bench_station.h"
#include "bench_nginx.h"
#include "thread_cpu.h"

#include "app/composite_run.h"
#include "app/process_image.h"
#include "app/preview_rules.h"
#include "platform/mfx/vpp/vpp_kernels.h"
#include "encode/sample_common/base_allocator.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int CHANNELS = 8;
const int PUBLISH_TIMEOUT_MS = 60000;
const int WARM_UP_MS = 3000;
const int STEP_REPEATS = 50;

typedef struct tagBenchOptions {
    int nSeconds = 20;
    QUALITY_ID enuQuality = EXCELLENT;
} BENCH_OPTIONS;

bool ParseArgs(int argc, char **argv, BENCH_OPTIONS *pOptions)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const int nValue = std::atoi(argv[i + 1]);
        if (0 == std::strcmp(argv[i], "--seconds") && nValue > 0)
            pOptions->nSeconds = nValue;
        else if (0 == std::strcmp(argv[i], "--quality") && nValue >= SUPER && nValue <= MOBILE)
            pOptions->enuQuality = static_cast<QUALITY_ID>(nValue);
        else
            return false;
    }
    return 0 == (argc - 1) % 2;
}

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    struct timespec ts = {};
    if (0 != pthread_getcpuclockid(thread, &clock) || 0 != clock_gettime(clock, &ts))
        return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ThisThreadCpuSeconds()
{
    return ThreadCpuSeconds(pthread_self());
}

double WallSeconds()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Mesa's rasteriser threads, by their names.
double RasteriserCpuSeconds()
{
    unsigned long long llNs = 0;
    for (const auto &thread : ReadThreadCpuNs()) {
        if (0 == thread.first.compare(0, 8, "llvmpipe"))
            llNs += thread.second;
    }
    return static_cast<double>(llNs) / 1e9;
}

// CPU seconds of another process (the X server), from /proc.
double ProcessCpuSeconds(qint64 llPid)
{
    FILE *pFile = std::fopen(QString("/proc/%1/stat").arg(llPid).toLatin1().constData(), "r");
    if (!pFile)
        return 0;
    char szLine[1024] = {};
    const bool bRead = nullptr != std::fgets(szLine, sizeof(szLine), pFile);
    std::fclose(pFile);
    const char *pAfterName = bRead ? std::strrchr(szLine, ')') : nullptr;
    unsigned long long llUser = 0, llSystem = 0;
    // Fields after the name: state, then 10 more, then utime and stime.
    if (!pAfterName || 2 != std::sscanf(pAfterName + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                        &llUser, &llSystem))
        return 0;
    return static_cast<double>(llUser + llSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A private virtual display for the window; its number in *pstrDisplay.
bool StartDisplay(QProcess *pXvfb, QString *pstrDisplay)
{
    pXvfb->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
    if (!pXvfb->waitForStarted(10000))
        return false;
    for (int i = 0; i < 100 && !pXvfb->canReadLine(); ++i)
        pXvfb->waitForReadyRead(100);
    if (!pXvfb->canReadLine())
        return false;
    *pstrDisplay = ":" + QString::fromLatin1(pXvfb->readLine().trimmed());
    return true;
}

// The window with the preview in reach; counts its paints.
class CBenchWindow : public CProcessImage
{
public:
    using CProcessImage::ComposePicture;
    using CProcessImage::DestorySurface;
    using CProcessImage::FreeMfxAllocator;
    using CProcessImage::LoadFromFrame;
    using CProcessImage::OpenCompositeSession;
    using CProcessImage::StartCompositeThread;
    using CProcessImage::WriteBuffer;
    using CProcessImage::m_bEncodingStopped;
    using CProcessImage::m_bExitApplication;
    using CProcessImage::m_bLoading;
    using CProcessImage::m_CompositeThread;
    using CProcessImage::m_pMfxAllocator;
    using CProcessImage::m_pShowCompositeButton;
    using CProcessImage::m_vecInputVideoFormat;

    ~CBenchWindow() override
    {
        StopComposite();
        DestorySurface();
        FreeMfxAllocator();
        delete m_pMfxAllocator;
        m_pMfxAllocator = nullptr;
    }

    void StopComposite()
    {
        m_bExitApplication = true;
        if (0 != m_CompositeThread)
            pthread_join(m_CompositeThread, nullptr);
        m_CompositeThread = 0;
    }

    std::atomic<int> m_nPaints{0};

protected:
    void paintEvent(QPaintEvent *pEvent) override
    {
        ++m_nPaints;
        CProcessImage::paintEvent(pEvent);
    }
};

// CPU milliseconds per call of fnStep, over STEP_REPEATS calls on this thread.
template <typename STEP> double StepMs(STEP fnStep)
{
    const double dStart = ThisThreadCpuSeconds();
    for (int i = 0; i < STEP_REPEATS; ++i)
        fnStep();
    return (ThisThreadCpuSeconds() - dStart) * 1000.0 / STEP_REPEATS;
}

// The steps of one composed picture measured alone, on a session of their
// own (while the preview thread does not run): one 1080 picture into a
// surface, one cycle of eight pictures (eight copies in, the composition, the
// copy out), and the copy out alone.
void ReportSteps(CBenchWindow &window, const char *pszWhen)
{
    COMPOSITE_RUN run;
    if (!window.OpenCompositeSession(&run)) {
        std::printf("steps: the composition session does not open\n");
        return;
    }
    std::vector<uint8_t> picture(PackedNV12Size(1920, 1080), 100);
    mfxFrameInfo info;
    SetPreviewFrameInfo(&info, 1920, 1080);
    std::vector<uint8_t> surfacePlanes(static_cast<size_t>(1920) * 1088 * 3 / 2);
    mfxFrameData data = {};
    data.Y = surfacePlanes.data();
    data.UV = surfacePlanes.data() + static_cast<size_t>(1920) * 1088;
    data.PitchLow = 1920;
    const double dLoadMs = StepMs([&] { window.LoadFromFrame(&data, &info, picture.data()); });
    std::vector<uint8_t> output(PackedNV12Size(PREVIEW_WIDTH, PREVIEW_HEIGHT), 50);

    // The window's pauses are left out: CPU time only.
    window.m_bExitApplication = true;
    const double dCycleMs = StepMs([&] {
        for (int g = 0; g < CHANNELS; ++g)
            window.ComposePicture(&run, picture.data(), picture.size(), INPUT_1080I_50_60);
    });
    mfxFrameData outData = {};
    outData.Y = output.data();
    outData.UV = output.data() + PREVIEW_WIDTH * PREVIEW_HEIGHT;
    outData.PitchLow = PREVIEW_WIDTH;
    const double dWriteMs = StepMs([&] { window.WriteBuffer(&outData, &run.params.vpp.Out); });
    // The composition kernel alone, every stream from the same (cached) picture.
    std::vector<VPP_PICTURE> vecInput(CHANNELS);
    std::vector<VPP_COMPOSE_STREAM> vecStream(CHANNELS);
    for (int g = 0; g < CHANNELS; ++g) {
        vecInput[g] = {picture.data(), picture.data() + 1920 * 1080, 1920, 1920, 1080, 0, 0, 1920, 1080};
        const mfxVPPCompInputStream &in = run.composite.InputStream[g];
        vecStream[g] = {&vecInput[g], static_cast<int>(in.DstX), static_cast<int>(in.DstY), static_cast<int>(in.DstW),
                        static_cast<int>(in.DstH), 255};
    }
    VPP_PICTURE composed = {output.data(), output.data() + PREVIEW_WIDTH * PREVIEW_HEIGHT, PREVIEW_WIDTH,
                            PREVIEW_WIDTH, PREVIEW_HEIGHT, 0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT};
    const double dKernelMs = StepMs([&] { VppCompose(&composed, vecStream.data(), CHANNELS, 37, 128, 128); });
    std::printf("\none composed picture (CPU ms, %s):\n"
                "  copy of one 1920x1080 picture into a surface, cached       %6.2f\n"
                "  composition kernel, 8 streams from one cached picture      %6.2f\n"
                "  copy of the composed picture to the display                %6.2f\n"
                "  whole cycle through the runtime, 8 surfaces of the pool    %6.2f\n"
                "  of which the way of 8 x 3.1 MB through memory (the rest)   %6.2f\n",
                pszWhen, dLoadMs, dKernelMs, dWriteMs, dCycleMs, dCycleMs - CHANNELS * dLoadMs - dKernelMs - dWriteMs);
    window.m_bExitApplication = false;
}

} // namespace

int main(int argc, char **argv)
{
    BENCH_OPTIONS options;
    if (!ParseArgs(argc, argv, &options)) {
        std::fprintf(stderr, "usage: korvane_preview_bench [--seconds N] [--quality 0..6]\n");
        return 2;
    }
    QProcess xvfb;
    QString strDisplay;
    if (!StartDisplay(&xvfb, &strDisplay)) {
        std::fprintf(stderr, "Xvfb does not start\n");
        return 2;
    }
    qputenv("DISPLAY", strDisplay.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    STATION_OPTIONS stationOptions;
    stationOptions.enuQuality = options.enuQuality;
    CBenchNginx server;
    if (!server.Start(&stationOptions))
        return 2;
    CBenchStation station;
    CBenchChannels channels;
    std::string strError;
    if (!station.Open(stationOptions, &strError)) {
        std::fprintf(stderr, "set-up failed: %s\n", strError.c_str());
        return 2;
    }

    int nResult = 0;
    {
        // The window as the program runs it, without its own start-up (the
        // devices and channels here stand for it): preview shown, encoding.
        CBenchWindow window;
        ReportSteps(window, "before the encoders start");
        if (!channels.Start(station, CHANNELS, stationOptions.enuCodec, &strError) ||
            !channels.WaitUntilPublishing(PUBLISH_TIMEOUT_MS)) {
            std::fprintf(stderr, "set-up failed: %s\n",
                         strError.empty() ? "a channel does not publish" : strError.c_str());
            return 2;
        }
        window.m_bLoading = false;
        window.m_bEncodingStopped = false;
        if (nullptr != window.m_pShowCompositeButton)
            window.m_pShowCompositeButton->setDefault(true);
        for (int i = 0; i < CHANNELS; ++i)
            window.m_vecInputVideoFormat[i] = INPUT_1080I_50_60;
        std::atomic<int> nComposed{0};
        QObject::connect(&window, &CProcessImage::EmitUpdate, [&nComposed] { ++nComposed; });
        window.show();
        window.StartCompositeThread();
        if (0 == window.m_CompositeThread) {
            std::fprintf(stderr, "the preview thread does not start\n");
            return 2;
        }
        QTimer::singleShot(WARM_UP_MS, &app, &QCoreApplication::quit);
        app.exec();

        const int nComposedBefore = nComposed, nPaintsBefore = window.m_nPaints;
        const double dWallBefore = WallSeconds(), dPreviewBefore = ThreadCpuSeconds(window.m_CompositeThread);
        const double dGuiBefore = ThisThreadCpuSeconds(), dRasterBefore = RasteriserCpuSeconds();
        const double dXBefore = ProcessCpuSeconds(xvfb.processId());
        QTimer::singleShot(options.nSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        const double dSeconds = WallSeconds() - dWallBefore;
        const double dPreview = (ThreadCpuSeconds(window.m_CompositeThread) - dPreviewBefore) / dSeconds;
        const double dGui = (ThisThreadCpuSeconds() - dGuiBefore) / dSeconds;
        const double dRaster = (RasteriserCpuSeconds() - dRasterBefore) / dSeconds;
        const double dX = (ProcessCpuSeconds(xvfb.processId()) - dXBefore) / dSeconds;
        const double dPictures = (nComposed - nComposedBefore) / dSeconds;
        const double dPaints = (window.m_nPaints - nPaintsBefore) / dSeconds;
        window.StopComposite();
        window.m_bExitApplication = false;

        std::printf("8 channels 1080i50 encoding (quality %d) and publishing to nginx; preview shown; %.1f s on %ld "
                    "cores\n\n",
                    options.enuQuality, dSeconds, sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("composed pictures: %.1f per second; paints: %.1f per second\n", dPictures, dPaints);
        const double dPictureMs = dPictures > 0 ? dPreview * 1000 / dPictures : 0.0;
        const double dPaintMs = dPaints > 0 ? dGui * 1000 / dPaints : 0.0;
        const double dRasterMs = dPaints > 0 ? dRaster * 1000 / dPaints : 0.0;
        std::printf("share of one core as measured, and per picture:\n"
                    "  preview thread (fetch, copies, composition)  %6.4f  %6.2f ms\n"
                    "  GUI thread (upload, drawing, overlay)        %6.4f  %6.2f ms\n"
                    "  Mesa's software rasteriser threads           %6.4f  %6.2f ms\n"
                    "  X server (another process)                   %6.4f\n",
                    dPreview, dPictureMs, dGui, dPaintMs, dRaster, dRasterMs, dX);
        // While encoding the preview pauses 7.5 ms per stream and 5 ms per
        // partial composition: at most about 9.8 pictures per second.
        const double dPartRate = 1000.0 / (9 * 7.5 + 7 * 5.0);
        const double dProgram = (dPictureMs + dPaintMs) * dPartRate / 1000;
        const double dWithRaster = dProgram + dRasterMs * dPartRate / 1000;
        std::printf("at the preview's own rate while encoding (%.1f pictures per second): %.4f of one core for the "
                    "program's threads, %.4f with Mesa's software rasteriser (the GPU's work where there is one)\n",
                    dPartRate, dProgram, dWithRaster);
        nResult = dProgram < 0.1 ? 0 : 1;
        std::printf("RESULT: the program's threads %s a tenth of one core; with the software rasteriser %s\n",
                    0 == nResult ? "under" : "NOT under", dWithRaster < 0.1 ? "under" : "NOT under");

        ReportSteps(window, "encoders running");
    }
    channels.Stop();
    server.Server().Stop();
    station.Close();
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return nResult;
}
