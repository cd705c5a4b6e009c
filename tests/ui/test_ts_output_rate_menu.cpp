// The transport-stream output menu as the operator uses it: what an opening
// shows, the field states for an output on or off and a typed or fixed
// rate, the typed rate kept per modulation, the channel kept across
// openings, the name field's byte limit, what a save writes and signals,
// what a refused save tells, what a save that cannot be written tells and
// keeps, and values saved elsewhere while the menu holds the global store.
#include "panel_test_support.h"

#include "blocked_file.h"
#include "kept_copies.h"

#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"
#include "ui/message_box.h"
#include "ui/setting_ts_output_rate_menu.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Both paths are macros rather than constants so they can be pasted into string literals, as the
// unwritable-file notices do with "its copy " CHANNEL_FILE ".changed".
#define GLOBAL_FILE "config/global_setting_config.xml"
#define CHANNEL_FILE "config/channel_setting_config.xml"

// Builds one record per video device, numbered from 1, with the number pair first and the name
// pair second; for device 3 that is {num "3", channelName "Service 3"}. ServiceNames and the
// name-length test index the name as element 1, so the order matters.
QVector<SETTING_ELEMENTS> NamedChannels()
{
    QVector<SETTING_ELEMENTS> channels;
    for (int i = 1; i <= VIDEO_DEVICE_NUM; ++i)
        channels.append({{"num", QString::number(i)}, {"channelName", QStringLiteral("Service %1").arg(i)}});
    return channels;
}

// Keeps only the names, in device order, so index 0 holds "Service 1"; it reads the second pair of
// each record as NamedChannels lays it out.
QStringList ServiceNames()
{
    QStringList listNames;
    for (const SETTING_ELEMENTS &channel : NamedChannels())
        listNames.append(channel[1].second);
    return listNames;
}

// The helpers are public: the case tables' steps use them.
class TSOutputRateMenu : public CSettingsTest
{
public:
    // Each test starts with the default channel file, so a menu opens on "Service 1" for CH 1
    // unless the test rewrites or removes the file.
    void SetUp() override
    {
        CSettingsTest::SetUp();
        WriteChannelFile(NamedChannels());
    }

    // The menu is destroyed before the base teardown runs, so it never outlives the fixture's
    // cleanup.
    void TearDown() override
    {
        m_pMenu.reset();
        CSettingsTest::TearDown();
    }

    // A new menu over the given global settings, opened.
    void Open(const SETTING_ELEMENTS &global)
    {
        // Any earlier menu is dropped before the global file is rewritten, and the new menu is
        // built only after, so each case opens over exactly the settings it wrote.
        m_pMenu.reset();
        WriteGlobalFile(global);
        m_pMenu.reset(new CSettingTSOutputRateMenu(nullptr));
        m_pMenu->ShowMenu();
    }

    // Each lookup searches the current menu anew, so these helpers stay valid after Open has
    // replaced the menu.
    QComboBox *QAMCombo() { return FindById<QComboBox>(m_pMenu.get(), IDW_QAM_COMBO_BOX); }
    QComboBox *ChannelCombo() { return FindById<QComboBox>(m_pMenu.get(), IDW_TS_CHANNEL_COMBO_BOX); }
    QLineEdit *RateField() { return FindById<QLineEdit>(m_pMenu.get(), IDW_TS_OUTPUT_RATE_LINE_EDIT); }
    QLineEdit *NameField() { return FindById<QLineEdit>(m_pMenu.get(), IDW_CHANNEL_NAME_LINEEDIT); }
    QPushButton *Button(int nId) { return FindById<QPushButton>(m_pMenu.get(), nId); }

    // Clearing first makes the typed text replace the old value instead of adding to it;
    // expectations such as "-2x0" leaving "20" depend on the keys passing through the field's own
    // checks.
    void Retype(QLineEdit *pField, const QString &strText)
    {
        pField->clear();
        TypeText(pField, strText);
    }

