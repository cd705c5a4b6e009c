// Helpers of the audio encoder tests: a private working directory with its own
// global settings, a generated stereo tone, and a collector of dispatched samples.
#pragma once

#include "encode/audio/audio_encoder.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/values.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// One dispatched sample as a destination saw it.
struct tagCollectedSample {
    ULONG lTimeStamp = 0;
    std::vector<BYTE> vecPayload;
};

// A send callback target that keeps a copy of every sample it is given.
class CSampleCollector
{
public:
    static void OnSample(tagSample *pSample, void *pUserData)
    {
        CSampleCollector *pCollector = static_cast<CSampleCollector *>(pUserData);
        if (nullptr == pCollector || nullptr == pSample)
            return;
        tagCollectedSample collected;
        collected.lTimeStamp = pSample->lTimeStamp;
        collected.vecPayload.assign(pSample->abySample, pSample->abySample + pSample->lSampleLength);
        pCollector->m_vecSamples.push_back(std::move(collected));
    }

    std::vector<tagCollectedSample> m_vecSamples;
};

// Interleaved 16-bit stereo sine blocks of 1024 samples, continuous in phase.
class CToneSource
{
public:
    explicit CToneSource(double dSampleRate, double dFrequency = 1000.0)
        : m_dSampleRate(dSampleRate), m_dFrequency(dFrequency)
    {
    }

    std::vector<BYTE> NextBlock(int nSamples = 1024)
    {
        std::vector<BYTE> vecBlock(size_t(nSamples) * 4);
        for (int i = 0; i < nSamples; ++i, ++m_llSample) {
            const double dPhase = 2.0 * M_PI * m_dFrequency * double(m_llSample) / m_dSampleRate;
            const int16_t nLeft = int16_t(std::lround(12000.0 * std::sin(dPhase)));
            const int16_t nRight = int16_t(std::lround(8000.0 * std::sin(1.5 * dPhase)));
            std::memcpy(&vecBlock[size_t(i) * 4], &nLeft, 2);
            std::memcpy(&vecBlock[size_t(i) * 4 + 2], &nRight, 2);
        }
        return vecBlock;
    }

private:
    double m_dSampleRate;
    double m_dFrequency;
    long long m_llSample = 0;
};

// An encoder whose UDP/RTP output lands in a collector, fed with its own tone.
class CEncoderRig
{
public:
    explicit CEncoderRig(double dSampleRate = 48000, double dFrequency = 1000.0) : m_tone(dSampleRate, dFrequency)
    {
        m_encoder.SetSendUdpRtpCallBack(&CSampleCollector::OnSample, &m_collector);
    }

    // Starts the channel and feeds the block that only serves as time reference.
    void Start(QUALITY_ID enuQuality, int nIndex, ULONG lReferenceUs)
    {
        m_encoder.ResetFaacEnc(enuQuality, nIndex);
        m_nIndex = nIndex;
        m_lTimeUs = lReferenceUs;
        FeedBlock(m_tone.NextBlock());
    }

    // Feeds nBlocks tone blocks of m_nBlockSamples, each lGapUs after the
    // previous one; while m_bVideoRunning the channel's video keeps pace with
    // the audio (a video frame of each block's time is handed off before the
    // block), else there is no video.
    void Feed(ULONG lGapUs, int nBlocks = 1)
    {
        for (int i = 0; i < nBlocks; ++i) {
            if (m_bVideoRunning)
                g_VFirstEncodeTimeUs[m_nIndex].store(m_lTimeUs + lGapUs);
            FeedBlocks(lGapUs, 1);
        }
    }

