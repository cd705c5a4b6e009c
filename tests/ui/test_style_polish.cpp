// What polishing gives a widget by its identifier: place, size, font and
// colours, for a sample of the main window, the menus, the address panel,
// the message box and the PIN frame, and for the identifiers it must leave
// alone.
#include "style_test_support.h"

#include "ui/message_box.h"
#include "ui/widget_style_id.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>
#include <vector>

namespace {

// The menus' measuring rule, worked out here on its own: the width of a text
// in a default font at 14 pixels.
int W(const char *pszText)
{
    QFont font;
    font.setPixelSize(14);
    return QFontMetrics(font).horizontalAdvance(QString::fromUtf8(pszText));
}

enum WIDGET_KIND { WK_BUTTON, WK_LABEL, WK_EDIT, WK_COMBO, WK_FRAME };

// Creates the named kind under pParent, which then deletes it as a Qt parent; with a null parent
// the caller owns it, and an unknown kind gives null.
QWidget *NewWidget(WIDGET_KIND eKind, QWidget *pParent)
{
    switch (eKind) {
    case WK_BUTTON:
        return new QPushButton(pParent);
    case WK_LABEL:
        return new QLabel(pParent);
    case WK_EDIT:
        return new QLineEdit(pParent);
    case WK_COMBO:
        return new QComboBox(pParent);
    case WK_FRAME:
        return new QFrame(pParent);
    }
    return nullptr;
}

// A palette role and the colour it must have, as a solid brush, in the active, inactive and
// disabled groups.
struct tagColourRole {
    QPalette::ColorRole eRole;
    QColor colour;
};

struct tagPolishCase {
    const char *pszWhat;
    QVariant id; // invalid: no "ID" property
    WIDGET_KIND eKind;
    QSize parentSize; // invalid: the widget has no parent
    QRect expected; // where the widget ends up (it starts at (3, 4) 30x30)
    // True when polishing must pin the widget's minimum and maximum size to its current size.
    bool bFixed;
    int nFontPixels; // 0: no font of its own (the application's 16 pixels)
    // Empty means polishing must not set a palette on the widget.
    std::vector<tagColourRole> colours;
};

// Every case starts here, so a case that polishing leaves alone expects exactly this geometry
// back.
const QRect s_start(3, 4, 30, 30);
// Parent sizes for the main window and the settings menu; positions derived from a parent's size
// hold only when the parent has exactly these.
const QSize s_mainWindow(1280, 720);
const QSize s_settingMenu(480, 710);

std::vector<tagPolishCase> PolishCases()
{
    const QColor white(Qt::white);
    // Example: in the 480x710 settings menu the PIN frame lands at ((480 - 312) / 2, (710 - 110) /
    // 2) = (84, 300), while the selected tile only has its 362x202 size fixed and keeps (3, 4).
    return {
        // The identifiers polishing leaves alone.
        {"no identifier", QVariant(), WK_LABEL, s_mainWindow, s_start, false, 0, {}},
        {"identifier 93", 93, WK_BUTTON, s_mainWindow, s_start, false, 0, {}},
        {"negative identifier", -7, WK_BUTTON, s_mainWindow, s_start, false, 0, {}},
        {"identifier of no widget", IDW_BITRATE_LABEL, WK_LABEL, s_mainWindow, s_start, false, 0, {}},
        {"erasure marker 48", IDW_ERASURE_AREA_LABEL, WK_LABEL, s_mainWindow, s_start, false, 0, {}},
        {"selected tile 47: size only", IDW_ITEM_FRAME_LABEL, WK_LABEL, s_mainWindow, QRect(3, 4, 362, 202), true, 0,
         {}},

        // The main window.
        {"start", IDW_START_BUTTON, WK_BUTTON, s_mainWindow, QRect(675, 430, 50, 20), true, 0, {}},
        {"stop", IDW_STOP_BUTTON, WK_BUTTON, s_mainWindow, QRect(728, 430, 50, 20), true, 0, {}},
        {"address", IDW_URL_BUTTON, WK_BUTTON, s_mainWindow, QRect(622, 430, 50, 20), true, 0, {}},
        {"information", IDW_INFO_BUTTON, WK_BUTTON, s_mainWindow, QRect(10, 10, 23, 20), true, 0, {}},
        {"auto start", IDW_AUTOSTART_BUTTON, WK_BUTTON, s_mainWindow, QRect(1150, 10, 20, 18), true, 0, {}},
        {"preview", IDW_COMPOSITE_SHOW_BUTTON, WK_BUTTON, s_mainWindow, QRect(781, 430, 23, 20), true, 0, {}},
        {"runtime", IDW_TIME_LABEL, WK_LABEL, s_mainWindow, QRect(474, 436, 150, 20), true, 0,
         {{QPalette::WindowText, QColor("#41bfe0")}}},
        {"state line", IDW_LOG_TEXT_BUTTON, WK_BUTTON, s_mainWindow, QRect(525, 275, 240, 20), true, 14,
         {{QPalette::WindowText, QColor("#969595")}, {QPalette::HighlightedText, QColor(Qt::red)}}},
        {"card identifier", IDW_STM32_ID_LABEL, WK_LABEL, s_mainWindow, QRect(590, 10, 200, 20), true, 17,
         {{QPalette::WindowText, QColor("#c0c0c0")}}},
        {"output button", IDW_SET_TS_PALY_SPEED_BUTTON, WK_BUTTON, s_mainWindow, QRect(777, 274, 25, 22), true, 0, {}},
        {"regulation bar", IDW_QP_REGULATION_COEFF_BG_LABEL, WK_LABEL, s_mainWindow, QRect(622, 418, 160, 7), true, 0,
         {}},
        {"regulation marker", IDW_CUR_QP_REGULATION_COEFF_LABEL, WK_LABEL, s_mainWindow, QRect(763, 417, 9, 9), true,
         0, {}},
        {"log frame", IDW_LOG_FRAME_LABEL, WK_LABEL, s_mainWindow, QRect(460, 260, 360, 200), true, 0, {}},

        // The settings menu: fields after their measured labels.
        {"settings menu", IDW_SETTING_MENU, WK_FRAME, s_mainWindow, QRect(430, 5, 480, 710), true, 0, {}},
        {"channel drop-down", IDW_CHANNEL_COMBO_BOX, WK_COMBO, s_settingMenu, QRect(W("Channel:") + 45, 37, 52, 16),
         false, 0, {{QPalette::Text, white}}},
        {"codec drop-down follows Quality:", IDW_CODEC_COMBO_BOX, WK_COMBO, s_settingMenu,
         QRect(W("Quality:") + 332, 37, 54, 16), false, 0, {{QPalette::Text, white}}},
        {"RTMP address", IDW_RTMP_URL_LINE_EDIT1, WK_EDIT, s_settingMenu, QRect(W("rtmp://") + 51, 102, 330, 18),
         false, 14, {}},
        {"UDP port after two labels", IDW_PORT_LINEEDIT, WK_EDIT, s_settingMenu,
         QRect(W("IP:") + W("Port:") + 301, 279, 80, 16), false, 14, {}},
        {"HTTP name after three labels", IDW_HTTP_NAME_LINEEDIT, WK_EDIT, s_settingMenu,
         QRect(W("http://") + W("IP:") + W("Name:") + 235, 190, 98, 18), false, 14, {}},
        {"erasure height", IDW_ERASURE_AREA_H_LINE_EDIT, WK_EDIT, s_settingMenu, QRect(W("H:") + 306, 631, 80, 16),
         false, 14, {}},
        {"output 50/60", IDW_OUTPUT_50_60_BUTTON, WK_BUTTON, s_settingMenu, QRect(W("Output:") + 51, 367, 16, 14),
         true, 14, {}},
        {"output 25/30 by integer division", IDW_OUTPUT_25_30_BUTTON, WK_BUTTON, s_settingMenu,
         QRect((430 - W("Output:")) / 2 + W("Output:") + 51, 367, 16, 14), true, 14, {}},
        {"RTMP switch", IDW_RTMP_ENABLE_BUTTON1, WK_BUTTON, s_settingMenu, QRect(45, 81, 16, 14), false, 0, {}},
        {"save keeps the application font", IDW_SAVE_BUTTON, WK_BUTTON, s_settingMenu, QRect(335, 668, 50, 20),
         false, 0, {}},
        {"encode mode", IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX, WK_COMBO, s_settingMenu, QRect(45, 668, 90, 16), false, 0,
         {}},

        // The PIN frame inside the settings menu.
        {"PIN frame centred", IDW_PASSWORD_DIALOG_BG, WK_FRAME, s_settingMenu, QRect(84, 300, 312, 110), true, 0, {}},
        // Without a parent to centre in, the PIN frame only takes its size.
        {"PIN frame without parent", IDW_PASSWORD_DIALOG_BG, WK_FRAME, QSize(), QRect(3, 4, 312, 110), true, 0, {}},
        {"PIN boxes", IDW_PASSWORD_INPUT, WK_FRAME, QSize(312, 110), QRect(45, 37, 312, 110), true, 0, {}},
        {"PIN cancel", IDW_PASSWORD_DIALOG_CANCEL_BUTTON, WK_BUTTON, QSize(312, 110), QRect(240, 82, 50, 20), true, 0,
         {}},

        // The address panel and the output menu.
        {"address panel", IDW_URL_LIST, WK_FRAME, s_mainWindow, QRect(430, 130, 420, 450), true, 0, {}},
        {"HTTP tab", IDW_URL_LIST_HTTP_BUTTON, WK_BUTTON, QSize(420, 450), QRect(107, 28, 78, 23), false, 0, {}},
        {"first address", IDW_URL_LIST_LINE_EDIT1, WK_EDIT, QSize(420, 450), QRect(85, 72, 290, 20), false, 16, {}},
        {"eighth address", IDW_URL_LIST_LINE_EDIT8, WK_EDIT, QSize(420, 450), QRect(85, 352, 290, 20), false, 16, {}},
        {"output menu", IDW_SETTING_TS_OUTPUT_RATE_MENU, WK_FRAME, s_mainWindow, QRect(430, 260, 420, 170), true, 0,
         {}},
        {"output rate", IDW_TS_OUTPUT_RATE_LINE_EDIT, WK_EDIT, QSize(420, 170), QRect(216, 63, 130, 16), false, 14, {}},
        {"output channel", IDW_TS_CHANNEL_COMBO_BOX, WK_COMBO, QSize(420, 170), QRect(110, 86, 82, 16), false, 0, {}},
    };
}

} // namespace

