/*
 * Paints the style's panel frames from a table keyed by widget identifier. DrawStyleFrame finds
 * the identifier's row, draws a one-pixel edge, optionally fills the inside, then hands the
 * painter to the row's inside painter for fixed texts, separators or marks. The edge helpers build
 * each border as an outer rectangle minus an inner one. Some frames read a number from the
 * widget's object name through ObjectNameNumber, which the other style files also use.
 */
#include "ui/style_frames.h"

#include "ui/style_images.h"
#include "ui/style_measure.h"
#include "ui/widget_style_id.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace {

const char s_szPanelEdge[] = "#188aab";
const char s_szPanelFill[] = "#171717";
const char s_szNoticeEdge[] = "#64c8ff";
const char s_szNoticeFill[] = "#252525";
const char s_szMenuBox[] = "#3b3b3b";
const char s_szGreyText[] = "#757575";

// A text at a place, aligned left and bottom.
typedef struct tagFrameText {
    const char *pszText;
    // The box the text is aligned into, in the painter's coordinates; with bottom alignment the
    // text's lower edge sits at nY + nHeight, not at nY.
    int nX, nY, nWidth, nHeight;
    int nFontPixelSize;
} FRAME_TEXT;

void DrawFrameTexts(QPainter *pPainter, const FRAME_TEXT *pTexts, size_t nCount)
{
    // The pen is set once for every text, and only the font changes per entry, so each text can
    // have its own pixel size.
    pPainter->setPen(QColor(s_szGreyText));
    for (size_t i = 0; i < nCount; ++i) {
        const FRAME_TEXT &text = pTexts[i];
        pPainter->setFont(StyleFont(text.nFontPixelSize));
        pPainter->drawText(QRect(text.nX, text.nY, text.nWidth, text.nHeight), Qt::AlignLeft | Qt::AlignBottom,
                           QString::fromUtf8(text.pszText));
    }
}

// The log frame's two separator lines under its header and above its foot.
void DrawLogSeparators(QPainter *pPainter, const QRect &rect, const QWidget *)
{
    struct tagSeparator {
        int nRow, nFrom, nTo;
    };
    // Each separator is a one-pixel-high row from nFrom to nTo, both inclusive, offset from the
    // frame's top-left; the first fills row top + 42 from left + 18 to left + 340, 323 pixels.
    const tagSeparator aSeparators[] = {{42, 18, 340}, {150, 18, 339}};
    for (const tagSeparator &separator : aSeparators) {
        pPainter->fillRect(QRect(QPoint(rect.left() + separator.nFrom, rect.top() + separator.nRow),
                                 QPoint(rect.left() + separator.nTo, rect.top() + separator.nRow)),
                           QColor(s_szGreyText));
    }
}

void DrawInformationMark(QPainter *pPainter, const QRect &rect, const QWidget *)
{
    pPainter->drawImage(QPoint(rect.left() + 20, rect.top() + 30), LoadStyleImage(g_szInformationImage));
}

// The title, or while wrong entries pause the frame the seconds left of the
// pause, which the frame keeps in its object name.
void DrawPinTitle(QPainter *pPainter, const QRect &rect, const QWidget *pWidget)
{
    // A name that is not a number gives -1, and zero means no pause, so both show the plain title;
    // only a positive count switches to the wait text.
    const int nPauseSeconds = ObjectNameNumber(pWidget);
    pPainter->setFont(StyleFont(18));
    pPainter->setPen(QColor(s_szNoticeEdge));
    pPainter->drawText(QRect(QPoint(rect.left(), 5), QPoint(rect.right(), 24)), Qt::AlignCenter,
                       nPauseSeconds > 0 ? QStringLiteral("Too many tries: wait %1 s").arg(nPauseSeconds)
                                         : QStringLiteral("Input password"));
}

void DrawAddressPanel(QPainter *pPainter, const QRect &, const QWidget *)
{
    // Box and labels sit at fixed coordinates and rect is not read. The eight labels step 40
    // pixels down: CH1 at y 70, CH8 at 70 + 40 * 7 = 350.
    DrawThinEdge(pPainter, QColor(s_szGreyText), QRect(30, 50, 360, 350));
    pPainter->setPen(QColor(s_szGreyText));
    pPainter->setFont(StyleFont(16));
    for (int k = 0; k < 8; ++k) {
        pPainter->drawText(QRect(45, 70 + 40 * k, 40, 20), Qt::AlignLeft | Qt::AlignBottom,
                           QStringLiteral("CH%1").arg(k + 1));
    }
}

