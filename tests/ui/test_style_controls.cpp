// The style's painting of controls, read back pixel by pixel: which picture
// a button shows in each state, the PIN progress boxes, the line-edit and
// drop-down backgrounds with the drop-down's text and arrow, and what is left
// when pictures are missing or broken.
#include "style_test_support.h"

#include "ui/list_delegate.h"
#include "ui/message_box.h"
#include "ui/style_images.h"
#include "ui/widget_style_id.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <memory>

namespace {

// Picks which check the button test runs on the rendered image: filled with the picture's colour,
// filled with g_rgbUntouched, or some ink present but no style picture's colour at the button's
// centre.
enum BUTTON_LOOK {
    BL_PICTURE, // the picture alone over the whole button
    BL_NOTHING, // nothing at all
    BL_BASE,    // the base style's button: its text, no picture
};

// NewButton maps BS_PRESSED to setDown(true) and BS_DISABLED to setEnabled(false); BS_NORMAL
// leaves the button up and enabled.
enum BUTTON_STATE { BS_NORMAL, BS_PRESSED, BS_DISABLED };

// One row of the button table: pszWhat only labels failures, eLook and pszPicture choose the
// expectation, and the other fields are what NewButton applies to the button.
struct tagButtonCase {
    const char *pszWhat;
    int nId; // IDW_UNKOWN: no identifier
    // Passed to setDefault; for most identifiers it chooses between the hilight and dark picture,
    // e.g. the start button expects start_hilight.png with true and start_dark.png with false.
    bool bDefault;
    // Set as the object name; the output button's rows use it as a state number ("0" to "3" pick a
    // picture, "7", "x1" and empty show nothing), and all other rows leave it empty.
    const char *pszObjectName;
    BUTTON_STATE eState;
    BUTTON_LOOK eLook;
    // Looked up in m_artwork only for BL_PICTURE rows; it is null in every BL_NOTHING and BL_BASE
    // row, where it is never read.
    const char *pszPicture;
};

// The missing-artwork test reuses this table's BL_PICTURE rows, so a picture row added here is
// also checked with the artwork missing and unreadable.
const tagButtonCase s_aButtonCases[] = {
    {"start, stopped", IDW_START_BUTTON, true, "", BS_NORMAL, BL_PICTURE, "img/start_hilight.png"},
    {"start, running", IDW_START_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/start_dark.png"},
    {"stop pressed keeps its picture", IDW_STOP_BUTTON, true, "", BS_PRESSED, BL_PICTURE, "img/stop_hilight.png"},
    {"stop disabled keeps its picture", IDW_STOP_BUTTON, false, "", BS_DISABLED, BL_PICTURE, "img/stop_dark.png"},
    {"address, smooth", IDW_URL_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/btn_url.png"},
    {"information, smooth", IDW_INFO_BUTTON, true, "", BS_NORMAL, BL_PICTURE, "img/information.png"},
    {"auto start on", IDW_AUTOSTART_BUTTON, true, "", BS_NORMAL, BL_PICTURE, "img/check_hilight_big.png"},
    {"auto start off", IDW_AUTOSTART_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/check_dark_big.png"},
    {"RTMP switch on", IDW_RTMP_ENABLE_BUTTON1, true, "", BS_NORMAL, BL_PICTURE, "img/check_hilight.png"},
    {"erasure switch off", IDW_ERASURE_AREA_ENABLE_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/check_dark.png"},
    {"output choice disabled", IDW_OUTPUT_25_30_BUTTON, true, "", BS_DISABLED, BL_PICTURE, "img/check_hilight.png"},
    {"save", IDW_SAVE_BUTTON, true, "", BS_NORMAL, BL_PICTURE, "img/save_hilight.png"},
    {"output menu save off", IDW_QAM_SAVE_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/save_dark.png"},
    {"PIN cancel", IDW_PASSWORD_DIALOG_CANCEL_BUTTON, true, "", BS_PRESSED, BL_PICTURE, "img/cancel_hilight.png"},
    {"output menu cancel off", IDW_QAM_CANCEL_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/cancel_dark.png"},
    {"yes", IDW_MESSAGE_BOX_YES_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/yes.png"},
    {"no", IDW_MESSAGE_BOX_NO_BUTTON, true, "", BS_NORMAL, BL_PICTURE, "img/no.png"},
    {"preview on", IDW_COMPOSITE_SHOW_BUTTON, true, "", BS_NORMAL, BL_PICTURE, "img/composite_show.png"},
    {"preview off", IDW_COMPOSITE_SHOW_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/composite_hide.png"},
    {"RTMP tab", IDW_URL_LIST_RTMP1_BUTTON, true, "", BS_NORMAL, BL_PICTURE, "img/btn_rtmp1.png"},
    {"UDP tab off", IDW_URL_LIST_UDP_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/btn_udp_dark.png"},
    {"HTTP tab off", IDW_URL_LIST_HTTP_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/btn_http_dark.png"},
    {"OK", IDW_URL_LIST_OK_BUTTON, false, "", BS_NORMAL, BL_PICTURE, "img/btn_ok.png"},
    // The output button shows its state, whatever its default flag.
    {"output enabled", IDW_SET_TS_PALY_SPEED_BUTTON, false, "0", BS_NORMAL, BL_PICTURE, "img/setting_hilight.png"},
    {"output disabled", IDW_SET_TS_PALY_SPEED_BUTTON, true, "1", BS_NORMAL, BL_PICTURE, "img/setting_dark.png"},
    {"output warning", IDW_SET_TS_PALY_SPEED_BUTTON, false, "2", BS_NORMAL, BL_PICTURE, "img/setting_errno.png"},
    {"output warning blink", IDW_SET_TS_PALY_SPEED_BUTTON, false, "3", BS_NORMAL, BL_PICTURE,
     "img/setting_errno1.png"},
    {"output state 7", IDW_SET_TS_PALY_SPEED_BUTTON, false, "7", BS_NORMAL, BL_NOTHING, nullptr},
    {"output state not a number", IDW_SET_TS_PALY_SPEED_BUTTON, false, "x1", BS_NORMAL, BL_NOTHING, nullptr},
    {"output state not set", IDW_SET_TS_PALY_SPEED_BUTTON, false, "", BS_NORMAL, BL_NOTHING, nullptr},
    {"identifier without picture", IDW_BITRATE_LABEL, true, "", BS_NORMAL, BL_BASE, nullptr},
    {"no identifier", IDW_UNKOWN, true, "", BS_NORMAL, BL_BASE, nullptr},
};

// Builds a fresh 50x20 button with the text "Base" for one row, so every image has the same size
// and the base style has text to draw in the BL_BASE rows.
std::unique_ptr<QPushButton> NewButton(const tagButtonCase &buttonCase)
{
    auto pButton = std::make_unique<QPushButton>(QStringLiteral("Base"));
    pButton->resize(50, 20);
    // Rows marked IDW_UNKOWN get no "ID" property at all, rather than a property holding that
    // value.
    if (IDW_UNKOWN != buttonCase.nId)
        pButton->setProperty("ID", buttonCase.nId);
    pButton->setDefault(buttonCase.bDefault);
    pButton->setObjectName(buttonCase.pszObjectName);
    pButton->setDown(BS_PRESSED == buttonCase.eState);
    pButton->setEnabled(BS_DISABLED != buttonCase.eState);
    // The button has no parent and is returned in a unique_ptr, so each loop pass deletes its
    // button before the next one is built.
    return pButton;
}

} // namespace

// Adds no members of its own, so each test runs with exactly the set-up of CStyleTest.
class CStyleControlsTest : public CStyleTest
{
};

// Walks the whole button table, and SCOPED_TRACE tags every failure with the row's description, so
// one run reports every failing row instead of stopping at the first.
TEST_F(CStyleControlsTest, ButtonsShowThePictureOfTheirState)
{
    for (const tagButtonCase &buttonCase : s_aButtonCases) {
        SCOPED_TRACE(buttonCase.pszWhat);
        const std::unique_ptr<QPushButton> pButton = NewButton(buttonCase);
        // The image is compared as a whole, so any frame or text the base style draws over a
        // picture makes the fill check fail.
        const QImage image = Render(pButton.get());
        switch (buttonCase.eLook) {
        case BL_PICTURE:
            // The picture covers every pixel of the 50x20 button, checked against the colour
            // m_artwork gives for that picture path.
            EXPECT_TRUE(IsFilled(image, image.rect(), m_artwork.Colour(buttonCase.pszPicture)));
            break;
        case BL_NOTHING:
            // Rows such as output state "7", "x1" or an empty object name expect no pixel changed
            // from g_rgbUntouched.
            EXPECT_TRUE(IsFilled(image, image.rect(), QColor(g_rgbUntouched)));
            break;
        case BL_BASE:
            // The base style writes the button's text and uses no picture.
            EXPECT_FALSE(InkBounds(image, image.rect(), g_rgbUntouched).isEmpty());
            // Samples the centre (25, 10) of the 50x20 button against each style picture's colour,
            // and streams the path into the failure message so the picture that leaked in is
            // named.
            for (const QString &strPath : StyleImagePaths())
                EXPECT_FALSE(HasColour(image, 25, 10, m_artwork.Colour(strPath))) << qPrintable(strPath);
            break;
        }
    }
}

namespace {

// Expected state of each PIN box: a current box differs from a pending one only in the white
// colour of its edge and dash, and a finished box shows the finished mark instead of the dash.
enum PIN_BOX { PB_FINISHED, PB_CURRENT, PB_PENDING };

struct tagPinCase {
    const char *pszWhat;
    int nMaximum;
    int nValue;
    Qt::LayoutDirection eDirection;
    // Listed in logical order, first box first; the test mirrors the x position itself for
    // right-to-left.
    PIN_BOX aeBoxes[4];
};

// With a range of 100 a fifth is 20: value 20 makes box 1 current, 60 finishes boxes 1 and 2 with
// box 3 current, and 100 finishes all four.
const tagPinCase s_aPinCases[] = {
    // Each fifth of the range finishes a box; the box of the last fifth
    // reached is the current one.
    {"no progress", 100, 0, Qt::LeftToRight, {PB_PENDING, PB_PENDING, PB_PENDING, PB_PENDING}},
    {"first box current", 100, 20, Qt::LeftToRight, {PB_CURRENT, PB_PENDING, PB_PENDING, PB_PENDING}},
    {"third box current, right to left", 100, 60, Qt::RightToLeft, {PB_FINISHED, PB_FINISHED, PB_CURRENT, PB_PENDING}},
    {"all typed", 100, 100, Qt::LeftToRight, {PB_FINISHED, PB_FINISHED, PB_FINISHED, PB_FINISHED}},
    {"all typed, right to left", 100, 100, Qt::RightToLeft, {PB_FINISHED, PB_FINISHED, PB_FINISHED, PB_FINISHED}},
    // A bar without a range shows nothing typed instead of dividing by zero.
    {"no range", 0, 0, Qt::LeftToRight, {PB_PENDING, PB_PENDING, PB_PENDING, PB_PENDING}},
};

} // namespace

TEST_F(CStyleControlsTest, PinBoxesShowTheTypedDigits)
{
    // Edge, current and untouched colours are literal, while the finished mark's colour and size
    // come from the test artwork, so the centring check follows whatever size that picture has.
    const QColor edge("#0489ce");
    const QColor current("#ffffff");
    const QColor untouched(g_rgbUntouched);
    const QColor finished = m_artwork.Colour(g_szPinFinishedImage);
    const QSize mark = m_artwork.Size(g_szPinFinishedImage);
    for (const tagPinCase &pinCase : s_aPinCases) {
        SCOPED_TRACE(pinCase.pszWhat);
        // The application-wide direction is put back to left-to-right right after rendering and
        // before the ASSERT below, so a failing case cannot leave later cases or tests mirrored.
        QApplication::setLayoutDirection(pinCase.eDirection);
        QProgressBar bar;
        SetWidgetStyleId(&bar, IDW_PASSWORD_INPUT);
        bar.setRange(0, pinCase.nMaximum);
        bar.setValue(pinCase.nValue);
        const QImage image = Render(&bar);
        QApplication::setLayoutDirection(Qt::LeftToRight);
        // The box positions below assume this 312x110 size; if the style stops sizing the bar, the
        // ASSERT ends the test before any pixel read falls outside the image.
        ASSERT_EQ(image.size(), QSize(312, 110));

        for (int nBox = 0; nBox < 4; ++nBox) {
            SCOPED_TRACE(nBox + 1);
            // Boxes start 60 pixels apart: left-to-right box n is at 60n (0, 60, 120, 180),
            // right-to-left at 180 - 60n, so box 1 is at 180 and box 4 at 0.
            const int nLeft = Qt::LeftToRight == pinCase.eDirection ? 60 * nBox : 180 - 60 * nBox;
            const PIN_BOX eBox = pinCase.aeBoxes[nBox];
            // The current box's edge and dash are white; finished and pending boxes use the blue
            // edge colour.
            const QColor edgeColour = PB_CURRENT == eBox ? current : edge;
            // A 2-pixel edge round a 40x33 box, nothing inside the edge.
            for (const QPoint &point : {QPoint(0, 0), QPoint(1, 1), QPoint(39, 32), QPoint(38, 31), QPoint(20, 0),
                                        QPoint(0, 16), QPoint(39, 16)})
                EXPECT_TRUE(HasColour(image, nLeft + point.x(), point.y(), edgeColour));
            // (2, 2) and (37, 30) just inside the edge, and row 33 just below the box, must stay
            // untouched: this pins the edge at 2 pixels and the box at 33 rows.
            EXPECT_TRUE(HasColour(image, nLeft + 2, 2, untouched));
            EXPECT_TRUE(HasColour(image, nLeft + 37, 30, untouched));
            EXPECT_TRUE(HasColour(image, nLeft + 20, 33, untouched));
            if (PB_FINISHED == eBox) {
                // The finished mark at its own size, centred.
                const QRect markRect(nLeft + (40 - mark.width()) / 2, (33 - mark.height()) / 2, mark.width(),
                                     mark.height());
                EXPECT_TRUE(IsFilled(image, markRect, finished));
                // The pixel left of the mark's top-left corner and the pixel right of its
                // bottom-right corner must stay untouched, so the mark is not drawn wider than its
                // picture.
                EXPECT_TRUE(HasColour(image, markRect.left() - 1, markRect.top(), untouched));
                EXPECT_TRUE(HasColour(image, markRect.right() + 1, markRect.bottom(), untouched));
            } else {
                // The dash: 8 pixels of row 16 in the middle of the box.
                EXPECT_TRUE(IsFilled(image, QRect(nLeft + 16, 16, 8, 1), edgeColour));
                // These four neighbours bound the dash to exactly columns 16 to 23 of row 16.
                EXPECT_TRUE(HasColour(image, nLeft + 15, 16, untouched));
                EXPECT_TRUE(HasColour(image, nLeft + 24, 16, untouched));
                EXPECT_TRUE(HasColour(image, nLeft + 16, 15, untouched));
                EXPECT_TRUE(HasColour(image, nLeft + 16, 17, untouched));
            }
        }
        // Nothing between the boxes.
        EXPECT_TRUE(HasColour(image, 50, 16, untouched));
    }
}

// Only the four identifiers marked true fill the whole 80x16 edit with the text background
// picture; an edit carrying the drop-down's identifier, or no identifier, stays fully untouched.
TEST_F(CStyleControlsTest, OnlyTheStyledLineEditsHaveTheTextBackground)
{
    const struct {
        int nId;
        bool bBackground;
    } aCases[] = {
        {IDW_RTMP_URL_LINE_EDIT1, true},   {IDW_URL_LIST_LINE_EDIT8, true},  {IDW_ERASURE_AREA_H_LINE_EDIT, true},
        {IDW_CHANNEL_NAME_LINEEDIT, true}, {IDW_CHANNEL_COMBO_BOX, false}, {IDW_UNKOWN, false},
    };
    for (const auto &lineEditCase : aCases) {
        SCOPED_TRACE(lineEditCase.nId);
        QLineEdit edit;
        edit.resize(80, 16);
        // The cast is needed because the table holds plain ints; the IDW_UNKOWN case sets no
        // identifier at all.
        if (IDW_UNKOWN != lineEditCase.nId)
            SetWidgetStyleId(&edit, static_cast<WIDGET_STYLE_ID>(lineEditCase.nId));
        const QImage image = Render(&edit);
        EXPECT_TRUE(IsFilled(image, image.rect(),
                             lineEditCase.bBackground ? m_artwork.Colour(g_szTextBackgroundImage)
                                                      : QColor(g_rgbUntouched)));
    }
}

TEST_F(CStyleControlsTest, DropDownShowsItsTextOnTheBackgroundAndTheArrow)
{
    const QColor background = m_artwork.Colour(g_szTextBackgroundImage);
    const QColor arrow = m_artwork.Colour(g_szDropDownArrowImage);
    // Runs the same checks on a combo box styled directly and on one built by AssembleDropDown, so
    // both ways of building the channel drop-down must paint alike.
    for (const bool bAssembled : {false, true}) {
        SCOPED_TRACE(bAssembled ? "assembled with the borderless list" : "plain");
        QWidget menu;
        // Parented to menu, which deletes it when menu goes out of scope at the end of each pass.
        QComboBox *pComboBox = new QComboBox(&menu);
        QListWidget *pListView = nullptr;
        CListDelegate *pDelegate = nullptr;
        if (bAssembled) {
            // pListView and pDelegate receive what AssembleDropDown builds; the test only renders
            // the combo box and never reads them.
            AssembleDropDown(pComboBox, IDW_CHANNEL_COMBO_BOX, {"CH 1", "CH 2"}, &menu, true, &pListView, &pDelegate);
        } else {
            SetWidgetStyleId(pComboBox, IDW_CHANNEL_COMBO_BOX);
            pComboBox->addItems({"CH 1", "CH 2"});
        }
        const QImage image = Render(pComboBox);
        // 52x16 is the size the polish test expects for the channel drop-down, and every column
        // checked below depends on it.
        ASSERT_EQ(image.size(), QSize(52, 16));
        // The background up to 18 pixels before the right end, under the
        // white 14-pixel text; the arrow (its left half clear) on #171717.
        EXPECT_TRUE(HasColour(image, 0, 0, background));
        EXPECT_TRUE(HasColour(image, 33, 15, background));
        EXPECT_TRUE(HasColour(image, 2, 8, background));
        // The right 18 columns split into two 9-pixel halves: 34 to 42 are the dark fill where the
        // arrow's left half is clear, and 43 to 51 carry the arrow picture's colour (34 + 9 + 9 =
        // 52).
        EXPECT_TRUE(IsFilled(image, QRect(34, 0, 9, 16), QColor("#171717")));
        EXPECT_TRUE(IsFilled(image, QRect(43, 0, 9, 16), arrow));
        // Text ink is searched only in columns 0 to 33, with the background colour counted as
        // empty; it must start at x 3 or later, and its brightest pixel must lie within 8 of
        // white.
        const QRect ink = InkBounds(image, QRect(0, 0, 34, 16), background.rgb());
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), 3);
        EXPECT_TRUE(IsNear(BrightestPixel(image, ink, background.rgb()), Qt::white, 8));
    }

    // A drop-down without identifier has no background and no arrow.
    QComboBox plain;
    // Sized by hand to the styled drop-down's 52x16 so the same columns can be compared; without
    // an identifier, the arrow's 18 columns and the corner stay untouched.
    plain.resize(52, 16);
    plain.addItems({"CH 1"});
    const QImage image = Render(&plain);
    EXPECT_TRUE(IsFilled(image, QRect(34, 0, 18, 16), QColor(g_rgbUntouched)));
    EXPECT_TRUE(HasColour(image, 0, 0, QColor(g_rgbUntouched)));
}

// Without its pictures, or with broken ones, every styled widget is painted
// plainly: no picture, and whatever the style draws itself stays.
TEST_F(CStyleControlsTest, MissingOrBrokenPicturesLeaveWidgetsPlain)
{
    const QColor untouched(g_rgbUntouched);
    // Each artwork state gets its own CArtworkDir, which stays alive for the whole pass, so every
    // render below happens while it exists.
    for (const ARTWORK_STATE eState : {ARTWORK_MISSING, ARTWORK_UNREADABLE}) {
        SCOPED_TRACE(ARTWORK_MISSING == eState ? "missing" : "unreadable");
        CArtworkDir broken(eState);

        // Only the picture rows are replayed: with the artwork broken, each of these buttons must
        // leave every pixel untouched, including the "Base" text the base style would write.
        for (const tagButtonCase &buttonCase : s_aButtonCases) {
            if (BL_PICTURE != buttonCase.eLook)
                continue;
            const std::unique_ptr<QPushButton> pButton = NewButton(buttonCase);
            const QImage image = Render(pButton.get());
            EXPECT_TRUE(IsFilled(image, image.rect(), untouched)) << buttonCase.pszWhat;
        }

        QLineEdit edit;
        // No size is set; whatever size the styled edit gets, the background picture must be
        // absent from every pixel.
        SetWidgetStyleId(&edit, IDW_RTMP_URL_LINE_EDIT1);
        const QImage editImage = Render(&edit);
        EXPECT_TRUE(IsFilled(editImage, editImage.rect(), untouched));

        // The drop-down keeps its text, without background or arrow.
        QComboBox comboBox;
        // No size is set, so the checks rely on the style making this drop-down at least 80 wide:
        // text is searched in x 3 to 61, and columns 62 to 79 are where the arrow would be.
        SetWidgetStyleId(&comboBox, IDW_QUALITY_COMBO_BOX);
        comboBox.addItems({"SUPER"});
        const QImage comboImage = Render(&comboBox);
        EXPECT_TRUE(IsNear(BrightestPixel(comboImage, QRect(3, 0, 59, 16), g_rgbUntouched), Qt::white, 8));
        EXPECT_TRUE(IsFilled(comboImage, QRect(62, 0, 18, 16), untouched));

        // The PIN boxes keep their edges.
        QProgressBar bar;
        SetWidgetStyleId(&bar, IDW_PASSWORD_INPUT);
        // The default range is 0 to 100, so 100 finishes every box; box 1's inside, (2, 2) to (37,
        // 30), would hold the finished mark, and with no picture it stays untouched while the edge
        // at (0, 0) remains.
        bar.setValue(100);
        const QImage barImage = Render(&bar);
        EXPECT_TRUE(HasColour(barImage, 0, 0, QColor("#0489ce")));
        EXPECT_TRUE(IsFilled(barImage, QRect(2, 2, 36, 29), untouched));

        // The message box frame keeps its edge and fill.
        QFrame frame;
        // (20, 30) sized 23x20 is where the frames test expects the information picture; here it
        // shows the notice fill, while the edge colour stays at (0, 0).
        SetWidgetStyleId(&frame, IDW_REBOOT_INFORMATION_MESSAGE_BOX);
        const QImage frameImage = Render(&frame);
        EXPECT_TRUE(HasColour(frameImage, 0, 0, QColor("#64c8ff")));
        EXPECT_TRUE(IsFilled(frameImage, QRect(20, 30, 23, 20), QColor("#252525")));

        // A scroll bar is all pictures: nothing is left of it.
        QScrollBar scrollBar(Qt::Vertical);
        // A range of 0 to 50 gives the bar room to scroll; the whole 16x100 image must stay
        // untouched.
        scrollBar.resize(16, 100);
        scrollBar.setRange(0, 50);
        const QImage scrollImage = Render(&scrollBar);
        EXPECT_TRUE(IsFilled(scrollImage, scrollImage.rect(), untouched));
    }
}
