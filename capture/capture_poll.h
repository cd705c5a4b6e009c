// The turns of the sixteen capture polling threads (video devices 0-7, audio
// devices 8-15): each takes in what its device has and, finding nothing,
// waits for the card's next buffer instead of sleeping a fixed pause, at
// most CAPTURE_WAIT_MS; one wake descriptor ends every wait at once when the
// program stops them.
#pragma once

// The longest wait of one turn (the stop flag is checked between turns).
const int CAPTURE_WAIT_MS = 50;

// An eventfd that, once woken, stays readable until Reset: it ends the waits
// of every polling thread at once.
class CCaptureWake {
public:
    CCaptureWake();
    ~CCaptureWake();
    CCaptureWake(const CCaptureWake &) = delete;
    CCaptureWake &operator=(const CCaptureWake &) = delete;

    void Wake();
    // Readable no more (before new threads start).
    void Reset();
    int GetFd() const { return m_nfd; }

private:
    int m_nfd;
};

// One turn of polling thread nThread on its device in the globals (none:
// the turn only waits). True when it took a buffer in.
bool RunCaptureTurn(int nThread, int nWakefd);
