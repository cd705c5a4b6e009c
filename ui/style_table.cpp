/*
 * Holds the polishing table that places, sizes, gives a font to and colours identified widgets,
 * plus the two functions that read it. FindStylePolish finds a widget identifier's row.
 * ApplyStylePolish turns that row into Qt calls: a placement chosen by ePlacement, then an
 * optional pixel font, then an optional palette. Rows are grouped by the window they sit in, and
 * their coordinates are in that parent's pixels, so a row fits only a widget already parented to
 * that window. The table is constant; ApplyStylePolish keeps no record of what it set, so applying
 * a row again repeats the same calls.
 */
#include "ui/style_table.h"

#include "ui/style_labels.h"
#include "ui/widget_style_id.h"

#include <QWidget>

#include <algorithm>
#include <iterator>

namespace {

// A font size of 0 makes ApplyStylePolish skip setFont, leaving the widget's own font.
const int NO_FONT = 0;
// Each shared palette sets a single role and leaves the second slot at NoRole with a null colour,
// which SetSolidColour skips.
const STYLE_PALETTE TEXT_WHITE = StylePalette(QPalette::Text, "white");
const STYLE_PALETTE TEXT_BLUE = StylePalette(QPalette::WindowText, "#41bfe0");
const STYLE_PALETTE TEXT_SILVER = StylePalette(QPalette::WindowText, "#c0c0c0");

// Coordinates are in the parent's pixels: the main window (1280x720), the
// settings menu (480x710), the output menu (420x170), the address panel
// (420x450), the message box (312x106) and the PIN frame (312x110). Fields of
// the settings menu start 6 pixels after their label's text.
const STYLE_POLISH s_aStylePolish[] = {
    // The main window's controls.
    {IDW_START_BUTTON, SP_FIXED_AT, StyleX(675), 430, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_STOP_BUTTON, SP_FIXED_AT, StyleX(728), 430, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_URL_BUTTON, SP_FIXED_AT, StyleX(622), 430, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_INFO_BUTTON, SP_FIXED_AT, StyleX(10), 10, 23, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_INFO_LABEL, SP_FIXED_AT, StyleX(40), 10, 500, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_AUTOSTART_BUTTON, SP_FIXED_AT, StyleX(1150), 10, 20, 18, NO_FONT, NO_STYLE_PALETTE},
    {IDW_AUTOSTART_LABEL, SP_FIXED_AT, StyleX(1175), 10, 100, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_TIME_LABEL, SP_FIXED_AT, StyleX(474), 436, 150, 20, NO_FONT, TEXT_BLUE},
    {IDW_LOG_TEXT_BUTTON, SP_FIXED_AT, StyleX(525), 275, 240, 20, 14,
     StylePalette(QPalette::WindowText, "#969595", QPalette::HighlightedText, "red")},
    {IDW_COMPOSITE_SHOW_BUTTON, SP_FIXED_AT, StyleX(781), 430, 23, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_LOG_FRAME_LABEL, SP_FIXED_AT, StyleX(460), 260, 360, 200, NO_FONT, NO_STYLE_PALETTE},
    {IDW_ITEM_FRAME_LABEL, SP_FIXED_SIZE, StyleX(0), 0, 362, 202, NO_FONT, NO_STYLE_PALETTE},
    {IDW_STM32_ID_LABEL, SP_FIXED_AT, StyleX(590), 10, 200, 20, 17, TEXT_SILVER},
    {IDW_VERSION_LABEL, SP_FIXED_AT, StyleX(790), 10, 200, 20, 17, TEXT_SILVER},
    {IDW_SET_TS_PALY_SPEED_BUTTON, SP_FIXED_AT, StyleX(777), 274, 25, 22, NO_FONT, NO_STYLE_PALETTE},
    {IDW_QP_LABEL, SP_FIXED_AT, StyleX(474), 414, 150, 20, NO_FONT, TEXT_BLUE},
    {IDW_QP_REGULATION_COEFF_BG_LABEL, SP_FIXED_AT, StyleX(622), 418, 160, 7, NO_FONT, NO_STYLE_PALETTE},
    {IDW_CUR_QP_REGULATION_COEFF_LABEL, SP_FIXED_AT, StyleX(763), 417, 9, 9, NO_FONT, NO_STYLE_PALETTE},

    // The settings menu; its labels are painted with its frame.
    {IDW_SETTING_MENU, SP_FIXED_AT, StyleX(430), 5, 480, 710, NO_FONT, NO_STYLE_PALETTE},
    {IDW_CHANNEL_COMBO_BOX, SP_GEOMETRY, StyleX(45, g_strChannel), 37, 52, 16, NO_FONT, TEXT_WHITE},
    // The codec drop-down follows the width of "Quality:", as it always has.
    {IDW_QUALITY_COMBO_BOX, SP_GEOMETRY, StyleX(176, g_strQuality), 37, 80, 16, NO_FONT, TEXT_WHITE},
    {IDW_CODEC_COMBO_BOX, SP_GEOMETRY, StyleX(332, g_strQuality), 37, 54, 16, NO_FONT, TEXT_WHITE},
    {IDW_RTMP_ENABLE_BUTTON1, SP_GEOMETRY, StyleX(45), 81, 16, 14, NO_FONT, NO_STYLE_PALETTE},
    {IDW_RTMP_URL_LINE_EDIT1, SP_GEOMETRY, StyleX(51, g_strRTMPUrl), 102, 330, 18, 14, NO_STYLE_PALETTE},
    {IDW_RTMP_AUDIO_DELAY_LINE_EDIT1, SP_GEOMETRY, StyleX(51, g_strAudioDelay), 125, 110, 16, 14, NO_STYLE_PALETTE},
    {IDW_HTTP_ENABLE, SP_GEOMETRY, StyleX(45), 169, 16, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_HTTP_IP_LINEEDIT, SP_GEOMETRY, StyleX(57, g_strHTTPUrl, g_strIP), 191, 156, 16, 14, NO_STYLE_PALETTE},
    {IDW_HTTP_NAME_LINEEDIT, SP_GEOMETRY, StyleX(235, g_strHTTPUrl, g_strIP, g_strName), 190, 98, 18, 14,
     NO_STYLE_PALETTE},
    {IDW_HTTP_AUDIO_DELAY_LINE_EDIT, SP_GEOMETRY, StyleX(51, g_strAudioDelay), 213, 110, 16, 14, NO_STYLE_PALETTE},
    {IDW_UDP_OR_RTP_ENABLE_BUTTON, SP_GEOMETRY, StyleX(45), 257, 16, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_UDP_OR_RTP_COMBO_BOX, SP_GEOMETRY, StyleX(45), 279, 66, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_IP_LINEEDIT, SP_GEOMETRY, StyleX(123, g_strIP), 279, 156, 16, 14, NO_STYLE_PALETTE},
    {IDW_PORT_LINEEDIT, SP_GEOMETRY, StyleX(301, g_strIP, g_strPort), 279, 80, 16, 14, NO_STYLE_PALETTE},
    {IDW_UDP_OR_RTP_AUDIO_DELAY_LINE_EDIT, SP_GEOMETRY, StyleX(51, g_strAudioDelay), 301, 110, 16, 14,
     NO_STYLE_PALETTE},
    {IDW_OUTPUT_50_60_BUTTON, SP_FIXED_AT, StyleX(51, g_strOutput), 367, 16, 14, 14, NO_STYLE_PALETTE},
    {IDW_OUTPUT_25_30_BUTTON, SP_FIXED_AT, StyleXCentred(430, 51, g_strOutput), 367, 16, 14, 14, NO_STYLE_PALETTE},
    {IDW_ADD_LOGO_ENABLE_BUTTON, SP_GEOMETRY, StyleX(45), 521, 16, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_LOGO_X_LINE_EDIT, SP_GEOMETRY, StyleX(51, g_strX), 543, 80, 16, 14, NO_STYLE_PALETTE},
    {IDW_LOGO_Y_LINE_EDIT, SP_GEOMETRY, StyleX(306, g_strY), 543, 80, 16, 14, NO_STYLE_PALETTE},
    {IDW_ERASURE_AREA_ENABLE_BUTTON, SP_GEOMETRY, StyleX(45), 587, 16, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_ERASURE_AREA_X_LINE_EDIT, SP_GEOMETRY, StyleX(51, g_strX), 609, 80, 16, 14, NO_STYLE_PALETTE},
    {IDW_ERASURE_AREA_Y_LINE_EDIT, SP_GEOMETRY, StyleX(306, g_strY), 609, 80, 16, 14, NO_STYLE_PALETTE},
    {IDW_ERASURE_AREA_W_LINE_EDIT, SP_GEOMETRY, StyleX(51, g_strW), 631, 80, 16, 14, NO_STYLE_PALETTE},
    {IDW_ERASURE_AREA_H_LINE_EDIT, SP_GEOMETRY, StyleX(306, g_strH), 631, 80, 16, 14, NO_STYLE_PALETTE},
    {IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX, SP_GEOMETRY, StyleX(45), 668, 90, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_SAVE_BUTTON, SP_GEOMETRY, StyleX(335), 668, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_CANCEL_BUTTON, SP_GEOMETRY, StyleX(390), 668, 50, 20, NO_FONT, NO_STYLE_PALETTE},

    // The PIN frame inside the settings menu.
    {IDW_PASSWORD_DIALOG_BG, SP_CENTRED_IN_PARENT, StyleX(0), 0, 312, 110, NO_FONT, NO_STYLE_PALETTE},
    {IDW_PASSWORD_INPUT, SP_FIXED_AT, StyleX(45), 37, 312, 110, NO_FONT, NO_STYLE_PALETTE},
    {IDW_PASSWORD_DIALOG_CANCEL_BUTTON, SP_FIXED_AT, StyleX(240), 82, 50, 20, NO_FONT, NO_STYLE_PALETTE},

    // The message box.
    {IDW_MESSAGE_BOX, SP_FIXED_AT, StyleX(439), 301, 312, 106, NO_FONT, NO_STYLE_PALETTE},
    {IDW_QUIT_INFORMATION_MESSAGE_BOX, SP_FIXED_AT, StyleX(0), 0, 312, 106, NO_FONT, NO_STYLE_PALETTE},
    {IDW_REBOOT_INFORMATION_MESSAGE_BOX, SP_FIXED_AT, StyleX(0), 0, 312, 106, NO_FONT, NO_STYLE_PALETTE},
    {IDW_REBOOT_MESSAGE, SP_FIXED_AT, StyleX(0), 0, 312, 106, NO_FONT, NO_STYLE_PALETTE},
    {IDW_MESSAGE_BOX_YES_BUTTON, SP_FIXED_AT, StyleX(188), 71, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_MESSAGE_BOX_NO_BUTTON, SP_FIXED_AT, StyleX(245), 71, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_MESSAGE_BOX_CONTENT, SP_FIXED_AT, StyleX(53), 16, 240, 50, 15,
     StylePalette(QPalette::WindowText, "#64c8ff")},

    // The stream address panel.
    {IDW_URL_LIST, SP_FIXED_AT, StyleX(430), 130, 420, 450, NO_FONT, NO_STYLE_PALETTE},
    {IDW_URL_LIST_RTMP1_BUTTON, SP_GEOMETRY, StyleX(30), 28, 78, 23, NO_FONT, NO_STYLE_PALETTE},
    {IDW_URL_LIST_HTTP_BUTTON, SP_GEOMETRY, StyleX(107), 28, 78, 23, NO_FONT, NO_STYLE_PALETTE},
    {IDW_URL_LIST_UDP_BUTTON, SP_GEOMETRY, StyleX(184), 28, 78, 23, NO_FONT, NO_STYLE_PALETTE},
    {IDW_URL_LIST_OK_BUTTON, SP_GEOMETRY, StyleX(185), 415, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT1, SP_GEOMETRY, StyleX(85), 72, 290, 20, 16, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT2, SP_GEOMETRY, StyleX(85), 112, 290, 20, 16, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT3, SP_GEOMETRY, StyleX(85), 152, 290, 20, 16, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT4, SP_GEOMETRY, StyleX(85), 192, 290, 20, 16, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT5, SP_GEOMETRY, StyleX(85), 232, 290, 20, 16, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT6, SP_GEOMETRY, StyleX(85), 272, 290, 20, 16, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT7, SP_GEOMETRY, StyleX(85), 312, 290, 20, 16, NO_STYLE_PALETTE},
    {IDW_URL_LIST_LINE_EDIT8, SP_GEOMETRY, StyleX(85), 352, 290, 20, 16, NO_STYLE_PALETTE},

    // The transport-stream output menu.
    {IDW_SETTING_TS_OUTPUT_RATE_MENU, SP_FIXED_AT, StyleX(430), 260, 420, 170, NO_FONT, NO_STYLE_PALETTE},
    {IDW_TS_OUTPUT_ENABLE_BUTTON, SP_GEOMETRY, StyleX(45), 41, 16, 14, NO_FONT, NO_STYLE_PALETTE},
    {IDW_QAM_COMBO_BOX, SP_GEOMETRY, StyleX(86), 64, 106, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_TS_OUTPUT_RATE_LINE_EDIT, SP_GEOMETRY, StyleX(216), 63, 130, 16, 14, NO_STYLE_PALETTE},
    {IDW_TS_CHANNEL_COMBO_BOX, SP_GEOMETRY, StyleX(110), 86, 82, 16, NO_FONT, NO_STYLE_PALETTE},
    {IDW_CHANNEL_NAME_LINEEDIT, SP_GEOMETRY, StyleX(216), 85, 130, 18, 14, NO_STYLE_PALETTE},
    {IDW_QAM_SAVE_BUTTON, SP_GEOMETRY, StyleX(250), 130, 50, 20, NO_FONT, NO_STYLE_PALETTE},
    {IDW_QAM_CANCEL_BUTTON, SP_GEOMETRY, StyleX(310), 130, 50, 20, NO_FONT, NO_STYLE_PALETTE},
};

// setBrush without a colour group sets the role in every group. NoRole or a null colour leaves the
// palette untouched, which is how the empty slots of NO_STYLE_PALETTE pass through.
void SetSolidColour(QPalette &palette, QPalette::ColorRole eRole, const char *pszColour)
{
    if (QPalette::NoRole != eRole && nullptr != pszColour)
        palette.setBrush(eRole, QBrush(QColor(pszColour)));
}

} // namespace

