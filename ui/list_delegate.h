// Paints the items of every drop-down list of the menus: 20-pixel rows, a
// blue bar under the selected item, 14-pixel text.
#pragma once

#include <QStyledItemDelegate>

class QComboBox;
class QListWidget;
class QStringList;

class CListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static const int ROW_HEIGHT = 20;

    explicit CListDelegate(QObject *pParent);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Assembles a menu's drop-down: its identifier, a list view (owned by
// pMenu) with the items, the list painter, and the borderless pop-up when
// bNoBorder. The list view and painter are handed back for the menu to delete.
void AssembleDropDown(QComboBox *pComboBox, int nStyleId, const QStringList &items, QWidget *pMenu, bool bNoBorder,
                      QListWidget **ppListView, CListDelegate **ppDelegate);
