/*
 * Records what the program publishes to a private nginx server, then reads the recordings back as
 * FLV tags. MarkWindowStart stores each recording's tag count. JudgeWindow counts AAC frames only
 * from those counts on, and it reads every recording again, including ones created later.
 */
#include "rtmp_recording.h"

#include "e2e/stream_catcher.h"

#include <QThread>

namespace {

// The complete tags of a recording that nginx may still be writing (the
// reader keeps those before a tag cut off).
std::vector<FLV_TAG> ReadTags(const QString &strFile)
{
    // Every call reads the whole file again.
    CFlvReader reader;
    reader.ReadFile(strFile.toStdString());
    return reader.GetTags();
}

} // namespace

// m_Dir is declared before m_Server, so it is constructed first and its path exists here.
CRtmpRecording::CRtmpRecording() : m_Server(m_Dir.path() + "/nginx") {}

bool CRtmpRecording::Start()
{
    // A temporary directory that could not be created fails the start before nginx is tried.
    return m_Dir.isValid() && m_Server.Start();
}

QString CRtmpRecording::PublishAddress(const QString &strName) const
{
    return QString("127.0.0.1:%1/live/%2").arg(m_Server.GetPort()).arg(strName);
}

bool CRtmpRecording::WaitForAudio(int nTimeoutMs) const
{
    const int64_t llEndMs = MonotonicMs() + nTimeoutMs;
    // The do-while checks at least once, even with a timeout of 0.
    do {
        for (const QString &strFile : m_Server.GetRecordings()) {
            FLV_AUDIO_FIGURES figures;
            CountFlvAacFrames(ReadTags(strFile), 0, &figures);
            if (figures.nFrames > 0)
                return true;
        }
        QThread::msleep(200);
    } while (MonotonicMs() < llEndMs);
    return false;
}

void CRtmpRecording::MarkWindowStart()
{
    // Clearing drops recordings from an earlier mark.
    m_mapTagsAtStart.clear();
    for (const QString &strFile : m_Server.GetRecordings())
        m_mapTagsAtStart[strFile] = ReadTags(strFile).size();
}

FLV_AUDIO_FIGURES CRtmpRecording::JudgeWindow() const
{
    FLV_AUDIO_FIGURES figures;
    for (const QString &strFile : m_Server.GetRecordings()) {
        const auto it = m_mapTagsAtStart.find(strFile);
        // A recording that did not exist at the mark, such as one started by a reconnection,
        // counts from its first tag.
        CountFlvAacFrames(ReadTags(strFile), it == m_mapTagsAtStart.end() ? 0 : it->second, &figures);
    }
    return figures;
}
