// The eight channel drivers of the benchmark, started one after another as
// the program's encode-start thread does, each with a log of the samples its
// encoders produce.
#pragma once

#include "sample_log.h"

#include <memory>
#include <string>
#include <vector>

class CBenchStation;
class COneChannelProcess;

// One channel's figures after it was stopped.
typedef struct tagChannelCounters {
    long long llSentVideo = 0;
    long long llSentAudio = 0;
    long long llSkipped = 0;     // before the connection's first key frame, on purpose
    int nConnects = 0;
    int nConnectAttempts = 0;
    int nRestarts = 0;           // by the encode watchdog or a frame-rate change
    double dStopMs = 0;          // how long StopEncoder took
    long long llStartFaults = 0; // minor page faults of the process while StartEncoder ran
} CHANNEL_COUNTERS, *PCHANNEL_COUNTERS;

class CBenchChannels
{
public:
    CBenchChannels();
    ~CBenchChannels();
    CBenchChannels(const CBenchChannels &) = delete;
    CBenchChannels &operator=(const CBenchChannels &) = delete;

    // Creates the drivers with their encoder parameter rows and starts them
    // in turn; false with a reason when a channel does not start. The
    // channels' codec and AAC audio as the settings have them.
    bool Start(const CBenchStation &station, int nChannels, CODEC_ID enuCodec, std::string *pstrError);
    // True once every channel has published a video frame.
    bool WaitUntilPublishing(int nTimeoutMs);
    // The one-second bit-rate reading of the main window; returns the sum.
    int ReadBitRates();
    // Stops every channel in order, timing each stop.
    void Stop();

    int GetCount() const { return static_cast<int>(m_vecDrivers.size()); }
    COneChannelProcess *GetDriver(int nIndex) { return m_vecDrivers[static_cast<size_t>(nIndex)].get(); }
    CSampleLog &GetLog(int nIndex) { return *m_vecLogs[static_cast<size_t>(nIndex)]; }
    const tagChannelCounters &GetCounters(int nIndex) const { return m_vecCounters[static_cast<size_t>(nIndex)]; }

private:
    bool WaitForPreviousEncoder(int nGopPicSize);

    std::vector<std::unique_ptr<CSampleLog>> m_vecLogs;
    std::vector<std::unique_ptr<COneChannelProcess>> m_vecDrivers;
    std::vector<tagChannelCounters> m_vecCounters;
};
