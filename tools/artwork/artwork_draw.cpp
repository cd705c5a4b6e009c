// Simple vector drawings in the window's colours: dark greys (#171717,
// #252525, #3b3b3b, #757575) with the blues of its frames and highlights
// (#0489ce, #188aab, #64c8ff).
#include "artwork.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Four colour strings per tone, turned into QColor only when drawn.
typedef struct tagToneColours {
    const char *pszTop;    // fill, top of the gradient
    const char *pszBottom; // fill, bottom of the gradient
    const char *pszEdge;
    const char *pszInk; // text and icon strokes
} TONE_COLOURS;

// Indexed by ARTWORK_TONE.
const TONE_COLOURS s_aTones[] = {
    {"#0b9ee6", "#0479b4", "#64c8ff", "#ffffff"}, // AT_HILIGHT
    {"#2c2c2c", "#202020", "#3b3b3b", "#757575"}, // AT_DARK
    {"#2e2e2e", "#232323", "#188aab", "#64c8ff"}, // AT_PLAIN
    {"#ff5a4f", "#d9342b", "#ff8a80", "#ff4438"}, // AT_ERROR
    {"#7a2420", "#5c1a17", "#8c2a25", "#8c2a25"}, // AT_ERROR_DIM
};

const char s_szIconBlue[] = "#64c8ff";
const char s_szIconGrey[] = "#757575";
const char s_szBackground[] = "#171717";

// Indexes s_aTones by eTone, so the table's rows must stay in the enum's order and eTone must be
// one of its five values.
const TONE_COLOURS &Tone(const ARTWORK &artwork)
{
    return s_aTones[artwork.eTone];
}

// The tone's text and stroke colour.
QColor Ink(const ARTWORK &artwork)
{
    return QColor(Tone(artwork).pszInk);
}

// Icons are drawn in the blue of the frames when on, in grey when off, in
// red for a warning.
QColor IconColour(const ARTWORK &artwork)
{
    // AT_ERROR_DIM takes its own tone's darker ink, so the two blinks of a warning differ. AT_DARK
    // and AT_PLAIN both fall to grey.
    switch (artwork.eTone) {
    case AT_HILIGHT:
        return QColor(s_szIconBlue);
    case AT_ERROR:
    case AT_ERROR_DIM:
        return Ink(artwork);
    default:
        return QColor(s_szIconGrey);
    }
}

// The whole picture, with its origin at the top left.
QRectF Bounds(const ARTWORK &artwork)
{
    return QRectF(0, 0, artwork.nWidth, artwork.nHeight);
}

// A rounded plate with a 1-pixel edge, the face of every button.
void DrawPlate(QPainter &painter, const ARTWORK &artwork, const QRectF &rect, qreal dRadius, const QColor &edge)
{
    const TONE_COLOURS &tone = Tone(artwork);
    // The gradient runs from the top edge of rect to its bottom edge, not the picture's, so a
    // centred check box gets the full gradient within its own square.
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, QColor(tone.pszTop));
    fill.setColorAt(1, QColor(tone.pszBottom));
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // The half-pixel inset puts the 1-pixel pen on pixel centres, inside the image. For an
    // 80-pixel-wide plate the edge is stroked from 0.5 to 79.5, so it stays sharp and is not
    // clipped.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), dRadius, dRadius);
}

// The largest bold font, at most 13 pixels, in which the word fits the width.
QFont FittingFont(const QString &strWord, int nWidth, int nHeight)
{
    QFont font;
    font.setBold(true);
    // This starts at 13 pixels, or at height minus 6 when that is smaller, and steps down until
    // the word fits. If nothing fits, the last size tried, 7 pixels, stays set. When the height is
    // 12 or less the loop never runs and the default font size remains.
    for (int nPixels = qMin(13, nHeight - 6); nPixels > 6; --nPixels) {
        font.setPixelSize(nPixels);
        if (QFontMetrics(font).horizontalAdvance(strWord) <= nWidth)
            break;
    }
    return font;
}

