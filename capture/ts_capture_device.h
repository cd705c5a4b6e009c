// Client of the card's transport-stream (ASI) output node. Maps the node's
// buffers (buffer 0 is the card's 1 MiB output ring), tells whether the card
// has an ASI output, sets the output rate, and exchanges ring positions with
// the card for the multiplex sender.
#pragma once

#include "capture/card_node.h"

#include <cstdint>

// The wait-cycle count of the ASI output for a rate in Mbit/s. False when the
// rate has no defined count: at or below 0.050134 Mbit/s, above 216 Mbit/s,
// not a number, or a count that does not fit the control.
bool GetASICycleCount(double dTSOutputRateMbps, int32_t *pnCycles);

class CTSCaptureDevice {
public:
    CTSCaptureDevice();
    ~CTSCaptureDevice();

    CTSCaptureDevice(const CTSCaptureDevice &) = delete;
    CTSCaptureDevice &operator=(const CTSCaptureDevice &) = delete;

    bool InitDevice(int nCurDeviceIndex);
    bool StartCapture();
    bool IsASIOutput();
    bool SetASISpeed(double dTSOutputRateMbps);
    unsigned char *GetTSbase();
    // Bytes mapped at GetTSbase(); 0 without a mapping.
    unsigned long GetTSbaseLength();
    // The card's ring unit 0..255; -1 when the request fails.
    int GetTSPoint();
    void SendTSPacket(int nReadPoint);

private:
    bool QuitCapture();

    CCardNode m_Node; // descriptor and slot table
};
