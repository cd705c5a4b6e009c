// What the style's tests share: the style installed application-wide as the
// program installs it, rendering a widget offscreen onto a known background,
// and a working directory whose img/ holds stand-in pictures of solid,
// distinct colours (or broken ones), so that a test sees which picture was
// drawn where.
#pragma once

#include "foundation/qt_test_application.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class QWidget;

// Pixels the style leaves alone keep this colour.
extern const QRgb g_rgbUntouched;

// Installs the style for the whole application once.
void InstallStyle();

// The widget (polished first) painted onto an image of its size filled
// with g_rgbUntouched; only what the widget and its children paint shows.
QImage Render(QWidget *pWidget);

// Colour comparison with a tolerance per channel.
::testing::AssertionResult IsNear(QRgb actual, const QColor &expected, int nTolerance);
// Exact colour comparison in the test's messages' terms.
::testing::AssertionResult HasColour(const QImage &image, int x, int y, const QColor &expected, int nTolerance = 0);

// The brightest (or darkest) pixel of a rectangle that differs from the
// background: text drawn in one pen shows its pen colour at its fully covered
// pixels. g_rgbUntouched when every pixel is background.
QRgb BrightestPixel(const QImage &image, const QRect &rect, QRgb background);
QRgb DarkestPixel(const QImage &image, const QRect &rect, QRgb background);
// The bounds of the pixels of a rectangle that differ from the background.
QRect InkBounds(const QImage &image, const QRect &rect, QRgb background);
// Every pixel of the rectangle has the colour.
::testing::AssertionResult IsFilled(const QImage &image, const QRect &rect, const QColor &expected);

enum ARTWORK_STATE : int {
    ARTWORK_SOLID,      // every picture a solid colour of its own
    ARTWORK_UNREADABLE, // every picture a file of garbage
    ARTWORK_MISSING,    // no img/ at all
};

// Makes a private working directory with img/ in the given state the current
// one for its lifetime.
class CArtworkDir
{
public:
    explicit CArtworkDir(ARTWORK_STATE eState = ARTWORK_SOLID);
    ~CArtworkDir();
    CArtworkDir(const CArtworkDir &) = delete;
    CArtworkDir &operator=(const CArtworkDir &) = delete;

    // The solid colour of a picture ("img/start_hilight.png").
    QColor Colour(const QString &strPath) const;
    QSize Size(const QString &strPath) const;

private:
    QTemporaryDir m_dir;
    QString m_strPreviousDir;
    QHash<QString, QColor> m_colours;
    QHash<QString, QSize> m_sizes;
};

// A fixture with the style installed and the stand-in pictures current.
class CStyleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InstallStyle(); }
    CArtworkDir m_artwork;
};
