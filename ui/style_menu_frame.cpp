// The settings menu's frame (480x710): the section boxes with their titles
// on the top edges, every field label, and the input format row.
#include "ui/style_frames.h"

#include "foundation/values.h"
#include "ui/style_images.h"
#include "ui/style_labels.h"
#include "ui/style_measure.h"
#include "ui/style_table.h"
#include "ui/widget_style_id.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <iterator>

namespace {

// Fill behind each section title; it covers the box edge wherever the title crosses it.
const char s_szTitleBackground[] = "#171717";
const char s_szBoxEdge[] = "#3b3b3b";
const char s_szLabel[] = "#757575";
// Pen for the output choices while the shown input is interlaced.
const char s_szUnavailable[] = "#3a3434";

// Every section box spans x 26 to 455 of the 480-pixel-wide menu.
const int BOX_X = 26;
const int BOX_WIDTH = 430;
// Left edge of a title's background; the title text starts TITLE_PADDING further right, at x 53.
const int TITLE_X = 45;
const int TITLE_PADDING = 8;
const int LABEL_HEIGHT = 16;

// nTop is both the row of the box's top edge and the vertical centre of its title.
typedef struct tagMenuSection {
    const char *pszTitle;
    int nTop;
    int nHeight;
} MENU_SECTION;

const MENU_SECTION s_aSections[] = {
    {"Encoder", 30, 30},      {"RTMP", 74, 74},      {"HTTP", 162, 74},         {"UDP/RTP", 250, 74},
    {"Video Format", 338, 52}, {"Add Logo", 514, 52}, {"Erasure Area", 580, 74},
};

// x is turned into pixels by ResolveStyleX only when the label is drawn; nY is the top of the
// label's 16-pixel band.
typedef struct tagMenuLabel {
    const char *pszText;
    STYLE_X x;
    int nY;
} MENU_LABEL;

// Each field stands 6 pixels after its label (see the style table). The
// switch labels stand right of their 16-pixel switches.
const MENU_LABEL s_aLabels[] = {
    {g_strChannel, StyleX(45), 37},
    {g_strQuality, StyleX(176), 37},
    {g_strCodec, StyleX(336), 37},
    {g_strRTMPEnable, StyleX(67), 81},
    {g_strRTMPUrl, StyleX(45), 103},
    {g_strAudioDelay, StyleX(45), 125},
    {g_strHTTPEnable, StyleX(67), 169},
    {g_strHTTPUrl, StyleX(45), 191},
    {g_strIP, StyleX(51, g_strHTTPUrl), 191},
    {g_strName, StyleX(229, g_strHTTPUrl, g_strIP), 191},
    {g_strAudioDelay, StyleX(45), 213},
    {g_strUDPRTPEnable, StyleX(67), 257},
    {g_strIP, StyleX(117), 279},
    {g_strPort, StyleX(295, g_strIP), 279},
    {g_strAudioDelay, StyleX(45), 301},
    {g_strInput, StyleX(45), 345},
    {g_strOutput, StyleX(45), 367},
    {g_strAddLogoEnable, StyleX(67), 521},
    {g_strX, StyleX(45), 543},
    {g_strY, StyleX(300), 543},
    {g_strErasureAreaEnable, StyleX(66), 587},
    {g_strX, StyleX(45), 609},
    {g_strY, StyleX(300), 609},
    {g_strW, StyleX(45), 631},
    {g_strH, StyleX(300), 631},
};

// A label in the current pen, 14 pixels, its own width wide.
void DrawLabel(QPainter *pPainter, const QString &strText, int nX, int nY)
{
    // Left-aligned and centred vertically in a 16-pixel band, in whatever font and pen the painter
    // holds, so callers set both first.
    pPainter->drawText(QRect(nX, nY, StyleTextWidth(strText), LABEL_HEIGHT), Qt::AlignLeft | Qt::AlignVCenter,
                       strText);
}

void DrawSectionTitles(QPainter *pPainter)
{
    const QFont titleFont = StyleFont(16);
    const QFontMetrics metrics(titleFont);
    const int nLineHeight = metrics.height();
    QRect aTitleRects[std::size(s_aSections)];
    for (size_t i = 0; i < std::size(s_aSections); ++i) {
        const int nWidth = metrics.horizontalAdvance(QString::fromUtf8(s_aSections[i].pszTitle));
        // The background is centred on the box's top edge and is the text advance plus 8 on each
        // side. Example: nTop 74 with a 20-pixel line height gives y 64 to 83.
        aTitleRects[i] = QRect(TITLE_X, s_aSections[i].nTop - nLineHeight / 2, nWidth + 2 * TITLE_PADDING, nLineHeight);
        pPainter->fillRect(aTitleRects[i], QColor(s_szTitleBackground));
    }
    // This font and pen stay on the painter. DrawSettingMenuFrame draws every field label in this
    // pen afterwards.
    pPainter->setFont(titleFont);
    pPainter->setPen(QColor(s_szLabel));
    for (size_t i = 0; i < std::size(s_aSections); ++i) {
        // The text is inset by the padding on both sides, so it sits inside its filled background.
        pPainter->drawText(aTitleRects[i].adjusted(TITLE_PADDING, 0, -TITLE_PADDING, 0),
                           Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s_aSections[i].pszTitle));
    }
}

