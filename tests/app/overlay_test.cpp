// The status overlay, painted into an image as the window paints it over the
// preview and compared pixel for pixel with the texts, fonts, colours and
// rectangles it must show.
#include "preview_test_support.h"

#include "app/global.h"
#include "app/overlay_text.h"
#include "app/stream_rect.h"
#include "foundation/common_function.h"
#include "foundation/qt_test_application.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <fstream>

namespace {

// The window-sized black canvas on which both the overlay's paint and the expected drawing start,
// so the two images can differ only where the drawn texts do.
QImage BlankImage()
{
    QImage image(CProcessImage::WINDOW_WIDTH, CProcessImage::WINDOW_HEIGHT, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// The number of pixels in which two images differ, and where the first is.
int CountDifferences(const QImage &actual, const QImage &expected, QPoint *pFirst)
{
    // Every pixel of actual is compared, but the post-increment in the condition lets only the
    // first mismatch, found while nCount is still 0, set *pFirst. expected is indexed by actual's
    // size, so it must be at least as large; here both come from BlankImage.
    int nCount = 0;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y) && 0 == nCount++)
                *pFirst = QPoint(x, y);
        }
    }
    return nCount;
}

void ExpectSameImage(const QImage &actual, const QImage &expected)
{
    // first is printed only when the count is not zero, and by then CountDifferences has set it.
    QPoint first;
    const int nDifferent = CountDifferences(actual, expected, &first);
    EXPECT_EQ(nDifferent, 0) << "first at " << first.x() << "," << first.y();
}

// The expected picture is drawn with the same QPainter text call the overlay paints with, so a
// pixel match needs the same font, colour, rectangle, flags and string; a change in any one of
// them shows up as differing pixels.
void DrawExpected(QPainter *pPainter, const QFont &font, const QColor &colour, const QRect &rect, int nFlags,
                  const QString &strText)
{
    pPainter->setFont(font);
    pPainter->setPen(colour);
    pPainter->drawText(rect, nFlags, strText);
}

QFont PanelFont()
{
    // The panel texts use the application font's family at 14 pixels, whatever point size that
    // font has.
    QFont font(QApplication::font().family());
    font.setPixelSize(14);
    return font;
}

// The centre panel's first two texts for the selected channel (1-based).
void DrawPanelHeader(QPainter *pPainter, int nChannel)
{
    // The header shows "State: " in light blue and the channel label in grey, at fixed rectangles
    // whose pixels the panel must match.
    DrawExpected(pPainter, PanelFont(), g_OverlayLightBlue, QRect(QPoint(478, 278), QPoint(524, 297)),
                 Qt::AlignLeft | Qt::AlignTop, "State: ");
    DrawExpected(pPainter, PanelFont(), g_OverlayGrey, QRect(QPoint(480, 310), QPoint(557, 329)),
                 Qt::AlignLeft | Qt::AlignTop, QString("Channel %1:").arg(nChannel));
}

// An address row of the centre panel as it must look.
void DrawAddressRow(QPainter *pPainter, int nTop, const QString &strAddress, const QString &strDelay)
{
    // The address column is 250 pixels wide, from x 480 to 729, and the delay starts right after
    // it at 730, so shortening the address never moves the delay.
    DrawExpected(pPainter, PanelFont(), g_OverlayGrey, QRect(QPoint(480, nTop), QPoint(729, nTop + 19)),
                 Qt::AlignLeft | Qt::AlignTop, strAddress);
    DrawExpected(pPainter, PanelFont(), g_OverlayGrey, QRect(QPoint(730, nTop), QPoint(799, nTop + 19)),
                 Qt::AlignLeft | Qt::AlignTop, strDelay);
}

void WriteGlobal(const char *pszExtra)
{
    // Overwrites the global settings file, relative to the working directory, with pszExtra as the
    // only content of configs; an empty pszExtra leaves a file with no settings. The stream closes
    // at the end of the function, before any window is created to read the file.
    std::ofstream file("config/global_setting_config.xml");
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configs>\n" << pszExtra << "\n</configs>\n";
}

