/*
 * Builds a line in fixed storage by passing each character through Char, which stops adding once
 * the buffer is full. The line is sent with one write, retried when interrupted.
 */
#include "platform/card/signal_safe_line.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

CSignalSafeLine::CSignalSafeLine() : m_nLength(0)
{
    m_szLine[0] = '\0';
}

CSignalSafeLine &CSignalSafeLine::Char(char c)
{
    // One byte is kept for the terminator, so at most 511 characters are stored; later characters
    // are dropped.
    if (m_nLength + 1 < sizeof(m_szLine)) {
        m_szLine[m_nLength++] = c;
        m_szLine[m_nLength] = '\0';
    }
    return *this;
}

CSignalSafeLine &CSignalSafeLine::Text(const char *pText)
{
    for (; pText != nullptr && *pText != '\0'; ++pText) {
        Char(*pText);
    }
    return *this;
}

CSignalSafeLine &CSignalSafeLine::Unsigned(uint64_t nValue)
{
    char szDigits[24];
    int n = 0;
    // do/while lets zero still give one digit; digits come out least significant first and are
    // reversed below.
    do {
        szDigits[n++] = static_cast<char>('0' + nValue % 10);
        nValue /= 10;
    } while (nValue != 0);
    while (n > 0) {
        Char(szDigits[--n]);
    }
    return *this;
}

CSignalSafeLine &CSignalSafeLine::Decimal(int64_t nValue)
{
    if (nValue < 0) {
        Char('-');
        // The negation is done in unsigned arithmetic, so INT64_MIN gives 9223372036854775808
        // without overflow.
        return Unsigned(static_cast<uint64_t>(0) - static_cast<uint64_t>(nValue));
    }
    return Unsigned(static_cast<uint64_t>(nValue));
}

CSignalSafeLine &CSignalSafeLine::Hex(uint64_t nValue)
{
    static const char s_szDigits[] = "0123456789abcdef";
    char szDigits[20];
    int n = 0;
    do {
        szDigits[n++] = s_szDigits[nValue & 0xF];
        nValue >>= 4;
    } while (nValue != 0);
    Text("0x");
    while (n > 0) {
        Char(szDigits[--n]);
    }
    return *this;
}

CSignalSafeLine &CSignalSafeLine::ErrorText(int nErrno)
{
    const char *pText = strerrordesc_np(nErrno);
    if (pText == nullptr) {
        return Text("Unknown error ").Decimal(nErrno);
    }
    return Text(pText);
}

bool CSignalSafeLine::WriteTo(int nfd) const
{
    if (nfd < 0) {
        return false;
    }
    // errno is saved and restored so a line written from a signal handler leaves the interrupted
    // code's errno unchanged.
    int nSavedErrno = errno;
    ssize_t nWritten;
    do {
        nWritten = ::write(nfd, m_szLine, m_nLength);
    } while (nWritten < 0 && errno == EINTR);
    errno = nSavedErrno;
    return nWritten == static_cast<ssize_t>(m_nLength);
}