    // Clicks Save and reads the notice it shows, if any, closing it at once.
    QString SaveAndReadNotice(Qt::Alignment *pAlignment = nullptr)
    {
        // Returns an empty string when Save shows no notice; when a box is filled in, its text is
        // taken, and its alignment too if asked for.
        QString strNotice;
        // The timer starts before the click so that it can catch a modal notice still open inside
        // click(); every 5 ms it looks for the active modal box.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            CMessageBox *pBox = qobject_cast<CMessageBox *>(QApplication::activeModalWidget());
            // A box with no content yet is skipped; polling continues until one with content
            // appears.
            if (nullptr == pBox || nullptr == pBox->GetContent())
                return;
            strNotice = pBox->GetContent()->text();
            if (nullptr != pAlignment)
                *pAlignment = pBox->GetContent()->alignment();
            // The notice must belong to the menu.
            EXPECT_EQ(pBox->parentWidget(), m_pMenu.get());
            // Stopping before closing keeps the same box from being read a second time.
            poll.stop();
            pBox->close();
        });
        poll.start();
        Button(IDW_QAM_SAVE_BUTTON)->click();
        return strNotice;
    }

    std::unique_ptr<CSettingTSOutputRateMenu> m_pMenu;
};

// The tests expect white text on enabled fields and black on disabled ones.
const QColor WHITE(Qt::white);
const QColor BLACK(Qt::black);

// FOCUS_ANY means the case does not check focus; the other two name the field that must have it.
enum FOCUS : int { FOCUS_ANY, FOCUS_RATE, FOCUS_NAME };

// Expected field states: bEnable is the output switch, which the modulation combo, channel combo
// and name field follow; pszRate is the rate text shown; bRateEditable says whether the rate field
// is enabled.
typedef struct tagFieldStates {
    bool bEnable;
    const char *pszRate;
    bool bRateEditable;
    FOCUS enuFocus;
} FIELD_STATES;

TEST_F(TSOutputRateMenu, OpeningShowsTheStoredSettingsInTheirFieldStates)
{
    // A stored QAMIndex selects a modulation with a fixed rate, e.g. "6" opens on QAM_64 showing
    // 38.014705 with the rate field disabled. With no QAMIndex the menu opens on QPSK_8PSK and
    // shows its typed value. A typed 0 or text that is no rate shows an empty field. An index the
    // list lacks leaves the combo at -1.
    const struct {
        const char *pszCase;
        SETTING_ELEMENTS global;
        int nQAMIndex;
        FIELD_STATES states;
    } aCases[] = {
        {"QAM64 on", {{"TSOutputEnable", "1"}, {"QAMIndex", "6"}}, QAM_64, {true, "38.014705", false, FOCUS_NAME}},
        {"typed rate on", {{"TSOutputEnable", "1"}, {"QPSK8PSKValue", "20"}}, QPSK_8PSK, {true, "20", true, FOCUS_RATE}},
        {"typed 0 shows nothing", {{"TSOutputEnable", "1"}, {"QAMIndex", "1"}, {"OFDMValue", "0"}}, OFDM,
         {true, "", true, FOCUS_RATE}},
        {"typed text that is no rate", {{"TSOutputEnable", "1"}, {"QAMIndex", "2"}, {"QAMUserSettingValue", "fast"}},
         USER_SETTING, {true, "", true, FOCUS_RATE}},
        {"typed rate off", {{"TSOutputEnable", "0"}, {"QPSK8PSKValue", "20"}}, QPSK_8PSK, {false, "20", false, FOCUS_ANY}},
        {"QAM256 off", {{"TSOutputEnable", "0"}, {"QAMIndex", "8"}}, QAM_256, {false, "50.686274", false, FOCUS_ANY}},
        // A modulation the list does not have: none is chosen, no rate shown.
        {"unknown modulation", {{"TSOutputEnable", "1"}, {"QAMIndex", "42"}}, -1, {true, "", false, FOCUS_NAME}},
    };
    // Each case opens a fresh menu over its own global file.
    for (const auto &testCase : aCases) {
        SCOPED_TRACE(testCase.pszCase);
        Open(testCase.global);
        ASSERT_TRUE(m_pMenu->isVisible());
        EXPECT_EQ(QAMCombo()->currentIndex(), testCase.nQAMIndex);
        const FIELD_STATES &states = testCase.states;
        EXPECT_EQ(RateField()->text(), QString::fromLatin1(states.pszRate));
        // Expected text colour of the three fields that follow the switch.
        const QColor on = states.bEnable ? WHITE : BLACK;
        // The switch shows "on" as the default button.
        EXPECT_EQ(Button(IDW_TS_OUTPUT_ENABLE_BUTTON)->isDefault(), states.bEnable);
        for (QWidget *pWidget : {static_cast<QWidget *>(QAMCombo()), static_cast<QWidget *>(ChannelCombo()),
                                 static_cast<QWidget *>(NameField())}) {
            EXPECT_EQ(pWidget->isEnabled(), states.bEnable) << GetWidgetStyleId(pWidget);
            EXPECT_EQ(RoleColour(pWidget, QPalette::Text), on) << GetWidgetStyleId(pWidget);
        }
        // When the output is off, the name field also refuses focus.
        EXPECT_EQ(NameField()->focusPolicy(), states.bEnable ? Qt::StrongFocus : Qt::NoFocus);
        // The rate field is editable only for a typed-rate modulation with the output on; a fixed
        // rate is never editable.
        EXPECT_EQ(RateField()->isEnabled(), states.bRateEditable);
        EXPECT_EQ(RoleColour(RateField(), QPalette::Text), states.bRateEditable ? WHITE : BLACK);
        if (FOCUS_RATE == states.enuFocus) {
            EXPECT_EQ(m_pMenu->focusWidget(), RateField());
        }
        if (FOCUS_NAME == states.enuFocus) {
            EXPECT_EQ(m_pMenu->focusWidget(), NameField());
        }
        // A new menu always starts on CH 1.
        EXPECT_EQ(ChannelCombo()->currentText(), QStringLiteral("CH 1"));
        EXPECT_EQ(NameField()->text(), QStringLiteral("Service 1"));
    }
}

