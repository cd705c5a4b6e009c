// The channel settings menu in process, on the settings files of a fresh
// working directory: what it shows, how its switches set their fields, what
// Save checks and writes (a refused save writes nothing, a failed one leaves
// the files in agreement), the encode-mode list, the regeneration of the
// encoder parameter file, and Cancel.
#include "setting_menu_test_support.h"

#include "blocked_file.h"
#include "kept_copies.h"

#include "app/global.h"
#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_encoder_par_config.h"
#include "foundation/parse_global_setting_config.h"
#include "stream/ts/ts_encapsulator.h"
#include "ui/password_dialog.h"

#include <functional>

namespace
{

// Typing as the operator types: character by character through the field's
// validator.
void Type(QLineEdit *pLineEdit, const QString &strText)
{
    pLineEdit->clear();
    for (const QChar ch : strText)
        pLineEdit->insert(QString(ch));
}

// The texts are collected in index order, so comparing the result with a QStringList checks both
// the entries and their order.
QStringList Items(const QComboBox *pComboBox)
{
    QStringList listItem;
    for (int i = 0; i < pComboBox->count(); ++i)
        listItem.append(pComboBox->itemText(i));
    return listItem;
}

// The Active-group Text colour is what the switch test compares: white while a switch is on, black
// while it is off.
QColor TextColour(const QWidget *pWidget)
{
    return pWidget->palette().color(QPalette::Active, QPalette::Text);
}

// The rate-control method a file of encoder parameters holds for a channel.
QString RateControl(const char *pszPath, int nChannelNum)
{
    // The element's text is compared whole, so two files agree here only when their entries for
    // that channel name the same rate-control method.
    QDomDocument doc = LoadDocument(pszPath);
    return ChannelElement(doc, nChannelNum).firstChildElement("ratecontrolmethod").text();
}

// The empty subclass gives the suite its name and is the type the save cases' edit functions
// receive, through which they reach the fixture's Edit and Button.
class SettingMenu : public CSettingMenuTest
{
};

TEST_F(SettingMenu, ShowsTheChannelAndKeepsEditsAcrossChannelSwitches)
{
    // Records number channels from 1 while the channel combo counts from 0. Channel 5's keys
    // therefore show on index 4, and its quality 3 and codec 1 appear as those combo indices.
    SetChannelKeys({{5, "rtmpEnable1", "1"}, {5, "rtmpAddr1", "host/live/five"}, {5, "quality", "3"},
                    {5, "codec", "1"}, {5, "InputVideoFormat", "1"}, {5, "OutputVideoFormat", "1"},
                    {2, "rtmpAddr1", "host/live/two"}});
    m_pMenu->ShowMenu(4, false);
    EXPECT_TRUE(m_pMenu->isVisible());
    EXPECT_EQ(4, Combo(IDW_CHANNEL_COMBO_BOX)->currentIndex());
    EXPECT_EQ(3, Combo(IDW_QUALITY_COMBO_BOX)->currentIndex());
    EXPECT_EQ(1, Combo(IDW_CODEC_COMBO_BOX)->currentIndex());
    // A switch that is on is drawn as the default button, so isDefault() reads its state here and
    // in the other tests.
    EXPECT_TRUE(Button(IDW_RTMP_ENABLE_BUTTON1)->isDefault());
    EXPECT_EQ(QString("host/live/five"), Edit(IDW_RTMP_URL_LINE_EDIT1)->text());
    // The frame carries the input format for the style's mark; 50/60 is selected.
    EXPECT_EQ(QString("1"), m_pMenu->objectName());
    EXPECT_TRUE(Button(IDW_OUTPUT_50_60_BUTTON)->isDefault());
    EXPECT_FALSE(Button(IDW_OUTPUT_25_30_BUTTON)->isDefault());

    // setText puts the URL in at once, while Type sends the delay through the field's validator
    // keystroke by keystroke.
    Edit(IDW_RTMP_URL_LINE_EDIT1)->setText("host/live/edited");
    Type(Edit(IDW_RTMP_AUDIO_DELAY_LINE_EDIT1), "120");
    // Moving to index 1 shows channel 2's stored URL with its RTMP switch off. Channel 2 sets no
    // InputVideoFormat, so the frame's name reads "0".
    Combo(IDW_CHANNEL_COMBO_BOX)->setCurrentIndex(1);
    EXPECT_EQ(QString("host/live/two"), Edit(IDW_RTMP_URL_LINE_EDIT1)->text());
    EXPECT_FALSE(Button(IDW_RTMP_ENABLE_BUTTON1)->isDefault());
    EXPECT_EQ(QString("0"), m_pMenu->objectName());
    // Coming back to channel 5 shows the edits held in memory rather than the file's values.
    Combo(IDW_CHANNEL_COMBO_BOX)->setCurrentIndex(4);
    EXPECT_EQ(QString("host/live/edited"), Edit(IDW_RTMP_URL_LINE_EDIT1)->text());
    EXPECT_EQ(QString("120"), Edit(IDW_RTMP_AUDIO_DELAY_LINE_EDIT1)->text());

    // Nothing is written before Save; Save writes the edits of every channel.
    EXPECT_EQ(QString("host/live/five"), ChannelKey(5, "rtmpAddr1"));
    // Save() yields the notice text, and an empty one means the save was accepted. m_vecHidden
    // then holds one entry, the index 4 that was shown when the menu hid.
    EXPECT_EQ(QString(), Save());
    EXPECT_EQ(QString("host/live/edited"), ChannelKey(5, "rtmpAddr1"));
    EXPECT_EQ(QString("120"), ChannelKey(5, "rtmpAudioDelay1"));
    EXPECT_EQ(std::vector<int>({4}), m_vecHidden);
}

TEST_F(SettingMenu, SwitchesSetTheirFields)
{
    // On channel 1 of a fresh directory every switch below starts off.
    m_pMenu->ShowMenu(0, false);
    struct {
        WIDGET_STYLE_ID switchId;
        std::vector<WIDGET_STYLE_ID> vecField;
        bool bFocus; // the line edits take the keyboard only while on
    } const aGroup[] = {
        {IDW_RTMP_ENABLE_BUTTON1, {IDW_RTMP_URL_LINE_EDIT1, IDW_RTMP_AUDIO_DELAY_LINE_EDIT1}, true},
        {IDW_HTTP_ENABLE, {IDW_HTTP_NAME_LINEEDIT, IDW_HTTP_AUDIO_DELAY_LINE_EDIT}, true},
        {IDW_UDP_OR_RTP_ENABLE_BUTTON,
         {IDW_UDP_OR_RTP_COMBO_BOX, IDW_IP_LINEEDIT, IDW_PORT_LINEEDIT, IDW_UDP_OR_RTP_AUDIO_DELAY_LINE_EDIT},
         true},
        {IDW_ADD_LOGO_ENABLE_BUTTON, {IDW_LOGO_X_LINE_EDIT, IDW_LOGO_Y_LINE_EDIT}, false},
        {IDW_ERASURE_AREA_ENABLE_BUTTON,
         {IDW_ERASURE_AREA_X_LINE_EDIT, IDW_ERASURE_AREA_Y_LINE_EDIT, IDW_ERASURE_AREA_W_LINE_EDIT,
          IDW_ERASURE_AREA_H_LINE_EDIT},
         false},
    };
    // Each switch is clicked twice: the first click turns it on and the second turns it off,
    // matching bOn's order of true then false.
    for (const auto &group : aGroup) {
        for (const bool bOn : {true, false}) {
            Button(group.switchId)->click();
            EXPECT_EQ(bOn, Button(group.switchId)->isDefault()) << group.switchId;
            for (const WIDGET_STYLE_ID fieldId : group.vecField) {
                QWidget *pField = Widget<QWidget>(fieldId);
                EXPECT_EQ(bOn, pField->isEnabled()) << fieldId;
                EXPECT_EQ(bOn ? QColor(Qt::white) : QColor(Qt::black), TextColour(pField)) << fieldId;
                // The UDP/RTP combo box is not a line edit, so only the line edits of the groups
                // marked bFocus have their focus policy checked.
                if (group.bFocus && nullptr != qobject_cast<QLineEdit *>(pField)) {
                    EXPECT_EQ(bOn ? Qt::StrongFocus : Qt::NoFocus, pField->focusPolicy()) << fieldId;
                }
            }
        }
    }
    // The local address is shown, never edited.
    EXPECT_FALSE(Edit(IDW_HTTP_IP_LINEEDIT)->isEnabled());
    EXPECT_EQ(Qt::NoFocus, Edit(IDW_HTTP_IP_LINEEDIT)->focusPolicy());
}

TEST_F(SettingMenu, FieldsRefuseWhatNoNetworkTakesAsTheyAreTyped)
{
    m_pMenu->ShowMenu(0, false);
    // Turning the UDP/RTP switch on first enables its address, port and delay fields before they
    // are typed into.
    Button(IDW_UDP_OR_RTP_ENABLE_BUTTON)->click();
    struct {
        WIDGET_STYLE_ID fieldId;
        const char *pszTyped;
        const char *pszShown;
    } const aCase[] = {
        {IDW_IP_LINEEDIT, "192.168.1.20", "192.168.1.20"},
        {IDW_IP_LINEEDIT, "09.1.1.1", "0.1.1.1"},      // no leading zero
        {IDW_IP_LINEEDIT, "1..2.3.4", "1.2.3.4"},      // no empty octet
        {IDW_IP_LINEEDIT, "256.1.1.1", "25.1.1.1"},
        {IDW_PORT_LINEEDIT, "70000", "7000"},
        {IDW_PORT_LINEEDIT, "65535", "65535"},
        {IDW_UDP_OR_RTP_AUDIO_DELAY_LINE_EDIT, "90000", "900"},
        {IDW_UDP_OR_RTP_AUDIO_DELAY_LINE_EDIT, "-5", "5"},
    };
    // Type clears the field, so each case starts empty whatever the case before it left. For
    // "90000" the first three digits go in; each later "0" would make 9000 and is dropped, leaving
    // "900".
    for (const auto &c : aCase) {
        Type(Edit(c.fieldId), c.pszTyped);
        EXPECT_EQ(QString(c.pszShown), Edit(c.fieldId)->text()) << c.pszTyped;
    }
    // What a well-formed file holds is shown as stored.
    SetChannelKeys({{1, "udpRtpIp", "255.255.255.255"}, {1, "udpRtpPort", "65535"}});
    // Showing the menu again reloads the channel from the file just changed. That is why the
    // address and port at their upper bounds replace what was typed above.
    m_pMenu->ShowMenu(0, false);
    EXPECT_EQ(QString("255.255.255.255"), Edit(IDW_IP_LINEEDIT)->text());
    EXPECT_EQ(QString("65535"), Edit(IDW_PORT_LINEEDIT)->text());
}

TEST_F(SettingMenu, TakesFieldsBackAsTheRecordWants)
{
    SetChannelKeys({{1, "httpAudioDelay", "40"}, {2, "httpEnable", "1"}, {2, "httpUrlChannelName", "ch2"},
                    {3, "rtmpEnable1", "1"}, {3, "rtmpAddr1", "user:s3cret@host/live/three"}});
    // Channel 1 keeps HTTP off, channel 2 has it on, and channel 3 holds an RTMP address with a
    // user and password.
    m_pMenu->ShowMenu(0, false);
    // Switched off: trimmed, inner blanks made one; an emptied delay is 0.
    Edit(IDW_HTTP_NAME_LINEEDIT)->setText("  my \t  news ");
    Edit(IDW_HTTP_AUDIO_DELAY_LINE_EDIT)->clear();
    // Moving to index 1 shows channel 2, whose HTTP switch is on. The trimmed forms show in the
    // file only after Save.
    Combo(IDW_CHANNEL_COMBO_BOX)->setCurrentIndex(1);
    // Switched on: the blanks go as well.
    Edit(IDW_HTTP_NAME_LINEEDIT)->setText(" my  news ");
    Combo(IDW_CHANNEL_COMBO_BOX)->setCurrentIndex(2);
    // A stored password is never on the screen, and an untouched field keeps it.
    EXPECT_FALSE(Edit(IDW_RTMP_URL_LINE_EDIT1)->text().contains("s3cret"));
    // The saved names show both rules: with HTTP off, "  my \t  news " becomes "my news"; with it
    // on, " my  news " becomes "mynews".
    EXPECT_EQ(QString(), Save());
    EXPECT_EQ(QString("my news"), ChannelKey(1, "httpUrlChannelName"));
    EXPECT_EQ(QString("0"), ChannelKey(1, "httpAudioDelay"));
    EXPECT_EQ(QString("mynews"), ChannelKey(2, "httpUrlChannelName"));
    EXPECT_EQ(QString("user:s3cret@host/live/three"), ChannelKey(3, "rtmpAddr1"));
}

// One save case: the file before, the operator's edits on the shown channel,
// and the notice and the file after.
typedef struct tagSaveCase {
    // pszName labels the case in failure output through SCOPED_TRACE.
    const char *pszName;
    std::vector<CHANNEL_KEY> vecFile;
    // nShown is the combo index shown first, one less than the channel number used in vecFile and
    // in the notices.
    int nShown;
    // fnEdit stands for what the operator does on that channel before Save.
    std::function<void(SettingMenu *)> fnEdit;
    const char *pszNotice; // empty: accepted
    std::vector<CHANNEL_KEY> vecAfter; // what the file holds when accepted
} SAVE_CASE;

TEST_F(SettingMenu, SaveRefusesBrokenRulesAndWritesNothing)
{
    // TypeInto returns an edit that puts the whole text in at once with setText, unlike Type, so
    // Save meets text the keystroke validator never filtered.
    const auto TypeInto = [](WIDGET_STYLE_ID id, const char *pszText) {
        return [=](SettingMenu *pTest) { pTest->Edit(id)->setText(QString::fromUtf8(pszText)); };
    };
    // The switch starts off on a fresh channel, so one click turns it on before the field is
    // filled.
    const auto SwitchOnAndType = [](WIDGET_STYLE_ID switchId, WIDGET_STYLE_ID id, const char *pszText) {
        return [=](SettingMenu *pTest) {
            pTest->Button(switchId)->click();
            pTest->Edit(id)->setText(QString::fromUtf8(pszText));
        };
    };
    // Nothing is used where the rule broken is already in the file, on a channel other than the
    // one shown.
    const auto Nothing = [](SettingMenu *) {};
    // In the first case, index 2 is channel 3. Its URL typed with a trailing space equals channel
    // 1's once trimmed, so the notice names CH1 and CH3.
    const SAVE_CASE aCase[] = {
        {"rtmp same, typed with a trailing space",
         {{1, "rtmpEnable1", "1"}, {1, "rtmpAddr1", "host/live/a"}, {3, "rtmpEnable1", "1"}, {3, "rtmpAddr1", "host/live/b"}},
         2, TypeInto(IDW_RTMP_URL_LINE_EDIT1, "host/live/a "), "CH1 rtmp url is same with CH3!", {}},
        {"http name of spaces", {}, 3, SwitchOnAndType(IDW_HTTP_ENABLE, IDW_HTTP_NAME_LINEEDIT, "   "),
         "CH4 http name is null!", {}},
        {"udp same address, ports 5000 and 5001",
         {{2, "udpRtpEnable", "1"}, {2, "udpRtpIp", "239.1.1.9"}, {2, "udpRtpPort", "5000"},
          {6, "udpRtpEnable", "1"}, {6, "udpRtpIp", "239.1.1.9"}, {6, "udpRtpAddr", "0"}},
         5, TypeInto(IDW_PORT_LINEEDIT, "5001"), "",
         {{2, "udpRtpPort", "5000"}, {6, "udpRtpPort", "5001"}, {6, "udpRtpAddr", "0"}}},
        {"udp same address and port, one rtp",
         {{2, "udpRtpEnable", "1"}, {2, "udpRtpIp", "239.1.1.9"}, {2, "udpRtpPort", "5000"},
          {6, "udpRtpEnable", "1"}, {6, "udpRtpIp", "239.1.1.9"}, {6, "udpRtpAddr", "0"}},
         5, TypeInto(IDW_PORT_LINEEDIT, "5000"), "CH2 udp url same with CH6!", {}},
        {"erasure beyond the right edge", {}, 0,
         [](SettingMenu *pTest) {
             // An X of 1800 plus a width of 200 reaches 2000, past the 1920 edge. The notice
             // therefore quotes the area's 200 and 300 with the 1920 and 1080 picture.
             pTest->Button(IDW_ERASURE_AREA_ENABLE_BUTTON)->click();
             pTest->Edit(IDW_ERASURE_AREA_X_LINE_EDIT)->setText("1800");
             pTest->Edit(IDW_ERASURE_AREA_W_LINE_EDIT)->setText("200");
             pTest->Edit(IDW_ERASURE_AREA_H_LINE_EDIT)->setText("300");
         },
         "CH1 Invalid Erasure Area,\nValid value is (200,300,1920,1080)", {}},
        {"erasure of a channel not shown",
         {{8, "ErasureAreaEnable", "1"}, {8, "ErasureAreaX", "-100"}, {8, "ErasureAreaW", "100"},
          {8, "ErasureAreaH", "100"}},
         0, Nothing, "CH8 Invalid Erasure Area,\nValid value is (100,100,1920,1080)", {}},
        {"logo outside a 720p picture", {{4, "InputVideoFormat", "1"}}, 3,
         [](SettingMenu *pTest) {
             // Channel 4 stores input format 1, for which the notice allows X only up to 1279; an
             // X of 1500 lies beyond that.
             pTest->Button(IDW_ADD_LOGO_ENABLE_BUTTON)->click();
             pTest->Edit(IDW_LOGO_X_LINE_EDIT)->setText("1500");
         },
         "CH4 Invalid Logo Position,\nValid value is (0-1279,0-719)", {}},
        {"udp address of three octets", {}, 0,
         SwitchOnAndType(IDW_UDP_OR_RTP_ENABLE_BUTTON, IDW_IP_LINEEDIT, "192.168.1"),
         "CH1 udp ip must be an IPv4 address!", {}},
        {"udp port 0", {{1, "udpRtpEnable", "1"}}, 0, TypeInto(IDW_PORT_LINEEDIT, "0"),
         "CH1 udp port must be 1 to 65535!", {}},
        {"http name with a slash", {}, 1, SwitchOnAndType(IDW_HTTP_ENABLE, IDW_HTTP_NAME_LINEEDIT, "a/b"),
         "CH2 http name must be one path segment!", {}},
        {"rtmp address without a stream", {}, 1,
         SwitchOnAndType(IDW_RTMP_ENABLE_BUTTON1, IDW_RTMP_URL_LINE_EDIT1, "host/live"),
         "CH2 rtmp url must be host[:port]/app/stream!", {}},
        {"stored http delay beyond the packetiser's", {{3, "httpEnable", "1"}, {3, "httpAudioDelay", "9000"}}, 0,
         Nothing, "CH3 http audio delay must be 0 to 8000 ms!", {}},
        {"rtmp address with a blank, on and off",
         {{2, "rtmpAddr1", "host/li ve/b"}}, 0, SwitchOnAndType(IDW_RTMP_ENABLE_BUTTON1, IDW_RTMP_URL_LINE_EDIT1, "host/li ve/a"),
         "", {{1, "rtmpAddr1", "host/live/a"}, {2, "rtmpAddr1", "host/li ve/b"}}},
    };
    // TearDown and SetUp give each case a fresh working directory and menu, so no case sees
    // another's writes.
    for (const SAVE_CASE &c : aCase) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        SetChannelKeys(c.vecFile);
        // The file's bytes are kept so that a refused save can be shown to have written nothing at
        // all.
        const QByteArray abyBefore = ReadBytes(CHANNEL_FILE);
        m_pMenu->ShowMenu(c.nShown, false);
        c.fnEdit(this);
        EXPECT_EQ(QString(c.pszNotice), Save());
        // A non-empty notice means a refusal: the file is byte-for-byte unchanged, the menu never
        // hid, and it stays visible.
        if (*c.pszNotice) {
            EXPECT_EQ(abyBefore, ReadBytes(CHANNEL_FILE));
            EXPECT_TRUE(m_vecHidden.empty());
            EXPECT_TRUE(m_pMenu->isVisible());
        } else {
            // An accepted save hides the menu once with the shown index. Only the keys listed in
            // vecAfter are checked.
            EXPECT_EQ(std::vector<int>({c.nShown}), m_vecHidden);
            for (const CHANNEL_KEY &key : c.vecAfter)
                EXPECT_EQ(QString(key.pszValue), ChannelKey(key.nChannelNum, key.pszKey)) << key.pszKey;
        }
    }
}

