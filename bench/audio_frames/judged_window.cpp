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

std::vector<int> DroppedBlocks(const CE2EProgram &program, int nChannels)
{
    std::vector<int> vecDropped;
    for (int nChannelNum = 1; nChannelNum <= nChannels; ++nChannelNum)
        vecDropped.push_back(program.DroppedAudioBlocks(nChannelNum));
    return vecDropped;
}

} // namespace

CJudgedWindow::CJudgedWindow(const CE2EProgram &program, int nChannels)
    : m_Program(program)
    , m_nChannels(nChannels)
    , m_vecDroppedBefore(static_cast<size_t>(nChannels), 0)
    , m_vecDroppedAtEnd(static_cast<size_t>(nChannels), 0)
{
}

void CJudgedWindow::WarmUp(int nSeconds)
{
    const int64_t llStartMs = MonotonicMs() + nSeconds * 1000LL;
    SleepUntil(llStartMs - std::min<int64_t>(DROP_LEAD_IN_MS, nSeconds * 1000LL));
    m_vecDroppedBefore = DroppedBlocks(m_Program, m_nChannels);
    SleepUntil(llStartMs);
}

void CJudgedWindow::End()
{
    const std::string strStatus = "/proc/" + std::to_string(m_Program.Pid()) + "/status";
    m_llResidentKb = StatusKb("VmRSS", strStatus);
    m_llPeakKb = StatusKb("VmHWM", strStatus);
    m_vecDroppedAtEnd = DroppedBlocks(m_Program, m_nChannels);
}

int CJudgedWindow::DroppedInWindow(int nChannelNum) const
{
    const size_t nIndex = static_cast<size_t>(nChannelNum - 1);
    return m_vecDroppedAtEnd[nIndex] - m_vecDroppedBefore[nIndex];
}

int CJudgedWindow::DroppedSinceStart(int nChannelNum) const
{
    return m_vecDroppedAtEnd[static_cast<size_t>(nChannelNum - 1)];
}

void CJudgedWindow::PrintMemory() const
{
    const double dResidentMiB = m_llResidentKb / 1024.0;
    const double dPeakMiB = m_llPeakKb / 1024.0;
    std::printf("memory at the end: VmRSS %.1f MiB, VmHWM %.1f MiB; per channel (of %d) %.1f MiB, %.1f MiB\n",
                dResidentMiB, dPeakMiB, m_nChannels, dResidentMiB / m_nChannels, dPeakMiB / m_nChannels);
}