void DrawOutputMenu(QPainter *pPainter, const QRect &, const QWidget *)
{
    DrawThinEdge(pPainter, QColor(s_szMenuBox), QRect(26, 30, 370, 86));
    // The title sits on the box's top edge.
    pPainter->fillRect(QRect(37, 18, 140, 20), QColor(s_szPanelFill));
    // The first text, the title, is painted over the patch that hides the box's top line at row 30
    // between x 37 and 176.
    const FRAME_TEXT aTexts[] = {
        {"TS Output (ASI)", 45, 18, 124, 20, 16}, {"Enable", 65, 36, 200, 20, 14}, {"MAX:", 45, 59, 80, 20, 14},
        {"Mbps", 349, 59, 80, 20, 14},           {"Channel:", 45, 82, 80, 20, 14},
    };
    DrawFrameTexts(pPainter, aTexts, std::size(aTexts));
}

// One frame's look. s_aFrameLooks is searched front to back and the first row with the identifier
// wins, so a later duplicate identifier is never used.
typedef struct tagFrameLook {
    int nId;
    const char *pszEdge;
    const char *pszFill; // nullptr: the inside stays as it is
    void (*pfnDrawInside)(QPainter *, const QRect &, const QWidget *);
} FRAME_LOOK;

const FRAME_LOOK s_aFrameLooks[] = {
    {IDW_ITEM_FRAME_LABEL, s_szPanelEdge, nullptr, nullptr},
    {IDW_ERASURE_AREA_LABEL, "red", nullptr, nullptr},
    {IDW_LOG_FRAME_LABEL, s_szPanelEdge, nullptr, DrawLogSeparators},
    {IDW_QUIT_INFORMATION_MESSAGE_BOX, s_szNoticeEdge, s_szNoticeFill, DrawInformationMark},
    {IDW_REBOOT_INFORMATION_MESSAGE_BOX, s_szNoticeEdge, s_szNoticeFill, DrawInformationMark},
    {IDW_REBOOT_MESSAGE, s_szNoticeEdge, s_szNoticeFill, DrawInformationMark},
    {IDW_PASSWORD_DIALOG_BG, s_szNoticeEdge, s_szNoticeFill, DrawPinTitle},
    {IDW_URL_LIST, s_szPanelEdge, s_szPanelFill, DrawAddressPanel},
    {IDW_SETTING_TS_OUTPUT_RATE_MENU, s_szPanelEdge, s_szPanelFill, DrawOutputMenu},
    {IDW_SETTING_MENU, s_szPanelEdge, s_szPanelFill, DrawSettingMenuFrame},
};

} // namespace

void DrawEdgeRect(QPainter *pPainter, QColor rectColor, const QRect &rectOut, const QRect &rectCavern)
{
    if (nullptr == pPainter)
        return;
    // The difference path keeps only the ring between the two rectangles, so whatever lies inside
    // rectCavern is left untouched; a cavern that covers rectOut paints nothing.
    QPainterPath outer;
    outer.addRect(rectOut);
    QPainterPath cavern;
    cavern.addRect(rectCavern);
    pPainter->fillPath(outer.subtracted(cavern), QBrush(rectColor));
}

void DrawThinEdge(QPainter *pPainter, const QColor &colour, const QRect &rect)
{
    // With rect (30, 50, 360, 350) the cavern is (31, 51, 358, 348), leaving a ring one pixel wide
    // on every side.
    DrawEdgeRect(pPainter, colour, rect, rect.adjusted(1, 1, -1, -1));
}

bool DrawStyleFrame(int nId, const QStyleOption *pOption, QPainter *pPainter, const QWidget *pWidget)
{
    const auto it = std::find_if(std::begin(s_aFrameLooks), std::end(s_aFrameLooks),
                                 [nId](const FRAME_LOOK &look) { return look.nId == nId; });
    // An identifier with no row, or a null option or painter, returns false so the caller falls
    // back to the base style.
    if (it == std::end(s_aFrameLooks) || nullptr == pOption || nullptr == pPainter)
        return false;
    const QRect rect = pOption->rect;
    // save and restore keep the pens and fonts that the inside painters set from leaking into
    // whatever Qt paints next with the same painter.
    pPainter->save();
    DrawThinEdge(pPainter, QColor(it->pszEdge), rect);
    if (nullptr != it->pszFill)
        pPainter->fillRect(rect.adjusted(1, 1, -1, -1), QColor(it->pszFill));
    if (nullptr != it->pfnDrawInside)
        it->pfnDrawInside(pPainter, rect, pWidget);
    pPainter->restore();
    return true;
}

int ObjectNameNumber(const QWidget *pWidget)
{
    if (nullptr == pWidget)
        return -1;
    bool bOk = false;
    // Only base 10 is read: an empty name, "12a" or "0x10" fails and gives -1, so a name reading
    // "-1" cannot be told apart from no number.
    const int nValue = pWidget->objectName().toInt(&bOk, 10);
    return bOk ? nValue : -1;
}
