// What the build's drawing tools share: each draws its pictures with
// QPainter on the offscreen platform into the directory given as its only
// argument.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <functional>

// The tool's main: checks the argument and that the directory exists, starts the GUI
// application that drawing text needs (never a display) and runs fnDrawAll.
// 0 when it succeeds, 1 when it fails, 2 for a wrong call.
int RunDrawingTool(int argc, char **argv, const std::function<bool(const QDir &)> &fnDrawAll);

// Writes the whole file; false, with a line on the error stream, when it cannot.
bool WriteWholeFile(const QString &strPath, const QByteArray &bytes);
