#include "foundation/settings_file.h"

#include "foundation/values.h"

#include <QBuffer>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool ReadFile(QDomDocument &doc, const QString &strFileName)
{
    QFile file(strFileName);
    if (!file.exists()) {
        qDebug() << strFileName << "is not exist!";
        return false;
    }
    if (!file.open(QFile::ReadOnly | QFile::Text)) {
        qWarning() << "Error: Cannot read file " << strFileName << ": " << file.errorString();
        return false;
    }
    QString strError;
    int nLine = 0;
    int nColumn = 0;
    const bool bParsed = doc.setContent(&file, true, &strError, &nLine, &nColumn);
    file.close();
    if (!bParsed) {
        qWarning() << "Error:" << strError << " line:" << nLine << " col:" << nColumn
                   << strFileName;
        return false;
    }
    return true;
}

bool IsSettingsDocument(const QDomDocument &doc, const QString &strFileName)
{
    if (doc.documentElement().tagName() == QLatin1String(ROOT_NODE))
        return true;
    qWarning() << strFileName << "format is error, Please checkout your xml file!";
    return false;
}

bool IsSettingsKey(const QDomElement &element, const char *pszKey)
{
    return element.tagName().compare(QLatin1String(pszKey), Qt::CaseInsensitive) == 0;
}

int32_t SettingsToInt(const QString &strText)
{
    bool bOk = false;
    const int nValue = strText.trimmed().toInt(&bOk, 10);
    return bOk ? nValue : 0;
}

uint32_t SettingsToUInt(const QString &strText)
{
    bool bOk = false;
    const QString strTrimmed = strText.trimmed();
    const int nValue = strTrimmed.toInt(&bOk, 10);
    if (bOk)
        return static_cast<uint32_t>(nValue);
    const uint nUnsigned = strTrimmed.toUInt(&bOk, 10);
    return bOk ? nUnsigned : 0;
}

bool SettingsToBool(const QString &strText)
{
    return SettingsToInt(strText) == 1;
}

void WriteSettingsTextElement(QXmlStreamWriter &writer, const char *pszKey, const QString &strValue)
{
    writer.writeTextElement(QLatin1String(pszKey), strValue);
}

namespace
{

// The whole document as it goes into the file; false when the writer failed or
// the result would not read back as a settings file.
bool BuildSettingsDocument(const std::function<void(QXmlStreamWriter &)> &fnWriteBody,
                           QByteArray &abyDocument)
{
    QBuffer buffer(&abyDocument);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(QLatin1String(ROOT_NODE));
    fnWriteBody(writer);
    writer.writeEndDocument();
    if (writer.hasError())
        return false;

    QDomDocument check;
    return check.setContent(abyDocument, true) &&
           check.documentElement().tagName() == QLatin1String(ROOT_NODE);
}

bool WriteAll(int fd, const QByteArray &abyData)
{
    const char *pData = abyData.constData();
    size_t nLeft = static_cast<size_t>(abyData.size());
    while (nLeft > 0) {
        const ssize_t nWritten = write(fd, pData, nLeft);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        pData += nWritten;
        nLeft -= static_cast<size_t>(nWritten);
    }
    return true;
}

// Creates the temporary file afresh with the given mode and puts the document
// on disk. A stale temporary file from an earlier save is removed first.
bool WriteTempFile(const QByteArray &abyTemp, const QByteArray &abyDocument, mode_t nMode)
{
    if (unlink(abyTemp.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = open(abyTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nMode);
    if (fd < 0)
        return false;
    bool bOk = WriteAll(fd, abyDocument) && fsync(fd) == 0;
    if (close(fd) != 0)
        bOk = false;
    return bOk;
}

// Keeps an existing file under the name with SETTINGS_BROKEN_SUFFIX (a second
// link, so the file itself stays in place until the rename replaces it).
bool KeepOldFile(const QByteArray &abyFile)
{
    if (access(abyFile.constData(), F_OK) != 0)
        return errno == ENOENT;
    const QByteArray abyKept = abyFile + SETTINGS_BROKEN_SUFFIX;
    if (unlink(abyKept.constData()) != 0 && errno != ENOENT)
        return false;
    return link(abyFile.constData(), abyKept.constData()) == 0;
}

// Puts the renamed directory entry on disk.
void SyncDirectoryOf(const QString &strFileName)
{
    const QByteArray abyDir = QFile::encodeName(QFileInfo(strFileName).path());
    const int fd = open(abyDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

} // namespace

bool SaveSettingsFile(const QString &strFileName, const QString &strTempName,
                      const std::function<void(QXmlStreamWriter &)> &fnWriteBody, mode_t nMode,
                      bool bKeepOld)
{
    QByteArray abyDocument;
    if (!BuildSettingsDocument(fnWriteBody, abyDocument)) {
        qWarning() << strFileName << "not saved: the document could not be built";
        return false;
    }

    const QByteArray abyTemp = QFile::encodeName(strTempName);
    const QByteArray abyFile = QFile::encodeName(strFileName);
    bool bOk = WriteTempFile(abyTemp, abyDocument, nMode);
    if (bOk && bKeepOld)
        bOk = KeepOldFile(abyFile);
    if (bOk)
        bOk = rename(abyTemp.constData(), abyFile.constData()) == 0;
    if (!bOk) {
        const int nError = errno;
        unlink(abyTemp.constData());
        qWarning() << strFileName << "not saved:" << strerror(nError);
        return false;
    }
    SyncDirectoryOf(strFileName);
    return true;
}
