/*
 * Implements the save checks declared in the header as table-driven passes over the channel
 * records. Three tables of pointers to members describe each output's switch and text: one for the
 * pairing messages, one for text formats and one for number ranges. CheckOneChannel walks the
 * tables in order and keeps only the first message. CheckOutputPairs strips the blanks from
 * enabled texts inside vecInfo itself, so any check run after it sees the stripped texts. The RTMP
 * editing helpers pass a stored password through RTMP_PASSWORD_MASK and back.
 */
#include "ui/setting_validation.h"

#include "stream/rtmp/rtmp_address.h"

#include <QStringList>

namespace
{

const int OCTET_NUM = 4;
const unsigned int OCTET_MAX = 255;

// One output of a channel record: its switch and the text that addresses it.
typedef struct tagOutputText {
    bool tagChannelSettingInfo::*pbEnable;
    QString tagChannelSettingInfo::*pstrText;
    // %1 is the channel number; in pszSameMessage, %2 is the other channel.
    const char *pszNullMessage;
    const char *pszSameMessage;
} OUTPUT_TEXT;

// Indexed by output kind: 0 is the first RTMP address, 1 the HTTP name and 2 UDP/RTP. OUTPUT_RTMP
// and OUTPUT_UDP below must match these positions.
const OUTPUT_TEXT g_aOutputText[] = {
    {&tagChannelSettingInfo::bRtmpEnable1, &tagChannelSettingInfo::strRtmpAddr1, "CH%1 rtmp url is null!",
     "CH%1 rtmp url is same with CH%2!"},
    {&tagChannelSettingInfo::bHttpEnable, &tagChannelSettingInfo::strUrlChannelName, "CH%1 http name is null!",
     "CH%1 http name same with CH%2!"},
    {&tagChannelSettingInfo::bUdpOrRtpEnable, &tagChannelSettingInfo::strUdpOrRtpIp, "CH%1 udp ip is null!",
     "CH%1 udp url same with CH%2!"},
};
const int OUTPUT_RTMP = 0;
const int OUTPUT_UDP = 2;

// Whether two enabled outputs of the same kind reach the same destination.
bool IsSameDestination(int nOutput, const tagChannelSettingInfo &a, const tagChannelSettingInfo &b)
{
    if (OUTPUT_RTMP == nOutput) {
        // Credentials do not make another stream.
        return RtmpAddressForDisplay(a.strRtmpAddr1) == RtmpAddressForDisplay(b.strRtmpAddr1);
    }
    // HTTP names are compared as plain text, and UDP texts as well.
    const QString tagChannelSettingInfo::*pstrText = g_aOutputText[nOutput].pstrText;
    if (a.*pstrText != b.*pstrText)
        return false;
    return OUTPUT_UDP != nOutput || a.nUdpOrRtpPort == b.nUdpOrRtpPort;
}

// A text field that must hold a well-formed value while its output is on.
typedef struct tagTextRule {
    bool tagChannelSettingInfo::*pbEnable;
    QString tagChannelSettingInfo::*pstrText;
    bool (*pfnIsValid)(const QString &strText);
    const char *pszMessage;
} TEXT_RULE;

// The order of the entries decides which message the operator sees when several fields of a
// channel are wrong.
const TEXT_RULE g_aTextRule[] = {
    {&tagChannelSettingInfo::bRtmpEnable1, &tagChannelSettingInfo::strRtmpAddr1, IsRtmpAddress,
     "CH%1 rtmp url must be host[:port]/app/stream!"},
    {&tagChannelSettingInfo::bHttpEnable, &tagChannelSettingInfo::strUrlChannelName, IsHttpName,
     "CH%1 http name must be one path segment!"},
    {&tagChannelSettingInfo::bUdpOrRtpEnable, &tagChannelSettingInfo::strUdpOrRtpIp, IsIPv4Address,
     "CH%1 udp ip must be an IPv4 address!"},
};

// A number that must lie in a range while its output is on.
typedef struct tagNumberRule {
    bool tagChannelSettingInfo::*pbEnable;
    uint32_t tagChannelSettingInfo::*pnValue;
    uint32_t nMin;
    uint32_t nMax;
    const char *pszMessage; // %1 channel, %2 and %3 the range
} NUMBER_RULE;

// Each range applies only while its output is on, so an output that is off may keep a UDP port of
// 0.
const NUMBER_RULE g_aNumberRule[] = {
    {&tagChannelSettingInfo::bRtmpEnable1, &tagChannelSettingInfo::nRtmpAudioDelay1, 0, RTMP_AUDIO_DELAY_MAX_MS,
     "CH%1 rtmp audio delay must be %2 to %3 ms!"},
    {&tagChannelSettingInfo::bHttpEnable, &tagChannelSettingInfo::nHTTPAudioDelay, 0, TS_AUDIO_DELAY_MAX_MS,
     "CH%1 http audio delay must be %2 to %3 ms!"},
    {&tagChannelSettingInfo::bUdpOrRtpEnable, &tagChannelSettingInfo::nUdpOrRtpPort, UDP_PORT_MIN, UDP_PORT_MAX,
     "CH%1 udp port must be %2 to %3!"},
    {&tagChannelSettingInfo::bUdpOrRtpEnable, &tagChannelSettingInfo::nUdpOrRtpAudioDelay, 0, TS_AUDIO_DELAY_MAX_MS,
     "CH%1 udp audio delay must be %2 to %3 ms!"},
};

QString CheckChoices(const tagChannelSettingInfo &info, int nChannelNum)
{
    // The range test takes the quality values from SUPER to MOBILE as the valid choices.
    if (info.enuQuality < SUPER || info.enuQuality > MOBILE)
        return QStringLiteral("CH%1 quality is invalid!").arg(nChannelNum);
    if (info.enuCodec != H264 && info.enuCodec != H265)
        return QStringLiteral("CH%1 codec is invalid!").arg(nChannelNum);
    return QString();
}

QString CheckOneChannel(const tagChannelSettingInfo &info, int nChannelNum)
{
    QString strMessage = CheckChoices(info, nChannelNum);
    for (const TEXT_RULE &rule : g_aTextRule) {
        // The isEmpty() guard keeps the first failure. Choices come first, then texts, then
        // numbers: with RTMP on, a malformed URL and a delay of 30000, only the URL message is
        // returned.
        if (strMessage.isEmpty() && info.*rule.pbEnable && !rule.pfnIsValid(info.*rule.pstrText))
            strMessage = QString::fromLatin1(rule.pszMessage).arg(nChannelNum);
    }
    for (const NUMBER_RULE &rule : g_aNumberRule) {
        const uint32_t nValue = info.*rule.pnValue;
        if (strMessage.isEmpty() && info.*rule.pbEnable && (nValue < rule.nMin || nValue > rule.nMax))
            strMessage = QString::fromLatin1(rule.pszMessage).arg(nChannelNum).arg(rule.nMin).arg(rule.nMax);
    }
    return strMessage;
}

// Whether [nStart, nStart + nLength) lies inside [0, nLimit); 64-bit sums, so
// that a stored "-100" (4294967196) cannot wrap round.
bool FitsInside(uint32_t nStart, uint32_t nLength, unsigned int nLimit)
{
    // Example: a start of 4294967196 and a length of 100 sum to 4294967296, which is over 1920 and
    // fails. A 32-bit sum would wrap to 0 and pass.
    return static_cast<uint64_t>(nStart) + nLength <= nLimit;
}

QString CheckPictureArea(const tagChannelSettingInfo &info, const CHANNEL_PICTURE_LIMITS &limits, int nChannelNum)
{
    if (info.bAddLogoEnable) {
        // Without a logo picture the position still has to be a pixel of the picture.
        const unsigned int nLogoW = limits.nLogoWidth > 0 ? limits.nLogoWidth : 1;
        const unsigned int nLogoH = limits.nLogoHeight > 0 ? limits.nLogoHeight : 1;
        if (!FitsInside(info.nLogoX, nLogoW, limits.nPictureWidth) ||
            !FitsInside(info.nLogoY, nLogoH, limits.nPictureHeight)) {
            // The shown maximum is the last position where the logo still fits, clamped to 0 when
            // the logo is larger than the picture. A 200-wide logo in a 1280-wide picture gives
            // 0-1080.
            const unsigned int nMaxX = limits.nPictureWidth >= nLogoW ? limits.nPictureWidth - nLogoW : 0;
            const unsigned int nMaxY = limits.nPictureHeight >= nLogoH ? limits.nPictureHeight - nLogoH : 0;
            return QStringLiteral("CH%1 Invalid Logo Position,\nValid value is (0-%2,0-%3)")
                .arg(nChannelNum)
                .arg(nMaxX)
                .arg(nMaxY);
        }
    }
    if (info.bErasureAreaEnable) {
        // A zero width or height is refused even when the position lies inside the picture.
        if (0 == info.nErasureAreaW || 0 == info.nErasureAreaH ||
            !FitsInside(info.nErasureAreaX, info.nErasureAreaW, limits.nPictureWidth) ||
            !FitsInside(info.nErasureAreaY, info.nErasureAreaH, limits.nPictureHeight)) {
            // The message gives the rectangle's width and height, then the picture's width and
            // height.
            return QStringLiteral("CH%1 Invalid Erasure Area,\nValid value is (%2,%3,%4,%5)")
                .arg(nChannelNum)
                .arg(info.nErasureAreaW)
                .arg(info.nErasureAreaH)
                .arg(limits.nPictureWidth)
                .arg(limits.nPictureHeight);
        }
    }
    return QString();
}

// The octet texts of a dotted address; false when one is not a plain
// decimal of at most 255. The last one may be empty when bPrefix.
bool AreOctets(const QStringList &listPart, bool bPrefix)
{
    for (int i = 0; i < listPart.size(); ++i) {
        // Only a prefix may end in an empty part: "192.168." splits into "192", "168" and "".
        if (bPrefix && i == listPart.size() - 1 && listPart[i].isEmpty())
            continue;
        uint32_t nValue = 0;
        // IsPlainDecimal refuses leading zeros such as "010", and "256" fails the 255 limit.
        if (listPart[i].size() > 3 || !IsPlainDecimal(listPart[i], &nValue) || nValue > OCTET_MAX)
            return false;
    }
    return true;
}

} // namespace

