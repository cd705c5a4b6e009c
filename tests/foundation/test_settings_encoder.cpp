// The encoder parameter file: its reader and its regeneration from the three
// templates.
#include "settings_test_support.h"

#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_encoder_par_config.h"

#include <functional>

namespace
{

// ENCODER_FILE is the file each test reads back after ChangedEncoderMethod runs. The three
// template paths below are the inputs the tests write before each run.
#define ENCODER_FILE "config/encoder_parameter_config.xml"
#define CBR_TEMPLATE "config/encoder_parameter_config_h264_cbr.xml"
#define IBR_TEMPLATE "config/encoder_parameter_config_h264_ibr.xml"
#define H265_TEMPLATE "config/encoder_parameter_config_h265.xml"

// Rate-control method that marks which template a channel came from.
const int CBR_MARK = 1;
// The three marks are distinct, so the rate-control method read back from any channel shows which
// template it came from. ShippedTemplatesServeEveryMode expects the same values 1, 11 and 12 from
// the shipped templates.
const int IBR_MARK = 11;
const int H265_MARK = 12;

// One template channel element; its bit rate tells the template and the channel apart.
QByteArray TemplateChannel(int nNum, int nMark, const char *pszTag = "channel")
{
    // The bit rate is mark * 1000 + channel number. For example, channel 3 of the IBR template
    // gets 11003. This lets ReadMarks check both the template and the channel position. The four-
    // and eight-blank indent matches the layout the generated file is expected to have, so
    // CopiesTemplateElementsAsWritten can compare its first channel byte for byte. pszTag lets a
    // test write one channel under another element name.
    return QByteArray("    <") + pszTag + ">\n        <num>" + QByteArray::number(nNum) +
           "</num>\n        <ratecontrolmethod>" + QByteArray::number(nMark) +
           "</ratecontrolmethod>\n        <Bitrate>" + QByteArray::number(nMark * 1000 + nNum) +
           "</Bitrate>\n        <asyncdepth>4</asyncdepth>\n        <lookahead>1</lookahead>\n    "
           "</" +
           pszTag + ">\n";
}

// Builds a complete template with channels 1 to 8 in order. ABrokenTemplateLeavesTheOldFileAlone
// makes its broken variants by text replacement on this exact output, so the replaced fragments
// must match TemplateChannel byte for byte.
QByteArray Template(int nMark)
{
    QByteArray aby = "<?xml version=\"1.0\"?>\n<configs>\n";
    for (int n = 1; n <= 8; ++n)
        aby += TemplateChannel(n, nMark);
    return aby + "</configs>\n";
}

// Writes all three valid templates. Tests call it again before each regeneration so that a
// template damaged by an earlier case is restored.
void WriteTemplates()
{
    WriteText(QStringLiteral(CBR_TEMPLATE), Template(CBR_MARK));
    WriteText(QStringLiteral(IBR_TEMPLATE), Template(IBR_MARK));
    WriteText(QStringLiteral(H265_TEMPLATE), Template(H265_MARK));
}

// A channel file with the codec of each channel 1 to 8.
void WriteCodecs(const QVector<CODEC_ID> &vecCodec)
{
    // Writes only num and codec, with the codec as its integer enum value. Channels past
    // vecCodec.size() are left out entirely; the last mode case relies on this to show that
    // unknown channels are treated as H.264.
    QByteArray aby = "<configs>\n";
    for (int i = 0; i < vecCodec.size(); ++i)
        aby += "<channel><num>" + QByteArray::number(i + 1) + "</num><codec>" +
               QByteArray::number(vecCodec[i]) + "</codec></channel>\n";
    // Replaces the whole channel file each time, so no codec from an earlier case carries over.
    WriteText(QStringLiteral("config/channel_setting_config.xml"), aby + "</configs>\n");
}

// The rate-control method of every channel 1 to 8 as the reader sees them.
QVector<int> ReadMarks()
{
    // A new reader is built on every call, so it loads the file as regenerated just before rather
    // than an earlier copy.
    CParseEncoderParConfig config;
    QVector<int> vec;
    for (int n = 1; n <= 8; ++n) {
        ENCODER_PAR_INFO info;
        // A channel the reader cannot find is recorded as -1. The loop continues, so a missing
        // channel shows up as a mismatch in the compared vector instead of ending the check early.
        if (!config.GetEncoderParInfo(n, &info)) {
            vec.append(-1);
            continue;
        }
        EXPECT_EQ(info.nChannelNum, n);
        // Ties each channel to both its number and its template. For example, channel 5 taken from
        // the H.265 template must read 12005.
        EXPECT_EQ(info.nBitRate, info.nRateControlMethod * 1000 + n);
        vec.append(info.nRateControlMethod);
    }
    return vec;
}

using EncoderParFile = CSettingsTest;

// Each case rewrites the channel file, regenerates with a mode, and compares the template each
// channel came from.
TEST_F(EncoderParFile, RegeneratesEachChannelFromTheTemplateOfModeAndCodec)
{
    const QVector<CODEC_ID> vecMixed = {H264, H264, H264, H264, H265, H265, H265, H265};
    const QVector<CODEC_ID> vecAll264(8, H264);
    const QVector<CODEC_ID> vecAll265(8, H265);
    const QVector<CODEC_ID> vecAlternate = {H265, H264, H265, H264, H265, H264, H265, H264};
    struct tagModeCase {
        int nMode;
        QVector<CODEC_ID> vecCodec;
        QVector<int> vecExpected;
    };
    // The one-letter aliases make each expected row read as a pattern of templates per channel.
    const int C = CBR_MARK, I = IBR_MARK, H = H265_MARK;
    // From these rows: mode 0 gives H.264 channels the CBR template, and modes 1 and 2 give them
    // the IBR template. H.265 channels take the H.265 template in every mode. Mode -1 yields the
    // same result as mode 2 for the alternating codecs.
    const tagModeCase aCases[] = {
        {0, vecMixed, {C, C, C, C, H, H, H, H}},
        {1, vecMixed, {I, I, I, I, H, H, H, H}},
        {2, vecAll264, {I, I, I, I, I, I, I, I}},
        {0, vecAll264, {C, C, C, C, C, C, C, C}},
        {1, vecAll265, {H, H, H, H, H, H, H, H}},
        {2, vecAlternate, {H, I, H, I, H, I, H, I}},
        {-1, vecAlternate, {H, I, H, I, H, I, H, I}},
        // Channels the channel store does not know count as H.264.
        {0, {H265, H265}, {H, H, C, C, C, C, C, C}},
    };
    // The templates are written once, because the mode cases only change the channel file.
    WriteTemplates();
    for (const tagModeCase &c : aCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.nMode << " codecs " << c.vecCodec.size());
        WriteCodecs(c.vecCodec);
        // ASSERT stops at the first failed regeneration, since the reads that follow would only
        // compare a stale file.
        ASSERT_TRUE(ChangedEncoderMethod(c.nMode));
        EXPECT_EQ(ReadMarks(), c.vecExpected);
    }
    // After all the cases, exactly these five files may exist, so regeneration must leave no
    // temporary or extra file behind.
    QStringList listExpected = {
        QStringLiteral(CBR_TEMPLATE), QStringLiteral("config/channel_setting_config.xml"),
        QStringLiteral(ENCODER_FILE), QStringLiteral(IBR_TEMPLATE), QStringLiteral(H265_TEMPLATE)};
    // Both lists are sorted so the comparison does not depend on the order Entries returns.
    listExpected.sort();
    QStringList listEntries = Entries();
    listEntries.sort();
    EXPECT_EQ(listEntries, listExpected);
}

