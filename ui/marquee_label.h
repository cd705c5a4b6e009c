// A one-line text widget: a text wider than the widget scrolls from right to
// left in flat mode and is shortened with an ellipsis otherwise. The owner
// picks the mode with setFlat() before it sets a text.
#pragma once

#include <QPushButton>
#include <QString>

class CMarqueeLabel : public QPushButton
{
    Q_OBJECT

public:
    // One pixel per tick.
    static const int SCROLL_TICK_MS = 40;

    explicit CMarqueeLabel(QWidget *pParent = nullptr);
    ~CMarqueeLabel() override;

    void SetText(const QString &text);
    QString GetText() const { return m_strText; }
    int GetXOffset() const { return m_nXoffset; }
    bool IsScrolling() const { return 0 != m_nTimerId; }

public slots:
    void StartScroll();

protected:
    void timerEvent(QTimerEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private:
    void StopScroll();

    QString m_strText;
    int m_nXoffset;
    int m_nTimerId;
    int m_nTextWidth;
};
