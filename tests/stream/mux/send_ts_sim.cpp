/*
 * Builds the settings files and settings-store changes the multiplex sender reads, and feeds the
 * TS pools with samples whose first four payload bytes carry a sequence number. It also decodes
 * that number, the PTS and the PID back out of the 188-byte packets the card plays. CPoolFeeder
 * writes every sample that falls due by a given time. CSimCardClock drives that feeder once per
 * simulated millisecond while it advances the card's manual clock. CSimCardASI installs the
 * simulated card as the process's card and restores the previous one on Close, so Open and Close
 * must be paired.
 */
#include "send_ts_sim.h"

#include "app/global.h"
#include "capture/card_node.h"
#include "capture/ts_capture_device.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "platform/card/card_protocol.h"
#include "platform/card/sim_card.h"
#include "stream/mux/ts_buffer.h"

#include <algorithm>
#include <fstream>

namespace {

// Truncates or creates the file; the result is the stream's state after the write, so a missing
// config directory gives false.
bool WriteFile(const char *pszPath, const std::string &strText)
{
    std::ofstream file(pszPath, std::ios::binary | std::ios::trunc);
    file << strText;
    return file.good();
}

// The PES header behind a packet's 4-byte header, when it starts one
// without an adaptation field.
const uint8_t *GetPESHeader(const uint8_t *pPacket)
{
    // The PES header starts right after the 4-byte header only when the unit-start bit (0x40 of
    // byte 1) is set and there is no adaptation field (0x20 of byte 3); any other packet yields
    // null.
    if (0 == (pPacket[1] & 0x40) || 0 != (pPacket[3] & 0x20))
        return nullptr;
    const uint8_t *pPES = pPacket + 4;
    return 0 == pPES[0] && 0 == pPES[1] && 1 == pPES[2] ? pPES : nullptr;
}

} // namespace

bool WriteSendTSChannels(const std::vector<int> &vecChannels)
{
    std::string strText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n";
    // Every channel 1..VIDEO_DEVICE_NUM gets an entry; for {1, 3} channels 1 and 3 get
    // udpRtpEnable 1 and all others 0.
    for (int i = 1; i <= VIDEO_DEVICE_NUM; ++i) {
        const bool bOn = std::find(vecChannels.begin(), vecChannels.end(), i) != vecChannels.end();
        strText += "  <channel><num>" + std::to_string(i) + "</num><channelName>CH" + std::to_string(i) +
                   "</channelName><udpRtpEnable>" + (bOn ? "1" : "0") +
                   "</udpRtpEnable><InputVideoFormat>1</InputVideoFormat></channel>\n";
    }
    strText += "</configs>\n";
    return WriteFile("config/channel_setting_config.xml", strText);
}

bool WriteSendTSGlobal(int nQAMType, const std::string &strUserRate, int nEncodeMode)
{
    return WriteFile("config/global_setting_config.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n  <EncodeMode>" +
                         std::to_string(nEncodeMode) + "</EncodeMode>\n  <TSOutputEnable>1</TSOutputEnable>\n"
                         "  <QAMIndex>" + std::to_string(nQAMType) + "</QAMIndex>\n  <QAMUserSettingValue>" +
                         strUserRate + "</QAMUserSettingValue>\n</configs>\n");
}

bool SetSendTSRate(QAM_TYPE enuType, const std::string &strUserRate)
{
    CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pStore)
        return false;
    GLOBAL_SETTING_INFO info;
    // The stored settings are read first, so only the two QAM fields change when they are saved
    // back.
    pStore->GetGlobalSettingInfo(&info);
    info.enuQAMType = enuType;
    info.strQAMUserSetttingValue = QString::fromStdString(strUserRate);
    pStore->SaveGlobalSettingInfo(info);
    CParseGlobalSettingConfig::DestoryInstance();
    return true;
}

bool SetSendTSPrograms(const std::vector<int> &vecChannels)
{
    CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
    if (nullptr == pStore)
        return false;
    QVector<tagChannelSettingInfo> vecInfo;
    for (unsigned int n = 1; n <= VIDEO_DEVICE_NUM; ++n) {
        CHANNEL_SETTING_INFO info;
        // A channel the store cannot read is left out of the save and makes the result false.
        if (pStore->GetChannelSettingInfo(n, &info, true)) {
            info.bUdpOrRtpEnable = std::find(vecChannels.begin(), vecChannels.end(), int(n)) != vecChannels.end();
            vecInfo.append(info);
        }
    }
    pStore->SaveChannelSettingInfo(vecInfo);
    CParseChannelSettingConfig::DestoryInstance();
    return VIDEO_DEVICE_NUM == vecInfo.size();
}

