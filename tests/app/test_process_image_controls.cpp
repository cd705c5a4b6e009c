// The operator's controls of the main window in process: the real window
// class with its real menus, clicks delivered as Qt delivers them.
#include "process_image_probe.h"

#include "ui/marquee_label.h"
#include "ui/setting_menu.h"
#include "ui/setting_ts_output_rate_menu.h"
#include "ui/url_list.h"
#include "ui/widget_style_id.h"
#include "tools/channel_encode/channel_rig.h"

#include <QElapsedTimer>
#include <QHideEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Tile 3's inside and the centre cell.
const QPoint TILE3(100, 300);
const QPoint CENTRE(640, 360);

QColor TextColour(const QWidget *pWidget)
{
    return pWidget->palette().color(QPalette::Active, QPalette::WindowText);
}

bool IsSettingMenuOpen(CProcessImageProbe &window)
{
    return nullptr != window.m_pSettingMenu && !window.m_pSettingMenu->isHidden();
}

// The controls that SetOtherButtonVisible shows and hides as a group.
QVector<QWidget *> Group(CProcessImageProbe &window)
{
    return {window.m_pStateShowButton, window.m_pStartButton,         window.m_pStopButton,
            window.m_pRuntimeLabel,    window.m_pShowCompositeButton, window.m_pURLButton,
            window.m_pAutoStartButton, window.m_pAutoStartLabel,      &window.m_LogFrameLabel,
            &window.m_ItemFrameLabel,  &window.m_STM32IDLabel,        &window.m_VersionLabel};
}

} // namespace

class CControlsTest : public CWindowTest
{
protected:
    // The window as start-up leaves it: controls shown, encoding stopped.
    CProcessImageProbe &StartedWindow()
    {
        CProcessImageProbe &window = Window();
        window.IndexChannels();
        window.SetOtherButtonVisible(true);
        return window;
    }
};

TEST_F(CControlsTest, ControlsAreCreatedHiddenWithTheirIdentifiersAndFlags)
{
    for (bool bAutoStart : {false, true}) {
        SCOPED_TRACE(bAutoStart ? "auto start on" : "auto start off");
        ASSERT_TRUE(EditGlobalSettings([&](GLOBAL_SETTING_INFO &info) { info.bAutoStart = bAutoStart; }));
        m_pWindow.reset(new CProcessImageProbe);
        CProcessImageProbe &window = *m_pWindow;
        struct {
            QWidget *pWidget;
            WIDGET_STYLE_ID id;
            int nDefault; // -1: not a button
        } const aControls[] = {
            {window.m_pStartButton, IDW_START_BUTTON, !bAutoStart},
            {window.m_pStopButton, IDW_STOP_BUTTON, bAutoStart},
            {window.m_pURLButton, IDW_URL_BUTTON, false},
            {window.m_pInfoButton, IDW_INFO_BUTTON, false},
            {window.m_pInfoLabel, IDW_INFO_LABEL, -1},
            {window.m_pAutoStartButton, IDW_AUTOSTART_BUTTON, bAutoStart},
            {window.m_pAutoStartLabel, IDW_AUTOSTART_LABEL, -1},
            {window.m_pRuntimeLabel, IDW_TIME_LABEL, -1},
            {window.m_pStateShowButton, IDW_LOG_TEXT_BUTTON, -1},
            {window.m_pShowCompositeButton, IDW_COMPOSITE_SHOW_BUTTON, !bAutoStart},
        };
        for (const auto &c : aControls) {
            ASSERT_NE(c.pWidget, nullptr) << c.id;
            EXPECT_EQ(GetWidgetStyleId(c.pWidget), c.id);
            EXPECT_TRUE(c.pWidget->isHidden()) << c.id;
            if (c.nDefault < 0)
                continue;
            const QPushButton *pButton = static_cast<const QPushButton *>(c.pWidget);
            EXPECT_EQ(pButton->isDefault(), 1 == c.nDefault) << c.id;
            EXPECT_EQ(pButton->focusPolicy(), Qt::NoFocus) << c.id;
        }
        EXPECT_EQ(window.m_pAutoStartLabel->text(), QString("AutoStart"));
        EXPECT_EQ(TextColour(window.m_pAutoStartLabel), QColor(bAutoStart ? "#ffffff" : "#c0c0c0"));
        EXPECT_EQ(TextColour(window.m_pInfoLabel), QColor("#ffff00"));
        EXPECT_EQ(window.IsEncoding(), bAutoStart);
    }
}

