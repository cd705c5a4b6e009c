/*
 * Builds the hidden, style-tagged buttons and labels of the controls, and sets a widget's text
 * colour or centres it in its parent through CentredPosition.
 */
#include "app/control_widgets.h"

#include "app/controls_rules.h"

#include <QLabel>
#include <QPushButton>

QPushButton *NewControlButton(QWidget *pParent, WIDGET_STYLE_ID id)
{
    QPushButton *pButton = new QPushButton(pParent);
    SetWidgetStyleId(pButton, id);
    pButton->setFocusPolicy(Qt::NoFocus);
    // Created hidden; nothing here shows it.
    pButton->hide();
    return pButton;
}

QLabel *NewControlLabel(QWidget *pParent, WIDGET_STYLE_ID id)
{
    QLabel *pLabel = new QLabel(pParent);
    SetWidgetStyleId(pLabel, id);
    // Texts shown here never carry markup: what they quote is shown as is.
    pLabel->setTextFormat(Qt::PlainText);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    pLabel->hide();
    return pLabel;
}

void SetTextColour(QWidget *pWidget, const QColor &colour)
{
    // Works on a copy of the palette and sets it back, so only WindowText changes and the widget's
    // other colour roles stay as they were.
    QPalette palette = pWidget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, colour);
    pWidget->setPalette(palette);
}

void MoveToParentCentre(QWidget *pChild)
{
    // Without a child or a parent nothing moves. Example: a 200x100 child in a 1280x720 parent
    // goes to (540, 310).
    if (nullptr != pChild && nullptr != pChild->parentWidget())
        pChild->move(CentredPosition(pChild->parentWidget()->size(), pChild->size()));
}
