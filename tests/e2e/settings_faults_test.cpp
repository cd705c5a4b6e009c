// Settings faults as the operator meets them: a channel settings file that
// leaves a channel without settings is named on the window, with why, and
// left as it is; a second copy of the program in the same run directory
// refuses to start, said on top of the first one's window, and the first
// goes on as before.
#include "e2e/e2e_harness.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const char CHANNEL_FILE[] = "config/channel_setting_config.xml";
const QSize NOTICE_SIZE(312, 106);
// The notice's message: at (53, 16) in the box, 240x50, in the notice colour.
const QPoint NOTICE_TEXT_AT(53, 16);
const QSize NOTICE_TEXT_SIZE(240, 50);
const QRgb NOTICE_TEXT_COLOUR = qRgb(0x64, 0xc8, 0xff);
// "Loading..." and the state line (red while it reports a fault).
const QRect LOADING_AREA(560, 330, 160, 60);
const QRgb LOADING_COLOUR = qRgb(0x64, 0xc8, 0xff);
const QRect STATE_LINE(525, 275, 240, 20);
const QRect FAULT_TEXT_AREA(80, 440, 1120, 160);
const QRgb FAULT_RED = qRgb(255, 0, 0);
// A compressed file where the settings should be.
const char GARBLED[] = "\x1f\x8b\x08\x00 not a settings file";
// The auto-start switch.
const QPoint AUTO_START(1150 + 10, 10 + 9);

QByteArray ReadAll(const QString &strFile)
{
    QFile file(strFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString &strFile, const QByteArray &abyBytes)
{
    QFile file(strFile);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(abyBytes) == abyBytes.size();
}

QByteArray Replaced(QByteArray aby, const char *pszFrom, const char *pszTo)
{
    return aby.replace(pszFrom, pszTo);
}

} // namespace

TEST(SettingsFaults, ABadChannelFileIsNamedOnTheWindowAndLeftAsItIs)
{
    CE2EProgram shipped;
    ASSERT_TRUE(shipped.IsReady());
    const QByteArray abyShipped = ReadAll(shipped.FilePath(CHANNEL_FILE));
    ASSERT_TRUE(abyShipped.contains("<num>8</num>"));
    const struct {
        const char *pszName;
        QByteArray abyFile;
        const char *pszWhy;
    } aCase[] = {
        {"truncated", abyShipped.left(abyShipped.size() / 2), "not well-formed XML at line "},
        {"garbled", QByteArray(GARBLED, sizeof(GARBLED) - 1), "not well-formed XML at line 1"},
        {"num 0", Replaced(abyShipped, "<num>1</num>", "<num>0</num>"), "no channel 1 (num 0 is not 1 to 8)"},
        {"num 9", Replaced(abyShipped, "<num>8</num>", "<num>9</num>"), "no channel 8 (num 9 is not 1 to 8)"},
        {"num 2 twice", Replaced(abyShipped, "<num>3</num>", "<num>2</num>"), "no channel 3 (num 2 given twice)"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        CE2EProgram program;
        ASSERT_TRUE(program.IsReady());
        ASSERT_TRUE(WriteAll(program.FilePath(CHANNEL_FILE), c.abyFile));
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForWindow());

        // The notice names the file and why.
        const QString strFault = QString("config/channel_setting_config.xml: ") + c.pszWhy;
        E2E_WINDOW notice;
        ASSERT_TRUE(program.WaitForWindowNamed(strFault, &notice)) << program.SaveScreenshot("no_notice").toStdString();
        EXPECT_EQ(notice.rect.size(), NOTICE_SIZE);
        EXPECT_TRUE(program.WaitForScreen([&](const QImage &image) {
            return CE2EProgram::HasColour(image, QRect(notice.rect.topLeft() + NOTICE_TEXT_AT, NOTICE_TEXT_SIZE),
                                          NOTICE_TEXT_COLOUR);
        }));
        // Closed by the operator (unless its seconds are over already), the
        // window keeps saying it, in red below the centre and on the state
        // line; "Loading..." has gone.
        program.CloseWindow(notice);
        ASSERT_TRUE(program.WaitForNoWindowOfSize(NOTICE_SIZE.width(), NOTICE_SIZE.height()));
        EXPECT_TRUE(program.WaitForScreen([](const QImage &image) {
            return CE2EProgram::HasColour(image, FAULT_TEXT_AREA, FAULT_RED, 30) &&
                   CE2EProgram::HasColour(image, STATE_LINE, FAULT_RED, 30) &&
                   !CE2EProgram::HasColour(image, LOADING_AREA, LOADING_COLOUR, 8);
        })) << program.SaveScreenshot("fault").toStdString();
        EXPECT_TRUE(program.Output().contains("Capture not started: " + strFault.toUtf8())) << program.Output().constData();
        EXPECT_TRUE(program.Trace().isEmpty()) << "the card was not touched";

        // The window still quits; the file is as it was, and nothing was
        // written beside it.
        ASSERT_TRUE(program.CloseMainWindow());
        E2E_WINDOW question;
        ASSERT_TRUE(program.WaitForWindowOfSize(NOTICE_SIZE.width(), NOTICE_SIZE.height(), &question));
        ASSERT_TRUE(program.Click(question.rect.x() + 188 + 25, question.rect.y() + 71 + 10));
        EXPECT_EQ(program.WaitForExit(), 0);
        EXPECT_EQ(ReadAll(program.FilePath(CHANNEL_FILE)), c.abyFile);
        EXPECT_FALSE(QFile::exists(program.FilePath("config/channel_setting_config.xml.broken")));
        EXPECT_FALSE(QFile::exists(program.FilePath("config/channel_setting_config.xml.changed")));
    }
}

