#include "app/process_image.h"

void CProcessImage::CreateStatusThread() {}

void *CProcessImage::HardStatusThread(void *)
{
    return nullptr;
}

void CProcessImage::SetHardwareInfo() {}

void CProcessImage::InitVersionLabel()
{
    m_VersionLabel.setProperty("ID", 64);
    m_VersionLabel.setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_VersionLabel.hide();
}

void CProcessImage::GetLocalIP() {}