// The IBR template is rewritten with no XML declaration, no line break after configs, and channel
// 2 tagged CHANNEL. The test checks what the generated file takes from the template and what it
// lays out itself.
TEST_F(EncoderParFile, CopiesTemplateElementsAsWritten)
{
    WriteTemplates();
    QByteArray abyIbr = "<configs>";
    for (int n = 1; n <= 8; ++n)
        abyIbr += TemplateChannel(n, IBR_MARK, n == 2 ? "CHANNEL" : "channel");
    WriteText(QStringLiteral(IBR_TEMPLATE), abyIbr + "</configs>");
    WriteCodecs(QVector<CODEC_ID>(8, H264));
    ASSERT_TRUE(ChangedEncoderMethod(1));
    const QByteArray abyFile = ReadBytes(QStringLiteral(ENCODER_FILE));
    // The generated file begins with an encoding declaration and four-blank indent that the
    // template lacked, so elements are re-laid out rather than copied byte for byte. The child
    // names keep the template's letter case: Bitrate stays capitalised.
    EXPECT_TRUE(abyFile.startsWith(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n    <channel>\n"
        "        <num>1</num>\n        <ratecontrolmethod>11</ratecontrolmethod>\n"
        "        <Bitrate>11001</Bitrate>\n"))
        << abyFile.constData();
    // Together with the count of eight lower-case channel elements, this shows the upper-case
    // channel was accepted and written under the lower-case name.
    EXPECT_FALSE(abyFile.contains("CHANNEL"));
    EXPECT_EQ(abyFile.count("<channel>"), 8);
    EXPECT_EQ(ReadMarks(), QVector<int>(8, IBR_MARK));
}

