// The datagram checker's judgement of a datagram's clock, on hand-made
// datagrams: a datagram whose packets span a new time base is a fault of its
// own and stays out of the RTP time stamp figures; tables before a restart's
// first PCR do not make one.
#include "foundation/ts_time_fields.h"
#include "stream/ts/ts_types.h"
#include "tools/tscheck/datagram_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int AUDIO_PID = TS_PID_AUDIO;
const int64_t TICKS_PER_MS = 27000;  // PCR, 27 MHz
// The clock of the old time base; the new one lies a second lower.
const int64_t OLD_CLOCK = 900000LL * 300;
const int64_t NEW_CLOCK = OLD_CLOCK - 1000 * TICKS_PER_MS;

// PCR: the old base's clock; UNANNOUNCED_PCR: the new one's without the
// discontinuity indicator, DISCONTINUITY_PCR with it.
enum PACKET_KIND { PAT, PMT, VIDEO, AUDIO_START, AUDIO, PCR, UNANNOUNCED_PCR, DISCONTINUITY_PCR, STUFFING };

// The PID of each kind.
const int KIND_PID[] = {TS_PID_PAT,   TS_PID_PMT,   TS_PID_VIDEO, AUDIO_PID, AUDIO_PID,
                        TS_PID_VIDEO, TS_PID_VIDEO, TS_PID_VIDEO, 0x1FFF};

// One 188-byte packet of the kind.
void AppendPacket(std::vector<uint8_t> *pvecDatagram, PACKET_KIND enuKind)
{
    uint8_t ab[TS_PACKET_SIZE];
    std::memset(ab, 0xFF, sizeof(ab));
    const int nPID = KIND_PID[enuKind];
    ab[0] = 0x47;
    ab[1] = static_cast<uint8_t>(((PAT == enuKind || PMT == enuKind || AUDIO_START == enuKind) ? 0x40 : 0) |
                                 (nPID >> 8));
    ab[2] = static_cast<uint8_t>(nPID);
    ab[3] = 0x10;
    if (PCR == enuKind || UNANNOUNCED_PCR == enuKind || DISCONTINUITY_PCR == enuKind) {
        // Adaptation field only: length, flags, the PCR, stuffing.
        ab[3] = 0x20;
        ab[4] = TS_PACKET_SIZE - 5;
        ab[5] = static_cast<uint8_t>(0x10 | (DISCONTINUITY_PCR == enuKind ? 0x80 : 0));
        WriteTSProgramClock(ab + 6, PCR == enuKind ? OLD_CLOCK : NEW_CLOCK);
    } else if (PAT == enuKind || PMT == enuKind) {
        // Pointer field and table id: no PES start code.
        ab[4] = 0x00;
        ab[5] = PAT == enuKind ? 0x00 : 0x02;
        ab[6] = 0xB0;
    } else if (AUDIO_START == enuKind) {
        ab[4] = 0x00;
        ab[5] = 0x00;
        ab[6] = 0x01;
        ab[7] = 0xC0;
    }
    pvecDatagram->insert(pvecDatagram->end(), ab, ab + sizeof(ab));
}

// A datagram of the packets, behind an RTP header stamped with the clock
// llStampClock where nHeader is its size, else bare (UDP).
std::vector<uint8_t> MakeDatagram(size_t nHeader, int64_t llStampClock, const std::vector<PACKET_KIND> &vecPackets)
{
    std::vector<uint8_t> vecDatagram(nHeader, 0);
    if (nHeader > 0) {
        vecDatagram[0] = 0x80;
        vecDatagram[1] = 0x21;
        const uint32_t nStamp = static_cast<uint32_t>(llStampClock / 300);
        for (size_t i = 0; i < 4; ++i)
            vecDatagram[4 + i] = static_cast<uint8_t>(nStamp >> (24 - 8 * i));
    }
    for (PACKET_KIND enuKind : vecPackets)
        AppendPacket(&vecDatagram, enuKind);
    return vecDatagram;
}

typedef struct {
    const char *pszName;
    // Seven packets.
    std::vector<PACKET_KIND> vecPackets;
    // The RTP time stamp: the old base's clock, else the new one's.
    bool bStampOfOldBase;
    size_t nSpanning;
    // Over the datagrams judged: how many, and the stamp behind the PCR.
    size_t nRtpWithPCR;
    double dBehindMs;
} CLOCK_CASE;