// Texts from settings, the card or the operator are shown as they are.
TEST_F(CControlsTest, LabelsNeverReadTheirTextAsMarkup)
{
    CProcessImageProbe &window = Window();
    g_bIsSupportTSOutput = true;
    window.InitQPLabel();
    for (QLabel *pLabel : {window.m_pInfoLabel, window.m_pAutoStartLabel, window.m_pRuntimeLabel, window.m_pQPLabel}) {
        pLabel->setText("<b>rtmp://user:pw@host/live</b>");
        EXPECT_EQ(pLabel->textFormat(), Qt::PlainText) << GetWidgetStyleId(pLabel);
    }
}

// The menu's wait is judged by its timer and by the order of events: the
// clicks reach the window without the event loop, so no time that passes
// between them can fire the timer, however slow the machine.
TEST_F(CControlsTest, TileClickSelectsAndOpensTheSettingsMenu400msLater)
{
    CProcessImageProbe &window = StartedWindow();
    ASSERT_FALSE(window.IsEncoding());

    window.Click(TILE3.x(), TILE3.y());
    QElapsedTimer sinceFirstClick;
    sinceFirstClick.start();
    EXPECT_EQ(window.m_nCurSetIndex, 3);
    EXPECT_EQ(window.m_ItemFrameLabel.pos(), QPoint(79, 259));
    EXPECT_FALSE(IsSettingMenuOpen(window));
    QTimer &timer = window.m_ShowSettingMenuTimer;
    ASSERT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 400);
    // When the menu is due, in milliseconds from the first click. The order
    // of the two reads makes a slow machine only lower the first figure and
    // raise the second.
    QThread::msleep(300);
    qint64 llDueBefore = sinceFirstClick.elapsed();
    llDueBefore += timer.remainingTime();
    // A second click within the 400 ms starts the wait again.
    window.Click(1020, 570);
    QElapsedTimer sinceSecondClick;
    sinceSecondClick.start();
    EXPECT_EQ(window.m_nCurSetIndex, 7);
    EXPECT_EQ(window.m_ItemFrameLabel.pos(), QPoint(839, 469));
    ASSERT_TRUE(timer.isActive());
    qint64 llDueAfter = timer.remainingTime();
    llDueAfter += sinceFirstClick.elapsed();
    EXPECT_GE(llDueAfter, llDueBefore + 200) << "the second click did not restart the wait";
    ASSERT_TRUE(PumpEvents(30000, [&] { return IsSettingMenuOpen(window); }));
    // A coarse timer may end up to 5% early.
    EXPECT_GE(sinceSecondClick.elapsed(), 400 * 95 / 100) << "opened before 400 ms";
    EXPECT_FALSE(window.m_ShowSettingMenuTimer.isActive());
    EXPECT_EQ(window.m_pSettingMenu->parentWidget(), &window);
    EXPECT_EQ(window.m_pSettingMenu->pos(), QPoint((1280 - window.m_pSettingMenu->width()) / 2,
                                                   (720 - window.m_pSettingMenu->height()) / 2));

    // While the menu is open the tiles do not answer.
    window.Click(TILE3.x(), TILE3.y());
    EXPECT_EQ(window.m_nCurSetIndex, 7);
    EXPECT_FALSE(window.m_ShowSettingMenuTimer.isActive());
}

TEST_F(CControlsTest, ClicksThatSelectNothing)
{
    CProcessImageProbe &window = StartedWindow();
    window.Click(TILE3.x(), TILE3.y());
    window.m_ShowSettingMenuTimer.stop();
    struct {
        QPoint point;
        Qt::MouseButton button;
    } const aCases[] = {
        {CENTRE, Qt::LeftButton}, {QPoint(441, 250), Qt::LeftButton}, {QPoint(79, 50), Qt::LeftButton},
        {QPoint(260, 150), Qt::RightButton}, // tile 0, but not the left button
    };
    for (const auto &c : aCases) {
        window.Click(c.point.x(), c.point.y(), c.button);
        EXPECT_EQ(window.m_nCurSetIndex, 3) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(window.m_ItemFrameLabel.pos(), QPoint(79, 259));
        EXPECT_FALSE(window.m_ShowSettingMenuTimer.isActive());
    }
}

