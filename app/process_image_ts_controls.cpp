#include "app/process_image.h"

#include "stream/mux/send_ts.h"
#include "ui/widget_style_id.h"

#include <QPixmap>
#include <QPushButton>

void CProcessImage::InitTSOutput() {}

void CProcessImage::InitTSPlaySpeedButton()
{
    if (nullptr != m_pSetTSPlaySpeedButton)
        return;
    m_pSetTSPlaySpeedButton = new QPushButton(this);
    SetWidgetStyleId(m_pSetTSPlaySpeedButton, IDW_SET_TS_PALY_SPEED_BUTTON);
    m_pSetTSPlaySpeedButton->setFocusPolicy(Qt::NoFocus);
    m_pSetTSPlaySpeedButton->hide();
    connect(m_pSetTSPlaySpeedButton, &QPushButton::clicked, this, &CProcessImage::ResponseSetTSPlaySpeedButtonClick);
}

void CProcessImage::InitQPLabel()
{
    struct tagLabel {
        QLabel **ppLabel;
        WIDGET_STYLE_ID id;
        const char *pszPicture;
    };
    const tagLabel aLabels[] = {
        {&m_pQPLabel, IDW_QP_LABEL, nullptr},
        {&m_pQPRegulationCoeffBgLabel, IDW_QP_REGULATION_COEFF_BG_LABEL, "img/bg_color.png"},
        {&m_pCurQPRegulationCoeffLabel, IDW_CUR_QP_REGULATION_COEFF_LABEL, "img/split.png"},
    };
    for (const tagLabel &label : aLabels) {
        if (nullptr != *label.ppLabel)
            continue;
        QLabel *pLabel = new QLabel(this);
        SetWidgetStyleId(pLabel, label.id);
        if (nullptr != label.pszPicture)
            pLabel->setPixmap(QPixmap(label.pszPicture));
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        pLabel->hide();
        *label.ppLabel = pLabel;
    }
}

void CProcessImage::SetQPLabelVisible(bool) {}

bool CProcessImage::IsH265()
{
    return false;
}

void CProcessImage::GetEncoderPar(int, bool &, double &, void *) {}
void CProcessImage::ResponseSetTSPlaySpeedButtonClick() {}
void CProcessImage::ResponseRefreshTSPlaySpeedButtonState(bool) {}
void CProcessImage::ResponseTSOutputEnable(bool) {}
void CProcessImage::ResponseTSOutputRate(double, double) {}
void CProcessImage::ResponseAdjustGlobalDeltaQP(int, int, int) {}
void CProcessImage::ResponseQPRegulationCoeff(double) {}
