/*
 * Tests how a PNG logo becomes premultiplied NV12 planes plus a separate opacity plane, and how
 * each channel's logo is loaded into g_pOSDStation. The fixture saves a QImage into a temporary
 * directory and converts it into m_station with InitStationImage. Small accessors then read single
 * bytes from the Y, interleaved UV and A planes, and the same m_station is converted again case
 * after case. The last test checks that LoadStationImages fills one entry per channel and that
 * FreeStationImages empties them all.
 */
#include "app/global.h"
#include "app/station_image.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class StationImageTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_tempDir.isValid()); }
    // Runs after every test, so it must also free a station whose conversion failed or that was
    // converted several times in a loop.
    void TearDown() override { FreeStationImage(&m_station); }

    // Writes image as a PNG file and converts it.
    bool Convert(const QImage &image)
    {
        const QString strFile = m_tempDir.filePath("logo.png");
        EXPECT_TRUE(image.save(strFile, "PNG"));
        return InitStationImage(strFile, &m_station);
    }

    // The Y and A planes are row-major with one byte per pixel, and their stride is the cropped
    // width.
    BYTE Y(uint32_t x, uint32_t y) const { return m_station.YData[y * m_station.width + x]; }
    BYTE A(uint32_t x, uint32_t y) const { return m_station.AData[y * m_station.width + x]; }
    // The UV plane holds one interleaved U,V pair per 2x2 block, one row per two image rows, each
    // row width bytes long; in a 4-wide image, pixel (3, 2) reads U at 1*4+2 = 6 and V at 7.
    BYTE U(uint32_t x, uint32_t y) const { return m_station.UVData[(y / 2) * m_station.width + x / 2 * 2]; }
    BYTE V(uint32_t x, uint32_t y) const { return m_station.UVData[(y / 2) * m_station.width + x / 2 * 2 + 1]; }

    QTemporaryDir m_tempDir;
    STATION_DATA m_station = {};
};

QImage Filled(int nWidth, int nHeight, QRgb argb)
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    image.fill(argb);
    return image;
}

} // namespace

// Worked values of the conversion: one 2x2 block per case.
TEST_F(StationImageTest, ConvertsOneBlockToPremultipliedNV12)
{
    const struct {
        const char *pszName;
        QRgb argb;
        BYTE byY, byU, byV, byA;
    } aCases[] = {
        // 0.587 + 0.299 + 0.114 = 1.0: white stays 255 after single-precision rounding.
        {"opaque white", qRgba(255, 255, 255, 255), 255, 133, 128, 0},
        {"transparent white", qRgba(255, 255, 255, 0), 0, 0, 0, 255},
        // U = -0.147 x 255 + 128 = 90.5, V = 255.5 clamped.
        {"opaque red", qRgba(255, 0, 0, 255), 76, 90, 255, 0},
        {"opaque black", qRgba(0, 0, 0, 255), 0, 128, 128, 0},
        // Half opacity: every plane times 128 / 255, alpha plane 255 - 128.
        {"half-transparent white", qRgba(255, 255, 255, 128), 128, 66, 64, 127},
    };
    // The A plane holds 255 minus the opacity, so opaque gives 0 and fully transparent 255, and a
    // fully transparent pixel has every colour plane at 0. Half-opacity values are truncated: 133
    // x 128 / 255 = 66.8 gives 66.
    for (const auto &c : aCases) {
        ASSERT_TRUE(Convert(Filled(2, 2, c.argb))) << c.pszName;
        ASSERT_EQ(m_station.width, 2u);
        ASSERT_EQ(m_station.height, 2u);
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t x = 0; x < 2; ++x) {
                EXPECT_EQ(Y(x, y), c.byY) << c.pszName << " at " << x << "," << y;
                EXPECT_EQ(A(x, y), c.byA) << c.pszName << " at " << x << "," << y;
            }
        }
        EXPECT_EQ(U(0, 0), c.byU) << c.pszName;
        EXPECT_EQ(V(0, 0), c.byV) << c.pszName;
    }
}

TEST_F(StationImageTest, ChromaTakesTheBlockMeanAndTheTopLeftOpacity)
{
    // Opaque red sits at the top left and blue in the other three pixels, with the bottom-left one
    // fully transparent. The chroma mean still counts that transparent pixel's blue, while luma is
    // premultiplied pixel by pixel.
    QImage image = Filled(2, 2, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 255, 255));
    image.setPixel(0, 1, qRgba(0, 0, 255, 0));
    image.setPixel(1, 1, qRgba(0, 0, 255, 255));
    ASSERT_TRUE(Convert(image));
    // Means: R = 255 / 4 = 63, B = 765 / 4 = 191; U = 214.239, V = 143.972.
    EXPECT_EQ(U(0, 0), 214);
    EXPECT_EQ(V(0, 0), 143);
    // 0.299 x 255 = 76.2 for the opaque red pixel.
    EXPECT_EQ(Y(0, 0), 76);
    EXPECT_EQ(Y(1, 0), 29) << "0.114 x 255";
    EXPECT_EQ(Y(0, 1), 0) << "fully transparent";
    EXPECT_EQ(A(0, 1), 255);

    // The same block with a transparent top-left pixel has no chroma.
    image.setPixel(0, 0, qRgba(255, 0, 0, 0));
    ASSERT_TRUE(Convert(image));
    // Only the top-left pixel's opacity scales the block's chroma, so two opaque blue pixels in
    // the block still leave U and V at 0, while their own luma stays 29.
    EXPECT_EQ(U(0, 0), 0);
    EXPECT_EQ(V(0, 0), 0);
    EXPECT_EQ(Y(1, 1), 29);
}

