/*
 * Stores a widget's style identifier as an int dynamic property and reads it back.
 */
#include "ui/widget_style_id.h"

#include <QVariant>
#include <QWidget>

void SetWidgetStyleId(QWidget *pWidget, WIDGET_STYLE_ID id)
{
    if (nullptr != pWidget)
        pWidget->setProperty(WIDGET_STYLE_ID_PROPERTY, static_cast<int>(id));
}

int GetWidgetStyleId(const QWidget *pWidget)
{
    if (nullptr == pWidget)
        return IDW_UNKOWN;
    const QVariant value = pWidget->property(WIDGET_STYLE_ID_PROPERTY);
    // An unset or non-int property gives IDW_UNKOWN.
    if (!value.isValid() || value.userType() != QMetaType::Int)
        return IDW_UNKOWN;
    const int nId = value.toInt();
    // So do ids below 0 or above IDW_MAX_STYLED.
    return (nId < 0 || nId > IDW_MAX_STYLED) ? IDW_UNKOWN : nId;
}
