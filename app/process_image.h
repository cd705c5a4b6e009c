// The program's only window, a fixed 1280x720 OpenGL widget titled "Capture",
// and the owner and conductor of the running system: it creates and deletes
// the capture devices, owns the eight channel drivers, runs the capture
// polling, preview composition, hardware status and encode-start threads,
// shows the composed preview with its status overlay and the operator's
// controls, and shuts everything down in order (also before a restart).
//
// One class, one file per duty:
//   process_image.cpp              construction, start-up, quit, restart, destruction
//   process_image_polling.cpp      the sixteen capture polling threads
//   process_image_hardware.cpp     hardware status thread, version and identifier, local address
//   process_image_encode.cpp       encoding start, staggered start, stop, bit rates
//   process_image_state_text.cpp   the selected channel's state line
//   process_image_ts_controls.cpp  the card multiplex's controls and the sender's slots
//   process_image_controls.cpp     the operator's buttons, mouse and views
//   process_image_preview.cpp      the preview composition thread
//   process_image_gl.cpp           the OpenGL display and the painting order
//   process_image_overlay.cpp      the status overlay
//
// Only the GUI thread touches widgets and the vectors of this class; the
// other threads hand results over by queued signals or read the atomics
// below.
#pragma once

#include "app/settings_stores_hold.h"
#include "capture/capture_poll.h"
#include "foundation/values.h"
#include "stream/driver/one_channel_process.h"

#include <QLabel>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <mfxvideo++.h>
#include <mfxvideo.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class CHttpServer;
struct tagCompositeRun;
class CMarqueeLabel;
class CSendTS;
class CSettingMenu;
class CSettingTSOutputRateMenu;
class CUrlList;
class MFXFrameAllocator;
class QOpenGLShaderProgram;
class QPainter;
class QPushButton;

// Layout of the display buffer; the window only ever uses NV12.
enum MY_CAPTURE_VIDEO_FROMAT : int {
    MYCVF_INVALID = 0,
    MYCVF_NV12 = 1,
    MYCVF_YUV420 = 2,
    MYCVF_RGB24 = 3,
};

// A channel's send status table as the window keeps it: four entries indexed
// by SEND_CLIENT_INDEX.
typedef QVector<tagLogInfo> ONE_CHANNEL_LOG_INFO;

class CProcessImage : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    static const int WINDOW_WIDTH = 1280;
    static const int WINDOW_HEIGHT = 720;
    static const int POLLING_THREAD_NUM = VIDEO_DEVICE_NUM + AUDIO_DEVICE_NUM;
    // The composed 1280x720 NV12 preview picture.
    static const int DISPLAY_BUFFER_SIZE = WINDOW_WIDTH * WINDOW_HEIGHT * 3 / 2;

    explicit CProcessImage(QWidget *pParent = nullptr);
    ~CProcessImage() override;

    // Installs the application style and shows the window.
    void Show();

    // Channel queries of the overlay and the panels (0-based channel index).
    QString GetQuality(int nVideoIndex);
    bool GetRtmpAddr(int nVideoIndex, QString &strRtmpAddr, int &nAudioDelay, bool bRtmp1);
    bool GetUdpAddr(int nVideoIndex, QString &strUdpAddr, int &nAudioDelay);
    // The global encode mode; 0 when the global store cannot be had.
    int EncodeMode();
    // Whether any channel with an output on uses H.265.
    bool IsH265();

    // The multiplex sender's channel query (its bit-rate limit thread).
    static void GetEncoderPar(int nChannelIndex, bool &bEnabled, double &dRealTimeRateKbps, void *pUserData);

signals:
    // Both emitted by the preview thread, delivered queued on the GUI thread.
    void VideoFormatChanged();
    void EmitUpdate();

