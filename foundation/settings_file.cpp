#include "foundation/settings_file.h"

#include "foundation/directory_lock.h"
#include "foundation/values.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Settings documents are three levels deep (configs, channel, key). The DOM
// parser spends stack on every level, so a document nested much deeper than
// that is refused before the DOM sees it, as is a document type declaration
// (its entities could expand into the same nesting).
const int SETTINGS_DEPTH_MAX = 8;

// Whether the document is well formed, carries no document type and nests no
// deeper than SETTINGS_DEPTH_MAX; otherwise the reason and where it was found.
bool IsShallowDocument(const QByteArray &abyDocument, QString *pstrError, int *pnLine, int *pnColumn)
{
    QXmlStreamReader reader(abyDocument);
    reader.setNamespaceProcessing(false);
    int nDepth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++nDepth > SETTINGS_DEPTH_MAX)
                reader.raiseError(
                    QStringLiteral("elements nested deeper than %1 levels").arg(SETTINGS_DEPTH_MAX));
            break;
        case QXmlStreamReader::EndElement:
            --nDepth;
            break;
        case QXmlStreamReader::DTD:
            reader.raiseError(QStringLiteral("a document type declaration"));
            break;
        default:
            break;
        }
    }
    if (!reader.hasError())
        return true;
    *pstrError = reader.errorString();
    *pnLine = static_cast<int>(reader.lineNumber());
    *pnColumn = static_cast<int>(reader.columnNumber());
    return false;
}

// Parses a whole settings file's bytes into doc.
bool ParseSettingsDocument(QDomDocument &doc, const QByteArray &abyDocument, QString *pstrError,
                           int *pnLine, int *pnColumn)
{
    return IsShallowDocument(abyDocument, pstrError, pnLine, pnColumn) &&
           doc.setContent(abyDocument, true, pstrError, pnLine, pnColumn);
}

