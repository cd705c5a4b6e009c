/*
 * Keeps one shared, reference-counted copy of the global settings record, built from the defaults
 * and then overwritten by config/global_setting_config.xml. g_GlobalSettingFields drives both the
 * read and the save, so the file's elements and the record's members stay paired in one order.
 * Every read, save and fault query takes g_GlobalSettingMutex, and every build and every save
 * moves g_nGlobalSettingChanges. A caller takes a reference with NewInstance, copies or saves the
 * record, then gives it back with DestoryInstance; GetGlobalSettingCopy does all three steps.
 */
#include "foundation/parse_global_setting_config.h"

#include "foundation/settings_file.h"
#include "foundation/settings_store.h"

#include <QDebug>
#include <QDomDocument>

#include <atomic>
#include <mutex>
#include <new>

// The path is relative to the process's current directory, as open() resolves it; its directory is
// also where saves take their lock and create their temporary files.
#define GLOBAL_SETTING_CONFIG_FILE "config/global_setting_config.xml"
// Only the file name part is used, as the stem of temporary names in the settings file's
// directory, for example config/global_temp.xml followed by a dot and eight random letters;
// leftovers with this stem are removed at the next save.
#define GLOBAL_TEMP_FILE "global_temp.xml"

#define AUTOSTART_NODE "AutoStartEnable"
#define ENCODE_MODE_NODE "EncodeMode"
#define ICQ_MIN_QUALITY "ICQMinQuality"
#define IBR_MAX_SUPER_BITRATE "IBRMaxSuperBitrate"
#define IBR_MAX_ULTRA_BITRATE "IBRMaxUltraBitrate"
#define IBR_MAX_EXCELLENT_BITRATE "IBRMaxExcellentBitrate"
#define IBR_MAX_GOOD_BITRATE "IBRMaxGoodBitrate"
#define IBR_MAX_FAIR_BITRATE "IBRMaxFairBitrate"
#define IBR_MAX_POOR_BITRATE "IBRMaxPoorBitrate"
#define IBR_MAX_MOBILE_BITRATE "IBRMaxMobileBitrate"
#define SUPER_BITRATE "SuperBitrate"
#define ULTRA_BITRATE "UltraBitrate"
#define EXCELLENT_BITRATE "ExcellentBitrate"
#define GOOD_BITRATE "GoodBitrate"
#define FAIR_BITRATE "FairBitrate"
#define POOR_BITRATE "PoorBitrate"
#define MOBILE_BITRATE "MobileBitrate"
#define IBR_MAX_SUPER_BITRATE_H265 "IBRMaxSuperBitrateH265"
#define IBR_MAX_ULTRA_BITRATE_H265 "IBRMaxUltraBitrateH265"
#define IBR_MAX_EXCELLENT_BITRATE_H265 "IBRMaxExcellentBitrateH265"
#define IBR_MAX_GOOD_BITRATE_H265 "IBRMaxGoodBitrateH265"
#define IBR_MAX_FAIR_BITRATE_H265 "IBRMaxFairBitrateH265"
#define IBR_MAX_POOR_BITRATE_H265 "IBRMaxPoorBitrateH265"
#define IBR_MAX_MOBILE_BITRATE_H265 "IBRMaxMobileBitrateH265"
#define SUPER_BITRATE_H265 "SuperBitrateH265"
#define ULTRA_BITRATE_H265 "UltraBitrateH265"
#define EXCELLENT_BITRATE_H265 "ExcellentBitrateH265"
#define GOOD_BITRATE_H265 "GoodBitrateH265"
#define FAIR_BITRATE_H265 "FairBitrateH265"
#define POOR_BITRATE_H265 "PoorBitrateH265"
#define MOBILE_BITRATE_H265 "MobileBitrateH265"
#define CODEC_PROFILE "CodecProfile"
#define HTTP_SERVER_PORT "HttpServerPort"
#define TS_OUTPUT_ENABLE_NODE "TSOutputEnable"
#define QAM_INDEX_NODE "QAMIndex"
#define QPSK8PSK_VALUE "QPSK8PSKValue"
#define OFDM_VALUE "OFDMValue"
#define QAM_USER_SETTING_VALUE "QAMUserSettingValue"
#define PCR_DELAY "PCRDelay"
#define PCR_SHARE "PCRShare"
#define INPUT_VIDEO_RESOLUTION "InputVideoResolution"
#define UDP_TTL "UdpTTL"
#define AAC_NODE "AAC"