protected slots:
    // Life cycle (process_image.cpp).
    // The first frame, with "Loading...", has gone to the window system: the
    // card is started 100 ms after it is on the screen.
    void OnLoadingFrameSwapped();
    void StartCaptureAndEncoder();
    void ResponseReboot();
    void QueryIsReboot();
    // Encoding (process_image_encode.cpp).
    void StartButtonClicked();
    void StopButtonClicked();
    void GetBitRate();
    // Operator controls (process_image_controls.cpp).
    void URLButtonClicked();
    void InfoButtonClicked();
    void AutoStartButtonClicked();
    void ResponseHideSettingMenu(int nCurSetIndex);
    void RefreshTime();
    void IsShowComposite();
    void ResponseShowSettingMenuTimer();
    // Hardware status (process_image_hardware.cpp).
    void SetHardwareInfo();
    // State line (process_image_state_text.cpp).
    void ResponseShowSendLog(int nCurChannelIndex, QStringList SendStatusList, QStringList strMsgList);
    // Preview (process_image_preview.cpp).
    void ResponseVideodFormatChanged();
    void StartCompositeThread();
    void ResponseUpdate();
    // Card multiplex (process_image_ts_controls.cpp).
    void ResponseSetTSPlaySpeedButtonClick();
    void ResponseRefreshTSPlaySpeedButtonState(bool bWarn);
    void ResponseTSOutputEnable(bool bEnable);
    void ResponseTSOutputRate(double dTSOutputRate, double dTSOutputRateSet);
    void ResponseAdjustGlobalDeltaQP(int nCurChannelIndex, int deltaQP, int nAdjustMinQPDelta);
    void ResponseQPRegulationCoeff(double dQPRegulationCoeff);