void FillTriangle(QPainter &painter, const QColor &colour, const QPointF &a, const QPointF &b, const QPointF &c)
{
    const QPointF aPoints[] = {a, b, c};
    // With no pen the triangle keeps exactly its three corners, with no stroke widening it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(aPoints, 3);
}

QPainterPath EyeOutline(const ARTWORK &artwork)
{
    const qreal dMidY = artwork.nHeight / 2.0;
    const qreal dRight = artwork.nWidth - 2.0;
    QPainterPath path(QPointF(2, dMidY));
    // A quadratic curve reaches half its control point's offset: (2·(mid-9)+2·mid)/4 = mid-4.5. So
    // the eye is about 9 pixels tall whatever the picture's height.
    path.quadTo(QPointF(artwork.nWidth / 2.0, dMidY - 9), QPointF(dRight, dMidY));
    path.quadTo(QPointF(artwork.nWidth / 2.0, dMidY + 9), QPointF(2, dMidY));
    return path;
}

void DrawEye(QPainter &painter, const ARTWORK &artwork)
{
    const QColor colour = IconColour(artwork);
    const QPointF centre(artwork.nWidth / 2.0, artwork.nHeight / 2.0);
    painter.setPen(QPen(colour, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(EyeOutline(artwork));
    // The pupil must come after the iris, since it is painted over it in the background colour to
    // leave a ring.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(centre, 3.6, 3.6);
    painter.setBrush(QColor(s_szBackground));
    painter.drawEllipse(centre, 1.4, 1.4);
}

// The slider's body: a 10-pixel-wide bar in the middle of the 16 pixels.
const QRectF s_sliderBody(3, 0, 10, 0);
const char s_szSlider[] = "#757575";

// A rounded body of which the picture shows the part from dTop on.
void DrawRoundedSlider(QPainter &painter, qreal dTop, qreal dHeight)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(s_szSlider));
    // s_sliderBody's zero height is never read; only its left edge and width are used, which give
    // x from 3 to 13.
    painter.drawRoundedRect(QRectF(s_sliderBody.left(), dTop, s_sliderBody.width(), dHeight), 3, 3);
}

void DrawScrollArrow(QPainter &painter, const ARTWORK &artwork, bool bUp)
{
    // The arrows span x 4 to 12 around x = 8, which assumes a 16-pixel-wide picture. The up arrow
    // has its tip at y 5 and base at y 10; the down arrow swaps them.
    painter.fillRect(Bounds(artwork), QColor("#252525"));
    const qreal dTip = bUp ? 5 : 10;
    const qreal dBase = bUp ? 10 : 5;
    FillTriangle(painter, QColor(s_szIconBlue), QPointF(4, dBase), QPointF(12, dBase), QPointF(8, dTip));
}

} // namespace