TEST_F(SettingMenu, TheTransportStreamDelayBoundIsHeldBackInFull)
{
    // Its packet ring is too large for the stack.
    std::unique_ptr<CTSEncapsulator> pEncapsulator(new CTSEncapsulator());
    // The largest delay the transport-stream packetiser accepts must convert to fewer frames than
    // AUDIO_DELAY_FRAMES_MAX. Only then is that whole delay held back.
    ASSERT_TRUE(pEncapsulator->SetAudioDelay(static_cast<int>(TS_AUDIO_DELAY_MAX_MS)));
    EXPECT_LT(pEncapsulator->GetAudioDelayFrames(), AUDIO_DELAY_FRAMES_MAX);
}

TEST_F(SettingMenu, EncodeModeListFollowsTheActiveCodecsAndShowsTheStoredMode)
{
    // The list order CBR, IBR, StatMUX matches stored modes 0, 1 and 2. Without StatMUX, a stored
    // 2 falls to IBR at index 1, as the fourth case shows.
    struct {
        const char *pszStoredMode;
        bool bTSOutput;
        bool bH265;
        QStringList listItem;
        int nIndex;
    } const aCase[] = {
        {"0", true, false, {"CBR", "IBR", "StatMUX"}, 0},
        // A card without the transport-stream output shows the stored mode too.
        {"1", false, false, {"CBR", "IBR", "StatMUX"}, 1},
        {"2", true, false, {"CBR", "IBR", "StatMUX"}, 2},
        {"2", true, true, {"CBR", "IBR"}, 1},
        {"0", false, true, {"CBR", "IBR"}, 0},
    };
    for (const auto &c : aCase) {
        // Each case stores the mode and sets the card flag before ShowMenu, which reads both along
        // with its H.265 argument.
        SetGlobalKey("EncodeMode", c.pszStoredMode);
        g_bIsSupportTSOutput = c.bTSOutput;
        m_pMenu->ShowMenu(0, c.bH265);
        EXPECT_EQ(c.listItem, Items(Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX))) << c.pszStoredMode << c.bH265;
        EXPECT_EQ(c.nIndex, Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->currentIndex()) << c.pszStoredMode;
    }

    // The first opening on such a card: an unchanged save keeps the stored
    // IBR and writes no global file.
    g_bIsSupportTSOutput = false;
    SetGlobalKey("EncodeMode", "1");
    // A new menu object makes this its first opening, after the cases above have used the old one.
    m_pMenu.reset(new CSettingMenu(nullptr));
    m_pMenu->ShowMenu(0, false);
    // Saves replace a file, so an inode unchanged across the save shows that the global file was
    // not written.
    const ino_t nGlobalInode = Inode(GLOBAL_FILE);
    EXPECT_EQ(QString(), Save());
    EXPECT_EQ(QString("1"), GlobalKey("EncodeMode"));
    EXPECT_EQ(nGlobalInode, Inode(GLOBAL_FILE));
}

