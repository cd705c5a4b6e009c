/*
 * Loads the four raw NV12 placeholder pictures from img/ into their global buffers at start-up and
 * frees them at exit. A table pairs each file with its global pointer, its exact picture size and
 * its log text. LoadErrorSignalImages walks the table in order through InitErrorSignalImage and
 * stops at the first failure; FreeErrorSignalImages walks it again to release every buffer.
 */
#include "app/error_signal_image.h"

#include "app/global.h"

#include <QDebug>
#include <QFile>

#include <new>

namespace {

// NV12 is a full-size luma plane plus a half-height interleaved chroma plane: 1280x720 gives
// 1382400 bytes.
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

bool InitErrorSignalImage(QString strFileName, uint8_t **ppBuffer, int64_t llPictureSize, QString *pstrWhy)
{
    QString strWhy;
    // A null pstrWhy sends the reason into a local that is dropped, so the code below can write to
    // why unconditionally.
    QString &why = nullptr != pstrWhy ? *pstrWhy : strWhy;
    // Bad arguments fail before any file is touched and leave the reason unset.
    if (nullptr == ppBuffer || llPictureSize <= 0)
        return false;
    QFile file(strFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "InitErrorSignalImage" << __LINE__ << strFileName << " file open failed!!!";
        why = QString("cannot be opened: %1").arg(file.errorString());
        return false;
    }
    // A short picture would leave its readers with a partly empty frame.
    if (file.size() < llPictureSize) {
        qDebug() << "InitErrorSignalImage" << __LINE__ << strFileName << " file read failed!!!";
        why = QString("holds %1 bytes, not the %2 of its picture").arg(file.size()).arg(llPictureSize);
        return false;
    }
    // A buffer that is already there is reused, so it must hold at least llPictureSize bytes.
    if (nullptr == *ppBuffer)
        *ppBuffer = new (std::nothrow) uint8_t[llPictureSize]();
    if (nullptr == *ppBuffer) {
        why = "no memory for it";
        return false;
    }

    int64_t llRead = 0;
    // QFile::read may return fewer bytes than asked, so reading repeats until the picture is full;
    // a result of 0 or -1 ends the loop early.
    while (llRead < llPictureSize) {
        const qint64 llChunk = file.read(reinterpret_cast<char *>(*ppBuffer) + llRead, llPictureSize - llRead);
        if (llChunk <= 0)
            break;
        llRead += llChunk;
    }
    // On a short read the allocated buffer stays in *ppBuffer; main frees it through
    // FreeErrorSignalImages.
    if (llRead < llPictureSize) {
        qDebug() << "InitErrorSignalImage" << __LINE__ << strFileName << " file read failed!!!";
        why = QString("cannot be read: %1").arg(file.errorString());
        return false;
    }
    return true;
}

bool LoadErrorSignalImages(QString *pstrFault)
{
    // Pictures loaded before a failure stay in their globals, which is why main frees all four
    // after a failed load.
    for (const tagErrorSignalImage &image : s_aErrorSignalImages) {
        const QString strFileName = QString::fromLatin1(image.pszFileName);
        QString strWhy;
        if (!InitErrorSignalImage(strFileName, image.ppBuffer, image.llPictureSize, &strWhy)) {
            qDebug() << "main" << __LINE__ << image.pszFailedText;
            if (nullptr != pstrFault)
                *pstrFault = QString("the placeholder picture %1 %2").arg(strFileName, strWhy);
            return false;
        }
    }
    return true;
}

void FreeErrorSignalImages()
{
    for (const tagErrorSignalImage &image : s_aErrorSignalImages) {
        // Buffers that were never allocated are still null, and delete[] on null does nothing, so
        // this also works after a partial load.
        delete[] *image.ppBuffer;
        *image.ppBuffer = nullptr;
    }
}