ONE_CHANNEL_LOG_INFO Log(SEND_STATUS enuRtmp1, SEND_STATUS enuRtmp2, SEND_STATUS enuHttp, SEND_STATUS enuUdp)
{
    // Sized for four outputs, with each output's send status at its own index; every other field
    // keeps its default.
    ONE_CHANNEL_LOG_INFO log(4);
    log[RTMP1].sendStatus = enuRtmp1;
    log[RTMP2].sendStatus = enuRtmp2;
    log[HTTP_SEND].sendStatus = enuHttp;
    log[UDP_RTP].sendStatus = enuUdp;
    return log;
}

// One channel of the tile tests: its settings, its send log, the colour
// its text must have while encoding, and what its text block says.
typedef struct tagTileCase {
    // XML fragment for this channel's settings, which WriteChannels writes in case order.
    const char *pszSettings;
    ONE_CHANNEL_LOG_INFO log;
    QColor colour;
    // nBitRate is the rate given to the window; nFrameRate and enuCodec are not given to it, they
    // are what it must derive from the settings and the card's signal.
    int nBitRate;
    int nFrameRate;
    CODEC_ID enuCodec;
    // The rate the text shows when not nBitRate: every output that is on failed.
    int nShownBitRate = -1;
} TILE_CASE;

} // namespace

