/*
 * Holds the per-channel encoder parameters read from ENCODER_PAR_CONFIG_FILE when an object is
 * built, and writes them back whole on save. Each object reads the file only in its constructor,
 * so another object's save or a regeneration is seen only by objects built afterwards.
 * ChangedEncoderMethod rebuilds the file from two templates: an H.264 one chosen by the encode
 * mode and an H.265 one. Each channel's element comes from the template matching that channel's
 * codec in the channel settings store.
 */
#include "foundation/parse_encoder_par_config.h"

#include "foundation/parse_channel_setting_config.h"
#include "foundation/settings_file.h"

#include <QDebug>
#include <QDomDocument>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <vector>

// The temporary name is handed to SaveSettingsFile with the real path. The three template paths
// are relative to the working directory.
#define ENCODER_TEMP_FILE "encoder_temp.xml"
#define H264_CBR_TEMPLATE_FILE "./config/encoder_parameter_config_h264_cbr.xml"
#define H264_IBR_TEMPLATE_FILE "./config/encoder_parameter_config_h264_ibr.xml"
#define H265_TEMPLATE_FILE "./config/encoder_parameter_config_h265.xml"

#define CODEC_LEVEL_NODE "codeclevel"
#define CODEC_PROFILE_NODE "codecprofile"
#define RATE_CONTROL_METHOD_NODE "ratecontrolmethod"
#define GOP_REF_DIST_NODE "goprefdist"
#define GOP_PIC_SIZE_NODE "goppicsize"
#define NUM_SLICE_NODE "numslice"
#define TARGET_USAGE_NODE "targetusage"
#define GOP_OPT_FLAG_NODE "gopoptflag"
#define LOOK_AHEAD_NODE "lookahead"
#define LA_DEPTH_NODE "ladepth"
#define BIT_RATE_NODE "bitrate"
#define ASYNC_DEPTH_NODE "asyncdepth"
#define REF_FRAME_NUM_NODE "refframenum"
#define BREF_NODE "breftype"
#define DEINTERLACE_NODE "deinterlace"

namespace
{

// The elements of one channel element, in the order they are saved.
const tagSettingField<ENCODER_PAR_INFO> g_EncoderParFields[] = {
    SETTING_SIGNED(NUM_NODE, nChannelNum),
    SETTING_SIGNED(CODEC_LEVEL_NODE, nCodecLevel),
    SETTING_SIGNED(CODEC_PROFILE_NODE, nCodecProfile),
    SETTING_SIGNED(RATE_CONTROL_METHOD_NODE, nRateControlMethod),
    SETTING_SIGNED(GOP_REF_DIST_NODE, nGopRefDist),
    SETTING_SIGNED(GOP_PIC_SIZE_NODE, nGopPicSize),
    SETTING_SIGNED(NUM_SLICE_NODE, nNumSlice),
    SETTING_SIGNED(TARGET_USAGE_NODE, nTargetUsage),
    SETTING_SIGNED(GOP_OPT_FLAG_NODE, nGopOptFlag),
    SETTING_BOOL(LOOK_AHEAD_NODE, bLookAhead),
    SETTING_SIGNED(LA_DEPTH_NODE, nLADepth),
    SETTING_SIGNED(BIT_RATE_NODE, nBitRate),
    SETTING_SIGNED(ASYNC_DEPTH_NODE, nAsyncDepth),
    SETTING_SIGNED(REF_FRAME_NUM_NODE, nNumRefFrame),
    SETTING_SIGNED(BREF_NODE, nBRefType),
    SETTING_SIGNED(DEINTERLACE_NODE, nDeinterlaceMode),
};
// The static_assert below keeps the count passed to ReadSettingFields and WriteSettingFields at
// 16.
const int ENCODER_PAR_FIELD_NUM =
    static_cast<int>(sizeof(g_EncoderParFields) / sizeof(g_EncoderParFields[0]));
static_assert(sizeof(g_EncoderParFields) / sizeof(g_EncoderParFields[0]) == 16,
              "a channel element holds 16 encoder parameters");

} // namespace

CParseEncoderParConfig::CParseEncoderParConfig()
{
    ReadChannelSettingConfigFile();
}

CParseEncoderParConfig::~CParseEncoderParConfig() = default;