QImage DrawArtwork(const ARTWORK &artwork)
{
    // The image's pixels start undefined, so it is filled with transparency before drawing;
    // anything pfnDraw leaves untouched stays see-through.
    QImage image(artwork.nWidth, artwork.nHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    artwork.pfnDraw(painter, artwork);
    // The painter must be finished before the image is converted, so all painting lands in the
    // copy. The result is straight, non-premultiplied ARGB32.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void DrawWordButton(QPainter &painter, const ARTWORK &artwork)
{
    DrawPlate(painter, artwork, Bounds(artwork), 3, QColor(Tone(artwork).pszEdge));
    const QString strWord = QString::fromUtf8(artwork.pszWord);
    // The word may take the width minus 8, leaving 4 pixels each side. The font's height limit
    // comes from FittingFont's height minus 6.
    painter.setFont(FittingFont(strWord, artwork.nWidth - 8, artwork.nHeight));
    painter.setPen(Ink(artwork));
    painter.drawText(QRect(0, 0, artwork.nWidth, artwork.nHeight), Qt::AlignCenter, strWord);
}

void DrawCheckBox(QPainter &painter, const ARTWORK &artwork)
{
    const qreal dSide = qMin(artwork.nWidth, artwork.nHeight);
    // The box is a square of the shorter side, centred. For 20×16 that is 16 pixels at x = 2.
    const QRectF box((artwork.nWidth - dSide) / 2, (artwork.nHeight - dSide) / 2, dSide, dSide);
    // An empty box keeps a visible edge on the dark menus.
    DrawPlate(painter, artwork, box, 3, AT_HILIGHT == artwork.eTone ? QColor(Tone(artwork).pszEdge) : IconColour(artwork));
    // Only the on state gets a tick; the others are just the edged plate.
    if (AT_HILIGHT != artwork.eTone)
        return;
    const QPointF aTick[] = {
        box.topLeft() + QPointF(0.24 * dSide, 0.52 * dSide),
        box.topLeft() + QPointF(0.43 * dSide, 0.71 * dSide),
        box.topLeft() + QPointF(0.77 * dSide, 0.31 * dSide),
    };
    // The tick's points and pen are fractions of the side. At 16 pixels the pen is about 2.1
    // pixels wide, with round ends and joins.
    painter.setPen(QPen(Ink(artwork), dSide / 7.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(aTick, 3);
}

void DrawInformation(QPainter &painter, const ARTWORK &artwork)
{
    const QPointF centre(artwork.nWidth / 2.0, artwork.nHeight / 2.0);
    // The 1-pixel margin keeps the 1.5-pixel ring inside the picture.
    const qreal dRadius = artwork.nHeight / 2.0 - 1;
    painter.setPen(QPen(QColor(s_szIconBlue), 1.5));
    painter.setBrush(QColor("#0489ce"));
    painter.drawEllipse(centre, dRadius, dRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(centre.x(), centre.y() - 4.2), 1.4, 1.4);
    // The dot sits 4.2 above the centre and the stem runs from 1.5 above it to 5.5 below, together
    // forming the mark.
    painter.drawRoundedRect(QRectF(centre.x() - 1.1, centre.y() - 1.5, 2.2, 7.0), 0.8, 0.8);
}

void DrawGear(QPainter &painter, const ARTWORK &artwork)
{
    const int TEETH = 8;
    const QPointF centre(artwork.nWidth / 2.0, artwork.nHeight / 2.0);
    const qreal dOuter = artwork.nHeight / 2.0 - 0.5;
    const qreal dRoot = dOuter - 2.6;
    QPainterPath gear;
    for (int i = 0; i < 4 * TEETH; ++i) {
        // Each tooth: rise, top, fall, root, a quarter of its pitch each.
        const qreal dAngle = (i - 0.5) * M_PI / (2 * TEETH);
        const qreal dRadius = (i % 4 == 1 || i % 4 == 2) ? dOuter : dRoot;
        const QPointF point(centre.x() + dRadius * std::cos(dAngle), centre.y() + dRadius * std::sin(dAngle));
        if (0 == i)
            gear.moveTo(point);
        else
            gear.lineTo(point);
    }
    gear.closeSubpath();
    gear.addEllipse(centre, dRoot * 0.45, dRoot * 0.45);
    // Odd-even filling turns the inner circle, 0.45 of the root radius, into a hole instead of
    // filling it.
    gear.setFillRule(Qt::OddEvenFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(IconColour(artwork));
    painter.drawPath(gear);
}

void DrawEyeOpen(QPainter &painter, const ARTWORK &artwork)
{
    DrawEye(painter, artwork);
}

void DrawEyeClosed(QPainter &painter, const ARTWORK &artwork)
{
    DrawEye(painter, artwork);
    painter.setPen(QPen(IconColour(artwork), 1.8, Qt::SolidLine, Qt::RoundCap));
    // The slash runs from bottom left to top right, inset 4 pixels at the sides and 3 at the top
    // and bottom, drawn over the whole eye.
    painter.drawLine(QPointF(4, artwork.nHeight - 3), QPointF(artwork.nWidth - 4, 3));
}

void DrawDropDownArrow(QPainter &painter, const ARTWORK &artwork)
{
    painter.fillRect(Bounds(artwork), QColor(s_szBackground));
    const qreal dMidX = artwork.nWidth / 2.0;
    const qreal dMidY = artwork.nHeight / 2.0;
    // The chevron is 8 pixels wide and 4 tall, centred on the picture.
    const QPointF aChevron[] = {{dMidX - 4, dMidY - 2}, {dMidX, dMidY + 2}, {dMidX + 4, dMidY - 2}};
    painter.setPen(QPen(QColor("#969595"), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(aChevron, 3);
}

void DrawTextBackground(QPainter &painter, const ARTWORK &artwork)
{
    // An inset field: a shadow row on top, a light row at the bottom.
    painter.fillRect(Bounds(artwork), QColor("#2b2b2b"));
    // The top row is darker than the fill.
    painter.fillRect(QRect(0, 0, artwork.nWidth, 1), QColor("#1d1d1d"));
    // The bottom row is lighter.
    painter.fillRect(QRect(0, artwork.nHeight - 1, artwork.nWidth, 1), QColor("#3b3b3b"));
}

void DrawPinMark(QPainter &painter, const ARTWORK &artwork)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(IconColour(artwork));
    // The 1-pixel inset keeps the antialiased edge of the circle inside the picture.
    painter.drawEllipse(Bounds(artwork).adjusted(1, 1, -1, -1));
}

void DrawScrollGroove(QPainter &painter, const ARTWORK &artwork)
{
    painter.fillRect(Bounds(artwork), QColor("#202020"));
    // Integer division centres the 2-pixel line; for a width of 16 it covers x 7 and 8.
    painter.fillRect(QRect(artwork.nWidth / 2 - 1, 0, 2, artwork.nHeight), QColor("#2b2b2b"));
}

void DrawScrollArrowUp(QPainter &painter, const ARTWORK &artwork)
{
    DrawScrollArrow(painter, artwork, true);
}

void DrawScrollArrowDown(QPainter &painter, const ARTWORK &artwork)
{
    DrawScrollArrow(painter, artwork, false);
}

// The three slider pieces: a rounded top, a body stretched to the slider's
// length, a rounded bottom.
void DrawSliderTop(QPainter &painter, const ARTWORK &artwork)
{
    // The rounded body is twice the picture's height and starts at the top, so only its upper
    // corners fall inside the image and the rest is clipped.
    DrawRoundedSlider(painter, 0, 2.0 * artwork.nHeight);
}

void DrawSliderMid(QPainter &painter, const ARTWORK &artwork)
{
    // A plain rectangle with no corners, so it can be stretched to any length between the two
    // ends.
    painter.fillRect(QRectF(s_sliderBody.left(), 0, s_sliderBody.width(), artwork.nHeight), QColor(s_szSlider));
}

void DrawSliderBottom(QPainter &painter, const ARTWORK &artwork)
{
    // Starting one picture-height above the top leaves only the body's lower rounded corners
    // inside the image.
    DrawRoundedSlider(painter, -artwork.nHeight, 2.0 * artwork.nHeight);
}

// The regulation bar runs from red (strong regulation, left) to the frames'
// blue (none, right).
void DrawRegulationBar(QPainter &painter, const ARTWORK &artwork)
{
    QLinearGradient fill(0, 0, artwork.nWidth, 0);
    fill.setColorAt(0, QColor("#e0453c"));
    fill.setColorAt(0.5, QColor("#f0b429"));
    fill.setColorAt(1, QColor("#188aab"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A corner radius of half the height gives fully round ends.
    painter.drawRoundedRect(Bounds(artwork), artwork.nHeight / 2.0, artwork.nHeight / 2.0);
}

void DrawRegulationMarker(QPainter &painter, const ARTWORK &artwork)
{
    painter.setPen(QPen(QColor(s_szBackground), 1));
    painter.setBrush(Qt::white);
    // The marker is 4 pixels wide and centred. The half-pixel top and 1-pixel shorter height keep
    // its 1-pixel outline inside the picture.
    painter.drawRoundedRect(QRectF(artwork.nWidth / 2.0 - 2, 0.5, 4, artwork.nHeight - 1), 1.5, 1.5);
}
