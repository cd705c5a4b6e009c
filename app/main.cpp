// Process entry: runs the main window from the executable's own directory and
// starts a fresh copy of the program when the window asks for a restart.
#include "app/encoder_par_start.h"
#include "app/error_signal_image.h"
#include "app/global.h"
#include "app/process_image.h"
#include "app/program_entry.h"
#include "app/program_lock.h"
#include "app/start_failure.h"
#include "app/station_image.h"
#include "foundation/diag.h"
#include "foundation/memory_pages.h"
#include "foundation/parse_global_setting_config.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char **argv)
{
    // Before any thread starts, so that every allocation keeps to ordinary pages.
    DisableTransparentHugePages();
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        g_VFirstEncodeTimeUs[i] = 0;
        g_PCRDelayTimeUs[i] = 0;
        g_lLastEVideoMs[i] = 0;
    }

    if (!EnterExecutableDirectory())
        return EXIT_ABNORMAL;
    InstallExitHandle();

    // Before anything is read or written: a second copy would save over the
    // first one's settings.
    CProgramLock programLock;
    const QString strRefusal = programLock.Take();
    if (!strRefusal.isEmpty()) {
        QApplication app(argc, argv);
        ReportStartFailure(strRefusal, "Not started: " + strRefusal + ".");
        return EXIT_ALREADY_RUNNING;
    }

    CParseGlobalSettingConfig *pParseGlobalSettingConfig = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pParseGlobalSettingConfig) {
        qDebug() << "main" << __LINE__ << " pParseGlobalSettingConfig is NULL !!!";
        return EXIT_NO_RESOURCE;
    }
    GLOBAL_SETTING_INFO globalSettingInfo;
    pParseGlobalSettingConfig->GetGlobalSettingInfo(&globalSettingInfo);
    CParseGlobalSettingConfig::DestoryInstance();
    // No channel encodes without its parameters: without the file the
    // program does not start, and says why.
    const QString strEncoderParFault = RegenerateEncoderParAtStart(globalSettingInfo.nEncodeMode);

    QApplication app(argc, argv);
    if (!strEncoderParFault.isEmpty()) {
        ReportStartFailure(strEncoderParFault, "Not started: " + strEncoderParFault + ".");
        return EXIT_NO_RESOURCE;
    }
    QString strPictureFault;
    if (!LoadErrorSignalImages(&strPictureFault)) {
        FreeErrorSignalImages();
        ReportStartFailure(strPictureFault, "Not started: " + strPictureFault + ".");
        return EXIT_NO_RESOURCE;
    }
    LoadStationImages();

    // Destroyed before the application object, after the restart below.
    CProcessImage processImage(nullptr);
    processImage.Show();
    const int nResult = app.exec();

    FreeErrorSignalImages();
    FreeStationImages();
    DIAG_PRINTF("quit main ready\n");
    // The new copy of a restart takes the locks over.
    if (RESTART_REQUEST == nResult)
        programLock.Release();
    return FinishMain(nResult, QCoreApplication::applicationFilePath());
}