bool WriteNumberedSample(CTSBuffer *pTSBuffer, int nPool, uint32_t nSeq, ULONG lPayloadBytes, ULONG lPts)
{
    // The buffer always keeps room for the four number bytes, even when lPayloadBytes is smaller;
    // spare bytes are 0x5A, and the whole buffer size is passed as the sample's size.
    std::vector<uint8_t> vecSample(SAMPLE_HEADER_SIZE + std::max<ULONG>(lPayloadBytes, 4), 0x5A);
    tagSample *pSample = reinterpret_cast<tagSample *>(vecSample.data());
    pSample->lSampleLength = lPayloadBytes;
    pSample->lTimeStamp = lPts;
    pSample->lDecodeTimeStamp = lPts;
    pSample->FrameType = 0;
    // Big-endian: nSeq 0x01020304 gives payload bytes 01 02 03 04, the order ReadPacketNumber
    // reads them back in.
    for (int k = 0; k < 4; ++k)
        pSample->abySample[k] = static_cast<BYTE>(nSeq >> (24 - 8 * k));
    // Pools below TS_AUDIO_POOL_OFFSET are video, the rest audio.
    const bool bVideo = nPool < TS_AUDIO_POOL_OFFSET;
    return pTSBuffer->WriteTSPacket(pSample, nPool, bVideo, false, vecSample.size());
}

bool WriteNumberedPackets(CTSBuffer *pTSBuffer, int nPool, uint32_t nFirstSeq, int nCount, ULONG lPts,
                          ULONG lPtsStep)
{
    bool bOk = true;
    for (int i = 0; i < nCount; ++i)
        bOk = WriteNumberedSample(pTSBuffer, nPool, nFirstSeq + static_cast<uint32_t>(i), ONE_PACKET_PAYLOAD,
                                  lPts + static_cast<ULONG>(i) * lPtsStep) && bOk;
    return bOk;
}

int64_t ReadPacketNumber(const uint8_t *pPacket)
{
    const uint8_t *pPES = GetPESHeader(pPacket);
    // A header data length of 5 means the optional fields hold only the PTS, so the number sits 5
    // bytes past the fixed 9-byte PES header.
    if (nullptr == pPES || 5 != pPES[8])
        return -1;
    const uint8_t *p = pPES + 9 + 5;
    return (int64_t(p[0]) << 24) | (int64_t(p[1]) << 16) | (int64_t(p[2]) << 8) | p[3];
}