// Scans the whole table in order, so with a duplicate identifier only the first row is ever found.
// A null result makes callers such as DrawVideoFormatRow skip their drawing.
const STYLE_POLISH *FindStylePolish(int nId)
{
    const auto it = std::find_if(std::begin(s_aStylePolish), std::end(s_aStylePolish),
                                 [nId](const STYLE_POLISH &row) { return row.nId == nId; });
    return it == std::end(s_aStylePolish) ? nullptr : &*it;
}

void ApplyStylePolish(QWidget *pWidget, const STYLE_POLISH &polish)
{
    // A null widget returns before anything in the row is read.
    if (nullptr == pWidget)
        return;
    const QSize size(polish.nWidth, polish.nHeight);
    // SP_FIXED_AT and SP_CENTRED_IN_PARENT fix the size, so layouts cannot stretch the widget.
    // SP_GEOMETRY sets position and size once and leaves the widget resizable afterwards.
    switch (polish.ePlacement) {
    case SP_FIXED_AT:
        // x is resolved through ResolveStyleX at the moment of polishing.
        pWidget->move(ResolveStyleX(polish.x), polish.nY);
        pWidget->setFixedSize(size);
        break;
    case SP_GEOMETRY:
        pWidget->setGeometry(ResolveStyleX(polish.x), polish.nY, polish.nWidth, polish.nHeight);
        break;
    // The row's x and y are not read for this placement; the widget stays where its owner put it.
    case SP_FIXED_SIZE:
        pWidget->setFixedSize(size);
        break;
    // Centring uses the parent's size at this moment, and a later resize of the parent does not
    // move the widget again. Example: the 312x110 PIN frame in the 480x710 settings menu lands at
    // (84, 300).
    case SP_CENTRED_IN_PARENT:
        // Without a parent there is nothing to centre in: only the size is fixed.
        if (const QWidget *pParent = pWidget->parentWidget())
            pWidget->move((pParent->width() - polish.nWidth) / 2, (pParent->height() - polish.nHeight) / 2);
        pWidget->setFixedSize(size);
        break;
    }
    // StyleFont gives the row's pixel size; 0 keeps the widget's current font.
    if (0 != polish.nFontPixelSize)
        pWidget->setFont(StyleFont(polish.nFontPixelSize));
    // Only rows that name a colour touch the palette. When one does, a fresh default QPalette with
    // at most two roles set replaces the widget's whole palette, not merged with what it had. For
    // example, the log text button gets WindowText #969595 and HighlightedText red.
    if (nullptr != polish.palette.pszColour1 || nullptr != polish.palette.pszColour2) {
        QPalette palette;
        SetSolidColour(palette, polish.palette.eRole1, polish.palette.pszColour1);
        SetSolidColour(palette, polish.palette.eRole2, polish.palette.pszColour2);
        pWidget->setPalette(palette);
    }
}
