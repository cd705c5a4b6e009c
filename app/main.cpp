// Process entry: runs the main window from the executable's own directory and
// starts a fresh copy of the program when the window asks for a restart.
#include "app/error_signal_image.h"
#include "app/global.h"
#include "app/process_image.h"
#include "app/program_entry.h"
#include "app/station_image.h"
#include "foundation/diag.h"
#include "foundation/memory_pages.h"
#include "foundation/parse_encoder_par_config.h"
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

    CParseGlobalSettingConfig *pParseGlobalSettingConfig = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pParseGlobalSettingConfig) {
        qDebug() << "main" << __LINE__ << " pParseGlobalSettingConfig is NULL !!!";
        return EXIT_NO_RESOURCE;
    }
    GLOBAL_SETTING_INFO globalSettingInfo;
    pParseGlobalSettingConfig->GetGlobalSettingInfo(&globalSettingInfo);
    CParseGlobalSettingConfig::DestoryInstance();
    ChangedEncoderMethod(globalSettingInfo.nEncodeMode);

    QApplication app(argc, argv);
    if (!LoadErrorSignalImages()) {
        FreeErrorSignalImages();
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
    return FinishMain(nResult, QCoreApplication::applicationFilePath());
}