TEST_F(TSOutputRateMenu, EnableSwitchTogglesTheFields)
{
    // Opens off on the modulation stored as "4", QAM16, whose fixed rate is 25.343137; the clicks
    // then turn it on, off and on.
    Open({{"TSOutputEnable", "0"}, {"QAMIndex", "4"}});
    QPushButton *pSwitch = Button(IDW_TS_OUTPUT_ENABLE_BUTTON);
    for (bool bEnable : {true, false, true}) {
        pSwitch->click();
        EXPECT_EQ(pSwitch->isDefault(), bEnable);
        EXPECT_EQ(QAMCombo()->isEnabled(), bEnable);
        EXPECT_EQ(NameField()->isEnabled(), bEnable);
        EXPECT_EQ(RoleColour(NameField(), QPalette::Text), bEnable ? WHITE : BLACK);
        // QAM16's rate is fixed: never editable.
        EXPECT_FALSE(RateField()->isEnabled());
        EXPECT_EQ(RateField()->text(), QStringLiteral("25.343137"));
    }
    // With the rate fixed and the output ending on, focus rests on the name field.
    EXPECT_EQ(m_pMenu->focusWidget(), NameField());
}

TEST_F(TSOutputRateMenu, TypedRateIsKeptPerModulationUntilCancel)
{
    // QPSK_8PSK opens showing 12; OFDM has 7.5 stored. Typing "-2x0" keeps only "20", which
    // replaces 12 in the field.
    Open({{"TSOutputEnable", "1"}, {"QPSK8PSKValue", "12"}, {"OFDMValue", "7.5"}});
    QComboBox *pQAM = QAMCombo();
    // Letters and signs are refused by the rate field.
    Retype(RateField(), QStringLiteral("-2x0"));
    EXPECT_EQ(RateField()->text(), QStringLiteral("20"));

    // Each step switches modulation and checks what is shown. Typed values are kept per
    // modulation: OFDM changes from 7.5 to a typed 30 and shows 30 when chosen again, QPSK_8PSK
    // keeps its 20 because the typed 0 is dropped, and USER_SETTING has nothing stored, so it
    // shows empty.
    const struct {
        int nQAMIndex;
        const char *pszShown;
        bool bEditable;
        const char *pszType; // typed after switching, or null
    } aSteps[] = {
        {OFDM, "7.5", true, "30"},
        {QAM_16, "25.343137", false, nullptr},
        {QPSK_8PSK, "20", true, "0"}, // a typed 0 is not kept
        {USER_SETTING, "", true, nullptr},
        {QPSK_8PSK, "20", true, nullptr},
        {OFDM, "30", true, nullptr},
    };
    for (const auto &step : aSteps) {
        SCOPED_TRACE(pQAM->itemText(step.nQAMIndex).toStdString());
        pQAM->setCurrentIndex(step.nQAMIndex);
        EXPECT_EQ(RateField()->text(), QString::fromLatin1(step.pszShown));
        EXPECT_EQ(RateField()->isEnabled(), step.bEditable);
        if (nullptr != step.pszType)
            Retype(RateField(), QString::fromLatin1(step.pszType));
    }

    // Cancel closes without saving: the file still holds 12.
    Button(IDW_QAM_CANCEL_BUTTON)->click();
    EXPECT_FALSE(m_pMenu->isVisible());
    EXPECT_EQ(FileElement(GLOBAL_FILE, "QPSK8PSKValue"), QStringLiteral("12"));
    // Reopening the same menu object restores the stored modulation and rates and discards the
    // values typed before the cancel.
    m_pMenu->ShowMenu();
    EXPECT_EQ(pQAM->currentIndex(), QPSK_8PSK);
    EXPECT_EQ(RateField()->text(), QStringLiteral("12"));
    pQAM->setCurrentIndex(OFDM);
    EXPECT_EQ(RateField()->text(), QStringLiteral("7.5"));
}

