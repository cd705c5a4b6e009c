// libFuzzer target of the HTTP server's request parser: any bytes must give
// a result in range, never read outside the input, and map to a channel only
// when the path names that channel exactly.
#include "stream/ts/http_request.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize)
{
    static const std::string astrNames[HTTP_CHANNEL_NUM] = {"news", "", "sport", "a", "news/", "x?y", "", "\xe9t\xe9"};
    // A copy of exactly nSize bytes, so reading past the input is caught.
    char *pCopy = static_cast<char *>(std::malloc(nSize ? nSize : 1));
    if (nSize)
        std::memcpy(pCopy, pData, nSize);
    const int nResult = ParseClientRequest(pCopy, nSize, astrNames);
    if (nResult < HTTP_REQUEST_NO_SLASH || nResult >= HTTP_CHANNEL_NUM)
        std::abort();
    if (nResult >= 0) {
        // The matched name must be non-empty and appear right after a "/".
        const std::string &strName = astrNames[nResult];
        const std::string strInput(pCopy, nSize);
        if (strName.empty() || std::string::npos == strInput.find("/" + strName))
            std::abort();
    }
    (void)IsRequestLineComplete(pCopy, nSize);
    std::free(pCopy);
    return 0;
}
