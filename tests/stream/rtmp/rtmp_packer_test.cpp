// FLV message packing of video access units and audio frames, with
// hand-made layouts and with real encoder output.
#include "media_samples.h"
#include "rtmp_recording_check.h"
#include "stream/rtmp/audio_frame_header.h"
#include "stream/rtmp/flv_tag_packer.h"
#include "tools/flvread/flv_reader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
typedef std::vector<uint8_t> BYTES;

const BYTES SC4 = {0, 0, 0, 1};
const BYTES SC3 = {0, 0, 1};
const BYTES AVC_SPS = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5};
const BYTES AVC_PPS = {0x68, 0xCE, 0x3C, 0x80};
const BYTES AVC_IDR = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
const BYTES AVC_P = {0x41, 0x9A, 0x21, 0x6C};
const BYTES AVC_AUD = {0x09, 0xF0};
const BYTES AVC_SEI = {0x06, 0x05, 0x01, 0x80};

BYTES Join(std::initializer_list<BYTES> listParts)
{
    BYTES vecOut;
    for (const BYTES &part : listParts)
        vecOut.insert(vecOut.end(), part.begin(), part.end());
    return vecOut;
}

// A packed message as the FLV reader sees it.
tagFlvTag AsTag(const tagRtmpMessage &message)
{
    // Copies the type, time stamp and body of a packed message into a tag, so that CFlvReader's
    // parsers can read packer output as if it came from a file.
    tagFlvTag tag;
    tag.byType = message.byType;
    tag.dwTimeStamp = message.dwTimeStamp;
    tag.vecData.assign(message.Body(), message.Body() + message.BodySize());
    return tag;
}

// Returns the number of messages PackVideo produced for the access unit; the time stamp defaults
// to 40 ms, and the last argument is always 0 here.
int Pack(CFlvTagPacker &packer, const BYTES &vecUnit, uint32_t dwTs = 40)
{
    return packer.PackVideo(vecUnit.data(), vecUnit.size(), dwTs, 0);
}
} // namespace

// Each layout is one key access unit. Whatever mix of start codes or leading zeros it uses, the
// packer must split it into the same units and produce three messages: onMetaData, the sequence
// header and the frame.
TEST(RtmpPacker, AvcStartCodeLayouts)
{
    struct {
        const char *pszName;
        BYTES vecUnit;
        std::vector<BYTES> vecExpectedUnits;
    } const aCases[] = {
        {"four-byte parameter sets, three-byte slice", Join({SC4, AVC_SPS, SC4, AVC_PPS, SC3, AVC_IDR}),
         {AVC_SPS, AVC_PPS, AVC_IDR}},
        {"three-byte start codes only, delimiter first", Join({SC3, AVC_AUD, SC3, AVC_SPS, SC3, AVC_PPS, SC3, AVC_IDR}),
         {AVC_SPS, AVC_PPS, AVC_IDR}},
        {"four-byte start codes only, SEI", Join({SC4, AVC_AUD, SC4, AVC_SPS, SC4, AVC_PPS, SC4, AVC_SEI, SC4, AVC_IDR}),
         {AVC_SPS, AVC_PPS, AVC_SEI, AVC_IDR}},
        {"leading zero bytes", Join({BYTES{0, 0}, SC4, AVC_SPS, BYTES{0}, SC4, AVC_PPS, SC3, AVC_IDR}),
         {AVC_SPS, AVC_PPS, AVC_IDR}},
    };
    // A fresh packer per case, because the first-key-frame state would otherwise carry over and
    // the case would produce one message instead of three.
    for (const auto &c : aCases) {
        CFlvTagPacker packer(H264, true);
        // Width, height and rate are set before the first pack, because onMetaData goes out with
        // the first key frame.
        packer.SetVideoParam(1280, 720, 25);
        ASSERT_EQ(3, Pack(packer, c.vecUnit)) << c.pszName;
        EXPECT_EQ(RTMP_MSG_DATA, packer.GetMessage(0).byType);
        // onMetaData and the sequence header at time stamp 0, the frame at its own.
        EXPECT_EQ(0u, packer.GetMessage(0).dwTimeStamp);
        EXPECT_EQ(0u, packer.GetMessage(1).dwTimeStamp);
        EXPECT_EQ(40u, packer.GetMessage(2).dwTimeStamp);
        // The sequence header is built from the SPS and PPS alone, so it must equal
        // ExpectedAvcHeader for every layout.
        const tagFlvTag header = AsTag(packer.GetMessage(1));
        EXPECT_EQ(ExpectedAvcHeader(AVC_SPS, AVC_PPS), header.vecData) << c.pszName;
        tagFlvVideoInfo info;
        ASSERT_TRUE(CFlvReader::ParseVideo(AsTag(packer.GetMessage(2)), &info));
        EXPECT_EQ(1, info.nFrameType);
        EXPECT_EQ(7, info.nCodecId);
        EXPECT_EQ(1, info.nPacketType);
        // The frame keeps every unit except the delimiter. In the SEI case, five units go in, the
        // AUD is dropped, and four come out in order, with the parameter sets still inside the
        // frame.
        EXPECT_EQ(c.vecExpectedUnits, info.vecUnits) << c.pszName;
        // Later frames: one message, inter frame.
        ASSERT_EQ(1, Pack(packer, Join({SC3, AVC_AUD, SC3, AVC_P}), 80));
        ASSERT_TRUE(CFlvReader::ParseVideo(AsTag(packer.GetMessage(0)), &info));
        EXPECT_EQ(2, info.nFrameType);
        EXPECT_EQ(std::vector<BYTES>({AVC_P}), info.vecUnits);
        EXPECT_EQ(80u, packer.GetMessage(0).dwTimeStamp);
    }
}