// Fixture with one TILE_CASE per channel; the cases are indexed up to VIDEO_DEVICE_NUM, so that
// count must not exceed the eight cases listed.
class COverlayTest : public CPreviewTest
{
protected:
    void SetUp() override
    {
        CPreviewTest::SetUp();
        const SEND_STATUS OK = SEND_SUCCES, ERR = SEND_ERROR, OFF = SEND_DISABLE, INIT = SEND_STATUS_INIT;
        // Case i configures channel i. Cases 2 and 5 have every switched-on output failed, so
        // their text is red and shows a rate of 0 instead of nBitRate; case 6 switches nothing on
        // and stays dark grey.
        m_vecCase = {
            {"<rtmpEnable1>1</rtmpEnable1><quality>3</quality>", Log(OK, OFF, OFF, OFF), Qt::green, 996, 25, H264},
            {"<rtmpEnable1>1</rtmpEnable1><OutputVideoFormat>1</OutputVideoFormat>", Log(ERR, OK, OFF, OFF),
             Qt::green, 4100, 50, H264},
            {"<rtmpEnable1>1</rtmpEnable1><codec>1</codec>", Log(ERR, OFF, OFF, OFF), Qt::red, 7, 25, H265, 0},
            {"<rtmpEnable1>1</rtmpEnable1><udpRtpEnable>1</udpRtpEnable>", Log(INIT, INIT, INIT, OK), Qt::red, 12,
             25, H264},
            {"<udpRtpEnable>1</udpRtpEnable><quality>6</quality>", Log(OFF, OFF, OFF, OK), g_OverlayWhite, 600, 25,
             H264},
            {"<httpEnable>1</httpEnable><udpRtpEnable>1</udpRtpEnable><codec>1</codec>", Log(OFF, OFF, ERR, ERR),
             Qt::red, 1, 25, H265, 0},
            {"", Log(OFF, OFF, OFF, OFF), g_OverlayDarkGrey, 2, 25, H264},
            {"<InputVideoFormat>1</InputVideoFormat><udpRtpEnable>1</udpRtpEnable>", Log(OK, OK, OK, OK),
             g_OverlayWhite, 3, 30, H264},
        };
        // The fragments go out in case order, so channel i is written from m_vecCase[i].
        std::vector<QString> vecExtra;
        for (const TILE_CASE &c : m_vecCase)
            vecExtra.push_back(c.pszSettings);
        WriteChannels(vecExtra);
        m_pCard->GetState().m_anSignalCode[7] = 3; // 720p60 on the 720p channel: 30 after halving
        StartCard();
        WaitForSignals();
        CreateWindow();
        // The rates are appended in channel order after clearing, so index i of m_vecBitRate
        // belongs to channel i; every input format is set to a valid one, so no tile draws the
        // invalid-input warning until a test sets INVALID_INPUT.
        m_pWindow->m_vecBitRate.clear();
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
            m_pWindow->m_vecChannelSendInfo[i] = m_vecCase[i].log;
            m_pWindow->m_vecBitRate.append(m_vecCase[i].nBitRate);
            m_pWindow->m_vecInputVideoFormat[i] = INPUT_1080I_50_60;
        }
        // The tests switch the encoding state through this button's default flag, so the button
        // must exist.
        ASSERT_NE(m_pWindow->m_pStopButton, nullptr);
    }

    QImage PaintTiles()
    {
        // A fresh black image for each call, so nothing from an earlier paint is compared again.
        QImage image = BlankImage();
        QPainter painter(&image);
        m_pWindow->PaintEveryChannelEncodeInfo(&painter);
        return image;
    }

    // Channel i's text block as the overlay must draw it, in colour.
    void DrawTileText(QPainter *pPainter, int i, const QColor &colour, bool bSingle)
    {
        // bSingle picks the single-channel layout, 20-point Arial in a fixed top-right rectangle,
        // over the grid layout, 14-point in the tile's text rectangle. A negative nShownBitRate
        // means the text shows nBitRate; the quality text comes from the window's own GetQuality,
        // so these tests do not check it independently.
        const TILE_CASE &c = m_vecCase[i];
        DrawExpected(pPainter, QFont("Arial", bSingle ? 20 : 14), colour,
                     bSingle ? QRect(QPoint(1100, 10), QPoint(1299, 159)) : TileTextRect(g_VecStreamRect[i]),
                     Qt::AlignLeft | Qt::AlignTop,
                     ChannelEncodeInfoText(i, m_pWindow->GetQuality(i),
                                           c.nShownBitRate < 0 ? c.nBitRate : c.nShownBitRate, c.nFrameRate,
                                           c.enuCodec));
    }

    // The centre panel of channel 1, which serves HTTP under strName, with
    // HttpServerPort as the file holds it and the local address
    // 192.168.100.200.
    QImage PaintHttpPanel(const QString &strPort, const QString &strName)
    {
        // The window goes first, so the one created after the files are rewritten loads them. The
        // local address is swapped only for the paint and restored after it; the inner scope ends
        // the painter before the image is returned.
        m_pWindow.reset();
        WriteGlobal(("<HttpServerPort>" + strPort + "</HttpServerPort>").toLatin1().constData());
        std::vector<QString> vecExtra(VIDEO_DEVICE_NUM);
        vecExtra[0] = "<httpEnable>1</httpEnable><httpUrlChannelName>" + strName + "</httpUrlChannelName>";
        WriteChannels(vecExtra);
        CreateWindow();
        const QString strOldIP = g_strLocalIP;
        g_strLocalIP = "192.168.100.200";
        QImage actual = BlankImage();
        {
            QPainter painter(&actual);
            m_pWindow->PaintChannelSendInfo(&painter);
        }
        g_strLocalIP = strOldIP;
        return actual;
    }

    // That panel as it must look with strRow (shortened already) in the
    // HTTP address row.
    static QImage HttpPanel(const QString &strRow)
    {
        // The expected panel for channel 1: its header and one address row at y 355, with a delay
        // of " 0ms" because the settings PaintHttpPanel writes set no audio delay.
        QImage expected = BlankImage();
        {
            QPainter painter(&expected);
            DrawPanelHeader(&painter, 1);
            DrawAddressRow(&painter, 355, strRow, " 0ms");
        }
        return expected;
    }

    // Filled in SetUp; tests change entries so that the expectation stays in step with what they
    // give the window.
    std::vector<TILE_CASE> m_vecCase;
};

TEST_F(COverlayTest, TileTextsShowEachChannelInTheColourOfItsOutputs)
{
    // The stop button's default flag stands for running encoding; while it is set, each text takes
    // its case's colour.
    m_pWindow->m_pStopButton->setDefault(true); // encoding runs
    QImage expected = BlankImage();
    {
        QPainter painter(&expected);
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
            DrawTileText(&painter, i, m_vecCase[i].colour, false);
    }
    ExpectSameImage(PaintTiles(), expected);

    // Stopped: every text dark grey, whatever the outputs.
    m_pWindow->m_pStopButton->setDefault(false);
    expected = BlankImage();
    {
        QPainter painter(&expected);
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
            DrawTileText(&painter, i, g_OverlayDarkGrey, false);
    }
    ExpectSameImage(PaintTiles(), expected);

    // A channel whose settings cannot be read gets no text.
    m_pWindow->m_ChannelProcessVec[3].SetCurChannelIndex(-1);
    // Channel 3's tile is left black in the expectation; every other tile is unchanged.
    expected = BlankImage();
    {
        QPainter painter(&expected);
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
            if (3 != i)
                DrawTileText(&painter, i, g_OverlayDarkGrey, false);
        }
    }
    ExpectSameImage(PaintTiles(), expected);
}