int64_t ReadPacketPTS(const uint8_t *pPacket)
{
    const uint8_t *pPES = GetPESHeader(pPacket);
    // Bit 0x80 of the flags byte says a PTS is present.
    if (nullptr == pPES || 0 == (pPES[7] & 0x80))
        return -1;
    const uint8_t *p = pPES + 9;
    // The 33 bits are packed 3+8+7+8+7 over five bytes; the marker bit at the bottom of the first,
    // third and fifth byte is shifted out.
    return (int64_t((p[0] >> 1) & 0x07) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
           (int64_t(p[3]) << 7) | (p[4] >> 1);
}

int GetPacketPID(const uint8_t *pPacket)
{
    // A 13-bit PID: bytes 0x41 0x00 give (0x01 << 8) | 0x00 = 256.
    return ((pPacket[1] & 0x1F) << 8) | pPacket[2];
}

std::map<int, int> CountPIDs(const TS_BYTES &vecStream)
{
    std::map<int, int> mapCount;
    // A trailing partial packet is not counted.
    for (size_t i = 0; i + MUX_PACKET_SIZE <= vecStream.size(); i += MUX_PACKET_SIZE)
        ++mapCount[GetPacketPID(&vecStream[i])];
    return mapCount;
}

CPoolFeeder::CPoolFeeder(CTSBuffer *pTSBuffer, const std::vector<FEED_STREAM> &vecStreams, uint64_t nStartUs)
    : m_pTSBuffer(pTSBuffer), m_bStopped(false)
{
    // Every stream is first due at nStartUs with sequence number 0.
    for (const FEED_STREAM &stream : vecStreams)
        m_vecState.push_back({stream, nStartUs, 0});
}

ULONG CPoolFeeder::GetSamplePTS(size_t nStream, uint32_t nSeq) const
{
    // Microseconds to 90 kHz ticks in 64-bit arithmetic: sample 3 at 40000 us is 120000 us, i.e.
    // 10800 ticks, then truncated to ULONG.
    return static_cast<ULONG>(nSeq * m_vecState[nStream].stream.nIntervalUs * 9 / 100);
}

bool CPoolFeeder::Feed(uint64_t nNowUs)
{
    bool bOk = true;
    // Stop is checked only between streams, so a stream already started still catches up fully.
    for (size_t i = 0; i < m_vecState.size() && !m_bStopped; ++i) {
        FEED_STATE &state = m_vecState[i];
        // Catches up: a call late by several intervals writes all the missed samples at once, each
        // with the PTS of its own due time.
        while (state.nNextUs <= nNowUs) {
            bOk = WriteNumberedSample(m_pTSBuffer, state.stream.nPool, state.nSeq, state.stream.lPayloadBytes,
                                      GetSamplePTS(i, state.nSeq)) && bOk;
            ++state.nSeq;
            state.nNextUs += state.stream.nIntervalUs;
        }
    }
    return bOk;
}

CSimCardClock::CSimCardClock(CSimCard *pCard) : m_pCard(pCard)
{
}

uint64_t CSimCardClock::GetNowMs()
{
    // Truncates the card's microseconds, so 1999 us reads as 1 ms.
    return m_pCard->GetNowUs() / 1000;
}

void CSimCardClock::WaitMs(unsigned int nMs)
{
    // One millisecond per step, so the feeder sees each due time within 1 ms of card time.
    for (unsigned int i = 0; i < nMs; ++i) {
        m_pCard->AdvanceClock(1000);
        if (m_fnFeeder)
            m_fnFeeder(m_pCard->GetNowUs());
    }
}

CSimCardASI::CSimCardASI() : m_pCard(nullptr), m_pPreviousCard(nullptr), m_pControl(nullptr), m_pDevice(nullptr)
{
}

CSimCardASI::~CSimCardASI()
{
    Close();
}

bool CSimCardASI::Open()
{
    m_pCard = new CSimCard();
    // SetCardIO hands back the card it replaced; Close puts that one back.
    m_pPreviousCard = SetCardIO(m_pCard);
    // The card plays its output only while its interrupts are on.
    m_pControl = new CCardNode();
    // On failure the card stays installed; Close, also run by the destructor, undoes it because
    // m_pCard is set.
    if (!m_pControl->OpenDevice(CARD_VIDEO_NODE_FIRST) || !m_pControl->SetCtrl(CARD_CTRL_MSI_ON, 1))
        return false;
    return ReopenDevice() && m_pDevice->StartCapture();
}

bool CSimCardASI::ReopenDevice()
{
    // The global is cleared before the old device is deleted, so it never names a deleted device.
    g_pTSCaptureDevice = nullptr;
    delete m_pDevice;
    m_pDevice = new CTSCaptureDevice();
    g_pTSCaptureDevice = m_pDevice;
    return m_pDevice->InitDevice(CARD_TS_NODE);
}

void CSimCardASI::Close()
{
    // Nothing to undo before Open, and a second Close does nothing.
    if (nullptr == m_pCard)
        return;
    // The device goes first, then the interrupts are switched off, and the previous card is
    // restored before the simulated one is deleted.
    g_pTSCaptureDevice = nullptr;
    delete m_pDevice;
    m_pDevice = nullptr;
    if (nullptr != m_pControl)
        m_pControl->SetCtrl(CARD_CTRL_MSI_OFF, 1);
    delete m_pControl;
    m_pControl = nullptr;
    SetCardIO(m_pPreviousCard);
    delete m_pCard;
    m_pCard = nullptr;
}

bool CSimCardASI::DrainCard()
{
    // At most 100000 steps of 1 ms, i.e. 100 s of card time.
    for (int i = 0; i < 100000; ++i) {
        const SIM_TS_COUNTERS counters = m_pCard->GetTSCounters();
        if (counters.nConsumedBytes >= counters.nWrittenBytes)
            return true;
        m_pCard->AdvanceClock(1000);
        // The device is polled after each step while the card plays.
        m_pDevice->GetTSPoint();
    }
    return false;
}