TEST(RtmpPacker, NoSequenceHeaderBeforeParameterSetsAndKeyFrameFirst)
{
    CFlvTagPacker packer(H264, true);
    // Slices without parameter sets, a stream without start codes, garbage.
    EXPECT_EQ(0, Pack(packer, Join({SC4, AVC_P})));
    EXPECT_EQ(0, Pack(packer, Join({SC4, AVC_IDR})));
    EXPECT_EQ(0, Pack(packer, AVC_IDR));
    EXPECT_EQ(0, Pack(packer, BYTES{0, 0, 0}));
    EXPECT_FALSE(packer.HaveSendVideoMetaData());
    // Parameter sets arriving with an inter frame: kept, nothing sent until
    // the key frame, which then comes with metadata and sequence header.
    EXPECT_EQ(0, Pack(packer, Join({SC4, AVC_SPS, SC4, AVC_PPS, SC4, AVC_P})));
    EXPECT_EQ(0, Pack(packer, Join({SC4, AVC_P})));
    // A key slice with no parameter sets of its own now gives all three messages, built from the
    // stored sets.
    ASSERT_EQ(3, Pack(packer, Join({SC4, AVC_IDR})));
    EXPECT_EQ(ExpectedAvcHeader(AVC_SPS, AVC_PPS), AsTag(packer.GetMessage(1)).vecData);
    // The frame body opens with the same first byte that ExpectedAvcHeader puts at the start of
    // the header.
    EXPECT_EQ(0x17, packer.GetMessage(2).Body()[0]);
    EXPECT_EQ(1, Pack(packer, Join({SC4, AVC_P})));
    // A new connection repeats metadata and headers with the captured sets.
    packer.Reset();
    EXPECT_EQ(0, Pack(packer, Join({SC4, AVC_P}))) << "waits for the key frame";
    ASSERT_EQ(3, Pack(packer, Join({SC4, AVC_IDR})));
    EXPECT_EQ(0x17, packer.GetMessage(2).Body()[0]);
}

TEST(RtmpPacker, MetaDataFieldsAndValues)
{
    struct {
        CODEC_ID enuCodec;
        bool bAAC;
        int nRate;
        double dVideoCodec;
        double dAudioCodec;
    } const aCases[] = {{H264, true, 48000, 7.0, 10.0}, {H264, false, 48000, 7.0, 2.0}, {H264, true, 44100, 7.0, 10.0}};
    for (const auto &c : aCases) {
        CFlvTagPacker packer(c.enuCodec, c.bAAC);
        packer.SetVideoParam(720, 576, 25);
        packer.SetAudioSampleRate(c.nRate);
        packer.SetCopyright("KV");
        // The metadata only appears once a key access unit with parameter sets is packed.
        ASSERT_EQ(3, Pack(packer, Join({SC4, AVC_SPS, SC4, AVC_PPS, SC3, AVC_IDR})));
        const tagFlvTag tag = AsTag(packer.GetMessage(0));
        EXPECT_EQ(248u, tag.vecData.size()) << "two-character copyright";
        tagFlvMetaData meta;
        ASSERT_TRUE(CFlvReader::ParseMetaData(tag, &meta));
        EXPECT_EQ("KV", meta.mapStrings["copyright"]);
        EXPECT_EQ(720.0, meta.mapNumbers["width"]);
        EXPECT_EQ(576.0, meta.mapNumbers["height"]);
        EXPECT_EQ(25.0, meta.mapNumbers["framerate"]);
        // The video and audio data rates are fixed values; no setter here provides them.
        EXPECT_EQ(2000.0, meta.mapNumbers["videodatarate"]);
        EXPECT_EQ(0.0, meta.mapNumbers["audiodatarate"]);
        EXPECT_EQ(c.dVideoCodec, meta.mapNumbers["videocodecid"]);
        EXPECT_EQ(c.nRate, meta.mapNumbers["audiosamplerate"]);
        EXPECT_EQ(16.0, meta.mapNumbers["audiosamplesize"]);
        EXPECT_EQ(c.dAudioCodec, meta.mapNumbers["audiocodecid"]);
        EXPECT_EQ(9u, meta.mapNumbers.size());
    }
}