    // Feeds while the channel's video runs llVideoLagUs behind the audio:
    // before each block, whenever the channel's first-video entry reads 0,
    // it stores the time of a video frame that much older than the block, as
    // the video hand-off does with each encoded frame.
    void FeedWithVideo(ULONG lGapUs, int nBlocks, long long llVideoLagUs)
    {
        for (int i = 0; i < nBlocks; ++i) {
            uint64_t nNone = 0;
            g_VFirstEncodeTimeUs[m_nIndex].compare_exchange_strong(nNone, ULONG(m_lTimeUs + lGapUs - llVideoLagUs));
            FeedBlocks(lGapUs, 1);
        }
    }

    void FeedBlocks(ULONG lGapUs, int nBlocks)
    {
        for (int i = 0; i < nBlocks; ++i) {
            m_lTimeUs += lGapUs;
            FeedBlock(m_tone.NextBlock(m_nBlockSamples));
        }
    }

    void FeedBlock(std::vector<BYTE> vecBlock)
    {
        m_encoder.StartFaacEnc(vecBlock.data(), vecBlock.size(), m_lTimeUs);
    }

    std::vector<tagCollectedSample> &Samples() { return m_collector.m_vecSamples; }

    CAudioEncoder m_encoder;
    CSampleCollector m_collector;
    CToneSource m_tone;
    ULONG m_lTimeUs = 0;       // time stamp of the last block fed
    int m_nBlockSamples = 1024; // samples per channel of each block Feed gives
    int m_nIndex = 0;           // channel index of the last start
    bool m_bVideoRunning = true; // Feed gives the channel video at the audio's pace
};

// Runs each test in a fresh working directory whose global settings choose
// the audio codec; a store reference is held for the test's life.
class CAudioEncoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tempDir.isValid());
        m_strOldDir = QDir::currentPath();
        ASSERT_TRUE(QDir(m_tempDir.path()).mkpath("config"));
        ASSERT_TRUE(QDir::setCurrent(m_tempDir.path()));
        m_pGlobalStore = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(nullptr, m_pGlobalStore);
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
            g_VFirstEncodeTimeUs[i].store(0);
            g_PCRDelayTimeUs[i].store(0);
            g_bPCRDelaySettled[i].store(false);
        }
    }

    void TearDown() override
    {
        if (nullptr != m_pGlobalStore)
            CParseGlobalSettingConfig::DestoryInstance();
        QDir::setCurrent(m_strOldDir);
    }

    void SetAACSetting(bool bAAC)
    {
        GLOBAL_SETTING_INFO globalSettingInfo;
        ASSERT_TRUE(m_pGlobalStore->GetGlobalSettingInfo(&globalSettingInfo));
        globalSettingInfo.bAAC = bAAC;
        m_pGlobalStore->SaveGlobalSettingInfo(globalSettingInfo);
    }

    QTemporaryDir m_tempDir;
    QString m_strOldDir;
    CParseGlobalSettingConfig *m_pGlobalStore = nullptr;
};

// ADTS frame (sync word, layer 0) and its sample rate, 0 for anything else.
inline ULONG GetAdtsFrameRate(const std::vector<BYTE> &vecPayload)
{
    if (vecPayload.size() < 7 || 0xFF != vecPayload[0] || 0xF0 != (vecPayload[1] & 0xF6))
        return 0;
    static const ULONG alRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    const int nIndex = (vecPayload[2] >> 2) & 0x0F;
    return nIndex < 12 ? alRates[nIndex] : 0;
}

// MPEG audio layer III frame header at the start of the payload.
inline bool IsMp3Frame(const std::vector<BYTE> &vecPayload)
{
    return vecPayload.size() >= 4 && 0xFF == vecPayload[0] && 0xE0 == (vecPayload[1] & 0xE0) &&
           0x02 == (vecPayload[1] & 0x06);
}

// Time stamp in 90 kHz units of a capture time in microseconds.
inline ULONG To90kHz(ULONG lTimeUs)
{
    return lTimeUs * 90 / 1000;
}

// Frame gaps of the two capture rates, 1024 samples per block.
const ULONG GAP_48000_US = 21333;
const ULONG GAP_44100_US = 23220;
