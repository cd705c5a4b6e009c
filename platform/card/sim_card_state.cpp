#include "platform/card/sim_card_state.h"

#include "platform/card/card_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

const int32_t DEFAULT_SIGNAL_CODE = 6; // 1080i at 50 fields per second
const uint32_t DEFAULT_CARD_ID = 0x1d2c;
const uint32_t DEFAULT_FPGA_VERSION = 7;

std::string Trim(const std::string &str)
{
    size_t nBegin = str.find_first_not_of(" \t\r");
    if (nBegin == std::string::npos) {
        return std::string();
    }
    size_t nEnd = str.find_last_not_of(" \t\r");
    return str.substr(nBegin, nEnd - nBegin + 1);
}

bool ParseNumber(const std::string &str, int64_t *pnValue)
{
    if (str.empty()) {
        return false;
    }
    char *pEnd = nullptr;
    long long nValue = std::strtoll(str.c_str(), &pEnd, 0);
    if (pEnd == nullptr || *pEnd != '\0') {
        return false;
    }
    *pnValue = nValue;
    return true;
}

// "signal3" gives 2; "signal" gives -1 (every channel); 0 when the suffix is no channel.
bool ParseChannelKey(const std::string &strKey, const char *pName, int *pnChannel)
{
    std::string strName(pName);
    if (strKey.compare(0, strName.size(), strName) != 0) {
        return false;
    }
    std::string strSuffix = strKey.substr(strName.size());
    if (strSuffix.empty()) {
        *pnChannel = -1;
        return true;
    }
    if (strSuffix.size() == 1 && strSuffix[0] >= '1' && strSuffix[0] <= '8') {
        *pnChannel = strSuffix[0] - '1';
        return true;
    }
    return false;
}

// "moving" gives -1; "flat:<Y>" and "flat:<Y>,<U>,<V>" the colour word.
bool ParsePattern(const std::string &strValue, int32_t *pnFlatColour)
{
    if (strValue == "moving") {
        *pnFlatColour = -1;
        return true;
    }
    const std::string strFlat = "flat:";
    if (strValue.compare(0, strFlat.size(), strFlat) != 0) {
        return false;
    }
    int64_t anLevel[3] = {0, 128, 128};
    std::stringstream stream(strValue.substr(strFlat.size()));
    std::string strItem;
    int nCount = 0;
    while (std::getline(stream, strItem, ',')) {
        if (nCount == 3 || !ParseNumber(Trim(strItem), &anLevel[nCount]) || anLevel[nCount] < 0 ||
            anLevel[nCount] > 255) {
            return false;
        }
        ++nCount;
    }
    if (nCount != 1 && nCount != 3) {
        return false;
    }
    *pnFlatColour = SIM_FLAT_COLOUR(anLevel[0], anLevel[1], anLevel[2]);
    return true;
}

} // namespace

CSimCardState::CSimCardState()
    : m_nLastPollUs(0), m_nFileMTimeNs(0), m_nFileSize(-1), m_bFileSeen(false)
{
    SetDefaults();
}

void CSimCardState::GetDefaults(SIM_CARD_VALUES *pValues)
{
    for (int i = 0; i < 8; ++i) {
        pValues->anSignalCode[i] = DEFAULT_SIGNAL_CODE;
        pValues->abAudioPresent[i] = true;
        pValues->anFlatColour[i] = -1;
    }
    pValues->nStatusWord = CARD_STATUS_ALL_GOOD;
    pValues->nCardID = DEFAULT_CARD_ID;
    pValues->nFPGAVersion = DEFAULT_FPGA_VERSION;
    pValues->bASIOutput = true;
    pValues->nMissingNodeMask = 0;
}

void CSimCardState::Store(const SIM_CARD_VALUES &values)
{
    for (int i = 0; i < 8; ++i) {
        m_anSignalCode[i] = values.anSignalCode[i];
        m_abAudioPresent[i] = values.abAudioPresent[i];
        m_anFlatColour[i] = values.anFlatColour[i];
    }
    m_nStatusWord = values.nStatusWord;
    m_nCardID = values.nCardID;
    m_nFPGAVersion = values.nFPGAVersion;
    m_bASIOutput = values.bASIOutput;
    m_nMissingNodeMask = values.nMissingNodeMask;
}

void CSimCardState::SetDefaults()
{
    SIM_CARD_VALUES values;
    GetDefaults(&values);
    Store(values);
}

