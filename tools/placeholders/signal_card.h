// The placeholder pictures shown and encoded in place of a missing or
// unmatched input: a text card drawn with QPainter, stored as raw NV12.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// A dark card of nWidth x nHeight with strText centred in white.
QImage DrawSignalCard(const QString &strText, int nWidth, int nHeight);

// The picture as NV12 (Y plane, then interleaved U, V per 2x2 block), in the
// full-range YUV that the preview display converts back to RGB. Width and
// height must be even.
QByteArray ConvertToNV12(const QImage &image);
