// The PMT as described by the settings stores and the card's FPGA version.
#include "app/global.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_test_support.h"
#include "stream/mux/ts_table.h"

namespace {

// Fixture for PMTs built from the settings stores; each case overwrites the global FPGA version,
// and TearDown puts that version back.
class TSTableStore : public CSettingsTest
{
  protected:
    void TearDown() override
    {
        g_nFPGAVersion = m_nOldFPGAVersion;
        CSettingsTest::TearDown();
    }

    // Read-modify-write: only bPCRShare and bAAC change, the rest of the stored record is saved as
    // it was read, and the instance is released again afterwards.
    void SaveGlobal(bool bPCRShare, bool bAAC)
    {
        CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pStore, nullptr);
        GLOBAL_SETTING_INFO info;
        pStore->GetGlobalSettingInfo(&info);
        info.bPCRShare = bPCRShare;
        info.bAAC = bAAC;
        EXPECT_TRUE(pStore->SaveGlobalSettingInfo(info));
        CParseGlobalSettingConfig::DestoryInstance();
    }

    // Reads channels 1 to 8 and saves them back as one list of eight, with only nChannelNum's
    // codec replaced; a channel that cannot be read stops the test.
    void SaveCodec(unsigned int nChannelNum, CODEC_ID enuCodec)
    {
        CParseChannelSettingConfig *pStore = CParseChannelSettingConfig::NewInstance();
        ASSERT_NE(pStore, nullptr);
        QVector<tagChannelSettingInfo> vec;
        for (unsigned int n = 1; n <= 8; ++n) {
            CHANNEL_SETTING_INFO info;
            ASSERT_TRUE(pStore->GetChannelSettingInfo(n, &info, false));
            if (n == nChannelNum)
                info.enuCodec = enuCodec;
            vec.append(info);
        }
        EXPECT_TRUE(pStore->SaveChannelSettingInfo(vec));
        CParseChannelSettingConfig::DestoryInstance();
    }

    uint32_t m_nOldFPGAVersion = g_nFPGAVersion;
};

TEST_F(TSTableStore, PMTFollowsTheSettings)
{
    CopyShipped("global_setting_config.xml");
    CopyShipped("channel_setting_config.xml");
    // Channel number 3 is channel index 2, which is the PMT built below.
    SaveCodec(3, H265);
    typedef struct tagStoreCase {
        uint32_t nFPGAVersion;
        bool bPCRShare;
        bool bAAC;
        BYTE byPCRHigh, byPCRLow;
        BYTE byAudioType;
    } STORE_CASE;
    // Channel index 2 with the default plan: video PID 192 (0xC0).
    const STORE_CASE cases[] = {
        {7, false, true, 0xE0, 0xC0, 0x0F},
        {7, true, false, 0xFF, 0xFE, 0x03},
        {6, false, false, 0xFF, 0xFE, 0x03},
        {12, false, false, 0xE0, 0xC0, 0x03},
    };
    CTSTable table;
    for (const STORE_CASE &tc : cases) {
        SCOPED_TRACE(tc.nFPGAVersion);
        SaveGlobal(tc.bPCRShare, tc.bAAC);
        g_nFPGAVersion = tc.nFPGAVersion;
        BYTE abyPacket[MUX_PACKET_SIZE];
        int nCounter = 0;
        ASSERT_TRUE(table.GenPMTTable(abyPacket, nCounter, 2));
        // The PCR PID sits behind three reserved bits: 0xE0 0xC0 is the video PID 0xC0, and 0xFF
        // 0xFE is 0x1FFE; only FPGA 7 or 12 with sharing off give the video PID.
        EXPECT_EQ(abyPacket[13], tc.byPCRHigh);
        EXPECT_EQ(abyPacket[14], tc.byPCRLow);
        // Byte 17 is the video stream type (0x24 HEVC), and byte 22 is the audio one (0x0F AAC,
        // 0x03 MPEG audio).
        EXPECT_EQ(abyPacket[17], 0x24);
        EXPECT_EQ(abyPacket[22], tc.byAudioType);
        // The 26 bytes are the whole section including its CRC, so a correct CRC leaves 0.
        EXPECT_EQ(table.GetCRC32(abyPacket + 5, 26), 0u);
        // Channel 1 stays H.264.
        ASSERT_TRUE(table.GenPMTTable(abyPacket, nCounter, 0));
        EXPECT_EQ(abyPacket[17], 0x1B);
    }
}

TEST_F(TSTableStore, PMTSeesAnEditSavedWhileTheStoreIsHeld)
{
    CopyShipped("global_setting_config.xml");
    CopyShipped("channel_setting_config.xml");
    // The window keeps the channel store while its settings menu saves an
    // edit; the PMT must describe the saved codec, not the one first loaded.
    CParseChannelSettingConfig *pHeld = CParseChannelSettingConfig::NewInstance();
    ASSERT_NE(pHeld, nullptr);
    SaveCodec(3, H265);
    CTSTable table;
    BYTE abyPacket[MUX_PACKET_SIZE];
    int nCounter = 0;
    ASSERT_TRUE(table.GenPMTTable(abyPacket, nCounter, 2));
    EXPECT_EQ(abyPacket[17], 0x24);
    // Released only after the PMT check, so the held instance stays open across both the save and
    // the read.
    CParseChannelSettingConfig::DestoryInstance();
}

} // namespace
