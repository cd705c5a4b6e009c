/*
 * Tests InitErrorSignalImage, which loads the first nPicture bytes of a file into a byte buffer
 * and reports whether it succeeded. Each file is written into a temporary directory from a known
 * byte pattern, so the loaded bytes can be compared with it. A file shorter than the picture, a
 * missing file and a null out-pointer are refused; a longer file loads its beginning, and a buffer
 * passed in is filled in place.
 */
#include "app/error_signal_image.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every call rewrites the same file with Truncate, so each case reads only its own content; the
// QFile closes as it leaves scope, which writes the bytes out before the caller opens the file by
// name.
QString WriteFile(const QTemporaryDir &tempDir, const QByteArray &content)
{
    QFile file(tempDir.filePath("picture.nv12"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return file.fileName();
}

// Byte i holds i*7+3 modulo 256, so bytes read from the wrong offset would not compare equal.
QByteArray Pattern(int nSize)
{
    QByteArray bytes(nSize, '\0');
    for (int i = 0; i < nSize; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

} // namespace

TEST(InitErrorSignalImage, LoadsAWholePictureAndRefusesAShortOne)
{
    const int nPicture = 1536; // a 32x32 NV12 picture
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());

    const struct {
        const char *pszName;
        int nFileSize;
        bool bLoaded;
    } aCases[] = {
        {"whole picture", nPicture, true},
        {"longer file: the picture is its beginning", nPicture + 100, true},
        {"one byte short", nPicture - 1, false},
        {"half", nPicture / 2, false},
        {"empty", 0, false},
    };
    for (const auto &c : aCases) {
        const QByteArray content = Pattern(c.nFileSize);
        uint8_t *pBuffer = nullptr;
        EXPECT_EQ(InitErrorSignalImage(WriteFile(tempDir, content), &pBuffer, nPicture), c.bLoaded) << c.pszName;
        // When handed a null pointer, the loader allocated the buffer and the test owns it;
        // delete[] below frees it, and it does nothing on a pointer still null.
        if (c.bLoaded) {
            ASSERT_NE(pBuffer, nullptr);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(pBuffer), nPicture), content.left(nPicture))
                << c.pszName;
        }
        delete[] pBuffer;
    }

    uint8_t *pBuffer = nullptr;
    EXPECT_FALSE(InitErrorSignalImage(tempDir.filePath("missing.nv12"), &pBuffer, nPicture));
    EXPECT_EQ(pBuffer, nullptr);
    EXPECT_FALSE(InitErrorSignalImage(WriteFile(tempDir, Pattern(nPicture)), nullptr, nPicture));
}

// A buffer passed in is filled where it is, not replaced: the pointer stays the same and byte 5
// holds 5*7+3, which is 38.
TEST(InitErrorSignalImage, ReusesABufferThatExists)
{
    const int nPicture = 96;
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    uint8_t *pBuffer = new uint8_t[nPicture]();
    uint8_t *pOriginal = pBuffer;
    ASSERT_TRUE(InitErrorSignalImage(WriteFile(tempDir, Pattern(nPicture)), &pBuffer, nPicture));
    EXPECT_EQ(pBuffer, pOriginal);
    EXPECT_EQ(pBuffer[5], static_cast<uint8_t>(5 * 7 + 3));
    delete[] pBuffer;
}
