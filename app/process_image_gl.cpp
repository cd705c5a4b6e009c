#include "app/process_image.h"

#include <QPainter>

void CProcessImage::SetupTexturesLayerFormat()
{
    m_nVideoFormat = MYCVF_NV12;
}

void CProcessImage::initializeGL()
{
    initializeOpenGLFunctions();
}

void CProcessImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_bLoading)
        PaintLoadingState(&painter);
    painter.end();
}

void CProcessImage::PaintOpengl() {}
void CProcessImage::GetTextureUniformLocation() {}
void CProcessImage::RecreateTexturesSurface() {}

const char *CProcessImage::GetFragmentShader()
{
    return "";
}

void CProcessImage::OnImageDimensionChanged() {}
