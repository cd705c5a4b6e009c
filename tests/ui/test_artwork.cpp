// The artwork the build draws into the run directory: every picture the
// window reads is there, at the size its layout needs, readable, legible,
// and drawn byte for byte the same on every run of the drawing tool.
#include "app/child_environment.h"
#include "foundation/qt_test_application.h"

#include "artwork.h"
#include "ui/style.h"
#include "ui/style_images.h"
#include "ui/style_table.h"
#include "ui/widget_style_id.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString s_strRunDir = QStringLiteral(KORVANE_RUN_DIR);

QImage RunDirPicture(const QString &strPath)
{
    return QImage(s_strRunDir + QLatin1Char('/') + strPath);
}

QSize WidgetSize(int nId)
{
    const STYLE_POLISH *pPolish = FindStylePolish(nId);
    return nullptr == pPolish ? QSize() : QSize(pPolish->nWidth, pPolish->nHeight);
}

// Every size each button picture is stretched to, by its path.
QMap<QString, QSet<QPair<int, int>>> ButtonPictureSizes()
{
    QMap<QString, QSet<QPair<int, int>>> sizes;
    const auto add = [&sizes](const QString &strPath, const QSize &size) {
        sizes[strPath].insert(qMakePair(size.width(), size.height()));
    };
    for (int nId = 0; nId <= IDW_MAX_STYLED; ++nId) {
        if (const STYLE_BUTTON_IMAGE *pImage = FindStyleButtonImage(nId)) {
            add(pImage->pszDefault, WidgetSize(nId));
            add(pImage->pszPlain, WidgetSize(nId));
        }
    }
    for (int nState = 0; nState < 4; ++nState)
        add(TSPlaySpeedButtonImage(nState), WidgetSize(IDW_SET_TS_PALY_SPEED_BUTTON));
    add("img/bg_color.png", WidgetSize(IDW_QP_REGULATION_COEFF_BG_LABEL));
    add("img/split.png", WidgetSize(IDW_CUR_QP_REGULATION_COEFF_LABEL));
    return sizes;
}

QMap<QString, QByteArray> ReadPictures(const QString &strDir)
{
    QMap<QString, QByteArray> files;
    const QDir dir(strDir);
    for (const QString &strName : dir.entryList({"*.png"}, QDir::Files)) {
        QFile file(dir.filePath(strName));
        if (file.open(QIODevice::ReadOnly))
            files.insert(strName, file.readAll());
    }
    return files;
}

bool RunTool(const QString &strDir)
{
    QProcess tool;
    tool.setProcessEnvironment(ChildEnvironment());
    tool.start(QStringLiteral(KORVANE_ARTWORK_TOOL), {strDir});
    return tool.waitForFinished(60000) && QProcess::NormalExit == tool.exitStatus() && 0 == tool.exitCode();
}

int Luma(QRgb rgb)
{
    return (299 * qRed(rgb) + 587 * qGreen(rgb) + 114 * qBlue(rgb)) / 1000;
}

} // namespace

TEST(Artwork, EveryPictureTheWindowReadsIsDrawnAndOnlyThose)
{
    QSet<QString> drawn;
    for (size_t i = 0; i < g_nArtworkCount; ++i)
        drawn.insert(QStringLiteral("img/") + g_aArtwork[i].pszFileName);
    const QStringList read = StyleImagePaths();
    EXPECT_EQ(drawn, QSet<QString>(read.begin(), read.end()));
    for (const QString &strPath : read) {
        const QImage picture = RunDirPicture(strPath);
        EXPECT_FALSE(picture.isNull()) << qPrintable(strPath);
    }
}

TEST(Artwork, ButtonPicturesHaveTheirWidgetsSize)
{
    const QMap<QString, QSet<QPair<int, int>>> sizes = ButtonPictureSizes();
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
        SCOPED_TRACE(qPrintable(it.key()));
        const QSize picture = RunDirPicture(it.key()).size();
        // One widget size: exactly that; several (the switches of 16x14 and
        // 16x16): within two pixels of each.
        for (const QPair<int, int> &size : it.value()) {
            if (it.value().size() == 1) {
                EXPECT_EQ(picture, QSize(size.first, size.second));
            } else {
                EXPECT_LE(qAbs(picture.width() - size.first), 2);
                EXPECT_LE(qAbs(picture.height() - size.second), 2);
            }
        }
    }
}

