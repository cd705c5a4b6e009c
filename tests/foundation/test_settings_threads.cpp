// The stores used from several threads at once: the channel store takes the
// global store's lock inside its own, readers and writers interleave, and
// instances come and go with their references.
#include "settings_test_support.h"

#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"

#include <atomic>
#include <pthread.h>

namespace
{

// Four threads run at once; together with the round count below this gives 100 rounds of create,
// read, save and release.
const int THREAD_NUM = 4;
const int ROUND_NUM = 25;

// Each thread gets its own index, and all threads share one failure counter through the pointer.
struct tagWorker {
    int nIndex = 0;
    std::atomic<int> *pnFailures = nullptr;
};

// Saves records whose TTL and PCR delay always agree, and checks that every
// record read back agrees too, whichever thread saved it.
void *WorkerThread(void *pArg)
{
    tagWorker *pWorker = static_cast<tagWorker *>(pArg);
    for (int nRound = 0; nRound < ROUND_NUM; ++nRound) {
        CParseGlobalSettingConfig *pGlobal = CParseGlobalSettingConfig::NewInstance();
        GLOBAL_SETTING_INFO info;
        // The TTL and PCR delay are only ever written equal, so if a read sees them differ, the
        // record was torn between two saves.
        if (!pGlobal || !pGlobal->GetGlobalSettingInfo(&info) ||
            static_cast<uint32_t>(info.nUdpTTL) != info.nPCRDelay)
            ++*pWorker->pnFailures;
        // Each thread saves on one round in three. Thread 1 saves on rounds 1, 4, 7 and so on,
        // while threads 0 and 3 both save on rounds 0, 3, 6, so saves from different threads
        // collide.
        if (pGlobal && nRound % 3 == pWorker->nIndex % 3) {
            // Thread 2 on round 5 writes 2005. Thread 0 writes only multiples of 3, so no worker
            // ever writes the seeded value 7.
            info.nUdpTTL = pWorker->nIndex * 1000 + nRound;
            info.nPCRDelay = static_cast<uint32_t>(info.nUdpTTL);
            info.nInputVideoResolution = nRound % 3;
            if (!pGlobal->SaveGlobalSettingInfo(info))
                ++*pWorker->pnFailures;
        }
        // The instance is released every round, so other threads' creation and release interleave
        // with it.
        CParseGlobalSettingConfig::DestoryInstance();

        CParseChannelSettingConfig *pChannel = CParseChannelSettingConfig::NewInstance();
        CHANNEL_SETTING_INFO channel;
        // The channel number cycles 1 to 8; round 9 reads channel 2.
        const unsigned int nNum = static_cast<unsigned int>(nRound % 8 + 1);
        // The logo fields are seeded equal, and a mismatch shows a torn channel record.
        if (!pChannel || !pChannel->GetChannelSettingInfo(nNum, &channel, true) ||
            channel.nLogoX != channel.nLogoY)
            ++*pWorker->pnFailures;
        if (pChannel && !pChannel->SaveErasureAreaPar(static_cast<int>(nNum - 1), 1, 2, 3,
                                                      static_cast<unsigned int>(nRound)))
            ++*pWorker->pnFailures;
        // Even rounds write 1080i for every device and odd rounds write 720p.
        QVector<INPUT_VIDEO_FORMAT> vecFormat(VIDEO_DEVICE_NUM,
                                              nRound % 2 ? INPUT_720P_50_60 : INPUT_1080I_50_60);
        if (pChannel && !pChannel->SaveChannelVideoFormat(vecFormat))
            ++*pWorker->pnFailures;
        CParseChannelSettingConfig::DestoryInstance();
    }
    return nullptr;
}

using SettingsThreads = CSettingsTest;

TEST_F(SettingsThreads, StoresServeManyThreadsWithoutTornRecords)
{
    // Eight channels are seeded, each with LogoX equal to LogoY.
    QByteArray abyChannels = "<configs>";
    for (int n = 1; n <= 8; ++n)
        abyChannels += "<channel><num>" + QByteArray::number(n) + "</num><LogoX>" +
                       QByteArray::number(n) + "</LogoX><LogoY>" + QByteArray::number(n) +
                       "</LogoY></channel>";
    WriteText(QStringLiteral("config/channel_setting_config.xml"), abyChannels + "</configs>");
    // The seed is consistent, so the first reads pass before any thread has saved.
    WriteText(QStringLiteral("config/global_setting_config.xml"),
              "<configs><UdpTTL>7</UdpTTL><PCRDelay>7</PCRDelay></configs>");

    std::atomic<int> nFailures(0);
    tagWorker aWorker[THREAD_NUM];
    pthread_t aThread[THREAD_NUM];
    for (int i = 0; i < THREAD_NUM; ++i) {
        aWorker[i].nIndex = i;
        aWorker[i].pnFailures = &nFailures;
        ASSERT_EQ(pthread_create(&aThread[i], nullptr, WorkerThread, &aWorker[i]), 0);
    }
    for (pthread_t thread : aThread)
        pthread_join(thread, nullptr);
    EXPECT_EQ(nFailures.load(), 0);

    // The files hold one complete, consistent save each.
    CParseGlobalSettingConfig *pGlobal = CParseGlobalSettingConfig::NewInstance();
    ASSERT_NE(pGlobal, nullptr);
    GLOBAL_SETTING_INFO info;
    ASSERT_TRUE(pGlobal->GetGlobalSettingInfo(&info));
    EXPECT_EQ(static_cast<uint32_t>(info.nUdpTTL), info.nPCRDelay);
    // A value other than the seed shows that at least one save reached the file.
    EXPECT_NE(info.nUdpTTL, 7);
    CParseGlobalSettingConfig::DestoryInstance();
    CParseChannelSettingConfig *pChannel = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pChannel, nullptr);
    EXPECT_EQ(pChannel->GetChannelName().size(), 8);
    CParseChannelSettingConfig::DestoryInstance();
    QStringList listExpected = {QStringLiteral("config/channel_setting_config.xml"),
                                QStringLiteral("config/global_setting_config.xml")};
    // Only the two settings files remain, so no save left a temporary file behind.
    EXPECT_EQ(Entries(), listExpected);
}

} // namespace
