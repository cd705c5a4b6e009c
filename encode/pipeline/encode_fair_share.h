// Shares the pictures lost evenly between the channels' video encoders when
// the machine cannot keep up with all of them. An encoder that falls behind
// the live input passes over its late pictures (the frame ring's lag bound),
// so the pictures a channel keeps follow the CPU time its encoder got; on a
// machine short of CPU the scheduler does not hand that out evenly between
// threads of equal priority, and some channels would keep far more pictures
// than others. Here every encoder reports each picture it gets and the late
// ones its ring passed over. Of the channels that are losing pictures, one
// that keeps a larger share of its pictures than the worst off by more than
// FAIR_SHARE_MARGIN passes over its next picture too, and its turn on the CPU
// goes to the others. An encoder that keeps up loses nothing and holds no one
// back: on a machine with CPU to spare nothing changes.
//
// Shares are counted over the current and the previous window of
// FAIR_SHARE_WINDOW_US, so a loss long past is forgotten. The clock is the
// caller's (monotonic microseconds). Safe to call from every encoder thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

const uint64_t FAIR_SHARE_WINDOW_US = 1000000;
// A channel keeping more than (1 + margin) times the worst share passes over.
const double FAIR_SHARE_MARGIN = 0.1;
// Fewer pictures than this in the two windows say nothing about a share.
const uint32_t FAIR_SHARE_MIN_PICTURES = 10;

class CEncodeFairShare {
public:
    static const int MAX_CHANNELS = 16;

    CEncodeFairShare();
    CEncodeFairShare(const CEncodeFairShare &) = delete;
    CEncodeFairShare &operator=(const CEncodeFairShare &) = delete;

    // Channel nChannel (0-based) got a picture at nNowUs, its ring having
    // passed over nLate late pictures since its last call. True when it is
    // to pass over this picture as well.
    bool TakePicture(int nChannel, uint64_t nLate, uint64_t nNowUs);
    // The channel's encoder stopped: its counts are forgotten.
    void Leave(int nChannel);
    // For measuring what the sharing costs: switched off, no channel passes
    // over a picture it got (on unless switched off).
    void SetEnabled(bool bEnabled) { m_bEnabled.store(bEnabled); }

private:
    typedef struct tagShare {
        bool bActive;
        uint64_t nWindowStartUs;
        uint32_t anKept[2]; // previous window, current window
        uint32_t anLost[2];
    } SHARE;

    static void Roll(SHARE *pShare, uint64_t nNowUs);
    // The share kept of the pictures of the two windows; false when they
    // are too few or none was lost.
    static bool GetLosingShare(const SHARE &share, double *pdKept);

    std::atomic<bool> m_bEnabled{true};
    std::mutex m_Mutex;
    SHARE m_aShare[MAX_CHANNELS];
};

// The process's: one for all channels.
CEncodeFairShare &GetEncodeFairShare();
