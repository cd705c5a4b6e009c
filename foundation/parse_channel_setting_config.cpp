/*
 * Keeps one shared, reference-counted store of the channels' settings, loaded from the XML file
 * into two parallel vectors: the records as loaded and the edited ones. Both vectors are filled in
 * the same order, so a position found in one indexes the other. Every public method except
 * GetChangeCount takes g_ChannelSettingMutex. The save methods edit the second vector, then
 * rewrite the whole file from it through SaveFile, and each stored change bumps a global counter
 * that readers compare. The global store's input resolution can force every channel's input format
 * on load, on save and on writing.
 */
#include "foundation/parse_channel_setting_config.h"

#include "foundation/parse_global_setting_config.h"
#include "foundation/settings_file.h"
#include "foundation/settings_store.h"

#include <QDebug>
#include <QDomDocument>
#include <QXmlStreamWriter>

#include <atomic>
#include <mutex>
#include <new>

// The temporary name is handed to SaveSettingsFile together with the real file path.
#define CHANNEL_SETTING_CONFIG_FILE "config/channel_setting_config.xml"
#define CHANNEL_TEMP_FILE "channel_temp.xml"

#define CHANNEL_NAME "channelName"
#define QUALITY_NODE "quality"
#define CODEC_NODE "codec"
#define RTMP_ENABLE_NODE1 "rtmpEnable1"
#define RTMP_ADDR_NODE1 "rtmpAddr1"
#define RTMP_AUDIO_DELAY_NODE1 "rtmpAudioDelay1"
#define HTTP_ENABLE_NODE "httpEnable"
#define HTTP_AUDIO_DELAY_NODE "httpAudioDelay"
#define HTTP_URL_CHANNEL_NAME_NODE "httpUrlChannelName"
#define UDP_RTP_ENABLE_NODE "udpRtpEnable"
#define UDP_RTP_ADDR_NODE "udpRtpAddr"
#define UDP_RTP_IP_NODE "udpRtpIp"
#define UDP_RTP_PORT_NODE "udpRtpPort"
#define UDP_RTP_AUDIO_DELAY_NODE "udpRtpAudioDelay"
#define INPUT_VIDEO_FORMAT_NODE "InputVideoFormat"
#define OUTPUT_VIDEO_FORMAT_NODE "OutputVideoFormat"
#define ADD_LOGO_NODE "AddLogoEnable"
#define LOGO_X_NODE "LogoX"
#define LOGO_Y_NODE "LogoY"
#define ERASURE_AREA_NODE "ErasureAreaEnable"
#define ERASURE_AREA_X_NODE "ErasureAreaX"
#define ERASURE_AREA_Y_NODE "ErasureAreaY"
#define ERASURE_AREA_W_NODE "ErasureAreaW"
#define ERASURE_AREA_H_NODE "ErasureAreaH"

// Name given to a channel whose channelName element is empty.
#define DEFAULT_CHANNEL_NAME "Programe%1"