// An odd width or height loses its last column or row, and a side of 1 leaves nothing at all: the
// conversion then fails with a 0x0 station and no planes.
TEST_F(StationImageTest, OddSizesDropTheLastColumnAndRow)
{
    const struct {
        int nWidth, nHeight;
        uint32_t w, h;
    } aCases[] = {{101, 51, 100, 50}, {3, 3, 2, 2}, {4, 7, 4, 6}, {1, 9, 0, 0}, {9, 1, 0, 0}};
    for (const auto &c : aCases) {
        // White, with the odd last column or row red: it must be cut.
        QImage image = Filled(c.nWidth, c.nHeight, qRgba(255, 255, 255, 255));
        // The (nWidth & 1) term stops the loop at once for even widths, so only the column that
        // will be cut is painted red.
        for (int y = 0; y < c.nHeight && (c.nWidth & 1); ++y)
            image.setPixel(c.nWidth - 1, y, qRgba(255, 0, 0, 255));
        for (int x = 0; x < c.nWidth && (c.nHeight & 1); ++x)
            image.setPixel(x, c.nHeight - 1, qRgba(255, 0, 0, 255));
        EXPECT_EQ(Convert(image), c.w > 0) << c.nWidth << "x" << c.nHeight;
        ASSERT_EQ(m_station.width, c.w);
        ASSERT_EQ(m_station.height, c.h);
        if (0 == c.w) {
            EXPECT_EQ(m_station.YData, nullptr);
            continue;
        }
        for (uint32_t y = 0; y < c.h; ++y) {
            for (uint32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(Y(x, y), 255) << x << "," << y << " of " << c.nWidth << "x" << c.nHeight;
        }
        // The last kept block's V stays at white's neutral 128; a red pixel inside the block would
        // have raised it, since opaque red gives 255.
        EXPECT_EQ(V(c.w - 2, c.h - 2), 128);
    }
}

// Neither a missing file nor a PNG signature followed by junk yields a logo: the result is false
// and the station stays empty, with zero sizes and null planes.
TEST_F(StationImageTest, MissingOrUndecodableFileGivesNoLogo)
{
    EXPECT_FALSE(InitStationImage(m_tempDir.filePath("none.png"), &m_station));
    EXPECT_EQ(m_station.width, 0u);
    EXPECT_EQ(m_station.YData, nullptr);

    QFile file(m_tempDir.filePath("broken.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG not really a picture");
    file.close();
    EXPECT_FALSE(InitStationImage(file.fileName(), &m_station));
    EXPECT_EQ(m_station.width, 0u);
    EXPECT_EQ(m_station.height, 0u);
    EXPECT_EQ(m_station.UVData, nullptr);
}

TEST_F(StationImageTest, EachChannelReadsItsOwnNumberedFile)
{
    const QString strOldDir = QDir::currentPath();
    // LoadStationImages reads relative paths, so the working directory is switched to the
    // temporary one and restored right after the load, before any result is checked.
    ASSERT_TRUE(QDir::setCurrent(m_tempDir.path()));
    ASSERT_TRUE(QDir().mkdir("station"));
    // Channel n's logo is 2n x 2 pixels; channel 3 has none.
    for (int n = 1; n <= VIDEO_DEVICE_NUM; ++n) {
        if (3 == n)
            continue;
        ASSERT_TRUE(Filled(2 * n, 2, qRgba(255, 255, 255, 255)).save(QString("station/station%1.png").arg(n)));
    }
    LoadStationImages();
    QDir::setCurrent(strOldDir);

    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        // Index i holds channel i+1, so index 2 (channel 3) must stay empty and every other entry
        // is 2(i+1) pixels wide; index 3, for example, is 8x2.
        const uint32_t nWidth = (2 == i) ? 0 : 2 * (i + 1);
        EXPECT_EQ(g_pOSDStation[i].width, nWidth) << "channel " << i + 1;
        EXPECT_EQ(g_pOSDStation[i].height, nWidth ? 2u : 0u) << "channel " << i + 1;
        EXPECT_EQ(g_pOSDStation[i].YData != nullptr, nWidth != 0) << "channel " << i + 1;
    }
    // Every entry must be reset, sizes included, not only have its planes released.
    FreeStationImages();
    for (const STATION_DATA &station : g_pOSDStation) {
        EXPECT_EQ(station.width, 0u);
        EXPECT_EQ(station.AData, nullptr);
    }
}
