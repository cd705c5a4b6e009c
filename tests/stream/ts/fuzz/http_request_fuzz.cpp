// libFuzzer target of the HTTP server's request parser: any bytes must give
// a result in range, never read outside the input, and map to a channel only
// when the path names that channel exactly, as sent or with its escapes
// decoded.
#include "stream/ts/http_request.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The input with every "%XX" escape of two hex digits decoded.
std::string Decoded(const std::string &strInput)
{
    std::string strDecoded;
    for (size_t i = 0; i < strInput.size(); ++i) {
        if ('%' == strInput[i] && i + 2 < strInput.size() && std::isxdigit(static_cast<unsigned char>(strInput[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(strInput[i + 2]))) {
            strDecoded.push_back(static_cast<char>(std::stoi(strInput.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            strDecoded.push_back(strInput[i]);
        }
    }
    return strDecoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize)
{
    static const std::string astrNames[HTTP_CHANNEL_NUM] = {"news", "", "sport", "a", "news/", "x?y", "", "\xe9t\xe9"};
    // A copy of exactly nSize bytes, so reading past the input is caught.
    char *pCopy = static_cast<char *>(std::malloc(nSize ? nSize : 1));
    if (nSize)
        std::memcpy(pCopy, pData, nSize);
    const int nResult = ParseClientRequest(pCopy, nSize, astrNames);
    if (nResult < HTTP_REQUEST_BAD_ESCAPE || nResult >= HTTP_CHANNEL_NUM)
        std::abort();
    if (nResult >= 0) {
        // The matched name must be non-empty and appear right after a "/",
        // as sent or with its escapes decoded.
        const std::string &strName = astrNames[nResult];
        const std::string strInput(pCopy, nSize);
        if (strName.empty() || (std::string::npos == strInput.find("/" + strName) &&
                                std::string::npos == Decoded(strInput).find("/" + strName)))
            std::abort();
    }
    (void)IsRequestLineComplete(pCopy, nSize);
    std::free(pCopy);
    return 0;
}
