#include "ui/marquee_label.h"

#include "foundation/qt_test_application.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QTimerEvent>

#include <gtest/gtest.h>

namespace {

const int LABEL_WIDTH = 200;
const int LABEL_HEIGHT = 24;
const QColor SCROLL_COLOUR(255, 0, 0);
const QColor ELIDE_COLOUR(0, 0, 255);

// Counts the scroll timer's ticks and remembers its id, so a test can tick
// it further without waiting.
class CTickCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (QEvent::Timer == pEvent->type()) {
            m_nTimerId = static_cast<QTimerEvent *>(pEvent)->timerId();
            ++m_nTicks;
        }
        return false;
    }
    int m_nTimerId = 0;
    int m_nTicks = 0;
};

bool IsNear(QRgb actual, QRgb expected)
{
    const int nTolerance = 16;
    return qAbs(qRed(actual) - qRed(expected)) <= nTolerance && qAbs(qGreen(actual) - qGreen(expected)) <= nTolerance &&
           qAbs(qBlue(actual) - qBlue(expected)) <= nTolerance;
}

class CMarqueeLabelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_label.resize(LABEL_WIDTH, LABEL_HEIGHT);
        QPalette palette = m_label.palette();
        palette.setColor(QPalette::HighlightedText, SCROLL_COLOUR);
        palette.setColor(QPalette::WindowText, ELIDE_COLOUR);
        m_label.setPalette(palette);
        m_label.installEventFilter(&m_ticks);
    }

    // A text nExtra pixels wider than the label.
    QString WiderText(int nExtra) const
    {
        const QFontMetrics metrics(m_label.font());
        QString strText = "Rtmp1 client connect falied! ";
        while (metrics.horizontalAdvance(strText) < LABEL_WIDTH + nExtra)
            strText += "x";
        while (metrics.horizontalAdvance(strText) > LABEL_WIDTH + nExtra && !strText.isEmpty())
            strText.chop(1);
        return strText;
    }

    // Waits (bounded) for the first real tick of the scroll timer.
    bool WaitForFirstTick()
    {
        QElapsedTimer timer;
        timer.start();
        while (0 == m_ticks.m_nTicks && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return 0 != m_ticks.m_nTicks;
    }

    void Tick(int nTicks)
    {
        for (int i = 0; i < nTicks; ++i) {
            QTimerEvent tick(m_ticks.m_nTimerId);
            QCoreApplication::sendEvent(&m_label, &tick);
        }
    }

    QImage Render()
    {
        QImage image(m_label.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        m_label.render(&image);
        return image;
    }

    // First and last columns (or rows) holding a pixel of the colour; -1 when none.
    static std::pair<int, int> Extent(const QImage &image, const QColor &colour, bool bColumns)
    {
        int nFirst = -1;
        int nLast = -1;
        const int nLines = bColumns ? image.width() : image.height();
        const int nAlong = bColumns ? image.height() : image.width();
        for (int nLine = 0; nLine < nLines; ++nLine) {
            for (int i = 0; i < nAlong; ++i) {
                if (image.pixelColor(bColumns ? nLine : i, bColumns ? i : nLine) == colour) {
                    nFirst = nFirst < 0 ? nLine : nFirst;
                    nLast = nLine;
                    break;
                }
            }
        }
        return {nFirst, nLast};
    }
    static std::pair<int, int> Columns(const QImage &image, const QColor &colour)
    {
        return Extent(image, colour, true);
    }

    CMarqueeLabel m_label;
    CTickCounter m_ticks;
};

} // namespace

TEST_F(CMarqueeLabelTest, WideTextScrollsOnePixelPerTickAndComesBackFromTheRight)
{
    m_label.setFlat(true);
    const QString strText = WiderText(50);
    const int nTextWidth = QFontMetrics(m_label.font()).horizontalAdvance(strText);
    m_label.SetText(strText);
    EXPECT_TRUE(m_label.IsScrolling());
    EXPECT_EQ(m_label.GetXOffset(), 0);
    const QImage atStart = Render();
    EXPECT_NE(Columns(atStart, SCROLL_COLOUR).first, -1) << "scroll mode paints in its highlighted-text colour";

    // The first tick comes from the label's own 40 ms timer.
    ASSERT_TRUE(WaitForFirstTick());
    EXPECT_EQ(m_label.GetXOffset(), -m_ticks.m_nTicks);
    const int nOffset = m_label.GetXOffset();
    const QImage moved = Render();
    // The picture moved left by exactly the offset (glyph edges may differ a
    // little in their smoothing; a pixel too far or too near would not).
    for (int y = 0; y < LABEL_HEIGHT; ++y) {
        for (int x = 0; x + (-nOffset) < LABEL_WIDTH; ++x)
            ASSERT_TRUE(IsNear(moved.pixel(x, y), atStart.pixel(x - nOffset, y))) << x << "," << y;
    }

    // Once the text has left on the left it enters again at the right edge.
    Tick(nTextWidth + nOffset);
    EXPECT_EQ(m_label.GetXOffset(), -nTextWidth);
    Render();
    EXPECT_EQ(m_label.GetXOffset(), LABEL_WIDTH);
    Tick(12);
    EXPECT_EQ(m_label.GetXOffset(), LABEL_WIDTH - 12);
    const std::pair<int, int> columns = Columns(Render(), SCROLL_COLOUR);
    EXPECT_GE(columns.first, LABEL_WIDTH - 12) << "only the text's beginning is in sight";
    EXPECT_NE(columns.first, -1);
}