TEST_F(EncoderParFile, ABrokenTemplateLeavesTheOldFileAlone)
{
    // The comment becomes a ninth child node of configs in front of the eight intact channels. The
    // case expects this template to be refused.
    QByteArray abyNine = Template(CBR_MARK);
    abyNine.replace("<configs>\n", "<configs>\n<!-- first channel -->\n");
    // Removing channel 8 leaves seven channels, numbered 1 to 7.
    QByteArray abySeven = Template(CBR_MARK);
    abySeven.replace(TemplateChannel(8, CBR_MARK), "");
    // Channel 3 is replaced by a second channel 5, so the numbers run 1, 2, 5, 4, 5, 6, 7, 8.
    QByteArray abyWrongNum = Template(CBR_MARK);
    abyWrongNum.replace(TemplateChannel(3, CBR_MARK), TemplateChannel(5, CBR_MARK));
    // Channel 4 keeps its content but its element is named chan.
    QByteArray abyNotChannel = Template(CBR_MARK);
    abyNotChannel.replace(TemplateChannel(4, CBR_MARK), TemplateChannel(4, CBR_MARK, "chan"));
    // QByteArray::replace changes every occurrence, so both the start and end tag become Configs
    // and the document stays well-formed.
    QByteArray abyRoot = Template(CBR_MARK);
    abyRoot.replace("configs>", "Configs>");

    struct tagBrokenCase {
        const char *pszName;
        const char *pszTemplate;
        QByteArray abyContent; // empty: the template is missing
        int nMode;
    };
    const tagBrokenCase aCases[] = {
        {"missing IBR template", IBR_TEMPLATE, QByteArray(), 1},
        {"missing H.265 template", H265_TEMPLATE, QByteArray(), 0},
        {"comment before the first channel", CBR_TEMPLATE, abyNine, 0},
        {"seven channels", CBR_TEMPLATE, abySeven, 0},
        {"channel numbers out of place", CBR_TEMPLATE, abyWrongNum, 0},
        {"a node that is no channel", CBR_TEMPLATE, abyNotChannel, 0},
        {"wrong document element", CBR_TEMPLATE, abyRoot, 0},
        {"malformed H.264 template", CBR_TEMPLATE, Template(CBR_MARK).left(200), 0},
        {"malformed H.265 template", H265_TEMPLATE, Template(H265_MARK).left(200), 2},
        {"empty H.265 template", H265_TEMPLATE, QByteArray(" "), 1},
    };
    WriteCodecs({H264, H264, H264, H264, H265, H265, H265, H265});
    for (const tagBrokenCase &c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Each case starts from valid templates and a file generated with mode 2, giving a known
        // old file to compare against.
        WriteTemplates();
        ASSERT_TRUE(ChangedEncoderMethod(2));
        const QByteArray abyOld = ReadBytes(QStringLiteral(ENCODER_FILE));
        // The inode is recorded so that a rewrite with identical bytes, such as a replace by
        // rename, would still be caught.
        const ino_t nInode = Inode(ENCODER_FILE);
        if (c.abyContent.isEmpty())
            ASSERT_TRUE(QFile::remove(QString::fromLatin1(c.pszTemplate)));
        else
            WriteText(QString::fromLatin1(c.pszTemplate), c.abyContent);
        // Every case asks for a mode whose output needs the damaged template, so the refusal must
        // come from that template.
        EXPECT_FALSE(ChangedEncoderMethod(c.nMode));
        EXPECT_EQ(ReadBytes(QStringLiteral(ENCODER_FILE)), abyOld);
        EXPECT_EQ(Inode(ENCODER_FILE), nInode);
        // No temporary file whose name contains encoder_temp may be left behind by the refused
        // regeneration.
        EXPECT_EQ(Entries().filter(QStringLiteral("encoder_temp")), QStringList());
    }
}

