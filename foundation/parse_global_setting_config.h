// The process-wide store of the global settings (config/global_setting_config.xml).
//
// Calling pattern: NewInstance(); when not null, GetGlobalSettingInfo() into a
// local record (or SaveGlobalSettingInfo() with an edited copy); then
// DestoryInstance(). While nobody holds a reference the store is rebuilt, and
// the file read again, on every use.
#pragma once

#include "foundation/settings_file.h"
#include "foundation/values.h"

#include <cstdint>

class QDomDocument;
class QString;

class CParseGlobalSettingConfig
{
  public:
    // Adds a reference, building the store from the defaults and the file when
    // none exists. Null only when the store cannot be created.
    static CParseGlobalSettingConfig *NewInstance();
    // Gives one reference back; the last one deletes the store. Always true.
    static bool DestoryInstance();

    // Copies the live record; false (nothing copied) only for a null destination.
    bool GetGlobalSettingInfo(PGLOBAL_SETTING_INFO pGlobalSettingInfo);
    // Replaces the live record, then writes the file. The live record is
    // replaced in any case; the result tells whether the file was written
    // (LastSettingsSaveReport says why not, or which copy of the replaced
    // file was kept).
    bool SaveGlobalSettingInfo(GLOBAL_SETTING_INFO globalSettingInfo);

    // Why the file that was there at the load could not be used (the record
    // then holds the defaults); empty when it was read, or was missing.
    QString GetFileFault();

    // Moves whenever the record may have changed: the store was built from
    // the file, or a save stored values. Readable without a reference.
    static uint64_t GetChangeCount();

  private:
    CParseGlobalSettingConfig();
    ~CParseGlobalSettingConfig() = default;
    CParseGlobalSettingConfig(const CParseGlobalSettingConfig &) = delete;
    CParseGlobalSettingConfig &operator=(const CParseGlobalSettingConfig &) = delete;

    bool ReadFile(QDomDocument &doc, const QString &strFileName, PSETTINGS_FILE_STATE pState);
    bool ReadGlobalSettingConfigFile();
    bool SaveFile();
    int Addref();
    int Release();

    static CParseGlobalSettingConfig *m_spParseXmlConfig;
    int m_nReference;
    GLOBAL_SETTING_INFO m_GlobalSettingInfo;
    // The file as read at the load or written by the last save.
    SETTINGS_FILE_STATE m_FileState;
};

// The calling pattern in one step: takes a reference, copies the live record
// into pGlobalSettingInfo and gives the reference back. False, with the
// destination untouched, when the store cannot be had or the destination is
// null.
bool GetGlobalSettingCopy(PGLOBAL_SETTING_INFO pGlobalSettingInfo);
// The same, also giving the store's change count at the read (pnChangeCount
// may be null).
bool GetGlobalSettingCopy(PGLOBAL_SETTING_INFO pGlobalSettingInfo, uint64_t *pnChangeCount);