TEST_F(COverlayTest, PaintsReadTheLoadedSettingsNotTheFile)
{
    // What the overlay shows comes from the records loaded when the window
    // was made: a paint does not read the file again.
    m_pWindow->m_pStopButton->setDefault(true);
    const QImage before = PaintTiles();
    std::vector<QString> vecExtra;
    // Any codec element is removed before one with value 1 is appended, so each channel ends up
    // with exactly one.
    for (const TILE_CASE &c : m_vecCase)
        vecExtra.push_back(QString(c.pszSettings).replace("<codec>1</codec>", "") + "<codec>1</codec>");
    WriteChannels(vecExtra);
    // The paint must still match the picture from before the file changed.
    ExpectSameImage(PaintTiles(), before);

    // A new window loads them again: every channel now says H265.
    CreateWindow();
    m_pWindow->m_pStopButton->setDefault(true);
    // A new window holds none of the state SetUp gave the old one, so the logs, rates and formats
    // are applied again; enuCodec is changed in the cases because DrawTileText reads it from
    // there.
    m_pWindow->m_vecBitRate.clear();
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        m_pWindow->m_vecChannelSendInfo[i] = m_vecCase[i].log;
        m_pWindow->m_vecBitRate.append(m_vecCase[i].nBitRate);
        m_pWindow->m_vecInputVideoFormat[i] = INPUT_1080I_50_60;
        m_vecCase[i].enuCodec = H265;
    }
    QImage expected = BlankImage();
    {
        QPainter painter(&expected);
        for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
            DrawTileText(&painter, i, m_vecCase[i].colour, false);
    }
    ExpectSameImage(PaintTiles(), expected);
}

// While this start's HTTP server does not serve (its port invalid or taken),
// nothing can be requested from a channel's HTTP output, however well its
// packetiser runs: a channel with nothing else that leaves turns red and
// shows no rate, as one whose every output failed; one whose UDP output runs
// keeps its white and its rate.
TEST_F(COverlayTest, AnHttpServerThatDoesNotServeLeavesNoRateOnATileOnlyItServes)
{
    m_pWindow->m_pStopButton->setDefault(true);
    const SEND_STATUS OK = SEND_SUCCES, ERR = SEND_ERROR, OFF = SEND_DISABLE;
    const int nHttpAndUdp = 5; // its settings switch HTTP and UDP on
    // HTTP reports OK in every case below; only the server error string and the UDP status change.
    // For example, a taken port with UDP failed gives red and 0, while a taken port with UDP
    // running keeps white and the case's bit rate.
    const struct {
        const char *pszName;
        const char *pszServerFault;
        SEND_STATUS enuUdp;
        QColor colour;
        int nShownBitRate;
    } aCases[] = {
        {"the server serves, UDP failed", "", ERR, g_OverlayWhite, m_vecCase[nHttpAndUdp].nBitRate},
        {"the server's port invalid, UDP failed", "HTTP server port 70000 invalid: HttpServerPort must be 1 to 65535! ",
         ERR, Qt::red, 0},
        {"the server's port taken, UDP failed", "HTTP server port 8080 unavailable! ", ERR, Qt::red, 0},
        {"the server's port taken, UDP runs", "HTTP server port 8080 unavailable! ", OK, g_OverlayWhite,
         m_vecCase[nHttpAndUdp].nBitRate},
    };
    // Channel 5's log and shown rate are written into both the case list and the window, so the
    // expected drawing and the paint read the same values in each round.
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszName);
        // An empty string means the server serves.
        m_pWindow->m_strHttpServerError = c.pszServerFault;
        m_vecCase[nHttpAndUdp].log = Log(OFF, OFF, OK, c.enuUdp);
        m_vecCase[nHttpAndUdp].nShownBitRate = c.nShownBitRate;
        m_pWindow->m_vecChannelSendInfo[nHttpAndUdp] = m_vecCase[nHttpAndUdp].log;
        QImage expected = BlankImage();
        {
            QPainter painter(&expected);
            for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
                DrawTileText(&painter, i, i == nHttpAndUdp ? c.colour : m_vecCase[i].colour, false);
        }
        ExpectSameImage(PaintTiles(), expected);
    }
}