namespace
{

// The elements of one channel element, in the order they are saved.
const tagSettingField<CHANNEL_SETTING_INFO> g_ChannelSettingFields[] = {
    SETTING_UNSIGNED(NUM_NODE, nChannelNum),
    SETTING_TEXT(CHANNEL_NAME, strChannelName),
    SETTING_SIGNED(QUALITY_NODE, enuQuality),
    SETTING_SIGNED(CODEC_NODE, enuCodec),
    SETTING_BOOL(RTMP_ENABLE_NODE1, bRtmpEnable1),
    SETTING_TEXT(RTMP_ADDR_NODE1, strRtmpAddr1),
    SETTING_UNSIGNED(RTMP_AUDIO_DELAY_NODE1, nRtmpAudioDelay1),
    SETTING_BOOL(HTTP_ENABLE_NODE, bHttpEnable),
    SETTING_UNSIGNED(HTTP_AUDIO_DELAY_NODE, nHTTPAudioDelay),
    SETTING_TEXT(HTTP_URL_CHANNEL_NAME_NODE, strUrlChannelName),
    SETTING_BOOL(UDP_RTP_ENABLE_NODE, bUdpOrRtpEnable),
    SETTING_BOOL(UDP_RTP_ADDR_NODE, bUdpOrRtpAddr),
    SETTING_TEXT(UDP_RTP_IP_NODE, strUdpOrRtpIp),
    SETTING_UNSIGNED(UDP_RTP_PORT_NODE, nUdpOrRtpPort),
    SETTING_UNSIGNED(UDP_RTP_AUDIO_DELAY_NODE, nUdpOrRtpAudioDelay),
    SETTING_UNSIGNED(INPUT_VIDEO_FORMAT_NODE, nInputVideoFormat),
    SETTING_UNSIGNED(OUTPUT_VIDEO_FORMAT_NODE, nOutputVideoFormat),
    SETTING_BOOL(ADD_LOGO_NODE, bAddLogoEnable),
    SETTING_UNSIGNED(LOGO_X_NODE, nLogoX),
    SETTING_UNSIGNED(LOGO_Y_NODE, nLogoY),
    SETTING_BOOL(ERASURE_AREA_NODE, bErasureAreaEnable),
    SETTING_UNSIGNED(ERASURE_AREA_X_NODE, nErasureAreaX),
    SETTING_UNSIGNED(ERASURE_AREA_Y_NODE, nErasureAreaY),
    SETTING_UNSIGNED(ERASURE_AREA_W_NODE, nErasureAreaW),
    SETTING_UNSIGNED(ERASURE_AREA_H_NODE, nErasureAreaH),
};
// Passed with the table to ReadSettingFields and WriteSettingFields. The static_assert below stops
// the build when the table's length changes until 25 is changed with it.
const int CHANNEL_SETTING_FIELD_NUM =
    static_cast<int>(sizeof(g_ChannelSettingFields) / sizeof(g_ChannelSettingFields[0]));
static_assert(sizeof(g_ChannelSettingFields) / sizeof(g_ChannelSettingFields[0]) == 25,
              "a channel element holds 25 settings");

// Serialises every use of the store; outlives every instance. Taken before the
// global store's own mutex, never after it.
std::mutex g_ChannelSettingMutex;

// See GetChangeCount.
std::atomic<uint64_t> g_nChannelSettingChanges(0);

// Bumped for each store built from the file and for any stored change, including a save whose file
// write then fails. Callers only compare two readings of it.
void NoteChannelSettingChange()
{
    g_nChannelSettingChanges.fetch_add(1);
}

// The format a channel is held to by the global input resolution: 1 forces
// 1080i, 2 forces 720p, anything else keeps the channel's own format.
uint32_t ApplyInputFormatRule(uint32_t nInputVideoFormat, int nInputVideoResolution)
{
    // Example: a channel stored as 720p comes back as 1080i with resolution 1. With resolution 0,
    // as when the global store cannot be had, it keeps 720p.
    if (nInputVideoResolution == 1)
        return INPUT_1080I_50_60;
    if (nInputVideoResolution == 2)
        return INPUT_720P_50_60;
    return nInputVideoFormat;
}

// Why the channel elements, whose numbers are given in document order, leave
// some channel 1 to 8 without a record; empty when they do not.
QString ChannelNumberFault(const QVector<uint32_t> &vecNum)
{
    // Reasons are looked for only when some channel lacks a record. Example with numbers 1, 2, 2,
    // 9, 4, 5, 6, 7: the result is "no channel 3, 8 (num 9 is not 1 to 8; num 2 given twice)".
    QStringList listMissing;
    for (uint32_t nNum = 1; nNum <= static_cast<uint32_t>(VIDEO_DEVICE_NUM); ++nNum) {
        if (!vecNum.contains(nNum))
            listMissing.append(QString::number(nNum));
    }
    if (listMissing.isEmpty())
        return QString();
    QStringList listOutside;
    QStringList listTwice;
    for (int i = 0; i < vecNum.size(); ++i) {
        const QString strNum = QString::number(vecNum[i]);
        // Zero counts as outside. An earlier position from indexOf marks a repeat, and the
        // contains check keeps a number seen three times from being listed twice.
        if (vecNum[i] < 1 || vecNum[i] > static_cast<uint32_t>(VIDEO_DEVICE_NUM))
            listOutside.append(strNum);
        else if (vecNum.indexOf(vecNum[i]) < i && !listTwice.contains(strNum))
            listTwice.append(strNum);
    }
    QStringList listWhy;
    if (!listOutside.isEmpty())
        listWhy.append(QStringLiteral("num %1 %2 not 1 to 8")
                           .arg(listOutside.join(QStringLiteral(", ")),
                                QLatin1String(listOutside.size() > 1 ? "are" : "is")));
    if (!listTwice.isEmpty())
        listWhy.append(QStringLiteral("num %1 given twice").arg(listTwice.join(QStringLiteral(", "))));
    QString strFault = QStringLiteral("no channel %1").arg(listMissing.join(QStringLiteral(", ")));
    if (!listWhy.isEmpty())
        strFault += QStringLiteral(" (%1)").arg(listWhy.join(QStringLiteral("; ")));
    return strFault;
}

// Position of the record with the channel number, or -1.
int FindChannel(const QVector<tagChannelSettingInfo> &vecInfo, uint32_t nChannelNum)
{
    // Linear scan returning the first match. Loading drops later duplicates, so each number
    // appears at most once in either vector.
    for (int i = 0; i < vecInfo.size(); ++i) {
        if (vecInfo[i].nChannelNum == nChannelNum)
            return i;
    }
    return -1;
}

} // namespace