TEST_F(TSOutputRateMenu, ChannelShownIsKeptAcrossOpeningsAndEditsAcrossChannels)
{
    // Index 2 is CH 3; choosing it shows that channel's name and puts focus there.
    Open({{"TSOutputEnable", "1"}, {"QAMIndex", "6"}});
    ChannelCombo()->setCurrentIndex(2);
    EXPECT_EQ(NameField()->text(), QStringLiteral("Service 3"));
    EXPECT_EQ(m_pMenu->focusWidget(), NameField());
    // Edits are kept per channel while the menu is open: CH 3's edit comes back after a visit to
    // CH 1.
    Retype(NameField(), QStringLiteral("Edited 3"));
    ChannelCombo()->setCurrentIndex(0);
    EXPECT_EQ(NameField()->text(), QStringLiteral("Service 1"));
    ChannelCombo()->setCurrentIndex(2);
    EXPECT_EQ(NameField()->text(), QStringLiteral("Edited 3"));

    // After Cancel, reopening stays on CH 3 but drops the edit, and the file still holds the old
    // name.
    Button(IDW_QAM_CANCEL_BUTTON)->click();
    m_pMenu->ShowMenu();
    EXPECT_EQ(ChannelCombo()->currentIndex(), 2);
    EXPECT_EQ(NameField()->text(), QStringLiteral("Service 3"));
    EXPECT_EQ(FileElement(CHANNEL_FILE, "channelName", 3), QStringLiteral("Service 3"));
}

TEST_F(TSOutputRateMenu, NameFieldTakesNoMoreBytesThanTheSDTCarries)
{
    QVector<SETTING_ELEMENTS> channels = NamedChannels();
    // U+00E9 takes two bytes in UTF-8, so CH 2's stored name is 120 bytes, above the 115-byte
    // limit the field advertises.
    channels[1][1].second = QString(60, QChar(0x00e9)); // 120 bytes stored
    WriteChannelFile(channels);
    Open({{"TSOutputEnable", "1"}, {"QAMIndex", "6"}});
    QLineEdit *pName = NameField();
    EXPECT_TRUE(pName->placeholderText().contains(QStringLiteral("115 bytes")));
    EXPECT_TRUE(pName->toolTip().contains(QStringLiteral("115 bytes")));

    const QString strTwoByte57 = QString(57, QChar(0x00e9));
    // Fifty-seven two-byte characters make 114 bytes; the 58th would make 116 and is refused.
    // After that, "a" fits exactly at 115 bytes and "b" is refused.
    Retype(pName, strTwoByte57 + QChar(0x00e9)); // the 58th character would make 116 bytes
    EXPECT_EQ(pName->text(), strTwoByte57);
    TypeText(pName, QStringLiteral("ab"));
    EXPECT_EQ(pName->text(), strTwoByte57 + "a");
    EXPECT_EQ(pName->text().toUtf8().size(), 115);

    // A longer name from the file is offered as the SDT carries it.
    ChannelCombo()->setCurrentIndex(1);
    // The stored 120-byte name is shown cut to the 57 characters that fit within 115 bytes.
    EXPECT_EQ(pName->text(), strTwoByte57);
}