TEST(OverlayText, TileTextFormsTheFiveLines)
{
    // The channel index is 0-based, so 2 is shown as "Channel: 3"; an empty quality still leaves
    // its own empty line, so there are always five lines.
    EXPECT_EQ(ChannelEncodeInfoText(2, "Good", 996, 25, H264), QString("Channel: 3\nGood\n996 kbps\n25 fps\nH264"));
    EXPECT_EQ(ChannelEncodeInfoText(7, "", 0, 50, H265), QString("Channel: 8\n\n0 kbps\n50 fps\nH265"));
}

TEST_F(COverlayTest, InvalidInputWarningSitsInTheTileInOneOrTwoLines)
{
    // The window font decides the form of the warning: at 16 pixels the two-line text is expected,
    // at 3 pixels the one-line text.
    struct tagCase {
        int nWindowFontPixels;
        const char *pszText;
    } cases[] = {{16, g_pszInvalidInputTwoLines}, {3, g_pszInvalidInputText}};
    m_pWindow->m_pStopButton->setDefault(true);
    // Only channel 4 gets an invalid input, so only its tile carries the warning.
    m_pWindow->m_vecInputVideoFormat[4] = INVALID_INPUT;
    for (const tagCase &c : cases) {
        QFont windowFont = m_pWindow->font();
        windowFont.setPixelSize(c.nWindowFontPixels);
        m_pWindow->setFont(windowFont);
        QImage expected = BlankImage();
        {
            QPainter painter(&expected);
            for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
                DrawTileText(&painter, i, m_vecCase[i].colour, false);
                if (4 == i)
                    DrawExpected(&painter, QFont("Arial", 12), Qt::red, TileWarningRect(g_VecStreamRect[4]),
                                 Qt::AlignLeft | Qt::AlignHCenter, c.pszText);
            }
        }
        ExpectSameImage(PaintTiles(), expected);
    }
    // Checks tile 4's warning rectangle in absolute pixels, so TileWarningRect is tested on its
    // own and not only through the drawing.
    EXPECT_EQ(TileWarningRect(g_VecStreamRect[4]), QRect(QPoint(850, 340), QPoint(1189, 439)));
}

TEST_F(COverlayTest, SingleChannelViewShowsOnlyTheSelectedChannelAtTheTopRight)
{
    m_pWindow->m_pStopButton->setDefault(true);
    // Single view with channel index 4 selected and invalid, at a 16-pixel window font; here the
    // one-line warning is expected across the picture, unlike the two-line form the grid uses at
    // 16 pixels.
    m_pWindow->m_bShowOneStream = true;
    m_pWindow->m_nCurSetIndex = 4;
    m_pWindow->m_vecInputVideoFormat[4] = INVALID_INPUT;
    QFont windowFont = m_pWindow->font();
    windowFont.setPixelSize(16);
    m_pWindow->setFont(windowFont);
    QImage expected = BlankImage();
    {
        QPainter painter(&expected);
        DrawTileText(&painter, 4, m_vecCase[4].colour, true);
        DrawExpected(&painter, QFont("Arial", 20), Qt::red, QRect(QPoint(10, 290), QPoint(1269, 389)),
                     Qt::AlignLeft | Qt::AlignHCenter, g_pszInvalidInputText);
    }
    // The centre panel is painted over the tiles' image; the expected picture lacks it, so it must
    // draw nothing in single view.
    QImage actual = PaintTiles();
    {
        QPainter painter(&actual);
        m_pWindow->PaintChannelSendInfo(&painter); // nothing in this view
    }
    ExpectSameImage(actual, expected);
}

