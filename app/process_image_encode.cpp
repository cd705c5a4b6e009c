#include "app/process_image.h"

void CProcessImage::StartButtonClicked() {}
void CProcessImage::StopButtonClicked() {}
void CProcessImage::IsStartButtonClicked(bool) {}
void CProcessImage::StartEncode() {}
void CProcessImage::ComputationalCodingComplexity() {}

void *CProcessImage::EncodeStartThread(void *)
{
    return nullptr;
}

void CProcessImage::InitHttpServer() {}
void CProcessImage::GetBitRate() {}
void CProcessImage::InitChannelProcess() {}

QString CProcessImage::GetQuality(int)
{
    return QString();
}

bool CProcessImage::GetRtmpAddr(int, QString &, int &, bool)
{
    return false;
}

bool CProcessImage::GetUdpAddr(int, QString &, int &)
{
    return false;
}

int CProcessImage::EncodeMode()
{
    return 0;
}