namespace
{

// The elements of the file, in the order they are saved.
const tagSettingField<GLOBAL_SETTING_INFO> g_GlobalSettingFields[] = {
    SETTING_BOOL(AUTOSTART_NODE, bAutoStart),
    SETTING_SIGNED(ENCODE_MODE_NODE, nEncodeMode),
    SETTING_SIGNED(ICQ_MIN_QUALITY, nICQMinQuality),
    SETTING_SIGNED(IBR_MAX_SUPER_BITRATE, nIBRMaxSuperBitrate),
    SETTING_SIGNED(IBR_MAX_ULTRA_BITRATE, nIBRMaxUltraBitrate),
    SETTING_SIGNED(IBR_MAX_EXCELLENT_BITRATE, nIBRMaxExcellentBitrate),
    SETTING_SIGNED(IBR_MAX_GOOD_BITRATE, nIBRMaxGoodBitrate),
    SETTING_SIGNED(IBR_MAX_FAIR_BITRATE, nIBRMaxFairBitrate),
    SETTING_SIGNED(IBR_MAX_POOR_BITRATE, nIBRMaxPoorBitrate),
    SETTING_SIGNED(IBR_MAX_MOBILE_BITRATE, nIBRMaxMobileBitrate),
    SETTING_SIGNED(SUPER_BITRATE, nSuperBitrate),
    SETTING_SIGNED(ULTRA_BITRATE, nUltraBitrate),
    SETTING_SIGNED(EXCELLENT_BITRATE, nExcellentBitrate),
    SETTING_SIGNED(GOOD_BITRATE, nGoodBitrate),
    SETTING_SIGNED(FAIR_BITRATE, nFairBitrate),
    SETTING_SIGNED(POOR_BITRATE, nPoorBitrate),
    SETTING_SIGNED(MOBILE_BITRATE, nMobileBitrate),
    SETTING_SIGNED(IBR_MAX_SUPER_BITRATE_H265, nIBRMaxSuperBitrateH265),
    SETTING_SIGNED(IBR_MAX_ULTRA_BITRATE_H265, nIBRMaxUltraBitrateH265),
    SETTING_SIGNED(IBR_MAX_EXCELLENT_BITRATE_H265, nIBRMaxExcellentBitrateH265),
    SETTING_SIGNED(IBR_MAX_GOOD_BITRATE_H265, nIBRMaxGoodBitrateH265),
    SETTING_SIGNED(IBR_MAX_FAIR_BITRATE_H265, nIBRMaxFairBitrateH265),
    SETTING_SIGNED(IBR_MAX_POOR_BITRATE_H265, nIBRMaxPoorBitrateH265),
    SETTING_SIGNED(IBR_MAX_MOBILE_BITRATE_H265, nIBRMaxMobileBitrateH265),
    SETTING_SIGNED(SUPER_BITRATE_H265, nSuperBitrateH265),
    SETTING_SIGNED(ULTRA_BITRATE_H265, nUltraBitrateH265),
    SETTING_SIGNED(EXCELLENT_BITRATE_H265, nExcellentBitrateH265),
    SETTING_SIGNED(GOOD_BITRATE_H265, nGoodBitrateH265),
    SETTING_SIGNED(FAIR_BITRATE_H265, nFairBitrateH265),
    SETTING_SIGNED(POOR_BITRATE_H265, nPoorBitrateH265),
    SETTING_SIGNED(MOBILE_BITRATE_H265, nMobileBitrateH265),
    SETTING_SIGNED(CODEC_PROFILE, nCodecProfile),
    SETTING_UNSIGNED(HTTP_SERVER_PORT, dwHttpServerPort),
    SETTING_BOOL(TS_OUTPUT_ENABLE_NODE, bTSOutputEnable),
    SETTING_SIGNED(QAM_INDEX_NODE, enuQAMType),
    SETTING_TEXT(QPSK8PSK_VALUE, strQPSK8PSKValue),
    SETTING_TEXT(OFDM_VALUE, strOFDMValue),
    SETTING_TEXT(QAM_USER_SETTING_VALUE, strQAMUserSetttingValue),
    SETTING_UNSIGNED(PCR_DELAY, nPCRDelay),
    SETTING_BOOL(PCR_SHARE, bPCRShare),
    SETTING_SIGNED(INPUT_VIDEO_RESOLUTION, nInputVideoResolution),
    SETTING_SIGNED(UDP_TTL, nUdpTTL),
    SETTING_BOOL(AAC_NODE, bAAC),
};
// Both ReadSettingFields and WriteSettingFields get this count, so both walk the whole table.
const int GLOBAL_SETTING_FIELD_NUM =
    static_cast<int>(sizeof(g_GlobalSettingFields) / sizeof(g_GlobalSettingFields[0]));
// Adding or removing a setting without updating this count stops the build, so a table edit is
// always deliberate.
static_assert(sizeof(g_GlobalSettingFields) / sizeof(g_GlobalSettingFields[0]) == 43,
              "the global file holds 43 settings");

// Serialises every use of the store; outlives every instance.
std::mutex g_GlobalSettingMutex;

// See GetChangeCount.
std::atomic<uint64_t> g_nGlobalSettingChanges(0);

} // namespace

