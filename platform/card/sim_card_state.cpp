/*
 * Holds the simulated card's settable values and fills them from key=value control text.
 * ApplyControlText starts from the defaults, sends each line through ApplyLine and stores the
 * result at the end, so keys absent from the text return to their defaults. A refused value keeps
 * the card's live value for that key. ReadControlFile rereads the file only when its modification
 * time or size has changed, and PollControlFile limits how often that check runs and skips it
 * while another thread holds the file lock.
 */
#include "platform/card/sim_card_state.h"

#include "platform/card/card_protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int32_t DEFAULT_SIGNAL_CODE = 6; // 1080i at 50 fields per second
const uint32_t DEFAULT_CARD_ID = 0x1d2c;
const uint32_t DEFAULT_FPGA_VERSION = 7;

// What the keys take: the card reports a signal code in one byte (-1: no
// valid code), switches as 0 or 1, words in 32 bits, node numbers up to the
// ASI node and picture levels in 8 bits.
const int64_t SIGNAL_CODE_MIN = -1;
const int64_t SIGNAL_CODE_MAX = 255;
const int64_t WORD_MAX = 0xFFFFFFFFLL;
const int64_t LEVEL_MAX = 255;

// A control file is a few lines; anything larger is not one.
const size_t CONTROL_FILE_MAX_BYTES = 8192;

// The 32-bit words of the card, by key.
const struct {
    const char *pszKey;
    // A member pointer lets one loop in ApplyLine read and set any of these words.
    uint32_t SIM_CARD_VALUES::*pnField;
} g_aWordKey[] = {
    {"status", &SIM_CARD_VALUES::nStatusWord},
    {"cardid", &SIM_CARD_VALUES::nCardID},
    {"fpga", &SIM_CARD_VALUES::nFPGAVersion},
};

std::string Trim(const std::string &str)
{
    // Only blanks, tabs and carriage returns are trimmed, so CRLF line ends still parse, and a
    // string of nothing else gives empty.
    size_t nBegin = str.find_first_not_of(" \t\r");
    if (nBegin == std::string::npos) {
        return std::string();
    }
    size_t nEnd = str.find_last_not_of(" \t\r");
    return str.substr(nBegin, nEnd - nBegin + 1);
}

// A decimal or 0x-hexadecimal number from nMin to nMax; otherwise false with
// the reason in *pstrWhy.
bool ParseNumber(const std::string &str, int64_t nMin, int64_t nMax, int64_t *pnValue, std::string *pstrWhy)
{
    char *pEnd = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hexadecimal and also octal with a leading 0, so "010" reads as 8.
    // The empty check is needed because strtoll on "" converts nothing yet leaves pEnd on the
    // terminator, which would pass the end test as 0.
    long long nValue = str.empty() ? 0 : std::strtoll(str.c_str(), &pEnd, 0);
    if (str.empty() || pEnd == nullptr || *pEnd != '\0') {
        *pstrWhy = "not a number";
        return false;
    }
    // On overflow strtoll clamps its result and sets ERANGE, so errno is cleared first to keep a
    // stale value from refusing a good number.
    if (errno == ERANGE || nValue < nMin || nValue > nMax) {
        *pstrWhy = "out of range " + std::to_string(nMin) + " to " + std::to_string(nMax);
        return false;
    }
    *pnValue = nValue;
    return true;
}

// Every selected channel's field takes the value read, or keeps what the card
// had when the value was refused. nChannel -1 selects every channel.
template <typename FIELD>
void SetChannels(FIELD (&aField)[8], const FIELD (&aLive)[8], int nChannel, bool bRead, FIELD value)
{
    // With nChannel 2, only index 2 changes; when bRead is false, that index gets the live value
    // back instead of its default.
    for (int i = 0; i < 8; ++i) {
        if (nChannel < 0 || nChannel == i) {
            aField[i] = bRead ? value : aLive[i];
        }
    }
}

// Reads a whole regular file of at most nMaxBytes without waiting on it: 1
// when read, 0 when refused (with the reason), -1 when it cannot be opened.
int ReadSmallRegularFile(const std::string &strPath, size_t nMaxBytes, std::string *pstrText, std::string *pstrWhy)
{
    // O_NONBLOCK keeps open from blocking on a FIFO that has no writer.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    int nResult = 1;
    // The fstat runs on the open descriptor, so the type check and the reads refer to the same
    // file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *pstrWhy = "not a regular file";
        nResult = 0;
    }
    char abyBuffer[4096];
    while (nResult == 1) {
        const ssize_t nRead = ::read(fd, abyBuffer, sizeof(abyBuffer));
        if (nRead == 0) {
            break;
        }
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead < 0) {
            *pstrWhy = std::strerror(errno);
            nResult = 0;
        } else if (pstrText->size() + static_cast<size_t>(nRead) > nMaxBytes) {
            *pstrWhy = "larger than " + std::to_string(nMaxBytes) + " bytes";
            nResult = 0;
        } else {
            pstrText->append(abyBuffer, static_cast<size_t>(nRead));
        }
    }
    ::close(fd);
    return nResult;
}