class CStylePolishTest : public CStyleTest
{
};

// Each case gets a fresh parent of its size, or none, and a widget at (3, 4) 30x30, which is then
// polished and checked for geometry, fixed size, font and palette.
TEST_F(CStylePolishTest, GivesEachIdentifierItsPlaceFontAndColours)
{
    const QFont appFont = QApplication::font();
    // The checks below take 16 as the default pixel size, so the suite's application font must be
    // 16 pixels.
    ASSERT_EQ(appFont.pixelSize(), 16);
    for (const tagPolishCase &polishCase : PolishCases()) {
        SCOPED_TRACE(polishCase.pszWhat);
        QWidget parent;
        const bool bParent = polishCase.parentSize.isValid();
        if (bParent)
            parent.setFixedSize(polishCase.parentSize);
        // Exactly one owner holds the widget: pOrphan when there is no parent, otherwise the stack
        // parent, which deletes its child at the end of the pass.
        std::unique_ptr<QWidget> pOrphan(bParent ? nullptr : NewWidget(polishCase.eKind, nullptr));
        QWidget *pWidget = bParent ? NewWidget(polishCase.eKind, &parent) : pOrphan.get();
        pWidget->setGeometry(s_start);
        // An invalid QVariant sets no property, unlike 93 or -7, which set values the style must
        // ignore.
        if (polishCase.id.isValid())
            pWidget->setProperty("ID", polishCase.id);
        // Runs the style's polishing now, without showing the widget.
        pWidget->ensurePolished();

        EXPECT_EQ(pWidget->geometry(), polishCase.expected);
        const bool bFixed = pWidget->minimumSize() == pWidget->size() && pWidget->maximumSize() == pWidget->size();
        EXPECT_EQ(bFixed, polishCase.bFixed);

        // WA_SetFont and WA_SetPalette show whether a font or palette was set on the widget
        // itself, so a case with font 0 also checks that none was set, not only that the size is
        // 16.
        EXPECT_EQ(pWidget->testAttribute(Qt::WA_SetFont), 0 != polishCase.nFontPixels);
        EXPECT_EQ(pWidget->font().pixelSize(), 0 != polishCase.nFontPixels ? polishCase.nFontPixels : 16);
        // The family must stay the application's, so polishing changes only the pixel size.
        EXPECT_EQ(pWidget->font().family(), appFont.family());

        EXPECT_EQ(pWidget->testAttribute(Qt::WA_SetPalette), !polishCase.colours.empty());
        for (const tagColourRole &colour : polishCase.colours) {
            for (QPalette::ColorGroup eGroup : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                EXPECT_EQ(pWidget->palette().brush(eGroup, colour.eRole).style(), Qt::SolidPattern);
                EXPECT_EQ(pWidget->palette().color(eGroup, colour.eRole), colour.colour)
                    << "role " << colour.eRole << " group " << eGroup;
            }
        }
    }
}