void PictureSizeOfInputFormat(uint32_t nInputVideoFormat, unsigned int *pnWidth, unsigned int *pnHeight)
{
    // Only INPUT_1080I_50_60 gives the largest picture; every other format value gives 1280 x 720.
    const bool b1080 = INPUT_1080I_50_60 == nInputVideoFormat;
    *pnWidth = b1080 ? PICTURE_WIDTH_MAX : 1280;
    *pnHeight = b1080 ? PICTURE_HEIGHT_MAX : 720;
}

bool IsPlainDecimal(const QString &strText, uint32_t *pnValue)
{
    // "0" passes, while "01" and the empty text are refused.
    if (strText.isEmpty() || (strText.size() > 1 && strText[0] == QLatin1Char('0')))
        return false;
    // Only digits are allowed, so the signs and blanks that toUInt could accept are refused here.
    for (const QChar ch : strText) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    bool bOk = false;
    // toUInt fails for values beyond 32 bits, such as "4294967296", and then bOk is false.
    const uint32_t nValue = strText.toUInt(&bOk, 10);
    if (bOk && nullptr != pnValue)
        *pnValue = nValue;
    return bOk;
}

bool IsIPv4Address(const QString &strText)
{
    const QStringList listPart = strText.split(QLatin1Char('.'));
    // "1.2.3" has too few parts; "1.2.3.4." splits into five and fails.
    return OCTET_NUM == listPart.size() && AreOctets(listPart, false);
}