// The single shared store, created and deleted through AddStoreReference and DropStoreReference,
// with m_nReference as its count.
CParseChannelSettingConfig *CParseChannelSettingConfig::m_spParseXmlConfig = nullptr;

CParseChannelSettingConfig::CParseChannelSettingConfig()
    : m_nReference(0)
{
}

CParseChannelSettingConfig *CParseChannelSettingConfig::NewInstance()
{
    // The factory's load result is ignored. A missing or unreadable file still yields a store,
    // with empty records and the reason given by GetFileFault.
    return AddStoreReference(
        g_ChannelSettingMutex, m_spParseXmlConfig, &CParseChannelSettingConfig::m_nReference, [] {
            CParseChannelSettingConfig *pConfig = new (std::nothrow) CParseChannelSettingConfig();
            if (pConfig) {
                pConfig->ReadChannelSettingConfigFile();
                NoteChannelSettingChange();
            }
            return pConfig;
        });
}

bool CParseChannelSettingConfig::DestoryInstance()
{
    // Reports true whatever DropStoreReference does with the count.
    DropStoreReference(g_ChannelSettingMutex, m_spParseXmlConfig,
                       &CParseChannelSettingConfig::m_nReference,
                       [](CParseChannelSettingConfig *pConfig) { delete pConfig; });
    return true;
}

bool CParseChannelSettingConfig::GetChannelSettingInfo(unsigned int nChannelNum,
                                                       PCHANNEL_SETTING_INFO pChannelSettingInfo,
                                                       bool bNew)
{
    std::lock_guard<std::mutex> lock(g_ChannelSettingMutex);
    if (!IsValidIndex(nChannelNum) || !pChannelSettingInfo)
        return false;
    // The position is found in the loaded vector but also indexes the edited one. Both are
    // appended together on load, and no save changes a record's number or its place.
    const int nPos = FindChannel(m_vecChannelSettingInfo, nChannelNum);
    if (nPos < 0)
        return false;
    *pChannelSettingInfo = bNew ? m_vecNewChannelSettingInfo[nPos] : m_vecChannelSettingInfo[nPos];
    return true;
}

bool CParseChannelSettingConfig::SaveChannelSettingInfo(
    QVector<tagChannelSettingInfo> vecChannelSettingInfo)
{
    std::lock_guard<std::mutex> lock(g_ChannelSettingMutex);
    // The caller must pass as many records as are stored. Records are matched by number, not by
    // position, and numbers without a record are skipped.
    if (m_vecNewChannelSettingInfo.isEmpty() ||
        vecChannelSettingInfo.size() != m_vecNewChannelSettingInfo.size())
        return false;
    const int nInputVideoResolution = GetInputVideoResolution();
    for (const tagChannelSettingInfo &given : vecChannelSettingInfo) {
        const int nPos = FindChannel(m_vecNewChannelSettingInfo, given.nChannelNum);
        if (nPos < 0)
            continue;
        // The number identifies the record, the name changes only through
        // SaveChannelName and the second RTMP output is never switched on.
        tagChannelSettingInfo &stored = m_vecNewChannelSettingInfo[nPos];
        tagChannelSettingInfo updated = given;
        updated.nChannelNum = stored.nChannelNum;
        updated.strChannelName = stored.strChannelName;
        updated.bRtmpEnable2 = stored.bRtmpEnable2;
        updated.strRtmpAddr2 = stored.strRtmpAddr2;
        updated.nRtmpAudioDelay2 = stored.nRtmpAudioDelay2;
        updated.nInputVideoFormat =
            ApplyInputFormatRule(updated.nInputVideoFormat, nInputVideoResolution);
        stored = updated;
    }
    // Counted even when no record changed, and before the write. A failed write therefore leaves
    // the new values in memory with the count already moved.
    NoteChannelSettingChange();
    return SaveFile();
}

