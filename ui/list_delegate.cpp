/*
 * Paints the rows of a menu's drop-down list and builds the drop-down around a QListWidget.
 * AssembleDropDown fills the list, installs a CListDelegate on it and gives the combo box the
 * list's own model, so both show the same rows; the delegate then sizes and draws every row.
 */
#include "ui/list_delegate.h"

#include "ui/widget_style_id.h"

#include <QComboBox>
#include <QFont>
#include <QListWidget>
#include <QPainter>
#include <QStyle>

CListDelegate::CListDelegate(QObject *pParent)
    : QStyledItemDelegate(pParent)
{
}

// The width is the option rect less 8 pixels, so a 200-pixel rect asks for 192 by ROW_HEIGHT. The
// height ignores the text and the font.
QSize CListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width() - 8, ROW_HEIGHT);
}

void CListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // With no painter nothing is drawn.
    if (nullptr == painter)
        return;
    // Paired with restore() at the end, so the pen and font set here do not carry over into the
    // view's later painting.
    painter->save();
    painter->setPen(Qt::NoPen);
    QColor textColour("#171717");
    if (option.state & QStyle::State_Selected) {
        textColour = QColor("#ffffff");
        painter->fillRect(QStyle::visualRect(option.direction, option.rect, option.rect), QColor("#4596c2"));
    }
    painter->setPen(textColour);
    QFont font;
    font.setPixelSize(14);
    painter->setFont(font);
    // An index without a model gives an invalid value: a selected row then shows only its bar,
    // with no text.
    const QVariant value = index.model() ? index.model()->data(index, Qt::DisplayRole) : QVariant();
    if (value.isValid()) {
        // Keeps 5 pixels clear on each side. visualRect and visualAlignment mirror the rect and
        // the alignment in a right-to-left layout, so the text then sits at the right.
        const QRect textRect = QStyle::visualRect(option.direction, option.rect, option.rect.adjusted(5, 0, -5, 0));
        painter->drawText(textRect, QStyle::visualAlignment(option.direction, Qt::AlignLeft), value.toString());
    }
    painter->restore();
}

void AssembleDropDown(QComboBox *pComboBox, int nStyleId, const QStringList &items, QWidget *pMenu, bool bNoBorder,
                      QListWidget **ppListView, CListDelegate **ppDelegate)
{
    // The identifier is stored as a dynamic property, from which the style picks the look.
    pComboBox->setProperty(WIDGET_STYLE_ID_PROPERTY, nStyleId);
    QListWidget *pListView = new QListWidget(pMenu);
    QPalette palette = pListView->palette();
    palette.setBrush(QPalette::All, QPalette::Base, QColor("#b5b5b5"));
    pListView->setPalette(palette);
    pListView->addItems(items);
    CListDelegate *pDelegate = new CListDelegate(pMenu);
    pListView->setItemDelegate(pDelegate);
    pListView->setSpacing(1);
    // Sharing the list's model makes the items added above the combo box's choices.
    pComboBox->setModel(pListView->model());
    pComboBox->setView(pListView);
    // This removes only the pop-up view's border; the combo box keeps its own.
    if (bNoBorder)
        pComboBox->setStyleSheet("QComboBox QAbstractItemView {border: none;}");
    *ppListView = pListView;
    *ppDelegate = pDelegate;
}