TEST_F(COverlayTest, CentrePanelNamesTheSelectedChannelAndItsHttpAddress)
{
    // The HTTP row carries the port only when it is not 80; the name comes from httpUrlChannelName
    // of channel 6, index 5.
    struct tagCase {
        const char *pszName;
        const char *pszGlobal;
        bool bTSOutput;      // the card has a transport-stream output
        bool bReadable;      // the selected channel's settings can be read
        const char *pszHttp; // the HTTP line, empty for none
    } cases[] = {
        {"port 80", "<HttpServerPort>80</HttpServerPort>", false, true, "http://10.1.2.3/live6"},
        {"port 81", "<HttpServerPort>81</HttpServerPort>", false, true, "http://10.1.2.3:81/live6"},
        {"multiplex on", "<HttpServerPort>80</HttpServerPort><TSOutputEnable>1</TSOutputEnable>", true, true,
         "http://10.1.2.3/live6"},
        {"multiplex off in the settings", "<TSOutputEnable>0</TSOutputEnable>", true, true, "http://10.1.2.3/live6"},
        {"settings unreadable", "", false, false, ""},
    };
    // Both globals are changed for all cases and restored after the loop.
    const QString strOldIP = g_strLocalIP;
    const bool bOldTS = g_bIsSupportTSOutput;
    g_strLocalIP = "10.1.2.3";
    for (const tagCase &c : cases) {
        SCOPED_TRACE(c.pszName);
        // The window goes before the files are rewritten, so the next one loads this case's
        // settings.
        m_pWindow.reset();
        WriteGlobal(c.pszGlobal);
        std::vector<QString> vecExtra(VIDEO_DEVICE_NUM);
        vecExtra[5] = "<httpEnable>1</httpEnable><httpUrlChannelName>live6</httpUrlChannelName>"
                      "<httpAudioDelay>120</httpAudioDelay>";
        WriteChannels(vecExtra);
        CreateWindow();
        // Set after the window is made; the expectation below reads the same global.
        g_bIsSupportTSOutput = c.bTSOutput;
        m_pWindow->m_nCurSetIndex = 5;
        if (!c.bReadable)
            m_pWindow->m_ChannelProcessVec[5].SetCurChannelIndex(-1);

        QImage expected = BlankImage();
        {
            QPainter painter(&expected);
            DrawPanelHeader(&painter, 6);
            // "CH6" is expected only when the card has a transport-stream output and
            // IsTSOutputEnable agrees; with it switched off in the settings, only the header is
            // drawn.
            if (c.bTSOutput && IsTSOutputEnable())
                DrawExpected(&painter, PanelFont(), g_OverlayGrey, QRect(QPoint(557, 310), QPoint(668, 329)),
                             Qt::AlignLeft | Qt::AlignTop, "CH6");
            // No row when the settings cannot be read; otherwise the httpAudioDelay of 120 appears
            // as " 120ms".
            if (*c.pszHttp)
                DrawAddressRow(&painter, 355, c.pszHttp, " 120ms");
        }
        QImage actual = BlankImage();
        {
            QPainter painter(&actual);
            m_pWindow->PaintChannelSendInfo(&painter);
        }
        ExpectSameImage(actual, expected);
    }
    g_strLocalIP = strOldIP;
    g_bIsSupportTSOutput = bOldTS;
}

// A channel whose switched-on outputs all failed sends nothing: red, like a
// failed RTMP output, and no bit rate; one output still running keeps both.
TEST(OverlayText, ChannelWhoseOutputsAllFailedShowsRedAndNoRate)
{
    const SEND_STATUS OK = SEND_SUCCES, ERR = SEND_ERROR, OFF = SEND_DISABLE;
    const struct {
        const char *pszName;
        bool bUdp, bHttp;
        ONE_CHANNEL_LOG_INFO log;
        QColor colour;
        int nShownKbps;
    } aCases[] = {
        {"UDP failed", true, false, Log(OFF, OFF, OFF, ERR), Qt::red, 0},
        {"HTTP failed", false, true, Log(OFF, OFF, ERR, OFF), Qt::red, 0},
        {"UDP failed, HTTP runs", true, true, Log(OFF, OFF, OK, ERR), g_OverlayWhite, 800},
        {"UDP runs", true, false, Log(OFF, OFF, OFF, OK), g_OverlayWhite, 800},
        {"UDP not reported yet", true, false, Log(OFF, OFF, OFF, SEND_STATUS_INIT), g_OverlayWhite, 800},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Each record switches on only UDP and HTTP as the case says; an output not yet reported
        // counts as not failed, so it keeps white and the 800 kbps.
        CHANNEL_SETTING_INFO info;
        info.bUdpOrRtpEnable = c.bUdp;
        info.bHttpEnable = c.bHttp;
        EXPECT_EQ(ChannelEncodeInfoColour(false, info, c.log), c.colour);
        EXPECT_EQ(ChannelShownBitRate(800, info, c.log), c.nShownKbps);
    }
}

