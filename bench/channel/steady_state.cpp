/*
 * Measures CPU time per picture for the channel rig and for the ffmpeg peer, each without its
 * start-up cost. The rig loses its start-up through a warm-up before the measured span, the peer
 * by subtracting a short run from a long one.
 */
#include "steady_state.h"

#include "channel_run.h"
#include "thread_cpu.h"

#include "tools/channel_encode/channel_rig.h"

namespace {

// Every slot of the frame ring and every buffer of the card written once
// first, as in a channel that has been running.
const int WARM_UP_PICTURES = 40;
const uint64_t PICTURE_PERIOD_US = 40000;

} // namespace

bool MeasureRigSecondsPerPicture(int nPictures, double *pdSeconds, std::string *pstrError)
{
    CChannelRig rig;
    if (!rig.Open(ExcellentH264RigOptions()) || !rig.StartEncoder()) {
        *pstrError = "the channel did not start";
        return false;
    }
    bool bOk = rig.StepPictures(WARM_UP_PICTURES, PICTURE_PERIOD_US);
    // Process CPU time, so every thread of the pipeline counts, including the card's drawing done
    // on this thread, which is subtracted below.
    const unsigned long long llStart = ReadProcessCpuNs();
    bOk = bOk && rig.StepPictures(nPictures, PICTURE_PERIOD_US);
    const double dCpu = static_cast<double>(ReadProcessCpuNs() - llStart) / 1e9;
    rig.StopEncoder();
    rig.Close();
    if (!bOk) {
        *pstrError = "the channel stalled";
        return false;
    }
    *pdSeconds = dCpu / nPictures - MeasureCardDrawingSeconds();
    return true;
}

bool MeasurePeerSecondsPerPicture(PEER_CHANNEL_JOB job, int nPictures, double *pdSeconds)
{
    job.bRealTime = false;
    job.nPictures = nPictures / 4;
    double dShort = 0, dLong = 0;
    if (!RunPeerChannel(job, &dShort))
        return false;
    job.nPictures = nPictures;
    if (!RunPeerChannel(job, &dLong))
        return false;
    *pdSeconds = (dLong - dShort) / (nPictures - nPictures / 4);
    return true;
}
