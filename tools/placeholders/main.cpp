// Generates the four raw NV12 placeholder pictures into the directory given
// as the only argument.
#include "signal_card.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

struct tagPlaceholder {
    const char *pszFileName;
    const char *pszText;
    int nWidth;
    int nHeight;
};

const tagPlaceholder s_aPlaceholders[] = {
    {"NoSignal_1280.nv12", "No Signal", 1280, 720},
    {"NoSignal_1920.nv12", "No Signal", 1920, 1080},
    {"UnmatchedSignal_1280.nv12", "Unmatched Signal", 1280, 720},
    {"UnmatchedSignal_1920.nv12", "Unmatched Signal", 1920, 1080},
};

bool WritePlaceholder(const QString &strDir, const tagPlaceholder &placeholder)
{
    const QByteArray nv12 =
        ConvertToNV12(DrawSignalCard(QString::fromLatin1(placeholder.pszText), placeholder.nWidth, placeholder.nHeight));
    const QString strPath = strDir + QLatin1Char('/') + QLatin1String(placeholder.pszFileName);
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(nv12) != nv12.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(strPath));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // Drawing text needs a GUI application, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString strDir = QString::fromLocal8Bit(argv[1]);
    for (const tagPlaceholder &placeholder : s_aPlaceholders) {
        if (!WritePlaceholder(strDir, placeholder))
            return 1;
    }
    return 0;
}