bool CParseEncoderParConfig::GetEncoderParInfo(int nChannelNum, PENCODER_PAR_INFO pEncoderParInfo)
{
    if (!pEncoderParInfo) {
        qDebug() << "GetEncoderParInfo" << __LINE__ << "pEncoderParInfo is null";
        return false;
    }
    // Returns the first record with the number, compared as given with no range check.
    for (const tagEncoderParameterInfo &info : m_vecEncoderParInfo) {
        if (info.nChannelNum == nChannelNum) {
            *pEncoderParInfo = info;
            return true;
        }
    }
    return false;
}

bool CParseEncoderParConfig::SaveEncoderParInfo(QVector<tagEncoderParameterInfo> vecEncoderParInfo)
{
    // Requires the same count as was loaded. The in-memory copy is replaced before the write, so a
    // failed write leaves the new values here but not in the file.
    if (m_vecEncoderParInfo.isEmpty() || vecEncoderParInfo.size() != m_vecEncoderParInfo.size())
        return false;
    m_vecEncoderParInfo = vecEncoderParInfo;
    const QVector<tagEncoderParameterInfo> &vecInfo = m_vecEncoderParInfo;
    const bool bSaved = SaveSettingsFile(
        QStringLiteral(ENCODER_PAR_CONFIG_FILE), QStringLiteral(ENCODER_TEMP_FILE),
        [&vecInfo](QXmlStreamWriter &writer) {
            for (const tagEncoderParameterInfo &info : vecInfo) {
                writer.writeStartElement(QLatin1String(CHANNEL_NODE));
                WriteSettingFields(writer, g_EncoderParFields, ENCODER_PAR_FIELD_NUM, info);
                writer.writeEndElement();
            }
        },
        SETTINGS_FILE_MODE, &m_FileState);
    if (!bSaved)
        qDebug() << "SaveEncoderParInfo" << __LINE__ << "rename failed!";
    return bSaved;
}

bool CParseEncoderParConfig::ReadFile(QDomDocument &doc, const QString &strFileName,
                                      PSETTINGS_FILE_STATE pState)
{
    return ReadSettingsFile(doc, strFileName, pState);
}

bool CParseEncoderParConfig::ReadChannelSettingConfigFile()
{
    QDomDocument doc;
    // On a failed read the vector keeps its previous contents, which are empty for a new object.
    if (!ReadFile(doc, QStringLiteral(ENCODER_PAR_CONFIG_FILE), &m_FileState))
        return false;
    // Collected in a standard vector: GCC 12 misreads QVector::append of this
    // record at -O2 (-Wstringop-overflow).
    std::vector<tagEncoderParameterInfo> vecRead;
    for (QDomElement channel = doc.documentElement().firstChildElement(); !channel.isNull();
         channel = channel.nextSiblingElement()) {
        if (!IsSettingsKey(channel, CHANNEL_NODE))
            continue;
        tagEncoderParameterInfo info;
        // Each record starts from default-constructed values before its fields are read. Of
        // several elements sharing a number, only the first is kept.
        InitEncoderParInfo(&info);
        ReadSettingFields(channel, g_EncoderParFields, ENCODER_PAR_FIELD_NUM, info);
        const bool bExists = std::any_of(vecRead.begin(), vecRead.end(),
                                         [&info](const tagEncoderParameterInfo &read) {
                                             return read.nChannelNum == info.nChannelNum;
                                         });
        if (!bExists)
            vecRead.push_back(info);
    }
    m_vecEncoderParInfo = QVector<tagEncoderParameterInfo>(vecRead.begin(), vecRead.end());
    return true;
}

bool CParseEncoderParConfig::IsExist(tagEncoderParameterInfo encoderParInfo)
{
    for (const tagEncoderParameterInfo &info : m_vecEncoderParInfo) {
        if (info.nChannelNum == encoderParInfo.nChannelNum)
            return true;
    }
    return false;
}

void CParseEncoderParConfig::InitEncoderParInfo(PENCODER_PAR_INFO pEncoderParInfo)
{
    // A null pointer is ignored.
    if (pEncoderParInfo)
        *pEncoderParInfo = tagEncoderParameterInfo();
}