TEST_F(SettingMenu, SwitchingTheOnlyH265OutputOffOffersStatMux)
{
    // Channel 3, shown as index 2, has RTMP on with codec 1, and ShowMenu is told H.265 is in use,
    // so StatMUX is not offered.
    SetChannelKeys({{3, "rtmpEnable1", "1"}, {3, "rtmpAddr1", "host/live/3"}, {3, "codec", "1"}});
    m_pMenu->ShowMenu(2, true);
    QComboBox *pMode = Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX);
    EXPECT_EQ(QStringList({"CBR", "IBR"}), Items(pMode));
    pMode->setCurrentIndex(1);
    // Turning channel 3's RTMP off leaves no enabled output on H.265, and StatMUX comes back as
    // the third entry.
    Button(IDW_RTMP_ENABLE_BUTTON1)->click();
    EXPECT_EQ(QStringList({"CBR", "IBR", "StatMUX"}), Items(pMode));
    // The operator's choice stays while the list changes.
    EXPECT_EQ(1, pMode->currentIndex());
    pMode->setCurrentIndex(2);
    // H.265 on another channel with an output: StatMUX goes, the choice falls back to IBR.
    Combo(IDW_CHANNEL_COMBO_BOX)->setCurrentIndex(0);
    // The codec combo's index equals the codec value, so index 1 is H.265 on channel 1. StatMUX
    // stays until that channel also has an output switched on.
    Combo(IDW_CODEC_COMBO_BOX)->setCurrentIndex(1);
    EXPECT_EQ(3, pMode->count()); // no output of the channel is on yet
    Button(IDW_UDP_OR_RTP_ENABLE_BUTTON)->click();
    EXPECT_EQ(QStringList({"CBR", "IBR"}), Items(pMode));
    // With StatMUX gone, the chosen index 2 no longer exists and the selection falls back to IBR
    // at index 1.
    EXPECT_EQ(1, pMode->currentIndex());
}