// "signal3" gives 2; "signal" gives -1 (every channel); 0 when the suffix is no channel.
bool ParseChannelKey(const std::string &strKey, const char *pName, int *pnChannel)
{
    std::string strName(pName);
    // This is a prefix match: "signals", "signal0" and "signal9" are refused, and "signal1" to
    // "signal8" give channels 0 to 7.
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
bool ParsePattern(const std::string &strValue, int32_t *pnFlatColour, std::string *pstrWhy)
{
    if (strValue == "moving") {
        *pnFlatColour = -1;
        return true;
    }
    const std::string strFlat = "flat:";
    *pstrWhy = "not moving, flat:<Y> or flat:<Y>,<U>,<V>";
    if (strValue.compare(0, strFlat.size(), strFlat) != 0) {
        return false;
    }
    // Unread levels keep these values, so "flat:16" gives 16,128,128.
    int64_t anLevel[3] = {0, 128, 128};
    std::stringstream stream(strValue.substr(strFlat.size()));
    std::string strItem;
    int nCount = 0;
    while (std::getline(stream, strItem, ',')) {
        if (nCount == 3) {
            return false;
        }
        // Each item is trimmed, so "flat:16, 128, 128" is accepted.
        if (!ParseNumber(Trim(strItem), 0, LEVEL_MAX, &anLevel[nCount], pstrWhy)) {
            *pstrWhy = "level " + *pstrWhy;
            return false;
        }
        ++nCount;
    }
    // Two items are refused, and so is "flat:" alone, which yields no items.
    if (nCount != 1 && nCount != 3) {
        return false;
    }
    *pnFlatColour = SIM_FLAT_COLOUR(anLevel[0], anLevel[1], anLevel[2]);
    return true;
}

} // namespace

// The defaults are set so the card has values before any control file is read.
CSimCardState::CSimCardState()
    : m_nLastPollUs(0), m_nFileMTimeNs(0), m_nFileSize(-1), m_bFileSeen(false)
{
    // m_nFileSize -1 in the initialiser means no real size matches before the first read.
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
    pValues->bHoldOpen = false;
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
    m_bHoldOpen = values.bHoldOpen;
}

void CSimCardState::SetDefaults()
{
    SIM_CARD_VALUES values;
    GetDefaults(&values);
    Store(values);
}

void CSimCardState::Load(SIM_CARD_VALUES *pValues) const
{
    for (int i = 0; i < 8; ++i) {
        pValues->anSignalCode[i] = m_anSignalCode[i];
        pValues->abAudioPresent[i] = m_abAudioPresent[i];
        pValues->anFlatColour[i] = m_anFlatColour[i];
    }
    pValues->nStatusWord = m_nStatusWord;
    pValues->nCardID = m_nCardID;
    pValues->nFPGAVersion = m_nFPGAVersion;
    pValues->bASIOutput = m_bASIOutput;
    pValues->nMissingNodeMask = m_nMissingNodeMask;
    pValues->bHoldOpen = m_bHoldOpen;
}

CSimCardState::SIM_LINE CSimCardState::ApplyLine(const std::string &strKey, const std::string &strValue,
                                                 const SIM_CARD_VALUES &live, SIM_CARD_VALUES *pValues,
                                                 std::string *pstrWhy)
{
    int64_t nValue = 0;
    int nChannel = 0;
    bool bRead = false;
    // This takes a comma list of node numbers; for example, "missing=0,3" gives mask 0x9. Empty
    // items are skipped, so "missing=" clears the mask. One bad item ends the loop, and the whole
    // mask keeps the live value.
    if (strKey == "missing") {
        uint32_t nMask = 0;
        bRead = true;
        std::stringstream stream(strValue);
        std::string strItem;
        while (bRead && std::getline(stream, strItem, ',')) {
            strItem = Trim(strItem);
            if (strItem.empty()) {
                continue;
            }
            bRead = ParseNumber(strItem, 0, CARD_NODE_NUM - 1, &nValue, pstrWhy);
            if (bRead) {
                nMask |= 1u << nValue;
            } else {
                *pstrWhy = "node " + strItem + " " + *pstrWhy;
            }
        }
        pValues->nMissingNodeMask = bRead ? nMask : live.nMissingNodeMask;
    } else if (ParseChannelKey(strKey, "pattern", &nChannel)) {
        int32_t nFlatColour = -1;
        bRead = ParsePattern(strValue, &nFlatColour, pstrWhy);
        SetChannels(pValues->anFlatColour, live.anFlatColour, nChannel, bRead, nFlatColour);
    } else if (ParseChannelKey(strKey, "signal", &nChannel)) {
        bRead = ParseNumber(strValue, SIGNAL_CODE_MIN, SIGNAL_CODE_MAX, &nValue, pstrWhy);
        SetChannels(pValues->anSignalCode, live.anSignalCode, nChannel, bRead, static_cast<int32_t>(nValue));
    } else if (ParseChannelKey(strKey, "audio", &nChannel)) {
        bRead = ParseNumber(strValue, 0, 1, &nValue, pstrWhy);
        SetChannels(pValues->abAudioPresent, live.abAudioPresent, nChannel, bRead, nValue != 0);
    } else if (strKey == "asi") {
        bRead = ParseNumber(strValue, 0, 1, &nValue, pstrWhy);
        pValues->bASIOutput = bRead ? nValue != 0 : live.bASIOutput;
    } else if (strKey == "holdopen") {
        bRead = ParseNumber(strValue, 0, 1, &nValue, pstrWhy);
        pValues->bHoldOpen = bRead ? nValue != 0 : live.bHoldOpen;
    } else {
        for (const auto &word : g_aWordKey) {
            if (strKey == word.pszKey) {
                bRead = ParseNumber(strValue, 0, WORD_MAX, &nValue, pstrWhy);
                pValues->*word.pnField = bRead ? static_cast<uint32_t>(nValue) : live.*word.pnField;
                return bRead ? SIM_LINE_READ : SIM_LINE_REFUSED;
            }
        }
        return SIM_LINE_UNKNOWN;
    }
    return bRead ? SIM_LINE_READ : SIM_LINE_REFUSED;
}

