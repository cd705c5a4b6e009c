#include "app/process_image.h"

#include "foundation/qt_test_application.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

class CProcessImageProbe : public CProcessImage
{
public:
    using CProcessImage::m_bLoading;
    using CProcessImage::PaintLoadingState;
};

} // namespace

TEST(ProcessImage, IsAFixedCaptureWindowLoadingUntilItsFirstPaint)
{
    CProcessImageProbe window;
    EXPECT_EQ(window.windowTitle(), QString("Capture"));
    EXPECT_EQ(window.size(), QSize(1280, 720));
    EXPECT_EQ(window.minimumSize(), QSize(1280, 720));
    EXPECT_EQ(window.maximumSize(), QSize(1280, 720));
    EXPECT_TRUE(window.m_bLoading);

    window.Show();
    QElapsedTimer timer;
    timer.start();
    while (window.m_bLoading && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.m_bLoading) << "the first paint happened";
}

TEST(ProcessImage, FirstPaintShowsLoadingCentred)
{
    CProcessImageProbe window;
    QImage image(1280, 720, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    window.PaintLoadingState(&painter);
    painter.end();
    // Drawn while the window is not on the screen: the next paint shows it
    // again, and the card is not started from here.
    EXPECT_TRUE(window.m_bLoading);

    // The text is drawn in light blue around the centre, nowhere else.
    const QRgb textColour = qRgb(0x64, 0xc8, 0xff);
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == textColour)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(bounds.isEmpty());
    EXPECT_NEAR(bounds.center().x(), 640, 12);
    EXPECT_NEAR(bounds.center().y(), 360, 12);
    EXPECT_GT(bounds.width(), 60) << "a word, not a dot";
    EXPECT_LT(bounds.width(), 400);

    window.PaintLoadingState(nullptr); // only the error line
}
