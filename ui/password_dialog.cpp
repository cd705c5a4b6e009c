#include "ui/password_dialog.h"

CPasswordDialog::CPasswordDialog(QWidget *pParent)
    : QFrame(pParent)
{
}

CPasswordDialog::~CPasswordDialog() = default;