TEST_F(CControlsTest, TileClickWhileEncodingOnlySelects)
{
    CProcessImageProbe &window = StartedWindow();
    window.SetEncoding(true);
    window.Click(TILE3.x(), TILE3.y());
    EXPECT_EQ(window.m_nCurSetIndex, 3);
    EXPECT_EQ(window.m_ItemFrameLabel.pos(), QPoint(79, 259));
    EXPECT_FALSE(window.m_ShowSettingMenuTimer.isActive());
    PumpEvents(600);
    EXPECT_FALSE(IsSettingMenuOpen(window));
}

// The settings menu edits settings only while encoding is stopped and never
// over another pop-up, even when the operator acts within the 400 ms.
TEST_F(CControlsTest, SettingsMenuDoesNotOpenAfterAStartOrOverThePanel)
{
    CProcessImageProbe &window = StartedWindow();
    window.Click(TILE3.x(), TILE3.y());
    window.SetEncoding(true);
    PumpEvents(700);
    EXPECT_FALSE(IsSettingMenuOpen(window)) << "opened while encoding runs";

    window.SetEncoding(false);
    window.Click(TILE3.x(), TILE3.y());
    window.URLButtonClicked();
    ASSERT_NE(window.m_pUrlList, nullptr);
    PumpEvents(700);
    EXPECT_FALSE(IsSettingMenuOpen(window)) << "opened over the address panel";
}

TEST_F(CControlsTest, DoubleClickSwitchesViewsWithoutOpeningTheMenu)
{
    CProcessImageProbe &window = StartedWindow();
    window.DoubleClick(TILE3.x(), TILE3.y());
    EXPECT_TRUE(window.m_bShowOneStream);
    EXPECT_TRUE(window.m_bMouseDoubleClick);
    EXPECT_EQ(window.m_nCurSetIndex, 3);
    for (QWidget *pWidget : Group(window))
        EXPECT_TRUE(pWidget->isHidden()) << GetWidgetStyleId(pWidget);
    PumpEvents(700);
    EXPECT_FALSE(IsSettingMenuOpen(window)) << "the double click's first press opened the menu";

    // No tile is selected in the single-channel view.
    window.Click(1020, 570);
    EXPECT_EQ(window.m_nCurSetIndex, 3);
    EXPECT_FALSE(window.m_ShowSettingMenuTimer.isActive());

    // A double click anywhere returns to the grid, the selection kept.
    window.m_bMouseDoubleClick = false;
    window.DoubleClick(CENTRE.x(), CENTRE.y());
    EXPECT_FALSE(window.m_bShowOneStream);
    EXPECT_TRUE(window.m_bMouseDoubleClick);
    EXPECT_EQ(window.m_nCurSetIndex, 3);
    for (QWidget *pWidget : Group(window))
        EXPECT_FALSE(pWidget->isHidden()) << GetWidgetStyleId(pWidget);
    EXPECT_TRUE(window.m_ErasureAreaLabel.isHidden());
    window.m_ShowSettingMenuTimer.stop();

    // In the grid the centre cell is no tile.
    window.m_bMouseDoubleClick = false;
    window.DoubleClick(CENTRE.x(), CENTRE.y());
    EXPECT_FALSE(window.m_bShowOneStream);
    EXPECT_FALSE(window.m_bMouseDoubleClick);
}

TEST_F(CControlsTest, DoubleClickIgnoredWhilePreviewOffOrPanelOpen)
{
    CProcessImageProbe &window = StartedWindow();
    window.IsShowComposite();
    ASSERT_FALSE(window.m_pShowCompositeButton->isDefault());
    window.DoubleClick(TILE3.x(), TILE3.y());
    EXPECT_FALSE(window.m_bShowOneStream) << "preview off";
    window.IsShowComposite();

    window.URLButtonClicked();
    window.DoubleClick(TILE3.x(), TILE3.y());
    EXPECT_FALSE(window.m_bShowOneStream) << "address panel open";
    EXPECT_FALSE(window.m_bMouseDoubleClick);
}

