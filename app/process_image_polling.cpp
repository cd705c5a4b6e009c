#include "app/process_image.h"

#include "app/global.h"
#include "app/window_thread.h"
#include "capture/capture_poll.h"

#include <QDebug>

#include <algorithm>

template <int N>
void *CProcessImage::GetDataThread(void *pArg)
{
    if (nullptr != pArg)
        static_cast<CProcessImage *>(pArg)->RunGetData(N);
    return nullptr;
}

void CProcessImage::CreateGetDataThread()
{
    typedef void *(*PFN_THREAD_ENTRY)(void *);
    // Threads 0-7 poll the video devices, 8-15 the audio devices.
    static const PFN_THREAD_ENTRY s_apfnEntry[POLLING_THREAD_NUM] = {
        GetDataThread<0>,  GetDataThread<1>,  GetDataThread<2>,  GetDataThread<3>,
        GetDataThread<4>,  GetDataThread<5>,  GetDataThread<6>,  GetDataThread<7>,
        GetDataThread<8>,  GetDataThread<9>,  GetDataThread<10>, GetDataThread<11>,
        GetDataThread<12>, GetDataThread<13>, GetDataThread<14>, GetDataThread<15>,
    };
    // A wake left from an earlier stop would end every wait at once.
    if (std::all_of(m_VecGetDataThread.begin(), m_VecGetDataThread.end(), [](pthread_t thread) { return 0 == thread; }))
        m_CaptureWake.Reset();
    for (int n = 0; n < POLLING_THREAD_NUM; ++n) {
        if (0 != m_VecGetDataThread[n])
            continue;
        if (!CreateWindowThread(&m_VecGetDataThread[n], s_apfnEntry[n], this))
            qDebug() << "CreateGetDataThread" << __LINE__ << "Error: Create get video data thread failed!!!";
    }
}

void CProcessImage::RunGetData(int nThread)
{
    // The devices exist from before the threads start until after they are
    // joined: the quit sequence sets the flag, wakes the waits, joins, and
    // only then deletes.
    while (!m_bExitApplication) {
        m_nPollingTurns.fetch_add(1, std::memory_order_relaxed);
        if (RunCaptureTurn(nThread, m_CaptureWake.GetFd()))
            m_vecGetFrameSuc[nThread] = true;
    }
}
