#include "stream/ts/http_request.h"

#include <cstring>

namespace {

bool IsBlank(char c)
{
    return ' ' == c || '\t' == c || '\r' == c || '\v' == c || '\f' == c;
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
    for (int i = 0; i < HTTP_CHANNEL_NUM; ++i) {
        if (!astrNames[i].empty() && astrNames[i] == strName)
            return i;
    }
    return HTTP_REQUEST_NO_CHANNEL;
}