TEST_F(CControlsTest, ErasureFrameWithoutACaptureDevice)
{
    ASSERT_TRUE(EditChannelSettings([](int n, CHANNEL_SETTING_INFO &info) {
        info.bErasureAreaEnable = 4 == n;
        info.nErasureAreaX = 300;
        info.nErasureAreaY = 150;
        info.nErasureAreaW = 600;
        info.nErasureAreaH = 300;
    }));
    CProcessImageProbe &window = StartedWindow();
    window.m_ErasureAreaLabel.setGeometry(11, 12, 13, 14);
    // Channel 4 has erasure on but no device: the frame keeps its place.
    window.DoubleClick(TILE3.x(), TILE3.y());
    EXPECT_FALSE(window.m_ErasureAreaLabel.isHidden());
    EXPECT_EQ(window.m_ErasureAreaLabel.geometry(), QRect(11, 12, 13, 14));
    window.DoubleClick(CENTRE.x(), CENTRE.y());
    EXPECT_TRUE(window.m_ErasureAreaLabel.isHidden());
    // Channel 1 has erasure off.
    window.DoubleClick(260, 150);
    EXPECT_TRUE(window.m_bShowOneStream);
    EXPECT_TRUE(window.m_ErasureAreaLabel.isHidden());
}

// With the card's 1080i picture the frame is the rectangle scaled to the window.
TEST(ControlsErasureFrame, ScaledFromTheCapturePictureOfTheChannel)
{
    RIG_OPTIONS options;
    options.nSignalCode = RES_1080_I_50;
    options.nInputFormat = INPUT_1080I_50_60;
    CChannelRig rig;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(EditChannelSettings([](int n, CHANNEL_SETTING_INFO &info) {
        info.bErasureAreaEnable = 1 == n;
        info.nErasureAreaX = 300;
        info.nErasureAreaY = 150;
        info.nErasureAreaW = 600;
        info.nErasureAreaH = 300;
    }));
    CProcessImageProbe window;
    CLentCaptureDevice lent;
    window.IndexChannels();
    window.SetOtherButtonVisible(true);
    window.DoubleClick(260, 150);
    ASSERT_TRUE(window.m_bShowOneStream);
    EXPECT_FALSE(window.m_ErasureAreaLabel.isHidden());
    EXPECT_EQ(window.m_ErasureAreaLabel.geometry(), QRect(200, 100, 400, 200));
}