bool IsIPv4AddressPrefix(const QString &strText)
{
    const QStringList listPart = strText.split(QLatin1Char('.'));
    // The empty text splits into one empty part, which the prefix rule accepts.
    return listPart.size() <= OCTET_NUM && AreOctets(listPart, true);
}

bool IsRtmpAddress(const QString &strText)
{
    return RTMP_ADDRESS_OK == ParseRtmpAddress(strText, nullptr);
}

QString RtmpAddressForEditing(const QString &strStored)
{
    tagRtmpAddress address;
    // A stored text that does not parse is shown in its display form.
    if (RTMP_ADDRESS_OK != ParseRtmpAddress(strStored, &address))
        return RtmpAddressForDisplay(strStored);
    if (!address.bHasCredentials)
        return strStored;
    // For example, user:secret@host/app/s is shown as user:******@host/app/s, and a user without a
    // password is shown without the mask.
    const QString strUser =
        address.strPassword.isEmpty() ? address.strUser : address.strUser + QStringLiteral(":" RTMP_PASSWORD_MASK);
    return strUser + QLatin1Char('@') + address.strServerPart;
}

QString RtmpAddressFromEditing(const QString &strTyped, const QString &strStored)
{
    // An untouched field keeps the stored address, real password included.
    if (strTyped == RtmpAddressForEditing(strStored))
        return strStored;
    tagRtmpAddress typed;
    tagRtmpAddress stored;
    // The mask is swapped back only when both texts carry credentials. A typed mask over a stored
    // address without credentials is kept literally.
    if (RTMP_ADDRESS_OK == ParseRtmpAddress(strTyped, &typed) && typed.bHasCredentials &&
        typed.strPassword == QLatin1String(RTMP_PASSWORD_MASK) &&
        RTMP_ADDRESS_OK == ParseRtmpAddress(strStored, &stored) && stored.bHasCredentials)
        return typed.strUser + QLatin1Char(':') + stored.strPassword + QLatin1Char('@') + typed.strServerPart;
    return strTyped;
}