TEST_F(EncoderParFile, AFailedWriteLeavesTheOldFileAlone)
{
    WriteTemplates();
    WriteCodecs(QVector<CODEC_ID>(8, H264));
    ASSERT_TRUE(ChangedEncoderMethod(0));
    const QByteArray abyOld = ReadBytes(QStringLiteral(ENCODER_FILE));
    // Switching from mode 0 to mode 1 would change every channel to IBR, so an unchanged file
    // shows that nothing of the failed write landed.
    BlockSaves();
    EXPECT_FALSE(ChangedEncoderMethod(1));
    EXPECT_EQ(ReadBytes(QStringLiteral(ENCODER_FILE)), abyOld);
    EXPECT_EQ(Entries().filter(QStringLiteral("encoder_temp")), QStringList());
}

// Each case writes an encoder file, or none, and checks the lookups of a reader built on it.
TEST_F(EncoderParFile, ReaderLooksUpByNumber)
{
    struct tagReadCase {
        const char *pszName;
        QByteArray abyFile;
        std::function<void(CParseEncoderParConfig &)> fnCheck;
    };
    // In the second case, the first element numbered 2 wins: the bit rate is 5, not 6. Names match
    // in any letter case, the unknown key x is ignored, and the absent asyncdepth reads as 0. The
    // element named other is not a channel, so number 3 is not found.
    const tagReadCase aCases[] = {
        {"missing file", QByteArray(),
         [](CParseEncoderParConfig &c) {
             ENCODER_PAR_INFO info;
             EXPECT_FALSE(c.GetEncoderParInfo(1, &info));
         }},
        {"duplicate number, letter case, unknown keys",
         "<configs><Channel><num>2</num><BITRATE>5</BITRATE><x>1</x><LookAhead>1</LookAhead></"
         "Channel>"
         "<channel><num>2</num><bitrate>6</bitrate></channel><other><num>3</num></other></configs>",
         [](CParseEncoderParConfig &c) {
             ENCODER_PAR_INFO info;
             ASSERT_TRUE(c.GetEncoderParInfo(2, &info));
             EXPECT_EQ(info.nBitRate, 5);
             EXPECT_TRUE(info.bLookAhead);
             EXPECT_EQ(info.nAsyncDepth, 0);
             EXPECT_FALSE(c.GetEncoderParInfo(3, &info));
             // A null output pointer gives false even for a channel the reader holds.
             EXPECT_FALSE(c.GetEncoderParInfo(2, nullptr));
         }},
        {"look-ahead only for 1",
         "<configs><channel><num>1</num><lookahead>true</lookahead>"
         "<goppicsize> 30 </goppicsize><ladepth>x</ladepth></channel></configs>",
         [](CParseEncoderParConfig &c) {
             ENCODER_PAR_INFO info;
             ASSERT_TRUE(c.GetEncoderParInfo(1, &info));
             // Only the text 1 turns look-ahead on; true does not. The padded 30 is trimmed, and
             // the x in ladepth reads as 0.
             EXPECT_FALSE(info.bLookAhead);
             EXPECT_EQ(info.nGopPicSize, 30);
             EXPECT_EQ(info.nLADepth, 0);
         }},
        {"wrong document element", "<Configs><channel><num>1</num></channel></Configs>",
         [](CParseEncoderParConfig &c) {
             ENCODER_PAR_INFO info;
             EXPECT_FALSE(c.GetEncoderParInfo(1, &info));
         }},
    };
    for (const tagReadCase &c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The previous case's file is removed first, so an empty abyFile means no file exists at
        // all.
        QFile::remove(QStringLiteral(ENCODER_FILE));
        if (!c.abyFile.isEmpty())
            WriteText(QStringLiteral(ENCODER_FILE), c.abyFile);
        // The reader is built only after the file is in place, and each check runs against what it
        // loaded.
        CParseEncoderParConfig config;
        c.fnCheck(config);
    }
}

