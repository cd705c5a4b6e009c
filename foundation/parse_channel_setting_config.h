// The process-wide store of the eight channels' settings
// (config/channel_setting_config.xml).
//
// Calling pattern as for the global store: NewInstance(), a get or save when
// not null, DestoryInstance(). Channel numbers are 1 to 8; SaveErasureAreaPar
// alone takes the position 0 to 7.
#pragma once

#include "foundation/settings_file.h"
#include "foundation/values.h"

#include <QStringList>
#include <QVector>

#include <cstdint>

class QDomDocument;
class QString;

class CParseChannelSettingConfig
{
  public:
    static CParseChannelSettingConfig *NewInstance();
    static bool DestoryInstance();

    // Copies channel nChannelNum's record, the edited one when bNew is true,
    // else the one loaded from the file.
    bool GetChannelSettingInfo(unsigned int nChannelNum, PCHANNEL_SETTING_INFO pChannelSettingInfo,
                               bool bNew);
    // The save operations store the values first and then write the file; the
    // result is false when nothing could be stored or the file was not written.
    bool SaveChannelSettingInfo(QVector<tagChannelSettingInfo> vecChannelSettingInfo);
    bool SaveChannelVideoFormat(QVector<INPUT_VIDEO_FORMAT> vecInputVideoFormat);
    QStringList GetChannelName();
    bool SaveChannelName(QStringList listChannelName);
    bool SaveErasureAreaPar(int nIndex, unsigned int nX, unsigned int nY, unsigned int nW,
                            unsigned int nH);

    // Why the file read at the load leaves some channel 1 to 8 without
    // settings, naming the file: it is missing, cannot be read or parsed, or
    // its channel elements lack a channel (a number outside 1 to 8, one given
    // twice, one left out). Empty when every channel has its record.
    QString GetFileFault();

    // Moves whenever the records may have changed: the store was built from
    // the file, or a save stored values. Readable without a reference.
    static uint64_t GetChangeCount();

  private:
    CParseChannelSettingConfig();
    ~CParseChannelSettingConfig() = default;
    CParseChannelSettingConfig(const CParseChannelSettingConfig &) = delete;
    CParseChannelSettingConfig &operator=(const CParseChannelSettingConfig &) = delete;

    bool ReadFile(QDomDocument &doc, const QString &strFileName, PSETTINGS_FILE_STATE pState);
    bool ReadChannelSettingConfigFile();
    bool SaveFile();
    bool IsValidIndex(unsigned int nChannelNum);
    int GetInputVideoResolution();
    bool IsExist(tagChannelSettingInfo channelSettingInfo);
    int Addref();
    int Release();

    static CParseChannelSettingConfig *m_spParseXmlConfig;
    int m_nReference;
    QVector<tagChannelSettingInfo> m_vecChannelSettingInfo;
    QVector<tagChannelSettingInfo> m_vecNewChannelSettingInfo;
    // The file as read at the load (its fault as the error) or written by
    // the last save.
    SETTINGS_FILE_STATE m_FileState;
    // See GetFileFault; set by the load.
    QString m_strFileFault;
};

// The calling pattern in one step for channel nChannelNum's edited record,
// with the store's change count at the read in *pnChangeCount (may be null).
// False, with the destination untouched, when the store or the record cannot
// be had.
bool GetChannelSettingCopy(unsigned int nChannelNum, PCHANNEL_SETTING_INFO pChannelSettingInfo,
                           uint64_t *pnChangeCount);
