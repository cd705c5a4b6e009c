/*
 * Runs the TS checker over a captured stream and reduces its report to the benchmark's figures.
 * Error counts come from the whole report. Discontinuities and missing audio frames are summed
 * over programs, and each stream's lead range is taken from the stream timing.
 */
#include "stream_figures.h"

#include "tools/tscheck/ts_check_timing.h"

STREAM_FIGURES JudgeStream(const QByteArray &data, const TS_CHECK_OPTIONS &options, bool bFirstProgramOnly)
{
    STREAM_FIGURES figures;
    TS_CHECK_REPORT report;
    CheckTransportStream(reinterpret_cast<const uint8_t *>(data.constData()), static_cast<size_t>(data.size()),
                         &report, options);
    figures.nErrors = report.ErrorCount();
    figures.nTimingErrors = report.TimingErrorCount();
    for (const auto &program : report.mapPrograms) {
        figures.nDiscontinuities += program.second.nDiscontinuities;
        figures.nMissingAudioFrames += program.second.MissingAudioFrameCount();
        for (const auto &stream : program.second.mapStreams) {
            const TS_STREAM_TIMING &timing = stream.second;
            // A stream with no unit after a PCR keeps a minimum above its maximum and is left out.
            if (timing.llMinLeadTicks > timing.llMaxLeadTicks)
                continue; // no unit after a PCR
            if (IsAudioStreamType(timing.nStreamType)) {
                figures.bReceived = true;
                figures.nAudioUnits += timing.nUnits;
                // PCR and PTS ticks run at 90 kHz, so 4500 ticks are 50 ms.
                figures.dAudioMinLeadMs = timing.llMinLeadTicks / 90.0;
                figures.dAudioMaxLeadMs = timing.llMaxLeadTicks / 90.0;
            } else {
                figures.dVideoMinLeadMs = timing.llMinLeadTicks / 90.0;
            }
        }
        // Breaking after the first entry keeps only the lowest-numbered program.
        if (bFirstProgramOnly)
            break; // the map runs by program number
    }
    return figures;
}
