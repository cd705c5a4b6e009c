// Linked like the program: the media runtime together with libavcodec, which
// itself links the system's Media SDK dispatcher. Exits 0 when its own
// MFXInit reached the built-in runtime and libavcodec is usable.
#include <mfxvideo.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

int main()
{
    mfxSession session = nullptr;
    if (MFXInit(MFX_IMPL_HARDWARE_ANY, nullptr, &session) != MFX_ERR_NONE)
        return 2;
    mfxIMPL impl = 0;
    MFXQueryIMPL(session, &impl);
    MFXClose(session);
    if (impl != (MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI))
        return 3;
    return avcodec_version() > 0 ? 0 : 4;
}
