/*
 * Constructs a preview composition run with nothing open, the cursor at stream 0 and a pause of
 * 1000 microseconds, and closes everything again when the run is destroyed.
 */
#include "app/composite_run.h"

#include "encode/sample_common/hw_device.h"

tagCompositeRun::tagCompositeRun()
    : session(nullptr)
    , pHwDevice(nullptr)
    , params()
    , composite()
    , aDescription()
    , nCursor(0)
    , nPauseUs(1000)
    , bRestartPending(false)
{
}

tagCompositeRun::~tagCompositeRun()
{
    Close();
}

void tagCompositeRun::Close()
{
    pVpp.reset(); // closes the component
    if (nullptr != session) {
        MFXClose(session);
        session = nullptr;
    }
    // Each pointer is nulled after its release, so a later Close or the destructor finds nothing
    // left to free.
    delete pHwDevice;
    pHwDevice = nullptr;
    delete[] composite.InputStream;
    composite.InputStream = nullptr;
}
