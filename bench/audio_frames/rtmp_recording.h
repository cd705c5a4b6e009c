// A private nginx with its RTMP module on 127.0.0.1 that records what the
// program publishes to it, read back for the judged window: what each
// recording held at the window's start is left out.
#pragma once

#include "flv_audio.h"
#include "nginx_server.h"

#include <QString>
#include <QTemporaryDir>

#include <map>

class CRtmpRecording
{
public:
    CRtmpRecording();

    // Starts nginx; false when it does not start.
    bool Start();
    // The address a channel's RTMP output setting takes for stream strName.
    QString PublishAddress(const QString &strName) const;
    // Waits, at most nTimeoutMs, for a recording with an AAC frame in it.
    bool WaitForAudio(int nTimeoutMs) const;
    // The tags each recording holds now.
    void MarkWindowStart();
    // The AAC frames recorded since the mark, over every recording (a
    // reconnection starts a new one).
    FLV_AUDIO_FIGURES JudgeWindow() const;

private:
    QTemporaryDir m_Dir;
    CNginxServer m_Server;
    std::map<QString, size_t> m_mapTagsAtStart; // by recording
};