// Null while no reference is held; it is only handled through AddStoreReference and
// DropStoreReference, each given g_GlobalSettingMutex.
CParseGlobalSettingConfig *CParseGlobalSettingConfig::m_spParseXmlConfig = nullptr;

CParseGlobalSettingConfig::CParseGlobalSettingConfig()
    : m_nReference(0)
{
    // The record's own initial values are the built-in defaults.
}

// The lambda is how AddStoreReference gets a new store when it needs one.
CParseGlobalSettingConfig *CParseGlobalSettingConfig::NewInstance()
{
    return AddStoreReference(
        g_GlobalSettingMutex, m_spParseXmlConfig, &CParseGlobalSettingConfig::m_nReference, [] {
            // The nothrow form turns an allocation failure into a null pointer instead of an
            // exception, so NewInstance can return null.
            CParseGlobalSettingConfig *pConfig = new (std::nothrow) CParseGlobalSettingConfig();
            if (pConfig) {
                // The result is ignored: a missing or unusable file leaves the built-in defaults,
                // and m_FileState keeps the reason for GetFileFault.
                pConfig->ReadGlobalSettingConfigFile();
                // Each build counts as a change, because a rebuilt store may hold values from a
                // file edited since the last build.
                g_nGlobalSettingChanges.fetch_add(1);
            }
            return pConfig;
        });
}

bool CParseGlobalSettingConfig::DestoryInstance()
{
    DropStoreReference(g_GlobalSettingMutex, m_spParseXmlConfig,
                       &CParseGlobalSettingConfig::m_nReference,
                       [](CParseGlobalSettingConfig *pConfig) { delete pConfig; });
    return true;
}

bool CParseGlobalSettingConfig::GetGlobalSettingInfo(PGLOBAL_SETTING_INFO pGlobalSettingInfo)
{
    // A null destination is refused before the lock is taken, and nothing is copied.
    if (!pGlobalSettingInfo)
        return false;
    // The copy is made under the lock, so a concurrent SaveGlobalSettingInfo is never seen half
    // applied.
    std::lock_guard<std::mutex> lock(g_GlobalSettingMutex);
    *pGlobalSettingInfo = m_GlobalSettingInfo;
    return true;
}