TEST_F(SettingMenu, CodecOrModeChangeRegeneratesTheEncoderParameters)
{
    // The three templates differ in channel 3's rate-control method. Reading that one entry of the
    // encoder parameter file therefore tells which template it came from.
    ASSERT_TRUE(ChangedEncoderMethod(0));
    const QString strCbr = RateControl("config/encoder_parameter_config_h264_cbr.xml", 3);
    const QString strIbr = RateControl("config/encoder_parameter_config_h264_ibr.xml", 3);
    const QString strH265 = RateControl("config/encoder_parameter_config_h265.xml", 3);
    ASSERT_NE(strCbr, strIbr);
    ASSERT_NE(strCbr, strH265);

    // Nothing of the two changed: not regenerated.
    ino_t nInode = Inode(ENCODER_PAR_FILE);
    // Only an audio delay changes here, which touches neither codec nor mode.
    m_pMenu->ShowMenu(2, false);
    Edit(IDW_RTMP_AUDIO_DELAY_LINE_EDIT1)->setText("60");
    EXPECT_EQ(QString(), Save());
    EXPECT_EQ(nInode, Inode(ENCODER_PAR_FILE));

    // Only a codec: regenerated with the stored mode.
    m_pMenu->ShowMenu(2, false);
    // A codec change alone regenerates the file from the H.265 template and leaves the stored
    // EncodeMode at "0".
    Combo(IDW_CODEC_COMBO_BOX)->setCurrentIndex(H265);
    EXPECT_EQ(QString(), Save());
    EXPECT_NE(nInode, Inode(ENCODER_PAR_FILE));
    EXPECT_EQ(strH265, RateControl(ENCODER_PAR_FILE, 3));
    EXPECT_EQ(QString("0"), GlobalKey("EncodeMode"));

    // The mode: stored, and regenerated with it.
    m_pMenu->ShowMenu(2, false);
    // Setting the codec back to H.264 with IBR stores mode 1 and regenerates from the H.264 IBR
    // template.
    Combo(IDW_CODEC_COMBO_BOX)->setCurrentIndex(H264);
    Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->setCurrentIndex(1);
    EXPECT_EQ(QString(), Save());
    EXPECT_EQ(QString("1"), GlobalKey("EncodeMode"));
    EXPECT_EQ(strIbr, RateControl(ENCODER_PAR_FILE, 3));
    // Each of the three accepted saves hid the menu once with index 2.
    EXPECT_EQ((std::vector<int>{2, 2, 2}), m_vecHidden);
}

