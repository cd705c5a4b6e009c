// The request line of a client of the built-in HTTP server, mapped to the
// channel whose HTTP name follows the "/" of the path.
#pragma once

#include <cstddef>
#include <string>

const int HTTP_CHANNEL_NUM = 8;
// Longest method, path and version taken (characters).
const size_t HTTP_METHOD_MAX = 199;
const size_t HTTP_PATH_MAX = 1023;
const size_t HTTP_VERSION_MAX = 1023;

// Results of ParseClientRequest besides a channel index 0..7.
const int HTTP_REQUEST_NO_CHANNEL = -1;  // no channel has that name
const int HTTP_REQUEST_MALFORMED = -2;   // fewer than three words, a word too long, a NUL byte
const int HTTP_REQUEST_NO_SLASH = -3;    // the path does not begin with "/"
const int HTTP_REQUEST_BAD_ESCAPE = -4;  // a "%" not followed by two hex digits, or an escape of "/" or NUL

// True when pData holds a whole request line (a line end was received).
bool IsRequestLineComplete(const char *pData, size_t nLen);

// Parses the first line of a request: method, path and version separated by
// white space. The rest of the path after "/" is compared exactly with the
// non-empty names (Latin-1 bytes) of channels 0..7, the first equal one
// giving its index. A path that names no channel as it stands is compared
// once more with its "%XX" escapes decoded, as browsers and players send
// names with characters a URL path does not carry as they are.
int ParseClientRequest(const char *pData, size_t nLen, const std::string astrNames[HTTP_CHANNEL_NUM]);
