// Widget helpers shared by the main window's control creators.
#pragma once

#include "ui/widget_style_id.h"

class QColor;
class QLabel;
class QPushButton;
class QWidget;

// A hidden push button with its identifier that takes no keyboard focus.
QPushButton *NewControlButton(QWidget *pParent, WIDGET_STYLE_ID id);
// A hidden plain-text label with its identifier, aligned left and bottom.
QLabel *NewControlLabel(QWidget *pParent, WIDGET_STYLE_ID id);
// The widget's WindowText colour, for every colour group.
void SetTextColour(QWidget *pWidget, const QColor &colour);
// Moves a child to the centre of its parent.
void MoveToParentCentre(QWidget *pChild);
