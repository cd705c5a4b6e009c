// The placeholder pictures the build draws into the run directory.
#include "child_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A picture file, with the frame size that its NV12 bytes are checked against.
struct tagPicture {
    const char *pszFileName;
    int nWidth, nHeight;
};

// The order of this table matters: entries 0 and 1 are one card at two sizes, and so are 2 and 3,
// which is how the text widths are compared below.
const tagPicture s_aPictures[] = {
    {"NoSignal_1280.nv12", 1280, 720},
    {"NoSignal_1920.nv12", 1920, 1080},
    {"UnmatchedSignal_1280.nv12", 1280, 720},
    {"UnmatchedSignal_1920.nv12", 1920, 1080},
};

// A missing or unreadable file gives an empty array, so the size check fails instead of the
// picture being read out of range.
QByteArray ReadAll(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the bright text of a card lies.
QRect TextBounds(const QByteArray &nv12, int nWidth, int nHeight)
{
    QRect bounds;
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            // Only the luma plane is scanned, and the threshold of 200 is the same one used to
            // count bright pixels.
            if (static_cast<uint8_t>(nv12[y * nWidth + x]) > 200)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

} // namespace

TEST(Placeholders, AreWholeNV12TextCards)
{
    const QString strImgDir = QString(KORVANE_RUN_DIR) + "/img/";
    int anTextWidth[4] = {};
    for (int i = 0; i < 4; ++i) {
        const tagPicture &picture = s_aPictures[i];
        const QByteArray nv12 = ReadAll(strImgDir + picture.pszFileName);
        const int nLuma = picture.nWidth * picture.nHeight;
        // NV12 holds a full luma plane followed by interleaved chroma at quarter resolution, so
        // for 1280x720 the size is 921600 + 460800 = 1382400 bytes.
        ASSERT_EQ(nv12.size(), nLuma * 3 / 2) << picture.pszFileName;

        // A dark card: most of the picture is background, some of it text.
        int nDark = 0, nBright = 0;
        for (int p = 0; p < nLuma; ++p) {
            const uint8_t byY = static_cast<uint8_t>(nv12[p]);
            nDark += byY < 40;
            nBright += byY > 200;
        }
        // For 1280x720 this requires more than 737280 dark pixels and between 4608 and 92160
        // bright ones.
        EXPECT_GT(nDark, nLuma * 8 / 10) << picture.pszFileName;
        EXPECT_GT(nBright, nLuma / 200) << picture.pszFileName;
        EXPECT_LT(nBright, nLuma / 10) << picture.pszFileName;

        // White on grey: the chroma plane stays neutral.
        for (int p = nLuma; p < nv12.size(); ++p)
            ASSERT_NEAR(static_cast<uint8_t>(nv12[p]), 128, 2) << picture.pszFileName << " byte " << p;

        const QRect bounds = TextBounds(nv12, picture.nWidth, picture.nHeight);
        // The text centre must lie within a twentieth of the size of the middle, which for 1280
        // wide means 640 plus or minus 64.
        EXPECT_NEAR(bounds.center().x(), picture.nWidth / 2, picture.nWidth / 20) << picture.pszFileName;
        EXPECT_NEAR(bounds.center().y(), picture.nHeight / 2, picture.nHeight / 20) << picture.pszFileName;
        // The width is scaled to a 1920-wide frame, so a 1280 card's text width is multiplied by
        // 1.5 and both sizes can be compared.
        anTextWidth[i] = bounds.width() * 1920 / picture.nWidth;
    }
    // The same card at both sizes; "Unmatched Signal" is the longer text.
    EXPECT_NEAR(anTextWidth[0], anTextWidth[1], anTextWidth[1] / 10);
    EXPECT_NEAR(anTextWidth[2], anTextWidth[3], anTextWidth[3] / 10);
    // The second card's text must be more than one and a half times as wide as the first card's.
    EXPECT_GT(anTextWidth[2], anTextWidth[0] * 3 / 2);
}

TEST(Placeholders, TheToolDrawsTheSamePicturesAgain)
{
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    QProcess tool;
    tool.setProcessEnvironment(ChildEnvironment());
    tool.start(KORVANE_PLACEHOLDERS_TOOL, {tempDir.path()});
    // The wait is capped at 60 seconds; a tool that hangs fails here.
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    // On a nonzero exit, the tool's stderr is shown with the failure.
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    for (const tagPicture &picture : s_aPictures) {
        const QByteArray drawn = ReadAll(tempDir.filePath(picture.pszFileName));
        EXPECT_EQ(drawn.size(), picture.nWidth * picture.nHeight * 3 / 2) << picture.pszFileName;
        // Each newly drawn file must match the run-directory copy byte for byte.
        EXPECT_TRUE(drawn == ReadAll(QString(KORVANE_RUN_DIR) + "/img/" + picture.pszFileName)) << picture.pszFileName;
    }

    QProcess refused;
    refused.setProcessEnvironment(ChildEnvironment());
    // The given directory does not exist inside the temporary directory, and the tool has to
    // refuse it with a nonzero exit.
    refused.start(KORVANE_PLACEHOLDERS_TOOL, {tempDir.filePath("no/such/dir")});
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_NE(refused.exitCode(), 0);
}
