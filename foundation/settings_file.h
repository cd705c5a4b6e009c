// Rules shared by the three settings stores: loading a settings file, the
// lenient reading of its values, the field tables that map a record to its
// elements, and the crash-safe save through a temporary file.
#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QString>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <sys/types.h>

class QDomDocument;
class QXmlStreamWriter;

// Loads a whole settings file into doc. False when the file is missing,
// cannot be opened or does not parse (each with its own diagnostic line); a
// document nested far deeper than settings need, or one with a document type
// declaration, does not parse.
bool ReadFile(QDomDocument &doc, const QString &strFileName);

// Whether the document element of a loaded settings file is "configs" (letter
// case included); otherwise a diagnostic line naming the file.
bool IsSettingsDocument(const QDomDocument &doc, const QString &strFileName);

// What a store knows of its file on disk: what it read there at its load, or
// wrote there with its last save. A save compares the file with it, so that a
// file changed on disk since (a hand edit, another program) or one that could
// not be used is kept beside the new one instead of being lost.
typedef struct tagSettingsFileState {
    bool bExists = false;   // a file of that name was there
    QByteArray abyDigest;   // SHA-256 of its bytes; empty when they could not be read
    QString strError;       // why its settings could not be used; empty when they could
} SETTINGS_FILE_STATE, *PSETTINGS_FILE_STATE;

// ReadFile and IsSettingsDocument in one, also filling *pState (never null):
// whether the file exists, the digest of the bytes read and, on failure, why
// the file cannot be used, in words for the operator ("missing", "not
// readable: ...", "not well-formed XML at line 3, column 7: ...", "its
// document element is not configs").
bool ReadSettingsFile(QDomDocument &doc, const QString &strFileName, SETTINGS_FILE_STATE *pState);

// Whether an element's name is the key, without regard to letter case.
bool IsSettingsKey(const QDomElement &element, const char *pszKey);

// Lenient value rules: a base-10 signed 32-bit integer with blanks allowed
// around it, 0 for anything else; unsigned fields take the same 32 bits ("-1"
// reads as 4294967295) and also accept the digits of any unsigned 32-bit value
// so that what a save writes reads back unchanged; a boolean is true only for 1.
int32_t SettingsToInt(const QString &strText);
uint32_t SettingsToUInt(const QString &strText);
bool SettingsToBool(const QString &strText);

// One element of a record in a settings file: its key, how its text is stored
// into the record and how the field is written back.
template <typename RECORD>
struct tagSettingField {
    const char *pszKey;
    void (*pfnRead)(RECORD &record, const QString &strText);
    QString (*pfnWrite)(const RECORD &record);
};

// Table entries by field kind. Enumerations are signed fields.
#define SETTING_SIGNED(key, field)                                                                 \
    {                                                                                              \
        key,                                                                                       \
        [](auto &record, const QString &strText) {                                                 \
            record.field = static_cast<std::decay_t<decltype(record.field)>>(SettingsToInt(strText)); \
        },                                                                                         \
        [](const auto &record) { return QString::number(static_cast<int32_t>(record.field)); }     \
    }
#define SETTING_UNSIGNED(key, field)                                                               \
    {                                                                                              \
        key,                                                                                       \
        [](auto &record, const QString &strText) { record.field = SettingsToUInt(strText); },      \
        [](const auto &record) { return QString::number(static_cast<uint32_t>(record.field)); }    \
    }
#define SETTING_BOOL(key, field)                                                                   \
    {                                                                                              \
        key,                                                                                       \
        [](auto &record, const QString &strText) { record.field = SettingsToBool(strText); },      \
        [](const auto &record) { return QString(record.field ? "1" : "0"); }                       \
    }
#define SETTING_TEXT(key, field)                                                                   \
    {                                                                                              \
        key,                                                                                       \
        [](auto &record, const QString &strText) { record.field = strText; },                      \
        [](const auto &record) { return record.field; }                                            \
    }