bool CParseChannelSettingConfig::SaveChannelVideoFormat(
    QVector<INPUT_VIDEO_FORMAT> vecInputVideoFormat)
{
    std::lock_guard<std::mutex> lock(g_ChannelSettingMutex);
    // Position i is channel i+1. Only 1080i and 720p entries are applied; any other format leaves
    // that channel alone.
    if (m_vecNewChannelSettingInfo.isEmpty() || vecInputVideoFormat.size() != VIDEO_DEVICE_NUM)
        return false;
    const int nInputVideoResolution = GetInputVideoResolution();
    bool bChanged = false;
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        const INPUT_VIDEO_FORMAT enuFormat = vecInputVideoFormat[i];
        if (enuFormat != INPUT_1080I_50_60 && enuFormat != INPUT_720P_50_60)
            continue;
        const int nPos = FindChannel(m_vecNewChannelSettingInfo, static_cast<uint32_t>(i + 1));
        if (nPos < 0)
            continue;
        tagChannelSettingInfo &stored = m_vecNewChannelSettingInfo[nPos];
        // Example with resolution 1: a channel stored as 1080i and given 720p maps back to 1080i,
        // so nothing changes and no file is written.
        if (stored.nInputVideoFormat == static_cast<uint32_t>(enuFormat))
            continue;
        const uint32_t nFormat =
            ApplyInputFormatRule(static_cast<uint32_t>(enuFormat), nInputVideoResolution);
        if (stored.nInputVideoFormat != nFormat) {
            stored.nInputVideoFormat = nFormat;
            bChanged = true;
            NoteChannelSettingChange();
        }
    }
    // When nothing changed the call succeeds without touching the file.
    return bChanged ? SaveFile() : true;
}

QStringList CParseChannelSettingConfig::GetChannelName()
{
    std::lock_guard<std::mutex> lock(g_ChannelSettingMutex);
    QStringList listName;
    if (m_vecNewChannelSettingInfo.isEmpty())
        return listName;
    // Gives VIDEO_DEVICE_NUM names in channel order, with an empty string for a channel without a
    // record. The list is empty when the store holds no records.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        const int nPos = FindChannel(m_vecNewChannelSettingInfo, static_cast<uint32_t>(i + 1));
        listName.append(nPos < 0 ? QString() : m_vecNewChannelSettingInfo[nPos].strChannelName);
    }
    return listName;
}

bool CParseChannelSettingConfig::SaveChannelName(QStringList listChannelName)
{
    std::lock_guard<std::mutex> lock(g_ChannelSettingMutex);
    if (m_vecNewChannelSettingInfo.isEmpty() || listChannelName.size() != VIDEO_DEVICE_NUM)
        return false;
    bool bChanged = false;
    // Position i names channel i+1. Equal names are left alone, so an unchanged list writes no
    // file.
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        const int nPos = FindChannel(m_vecNewChannelSettingInfo, static_cast<uint32_t>(i + 1));
        if (nPos < 0 || m_vecNewChannelSettingInfo[nPos].strChannelName == listChannelName[i])
            continue;
        m_vecNewChannelSettingInfo[nPos].strChannelName = listChannelName[i];
        bChanged = true;
        NoteChannelSettingChange();
    }
    return bChanged ? SaveFile() : true;
}

