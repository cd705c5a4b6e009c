// The styled window as the operator sees it: the real program on the
// simulated card, its controls read back from the X server at the places the
// style gives them, each showing its picture on the window's dark background.
#include "e2e/e2e_harness.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace {

struct tagControl {
    const char *pszWhat;
    QRect rect;
    const char *pszPicture; // what the control shows in the program's first state
};

// With auto start off the program starts stopped: start highlighted, stop
// dark, auto start off, preview on. The card reports an audio fault, so the
// information button shows.
const tagControl s_aControls[] = {
    {"start", QRect(675, 430, 50, 20), "img/start_hilight.png"},
    {"stop", QRect(728, 430, 50, 20), "img/stop_dark.png"},
    {"address", QRect(622, 430, 50, 20), "img/btn_url.png"},
    {"preview", QRect(781, 430, 23, 20), "img/composite_show.png"},
    {"auto start", QRect(1150, 10, 20, 18), "img/check_dark_big.png"},
    {"information", QRect(10, 10, 23, 20), "img/information.png"},
};

// A picture's pixel drawn over the background, as the window composes it.
QRgb Over(QRgb picture, QRgb background)
{
    const int nAlpha = qAlpha(picture);
    const auto mix = [nAlpha](int nTop, int nBottom) { return (nTop * nAlpha + nBottom * (255 - nAlpha) + 127) / 255; };
    return qRgb(mix(qRed(picture), qRed(background)), mix(qGreen(picture), qGreen(background)),
                mix(qBlue(picture), qBlue(background)));
}

// The picture, over the window's background where it is transparent, fills
// the control's place on the screen.
::testing::AssertionResult ShowsPicture(const QImage &screen, const QRect &rect, const QImage &picture,
                                        QRgb background)
{
    if (picture.size() != rect.size())
        return ::testing::AssertionFailure() << "picture of " << picture.width() << "x" << picture.height();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb expected = Over(picture.pixel(x, y), background);
            const QRgb actual = screen.pixel(rect.x() + x, rect.y() + y);
            if (!CE2EProgram::Near(actual, expected, 3)) {
                return ::testing::AssertionFailure() << "(" << rect.x() + x << ", " << rect.y() + y << ") is "
                                                     << qPrintable(QColor(actual).name()) << ", expected "
                                                     << qPrintable(QColor(expected).name());
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(StyleWindow, ControlsShowTheirPicturesAtTheirPlaces)
{
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.SetGlobalSetting("AutoStartEnable", "0"));
    ASSERT_TRUE(program.WriteCardControl("status=0x04FFFEFF\n"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForStartUp());

    // The controls appear once start-up is done, the information button with
    // the first status reading (every two seconds).
    const QImage start(program.FilePath("img/start_hilight.png"));
    const QImage information(program.FilePath("img/information.png"));
    ASSERT_FALSE(start.isNull());
    ASSERT_FALSE(information.isNull());
    const QRgb startCentre = start.pixel(25, 10);
    const QRgb informationCentre = information.pixel(11, 10);
    EXPECT_TRUE(program.WaitForPixel(700, 440, [&](QRgb rgb) { return CE2EProgram::Near(rgb, startCentre, 2); }));
    EXPECT_TRUE(program.WaitForPixel(21, 20, [&](QRgb rgb) { return CE2EProgram::Near(rgb, informationCentre, 2); }));

    const QImage screen = program.Grab();
    program.SaveScreenshot("style_controls");
    ASSERT_EQ(screen.size(), QSize(1280, 720));
    // The window's own dark background, in the margin under the tiles.
    const QRgb background = screen.pixel(4, 715);
    EXPECT_LE(qRed(background) + qGreen(background) + qBlue(background), 3 * 0x30)
        << qPrintable(QColor(background).name());
    for (const tagControl &control : s_aControls) {
        SCOPED_TRACE(control.pszWhat);
        const QImage picture(program.FilePath(control.pszPicture));
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(ShowsPicture(screen, control.rect, picture, background));
        // The background two pixels above and below the control.
        const int nMidX = control.rect.center().x();
        for (const int y : {control.rect.top() - 2, control.rect.bottom() + 2}) {
            EXPECT_TRUE(CE2EProgram::Near(screen.pixel(nMidX, y), background, 3))
                << nMidX << ", " << y << ": " << qPrintable(QColor(screen.pixel(nMidX, y)).name());
        }
    }
}
