#include "style_test_support.h"

#include "ui/style.h"
#include "ui/style_images.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QWidget>

const QRgb g_rgbUntouched = qRgb(0xff, 0x00, 0xff);

namespace {

// Stand-in sizes where the layout follows a picture's size; every other
// stand-in is 8x8 (the style stretches it over its widget).
struct tagStandInSize {
    const char *pszPath;
    int nWidth, nHeight;
};

const tagStandInSize s_aStandInSizes[] = {
    {g_szScrollBarUpImage, 16, 15},     {g_szScrollBarDownImage, 16, 15}, {g_szScrollBarMidImage, 16, 6},
    {g_szScrollBarTopImage, 16, 3},     {g_szScrollBarBottomImage, 16, 3}, {g_szPinFinishedImage, 10, 8},
    {g_szDropDownArrowImage, 18, 16},   {g_szInformationImage, 23, 20},   {g_szCheckImage, 16, 14},
};

QSize StandInSize(const QString &strPath)
{
    for (const tagStandInSize &size : s_aStandInSizes) {
        if (strPath == QLatin1String(size.pszPath))
            return QSize(size.nWidth, size.nHeight);
    }
    return QSize(8, 8);
}

} // namespace

void InstallStyle()
{
    // The qobject_cast check makes a second call keep the CStyle already installed instead of
    // replacing it. QApplication takes ownership of the style passed to setStyle.
    if (nullptr == qobject_cast<CStyle *>(QApplication::style()))
        QApplication::setStyle(new CStyle);
}

QImage Render(QWidget *pWidget)
{
    // Polishing first applies the style's settings before the widget is painted.
    pWidget->ensurePolished();
    QImage image(pWidget->size(), QImage::Format_ARGB32);
    // Any pixel the widget leaves unpainted keeps this colour, so tests can tell drawn areas from
    // untouched ones.
    image.fill(g_rgbUntouched);
    pWidget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

::testing::AssertionResult IsNear(QRgb actual, const QColor &expected, int nTolerance)
{
    // Alpha is ignored. Each of red, green and blue may differ by up to nTolerance, so a tolerance
    // of 0 demands an exact match.
    const bool bNear = qAbs(qRed(actual) - expected.red()) <= nTolerance &&
                       qAbs(qGreen(actual) - expected.green()) <= nTolerance &&
                       qAbs(qBlue(actual) - expected.blue()) <= nTolerance;
    if (bNear)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << qPrintable(QColor(actual).name()) << " where "
                                         << qPrintable(expected.name()) << " was expected";
}

::testing::AssertionResult HasColour(const QImage &image, int x, int y, const QColor &expected, int nTolerance)
{
    // An out-of-picture point fails with its own message instead of reading a pixel that does not
    // exist.
    if (!image.rect().contains(x, y))
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the picture";
    return IsNear(image.pixel(x, y), expected, nTolerance) << " at (" << x << ", " << y << ")";
}

namespace {

QRgb ExtremePixel(const QImage &image, const QRect &rect, QRgb background, int nSign)
{
    // The starting level of -1000 is below any sum with either sign, since sums run from -765 to
    // 765. The first pixel that differs from the background therefore always wins. If every pixel
    // matches the background, g_rgbUntouched is returned.
    QRgb extreme = g_rgbUntouched;
    int nBest = -1000;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Alpha is forced opaque on both sides, so a pixel that differs only in transparency
            // still counts as background.
            const QRgb rgb = image.pixel(x, y) | 0xff000000u;
            if (rgb == (background | 0xff000000u))
                continue;
            const int nLevel = nSign * (qRed(rgb) + qGreen(rgb) + qBlue(rgb));
            // Strict comparison keeps the first pixel in row order when several share the extreme
            // level.
            if (nLevel > nBest) {
                nBest = nLevel;
                extreme = rgb;
            }
        }
    }
    return extreme;
}

} // namespace

QRgb BrightestPixel(const QImage &image, const QRect &rect, QRgb background)
{
    return ExtremePixel(image, rect, background, 1);
}

QRgb DarkestPixel(const QImage &image, const QRect &rect, QRgb background)
{
    return ExtremePixel(image, rect, background, -1);
}

QRect InkBounds(const QImage &image, const QRect &rect, QRgb background)
{
    // A null QRect united with a one-pixel rectangle becomes that rectangle. The result stays null
    // when no pixel differs from the background.
    QRect bounds;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if ((image.pixel(x, y) | 0xff000000u) != (background | 0xff000000u))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

::testing::AssertionResult IsFilled(const QImage &image, const QRect &rect, const QColor &expected)
{
    // Unlike InkBounds, the rectangle is not clipped, so any part outside the picture fails
    // through HasColour. The loop stops at the first pixel that fails.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const ::testing::AssertionResult result = HasColour(image, x, y, expected);
            if (!result)
                return result;
        }
    }
    return ::testing::AssertionSuccess();
}

CArtworkDir::CArtworkDir(ARTWORK_STATE eState)
    : m_strPreviousDir(QDir::currentPath())
{
    EXPECT_TRUE(m_dir.isValid());
    QDir::setCurrent(m_dir.path());
    // ARTWORK_MISSING leaves even the "img" folder absent.
    if (ARTWORK_MISSING == eState)
        return;
    QDir(m_dir.path()).mkpath(QStringLiteral("img"));
    int nIndex = 0;
    for (const QString &strPath : StyleImagePaths()) {
        // Each path gets its own colour by its position. The first is (20,250,100), the second
        // (25,245,103), and so on.
        const QColor colour(20 + 5 * nIndex, 250 - 5 * nIndex, 100 + 3 * nIndex);
        ++nIndex;
        m_colours.insert(strPath, colour);
        // Colour and size are recorded even for unreadable files, so tests can still ask for them.
        m_sizes.insert(strPath, StandInSize(strPath));
        if (ARTWORK_UNREADABLE == eState) {
            QFile file(strPath);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // Writes bytes that do not form a picture in place of the image.
            file.write("\x89PNG\r\n\x1a\n this is no picture");
            continue;
        }
        QImage image(StandInSize(strPath), QImage::Format_ARGB32);
        image.fill(colour);
        // The arrow's left half is clear, so that what lies under it shows.
        if (strPath == QLatin1String(g_szDropDownArrowImage)) {
            QPainter painter(&image);
            // Source composition replaces the pixels with transparency. Blending a transparent
            // fill over the image would leave it unchanged.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(0, 0, image.width() / 2, image.height(), Qt::transparent);
        }
        EXPECT_TRUE(image.save(strPath, "PNG")) << qPrintable(strPath);
    }
}

CArtworkDir::~CArtworkDir()
{
    QDir::setCurrent(m_strPreviousDir);
}

QColor CArtworkDir::Colour(const QString &strPath) const
{
    return m_colours.value(strPath);
}

QSize CArtworkDir::Size(const QString &strPath) const
{
    return m_sizes.value(strPath);
}
