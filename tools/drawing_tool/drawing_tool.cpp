/*
 * Shared entry point and file writer for the drawing tools: RunDrawingTool checks the command
 * line, creates the Qt application on the offscreen platform, then hands the existing output
 * directory to the caller's drawing function.
 */
#include "drawing_tool.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int RunDrawingTool(int argc, char **argv, const std::function<bool(const QDir &)> &fnDrawAll)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // Set before QGuiApplication is built, since the platform plugin is chosen in its constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists()) {
        std::fprintf(stderr, "no directory %s\n", argv[1]);
        return 1;
    }
    return fnDrawAll(dir) ? 0 : 1;
}

bool WriteWholeFile(const QString &strPath, const QByteArray &bytes)
{
    QFile file(strPath);
    // A short write counts as failure, and the file is truncated on open so an older, longer file
    // leaves no tail.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(strPath));
        return false;
    }
    return true;
}
