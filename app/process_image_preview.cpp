#include "app/process_image.h"

void CProcessImage::StartCompositeThread() {}

void *CProcessImage::CompositeThread(void *)
{
    return nullptr;
}

void CProcessImage::RunComposite() {}

bool CProcessImage::ResetComposite(mfxVideoParam *, mfxExtVPPComposite *, MFXVideoVPP *)
{
    return false;
}

mfxStatus CProcessImage::InitParamsVPP(mfxVideoParam *)
{
    return MFX_ERR_NONE;
}

mfxStatus CProcessImage::InitInputFrameInfo(mfxFrameInfo *, int)
{
    return MFX_ERR_NONE;
}

mfxStatus CProcessImage::InitSurfaces(mfxFrameInfo *, unsigned, mfxFrameAllocRequest *)
{
    return MFX_ERR_NONE;
}

mfxStatus CProcessImage::GetFreeSurface(mfxU16, mfxFrameSurface1 **)
{
    return MFX_ERR_NOT_ENOUGH_BUFFER;
}

mfxU16 CProcessImage::GetFreeSurfaceIndex(mfxU16)
{
    return 0xFFFF;
}

mfxStatus CProcessImage::LoadFromFrame(mfxFrameData *, mfxFrameInfo *, unsigned char *)
{
    return MFX_ERR_NONE;
}

mfxStatus CProcessImage::WriteBuffer(mfxFrameData *, mfxFrameInfo *)
{
    return MFX_ERR_NONE;
}

void CProcessImage::DestorySurface() {}
void CProcessImage::FreeMfxAllocator() {}
void CProcessImage::ResponseVideodFormatChanged() {}

void CProcessImage::ResponseUpdate()
{
    m_bUpdate = true;
    update();
}