// Generates a CBR file, reads all eight channels back, and saves them with a changed deinterlace
// value.
TEST_F(EncoderParFile, SaveWritesSixteenElementsPerChannel)
{
    WriteTemplates();
    WriteCodecs(QVector<CODEC_ID>(8, H264));
    ASSERT_TRUE(ChangedEncoderMethod(0));
    CParseEncoderParConfig config;
    QVector<tagEncoderParameterInfo> vec;
    for (int n = 1; n <= 8; ++n) {
        ENCODER_PAR_INFO info;
        ASSERT_TRUE(config.GetEncoderParInfo(n, &info));
        // Each channel gets its own negative value: channel 1 gets -1 and channel 8 gets -8. These
        // are checked in the written text and after a re-read.
        info.nDeinterlaceMode = -n;
        vec.append(info);
    }
    // A list of seven channels (2 to 8) is expected to be refused.
    EXPECT_FALSE(config.SaveEncoderParInfo(vec.mid(1)));
    ASSERT_TRUE(config.SaveEncoderParInfo(vec));
    const QList<QByteArray> listLine = ReadBytes(QStringLiteral(ENCODER_FILE)).split('\n');
    // The count is the declaration and configs, then eight channels of 18 lines each (open tag,
    // sixteen keys, close tag), then the closing configs and the empty piece after the final
    // newline: 2 + 144 + 2 = 150.
    ASSERT_EQ(listLine.size(), 2 + 8 * 18 + 2);
    const char *const apszKeys[] = {
        "num",        "codeclevel",  "codecprofile", "ratecontrolmethod",
        "goprefdist", "goppicsize",  "numslice",     "targetusage",
        "gopoptflag", "lookahead",   "ladepth",      "bitrate",
        "asyncdepth", "refframenum", "breftype",     "deinterlace"};
    for (int k = 0; k < 16; ++k)
        EXPECT_TRUE(listLine[3 + k].startsWith(QByteArray("        <") + apszKeys[k] + ">"))
            << listLine[3 + k].constData();
    EXPECT_EQ(listLine[12], QByteArray("        <lookahead>1</lookahead>"));
    EXPECT_EQ(listLine[18], QByteArray("        <deinterlace>-1</deinterlace>"));
    CParseEncoderParConfig reread;
    ENCODER_PAR_INFO info;
    ASSERT_TRUE(reread.GetEncoderParInfo(8, &info));
    EXPECT_EQ(info.nDeinterlaceMode, -8);
    // The bit rate 1008 shows that fields the test did not touch keep what the generated file
    // held.
    EXPECT_EQ(info.nBitRate, CBR_MARK * 1000 + 8);
}

