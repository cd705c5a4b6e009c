// Support for the panel and menu tests: settings files written into the
// test's own working directory, widgets found by their style identifier as
// the style itself finds them, and what a settings file holds on disk.
#pragma once

#include "foundation/qt_test_application.h"
#include "foundation/settings_test_support.h"

#include "ui/widget_style_id.h"

#include <QApplication>
#include <QDomDocument>
#include <QKeyEvent>
#include <QPalette>
#include <QVector>
#include <QWidget>

#include <utility>

typedef QVector<std::pair<QString, QString>> SETTING_ELEMENTS;

inline QByteArray SettingElements(const SETTING_ELEMENTS &elements)
{
    QByteArray aby;
    for (const auto &element : elements) {
        const QByteArray abyKey = element.first.toUtf8();
        aby += "<" + abyKey + ">" + element.second.toHtmlEscaped().toUtf8() + "</" + abyKey + ">";
    }
    return aby;
}

inline void WriteGlobalFile(const SETTING_ELEMENTS &elements)
{
    WriteText(QStringLiteral("config/global_setting_config.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>" + SettingElements(elements) + "</configs>\n");
}

// One element list per channel element, each holding its own "num".
inline void WriteChannelFile(const QVector<SETTING_ELEMENTS> &channels)
{
    QByteArray aby = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>";
    for (const SETTING_ELEMENTS &channel : channels)
        aby += "<channel>" + SettingElements(channel) + "</channel>\n";
    WriteText(QStringLiteral("config/channel_setting_config.xml"), aby + "</configs>\n");
}

// The text of element strKey directly under the document element, or under
// the channel element whose num is nChannelNum (1..8) when that is given.
inline QString FileElement(const QString &strFile, const QString &strKey, int nChannelNum = 0)
{
    QDomDocument doc;
    if (!doc.setContent(ReadBytes(strFile)))
        return QStringLiteral("<unreadable>");
    QDomElement scope = doc.documentElement();
    if (nChannelNum > 0) {
        for (QDomElement channel = scope.firstChildElement(QStringLiteral("channel")); !channel.isNull();
             channel = channel.nextSiblingElement(QStringLiteral("channel"))) {
            if (channel.firstChildElement(QStringLiteral("num")).text() == QString::number(nChannelNum))
                return channel.firstChildElement(strKey).text();
        }
        return QStringLiteral("<no channel>");
    }
    const QDomElement element = scope.firstChildElement(strKey);
    return element.isNull() ? QStringLiteral("<missing>") : element.text();
}

// The child of pParent that carries identifier nId (exactly one must).
template <typename WIDGET>
WIDGET *FindById(QWidget *pParent, int nId)
{
    WIDGET *pFound = nullptr;
    int nCount = 0;
    for (WIDGET *pChild : pParent->findChildren<WIDGET *>()) {
        if (GetWidgetStyleId(pChild) == nId) {
            pFound = pChild;
            ++nCount;
        }
    }
    EXPECT_EQ(nCount, 1) << "widgets with identifier " << nId;
    return 1 == nCount ? pFound : nullptr;
}

// The colour of a palette role when it is the same in every colour group,
// else an invalid colour (a field must not change colour when it loses
// focus or is disabled).
inline QColor RoleColour(const QWidget *pWidget, QPalette::ColorRole enuRole)
{
    const QPalette &palette = pWidget->palette();
    const QColor colour = palette.color(QPalette::Active, enuRole);
    for (QPalette::ColorGroup enuGroup : {QPalette::Inactive, QPalette::Disabled}) {
        if (palette.color(enuGroup, enuRole) != colour)
            return QColor();
    }
    return colour;
}

// Types the text into the widget key by key, as a keyboard (or an input
// method, for characters beyond ASCII) delivers it.
inline void TypeText(QWidget *pWidget, const QString &strText)
{
    for (const QChar ch : strText) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(pWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(pWidget, &release);
    }
}
