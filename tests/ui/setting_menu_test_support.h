// Support for the settings menu tests: a fresh working directory per test
// with the shipped settings files, edits of the channel file by key, the
// menu's widgets found by their style identifier (as the style finds them),
// and Save or Cancel pressed with the notice they raise read back.
#pragma once

#include "foundation/qt_test_application.h"
#include "foundation/settings_test_support.h"
#include "ui/message_box.h"
#include "ui/notice_watch.h"
#include "ui/setting_menu.h"
#include "ui/widget_style_id.h"

#include <QApplication>
#include <QComboBox>
#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

#define CHANNEL_FILE "config/channel_setting_config.xml"
#define GLOBAL_FILE "config/global_setting_config.xml"
#define ENCODER_PAR_FILE "config/encoder_parameter_config.xml"

// One element of one channel of the channel file.
typedef struct tagChannelKey {
    int nChannelNum;
    const char *pszKey;
    const char *pszValue;
} CHANNEL_KEY;

inline QDomDocument LoadDocument(const char *pszPath)
{
    QDomDocument doc;
    doc.setContent(ReadBytes(QString::fromLatin1(pszPath)));
    return doc;
}

inline QDomElement ChannelElement(QDomDocument &doc, int nChannelNum)
{
    for (QDomElement channel = doc.documentElement().firstChildElement("channel"); !channel.isNull();
         channel = channel.nextSiblingElement("channel")) {
        if (channel.firstChildElement("num").text().toInt() == nChannelNum)
            return channel;
    }
    return QDomElement();
}

inline void SetChannelKeys(const std::vector<CHANNEL_KEY> &vecKeys)
{
    QDomDocument doc = LoadDocument(CHANNEL_FILE);
    for (const CHANNEL_KEY &key : vecKeys) {
        QDomElement element = ChannelElement(doc, key.nChannelNum).firstChildElement(key.pszKey);
        ASSERT_FALSE(element.isNull()) << key.pszKey;
        while (element.hasChildNodes())
            element.removeChild(element.firstChild());
        element.appendChild(doc.createTextNode(QString::fromUtf8(key.pszValue)));
    }
    WriteText(CHANNEL_FILE, doc.toByteArray(4));
}

inline QString ChannelKey(int nChannelNum, const char *pszKey)
{
    QDomDocument doc = LoadDocument(CHANNEL_FILE);
    return ChannelElement(doc, nChannelNum).firstChildElement(pszKey).text();
}

inline QString GlobalKey(const char *pszKey)
{
    return LoadDocument(GLOBAL_FILE).documentElement().firstChildElement(pszKey).text();
}

inline void SetGlobalKey(const char *pszKey, const char *pszValue)
{
    QDomDocument doc = LoadDocument(GLOBAL_FILE);
    QDomElement element = doc.documentElement().firstChildElement(pszKey);
    ASSERT_FALSE(element.isNull()) << pszKey;
    while (element.hasChildNodes())
        element.removeChild(element.firstChild());
    element.appendChild(doc.createTextNode(QString::fromUtf8(pszValue)));
    WriteText(GLOBAL_FILE, doc.toByteArray(4));
}

// The widget of the menu (or its descendants) carrying the identifier.
template <typename WIDGET> WIDGET *FindById(QWidget *pRoot, WIDGET_STYLE_ID id)
{
    for (WIDGET *pWidget : pRoot->findChildren<WIDGET *>()) {
        if (GetWidgetStyleId(pWidget) == id)
            return pWidget;
    }
    return nullptr;
}

// Every test in a fresh working directory holding the shipped settings files,
// every channel's outputs off, and a menu that records its HideMenu signals.
class CSettingMenuTest : public CSettingsTest
{
protected:
    void SetUp() override
    {
        CSettingsTest::SetUp();
        for (const char *pszName :
             {"channel_setting_config.xml", "global_setting_config.xml", "encoder_parameter_config_h264_cbr.xml",
              "encoder_parameter_config_h264_ibr.xml", "encoder_parameter_config_h265.xml"})
            CopyShipped(pszName);
        std::vector<CHANNEL_KEY> vecOff;
        for (int n = 1; n <= VIDEO_DEVICE_NUM; ++n) {
            for (const char *pszKey : {"rtmpEnable1", "httpEnable", "udpRtpEnable", "AddLogoEnable", "ErasureAreaEnable"})
                vecOff.push_back({n, pszKey, "0"});
        }
        SetChannelKeys(vecOff);
        m_vecHidden.clear();
        m_pMenu.reset(new CSettingMenu(nullptr));
        QObject::connect(m_pMenu.get(), &CSettingMenu::HideMenu,
                         [this](int nIndex) { m_vecHidden.push_back(nIndex); });
    }

    void TearDown() override
    {
        m_pMenu.reset();
        CSettingsTest::TearDown();
    }

public:
    template <typename WIDGET> WIDGET *Widget(WIDGET_STYLE_ID id)
    {
        WIDGET *pWidget = FindById<WIDGET>(m_pMenu.get(), id);
        EXPECT_NE(pWidget, nullptr) << "no widget with identifier " << id;
        return pWidget;
    }

    QLineEdit *Edit(WIDGET_STYLE_ID id) { return Widget<QLineEdit>(id); }
    QPushButton *Button(WIDGET_STYLE_ID id) { return Widget<QPushButton>(id); }
    QComboBox *Combo(WIDGET_STYLE_ID id) { return Widget<QComboBox>(id); }

    // Clicks the button; returns the text of the notice it raised (closed at
    // once instead of after its two seconds), or an empty text.
    QString ClickForNotice(QPushButton *pButton)
    {
        return NoticeOf([pButton] { pButton->click(); });
    }

    QString Save() { return ClickForNotice(Button(IDW_SAVE_BUTTON)); }

    std::unique_ptr<CSettingMenu> m_pMenu;
    std::vector<int> m_vecHidden;
};
