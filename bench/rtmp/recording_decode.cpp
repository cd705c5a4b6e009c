/*
 * Runs ffprobe on a recording, decoding every frame to count it. Its CSV lines become codec names
 * and frame counts per stream, and its stderr becomes the error text.
 */
#include "recording_decode.h"

#include <QProcess>
#include <QStringList>

namespace {
const int DECODE_TIMEOUT_MS = 300000;
}

RECORDING_DECODE DecodeRecording(const QString &strFile)
{
    RECORDING_DECODE result;
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                              "stream=codec_type,codec_name,nb_read_frames", "-of", "csv=p=0", strFile});
    // A run past five minutes is killed and reaped; the result then keeps bRan false and no
    // counts.
    if (!process.waitForFinished(DECODE_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        result.strErrors = "ffprobe did not finish";
        return result;
    }
    result.bRan = process.exitStatus() == QProcess::NormalExit;
    result.strErrors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // A failing exit with nothing on stderr still leaves a non-empty error.
    if (process.exitCode() != 0 && result.strErrors.isEmpty())
        result.strErrors = QString("ffprobe exit code %1").arg(process.exitCode());
    // One line per stream: codec name, type, frames read.
    for (const QString &strLine : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        const QStringList listFields = strLine.trimmed().split(',');
        // Lines without exactly three fields, such as the trailing empty one, are skipped; a
        // second stream of one kind overwrites the first.
        if (listFields.size() != 3)
            continue;
        if (listFields[1] == "video") {
            result.strVideoCodec = listFields[0];
            result.llVideoFrames = listFields[2].toLongLong();
        } else if (listFields[1] == "audio") {
            result.strAudioCodec = listFields[0];
            result.llAudioFrames = listFields[2].toLongLong();
        }
    }
    return result;
}