TEST_F(SettingMenu, FailedRegenerationKeepsTheOldFileAndIsOwed)
{
    ASSERT_TRUE(ChangedEncoderMethod(0));
    const QByteArray abyOld = ReadBytes(ENCODER_PAR_FILE);
    ino_t nInode = Inode(ENCODER_PAR_FILE);
    struct {
        const char *pszName;
        std::function<void()> fnBreak;
        std::function<void()> fnMend;
    } const aCase[] = {
        {"a template missing", [] { ASSERT_TRUE(QFile::rename("config/encoder_parameter_config_h264_ibr.xml", "ibr.xml")); },
         [] { ASSERT_TRUE(QFile::rename("ibr.xml", "config/encoder_parameter_config_h264_ibr.xml")); }},
        {"the file not writable", [] { BlockFile(ENCODER_PAR_FILE); }, [] { UnblockFile(ENCODER_PAR_FILE); }},
    };
    // nMode alternates, 1 for the first case and 0 for the second, so each save changes the stored
    // mode and asks for regeneration.
    int nMode = 0;
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        c.fnBreak();
        nMode = 1 - nMode;
        m_pMenu->ShowMenu(0, false);
        Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->setCurrentIndex(nMode);
        // The channel and global settings are saved and the menu hides. Only the regeneration
        // fails, and that notice says so.
        EXPECT_EQ(QString("Saved, but the encoder parameters were not regenerated!"), Save());
        EXPECT_EQ(QString::number(nMode), GlobalKey("EncodeMode"));
        EXPECT_FALSE(m_vecHidden.empty());
        c.fnMend();
        // After the failure the old encoder parameter file is intact, both in its bytes and in its
        // inode.
        EXPECT_EQ(abyOld, ReadBytes(ENCODER_PAR_FILE));
        EXPECT_EQ(nInode, Inode(ENCODER_PAR_FILE));
        // Mended: the next save regenerates although nothing changed since.
        m_pMenu->ShowMenu(0, false);
        // Nothing changed since the failed save, yet this save regenerates because the failed
        // regeneration is still owed. The new inode becomes the baseline for the next case.
        EXPECT_EQ(QString(), Save());
        EXPECT_NE(nInode, Inode(ENCODER_PAR_FILE));
        ASSERT_TRUE(ChangedEncoderMethod(0));
        nInode = Inode(ENCODER_PAR_FILE);
    }
}

