// Draws the window's artwork into the directory given as the only argument.
// A file that already holds the same bytes is left untouched.
#include "artwork.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

bool WriteArtwork(const QDir &dir, const ARTWORK &artwork)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!DrawArtwork(artwork).save(&buffer, "PNG")) {
        std::fprintf(stderr, "cannot draw %s\n", artwork.pszFileName);
        return false;
    }
    const QString strPath = dir.filePath(QString::fromLatin1(artwork.pszFileName));
    QFile file(strPath);
    if (file.open(QIODevice::ReadOnly) && file.readAll() == png)
        return true;
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size() || !file.flush()) {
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
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    for (size_t i = 0; i < g_nArtworkCount; ++i) {
        if (!WriteArtwork(dir, g_aArtwork[i]))
            return 1;
    }
    return 0;
}
