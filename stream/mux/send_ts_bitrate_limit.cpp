// The bit-rate limit thread of the multiplex sender: every 10 ms the summed
// real-time rate of the channels with an output against the output rate,
// turned into a common QP offset for their encoders.
#include "stream/mux/send_ts.h"

#include "foundation/diag.h"
#include "stream/mux/stat_mux_rule.h"
#include "stream/ts/ts_clock.h"

namespace {

const int BITRATE_LIMIT_PASS_MS = 10;

} // namespace

bool CSendTS::CreateGlobalBitrateLimitThread()
{
    if (0 != m_GlobalBitrateLimitThread)
        return true;
    if (0 != pthread_create(&m_GlobalBitrateLimitThread, nullptr, GlobalBitrateLimitThread, this)) {
        DIAG_PRINTF("%s:%d  Error: Create GlobalBitrateLimit Thread failed!!!\n", __FUNCTION__, __LINE__);
        m_GlobalBitrateLimitThread = 0;
        return false;
    }
    return true;
}

void *CSendTS::GlobalBitrateLimitThread(void *pArg)
{
    CSendTS *pThis = static_cast<CSendTS *>(pArg);
    if (nullptr != pThis)
        pThis->RunGlobalBitrateLimit();
    return nullptr;
}

void CSendTS::RunGlobalBitrateLimit()
{
    double dLastCoeff = 0.0;
    while (m_bStartSendTS.load()) {
        RunBitrateLimitPass(&dLastCoeff);
        SleepMs(BITRATE_LIMIT_PASS_MS);
    }
}

void CSendTS::RunBitrateLimitPass(double *pdLastCoeff)
{
    if (static_cast<long long>(1000 * m_dTSOutputRateMbps) <= 0)
        return;
    bool abEnabled[VIDEO_DEVICE_NUM] = {};
    double dSumKbps = 0.0;
    bool bAnyEnabled = false;
    for (int i = 0; i < VIDEO_DEVICE_NUM && nullptr != m_pGetEncoderParCB; ++i) {
        double dKbps = 0.0;
        m_pGetEncoderParCB(i, abEnabled[i], dKbps, m_pGetUserData);
        if (abEnabled[i]) {
            dSumKbps += dKbps;
            bAnyEnabled = true;
        }
    }
    if (!bAnyEnabled)
        return;
    pthread_mutex_lock(&m_QPRegulationMutex);
    const double dCoeff = m_dQPRegulationCoeff;
    pthread_mutex_unlock(&m_QPRegulationMutex);
    STAT_MUX_QP statMuxQP;
    if (!ComputeStatMuxQP(m_dTSOutputRateMbps, dSumKbps, dCoeff, &statMuxQP))
        return;
    if (IsQPRegulationCoeffChanged(*pdLastCoeff, statMuxQP.dEffectiveCoeff))
        emit emitQPRegulationCoeff(statMuxQP.dEffectiveCoeff);
    // Every pass, an offset of 0 too, so that an earlier offset does not stick.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        if (abEnabled[i])
            emit emitAdjustGlobalDeltaQP(i, statMuxQP.nDeltaQP, statMuxQP.nAdjustMinQPDelta);
    }
    *pdLastCoeff = statMuxQP.dEffectiveCoeff;
}