TEST(RtmpPacker, AdtsHeaderStrippedByItsOwnLength)
{
    // 48 kHz LC stereo without CRC (7 bytes), 44.1 kHz with CRC (9 bytes).
    const BYTES vecAdts48 = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x5F, 0xFC, 0xDE, 0x04, 0x00};
    // Stripping the header by its own length gives the same raw bytes in both cases: 10 − 7 = 3
    // bytes for the first frame and 12 − 9 = 3 bytes for the second.
    const BYTES vecAdts44 = {0xFF, 0xF0, 0x50, 0x80, 0x01, 0x9F, 0xFC, 0x12, 0x34, 0xDE, 0x04, 0x00};
    struct {
        const BYTES *pFrame;
        BYTES vecConfig;
        BYTES vecRaw;
    } const aCases[] = {{&vecAdts48, {0x11, 0x90}, {0xDE, 0x04, 0x00}}, {&vecAdts44, {0x12, 0x10}, {0xDE, 0x04, 0x00}}};
    for (const auto &c : aCases) {
        CFlvTagPacker packer(H264, true);
        // The first frame of a packer gives the AAC sequence header followed by the frame.
        ASSERT_EQ(2, packer.PackAudio(c.pFrame->data(), c.pFrame->size(), 21));
        EXPECT_EQ(Join({BYTES{0xAF, 0x00}, c.vecConfig}), AsTag(packer.GetMessage(0)).vecData);
        EXPECT_EQ(Join({BYTES{0xAF, 0x01}, c.vecRaw}), AsTag(packer.GetMessage(1)).vecData);
        // The AAC sequence header at time stamp 0, the frame at its own.
        EXPECT_EQ(0u, packer.GetMessage(0).dwTimeStamp);
        EXPECT_EQ(21u, packer.GetMessage(1).dwTimeStamp);
        // The header is already out, so a repeat frame gives one message stamped with its own
        // time.
        ASSERT_EQ(1, packer.PackAudio(c.pFrame->data(), c.pFrame->size(), 42));
        EXPECT_EQ(42u, packer.GetMessage(0).dwTimeStamp);
        // Not an ADTS frame: nothing.
        const BYTES vecJunk = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
        // Returns 0 even though the header was already sent, because the bytes are not an ADTS
        // frame.
        EXPECT_EQ(0, packer.PackAudio(vecJunk.data(), vecJunk.size(), 63));
    }
}

// With the stream's audio known when the first key frame goes out, the AAC
// sequence header follows the video's at time stamp 0, so the time stamps of
// a connection never step back; the first AAC frame then comes alone.
TEST(RtmpPacker, AacHeaderWithTheVideoHeadersWhenTheAudioIsKnown)
{
    const BYTES vecAdts = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x5F, 0xFC, 0xDE, 0x04, 0x00};
    tagAudioFrameInfo info;
    // ParseAdtsFrame fills the format that SetAudioFormat hands to the packer before any video.
    ASSERT_TRUE(ParseAdtsFrame(vecAdts.data(), static_cast<int>(vecAdts.size()), &info));
    CFlvTagPacker packer(H264, true);
    packer.SetAudioFormat(info);
    // Four messages, because the AAC header goes out with the video headers.
    ASSERT_EQ(4, Pack(packer, Join({SC4, AVC_SPS, SC4, AVC_PPS, SC3, AVC_IDR}), 40));
    // The expected order is metadata, video header, audio header, frame. Only the frame carries
    // its own time (40).
    const uint8_t abyTypes[] = {RTMP_MSG_DATA, RTMP_MSG_VIDEO, RTMP_MSG_AUDIO, RTMP_MSG_VIDEO};
    const uint32_t adwTimes[] = {0, 0, 0, 40};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(abyTypes[i], packer.GetMessage(i).byType) << i;
        EXPECT_EQ(adwTimes[i], packer.GetMessage(i).dwTimeStamp) << i;
    }
    EXPECT_EQ((BYTES{0xAF, 0x00, 0x11, 0x90}), AsTag(packer.GetMessage(2)).vecData);
    // The header has already been sent, so the first audio frame comes alone.
    ASSERT_EQ(1, packer.PackAudio(vecAdts.data(), vecAdts.size(), 45));
    EXPECT_EQ((BYTES{0xAF, 0x01, 0xDE, 0x04, 0x00}), AsTag(packer.GetMessage(0)).vecData);

    // Audio not known then: its header comes with its first frame, at the
    // latest time stamp sent, not before it.
    CFlvTagPacker late(H264, true);
    ASSERT_EQ(3, Pack(late, Join({SC4, AVC_SPS, SC4, AVC_PPS, SC3, AVC_IDR}), 0));
    ASSERT_EQ(1, Pack(late, Join({SC4, AVC_P}), 40));
    // Two messages: the header and the frame. The header is stamped 40, the last video time sent,
    // not 0; stamping it 0 after frames at 0 and 40 would step back.
    ASSERT_EQ(2, late.PackAudio(vecAdts.data(), vecAdts.size(), 45));
    EXPECT_EQ((BYTES{0xAF, 0x00, 0x11, 0x90}), AsTag(late.GetMessage(0)).vecData);
    EXPECT_EQ(40u, late.GetMessage(0).dwTimeStamp);
    EXPECT_EQ(45u, late.GetMessage(1).dwTimeStamp);
}