namespace
{

// A template the regeneration can use: document element "configs" holding
// exactly one node per channel, node i being the channel element of channel i+1.
bool IsUsableTemplate(const QDomDocument &doc)
{
    // Counts child nodes, not only elements, so a comment or any other node under the document
    // element fails the check. The numbers must run from 1 to VIDEO_DEVICE_NUM in order.
    const QDomElement root = doc.documentElement();
    const QDomNodeList listChild = root.childNodes();
    if (listChild.size() != VIDEO_DEVICE_NUM)
        return false;
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i) {
        const QDomElement channel = listChild.at(i).toElement();
        if (channel.isNull() || !IsSettingsKey(channel, CHANNEL_NODE))
            return false;
        tagEncoderParameterInfo info;
        ReadSettingFields(channel, g_EncoderParFields, ENCODER_PAR_FIELD_NUM, info);
        if (info.nChannelNum != i + 1)
            return false;
    }
    return true;
}

// Copies a template's channel element under the name "channel", every child
// element with its own name and text.
void WriteTemplateChannel(QXmlStreamWriter &writer, const QDomElement &channel)
{
    writer.writeStartElement(QLatin1String(CHANNEL_NODE));
    // Only child elements are copied, each as a text element with its tag and full text.
    // Attributes and nesting are not kept.
    for (QDomElement element = channel.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement())
        writer.writeTextElement(element.tagName(), element.text());
    writer.writeEndElement();
}

// Whether a channel is encoded with H.264; a channel without settings counts as one.
bool IsH264Channel(CParseChannelSettingConfig *pChannelConfig, unsigned int nChannelNum)
{
    CHANNEL_SETTING_INFO info;
    // Reads the edited record. A channel without a record, or a store without records, counts as
    // H.264.
    if (!pChannelConfig->GetChannelSettingInfo(nChannelNum, &info, true))
        return true;
    return info.enuCodec == H264;
}

} // namespace

bool ChangedEncoderMethod(int nEncodeMode)
{
    // Any nonzero mode picks the IBR H.264 template, and zero picks the CBR one.
    const QString strH264Template =
        QLatin1String(nEncodeMode != 0 ? H264_IBR_TEMPLATE_FILE : H264_CBR_TEMPLATE_FILE);
    const QString strH265Template = QStringLiteral(H265_TEMPLATE_FILE);
    if (!QFileInfo::exists(strH264Template) || !QFileInfo::exists(strH265Template))
        return false;

    QDomDocument docH264;
    QDomDocument docH265;
    if (!ReadFile(docH264, strH264Template) || !ReadFile(docH265, strH265Template)) {
        qWarning() << strH264Template << "or" << strH265Template << "open failed!";
        return false;
    }
    if (docH264.documentElement().tagName() != QLatin1String(ROOT_NODE) ||
        docH265.documentElement().tagName() != QLatin1String(ROOT_NODE)) {
        qWarning() << strH264Template << "or" << strH265Template
                   << "format is error, Please checkout your xml file!";
        return false;
    }
    if (!IsUsableTemplate(docH264) || !IsUsableTemplate(docH265)) {
        qWarning() << strH264Template << "or" << strH265Template << "format failed!";
        return false;
    }

    // The channel store is asked once per channel, and its reference is dropped before the file is
    // written.
    CParseChannelSettingConfig *pChannelConfig = CParseChannelSettingConfig::NewInstance();
    if (!pChannelConfig)
        return false;
    bool abH264[VIDEO_DEVICE_NUM];
    for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
        abH264[i] = IsH264Channel(pChannelConfig, static_cast<unsigned int>(i + 1));
    CParseChannelSettingConfig::DestoryInstance();

    const QDomNodeList listH264 = docH264.documentElement().childNodes();
    const QDomNodeList listH265 = docH265.documentElement().childNodes();
    const bool bSaved = SaveSettingsFile(
        QStringLiteral(ENCODER_PAR_CONFIG_FILE), QStringLiteral(ENCODER_TEMP_FILE),
        [&](QXmlStreamWriter &writer) {
            // Channel i+1 gets node i of the chosen template, which IsUsableTemplate checked to be
            // that channel's element. For example, with channel 3 on H.265 and the rest on H.264,
            // only node 2 comes from the H.265 template.
            for (int i = 0; i < VIDEO_DEVICE_NUM; ++i)
                WriteTemplateChannel(writer, (abH264[i] ? listH264 : listH265).at(i).toElement());
        },
        SETTINGS_FILE_MODE);
    if (!bSaved)
        qWarning() << ENCODER_PAR_CONFIG_FILE << "not regenerated";
    return bSaved;
}