// Walks the element children of parent in document order and stores every one
// whose name matches a key of the table; later elements overwrite earlier ones,
// unknown ones are skipped.
template <typename RECORD>
void ReadSettingFields(const QDomElement &parent, const tagSettingField<RECORD> *pFields, int nCount,
                       RECORD &record)
{
    for (QDomElement element = parent.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        for (int i = 0; i < nCount; ++i) {
            if (IsSettingsKey(element, pFields[i].pszKey)) {
                pFields[i].pfnRead(record, element.text());
                break;
            }
        }
    }
}

// Writes one element holding a text.
void WriteSettingsTextElement(QXmlStreamWriter &writer, const char *pszKey, const QString &strValue);

// Writes every field of the table, in table order, as one text element.
template <typename RECORD>
void WriteSettingFields(QXmlStreamWriter &writer, const tagSettingField<RECORD> *pFields, int nCount,
                        const RECORD &record)
{
    for (int i = 0; i < nCount; ++i)
        WriteSettingsTextElement(writer, pFields[i].pszKey, pFields[i].pfnWrite(record));
}

// File modes of the settings files: the channel file may hold RTMP credentials.
const mode_t SETTINGS_FILE_MODE = 0644;
const mode_t SETTINGS_PRIVATE_FILE_MODE = 0600;

// Writes a settings file: the XML declaration, the document element "configs"
// holding what fnWriteBody writes, and the end of the document. The document is
// checked to read back, written to a temporary file of its own next to
// strFileName (strTempName's file name, a dot and random letters), flushed to
// disk and renamed over strFileName, so that at every moment one complete
// settings file exists. Saves into one directory take turns, across processes
// too, through a lock file in that directory that only the program's own user
// can take (SETTINGS_LOCK_NAME; saves of one process also take turns among
// themselves). A save on the GUI thread waits for another process's turn only
// briefly, so that the window never freezes; elsewhere it waits a few
// seconds. Temporary files that an interrupted save left are removed in turn.
//
// pState (may be null) is what the caller knows of the file (see
// SETTINGS_FILE_STATE). A file that differs from it (changed on disk since it
// was read or saved, or made since it was found missing) is first kept as
// strFileName + SETTINGS_CHANGED_SUFFIX (or that name with ".2" to ".9" when
// an older kept copy holds other bytes; with every name taken the save fails);
// an unchanged file whose settings could not be used is kept as strFileName +
// SETTINGS_BROKEN_SUFFIX. A successful save sets *pState to the new file.
//
// On any failure the old file stays untouched, the temporary file is removed
// and the result is false. LastSettingsSaveReport tells what happened.
bool SaveSettingsFile(const QString &strFileName, const QString &strTempName,
                      const std::function<void(QXmlStreamWriter &)> &fnWriteBody, mode_t nMode,
                      PSETTINGS_FILE_STATE pState);
// The same without a known state; with bKeepOld an existing strFileName that
// does not load is first kept as strFileName + SETTINGS_BROKEN_SUFFIX.
bool SaveSettingsFile(const QString &strFileName, const QString &strTempName,
                      const std::function<void(QXmlStreamWriter &)> &fnWriteBody, mode_t nMode,
                      bool bKeepOld = false);

// What the last SaveSettingsFile of the calling thread did, in words for the
// operator.
typedef struct tagSettingsSaveReport {
    bool bSaved = false;
    QString strError;     // why it failed; empty after a success
    QString strKeptFile;  // the copy kept of the file it replaced; empty when none
} SETTINGS_SAVE_REPORT;
SETTINGS_SAVE_REPORT LastSettingsSaveReport();
// Forgets the calling thread's last report, so that an operation that may
// fail before it saves anything leaves no earlier save's reason behind.
void ClearSettingsSaveReport();

// Suffix of the kept copy of an unreadable settings file.
#define SETTINGS_BROKEN_SUFFIX ".broken"
// Suffix of the kept copy of a settings file changed on disk since it was read.
#define SETTINGS_CHANGED_SUFFIX ".changed"

// The lock file through which saves into one directory take turns.
#define SETTINGS_LOCK_NAME ".settings.lock"