const CLOCK_CASE CLOCK_CASES[] = {
    {"old_base_then_its_new_pcr", {VIDEO, VIDEO, DISCONTINUITY_PCR, VIDEO, VIDEO, VIDEO, VIDEO}, true, 1, 0, 0},
    {"old_audio_then_its_new_pcr", {AUDIO_START, DISCONTINUITY_PCR, VIDEO, VIDEO, STUFFING, STUFFING, STUFFING},
     true, 1, 0, 0},
    // The audio PID is known from its PES start in the datagram before.
    {"old_audio_rest_then_its_new_pcr", {AUDIO, AUDIO, DISCONTINUITY_PCR, VIDEO, VIDEO, VIDEO, VIDEO}, true, 1, 0, 0},
    {"old_pcr_then_a_new_one", {PCR, VIDEO, DISCONTINUITY_PCR, STUFFING, STUFFING, STUFFING, STUFFING}, true, 1, 0,
     0},
    // Not announced: the stamp is judged and found a second ahead.
    {"new_clock_unannounced", {VIDEO, VIDEO, UNANNOUNCED_PCR, VIDEO, VIDEO, VIDEO, VIDEO}, true, 0, 1, -1000},
    {"new_base_first", {DISCONTINUITY_PCR, VIDEO, VIDEO, VIDEO, VIDEO, VIDEO, VIDEO}, false, 0, 1, 0},
    {"restart_tables_then_new_base", {PAT, PMT, DISCONTINUITY_PCR, VIDEO, VIDEO, VIDEO, VIDEO}, false, 0, 1, 0},
    {"new_base_then_stuffing", {DISCONTINUITY_PCR, STUFFING, STUFFING, STUFFING, STUFFING, STUFFING, STUFFING},
     false, 0, 1, 0},
    {"one_base", {PCR, VIDEO, VIDEO, VIDEO, VIDEO, VIDEO, VIDEO}, true, 0, 1, 0},
};

class DatagramClock : public ::testing::TestWithParam<CLOCK_CASE>
{
};

} // namespace

TEST_P(DatagramClock, ADatagramSpanningANewTimeBaseIsAFaultOfItsOwn)
{
    const CLOCK_CASE &c = GetParam();
    for (const size_t nHeader : {size_t(0), size_t(TS_RTP_HEADER_SIZE)}) {
        SCOPED_TRACE(0 == nHeader ? "UDP" : "RTP");
        // The case's datagram behind one of the old base alone, which begins
        // the PES of the audio PID.
        const std::vector<uint8_t> vecBefore =
            MakeDatagram(nHeader, OLD_CLOCK, {AUDIO_START, PCR, VIDEO, VIDEO, VIDEO, VIDEO, VIDEO});
        const std::vector<uint8_t> vecDatagram =
            MakeDatagram(nHeader, c.bStampOfOldBase ? OLD_CLOCK : NEW_CLOCK, c.vecPackets);
        const std::vector<ARRIVED_DATAGRAM> vecArrived = {{0, vecBefore.data(), vecBefore.size()},
                                                          {1000, vecDatagram.data(), vecDatagram.size()}};
        const DATAGRAM_TIMING timing = AnalyseDatagramTiming(vecArrived, nHeader, TS_PID_VIDEO);
        const std::string strTiming = FormatDatagramTiming(timing);
        EXPECT_EQ(c.nSpanning, timing.nSpanningTimeBases) << strTiming;
        // Both carry a PCR, 1 ms apart.
        EXPECT_DOUBLE_EQ(1000.0, timing.dMaxPCRArrivalGapUs) << strTiming;
        if (0 == nHeader) {
            EXPECT_EQ(0u, timing.nRtpWithPCR) << strTiming;
            continue;
        }
        // The datagram before is judged too, its stamp at its PCR.
        EXPECT_EQ(1 + c.nRtpWithPCR, timing.nRtpWithPCR) << strTiming;
        EXPECT_NEAR(std::min(0.0, c.dBehindMs), timing.dRtpBehindPCRMinMs, 0.02) << strTiming;
        EXPECT_NEAR(std::max(0.0, c.dBehindMs), timing.dRtpBehindPCRMaxMs, 0.02) << strTiming;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DatagramClock, ::testing::ValuesIn(CLOCK_CASES),
                         [](const ::testing::TestParamInfo<CLOCK_CASE> &info) { return info.param.pszName; });
