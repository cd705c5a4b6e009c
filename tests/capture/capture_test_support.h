// What the capture tests share: a simulated card installed as the process's
// card, a scratch working directory with the settings files, the placeholder
// pictures, and a small stand-in for the main window's part of the card's life
// (bring-up in its order, polling threads, the quit sequence).
#pragma once

#include "capture/capture_poll.h"
#include "platform/card/sim_card.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

class CVideoCaptureDevice;

// Per channel 0..7: input format f and output format o.
typedef struct tagTestChannelFormat {
    unsigned nInput;
    unsigned nOutput;
} TEST_CHANNEL_FORMAT;

class CCaptureTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes config/channel_setting_config.xml (every channel the same unless given).
    void WriteChannelSettings(const std::vector<TEST_CHANNEL_FORMAT> &vecFormat);
    void WriteChannelSettings(unsigned nInput, unsigned nOutput);
    void WriteGlobalSettings(int nInputVideoResolution);
    // The window's way of changing settings while the devices run: through the
    // store, which writes the file and tells the devices' kept copies (the
    // global resolution: SetInputVideoResolution).
    void SaveChannelOutputFormat(unsigned nChannelNum, unsigned nOutput);
    std::string ReadTrace();
    // Keeps both settings stores alive until the test ends, as the running
    // program's long-lived users do, so that per-picture queries do not read
    // the files again.
    void HoldSettingsStores();
    void StartTrace();

    // Runs the card on the test's clock from now on: the waits below then
    // advance it by 1 ms instead of sleeping, which makes them exact and
    // immune to a loaded machine.
    void UseManualClock();
    // Capture steps until pPredicate holds or nTimeoutMs passes.
    bool PumpVideo(CVideoCaptureDevice *pDevice, int nTimeoutMs, bool (*pPredicate)(CVideoCaptureDevice *));
    // Capture steps until nSteps of them delivered a buffer.
    bool StepVideo(CVideoCaptureDevice *pDevice, int nSteps);

    CSimCard *m_pCard = nullptr;
    std::string m_strDir;
    std::string m_strTrace;

private:
    CCardIO *m_pPreviousCard = nullptr;
    bool m_bHoldingStores = false;
    bool m_bManualClock = false;
    void Wait1Ms();
    std::string m_strOldDir;
};

// The main window's part of the card's life, as a test fixture.
class CCardBringUp {
public:
    CCardBringUp();
    ~CCardBringUp();

    // Creates, initialises and starts video i and audio i for i = 0..7, then
    // the TS device (node 16), then switches the interrupts on. Stops at the
    // first failure; what was created stays for DestoryCaptureDevice.
    bool StartCapture();
    // Sixteen polling threads (video 0..7, audio 0..7).
    bool CreateGetDataThread();
    // Stops frame delivery, joins the polling threads (stop flag, never
    // cancelled), switches the interrupts off, waits 2 ms, deletes the devices.
    void QuitProcess();
    // Deletes every device and clears its global.
    static void DestoryCaptureDevice();

    bool HasPolled(int nThread) const { return m_abGetFrameSuc[nThread].load(); }
    // Turns the polling threads took, together.
    uint64_t GetPollingTurns() const { return m_nPollingTurns.load(); }

private:
    typedef struct tagPollArg {
        CCardBringUp *pOwner;
        int nThread;
    } POLL_ARG;

    static void *GetDataThread(void *pArg);
    void RunGetData(int nThread);

    std::atomic<bool> m_bExitApplication;
    pthread_t m_aGetDataThread[16];
    bool m_abThreadCreated[16];
    POLL_ARG m_aPollArg[16];
    std::atomic<bool> m_abGetFrameSuc[16];
    std::atomic<uint64_t> m_nPollingTurns{0};
    CCaptureWake m_Wake;
};
