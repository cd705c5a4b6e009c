// The four-digit PIN frame that guards the output frame-rate choice.
#pragma once

#include <QFrame>

class CPasswordDialog : public QFrame
{
    Q_OBJECT

public:
    explicit CPasswordDialog(QWidget *pParent);
    ~CPasswordDialog() override;

signals:
    void EmitClose(bool bSave);
};
