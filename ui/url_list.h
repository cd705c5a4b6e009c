// The stream address panel: every channel's RTMP, HTTP or UDP/RTP address.
#pragma once

#include <QFrame>

class CUrlList : public QFrame
{
    Q_OBJECT

public:
    explicit CUrlList(QWidget *pParent);
    ~CUrlList() override;

    void Show();
};