bool CParseChannelSettingConfig::SaveErasureAreaPar(int nIndex, unsigned int nX, unsigned int nY,
                                                    unsigned int nW, unsigned int nH)
{
    std::lock_guard<std::mutex> lock(g_ChannelSettingMutex);
    // Takes the position 0 to 7 and looks only in the edited vector. Values equal to the stored
    // ones return true without a write.
    if (nIndex < 0 || nIndex >= VIDEO_DEVICE_NUM)
        return false;
    const int nPos = FindChannel(m_vecNewChannelSettingInfo, static_cast<uint32_t>(nIndex + 1));
    if (nPos < 0)
        return false;
    tagChannelSettingInfo &stored = m_vecNewChannelSettingInfo[nPos];
    if (stored.nErasureAreaX == nX && stored.nErasureAreaY == nY && stored.nErasureAreaW == nW &&
        stored.nErasureAreaH == nH)
        return true;
    stored.nErasureAreaX = nX;
    stored.nErasureAreaY = nY;
    stored.nErasureAreaW = nW;
    stored.nErasureAreaH = nH;
    NoteChannelSettingChange();
    return SaveFile();
}

uint64_t CParseChannelSettingConfig::GetChangeCount()
{
    return g_nChannelSettingChanges.load();
}

QString CParseChannelSettingConfig::GetFileFault()
{
    std::lock_guard<std::mutex> lock(g_ChannelSettingMutex);
    return m_strFileFault;
}

bool CParseChannelSettingConfig::ReadFile(QDomDocument &doc, const QString &strFileName,
                                          PSETTINGS_FILE_STATE pState)
{
    return ReadSettingsFile(doc, strFileName, pState);
}

bool CParseChannelSettingConfig::ReadChannelSettingConfigFile()
{
    // The fault is cleared first. On a failed read the previous records stay as they were, and the
    // fault names the file.
    QDomDocument doc;
    m_strFileFault.clear();
    if (!ReadFile(doc, QStringLiteral(CHANNEL_SETTING_CONFIG_FILE), &m_FileState)) {
        m_strFileFault = QStringLiteral(CHANNEL_SETTING_CONFIG_FILE ": ") + m_FileState.strError;
        return false;
    }

    // Only channel elements directly under the document element are read.
    m_vecChannelSettingInfo.clear();
    m_vecNewChannelSettingInfo.clear();
    const int nInputVideoResolution = GetInputVideoResolution();
    int nChannelElement = 0;
    QVector<uint32_t> vecNum;
    for (QDomElement channel = doc.documentElement().firstChildElement(); !channel.isNull();
         channel = channel.nextSiblingElement()) {
        if (!IsSettingsKey(channel, CHANNEL_NODE))
            continue;
        ++nChannelElement;
        tagChannelSettingInfo info;
        ReadSettingFields(channel, g_ChannelSettingFields, CHANNEL_SETTING_FIELD_NUM, info);
        info.nInputVideoFormat =
            ApplyInputFormatRule(info.nInputVideoFormat, nInputVideoResolution);
        // An empty name (as opposed to a missing one) becomes a default name
        // after the channel number, or the element's position without one.
        bool bHasName = false;
        for (QDomElement element = channel.firstChildElement(); !element.isNull();
             element = element.nextSiblingElement())
            bHasName = bHasName || IsSettingsKey(element, CHANNEL_NAME);
        // Example: an empty name in a channel numbered 3 becomes Programe3. With number 0 in the
        // third channel element it also becomes Programe3, because the element count includes
        // dropped duplicates.
        if (bHasName && info.strChannelName.isEmpty())
            info.strChannelName =
                QStringLiteral(DEFAULT_CHANNEL_NAME)
                    .arg(info.nChannelNum ? info.nChannelNum
                                          : static_cast<uint32_t>(nChannelElement));
        // These three fields are not in the field table, so they are reset here rather than read.
        info.bRtmpEnable2 = false;
        info.strRtmpAddr2.clear();
        info.nRtmpAudioDelay2 = 0;
        // Every number, kept or duplicate, goes to the fault check. Only the first element with a
        // given number becomes a record.
        vecNum.append(info.nChannelNum);
        if (IsExist(info))
            continue;
        m_vecChannelSettingInfo.append(info);
        m_vecNewChannelSettingInfo.append(info);
    }
    // The records that can be used are kept; a save keeps such a file aside.
    m_FileState.strError = ChannelNumberFault(vecNum);
    if (!m_FileState.strError.isEmpty())
        m_strFileFault = QStringLiteral(CHANNEL_SETTING_CONFIG_FILE ": ") + m_FileState.strError;
    return true;
}

