// The style's painting of push buttons, the PIN progress boxes and the
// drop-downs.
#include "ui/style.h"

#include "ui/style_frames.h"
#include "ui/style_images.h"
#include "ui/style_measure.h"
#include "ui/widget_style_id.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace {

const char s_szPinEdge[] = "#0489ce";
const char s_szPinCurrent[] = "#ffffff";
const char s_szArrowBackground[] = "#171717";

// The PIN boxes: four 40x33 boxes 60 pixels apart with a 2-pixel edge.
const int PIN_DIGITS = 4;
const int PIN_BOX_PITCH = 60;
const int PIN_BOX_WIDTH = 40;
const int PIN_BOX_HEIGHT = 33;
const int PIN_EDGE = 2;

// The drop-down's text background leaves this much room for the arrow.
const int DROP_DOWN_ARROW_ROOM = 18;

void DrawPinBox(QPainter *pPainter, int nLeft, int nTop, int nBox, int nDone)
{
    const QRect outer(nLeft, nTop, PIN_BOX_WIDTH, PIN_BOX_HEIGHT);
    const QRect inner = outer.adjusted(PIN_EDGE, PIN_EDGE, -PIN_EDGE, -PIN_EDGE);
    // The dash of a box still to be typed: 8 pixels in the middle of row 16.
    const QRect dash(nLeft + 16, nTop + 16, 8, 1);
    if (nBox < nDone) {
        const QImage finished = LoadStyleImage(g_szPinFinishedImage);
        pPainter->drawImage(QPoint(nLeft + (PIN_BOX_WIDTH - finished.width()) / 2,
                                   nTop + (PIN_BOX_HEIGHT - finished.height()) / 2),
                            finished);
        DrawEdgeRect(pPainter, QColor(s_szPinEdge), outer, inner);
    } else {
        const QColor colour(nBox == nDone ? s_szPinCurrent : s_szPinEdge);
        DrawEdgeRect(pPainter, colour, outer, inner);
        pPainter->fillRect(dash, colour);
    }
}

} // namespace

bool CStyle::DrawPushButton(int nId, const QStyleOption *pOption, QPainter *pPainter, const QWidget *pWidget) const
{
    const QStyleOptionButton *pButton = qstyleoption_cast<const QStyleOptionButton *>(pOption);
    if (nullptr == pButton)
        return false;
    const bool bDefault = pButton->features & QStyleOptionButton::DefaultButton;
    if (IDW_SET_TS_PALY_SPEED_BUTTON == nId) {
        // The output button shows its state, kept in its object name.
        if (const char *pszImage = TSPlaySpeedButtonImage(ObjectNameNumber(pWidget)))
            pPainter->drawImage(pButton->rect, LoadStyleImage(pszImage));
        return true;
    }
    const STYLE_BUTTON_IMAGE *pImage = FindStyleButtonImage(nId);
    if (nullptr == pImage)
        return false;
    const char *pszPath = bDefault ? pImage->pszDefault : pImage->pszPlain;
    if (pImage->bSmooth)
        pPainter->drawImage(pButton->rect.topLeft(), ScaledStyleImage(pszPath, pButton->rect.size()));
    else
        pPainter->drawImage(pButton->rect, LoadStyleImage(pszPath));
    return true;
}

bool CStyle::DrawPinProgress(int nId, const QStyleOption *pOption, QPainter *pPainter) const
{
    const QStyleOptionProgressBar *pProgress = qstyleoption_cast<const QStyleOptionProgressBar *>(pOption);
    if (IDW_PASSWORD_INPUT != nId || nullptr == pProgress)
        return false;
    // Each typed digit is a fifth of the range; the box after the typed
    // ones is the current one. A bar without a range shows nothing typed.
    const int nDone = pProgress->maximum > 0 ? static_cast<int>(static_cast<qint64>(pProgress->progress) * 5 /
                                                                pProgress->maximum)
                                             : 0;
    const bool bLeftToRight = QApplication::layoutDirection() == Qt::LeftToRight;
    const int nTop = pProgress->rect.top();
    pPainter->save();
    for (int nBox = 1; nBox <= PIN_DIGITS; ++nBox) {
        const int nStep = PIN_BOX_PITCH * (nBox - 1);
        DrawPinBox(pPainter, bLeftToRight ? nStep : PIN_BOX_PITCH * (PIN_DIGITS - 1) - nStep, nTop, nBox, nDone);
    }
    pPainter->restore();
    return true;
}

bool CStyle::DrawDropDownLabel(int nId, const QStyleOption *pOption, QPainter *pPainter) const
{
    const QStyleOptionComboBox *pComboBox = qstyleoption_cast<const QStyleOptionComboBox *>(pOption);
    if (nullptr == pComboBox || !IsStyledDropDown(nId))
        return false;
    const QRect rect = pComboBox->rect;
    const QRect textRoom(rect.topLeft(), QPoint(rect.right() - DROP_DOWN_ARROW_ROOM, rect.bottom()));
    pPainter->save();
    pPainter->drawImage(rect.topLeft(), ScaledStyleImage(g_szTextBackgroundImage, textRoom.size()));
    pPainter->setFont(StyleFont(14));
    // In the pen the drop-down set: its palette's Text colour.
    pPainter->drawText(textRoom.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, pComboBox->currentText);
    pPainter->restore();
    return true;
}

void CStyle::DrawDropDownArrow(const QStyleOptionComplex *pOption, QPainter *pPainter, const QWidget *pWidget) const
{
    if (!IsStyledDropDown(GetWidgetStyleId(pWidget)) || !(pOption->subControls & SC_ComboBoxArrow))
        return;
    const QImage arrow = LoadStyleImage(g_szDropDownArrowImage);
    if (arrow.isNull())
        return;
    const int nWidth = pWidget->width();
    const QRect arrowRect(QPoint(nWidth - arrow.width(), 0), QPoint(nWidth - 1, arrow.height() - 1));
    pPainter->fillRect(arrowRect, QColor(s_szArrowBackground));
    pPainter->drawImage(arrowRect.topLeft(), arrow.scaled(arrowRect.size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation));
}
