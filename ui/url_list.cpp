/*
 * A panel showing one read-only stream address per video device, for one output kind at a time.
 * The three kind buttons and Show all go through ShowKind. ShowKind marks that kind's button as
 * default and refills every address field from the channel settings store, and for HTTP from the
 * global HTTP server port. OK only hides the panel. The store instance is created in the
 * constructor, used by ShowKind and released in the destructor.
 */
#include "ui/url_list.h"

#include "foundation/globals.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "ui/widget_palette.h"
#include "ui/widget_style_id.h"

#include <QDebug>
#include <QLineEdit>

CUrlList::CUrlList(QWidget *pParent)
    : QFrame(pParent)
    , m_UrlListRTMP1Button(this)
    , m_UrlListHTTPButton(this)
    , m_UrlListUDPButton(this)
    , m_UrlListOKButton(this)
    , m_UrlListEdit{}
    , m_pParseChannelSettingConfig(nullptr)
{
    SetWidgetStyleId(this, IDW_URL_LIST);
    m_pParseChannelSettingConfig = CParseChannelSettingConfig::NewInstance();
    // On failure the constructor stops here. The buttons stay unstyled and unconnected, and every
    // edit pointer stays null, so ShowKind passes over every field.
    if (nullptr == m_pParseChannelSettingConfig) {
        qDebug() << "Error:Create m_pParseChannelSettingConfig instance failed!!!";
        return;
    }

    struct tagButton {
        QPushButton *pButton;
        WIDGET_STYLE_ID id;
        bool bDefault;
        void (CUrlList::*pfnClick)();
    };
    // RTMP, the kind Show opens with, and OK start as default buttons.
    const tagButton aButtons[] = {
        {&m_UrlListRTMP1Button, IDW_URL_LIST_RTMP1_BUTTON, true, &CUrlList::ClickRTMP1Button},
        {&m_UrlListHTTPButton, IDW_URL_LIST_HTTP_BUTTON, false, &CUrlList::ClickHTTPButton},
        {&m_UrlListUDPButton, IDW_URL_LIST_UDP_BUTTON, false, &CUrlList::ClickUDPButton},
        {&m_UrlListOKButton, IDW_URL_LIST_OK_BUTTON, true, &CUrlList::ClickOKButton},
    };
    for (const tagButton &button : aButtons) {
        SetWidgetStyleId(button.pButton, button.id);
        button.pButton->setFocusPolicy(Qt::NoFocus);
        button.pButton->setDefault(button.bDefault);
        // Each button calls its own member slot through the pointer in its row.
        connect(button.pButton, &QPushButton::clicked, this, button.pfnClick);
    }

    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        QLineEdit *pEdit = new QLineEdit(this);
        // Edit identifiers are counted up from IDW_URL_LIST_LINE_EDIT1, so each device's field
        // takes its own table row.
        SetWidgetStyleId(pEdit, static_cast<WIDGET_STYLE_ID>(IDW_URL_LIST_LINE_EDIT1 + i));
        pEdit->setContextMenuPolicy(Qt::NoContextMenu);
        SetPaletteColour(pEdit, QPalette::Text, Qt::white);
        pEdit->setFocusPolicy(Qt::StrongFocus);
        pEdit->setEnabled(true);
        // Enabled and focusable but read-only, so an address can be selected but not edited.
        pEdit->setReadOnly(true);
        m_UrlListEdit[i] = pEdit;
    }
}

CUrlList::~CUrlList()
{
    // Deleting a child widget removes it from this frame, so the frame's own child cleanup will
    // not delete it again. Entries left null by a failed constructor are deleted harmlessly.
    for (QLineEdit *&pEdit : m_UrlListEdit) {
        delete pEdit;
        pEdit = nullptr;
    }
    if (nullptr != m_pParseChannelSettingConfig) {
        CParseChannelSettingConfig::DestoryInstance();
        m_pParseChannelSettingConfig = nullptr;
    }
}

void CUrlList::Show()
{
    // Switches to the RTMP list first, so the panel always opens on RTMP with current settings.
    ClickRTMP1Button();
    show();
}

void CUrlList::ClickRTMP1Button()
{
    ShowKind(URL_LIST_RTMP);
}

void CUrlList::ClickHTTPButton()
{
    ShowKind(URL_LIST_HTTP);
}

void CUrlList::ClickUDPButton()
{
    ShowKind(URL_LIST_UDP);
}

void CUrlList::ClickOKButton()
{
    hide();
}

QPushButton *CUrlList::KindButton(URL_LIST_KIND enuKind)
{
    switch (enuKind) {
    case URL_LIST_RTMP:
        return &m_UrlListRTMP1Button;
    case URL_LIST_HTTP:
        return &m_UrlListHTTPButton;
    case URL_LIST_UDP:
        return &m_UrlListUDPButton;
    }
    return nullptr;
}

void CUrlList::ShowKind(URL_LIST_KIND enuKind)
{
    // Only the shown kind's button is default. Each value below URL_LIST_KIND_NUM must have a
    // button in KindButton.
    for (int nKind = 0; nKind < URL_LIST_KIND_NUM; ++nKind)
        KindButton(static_cast<URL_LIST_KIND>(nKind))->setDefault(nKind == enuKind);

    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        QLineEdit *pEdit = m_UrlListEdit[i];
        if (nullptr == pEdit) {
            qDebug() << __FILE__ << __LINE__ << "m_UrlListEdit[i] is NULL";
            continue;
        }
        // Kinds other than HTTP pass URL_LIST_DEFAULT_HTTP_PORT.
        DWORD nHttpServerPort = URL_LIST_DEFAULT_HTTP_PORT;
        if (URL_LIST_HTTP == enuKind) {
            GLOBAL_SETTING_INFO globalSettingInfo;
            // The global settings are copied again for every channel. If a copy fails, the loop
            // stops and this field and every later one keep their previous text.
            if (!GetGlobalSettingCopy(&globalSettingInfo))
                break;
            nHttpServerPort = globalSettingInfo.dwHttpServerPort;
        }
        // A channel the store does not know shows nothing rather than the
        // address of the channel listed before it.
        CHANNEL_SETTING_INFO channelSettingInfo;
        if (!m_pParseChannelSettingConfig->GetChannelSettingInfo(static_cast<unsigned int>(i + 1),
                                                                 &channelSettingInfo, true)) {
            pEdit->clear();
            SetPaletteColour(pEdit, QPalette::Text, Qt::black);
            continue;
        }
        pEdit->setText(GetUrlListText(enuKind, channelSettingInfo, g_strLocalIP, nHttpServerPort));
        // White text marks a channel whose output of this kind is enabled. Black marks one that is
        // off, the same colour as a channel the store does not know.
        SetPaletteColour(pEdit, QPalette::Text, IsUrlListOutputEnable(enuKind, channelSettingInfo) ? Qt::white : Qt::black);
    }
}