TEST(SettingsFaults, ASecondCopyInTheSameRunDirectoryIsRefusedAndTheFirstGoesOn)
{
    CE2EProgram program;
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForStartUp());
    const QStringList listFiles = {"config/global_setting_config.xml", "config/channel_setting_config.xml",
                                   "config/encoder_parameter_config.xml"};
    QList<QByteArray> listBefore;
    for (const QString &strFile : listFiles)
        listBefore.append(ReadAll(program.FilePath(strFile)));

    ASSERT_TRUE(program.StartSecondCopy());
    // The refusal shows on top of the first copy's window.
    E2E_WINDOW notice;
    ASSERT_TRUE(program.WaitForWindowNamed("another copy of the program runs in", &notice))
        << program.SaveScreenshot("no_refusal").toStdString() << "\n" << program.SecondCopyOutput().constData();
    EXPECT_EQ(notice.rect.size(), NOTICE_SIZE);
    EXPECT_TRUE(program.WaitForScreen([&](const QImage &image) {
        return CE2EProgram::HasColour(image, QRect(notice.rect.topLeft() + NOTICE_TEXT_AT, NOTICE_TEXT_SIZE),
                                      NOTICE_TEXT_COLOUR);
    })) << program.SaveScreenshot("refusal").toStdString();
    // It ends once the notice has gone: by itself after its seconds, at
    // once when the operator closes it.
    program.CloseWindow(notice);
    EXPECT_EQ(program.WaitForSecondCopyExit(), 252);
    EXPECT_TRUE(program.SecondCopyOutput().contains("Not started: another copy of the program runs in"))
        << program.SecondCopyOutput().constData();

    // The first copy goes on: one window, its files untouched, and its saves
    // still go through.
    EXPECT_TRUE(program.IsRunning());
    int nWindows = 0;
    for (const E2E_WINDOW &window : program.Windows())
        nWindows += window.strName == "Capture" ? 1 : 0;
    EXPECT_EQ(nWindows, 1);
    for (int i = 0; i < listFiles.size(); ++i)
        EXPECT_EQ(ReadAll(program.FilePath(listFiles[i])), listBefore[i]) << listFiles[i].toStdString();
    ASSERT_EQ(program.GetGlobalSetting("AutoStartEnable"), QString("0"));
    ASSERT_TRUE(program.Click(AUTO_START.x(), AUTO_START.y()));
    EXPECT_TRUE(program.WaitForScreen(
        [&](const QImage &) { return program.GetGlobalSetting("AutoStartEnable") == QString("1"); }));
}
