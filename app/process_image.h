// The program's only window: a fixed 1280x720 OpenGL widget titled "Capture"
// whose first paint shows "Loading...".
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

class QPainter;
class QPaintEvent;

class CProcessImage : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    explicit CProcessImage(QWidget *pParent = nullptr);
    ~CProcessImage() override;

    void Show();

protected:
    void paintEvent(QPaintEvent *pEvent) override;

    // The text of the very first paint, centred on the whole window.
    void PaintLoadingState(QPainter *pPainter);

    bool m_bLoading;
};