// Runs the shipped channel file and templates through each mode and codec and checks the generated
// values.
TEST_F(EncoderParFile, ShippedTemplatesServeEveryMode)
{
    CopyShipped("channel_setting_config.xml");
    CopyShipped("encoder_parameter_config_h264_cbr.xml");
    CopyShipped("encoder_parameter_config_h264_ibr.xml");
    CopyShipped("encoder_parameter_config_h265.xml");
    struct tagShippedCase {
        int nMode;
        CODEC_ID enuCodec;
        int nMethod;
        bool bLookAhead;
    };
    // Each case gives a mode, a codec, and the expected method and look-ahead. H.264 takes CBR
    // with no look-ahead in mode 0 and IBR with look-ahead in modes 1 and 2. H.265 takes method 12
    // with look-ahead in each mode listed.
    const tagShippedCase aCases[] = {
        {0, H264, 1, false}, {1, H264, 11, true}, {2, H264, 11, true},
        {0, H265, 12, true}, {1, H265, 12, true},
    };
    for (const tagShippedCase &c : aCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.nMode << " codec " << c.enuCodec);
        // The codec is set through the channel store itself, so the channel file keeps the format
        // that store writes.
        CParseChannelSettingConfig *pChannel = CParseChannelSettingConfig::NewInstance();
        ASSERT_NE(pChannel, nullptr);
        QVector<tagChannelSettingInfo> vec;
        for (unsigned int n = 1; n <= 8; ++n) {
            CHANNEL_SETTING_INFO info;
            ASSERT_TRUE(pChannel->GetChannelSettingInfo(n, &info, true));
            info.enuCodec = c.enuCodec;
            vec.append(info);
        }
        EXPECT_TRUE(pChannel->SaveChannelSettingInfo(vec));
        // The channel instance is released before the encoder file is regenerated.
        CParseChannelSettingConfig::DestoryInstance();

        ASSERT_TRUE(ChangedEncoderMethod(c.nMode));
        CParseEncoderParConfig config;
        for (int n = 1; n <= 8; ++n) {
            ENCODER_PAR_INFO info;
            ASSERT_TRUE(config.GetEncoderParInfo(n, &info)) << n;
            EXPECT_EQ(info.nRateControlMethod, c.nMethod);
            EXPECT_EQ(info.bLookAhead, c.bLookAhead);
            // These bounds check that the shipped values are usable for every channel, not exact
            // numbers.
            EXPECT_GE(info.nAsyncDepth, 1);
            EXPECT_GT(info.nGopPicSize, 0);
            EXPECT_GE(info.nGopRefDist, 1);
            EXPECT_GE(info.nTargetUsage, 1);
            EXPECT_LE(info.nTargetUsage, 7);
            EXPECT_GE(info.nNumSlice, 1);
            EXPECT_GT(info.nBitRate, 0);
        }
        // Every element of the generated file is one of the sixteen keys.
        CParseEncoderParConfig copy;
        QVector<tagEncoderParameterInfo> vecPar;
        for (int n = 1; n <= 8; ++n) {
            ENCODER_PAR_INFO info;
            ASSERT_TRUE(copy.GetEncoderParInfo(n, &info));
            vecPar.append(info);
        }
        // The generated bytes are taken before the re-save and must equal what the re-save writes,
        // which also demands the same order and layout.
        const QByteArray abyGenerated = ReadBytes(QStringLiteral(ENCODER_FILE));
        ASSERT_TRUE(copy.SaveEncoderParInfo(vecPar));
        EXPECT_EQ(ReadBytes(QStringLiteral(ENCODER_FILE)), abyGenerated);
    }
}

} // namespace