bool IsAnyOutputOn(const tagChannelSettingInfo &info, bool tagChannelSettingInfo::*pbExcept)
{
    // The second RTMP output is included, although the pairing table does not cover it.
    static bool tagChannelSettingInfo::*const s_apbOutput[] = {
        &tagChannelSettingInfo::bRtmpEnable1, &tagChannelSettingInfo::bRtmpEnable2,
        &tagChannelSettingInfo::bHttpEnable, &tagChannelSettingInfo::bUdpOrRtpEnable};
    for (bool tagChannelSettingInfo::*pbOutput : s_apbOutput) {
        if (pbOutput != pbExcept && info.*pbOutput)
            return true;
    }
    return false;
}

bool IsHttpName(const QString &strText)
{
    // ".." is refused anywhere in the name, as in "a..b".
    if (strText.isEmpty() || strText.contains(QLatin1String("..")))
        return false;
    for (const QChar ch : strText) {
        // Printable ASCII; a client ends the path at '?' or '#'.
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f || ch == QLatin1Char('/') || ch == QLatin1Char('\\') ||
            ch == QLatin1Char('?') || ch == QLatin1Char('#'))
            return false;
    }
    return true;
}

QString CheckOutputPairs(QVector<tagChannelSettingInfo> &vecInfo)
{
    // Every pair with channel 1 first, then every pair among the others; a
    // channel is paired with itself too, so every enabled text is checked.
    const int nCount = vecInfo.size();
    for (int a = 0; a < nCount; ++a) {
        // For a of 1 or more, b starts at 1, so channel 1 is not paired again. Every a still meets
        // b == a, so the empty check covers every channel, and pairs among the other channels are
        // met in both orders.
        for (int b = (0 == a ? 0 : 1); b < nCount; ++b) {
            for (int nOutput = 0; nOutput < static_cast<int>(sizeof(g_aOutputText) / sizeof(g_aOutputText[0]));
                 ++nOutput) {
                const OUTPUT_TEXT &output = g_aOutputText[nOutput];
                if (!(vecInfo[a].*output.pbEnable) || !(vecInfo[b].*output.pbEnable))
                    continue;
                (vecInfo[b].*output.pstrText).remove(QLatin1Char(' '));
                (vecInfo[a].*output.pstrText).remove(QLatin1Char(' '));
                // Only a's text is checked here; an empty text of b is reported when b's turn
                // comes as a.
                if ((vecInfo[a].*output.pstrText).isEmpty())
                    return QString::fromLatin1(output.pszNullMessage).arg(a + 1);
                // The outer loop reaches the lower channel first, so the message names the lower
                // channel, then the higher.
                if (a != b && IsSameDestination(nOutput, vecInfo[a], vecInfo[b]))
                    return QString::fromLatin1(output.pszSameMessage).arg(a + 1).arg(b + 1);
            }
        }
    }
    return QString();
}

QString CheckChannelFields(const QVector<tagChannelSettingInfo> &vecInfo)
{
    // The first failing channel decides the message.
    for (int i = 0; i < vecInfo.size(); ++i) {
        const QString strMessage = CheckOneChannel(vecInfo[i], i + 1);
        if (!strMessage.isEmpty())
            return strMessage;
    }
    return QString();
}

QString CheckPictureAreas(const QVector<tagChannelSettingInfo> &vecInfo,
                          const QVector<CHANNEL_PICTURE_LIMITS> &vecLimits)
{
    for (int i = 0; i < vecInfo.size(); ++i) {
        // A missing entry uses the defaults: the largest picture and no logo.
        const CHANNEL_PICTURE_LIMITS limits = i < vecLimits.size() ? vecLimits[i] : CHANNEL_PICTURE_LIMITS();
        const QString strMessage = CheckPictureArea(vecInfo[i], limits, i + 1);
        if (!strMessage.isEmpty())
            return strMessage;
    }
    return QString();
}
