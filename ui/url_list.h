// The stream address panel: for all eight channels at once, the address of
// one kind of output (RTMP, HTTP or UDP/RTP), white where that output is on
// and black where it is off. Three buttons choose the kind, OK hides the
// panel. Place, pictures and the painted channel texts come from the
// application style by the widgets' identifiers.
#pragma once

#include "foundation/values.h"
#include "ui/url_list_text.h"

#include <QFrame>
#include <QPushButton>

class CParseChannelSettingConfig;
class QLineEdit;

class CUrlList : public QFrame
{
    Q_OBJECT

public:
    explicit CUrlList(QWidget *pParent);
    ~CUrlList() override;

    // Lists the RTMP addresses, then shows the panel: every opening starts
    // with RTMP.
    void Show();

public slots:
    void ClickRTMP1Button();
    void ClickHTTPButton();
    void ClickUDPButton();
    void ClickOKButton();

private:
    // Highlights the kind's button and fills every field with that kind's
    // addresses, read afresh from the settings.
    void ShowKind(URL_LIST_KIND enuKind);
    QPushButton *KindButton(URL_LIST_KIND enuKind);

    QPushButton m_UrlListRTMP1Button;
    QPushButton m_UrlListHTTPButton;
    QPushButton m_UrlListUDPButton;
    QPushButton m_UrlListOKButton;
    QLineEdit *m_UrlListEdit[VIDEO_DEVICE_NUM];
    // Held from construction to destruction.
    CParseChannelSettingConfig *m_pParseChannelSettingConfig;
};