// The single-channel view hides the state line while its text scrolls: the
// ticks go on without a paint, and once shown again the text comes back.
TEST_F(CMarqueeLabelTest, TextThatScrolledOutUnpaintedComesBackFromTheRight)
{
    m_label.setFlat(true);
    const QString strText = WiderText(50);
    const int nTextWidth = QFontMetrics(m_label.font()).horizontalAdvance(strText);
    m_label.SetText(strText);
    ASSERT_TRUE(WaitForFirstTick());
    m_label.hide();
    // Out on the left without a paint: the next tick brings it to the right edge.
    Tick(nTextWidth + m_label.GetXOffset());
    ASSERT_EQ(m_label.GetXOffset(), -nTextWidth);
    Tick(1);
    EXPECT_EQ(m_label.GetXOffset(), LABEL_WIDTH);
    // Many passes unpainted keep it within one pass.
    for (int nPass = 0; nPass < 3; ++nPass) {
        Tick(nTextWidth + LABEL_WIDTH - 7);
        EXPECT_GE(m_label.GetXOffset(), -nTextWidth);
        EXPECT_LE(m_label.GetXOffset(), LABEL_WIDTH);
    }
    EXPECT_TRUE(m_label.IsScrolling());

    // Shown again: the text is in sight within one pass and moves on.
    m_label.show();
    int nTicks = 0;
    std::pair<int, int> columns = Columns(Render(), SCROLL_COLOUR);
    while (-1 == columns.first && nTicks <= nTextWidth + LABEL_WIDTH) {
        Tick(1);
        ++nTicks;
        columns = Columns(Render(), SCROLL_COLOUR);
    }
    EXPECT_NE(columns.first, -1) << "blank after " << nTicks << " ticks";
    m_label.hide();
}

TEST_F(CMarqueeLabelTest, SameTextKeepsScrollingNewTextStartsAgain)
{
    m_label.setFlat(true);
    const QString strText = WiderText(50);
    m_label.SetText(strText);
    ASSERT_TRUE(WaitForFirstTick());
    Tick(10);
    const int nOffset = m_label.GetXOffset();
    EXPECT_LE(nOffset, -11);
    m_label.SetText(strText);
    EXPECT_EQ(m_label.GetXOffset(), nOffset);
    EXPECT_TRUE(m_label.IsScrolling());

    m_label.SetText(WiderText(80));
    EXPECT_EQ(m_label.GetXOffset(), 0);
    EXPECT_TRUE(m_label.IsScrolling());

    // A text that fits stops the scroll; it stands flush left.
    m_label.SetText("Running !");
    EXPECT_FALSE(m_label.IsScrolling());
    EXPECT_EQ(m_label.GetXOffset(), 0);
}

TEST_F(CMarqueeLabelTest, TextThatFitsStandsFlushLeftCentredVertically)
{
    m_label.setFlat(true);
    m_label.SetText("Running !");
    EXPECT_FALSE(m_label.IsScrolling());
    const QImage image = Render();
    const std::pair<int, int> columns = Columns(image, SCROLL_COLOUR);
    EXPECT_GE(columns.first, 0);
    EXPECT_LE(columns.first, 2);
    const std::pair<int, int> rows = Extent(image, SCROLL_COLOUR, false);
    EXPECT_NEAR((rows.first + rows.second) / 2.0, (LABEL_HEIGHT - 1) / 2.0, 3.0);
}

TEST_F(CMarqueeLabelTest, ElideModeShortensWithAnEllipsisAndStandsStill)
{
    m_label.setFlat(false);
    const QString strText = WiderText(50);
    m_label.SetText(strText);
    EXPECT_FALSE(m_label.IsScrolling());
    EXPECT_TRUE(m_label.GetText().endsWith(QChar(0x2026))) << m_label.GetText().toStdString();
    EXPECT_LE(QFontMetrics(m_label.font()).horizontalAdvance(m_label.GetText()), LABEL_WIDTH);
    const std::pair<int, int> columns = Columns(Render(), ELIDE_COLOUR);
    EXPECT_LE(columns.first, 2) << "elide mode paints in its window-text colour, from the left";
    EXPECT_LT(columns.second, LABEL_WIDTH);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(m_ticks.m_nTicks, 0);
    EXPECT_EQ(m_label.GetXOffset(), 0);
}
