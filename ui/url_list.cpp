#include "ui/url_list.h"

CUrlList::CUrlList(QWidget *pParent)
    : QFrame(pParent)
{
}

CUrlList::~CUrlList() = default;

void CUrlList::Show()
{
    show();
}