TEST_F(TSOutputRateMenu, ValidSaveWritesTheChangesAndSignalsOnlyAnEnableChange)
{
    // The two sets differ only in the switch; EncodeMode is included so that the test can see
    // whether a save keeps settings the menu does not edit.
    const SETTING_ELEMENTS off = {{"TSOutputEnable", "0"}, {"QPSK8PSKValue", "20"}, {"EncodeMode", "1"}};
    const SETTING_ELEMENTS on = {{"TSOutputEnable", "1"}, {"QPSK8PSKValue", "20"}, {"EncodeMode", "1"}};
    const struct {
        const char *pszCase;
        SETTING_ELEMENTS global;
        std::function<void(TSOutputRateMenu &)> fnEdit;
        bool bGlobalWritten;
        bool bChannelWritten;
        int nSignal; // -1 none, else the flag signalled
        SETTING_ELEMENTS expectedGlobal;
    } aCases[] = {
        {"nothing changed", off, [](TSOutputRateMenu &) {}, false, false, -1, {}},
        {"enable only", off, [](TSOutputRateMenu &t) { t.Button(IDW_TS_OUTPUT_ENABLE_BUTTON)->click(); }, true, false,
         1, {{"TSOutputEnable", "1"}, {"QPSK8PSKValue", "20"}}},
        {"disable", on, [](TSOutputRateMenu &t) { t.Button(IDW_TS_OUTPUT_ENABLE_BUTTON)->click(); }, true, false, 0,
         {{"TSOutputEnable", "0"}}},
        {"typed rate only", on, [](TSOutputRateMenu &t) { t.Retype(t.RateField(), "30.5"); }, true, false, -1,
         {{"TSOutputEnable", "1"}, {"QPSK8PSKValue", "30.5"}, {"QAMIndex", "0"}}},
        {"QAM256, above the typed limit", on, [](TSOutputRateMenu &t) { t.QAMCombo()->setCurrentIndex(QAM_256); },
         true, false, -1, {{"QAMIndex", "8"}, {"QPSK8PSKValue", "20"}}},
        {"a name only", on,
         [](TSOutputRateMenu &t) {
             t.ChannelCombo()->setCurrentIndex(4);
             t.Retype(t.NameField(), QStringLiteral("Nachrichten \u00fcberall"));
         },
         false, true, -1, {}},
    };
    for (const auto &testCase : aCases) {
        SCOPED_TRACE(testCase.pszCase);
        // The channel file is rewritten for each case because the name case changes it.
        WriteChannelFile(NamedChannels());
        Open(testCase.global);
        // The test reads a changed inode after the save as the file having been written and an
        // unchanged one as the file left alone; the numbers are taken after Open, so only the save
        // counts.
        const ino_t nGlobalInode = Inode(GLOBAL_FILE);
        const ino_t nChannelInode = Inode(CHANNEL_FILE);
        QSignalSpy spy(m_pMenu.get(), &CSettingTSOutputRateMenu::emitTSOutputEnable);
        testCase.fnEdit(*this);
        // A valid save shows no notice and closes the menu.
        EXPECT_EQ(SaveAndReadNotice(), QString());
        EXPECT_FALSE(m_pMenu->isVisible());
        EXPECT_EQ(Inode(GLOBAL_FILE) != nGlobalInode, testCase.bGlobalWritten);
        EXPECT_EQ(Inode(CHANNEL_FILE) != nChannelInode, testCase.bChannelWritten);
        for (const auto &element : testCase.expectedGlobal)
            EXPECT_EQ(FileElement(GLOBAL_FILE, element.first), element.second) << element.first.toStdString();
        // The menu's save leaves the other settings as they were.
        if (testCase.bGlobalWritten) {
            EXPECT_EQ(FileElement(GLOBAL_FILE, "EncodeMode"), QStringLiteral("1"));
        }
        if (testCase.bChannelWritten) {
            EXPECT_EQ(FileElement(CHANNEL_FILE, "channelName", 5), QStringLiteral("Nachrichten \u00fcberall"));
        }
        // The signal fires once, only when the switch changed, and carries the new state: the
        // "enable only" case signals true and "disable" signals false.
        ASSERT_EQ(spy.count(), testCase.nSignal < 0 ? 0 : 1);
        if (testCase.nSignal >= 0) {
            EXPECT_EQ(spy.at(0).at(0).toBool(), 1 == testCase.nSignal);
        }
    }
}