TEST_F(CStylePolishTest, MeasuresMenuTextsAt14PixelsWhateverTheApplicationFont)
{
    const QFont appFont = QApplication::font();
    QFont larger = appFont;
    larger.setPixelSize(24);
    // The 24-pixel application font is restored right after polishing and before the check, so a
    // failure cannot leave it for later tests.
    QApplication::setFont(larger);
    QWidget menu;
    QLineEdit port(&menu);
    SetWidgetStyleId(&port, IDW_PORT_LINEEDIT);
    port.ensurePolished();
    QApplication::setFont(appFont);
    // The port's x still follows widths measured at 14 pixels, the same sum the polish table
    // expects at 16.
    EXPECT_EQ(port.x(), W("IP:") + W("Port:") + 301);
}

// The message box as its users build it: the dialog, its frame, the two
// buttons and the text, each placed by its own identifier.
TEST_F(CStylePolishTest, PlacesTheMessageBoxParts)
{
    CMessageBox box(nullptr, IDW_QUIT_INFORMATION_MESSAGE_BOX, true);
    box.Init("  Do you really want to quit?  ", false);
    box.ensurePolished();
    // The dialog takes the frame's 312x106 size at (439, 301), and the frame inside fills it from
    // (0, 0).
    EXPECT_EQ(box.geometry(), QRect(439, 301, 312, 106));

    struct tagPart {
        int nId;
        QRect expected;
    };
    const tagPart aParts[] = {
        {IDW_QUIT_INFORMATION_MESSAGE_BOX, QRect(0, 0, 312, 106)},
        {IDW_MESSAGE_BOX_YES_BUTTON, QRect(188, 71, 50, 20)},
        {IDW_MESSAGE_BOX_NO_BUTTON, QRect(245, 71, 50, 20)},
        {IDW_MESSAGE_BOX_CONTENT, QRect(53, 16, 240, 50)},
    };
    for (const tagPart &part : aParts) {
        QWidget *pFound = nullptr;
        // findChildren searches all descendants and the last match wins, so if several children
        // share an identifier, the last one found is the one checked.
        for (QWidget *pChild : box.findChildren<QWidget *>()) {
            if (GetWidgetStyleId(pChild) == part.nId)
                pFound = pChild;
        }
        ASSERT_NE(pFound, nullptr) << part.nId;
        EXPECT_EQ(pFound->geometry(), part.expected) << part.nId;
        if (IDW_MESSAGE_BOX_CONTENT == part.nId) {
            // Only the text part has its font and colour checked: 15 pixels, in the notice edge
            // colour.
            EXPECT_EQ(pFound->font().pixelSize(), 15);
            EXPECT_EQ(pFound->palette().color(QPalette::WindowText), QColor("#64c8ff"));
        }
    }
}
