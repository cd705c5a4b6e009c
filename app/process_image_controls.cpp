#include "app/process_image.h"

#include "foundation/parse_global_setting_config.h"
#include "ui/marquee_label.h"
#include "ui/widget_style_id.h"

#include <QMouseEvent>
#include <QPushButton>

namespace {

QPushButton *NewButton(QWidget *pParent, WIDGET_STYLE_ID id)
{
    QPushButton *pButton = new QPushButton(pParent);
    SetWidgetStyleId(pButton, id);
    pButton->setFocusPolicy(Qt::NoFocus);
    pButton->hide();
    return pButton;
}

void SetTextColour(QWidget *pWidget, const QColor &colour)
{
    QPalette palette = pWidget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, colour);
    pWidget->setPalette(palette);
}

QLabel *NewBoldLabel(QWidget *pParent, WIDGET_STYLE_ID id, const QColor &colour)
{
    QLabel *pLabel = new QLabel(pParent);
    SetWidgetStyleId(pLabel, id);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    QFont font = pLabel->font();
    font.setPointSize(12);
    font.setWeight(75);
    pLabel->setFont(font);
    SetTextColour(pLabel, colour);
    pLabel->hide();
    return pLabel;
}

} // namespace

void CProcessImage::InitURLButton()
{
    if (nullptr != m_pURLButton)
        return;
    m_pURLButton = NewButton(this, IDW_URL_BUTTON);
    connect(m_pURLButton, &QPushButton::clicked, this, &CProcessImage::URLButtonClicked);
}

void CProcessImage::InitInfoButton()
{
    if (nullptr == m_pInfoButton) {
        m_pInfoButton = NewButton(this, IDW_INFO_BUTTON);
        connect(m_pInfoButton, &QPushButton::clicked, this, &CProcessImage::InfoButtonClicked);
    }
    if (nullptr == m_pInfoLabel)
        m_pInfoLabel = NewBoldLabel(this, IDW_INFO_LABEL, QColor("#ffff00"));
}

void CProcessImage::InitAutoStartButtonAndLabel()
{
    GLOBAL_SETTING_INFO globalSettingInfo;
    if (!GetGlobalSettingCopy(&globalSettingInfo))
        return;
    if (nullptr == m_pAutoStartButton) {
        m_pAutoStartButton = NewButton(this, IDW_AUTOSTART_BUTTON);
        m_pAutoStartButton->setDefault(globalSettingInfo.bAutoStart);
        connect(m_pAutoStartButton, &QPushButton::clicked, this, &CProcessImage::AutoStartButtonClicked);
    }
    if (nullptr == m_pAutoStartLabel) {
        m_pAutoStartLabel = NewBoldLabel(this, IDW_AUTOSTART_LABEL,
                                         QColor(m_pAutoStartButton->isDefault() ? "#ffffff" : "#c0c0c0"));
        m_pAutoStartLabel->setText("AutoStart");
    }
}

void CProcessImage::InitStartStopButton(bool bStart)
{
    if (nullptr == m_pStartButton) {
        m_pStartButton = NewButton(this, IDW_START_BUTTON);
        m_pStartButton->setDefault(bStart);
        connect(m_pStartButton, &QPushButton::clicked, this, &CProcessImage::StartButtonClicked);
    }
    if (nullptr == m_pStopButton) {
        m_pStopButton = NewButton(this, IDW_STOP_BUTTON);
        m_pStopButton->setDefault(!bStart);
        connect(m_pStopButton, &QPushButton::clicked, this, &CProcessImage::StopButtonClicked);
    }
    m_bEncodingStopped = m_pStartButton->isDefault();
}

void CProcessImage::InitRuntimeLabel()
{
    if (nullptr != m_pRuntimeLabel)
        return;
    m_pRuntimeLabel = new QLabel(this);
    SetWidgetStyleId(m_pRuntimeLabel, IDW_TIME_LABEL);
    m_pRuntimeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pRuntimeLabel->hide();
    connect(&m_RefreshTime, &QTimer::timeout, this, &CProcessImage::RefreshTime);
}

void CProcessImage::InitStateShowButton()
{
    if (nullptr != m_pStateShowButton)
        return;
    m_pStateShowButton = new CMarqueeLabel(this);
    SetWidgetStyleId(m_pStateShowButton, IDW_LOG_TEXT_BUTTON);
    m_pStateShowButton->hide();
    SetStateShowText();
}

void CProcessImage::InitCompositionShowButton()
{
    if (nullptr != m_pShowCompositeButton)
        return;
    m_pShowCompositeButton = NewButton(this, IDW_COMPOSITE_SHOW_BUTTON);
    // Shown unless the program starts encoding by itself.
    m_pShowCompositeButton->setDefault(nullptr == m_pAutoStartButton || !m_pAutoStartButton->isDefault());
    connect(m_pShowCompositeButton, &QPushButton::clicked, this, &CProcessImage::IsShowComposite);
}

bool CProcessImage::IsEncoding() const
{
    return nullptr != m_pStopButton && m_pStopButton->isDefault();
}

void CProcessImage::URLButtonClicked() {}
void CProcessImage::InfoButtonClicked() {}
void CProcessImage::AutoStartButtonClicked() {}
void CProcessImage::ResponseHideSettingMenu(int) {}
void CProcessImage::RefreshTime() {}
void CProcessImage::IsShowComposite() {}
void CProcessImage::ResponseShowSettingMenuTimer() {}
void CProcessImage::mousePressEvent(QMouseEvent *) {}
void CProcessImage::mouseDoubleClickEvent(QMouseEvent *) {}
void CProcessImage::showEvent(QShowEvent *pEvt)
{
    QOpenGLWidget::showEvent(pEvt);
}
void CProcessImage::hideEvent(QHideEvent *pEvt)
{
    QOpenGLWidget::hideEvent(pEvt);
}
void CProcessImage::SetOtherButtonVisible(bool) {}

bool CProcessImage::IsOtherChildMenuShow()
{
    return false;
}