bool CSimCardState::ApplyControlText(const std::string &strText, std::string *pstrError)
{
    SIM_CARD_VALUES live;
    Load(&live);
    SIM_CARD_VALUES values;
    // Values start from the defaults, not from live, so the text describes the whole state rather
    // than changes to it.
    GetDefaults(&values);
    bool bAllRead = true;
    std::stringstream stream(strText);
    std::string strLine;
    int nLine = 0;
    // Lines apply in order, so "signal=3" then "signal2=5" leaves channel 2 at 5 and the other
    // channels at 3.
    while (std::getline(stream, strLine)) {
        ++nLine;
        // A '#' anywhere starts a comment, so no value can contain one.
        size_t nComment = strLine.find('#');
        if (nComment != std::string::npos) {
            strLine.erase(nComment);
        }
        strLine = Trim(strLine);
        if (strLine.empty()) {
            continue;
        }
        size_t nEqual = strLine.find('=');
        // A line without '=' is unknown; "=5" gives an empty key, which ApplyLine also reports as
        // unknown.
        std::string strKey = nEqual == std::string::npos ? std::string() : Trim(strLine.substr(0, nEqual));
        std::string strValue = nEqual == std::string::npos ? std::string() : Trim(strLine.substr(nEqual + 1));
        std::string strWhy;
        SIM_LINE enuLine = nEqual == std::string::npos ? SIM_LINE_UNKNOWN
                                                       : ApplyLine(strKey, strValue, live, &values, &strWhy);
        if (enuLine == SIM_LINE_READ) {
            continue;
        }
        // The result is false for any line that was not read, even when no error text was asked
        // for.
        bAllRead = false;
        if (pstrError == nullptr) {
            continue;
        }
        *pstrError += "line " + std::to_string(nLine) + ": ";
        if (enuLine == SIM_LINE_UNKNOWN) {
            *pstrError += "cannot read \"" + strLine + "\"\n";
        } else {
            *pstrError += strKey + "=" + strValue + " refused (" + strWhy + "); " + strKey + " keeps its value\n";
        }
    }
    Store(values);
    return bAllRead;
}

void CSimCardState::SetControlFile(const std::string &strPath)
{
    // Clearing the seen state makes a new file be read even if its time and size match the old
    // file's.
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
    // A last poll of 0 means none yet; with an interval of 100000, a last poll at 1000000 and now
    // at 1050000, the poll is skipped.
    if (nLast != 0 && nNowUs - nLast < nIntervalUs) {
        return;
    }
    // A try-lock means no caller waits on another thread's file read. The poll time is written
    // only after the lock is held, so a missed try does not delay the next one.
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
    // Never waits on what is not a plain file (a FIFO would hold the card in
    // open, a device like /dev/zero would never end), and never reads more
    // than a control file can hold.
    std::string strText;
    std::string strError;
    int nRead = ReadSmallRegularFile(m_strControlFile, CONTROL_FILE_MAX_BYTES, &strText, &strError);
    // An unopenable file is not marked seen, so the next poll tries it again.
    if (nRead < 0) {
        return;
    }
    // The file is marked seen even when refused, so a bad file is reported once rather than on
    // every poll until it changes.
    m_bFileSeen = true;
    m_nFileMTimeNs = nMTimeNs;
    m_nFileSize = st.st_size;
    if (nRead == 0) {
        std::fprintf(stderr, "simulated card: %s: %s; the state is kept\n", m_strControlFile.c_str(), strError.c_str());
        return;
    }
    if (!ApplyControlText(strText, &strError)) {
        // Each error line already ends in a newline, so none is added here.
        std::fprintf(stderr, "simulated card: %s: %s", m_strControlFile.c_str(), strError.c_str());
    }
}
