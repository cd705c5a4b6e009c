/*
 * Sets one palette role's colour on a widget across all colour groups.
 */
#include "ui/widget_palette.h"

#include <QWidget>

void SetPaletteColour(QWidget *pWidget, QPalette::ColorRole enuRole, const QColor &colour)
{
    // A null widget is ignored.
    if (nullptr == pWidget)
        return;
    QPalette palette = pWidget->palette();
    palette.setBrush(QPalette::All, enuRole, colour);
    pWidget->setPalette(palette);
}
