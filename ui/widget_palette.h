// One colour of a widget's palette, set for every colour group (active,
// inactive and disabled alike), as the menus colour their fields.
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

void SetPaletteColour(QWidget *pWidget, QPalette::ColorRole enuRole, const QColor &colour);