class RtmpPackerClips : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp stops the test before MakeVideoClip writes into an invalid
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QTemporaryDir m_dir;
};

TEST_F(RtmpPackerClips, EncoderOutputPackedUnitForUnit)
{
    for (CODEC_ID enuCodec : {H264, H265}) {
        const bool bHevc = H265 == enuCodec;
        tagVideoClipParams clip;
        clip.enuCodec = enuCodec;
        clip.nFrames = 30;
        clip.nGop = 10;
        std::vector<tagMediaSample> vecSamples;
        ASSERT_TRUE(MakeVideoClip(m_dir.path(), clip, vecSamples));
        CFlvTagPacker packer(enuCodec, true);
        packer.SetVideoParam(clip.nWidth, clip.nHeight, clip.nFrameRate);
        int nKeys = 0;
        for (size_t i = 0; i < vecSamples.size(); ++i) {
            const tagMediaSample &sample = vecSamples[i];
            // Frame i is stamped 40·i ms; for example, frame 29 is stamped 1160.
            const int nMessages = packer.PackVideo(sample.vecData.data(), sample.vecData.size(), 40 * i, 0);
            // Only the first access unit carries the metadata and sequence header. Every later
            // unit, key frames included, gives one message.
            ASSERT_EQ(0 == i ? 3 : 1, nMessages) << i;
            std::vector<NaluUnit> vecUnits;
            SplitAnnexB(sample.vecData.data(), sample.vecData.size(), bHevc, vecUnits);
            std::vector<BYTES> vecExpected;
            for (const NaluUnit &unit : vecUnits) {
                // Units of type 35 (HEVC) or 9 (AVC) are left out, as delimiters; every other unit
                // of the sample is expected in the frame, in order.
                if (unit.type != (bHevc ? 35 : 9))
                    vecExpected.emplace_back(unit.data, unit.data + unit.size);
            }
            tagFlvVideoInfo info;
            // The frame is always the last message, whether the call produced one or three.
            ASSERT_TRUE(CFlvReader::ParseVideo(AsTag(packer.GetMessage(nMessages - 1)), &info));
            EXPECT_EQ(vecExpected, info.vecUnits) << i;
            EXPECT_EQ(sample.bKey ? 1 : 2, info.nFrameType) << i;
            EXPECT_EQ(bHevc ? 12 : 7, info.nCodecId);
            nKeys += sample.bKey ? 1 : 0;
        }
        EXPECT_EQ(3, nKeys);
        const RTMPMetadata &sets = packer.GetParameterSets();
        ASSERT_FALSE(sets.Sps.empty());
        ASSERT_FALSE(sets.Pps.empty());
        // The parameter sets are those of the stream's first access unit.
        std::vector<NaluUnit> vecUnits;
        SplitAnnexB(vecSamples[0].vecData.data(), vecSamples[0].vecData.size(), bHevc, vecUnits);
        for (const NaluUnit &unit : vecUnits) {
            const BYTES vecUnit(unit.data, unit.data + unit.size);
            // Each unit of the first access unit is matched by type to the stored SPS, PPS or, for
            // HEVC only, VPS. Any other type is skipped.
            const BYTES *pStored = unit.type == (bHevc ? 33 : 7)   ? &sets.Sps
                                   : unit.type == (bHevc ? 34 : 8) ? &sets.Pps
                                   : bHevc && 32 == unit.type      ? &sets.Vps
                                                                   : nullptr;
            if (nullptr != pStored) {
                EXPECT_EQ(vecUnit, *pStored) << unit.type;
            }
        }
    }
}
