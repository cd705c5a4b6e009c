/*
 * Drives the simulated card's multiplex. It switches the output on, points the card's dump at a
 * file through the environment, polls that file's size until output appears, records a
 * packet-aligned start offset, and judges everything dumped after it. MarkWindowStart must come
 * before JudgeWindow; otherwise the whole dump from byte 0 is judged.
 */
#include "card_multiplex.h"

#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"

#include "foundation/values.h"
#include "platform/card/card_protocol.h"
#include "stream/mux/mux_types.h"
#include "stream/mux/send_ts_rules.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QAM_TYPE MULTIPLEX_QAM = QAM_64;

// The rate the card plays at: the multiplex's ring at the rate its wait-cycle
// count gives, plus the card's clock packets in its own share.
double CardPlayRateBps()
{
    GLOBAL_SETTING_INFO info;
    info.enuQAMType = MULTIPLEX_QAM;
    // One clock packet of MUX_PACKET_SIZE bytes every CARD_CLOCK_INTERVAL_US microseconds adds
    // size × 8 × 1e6 / interval bits per second.
    return GetTSPlayRateBps(GetTSOutputRateMbps(info)) + MUX_PACKET_SIZE * 8 * 1e6 / CARD_CLOCK_INTERVAL_US;
}

} // namespace

bool CCardMultiplex::SwitchOn(CE2EProgram *pProgram) const
{
    return pProgram->SetGlobalSetting("TSOutputEnable", "1") &&
           pProgram->SetGlobalSetting("QAMIndex", QString::number(MULTIPLEX_QAM));
}

void CCardMultiplex::AddEnvironment(QProcessEnvironment *pEnv) const
{
    pEnv->insert("KORVANE_CARD_TS_DUMP", m_strDumpFile);
}

bool CCardMultiplex::WaitForOutput(int nTimeoutMs) const
{
    const int64_t llEndMs = MonotonicMs() + nTimeoutMs;
    // Polls every 100 ms until at least one whole packet has been dumped or the time runs out.
    while (DumpedBytes() < MUX_PACKET_SIZE && MonotonicMs() < llEndMs)
        QThread::msleep(100);
    return DumpedBytes() >= MUX_PACKET_SIZE;
}

void CCardMultiplex::MarkWindowStart()
{
    // Rounds down to a whole packet, so judging starts on a packet boundary even while the card is
    // midway through writing one.
    m_llStartByte = DumpedBytes() / MUX_PACKET_SIZE * MUX_PACKET_SIZE;
}

STREAM_FIGURES CCardMultiplex::JudgeWindow() const
{
    QFile file(m_strDumpFile);
    QByteArray data;
    // If the file cannot be opened or seeked, the data stays empty and an empty stream is judged.
    if (file.open(QIODevice::ReadOnly) && file.seek(m_llStartByte))
        data = file.readAll();
    TS_CHECK_OPTIONS options;
    options.dRateBps = CardPlayRateBps();
    // True restricts the judging to the lowest-numbered program.
    return JudgeStream(data, options, true);
}

qint64 CCardMultiplex::DumpedBytes() const
{
    return QFileInfo(m_strDumpFile).size();
}
