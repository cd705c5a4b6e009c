// Draws the window's artwork into the directory given as the only argument.
// A file that already holds the same bytes is left untouched.
#include "artwork.h"
#include "drawing_tool.h"

#include <QBuffer>
#include <QFile>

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
    return WriteWholeFile(strPath, png);
}

} // namespace

int main(int argc, char **argv)
{
    return RunDrawingTool(argc, argv, [](const QDir &dir) {
        for (size_t i = 0; i < g_nArtworkCount; ++i) {
            if (!WriteArtwork(dir, g_aArtwork[i]))
                return false;
        }
        return true;
    });
}