bool CSimCardState::ApplyLine(const std::string &strKey, const std::string &strValue, SIM_CARD_VALUES *pValues)
{
    int64_t nValue = 0;
    int nChannel = 0;
    if (strKey == "missing") {
        uint32_t nMask = 0;
        std::stringstream stream(strValue);
        std::string strItem;
        while (std::getline(stream, strItem, ',')) {
            strItem = Trim(strItem);
            if (strItem.empty()) {
                continue;
            }
            if (!ParseNumber(strItem, &nValue) || nValue < 0 || nValue >= CARD_NODE_NUM) {
                return false;
            }
            nMask |= 1u << nValue;
        }
        pValues->nMissingNodeMask = nMask;
        return true;
    }
    if (ParseChannelKey(strKey, "pattern", &nChannel)) {
        int32_t nFlatColour = -1;
        if (!ParsePattern(strValue, &nFlatColour)) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (nChannel < 0 || nChannel == i) {
                pValues->anFlatColour[i] = nFlatColour;
            }
        }
        return true;
    }
    if (!ParseNumber(strValue, &nValue)) {
        return false;
    }
    if (ParseChannelKey(strKey, "signal", &nChannel)) {
        for (int i = 0; i < 8; ++i) {
            if (nChannel < 0 || nChannel == i) {
                pValues->anSignalCode[i] = static_cast<int32_t>(nValue);
            }
        }
    } else if (ParseChannelKey(strKey, "audio", &nChannel)) {
        for (int i = 0; i < 8; ++i) {
            if (nChannel < 0 || nChannel == i) {
                pValues->abAudioPresent[i] = nValue != 0;
            }
        }
    } else if (strKey == "status") {
        pValues->nStatusWord = static_cast<uint32_t>(nValue);
    } else if (strKey == "cardid") {
        pValues->nCardID = static_cast<uint32_t>(nValue);
    } else if (strKey == "fpga") {
        pValues->nFPGAVersion = static_cast<uint32_t>(nValue);
    } else if (strKey == "asi") {
        pValues->bASIOutput = nValue != 0;
    } else {
        return false;
    }
    return true;
}

bool CSimCardState::ApplyControlText(const std::string &strText, std::string *pstrError)
{
    SIM_CARD_VALUES values;
    GetDefaults(&values);
    bool bAllRead = true;
    std::stringstream stream(strText);
    std::string strLine;
    int nLine = 0;
    while (std::getline(stream, strLine)) {
        ++nLine;
        size_t nComment = strLine.find('#');
        if (nComment != std::string::npos) {
            strLine.erase(nComment);
        }
        strLine = Trim(strLine);
        if (strLine.empty()) {
            continue;
        }
        size_t nEqual = strLine.find('=');
        bool bRead = nEqual != std::string::npos &&
                     ApplyLine(Trim(strLine.substr(0, nEqual)), Trim(strLine.substr(nEqual + 1)), &values);
        if (!bRead) {
            bAllRead = false;
            if (pstrError != nullptr) {
                *pstrError += "line " + std::to_string(nLine) + ": cannot read \"" + strLine + "\"\n";
            }
        }
    }
    Store(values);
    return bAllRead;
}

void CSimCardState::SetControlFile(const std::string &strPath)
{
    std::lock_guard<std::mutex> lock(m_FileMutex);
    m_strControlFile = strPath;
    m_bFileSeen = false;
    m_nFileSize = -1;
    m_nLastPollUs = 0;
    if (!m_strControlFile.empty()) {
        ReadControlFile();
    }
}

void CSimCardState::PollControlFile(uint64_t nNowUs, uint64_t nIntervalUs)
{
    uint64_t nLast = m_nLastPollUs.load(std::memory_order_relaxed);
    if (nLast != 0 && nNowUs - nLast < nIntervalUs) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_FileMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    m_nLastPollUs = nNowUs;
    if (!m_strControlFile.empty()) {
        ReadControlFile();
    }
}

void CSimCardState::ReadControlFile()
{
    struct stat st;
    if (::stat(m_strControlFile.c_str(), &st) != 0) {
        return; // keep the state while the file is being replaced
    }
    int64_t nMTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (m_bFileSeen && nMTimeNs == m_nFileMTimeNs && st.st_size == m_nFileSize) {
        return;
    }
    std::ifstream file(m_strControlFile);
    if (!file) {
        return;
    }
    std::stringstream text;
    text << file.rdbuf();
    m_bFileSeen = true;
    m_nFileMTimeNs = nMTimeNs;
    m_nFileSize = st.st_size;
    std::string strError;
    if (!ApplyControlText(text.str(), &strError)) {
        std::fprintf(stderr, "simulated card: %s: %s", m_strControlFile.c_str(), strError.c_str());
    }
}
