#include "judged_window.h"

#include "e2e/e2e_harness.h"
#include "e2e/stream_catcher.h"
#include "process_status.h"
#include "program_channels.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Longer than a block takes from the card through the encoder and an
// output's audio delay to the receiver: the delays the program settles on
// reach about two seconds (H.265), more on a busy machine.
const int64_t DROP_LEAD_IN_MS = 5000;

} // namespace

CJudgedWindow::CJudgedWindow(const CE2EProgram &program, int nChannels)
    : m_Program(program)
    , m_nChannels(nChannels)
{
}

void CJudgedWindow::WarmUp(int nSeconds)
{
    const int64_t llStartMs = MonotonicMs() + nSeconds * 1000LL;
    SleepUntil(llStartMs - std::min<int64_t>(DROP_LEAD_IN_MS, nSeconds * 1000LL));
    m_vecDroppedBefore = m_Program.DroppedAudioBlocks();
    SleepUntil(llStartMs);
}

void CJudgedWindow::End()
{
    const std::string strStatus = "/proc/" + std::to_string(m_Program.Pid()) + "/status";
    m_llResidentKb = StatusKb("VmRSS", strStatus);
    m_llPeakKb = StatusKb("VmHWM", strStatus);
    m_vecDroppedAtEnd = m_Program.DroppedAudioBlocks();
}

int CJudgedWindow::DroppedInWindow(int nChannelNum) const
{
    return m_vecDroppedAtEnd.value(nChannelNum - 1) - m_vecDroppedBefore.value(nChannelNum - 1);
}

int CJudgedWindow::DroppedSinceStart(int nChannelNum) const
{
    return m_vecDroppedAtEnd.value(nChannelNum - 1);
}

void CJudgedWindow::PrintMemory() const
{
    const double dResidentMiB = m_llResidentKb / 1024.0;
    const double dPeakMiB = m_llPeakKb / 1024.0;
    std::printf("memory at the end: VmRSS %.1f MiB, VmHWM %.1f MiB; per channel (of %d) %.1f MiB, %.1f MiB\n",
                dResidentMiB, dPeakMiB, m_nChannels, dResidentMiB / m_nChannels, dPeakMiB / m_nChannels);
}