// The shown channel's input format (the frame's object name) is marked; the
// output choices that an interlaced input cannot take are dimmed.
void DrawVideoFormatRow(QPainter *pPainter, const QWidget *pWidget)
{
    // The two output buttons' table rows give the x of the two format columns. Without either row,
    // nothing of the input/output row is painted.
    const STYLE_POLISH *pFirst = FindStylePolish(IDW_OUTPUT_50_60_BUTTON);
    const STYLE_POLISH *pSecond = FindStylePolish(IDW_OUTPUT_25_30_BUTTON);
    if (nullptr == pFirst || nullptr == pSecond)
        return;
    const int nFirstX = ResolveStyleX(pFirst->x);
    const int nSecondX = ResolveStyleX(pSecond->x);
    // The frame's object-name number picks the input format. Only INPUT_1080I_50_60 counts as
    // interlaced; any other value marks the second column.
    const bool bInterlaced = INPUT_1080I_50_60 == ObjectNameNumber(pWidget);
    const QImage check = LoadStyleImage(g_szCheckImage);
    // The check goes into a 16x14 box at y 346, the same size the table gives the output buttons.
    pPainter->drawImage(QRect(bInterlaced ? nFirstX : nSecondX, 346, 16, 14), check);

    // In both rows, the labels start 6 pixels plus the check image's own width to the right of
    // each column's x.
    const int nTextOffset = 6 + check.width();
    DrawLabel(pPainter, QString::fromUtf8(g_str1080I5060), nFirstX + nTextOffset, 345);
    DrawLabel(pPainter, QString::fromUtf8(g_str720P5060), nSecondX + nTextOffset, 345);
    // Only the output row takes the dimmed pen. The label pen is put back afterwards, so later
    // drawing with this painter is not dimmed.
    pPainter->setPen(QColor(bInterlaced ? s_szUnavailable : s_szLabel));
    DrawLabel(pPainter, QString::fromUtf8(g_str5060), nFirstX + nTextOffset, 367);
    DrawLabel(pPainter, QString::fromUtf8(g_str2530), nSecondX + nTextOffset, 367);
    pPainter->setPen(QColor(s_szLabel));
}

} // namespace

// Order matters. Box edges come first so the title backgrounds can cover them, then the titles,
// whose pen the labels reuse. The font then changes to 14 pixels for the labels and the format
// row. The QRect argument is not used.
void DrawSettingMenuFrame(QPainter *pPainter, const QRect &, const QWidget *pWidget)
{
    for (const MENU_SECTION &section : s_aSections)
        DrawThinEdge(pPainter, QColor(s_szBoxEdge), QRect(BOX_X, section.nTop, BOX_WIDTH, section.nHeight));
    DrawSectionTitles(pPainter);

    pPainter->setFont(StyleFont(14));
    for (const MENU_LABEL &label : s_aLabels)
        DrawLabel(pPainter, QString::fromUtf8(label.pszText), ResolveStyleX(label.x), label.nY);
    DrawVideoFormatRow(pPainter, pWidget);
}