// A save that cannot be written says why, keeps the menu open with every
// edit, and leaves the files agreeing with one another: what is not written
// is nowhere, and channel records written with a new codec have the encoder
// parameters regenerated for the mode the global file still holds.
TEST_F(SettingMenu, AStoreThatCannotBeWrittenKeepsTheMenuOpenAndTheFilesInAgreement)
{
    const char *pszCbr = "config/encoder_parameter_config_h264_cbr.xml";
    const char *pszIbr = "config/encoder_parameter_config_h264_ibr.xml";
    const char *pszH265 = "config/encoder_parameter_config_h265.xml";
    // Channel 1 tells the CBR and H.265 templates apart, and channel 2 the CBR and IBR ones. The
    // checks below rely on both differences.
    ASSERT_NE(RateControl(pszCbr, 1), RateControl(pszH265, 1));
    ASSERT_NE(RateControl(pszCbr, 2), RateControl(pszIbr, 2));
    // The stored quality must differ from the "6" that MOBILE is written as, so a written record
    // can be told from an unwritten one.
    const QString strQuality = ChannelKey(1, "quality");
    ASSERT_NE(QString("6"), strQuality);
    struct {
        const char *pszFile;
        const char *pszAlsoBlocked; // or null
        const char *pszNotice;
        bool bChannelWritten;    // the channel records reached their file
        bool bEncoderParWritten; // and the encoder parameters theirs
    } const aCase[] = {
        {CHANNEL_FILE, nullptr,
         "Nothing was saved: the channel settings cannot be written!\nits copy " CHANNEL_FILE
         ".changed cannot be made: Operation not permitted.",
         false, false},
        // The channel records are on disk (and on the tiles): the notice says
        // so.
        {GLOBAL_FILE, nullptr,
         "Channel settings saved. Encode mode not saved: the global file cannot be written!\nits copy " GLOBAL_FILE
         ".changed cannot be made: Operation not permitted.",
         true, true},
        {GLOBAL_FILE, ENCODER_PAR_FILE,
         "Channel settings saved; encode mode and encoder parameters not written!\nits copy " GLOBAL_FILE
         ".changed cannot be made: Operation not permitted.",
         true, false},
    };
    // Each case starts from regenerated encoder parameters and keeps the three files' bytes for
    // comparison after the failed save.
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszFile);
        ASSERT_TRUE(ChangedEncoderMethod(0));
        const QByteArray abyChannel = ReadBytes(CHANNEL_FILE);
        const QByteArray abyGlobal = ReadBytes(GLOBAL_FILE);
        const QByteArray abyEncoderPar = ReadBytes(ENCODER_PAR_FILE);
        // Another user keeps both stores alive across the save.
        CParseChannelSettingConfig *pChannels = CParseChannelSettingConfig::NewInstance();
        CParseGlobalSettingConfig *pGlobal = CParseGlobalSettingConfig::NewInstance();
        BlockFile(c.pszFile);
        if (nullptr != c.pszAlsoBlocked)
            BlockFile(c.pszAlsoBlocked);
        // Clearing m_vecHidden lets this case see whether its own failed save hid the menu.
        m_vecHidden.clear();
        m_pMenu->ShowMenu(0, false);
        // The edits change quality, codec and mode on channel 1, touching all three files.
        Combo(IDW_QUALITY_COMBO_BOX)->setCurrentIndex(MOBILE);
        Combo(IDW_CODEC_COMBO_BOX)->setCurrentIndex(H265);
        Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->setCurrentIndex(1);
        EXPECT_EQ(QString(c.pszNotice), Save());
        EXPECT_TRUE(m_vecHidden.empty());
        EXPECT_TRUE(m_pMenu->isVisible());
        // The failed save keeps every edit on the screen, so the same Save can be repeated once
        // the file is writable.
        EXPECT_EQ(MOBILE, Combo(IDW_QUALITY_COMBO_BOX)->currentIndex());
        EXPECT_EQ(H265, Combo(IDW_CODEC_COMBO_BOX)->currentIndex());
        EXPECT_EQ(1, Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->currentIndex());
        // What the stores hand out is what their files hold.
        GLOBAL_SETTING_INFO global;
        // The stores kept alive across the save must hand out what their files hold. The mode is 0
        // in every case, because the global file is never written here.
        ASSERT_TRUE(pGlobal->GetGlobalSettingInfo(&global));
        EXPECT_EQ(0, global.nEncodeMode);
        tagChannelSettingInfo info;
        ASSERT_TRUE(pChannels->GetChannelSettingInfo(1, &info, true));
        EXPECT_EQ(c.bChannelWritten, MOBILE == info.enuQuality);
        EXPECT_EQ(c.bChannelWritten, H265 == info.enuCodec);
        CParseGlobalSettingConfig::DestoryInstance();
        CParseChannelSettingConfig::DestoryInstance();
        UnblockFile(c.pszFile);
        if (nullptr != c.pszAlsoBlocked)
            UnblockFile(c.pszAlsoBlocked);

        // Whatever else was written, the global file keeps its bytes in every case.
        EXPECT_EQ(abyGlobal, ReadBytes(GLOBAL_FILE));
        if (c.bChannelWritten) {
            EXPECT_EQ(QString("6"), ChannelKey(1, "quality"));
            EXPECT_EQ(QString("1"), ChannelKey(1, "codec"));
        } else {
            EXPECT_EQ(abyChannel, ReadBytes(CHANNEL_FILE));
        }
        if (c.bEncoderParWritten) {
            // The encoder parameters follow the written codec under the mode
            // still stored, so that a Cancel now leaves no file disagreeing.
            EXPECT_EQ(RateControl(pszH265, 1), RateControl(ENCODER_PAR_FILE, 1));
            EXPECT_EQ(RateControl(pszCbr, 2), RateControl(ENCODER_PAR_FILE, 2));
        } else {
            EXPECT_EQ(abyEncoderPar, ReadBytes(ENCODER_PAR_FILE));
        }

        // Mended, the same edits save.
        EXPECT_EQ(QString(), Save());
        EXPECT_EQ(std::vector<int>({0}), m_vecHidden);
        EXPECT_EQ(QString("6"), ChannelKey(1, "quality"));
        EXPECT_EQ(QString("1"), ChannelKey(1, "codec"));
        EXPECT_EQ(QString("1"), GlobalKey("EncodeMode"));
        EXPECT_EQ(RateControl(pszH265, 1), RateControl(ENCODER_PAR_FILE, 1));
        EXPECT_EQ(RateControl(pszIbr, 2), RateControl(ENCODER_PAR_FILE, 2));
        // Restoring mode 0 and channel 1's quality and codec returns the files to the state the
        // next case starts from.
        SetGlobalKey("EncodeMode", "0");
        SetChannelKeys({{1, "quality", strQuality.toLatin1().constData()}, {1, "codec", "0"}});
    }
}

