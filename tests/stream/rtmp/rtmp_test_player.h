// A librtmp player that watches a live stream on the test server and keeps
// the FLV it receives, so that the tests see exactly what a viewer gets,
// onMetaData included (nginx's recordings leave the metadata out).
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CRtmpTestPlayer
{
public:
    ~CRtmpTestPlayer();

    // Connects and starts playing; false when the server refuses.
    bool Start(const QString &strUrl);
    // Stops reading and returns the FLV bytes received.
    std::vector<uint8_t> Stop();

private:
    void Read();

    void *m_pRtmp = nullptr;
    std::atomic<bool> m_bRun{false};
    std::mutex m_Lock;
    std::vector<uint8_t> m_vecFlv;
    std::thread m_Reader;
    std::vector<char> m_vecUrl;
};