TEST_F(TSOutputRateMenu, RefusedSaveTellsWhyAndKeepsEverything)
{
    const struct {
        const char *pszCase;
        std::function<void(TSOutputRateMenu &)> fnEdit;
        const char *pszNotice;
        bool bTop;
    } aCases[] = {
        {"typed rate above 50", [](TSOutputRateMenu &t) { t.Retype(t.RateField(), "50.5"); },
         "ts output rate is greater than 50 Mbps!", false},
        {"typed rate the card cannot send", [](TSOutputRateMenu &t) { t.Retype(t.RateField(), "0.1"); },
         "ts output rate is too low for the card!", false},
        {"repeated name",
         [](TSOutputRateMenu &t) {
             // Index 6 is CH7; giving it CH2's name makes the notice name the lower channel first.
             t.ChannelCombo()->setCurrentIndex(6);
             t.Retype(t.NameField(), "Service 2");
         },
         "CH2 name is same with CH7!", false},
        {"empty name and empty rate",
         [](TSOutputRateMenu &t) {
             t.NameField()->clear();
             t.RateField()->clear();
         },
         "CH1 name is null!\nts output rate is null!", true},
    };
    for (const auto &testCase : aCases) {
        SCOPED_TRACE(testCase.pszCase);
        // Each case opens with the output off and switches it on, so a save that went through
        // would have signalled; the spy checks that the refused save does not.
        Open({{"TSOutputEnable", "0"}, {"QPSK8PSKValue", "20"}});
        Button(IDW_TS_OUTPUT_ENABLE_BUTTON)->click();
        const ino_t nGlobalInode = Inode(GLOBAL_FILE);
        const ino_t nChannelInode = Inode(CHANNEL_FILE);
        QSignalSpy spy(m_pMenu.get(), &CSettingTSOutputRateMenu::emitTSOutputEnable);
        testCase.fnEdit(*this);
        Qt::Alignment alignment;
        EXPECT_EQ(SaveAndReadNotice(&alignment), QString::fromLatin1(testCase.pszNotice));
        // Only the vertical part of the alignment is compared.
        EXPECT_EQ(alignment & Qt::AlignVertical_Mask, testCase.bTop ? Qt::AlignTop : Qt::AlignVCenter);
        EXPECT_TRUE(m_pMenu->isVisible());
        EXPECT_EQ(Inode(GLOBAL_FILE), nGlobalInode);
        EXPECT_EQ(Inode(CHANNEL_FILE), nChannelInode);
        EXPECT_EQ(spy.count(), 0);
    }
}