// A save refused because every name for a kept copy of its file is taken
// says which copies to clear; once they are, the same edits save.
TEST_F(SettingMenu, ASaveRefusedForWantOfAKeptCopyNameSaysWhatToClear)
{
    struct {
        const char *pszFile;
        const char *pszNotice;
    } const aCase[] = {
        {CHANNEL_FILE, "Nothing was saved: the channel settings cannot be written!"},
        {GLOBAL_FILE, "Channel settings saved. Encode mode not saved: the global file cannot be written!"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszFile);
        ASSERT_TRUE(ChangedEncoderMethod(0));
        // Another user keeps both stores alive: they know the files as they
        // were before the hand edit.
        ASSERT_NE(nullptr, CParseChannelSettingConfig::NewInstance());
        ASSERT_NE(nullptr, CParseGlobalSettingConfig::NewInstance());
        // Every kept-copy name of this file is taken, so the save cannot make a copy of it. The
        // notice ends with the line naming those copies.
        TakeEveryKeptCopyName(c.pszFile);
        m_vecHidden.clear();
        m_pMenu->ShowMenu(0, false);
        Combo(IDW_CODEC_COMBO_BOX)->setCurrentIndex(H265);
        Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->setCurrentIndex(1);
        EXPECT_EQ(QString(c.pszNotice) + KeptCopiesTakenLine(c.pszFile), Save());
        EXPECT_TRUE(m_vecHidden.empty());

        // Once the copies are cleared, the same edits still on the screen save in full.
        ClearKeptCopies(c.pszFile);
        EXPECT_EQ(QString(), Save());
        EXPECT_EQ(std::vector<int>({0}), m_vecHidden);
        EXPECT_EQ(QString("1"), GlobalKey("EncodeMode"));
        EXPECT_EQ(QString("1"), ChannelKey(1, "codec"));
        CParseGlobalSettingConfig::DestoryInstance();
        CParseChannelSettingConfig::DestoryInstance();
        // The accepted save left the kept copy numbered 1. Removing it, and asserting that it
        // existed, clears the directory for the next case.
        ASSERT_TRUE(QFile::remove(KeptCopyName(c.pszFile, 1)));
        SetGlobalKey("EncodeMode", "0");
        SetChannelKeys({{1, "codec", "0"}});
    }
}

