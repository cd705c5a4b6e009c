#include "app/error_signal_image.h"

#include "app/global.h"

#include <QDebug>
#include <QFile>

#include <new>

namespace {

const int64_t NV12_1280_SIZE = 1280 * 720 * 3 / 2;
const int64_t NV12_1920_SIZE = 1920 * 1080 * 3 / 2;

struct tagErrorSignalImage {
    const char *pszFileName;
    uint8_t **ppBuffer;
    int64_t llPictureSize;
    const char *pszFailedText;
};

const tagErrorSignalImage s_aErrorSignalImages[] = {
    {"img/NoSignal_1280.nv12", &g_pNoSignal1280, NV12_1280_SIZE, " NoSignal_1280.nv12 init failed!!!"},
    {"img/NoSignal_1920.nv12", &g_pNoSignal1920, NV12_1920_SIZE, " NoSignal_1920.nv12 init failed!!!"},
    {"img/UnmatchedSignal_1280.nv12", &g_pUnmatchedSignal1280, NV12_1280_SIZE,
     " UnmatchedSignal_1280.nv12 init failed!!!"},
    {"img/UnmatchedSignal_1920.nv12", &g_pUnmatchedSignal1920, NV12_1920_SIZE,
     " UnmatchedSignal_1920.nv12 init failed!!!"},
};

} // namespace

bool InitErrorSignalImage(QString strFileName, uint8_t **ppBuffer, int64_t llPictureSize)
{
    if (nullptr == ppBuffer || llPictureSize <= 0)
        return false;
    QFile file(strFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "InitErrorSignalImage" << __LINE__ << strFileName << " file open failed!!!";
        return false;
    }
    // A short picture would leave its readers with a partly empty frame.
    if (file.size() < llPictureSize) {
        qDebug() << "InitErrorSignalImage" << __LINE__ << strFileName << " file read failed!!!";
        return false;
    }
    if (nullptr == *ppBuffer)
        *ppBuffer = new (std::nothrow) uint8_t[llPictureSize]();
    if (nullptr == *ppBuffer)
        return false;

    int64_t llRead = 0;
    while (llRead < llPictureSize) {
        const qint64 llChunk = file.read(reinterpret_cast<char *>(*ppBuffer) + llRead, llPictureSize - llRead);
        if (llChunk <= 0)
            break;
        llRead += llChunk;
    }
    if (llRead < llPictureSize) {
        qDebug() << "InitErrorSignalImage" << __LINE__ << strFileName << " file read failed!!!";
        return false;
    }
    return true;
}

bool LoadErrorSignalImages()
{
    for (const tagErrorSignalImage &image : s_aErrorSignalImages) {
        if (!InitErrorSignalImage(QString::fromLatin1(image.pszFileName), image.ppBuffer, image.llPictureSize)) {
            qDebug() << "main" << __LINE__ << image.pszFailedText;
            return false;
        }
    }
    return true;
}

void FreeErrorSignalImages()
{
    for (const tagErrorSignalImage &image : s_aErrorSignalImages) {
        delete[] *image.ppBuffer;
        *image.ppBuffer = nullptr;
    }
}