// A file that cannot be written: the operator is told why, the menu stays
// open with every edit and signals nothing, nothing of the save is on disk
// (names written before the global file failed are put back), and the stores
// hand out what their files hold (both stay alive across the save: the menu
// holds the global one, the address panel the channel one).
TEST_F(TSOutputRateMenu, SaveThatCannotBeWrittenSaysSoAndKeepsNothingUnsaved)
{
    const struct {
        const char *pszBlocked;
        const char *pszNotice;
    } aCases[] = {
        {CHANNEL_FILE,
         "Nothing was saved: the channel names cannot be written!\nits copy " CHANNEL_FILE
         ".changed cannot be made: Operation not permitted."},
        {GLOBAL_FILE,
         "Output settings not saved: the global settings cannot be written!\nits copy " GLOBAL_FILE
         ".changed cannot be made: Operation not permitted."},
    };
    for (const auto &testCase : aCases) {
        SCOPED_TRACE(testCase.pszBlocked);
        WriteChannelFile(NamedChannels());
        Open({{"TSOutputEnable", "0"}, {"QPSK8PSKValue", "20"}, {"EncodeMode", "1"}});
        // The files' bytes are recorded before any edit so that they can be compared once the file
        // is unblocked.
        const QByteArray abyGlobal = ReadBytes(GLOBAL_FILE);
        const QByteArray abyChannel = ReadBytes(CHANNEL_FILE);
        // A channel store is held across the failed save and the later good one, and released only
        // at the end of the case.
        CParseChannelSettingConfig *pChannels = CParseChannelSettingConfig::NewInstance();
        ASSERT_NE(pChannels, nullptr);
        QSignalSpy spy(m_pMenu.get(), &CSettingTSOutputRateMenu::emitTSOutputEnable);
        // The edits touch both files: the switch and rate go to the global file, the new CH 3 name
        // to the channel file.
        Button(IDW_TS_OUTPUT_ENABLE_BUTTON)->click();
        Retype(RateField(), "30");
        ChannelCombo()->setCurrentIndex(2);
        Retype(NameField(), "Three");
        BlockFile(testCase.pszBlocked);

        EXPECT_EQ(SaveAndReadNotice(), QString::fromLatin1(testCase.pszNotice));
        EXPECT_TRUE(m_pMenu->isVisible());
        EXPECT_EQ(spy.count(), 0);
        // After the failure every edit is still on screen, ready to be saved again.
        EXPECT_TRUE(Button(IDW_TS_OUTPUT_ENABLE_BUTTON)->isDefault());
        EXPECT_EQ(RateField()->text(), QStringLiteral("30"));
        EXPECT_EQ(NameField()->text(), QStringLiteral("Three"));
        GLOBAL_SETTING_INFO global;
        // A fresh reference to the global store still reports the old values, off and 20, so the
        // failed save left nothing in it.
        CParseGlobalSettingConfig *pGlobal = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pGlobal, nullptr);
        ASSERT_TRUE(pGlobal->GetGlobalSettingInfo(&global));
        CParseGlobalSettingConfig::DestoryInstance();
        EXPECT_FALSE(global.bTSOutputEnable);
        EXPECT_EQ(global.strQPSK8PSKValue, QStringLiteral("20"));
        // The channel store held from before the save still hands out the original names.
        EXPECT_EQ(pChannels->GetChannelName(), ServiceNames());
        UnblockFile(testCase.pszBlocked);
        // What a Cancel now leaves on disk: the files as they were.
        EXPECT_EQ(ReadBytes(GLOBAL_FILE), abyGlobal);
        // Channel names are compared on disk in every case; the bytes are compared only when the
        // channel file itself was blocked, because when the global file fails, names already
        // written are put back rather than left untouched.
        for (int i = 1; i <= VIDEO_DEVICE_NUM; ++i)
            EXPECT_EQ(FileElement(CHANNEL_FILE, "channelName", i), ServiceNames().value(i - 1)) << i;
        if (0 == std::strcmp(testCase.pszBlocked, CHANNEL_FILE)) {
            EXPECT_EQ(ReadBytes(CHANNEL_FILE), abyChannel);
        }

        // Mended, the same edits save.
        EXPECT_EQ(SaveAndReadNotice(), QString());
        EXPECT_FALSE(m_pMenu->isVisible());
        ASSERT_EQ(spy.count(), 1);
        EXPECT_TRUE(spy.at(0).at(0).toBool());
        EXPECT_EQ(FileElement(GLOBAL_FILE, "TSOutputEnable"), QStringLiteral("1"));
        EXPECT_EQ(FileElement(GLOBAL_FILE, "QPSK8PSKValue"), QStringLiteral("30"));
        EXPECT_EQ(FileElement(GLOBAL_FILE, "EncodeMode"), QStringLiteral("1"));
        EXPECT_EQ(FileElement(CHANNEL_FILE, "channelName", 3), QStringLiteral("Three"));
        // The channel store held since before the save now hands out the new name.
        EXPECT_EQ(pChannels->GetChannelName().value(2), QStringLiteral("Three"));
        CParseChannelSettingConfig::DestoryInstance();
    }
}

// A save refused because every name for a kept copy of its file is taken
// says which copies to clear; once they are, the same edits save.
TEST_F(TSOutputRateMenu, ASaveRefusedForWantOfAKeptCopyNameSaysWhatToClear)
{
    const struct {
        const char *pszFile;
        const char *pszNotice;
    } aCases[] = {
        {CHANNEL_FILE, "Nothing was saved: the channel names cannot be written!"},
        {GLOBAL_FILE, "Output settings not saved: the global settings cannot be written!"},
    };
    for (const auto &testCase : aCases) {
        SCOPED_TRACE(testCase.pszFile);
        WriteChannelFile(NamedChannels());
        Open({{"TSOutputEnable", "0"}, {"QPSK8PSKValue", "20"}, {"EncodeMode", "1"}});
        // The menu holds the global store; another user holds the channel
        // one: both know the files as they were before the hand edit.
        ASSERT_NE(CParseChannelSettingConfig::NewInstance(), nullptr);
        Button(IDW_TS_OUTPUT_ENABLE_BUTTON)->click();
        Retype(RateField(), "30");
        ChannelCombo()->setCurrentIndex(2);
        Retype(NameField(), "Three");
        // Every name for a kept copy of the file is taken, so the save is refused, and the notice
        // adds a line naming what to clear.
        TakeEveryKeptCopyName(testCase.pszFile);
        EXPECT_EQ(SaveAndReadNotice(), QString(testCase.pszNotice) + KeptCopiesTakenLine(testCase.pszFile));
        EXPECT_TRUE(m_pMenu->isVisible());

        // With the copies cleared, the same edits save and reach both files.
        ClearKeptCopies(testCase.pszFile);
        EXPECT_EQ(SaveAndReadNotice(), QString());
        EXPECT_FALSE(m_pMenu->isVisible());
        EXPECT_EQ(FileElement(CHANNEL_FILE, "channelName", 3), QStringLiteral("Three"));
        EXPECT_EQ(FileElement(GLOBAL_FILE, "QPSK8PSKValue"), QStringLiteral("30"));
        CParseChannelSettingConfig::DestoryInstance();
        // The good save leaves a kept copy under the first name; removing it lets the next case
        // start with none.
        ASSERT_TRUE(QFile::remove(KeptCopyName(testCase.pszFile, 1)));
    }
}