// The switch is what the next start does: it shows what the file holds, and
// a save that failed says so.
TEST_F(CControlsTest, AutoStartSwitchShowsWhatIsSavedWhenTheSaveFails)
{
    CProcessImageProbe &window = StartedWindow();
    std::unique_ptr<CSettingsLockHolder> pHolder;
    const struct {
        const char *pszName;
        std::function<void()> fnBreak;
        std::function<void()> fnMend;
        const char *pszWhy;
    } aCase[] = {
        {"the settings directory cannot be locked", [] { BlockSaves(); }, [] { UnblockSaves(); },
         "is not a file of this user's own"},
        {"another program holds the lock",
         [&pHolder] {
             pHolder = std::make_unique<CSettingsLockHolder>(geteuid());
             ASSERT_TRUE(pHolder->Locked());
         },
         [&pHolder] { pHolder.reset(); }, "is held by another program"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        const QByteArray abyOld = ReadBytes("config/global_setting_config.xml");
        c.fnBreak();
        const QString strNotice = NoticeOf([&] { window.AutoStartButtonClicked(); });
        EXPECT_TRUE(strNotice.startsWith("AutoStart not saved: ")) << strNotice.toStdString();
        EXPECT_TRUE(strNotice.contains(c.pszWhy)) << strNotice.toStdString();
        EXPECT_FALSE(window.m_pAutoStartButton->isDefault());
        EXPECT_EQ(TextColour(window.m_pAutoStartLabel), QColor("#c0c0c0"));
        EXPECT_EQ(ReadBytes("config/global_setting_config.xml"), abyOld);
        c.fnMend();

        // Nor does a later save of other settings carry the switch's change.
        ASSERT_TRUE(EditGlobalSettings([](GLOBAL_SETTING_INFO &info) { info.nUdpTTL = 9; }));
        EXPECT_EQ(GlobalFileValue("AutoStartEnable"), QString("0"));
    }

    // Once the save goes through, the switch follows.
    EXPECT_TRUE(NoticeOf([&] { window.AutoStartButtonClicked(); }).isEmpty());
    EXPECT_TRUE(window.m_pAutoStartButton->isDefault());
    EXPECT_EQ(GlobalFileValue("AutoStartEnable"), QString("1"));
}

// Started on a broken global file (defaults in memory), then a good file put
// back by hand: the click's save keeps that file, and says so.
TEST_F(CControlsTest, AutoStartSaveOverAFileChangedOnDiskKeepsItAndSaysSo)
{
    const QByteArray abyGood = ReadBytes("config/global_setting_config.xml");
    WriteText("config/global_setting_config.xml", "<configs><UdpTTL>5</UdpTTL>");
    CProcessImageProbe &window = StartedWindow();
    WriteText("config/global_setting_config.xml", abyGood);

    const QString strNotice = NoticeOf([&] { window.AutoStartButtonClicked(); });
    EXPECT_EQ(strNotice, QString("AutoStart saved. The file it replaced is kept as "
                                 "config/global_setting_config.xml.changed."));
    EXPECT_TRUE(window.m_pAutoStartButton->isDefault());
    EXPECT_EQ(GlobalFileValue("AutoStartEnable"), QString("1"));
    EXPECT_EQ(ReadBytes("config/global_setting_config.xml.changed"), abyGood);
}

TEST_F(CControlsTest, AutoStartClickIsSavedForTheNextStart)
{
    CProcessImageProbe &window = StartedWindow();
    ASSERT_FALSE(window.m_pAutoStartButton->isDefault());

    window.AutoStartButtonClicked();
    EXPECT_TRUE(window.m_pAutoStartButton->isDefault());
    EXPECT_EQ(TextColour(window.m_pAutoStartLabel), QColor("#ffffff"));
    EXPECT_EQ(GlobalFileValue("AutoStartEnable"), QString("1"));
    EXPECT_FALSE(window.IsEncoding()) << "acts only at the next start";
    {
        // The next program start begins encoding by itself, preview off.
        CProcessImageProbe nextStart;
        EXPECT_TRUE(nextStart.m_pAutoStartButton->isDefault());
        EXPECT_TRUE(nextStart.IsEncoding());
        EXPECT_FALSE(nextStart.m_pShowCompositeButton->isDefault());
    }

    window.AutoStartButtonClicked();
    EXPECT_FALSE(window.m_pAutoStartButton->isDefault());
    EXPECT_EQ(TextColour(window.m_pAutoStartLabel), QColor("#c0c0c0"));
    EXPECT_EQ(GlobalFileValue("AutoStartEnable"), QString("0"));

    // Not while a pop-up is open.
    window.URLButtonClicked();
    window.AutoStartButtonClicked();
    EXPECT_FALSE(window.m_pAutoStartButton->isDefault());
    EXPECT_EQ(GlobalFileValue("AutoStartEnable"), QString("0"));
}

TEST_F(CControlsTest, InformationButtonTogglesTheStatusLabel)
{
    CProcessImageProbe &window = StartedWindow();
    ASSERT_TRUE(window.m_pInfoLabel->isHidden());
    window.m_pInfoButton->click();
    EXPECT_FALSE(window.m_pInfoLabel->isHidden());
    window.m_pInfoButton->click();
    EXPECT_TRUE(window.m_pInfoLabel->isHidden());
}

TEST_F(CControlsTest, PreviewSwitchAndTheHiddenWindow)
{
    CProcessImageProbe &window = StartedWindow();
    QPushButton *pPreview = window.m_pShowCompositeButton;
    ASSERT_TRUE(pPreview->isDefault());
    const auto Hide = [&] {
        QHideEvent event;
        QCoreApplication::sendEvent(&window, &event);
    };
    const auto Show = [&] {
        QShowEvent event;
        QCoreApplication::sendEvent(&window, &event);
    };

    // Minimised with the preview on: off while hidden, on again after.
    Hide();
    EXPECT_FALSE(pPreview->isDefault());
    Show();
    EXPECT_TRUE(pPreview->isDefault());
    // With the preview off before, it stays off.
    pPreview->click();
    EXPECT_FALSE(pPreview->isDefault());
    Hide();
    Show();
    EXPECT_FALSE(pPreview->isDefault());
    // The button does nothing while a pop-up is open.
    window.URLButtonClicked();
    pPreview->click();
    EXPECT_FALSE(pPreview->isDefault());
}

TEST_F(CControlsTest, RuntimeClockShowsAndCounts)
{
    CProcessImageProbe &window = StartedWindow();
    window.m_nTimeMin = 1565;
    window.RefreshTime();
    EXPECT_EQ(window.m_pRuntimeLabel->text(), QString("Runtime: 1d:02:05"));
    EXPECT_EQ(window.m_nTimeMin, 1566);
}

TEST_F(CControlsTest, GroupVisibilityAndTheOutputButton)
{
    for (bool bTSOutputEnable : {false, true}) {
        SCOPED_TRACE(bTSOutputEnable ? "output enabled" : "output disabled");
        ASSERT_TRUE(EditGlobalSettings([&](GLOBAL_SETTING_INFO &info) { info.bTSOutputEnable = bTSOutputEnable; }));
        g_bIsSupportTSOutput = true;
        m_pWindow.reset(new CProcessImageProbe);
        CProcessImageProbe &window = *m_pWindow;
        window.InitTSPlaySpeedButton();
        window.InitQPLabel();

        window.SetOtherButtonVisible(true);
        for (QWidget *pWidget : Group(window))
            EXPECT_FALSE(pWidget->isHidden()) << GetWidgetStyleId(pWidget);
        EXPECT_TRUE(window.m_pInfoButton->isHidden()) << "not one of the group";
        EXPECT_FALSE(window.m_pSetTSPlaySpeedButton->isHidden());
        EXPECT_EQ(window.m_pSetTSPlaySpeedButton->objectName(), QString(bTSOutputEnable ? "0" : "1"));
        EXPECT_EQ(window.m_pQPLabel->isHidden(), !bTSOutputEnable);

        window.SetOtherButtonVisible(false);
        for (QWidget *pWidget : Group(window))
            EXPECT_TRUE(pWidget->isHidden()) << GetWidgetStyleId(pWidget);
        EXPECT_TRUE(window.m_pSetTSPlaySpeedButton->isHidden());
        EXPECT_TRUE(window.m_pQPLabel->isHidden());
    }
}

// Each pop-up refuses to open while another one is open.
TEST_F(CControlsTest, PopUpsDoNotOpenOverEachOther)
{
    g_bIsSupportTSOutput = true;
    CProcessImageProbe &window = StartedWindow();
    window.InitTSPlaySpeedButton();
    const auto OpenSettingMenu = [&] {
        window.Click(TILE3.x(), TILE3.y());
        PumpEvents(800, [&] { return IsSettingMenuOpen(window); });
    };
    const auto OpenUrlList = [&] { window.URLButtonClicked(); };
    const auto OpenTSMenu = [&] { window.ResponseSetTSPlaySpeedButtonClick(); };
    struct {
        const char *pszName;
        std::function<void()> fnOpen;
        std::function<QWidget *()> fnPopUp;
    } const aPopUps[] = {
        {"settings menu", OpenSettingMenu, [&]() -> QWidget * { return window.m_pSettingMenu; }},
        {"address panel", OpenUrlList, [&]() -> QWidget * { return window.m_pUrlList; }},
        {"output menu", OpenTSMenu, [&]() -> QWidget * { return window.m_pSettingTSOutputRateMenu; }},
    };
    for (const auto &open : aPopUps) {
        open.fnOpen();
        ASSERT_NE(open.fnPopUp(), nullptr) << open.pszName;
        ASSERT_FALSE(open.fnPopUp()->isHidden()) << open.pszName;
        for (const auto &other : aPopUps) {
            if (&other == &open)
                continue;
            other.fnOpen();
            PumpEvents(500);
            EXPECT_TRUE(nullptr == other.fnPopUp() || other.fnPopUp()->isHidden())
                << other.pszName << " opened over the " << open.pszName;
        }
        open.fnPopUp()->hide();
    }
}
