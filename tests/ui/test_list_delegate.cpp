// The drop-down lists: how one item row is painted in each state and
// direction, and a drop-down assembled with its list as the menus build it.
#include "style_test_support.h"

#include "ui/list_delegate.h"
#include "ui/widget_style_id.h"

#include <QComboBox>
#include <QListWidget>
#include <QPainter>
#include <QStandardItemModel>

namespace {

const QColor s_listBase("#b5b5b5");
const QColor s_selectedRow("#4596c2");

struct tagRowCase {
    const char *pszWhat;
    bool bSelected;
    Qt::LayoutDirection eDirection;
    const char *pszText; // nullptr: the item has no display text
};

const tagRowCase s_aRowCases[] = {
    {"selected", true, Qt::LeftToRight, "CH 1"},
    {"not selected", false, Qt::LeftToRight, "CH 1"},
    {"selected, right to left", true, Qt::RightToLeft, "QAM 64"},
    {"not selected, right to left", false, Qt::RightToLeft, "QAM 64"},
    {"selected without text", true, Qt::LeftToRight, nullptr},
};

} // namespace

class CListDelegateTest : public CStyleTest
{
};

TEST_F(CListDelegateTest, PaintsARowByItsState)
{
    CListDelegate delegate(nullptr);
    for (const tagRowCase &rowCase : s_aRowCases) {
        SCOPED_TRACE(rowCase.pszWhat);
        QStandardItemModel model(1, 1);
        if (nullptr != rowCase.pszText)
            model.setData(model.index(0, 0), QString::fromUtf8(rowCase.pszText));

        // A 100x20 row at (0, 2) on the list's colour.
        QImage image(100, 24, QImage::Format_ARGB32);
        image.fill(s_listBase);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 2, 100, 20);
        option.direction = rowCase.eDirection;
        option.state = rowCase.bSelected ? QStyle::State_Selected | QStyle::State_Enabled : QStyle::State_Enabled;
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();

        const QColor rowColour = rowCase.bSelected ? s_selectedRow : s_listBase;
        // The selection bar spans the whole row, margins included, and
        // nothing else.
        for (const QPoint &point : {QPoint(0, 2), QPoint(99, 21), QPoint(2, 11), QPoint(97, 11)})
            EXPECT_TRUE(HasColour(image, point.x(), point.y(), rowColour));
        EXPECT_TRUE(IsFilled(image, QRect(0, 0, 100, 2), s_listBase));
        EXPECT_TRUE(IsFilled(image, QRect(0, 22, 100, 2), s_listBase));

        const QRect ink = InkBounds(image, option.rect, rowColour.rgb());
        if (nullptr == rowCase.pszText) {
            EXPECT_TRUE(ink.isEmpty());
            continue;
        }
        ASSERT_FALSE(ink.isEmpty());
        // The text in white on the bar, in #171717 on the list, 5 pixels in
        // from the leading side and at the top of the row.
        if (rowCase.bSelected)
            EXPECT_TRUE(IsNear(BrightestPixel(image, ink, rowColour.rgb()), Qt::white, 8));
        else
            EXPECT_TRUE(IsNear(DarkestPixel(image, ink, rowColour.rgb()), QColor("#171717"), 8));
        if (Qt::LeftToRight == rowCase.eDirection) {
            EXPECT_GE(ink.left(), 5);
            EXPECT_LE(ink.left(), 8);
        } else {
            EXPECT_LE(ink.right(), 94);
            EXPECT_GE(ink.right(), 90);
        }
        EXPECT_LE(ink.top(), 2 + 5);
    }
}

TEST_F(CListDelegateTest, RowsAre20PixelsHighWhateverTheFont)
{
    CListDelegate delegate(nullptr);
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QStringLiteral("Long item text in a large font"));
    for (const int nPixels : {8, 14, 40}) {
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 120, 60);
        option.font.setPixelSize(nPixels);
        EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), QSize(112, 20)) << nPixels;
    }
}

// A drop-down assembled as the menus do it: the list is the drop-down's view
// and model, in the list colour, painted row by row by the delegate.
TEST_F(CListDelegateTest, AssembledDropDownUsesTheListAndItsPainter)
{
    for (const bool bNoBorder : {true, false}) {
        SCOPED_TRACE(bNoBorder ? "borderless" : "with border");
        QWidget menu;
        QComboBox *pComboBox = new QComboBox(&menu);
        QListWidget *pListView = nullptr;
        CListDelegate *pDelegate = nullptr;
        AssembleDropDown(pComboBox, IDW_QAM_COMBO_BOX, {"QAM 16", "QAM 32", "QAM 64"}, &menu, bNoBorder, &pListView,
                         &pDelegate);
        ASSERT_NE(pListView, nullptr);
        ASSERT_NE(pDelegate, nullptr);
        EXPECT_EQ(GetWidgetStyleId(pComboBox), IDW_QAM_COMBO_BOX);
        EXPECT_EQ(pComboBox->view(), pListView);
        EXPECT_EQ(pComboBox->model(), pListView->model());
        EXPECT_EQ(pListView->itemDelegate(), pDelegate);
        EXPECT_EQ(pDelegate->parent(), &menu);
        EXPECT_EQ(pListView->spacing(), 1);
        EXPECT_EQ(pComboBox->count(), 3);
        EXPECT_EQ(pComboBox->itemText(2), QStringLiteral("QAM 64"));
        EXPECT_EQ(pComboBox->styleSheet().isEmpty(), !bNoBorder);
        for (QPalette::ColorGroup eGroup : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            EXPECT_EQ(pListView->palette().color(eGroup, QPalette::Base), s_listBase);

        // The open list: the selected row filled, 20 pixels high, the
        // others on the list's colour.
        pComboBox->resize(106, 16);
        pComboBox->setCurrentIndex(1);
        pComboBox->showPopup();
        const QImage image = Render(pListView->viewport());
        pComboBox->hidePopup();
        const QRect selected = pListView->visualItemRect(pListView->item(1));
        EXPECT_EQ(selected.height(), 20);
        EXPECT_TRUE(HasColour(image, selected.left(), selected.top(), s_selectedRow));
        EXPECT_TRUE(HasColour(image, selected.right(), selected.bottom(), s_selectedRow));
        EXPECT_TRUE(HasColour(image, selected.left(), selected.top() - 1, s_listBase));
        EXPECT_TRUE(HasColour(image, selected.left(), selected.bottom() + 1, s_listBase));
        const QRect other = pListView->visualItemRect(pListView->item(2));
        EXPECT_TRUE(HasColour(image, other.left(), other.top(), s_listBase));
    }
}