TEST(OverlayText, HttpAddressCarriesThePortOnlyWhenItIsNot80)
{
    // Port 80 is left out of the address; any other valid port follows a colon.
    EXPECT_EQ(HttpAddressText("10.1.2.3", 80, "live"), QString("http://10.1.2.3/live"));
    EXPECT_EQ(HttpAddressText("10.1.2.3", 81, "live"), QString("http://10.1.2.3:81/live"));
    // An empty local address still yields the scheme and the path.
    EXPECT_EQ(HttpAddressText("", 80, "live"), QString("http:///live")) << "local address not found yet";
    // No TCP port: the bad value is named instead of an address.
    for (DWORD dwBadPort : {0u, 65536u, 70000u}) {
        // Ports 0 and above 65535 are named in the error text in place of an address.
        EXPECT_EQ(HttpAddressText("10.1.2.3", dwBadPort, "live"),
                  QString("HTTP server port %1 invalid: HttpServerPort must be 1 to 65535! ").arg(dwBadPort));
    }
}

TEST_F(COverlayTest, ALongAddressIsShortenedAndItsDelayStaysInPlace)
{
    // Long enough to overflow the 250-pixel address column at the panel font.
    const QString strLong = "a-very-long-channel-name-that-never-fits-into-two-hundred-and-fifty-pixels";
    const QImage actual = PaintHttpPanel("8080", strLong);
    QString strShort = "http://192.168.100.200:8080/" + strLong;
    // The expected text is shortened by the same helper at the same width, and it must end in an
    // ellipsis, U+2026, to show that shortening took place.
    HandleLongString(strShort, 250, PanelFont());
    EXPECT_TRUE(strShort.endsWith(QChar(0x2026))) << strShort.toStdString();
    // HttpPanel keeps the delay column at x 730 whatever the length of the address.
    ExpectSameImage(actual, HttpPanel(strShort));
}

TEST_F(COverlayTest, ABadHttpServerPortIsNamedWhereTheAddressWouldBe)
{
    const struct {
        const char *pszPort;
        const char *pszShown;
    } aCases[] = {{"0", "0"}, {"70000", "70000"}, {"port", "0"}};
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszPort);
        const QImage actual = PaintHttpPanel(c.pszPort, "live");
        QString strShown = QString("HTTP server port %1 invalid: HttpServerPort must be 1 to 65535! ").arg(c.pszShown);
        // The error text is shortened to the column width like an address.
        HandleLongString(strShown, 250, PanelFont());
        ExpectSameImage(actual, HttpPanel(strShown));
    }
}

TEST_F(COverlayTest, NoPainterOnlyWritesTheErrorLine)
{
    // Each paint given a null painter must only write its error line and return; the capture must
    // hold both lines.
    testing::internal::CaptureStderr();
    m_pWindow->PaintEveryChannelEncodeInfo(nullptr);
    m_pWindow->PaintChannelSendInfo(nullptr);
    const std::string strErrors = testing::internal::GetCapturedStderr();
    // The first message is checked in full, the second only by its tail.
    EXPECT_NE(strErrors.find("[ERROR], sts=MFX_ERR_NULL_PTR(-2), PaintEveryChannelEncodeInfo, pPainter pointer is NULL"),
              std::string::npos)
        << strErrors;
    EXPECT_NE(strErrors.find("PaintChannelSendInfo, pPainter pointer is NULL"), std::string::npos) << strErrors;
}