bool CParseGlobalSettingConfig::SaveGlobalSettingInfo(GLOBAL_SETTING_INFO globalSettingInfo)
{
    std::lock_guard<std::mutex> lock(g_GlobalSettingMutex);
    // The live record and the change count are updated before the write, so they hold the new
    // values even when SaveFile fails. The count moves even when the values equal the old ones.
    m_GlobalSettingInfo = globalSettingInfo;
    g_nGlobalSettingChanges.fetch_add(1);
    return SaveFile();
}

uint64_t CParseGlobalSettingConfig::GetChangeCount()
{
    // Lock-free through the atomic, so it can be read without a reference or the store mutex.
    return g_nGlobalSettingChanges.load();
}

QString CParseGlobalSettingConfig::GetFileFault()
{
    std::lock_guard<std::mutex> lock(g_GlobalSettingMutex);
    if (!m_FileState.bExists || m_FileState.strError.isEmpty())
        return QString();
    return QStringLiteral(GLOBAL_SETTING_CONFIG_FILE ": ") + m_FileState.strError;
}

bool CParseGlobalSettingConfig::ReadFile(QDomDocument &doc, const QString &strFileName,
                                         PSETTINGS_FILE_STATE pState)
{
    return ReadSettingsFile(doc, strFileName, pState);
}

bool CParseGlobalSettingConfig::ReadGlobalSettingConfigFile()
{
    QDomDocument doc;
    // ReadSettingsFile resets m_FileState first, then records whether the file exists, its digest
    // and any error.
    if (!ReadFile(doc, QStringLiteral(GLOBAL_SETTING_CONFIG_FILE), &m_FileState))
        return false;
    // Runs only when the file loaded and its document element is the expected root; otherwise no
    // field of the record is touched.
    ReadSettingFields(doc.documentElement(), g_GlobalSettingFields, GLOBAL_SETTING_FIELD_NUM,
                      m_GlobalSettingInfo);
    return true;
}

bool CParseGlobalSettingConfig::SaveFile()
{
    const GLOBAL_SETTING_INFO &info = m_GlobalSettingInfo;
    // The caller holds g_GlobalSettingMutex. Passing m_FileState lets the save find a file that
    // changed on disk since the load, or was unusable, and keep a copy of it before replacing it.
    // On success the state takes the new file's digest.
    return SaveSettingsFile(
        QStringLiteral(GLOBAL_SETTING_CONFIG_FILE), QStringLiteral(GLOBAL_TEMP_FILE),
        [&info](QXmlStreamWriter &writer) {
            WriteSettingFields(writer, g_GlobalSettingFields, GLOBAL_SETTING_FIELD_NUM, info);
        },
        SETTINGS_FILE_MODE, &m_FileState);
}

int CParseGlobalSettingConfig::Addref()
{
    return ++m_nReference;
}

int CParseGlobalSettingConfig::Release()
{
    return --m_nReference;
}

bool GetGlobalSettingCopy(PGLOBAL_SETTING_INFO pGlobalSettingInfo)
{
    return GetGlobalSettingCopy(pGlobalSettingInfo, nullptr);
}

bool GetGlobalSettingCopy(PGLOBAL_SETTING_INFO pGlobalSettingInfo, uint64_t *pnChangeCount)
{
    if (nullptr == pGlobalSettingInfo)
        return false;
    CParseGlobalSettingConfig *pParseGlobalSettingConfig = CParseGlobalSettingConfig::NewInstance();
    if (nullptr == pParseGlobalSettingConfig)
        return false;
    // Read before the record: a save after this point moves the count again.
    const uint64_t nChangeCount = CParseGlobalSettingConfig::GetChangeCount();
    // A failed copy here can only mean a null destination, which was already refused above.
    bool bResult = pParseGlobalSettingConfig->GetGlobalSettingInfo(pGlobalSettingInfo);
    // When this gives back the last reference the store is deleted, so the next call builds it
    // again and rereads the file.
    CParseGlobalSettingConfig::DestoryInstance();
    // The count is written only on success, so a failed call leaves *pnChangeCount untouched.
    if (bResult && pnChangeCount)
        *pnChangeCount = nChangeCount;
    return bResult;
}