bool CParseChannelSettingConfig::SaveFile()
{
    // Writes the edited records in private mode, applying the global input rule to copies so the
    // stored records are untouched. Callers hold g_ChannelSettingMutex, and m_FileState records
    // the result of the write.
    const QVector<tagChannelSettingInfo> &vecInfo = m_vecNewChannelSettingInfo;
    const int nInputVideoResolution = GetInputVideoResolution();
    return SaveSettingsFile(
        QStringLiteral(CHANNEL_SETTING_CONFIG_FILE), QStringLiteral(CHANNEL_TEMP_FILE),
        [&vecInfo, nInputVideoResolution](QXmlStreamWriter &writer) {
            for (tagChannelSettingInfo info : vecInfo) {
                info.nInputVideoFormat =
                    ApplyInputFormatRule(info.nInputVideoFormat, nInputVideoResolution);
                writer.writeStartElement(QLatin1String(CHANNEL_NODE));
                WriteSettingFields(writer, g_ChannelSettingFields, CHANNEL_SETTING_FIELD_NUM, info);
                writer.writeEndElement();
            }
        },
        SETTINGS_PRIVATE_FILE_MODE, &m_FileState);
}

bool CParseChannelSettingConfig::IsValidIndex(unsigned int nChannelNum)
{
    // Checks the loaded vector for emptiness and the number for the range 1 to VIDEO_DEVICE_NUM.
    // Whether that number has a record is left to FindChannel.
    if (m_vecChannelSettingInfo.isEmpty()) {
        qDebug() << "m_vecChannelSettingInfo is empty";
        return false;
    }
    if (nChannelNum < 1 || nChannelNum > static_cast<unsigned int>(VIDEO_DEVICE_NUM)) {
        qDebug() << "m_vecChannelSettingInfo 数组越界!!!" << m_vecChannelSettingInfo.size()
                 << nChannelNum;
        return false;
    }
    return true;
}

int CParseChannelSettingConfig::GetInputVideoResolution()
{
    // Takes and drops its own reference to the global store while the channel mutex is held. It
    // returns 0 when the store or its settings cannot be had, which leaves every format as it is.
    CParseGlobalSettingConfig *pGlobal = CParseGlobalSettingConfig::NewInstance();
    if (!pGlobal)
        return 0;
    GLOBAL_SETTING_INFO globalInfo;
    const int nInputVideoResolution =
        pGlobal->GetGlobalSettingInfo(&globalInfo) ? globalInfo.nInputVideoResolution : 0;
    CParseGlobalSettingConfig::DestoryInstance();
    return nInputVideoResolution;
}

bool CParseChannelSettingConfig::IsExist(tagChannelSettingInfo channelSettingInfo)
{
    // Looks only in the loaded vector, the one loading checks for duplicates.
    return FindChannel(m_vecChannelSettingInfo, channelSettingInfo.nChannelNum) >= 0;
}

int CParseChannelSettingConfig::Addref()
{
    return ++m_nReference;
}

int CParseChannelSettingConfig::Release()
{
    return --m_nReference;
}

bool GetChannelSettingCopy(unsigned int nChannelNum, PCHANNEL_SETTING_INFO pChannelSettingInfo,
                           uint64_t *pnChangeCount)
{
    // Holds a reference only for this read. The copy is the edited record, so it includes saved
    // changes.
    CParseChannelSettingConfig *pConfig = CParseChannelSettingConfig::NewInstance();
    if (!pConfig)
        return false;
    // Read before the record: a save after this point moves the count again.
    const uint64_t nChangeCount = CParseChannelSettingConfig::GetChangeCount();
    const bool bResult = pConfig->GetChannelSettingInfo(nChannelNum, pChannelSettingInfo, true);
    CParseChannelSettingConfig::DestoryInstance();
    // The count is written only on success, after the reference has been dropped.
    if (bResult && pnChangeCount)
        *pnChangeCount = nChangeCount;
    return bResult;
}