TEST_F(SettingMenu, CancelWritesNothingAndReopeningShowsTheStore)
{
    ASSERT_TRUE(ChangedEncoderMethod(0));
    // The inodes of all three files are compared after Cancel, since any write would replace a
    // file.
    const ino_t anInode[] = {Inode(CHANNEL_FILE), Inode(GLOBAL_FILE), Inode(ENCODER_PAR_FILE)};
    m_pMenu->ShowMenu(1, false);
    Combo(IDW_CODEC_COMBO_BOX)->setCurrentIndex(H265);
    Button(IDW_HTTP_ENABLE)->click();
    Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->setCurrentIndex(1);
    // Cancel shows no notice and hides the menu with the shown index 1.
    EXPECT_EQ(QString(), ClickForNotice(Button(IDW_CANCEL_BUTTON)));
    EXPECT_EQ(std::vector<int>({1}), m_vecHidden);
    const ino_t anAfter[] = {Inode(CHANNEL_FILE), Inode(GLOBAL_FILE), Inode(ENCODER_PAR_FILE)};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(anInode[i], anAfter[i]) << i;
    // Reopening reads the store again, so the codec, HTTP switch and mode changed before Cancel
    // are all back to their stored values.
    m_pMenu->ShowMenu(1, false);
    EXPECT_EQ(H264, Combo(IDW_CODEC_COMBO_BOX)->currentIndex());
    EXPECT_FALSE(Button(IDW_HTTP_ENABLE)->isDefault());
    EXPECT_EQ(0, Combo(IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX)->currentIndex());
}

} // namespace