TEST(Artwork, PicturesTheLayoutFollowsFitIt)
{
    // The drop-down arrow fills the 18 pixels the text leaves at the right
    // of a 16-pixel field.
    const QSize dropDownField = WidgetSize(IDW_CHANNEL_COMBO_BOX);
    EXPECT_EQ(RunDirPicture(g_szDropDownArrowImage).size(), QSize(18, dropDownField.height()));

    // The scroll bar's pieces are as wide as the bar; its arrows end the
    // slider's 15-pixel track ends; the smallest slider (9 rows) keeps a row
    // of its stretched middle.
    for (const char *pszPiece : {g_szScrollBarGrooveImage, g_szScrollBarUpImage, g_szScrollBarDownImage,
                                 g_szScrollBarTopImage, g_szScrollBarMidImage, g_szScrollBarBottomImage})
        EXPECT_EQ(RunDirPicture(pszPiece).width(), CStyle::SCROLL_BAR_EXTENT) << pszPiece;
    EXPECT_EQ(RunDirPicture(g_szScrollBarUpImage).height(), 15);
    EXPECT_EQ(RunDirPicture(g_szScrollBarDownImage).height(), 15);
    EXPECT_LE(RunDirPicture(g_szScrollBarTopImage).height() + RunDirPicture(g_szScrollBarBottomImage).height(), 8);

    // The finished PIN mark inside the 36x29 inside of its 40x33 box.
    const QSize mark = RunDirPicture(g_szPinFinishedImage).size();
    EXPECT_LE(mark.width(), 36);
    EXPECT_LE(mark.height(), 29);

    // The message box's information mark at (20, 30) stays left of its text
    // (from x = 53) and inside its 106-pixel frame.
    const QSize information = RunDirPicture(g_szInformationImage).size();
    EXPECT_LE(20 + information.width(), 53);
    EXPECT_LE(30 + information.height(), 106);

    EXPECT_FALSE(RunDirPicture(g_szTextBackgroundImage).isNull());
}

// A button's word stands out from its face, and each picture with a
// highlighted and a dark form shows the two differently.
TEST(Artwork, ButtonsCarryTheirWordsLegibly)
{
    QMap<QString, QImage> byWord;
    for (size_t i = 0; i < g_nArtworkCount; ++i) {
        const ARTWORK &artwork = g_aArtwork[i];
        SCOPED_TRACE(artwork.pszFileName);
        const QImage picture = RunDirPicture(QStringLiteral("img/") + artwork.pszFileName);
        ASSERT_FALSE(picture.isNull());
        if (nullptr == artwork.pszWord)
            continue;
        // The word's band: the middle of the face, clear of the edge.
        int nDarkest = 255, nBrightest = 0;
        const QRect band(3, picture.height() / 4, picture.width() - 6, picture.height() / 2);
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x) {
                nDarkest = qMin(nDarkest, Luma(picture.pixel(x, y)));
                nBrightest = qMax(nBrightest, Luma(picture.pixel(x, y)));
            }
        }
        EXPECT_GE(nBrightest - nDarkest, 60);
        const QString strKey = QString::fromUtf8(artwork.pszWord) + QString::number(picture.width());
        if (byWord.contains(strKey)) {
            EXPECT_NE(byWord.value(strKey), picture);
        }
        byWord.insert(strKey, picture);
    }
}

TEST(Artwork, DrawingToolGivesTheSameBytesEveryTime)
{
    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    ASSERT_TRUE(RunTool(first.path()));
    ASSERT_TRUE(RunTool(second.path()));
    const QMap<QString, QByteArray> firstFiles = ReadPictures(first.path());
    EXPECT_EQ(static_cast<size_t>(firstFiles.size()), g_nArtworkCount);
    EXPECT_EQ(firstFiles, ReadPictures(second.path()));

    // And the build's own copies are those bytes.
    const QMap<QString, QByteArray> runDirFiles = ReadPictures(s_strRunDir + QStringLiteral("/img"));
    for (auto it = firstFiles.begin(); it != firstFiles.end(); ++it)
        EXPECT_EQ(runDirFiles.value(it.key()), it.value()) << qPrintable(it.key());
}
