/*
 * Maps an HTTP request line to a channel index. The first line is split into three blank-separated
 * words, each with its own length cap, and the path must begin with "/". The rest of the path is
 * looked up among the channel names, first exactly and then, if it holds a "%", with its escapes
 * decoded. Negative results tell the malformed, missing-slash, unnamed and bad-escape cases apart.
 */
#include "stream/ts/http_request.h"

#include <cstring>

namespace {

bool IsBlank(char c)
{
    // Newline is left out because the line is cut at the first "\n", so the word scan never
    // reaches one.
    return ' ' == c || '\t' == c || '\r' == c || '\v' == c || '\f' == c;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The "%XX" escapes of a path segment decoded; false for a "%" without two
// hex digits after it, and for an escape of "/" or NUL, which no name holds.
bool DecodeEscapes(const std::string &strText, std::string *pstrDecoded)
{
    pstrDecoded->clear();
    for (size_t i = 0; i < strText.size(); ++i) {
        if ('%' != strText[i]) {
            pstrDecoded->push_back(strText[i]);
            continue;
        }
        // Both digits must lie inside the text. For "ab%4", i + 2 equals the size 4, so nHigh is
        // -1 and the name is rejected.
        const int nHigh = i + 2 < strText.size() ? HexDigitValue(strText[i + 1]) : -1;
        const int nLow = nHigh >= 0 ? HexDigitValue(strText[i + 2]) : -1;
        // "%41" gives 4*16+1 = 65, which is 'A'. "%2F" gives '/', which rejects the whole name.
        const char c = static_cast<char>(nHigh * 16 + nLow);
        if (nLow < 0 || '/' == c || '\0' == c)
            return false;
        pstrDecoded->push_back(c);
        i += 2;
    }
    return true;
}

int FindChannel(const std::string &strName, const std::string astrNames[HTTP_CHANNEL_NUM])
{
    for (int i = 0; i < HTTP_CHANNEL_NUM; ++i) {
        // Empty names are skipped, so an unnamed channel never matches. When two channels share a
        // name, the lower index wins.
        if (!astrNames[i].empty() && astrNames[i] == strName)
            return i;
    }
    return HTTP_REQUEST_NO_CHANNEL;
}

} // namespace

bool IsRequestLineComplete(const char *pData, size_t nLen)
{
    return nullptr != pData && nullptr != std::memchr(pData, '\n', nLen);
}

int ParseClientRequest(const char *pData, size_t nLen, const std::string astrNames[HTTP_CHANNEL_NUM])
{
    if (nullptr == pData)
        return HTTP_REQUEST_MALFORMED;
    const char *pEnd = static_cast<const char *>(std::memchr(pData, '\n', nLen));
    const size_t nLineLen = pEnd ? static_cast<size_t>(pEnd - pData) : nLen;
    if (nullptr != std::memchr(pData, '\0', nLineLen))
        return HTTP_REQUEST_MALFORMED;

    static const size_t anWordMax[3] = {HTTP_METHOD_MAX, HTTP_PATH_MAX, HTTP_VERSION_MAX};
    std::string astrWords[3];
    size_t nPos = 0;
    for (int nWord = 0; nWord < 3; ++nWord) {
        while (nPos < nLineLen && IsBlank(pData[nPos]))
            ++nPos;
        const size_t nStart = nPos;
        while (nPos < nLineLen && !IsBlank(pData[nPos]))
            ++nPos;
        // A missing word or one over its cap fails the whole line. For example, "GET /" with no
        // version is malformed.
        if (nPos == nStart || nPos - nStart > anWordMax[nWord])
            return HTTP_REQUEST_MALFORMED;
        astrWords[nWord].assign(pData + nStart, nPos - nStart);
    }
    const std::string &strPath = astrWords[1];
    if ('/' != strPath[0])
        return HTTP_REQUEST_NO_SLASH;
    const std::string strName = strPath.substr(1);
    if (strName.empty())
        return HTTP_REQUEST_NO_CHANNEL;
    // As it stands first: a stored name may hold a "%" of its own.
    const int nChannel = FindChannel(strName, astrNames);
    if (nChannel >= 0 || std::string::npos == strName.find('%'))
        return nChannel;
    std::string strDecoded;
    if (!DecodeEscapes(strName, &strDecoded))
        return HTTP_REQUEST_BAD_ESCAPE;
    return FindChannel(strDecoded, astrNames);
}