// Opens a settings file to read, or gives the negative error number (a
// directory cannot be read as one). The name is opened before anything else
// is asked of it: while another save renames a new file over it, a question
// such as whether it exists may meet the old file just unlinked and answer no.
int OpenForReading(const QString &strFileName)
{
    const int fd = open(QFile::encodeName(strFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st;
    const int nError = fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (0 == nError)
        return fd;
    close(fd);
    return -nError;
}

} // namespace

namespace
{

QByteArray SettingsDigest(const QByteArray &abyBytes)
{
    return QCryptographicHash::hash(abyBytes, QCryptographicHash::Sha256);
}

// Loads a whole settings file into doc; on failure *pstrError says why, in
// words for the operator, and the diagnostic line of the failure is written.
// *pbExists: whether the file is there; *pabyDigest: the digest of its bytes
// once they were read.
bool LoadSettingsFile(QDomDocument &doc, const QString &strFileName, bool *pbExists, QByteArray *pabyDigest,
                      QString *pstrError)
{
    const int fd = OpenForReading(strFileName);
    *pbExists = -ENOENT != fd;
    if (!*pbExists) {
        qDebug() << strFileName << "is not exist!";
        *pstrError = QStringLiteral("missing");
        return false;
    }
    // The bytes as they lie on disk (no line-ending translation): the digest
    // must be of the same bytes a save later finds there.
    QFile file;
    if (fd < 0 || !file.open(fd, QFile::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            close(fd);
        const char *pszReason = strerror(fd < 0 ? -fd : EBADF);
        qWarning() << "Error: Cannot read file " << strFileName << ": " << pszReason;
        *pstrError = QStringLiteral("not readable: %1").arg(QString::fromLocal8Bit(pszReason));
        return false;
    }
    const QByteArray abyBytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *pstrError = QStringLiteral("not readable: %1").arg(file.errorString());
        return false;
    }
    file.close();
    *pabyDigest = SettingsDigest(abyBytes);
    QString strError;
    int nLine = 0;
    int nColumn = 0;
    if (!ParseSettingsDocument(doc, abyBytes, &strError, &nLine, &nColumn)) {
        qWarning() << "Error:" << strError << " line:" << nLine << " col:" << nColumn
                   << strFileName;
        *pstrError = QStringLiteral("not well-formed XML at line %1, column %2: %3")
                         .arg(nLine)
                         .arg(nColumn)
                         .arg(strError);
        return false;
    }
    return true;
}

} // namespace

bool ReadFile(QDomDocument &doc, const QString &strFileName)
{
    bool bExists = false;
    QByteArray abyDigest;
    QString strError;
    return LoadSettingsFile(doc, strFileName, &bExists, &abyDigest, &strError);
}

bool ReadSettingsFile(QDomDocument &doc, const QString &strFileName, SETTINGS_FILE_STATE *pState)
{
    *pState = SETTINGS_FILE_STATE();
    if (!LoadSettingsFile(doc, strFileName, &pState->bExists, &pState->abyDigest, &pState->strError))
        return false;
    if (!IsSettingsDocument(doc, strFileName)) {
        pState->strError = QStringLiteral("its document element is not %1").arg(QLatin1String(ROOT_NODE));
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

// Settings saves in one directory take turns through SETTINGS_LOCK_NAME there,
// in this process and in any other (the restart's new copy while the old one
// still saves, a tool of the same user). Saves of this process take turns on
// g_SaveTurn first, so that the lock file is contended only between
// processes. How long a save waits: on the GUI thread, which must not freeze,
// for as long as a save of this process takes and briefly for another
// process; elsewhere for as long as it takes and a few seconds.
const int SETTINGS_LOCK_WAIT_MS = 5000;
const int SETTINGS_LOCK_WAIT_GUI_MS = 200;
const int SETTINGS_TURN_WAIT_GUI_MS = 1000;
const int SETTINGS_TURN_RETRY_MS = 2;
std::mutex g_SaveTurn;

// Temporary names: the store's temporary name, a dot and random letters.
const char TEMP_NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const int TEMP_NAME_RANDOM_LETTERS = 8;
const int TEMP_NAME_TRIES = 16;

// Names tried for the kept copy of a changed file: the suffix alone, then
// with ".2" to ".9".
const int CHANGED_COPY_NAMES = 9;

thread_local SETTINGS_SAVE_REPORT t_LastSaveReport;

bool IsGuiThread()
{
    const QCoreApplication *pApp = QCoreApplication::instance();
    return nullptr != pApp && QThread::currentThread() == pApp->thread();
}

// Takes this process's turn to save; on the GUI thread false once
// SETTINGS_TURN_WAIT_GUI_MS have passed without it.
bool TakeSaveTurn(std::unique_lock<std::mutex> &turn, bool bGuiThread)
{
    if (!bGuiThread) {
        turn.lock();
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SETTINGS_TURN_WAIT_GUI_MS);
    while (!turn.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(SETTINGS_TURN_RETRY_MS));
    }
    return true;
}

QString ErrorText(int nError)
{
    return QString::fromLocal8Bit(strerror(nError));
}

// Removes what an interrupted earlier save left behind. Called under the
// directory lock only, so no other save is writing these files.
void RemoveStaleTempFiles(const QString &strDir, const QString &strStem)
{
    const QDir dir(strDir);
    for (const QString &strName :
         dir.entryList(QStringList{strStem + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System))
        unlink(QFile::encodeName(dir.filePath(strName)).constData());
}

// Creates a temporary file under a name of its own in strDir with the given
// mode and puts the document on disk. The name, once created, is left in
// abyTemp (also when writing fails, so that it can be removed).
bool WriteTempFile(const QString &strDir, const QString &strStem, const QByteArray &abyDocument,
                   mode_t nMode, QByteArray &abyTemp)
{
    const QByteArray abyPrefix = QFile::encodeName(strDir + QLatin1Char('/') + strStem + QLatin1Char('.'));
    int fd = -1;
    for (int nTry = 0; fd < 0 && nTry < TEMP_NAME_TRIES; ++nTry) {
        QByteArray abyName = abyPrefix;
        for (int i = 0; i < TEMP_NAME_RANDOM_LETTERS; ++i)
            abyName += TEMP_NAME_LETTERS[QRandomGenerator::system()->bounded(
                static_cast<int>(sizeof(TEMP_NAME_LETTERS) - 1))];
        fd = open(abyName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nMode);
        if (fd < 0 && errno != EEXIST)
            return false;
        if (fd >= 0)
            abyTemp = abyName;
    }
    if (fd < 0)
        return false;
    bool bOk = WriteAll(fd, abyDocument) && fsync(fd) == 0;
    const int nError = errno;
    if (close(fd) != 0)
        bOk = false;
    else
        errno = nError;
    return bOk;
}

// Whether a file holds a settings document that loads, without a message.
bool IsLoadableSettingsFile(const QString &strFileName)
{
    QFile file(strFileName);
    if (!file.open(QFile::ReadOnly))
        return false;
    QDomDocument doc;
    QString strError;
    int nLine = 0;
    int nColumn = 0;
    return ParseSettingsDocument(doc, file.readAll(), &strError, &nLine, &nColumn) &&
           doc.documentElement().tagName() == QLatin1String(ROOT_NODE);
}

// The file on disk now: whether it exists and the digest of its bytes (empty
// when they cannot be read).
void ReadFileNow(const QByteArray &abyFile, bool *pbExists, QByteArray *pabyDigest)
{
    struct stat st;
    *pbExists = lstat(abyFile.constData(), &st) == 0;
    pabyDigest->clear();
    QFile file(QFile::decodeName(abyFile));
    if (*pbExists && file.open(QFile::ReadOnly)) {
        const QByteArray abyBytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            *pabyDigest = SettingsDigest(abyBytes);
    }
}

// Keeps the file under abyKept by a second link (the file itself stays in
// place until the rename replaces it), replacing an older copy there.
bool LinkAs(const QByteArray &abyFile, const QByteArray &abyKept)
{
    if (unlink(abyKept.constData()) != 0 && errno != ENOENT)
        return false;
    return link(abyFile.constData(), abyKept.constData()) == 0;
}

// Why the copy abyKept of the file to be replaced could not be made.
QString KeptCopyError(const QByteArray &abyKept, int nError)
{
    return QStringLiteral("its copy %1 cannot be made: %2").arg(QFile::decodeName(abyKept), ErrorText(nError));
}

// Keeps a file that changed on disk under the first SETTINGS_CHANGED_SUFFIX
// name that is free or already holds the same bytes; *pabyKept names it.
// Empty when kept, else why not.
QString KeepChangedFile(const QByteArray &abyFile, const QByteArray &abyDigest, QByteArray *pabyKept)
{
    for (int i = 1; i <= CHANGED_COPY_NAMES; ++i) {
        const QByteArray abyKept =
            abyFile + SETTINGS_CHANGED_SUFFIX + (i > 1 ? '.' + QByteArray::number(i) : QByteArray());
        bool bExists = false;
        QByteArray abyKeptDigest;
        ReadFileNow(abyKept, &bExists, &abyKeptDigest);
        if (bExists && (abyKeptDigest.isEmpty() || abyKeptDigest != abyDigest))
            continue;
        *pabyKept = abyKept;
        if (bExists || link(abyFile.constData(), abyKept.constData()) == 0)
            return QString();
        return KeptCopyError(abyKept, errno);
    }
    const QString strChanged = QFile::decodeName(abyFile) + QLatin1String(SETTINGS_CHANGED_SUFFIX);
    return QStringLiteral("it changed on disk, and the %1 kept copies %2 and %2.2 to %2.%1 all hold "
                          "older copies; move or remove them to save")
        .arg(CHANGED_COPY_NAMES)
        .arg(strChanged);
}

// Keeps the file under abyKept by a second link, replacing an older copy
// there. Empty when kept, else why not.
QString KeepBrokenFile(const QByteArray &abyFile, QByteArray *pabyKept)
{
    *pabyKept = abyFile + SETTINGS_BROKEN_SUFFIX;
    return LinkAs(abyFile, *pabyKept) ? QString() : KeptCopyError(*pabyKept, errno);
}

// What to keep of the file about to be replaced, and keeps it: a file that
// differs from *pState as a changed one, an unchanged one whose settings
// could not be used as a broken one. Without a state (bKeepOld): a file that
// does not load as a broken one. *pabyKept names the copy (empty: none).
// Empty when nothing had to be kept or it was, else why not.
QString KeepOldFile(const QString &strFileName, const SETTINGS_FILE_STATE *pState, bool bKeepOld,
                    QByteArray *pabyKept)
{
    const QByteArray abyFile = QFile::encodeName(strFileName);
    bool bExists = false;
    QByteArray abyDigest;
    ReadFileNow(abyFile, &bExists, &abyDigest);
    if (!bExists)
        return QString();
    if (nullptr == pState)
        return !bKeepOld || IsLoadableSettingsFile(strFileName) ? QString() : KeepBrokenFile(abyFile, pabyKept);
    if (!pState->bExists || abyDigest.isEmpty() || abyDigest != pState->abyDigest)
        return KeepChangedFile(abyFile, abyDigest, pabyKept);
    return pState->strError.isEmpty() ? QString() : KeepBrokenFile(abyFile, pabyKept);
}

// Puts the renamed directory entry on disk.
void SyncDirectory(const QString &strDir)
{
    const QByteArray abyDir = QFile::encodeName(strDir);
    const int fd = open(abyDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

bool SaveFailed(const QString &strFileName, const QString &strError)
{
    qWarning() << strFileName << "not saved:" << strError;
    t_LastSaveReport.bSaved = false;
    t_LastSaveReport.strError = strError;
    return false;
}

// The same, after removing the temporary file abyTemp (when made).
bool SaveFailedRemoving(const QString &strFileName, const QByteArray &abyTemp, const QString &strError)
{
    if (!abyTemp.isEmpty())
        unlink(abyTemp.constData());
    return SaveFailed(strFileName, strError);
}

bool SaveSettingsFileAs(const QString &strFileName, const QString &strTempName,
                        const std::function<void(QXmlStreamWriter &)> &fnWriteBody, mode_t nMode,
                        PSETTINGS_FILE_STATE pState, bool bKeepOld)
{
    ClearSettingsSaveReport();
    QByteArray abyDocument;
    if (!BuildSettingsDocument(fnWriteBody, abyDocument))
        return SaveFailed(strFileName, QStringLiteral("the document could not be built"));

    const QString strDir = QFileInfo(strFileName).path();
    const QString strStem = QFileInfo(strTempName).fileName();
    const bool bGuiThread = IsGuiThread();
    std::unique_lock<std::mutex> saveTurn(g_SaveTurn, std::defer_lock);
    if (!TakeSaveTurn(saveTurn, bGuiThread))
        return SaveFailed(strFileName, QStringLiteral("another save of the program takes too long"));
    const CDirectoryLock lock(QFile::encodeName(strDir), SETTINGS_LOCK_NAME,
                              bGuiThread ? SETTINGS_LOCK_WAIT_GUI_MS : SETTINGS_LOCK_WAIT_MS);
    if (!lock.IsHeld())
        return SaveFailed(strFileName, lock.GetErrorText());
    RemoveStaleTempFiles(strDir, strStem);

    QByteArray abyTemp;
    QByteArray abyKept;
    if (!WriteTempFile(strDir, strStem, abyDocument, nMode, abyTemp))
        return SaveFailedRemoving(strFileName, abyTemp, ErrorText(errno));
    const QString strNotKept = KeepOldFile(strFileName, pState, bKeepOld, &abyKept);
    if (!strNotKept.isEmpty())
        return SaveFailedRemoving(strFileName, abyTemp, strNotKept);
    if (rename(abyTemp.constData(), QFile::encodeName(strFileName).constData()) != 0)
        return SaveFailedRemoving(strFileName, abyTemp, ErrorText(errno));
    SyncDirectory(strDir);
    if (nullptr != pState) {
        pState->bExists = true;
        pState->abyDigest = SettingsDigest(abyDocument);
        pState->strError.clear();
    }
    t_LastSaveReport.bSaved = true;
    t_LastSaveReport.strKeptFile = QFile::decodeName(abyKept);
    return true;
}

} // namespace

bool SaveSettingsFile(const QString &strFileName, const QString &strTempName,
                      const std::function<void(QXmlStreamWriter &)> &fnWriteBody, mode_t nMode,
                      PSETTINGS_FILE_STATE pState)
{
    return SaveSettingsFileAs(strFileName, strTempName, fnWriteBody, nMode, pState, false);
}

bool SaveSettingsFile(const QString &strFileName, const QString &strTempName,
                      const std::function<void(QXmlStreamWriter &)> &fnWriteBody, mode_t nMode,
                      bool bKeepOld)
{
    return SaveSettingsFileAs(strFileName, strTempName, fnWriteBody, nMode, nullptr, bKeepOld);
}

SETTINGS_SAVE_REPORT LastSettingsSaveReport()
{
    return t_LastSaveReport;
}

void ClearSettingsSaveReport()
{
    t_LastSaveReport = SETTINGS_SAVE_REPORT();
}