TEST_F(TSOutputRateMenu, WithoutChannelSettingsEveryNameIsEmptyAndASaveIsRefused)
{
    // With no channel file, every name opens empty.
    QFile::remove(CHANNEL_FILE);
    Open({{"TSOutputEnable", "1"}, {"QAMIndex", "6"}});
    EXPECT_EQ(NameField()->text(), QString());
    // Index 7 is CH8; naming only that channel still leaves others empty.
    ChannelCombo()->setCurrentIndex(7);
    Retype(NameField(), QStringLiteral("Eight"));
    ChannelCombo()->setCurrentIndex(0);
    EXPECT_EQ(NameField()->text(), QString());
    // The refused save names an empty channel and does not create the channel file.
    EXPECT_EQ(SaveAndReadNotice(), QStringLiteral("CH7 name is null!"));
    EXPECT_FALSE(QFile::exists(CHANNEL_FILE));
}

TEST_F(TSOutputRateMenu, ShowsAndKeepsWhatWasSavedElsewhereWhileItHoldsTheStore)
{
    // Opened on QPSK_8PSK and cancelled, so that the menu still holds the global store while the
    // next saves go through other references.
    Open({{"TSOutputEnable", "1"}, {"QAMIndex", "0"}, {"QPSK8PSKValue", "20"}, {"EncodeMode", "1"}});
    Button(IDW_QAM_CANCEL_BUTTON)->click();

    // Saved through another reference while the menu holds its own: the
    // file is not read again, but the save went into the same store.
    auto fnSaveElsewhere = [](const std::function<void(GLOBAL_SETTING_INFO &)> &fnChange) {
        CParseGlobalSettingConfig *pStore = CParseGlobalSettingConfig::NewInstance();
        ASSERT_NE(pStore, nullptr);
        GLOBAL_SETTING_INFO info;
        ASSERT_TRUE(pStore->GetGlobalSettingInfo(&info));
        fnChange(info);
        EXPECT_TRUE(pStore->SaveGlobalSettingInfo(info));
        CParseGlobalSettingConfig::DestoryInstance();
    };
    // After QAM_64 is saved elsewhere, reopening shows it with its fixed 38.014705.
    fnSaveElsewhere([](GLOBAL_SETTING_INFO &info) { info.enuQAMType = QAM_64; });
    m_pMenu->ShowMenu();
    EXPECT_EQ(QAMCombo()->currentIndex(), QAM_64);
    EXPECT_EQ(RateField()->text(), QStringLiteral("38.014705"));

    // A save elsewhere while the menu is open survives the menu's save.
    fnSaveElsewhere([](GLOBAL_SETTING_INFO &info) {
        info.nEncodeMode = 2;
        info.bAutoStart = true;
    });
    // QAM_128 is stored as QAMIndex "7"; the menu's save writes it while keeping the EncodeMode of
    // 2 and the AutoStartEnable of 1 saved elsewhere.
    QAMCombo()->setCurrentIndex(QAM_128);
    EXPECT_EQ(SaveAndReadNotice(), QString());
    EXPECT_EQ(FileElement(GLOBAL_FILE, "QAMIndex"), QStringLiteral("7"));
    EXPECT_EQ(FileElement(GLOBAL_FILE, "EncodeMode"), QStringLiteral("2"));
    EXPECT_EQ(FileElement(GLOBAL_FILE, "AutoStartEnable"), QStringLiteral("1"));
}

} // namespace