protected:
    // Qt events.
    void mousePressEvent(QMouseEvent *pEvt) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvt) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvt) override;
    void showEvent(QShowEvent *pEvt) override;
    void hideEvent(QHideEvent *pEvt) override;
    void initializeGL() override;

    // ---- Life cycle (process_image.cpp)
    void Destory();
    bool StartCapture();
    void QuitProcessMenu();
    void DestoryCaptureDevice();
    // The second half of the start-up, half a second after the first: the
    // card's identity, the transport-stream output, the status thread, the
    // bit-rate timer and auto start.
    void FinishStartUp();
    // The start-up stops before the card is touched: the channel settings
    // file leaves a channel without settings. The window says why (centre,
    // state line and a notice) and takes no clicks on the tiles.
    void ShowStartFault(const QString &strFault);

    // ---- Capture polling (process_image_polling.cpp)
    void CreateGetDataThread();
    void RunGetData(int nThread);
    // Entry of polling thread N (the window is the argument).
    template <int N>
    static void *GetDataThread(void *pArg);

    // ---- Hardware status, version, local address (process_image_hardware.cpp)
    void CreateStatusThread();
    static void *HardStatusThread(void *pArg);
    void RunHardStatus();
    // Ends the status thread's pause at once (quit).
    void WakeHardStatusThread();
    void InitVersionLabel();
    void GetLocalIP();

    // ---- Encoding start and stop (process_image_encode.cpp)
    void IsStartButtonClicked(bool bStart);
    void StartEncode();
    void ComputationalCodingComplexity();
    static void *EncodeStartThread(void *pArg);
    void RunEncodeStart();
    void InitHttpServer();
    void InitChannelProcess();
    // Encoding is wanted: not stopped by the operator, the program not quitting.
    bool IsEncodingWanted() const;
    // Sleeps nMs in short steps; false as soon as encoding is no longer wanted.
    bool SleepWhileEncodingWanted(int nMs);
    // The staggered start's wait for the encoder of channel nPrevChannel,
    // started last, to come up (its own start, not another channel's) and
    // for the pause of the next channel's GOP length (0: none) to pass;
    // false when encoding is no longer wanted. *pbStarted: the encoder came
    // up (the wait is bounded and gives up otherwise).
    bool WaitForEncoderStart(int nPrevChannel, int nGopPicSize, bool *pbStarted);
    // Hand-overs of the start thread, run queued on the GUI thread; one that
    // arrives after the start it belongs to has ended is dropped.
    void PostChannelSendDisable(int nChannel);
    void PostEncoderNotStarted(int nChannel);
    void PostHttpServerResult(int nResult, unsigned int nPort);
    void PostToGuiThread(const std::function<void()> &fnReport);
    // The start's reports (encoder not up, HTTP server failure) forgotten.
    void ClearStartReports();
    // Stops every channel, the channels side by side: each waits only for
    // its own threads.
    void StopEveryChannel();

    // ---- State text (process_image_state_text.cpp)
    void InitVecChannelSendError();
    void InitVecBitrate();
    void SetStateShowText();
    // Channel nChannel's send log as the operator is shown it: an HTTP output
    // that runs reads as failed while this start's HTTP server does not
    // serve, for nothing can be requested from it.
    ONE_CHANNEL_LOG_INFO GetShownSendLog(int nChannel) const;

    // ---- Card multiplex controls (process_image_ts_controls.cpp)
    void InitTSOutput();
    void InitTSPlaySpeedButton();
    void InitQPLabel();
    void SetQPLabelVisible(bool bVisible);

    // ---- Operator controls (process_image_controls.cpp)
    // Saves bAutoStart; false, with the store's record as before, when the
    // file could not be written. *pstrNote: what the operator must be told
    // (why it failed, or the copy kept of a file changed on disk).
    bool SaveAutoStart(bool bAutoStart, QString *pstrNote);
    void InitURLButton();
    void InitInfoButton();
    void InitAutoStartButtonAndLabel();
    void InitStartStopButton(bool bStart);
    void InitRuntimeLabel();
    void InitStateShowButton();
    void InitCompositionShowButton();
    void SetOtherButtonVisible(bool bVisible);
    bool IsOtherChildMenuShow();
    // Whether encoding runs: a stop button exists and is the default.
    bool IsEncoding() const;
    // The erasure frame of the single-channel view of a channel.
    void ShowErasureFrame(int nChannelIndex);

    // ---- Preview composition (process_image_preview.cpp)
    static void *CompositeThread(void *pArg);
    void RunComposite();
    bool ResetComposite(mfxVideoParam *pmfxParamsVideo, mfxExtVPPComposite *pComposite, MFXVideoVPP *pMfxVPP);
    mfxStatus InitParamsVPP(mfxVideoParam *pParams);
    mfxStatus InitInputFrameInfo(mfxFrameInfo *pFrameInfo, int nCurIndex);
    mfxStatus InitSurfaces(mfxFrameInfo *pInfo, unsigned indx, mfxFrameAllocRequest *pRequest);
    mfxStatus GetFreeSurface(mfxU16 nIndex, mfxFrameSurface1 **ppSurface);
    mfxU16 GetFreeSurfaceIndex(mfxU16 nIndex);
    mfxStatus LoadFromFrame(mfxFrameData *pData, mfxFrameInfo *pInfo, unsigned char *pBuffer);
    mfxStatus WriteBuffer(mfxFrameData *pData, mfxFrameInfo *pInfo);
    void DestorySurface();
    void FreeMfxAllocator();
    // What the thread's loop does after a step.
    enum COMPOSITE_NEXT {
        COMPOSITE_FETCH,    // fetch the cursor's picture (after the stop and layout checks)
        COMPOSITE_DESCRIBE, // recompute the frame descriptions first
        COMPOSITE_END       // end the thread
    };
    // Session set-up of a run; false ends the thread.
    bool OpenCompositeSession(tagCompositeRun *pRun);
    // Fetches the cursor's picture, handles a change of its format and
    // composes it.
    COMPOSITE_NEXT FetchAndCompose(tagCompositeRun *pRun);
    COMPOSITE_NEXT ComposePicture(tagCompositeRun *pRun, unsigned char *pPicture, ULONG lLength, int nFormat);
    // Rescales the erasure rectangle of channel index nIndex after its
    // picture left nOldFormat, when erasure is enabled.
    void RescaleErasureArea(int nIndex, int nOldFormat);
    // Sleeps, unless the stop flag is set.
    void CompositePause(int nUs);

    // ---- OpenGL display (process_image_gl.cpp)
    void SetupTexturesLayerFormat();
    void PaintOpengl();
    void GetTextureUniformLocation();
    void RecreateTexturesSurface();
    const char *GetFragmentShader();
    void OnImageDimensionChanged();

    // ---- Status overlay (process_image_overlay.cpp)
    void PaintLoadingState(QPainter *pPainter);
    void PaintStartFault(QPainter *pPainter);
    void PaintEveryChannelEncodeInfo(QPainter *pPainter);
    void PaintChannelSendInfo(QPainter *pPainter);

    // ---- Members, in the order the window declares them
    // The next paint shows "Loading...": until one has done so on the
    // screen.
    bool m_bLoading;
    // Why the start-up stopped before the card (see ShowStartFault); empty
    // while it did not.
    QString m_strStartFault;
    // From that paint to its frame's swap (OnLoadingFrameSwapped).
    QMetaObject::Connection m_LoadingFrameSwapped;
    std::array<pthread_t, POLLING_THREAD_NUM> m_VecGetDataThread;
    // Polling thread n had at least one successful capture step.
    std::array<std::atomic<bool>, POLLING_THREAD_NUM> m_vecGetFrameSuc;
    // Ends the polling threads' waits on the card at once when they stop.
    CCaptureWake m_CaptureWake;
    // Turns the polling threads took, together (the tests see that they wait).
    std::atomic<uint64_t> m_nPollingTurns{0};
    pthread_t m_CompositeThread;
    // Read by the GUI thread's upload, written by the preview thread: handed
    // over under m_DisplayMutex; m_bDisplayValid says a composed picture is in it.
    char *m_pDisplayBuffer;
    std::mutex m_DisplayMutex;
    bool m_bDisplayValid;
    MFXFrameAllocator *m_pMfxAllocator;
    mfxFrameAllocResponse m_response[2];
    mfxFrameSurface1 *m_pSurfaces[2];
    mfxU16 m_anSurfaceCount[2];
    // One reference on each settings store for the window's life: the
    // overlay, the channel drivers and the devices read the loaded records
    // instead of parsing the files again on every paint or picture.
    CSettingsStoresHold m_SettingsStoresHold;
    // Selected channel and view, written on the GUI thread, read by the preview thread.
    std::atomic<int> m_nCurSetIndex;
    std::atomic<bool> m_bShowOneStream;
    // Stop flag of all the window's threads.
    std::atomic<bool> m_bExitApplication;
    MY_CAPTURE_VIDEO_FROMAT m_nVideoFormat;
    QOpenGLShaderProgram *m_pGLProgram;
    int m_nTextureCount;
    GLuint m_anTextureID[3];
    GLuint m_anTextureUniform[3];
    int m_nWidth;
    int m_nHeight;
    int m_anLayerWidth[3];
    int m_anLayerHeight[3];
    int m_anLayerPixelFomat[3];
    QLabel m_LogFrameLabel;
    QLabel m_ItemFrameLabel;
    QLabel m_ErasureAreaLabel;
    COneChannelProcess m_ChannelProcessVec[VIDEO_DEVICE_NUM];
    QVector<ONE_CHANNEL_LOG_INFO> m_vecChannelSendInfo;
    // Per channel the input format of the last preview picture (or the
    // configured one until then); INVALID_INPUT when unknown. Written by the
    // preview thread, read on the GUI thread.
    std::array<std::atomic<int>, VIDEO_DEVICE_NUM> m_vecInputVideoFormat;
    CMarqueeLabel *m_pStateShowButton;
    QLabel *m_pRuntimeLabel;
    QTimer m_RefreshTime;
    int m_nTimeMin;
    QPushButton *m_pURLButton;
    CUrlList *m_pUrlList;
    QPushButton *m_pStartButton;
    QPushButton *m_pStopButton;
    // Mirrors the buttons for the other threads: true exactly while encoding
    // is stopped (the start button is the default, or there is none).
    std::atomic<bool> m_bEncodingStopped;
    CSettingMenu *m_pSettingMenu;
    QPushButton *m_pShowCompositeButton;
    bool m_bShowComposite;
    QTimer m_GetBitRateTimer;
    QVector<int> m_vecBitRate;
    std::atomic<bool> m_bMouseDoubleClick;
    QTimer m_ShowSettingMenuTimer;
    pthread_t m_nEncodeStartThread;
    // Counts the starts; the start thread's hand-overs carry the one they
    // belong to.
    std::atomic<int> m_nEncodeRunId;
    // Per channel: its encoder did not come up at this start (GUI thread).
    QVector<bool> m_vecEncoderNotStarted;
    QPushButton *m_pInfoButton;
    QLabel *m_pInfoLabel;
    QPushButton *m_pAutoStartButton;
    QLabel *m_pAutoStartLabel;
    QLabel m_STM32IDLabel;
    QLabel m_VersionLabel;
    pthread_t m_HardStatusThread;
    QString m_strHardWareStatusInfo;
    bool m_bHardWareStatus;
    std::mutex m_HardWareStatusMutex;
    // Wakes the status thread's pause at quit.
    std::condition_variable m_HardWareStatusWake;
    CHttpServer *m_pHttpServer;
    // Set from the multiplex sender's thread too.
    std::atomic<bool> m_bIsHttpEnable;
    // Why this start's HTTP server does not serve; empty while it does (GUI thread).
    QString m_strHttpServerError;
    // Why this start's card multiplex refused the settings (a bad value
    // named); empty while it runs or failed for no setting (GUI thread).
    QString m_strTSOutputFault;
    bool m_bUpdate;
    QPushButton *m_pSetTSPlaySpeedButton;
    CSettingTSOutputRateMenu *m_pSettingTSOutputRateMenu;
    QLabel *m_pQPLabel;
    CSendTS *m_pSendTS;
    QLabel *m_pQPRegulationCoeffBgLabel;
    QLabel *m_pCurQPRegulationCoeffLabel;
};
