// A text line built in fixed storage and written with one write(2): usable in
// a signal handler (no allocation, no locks, no stdio). A line that does not
// fit is cut.
#pragma once

#include <cstddef>
#include <cstdint>

class CSignalSafeLine {
public:
    CSignalSafeLine();

    CSignalSafeLine &Text(const char *pText);
    CSignalSafeLine &Decimal(int64_t nValue);
    CSignalSafeLine &Unsigned(uint64_t nValue);
    CSignalSafeLine &Hex(uint64_t nValue); // "0x" and lower-case digits
    // The system's text for an error number (not the locale's; signal safe).
    CSignalSafeLine &ErrorText(int nErrno);

    const char *GetText() const { return m_szLine; }
    size_t GetLength() const { return m_nLength; }

    // Writes the line with one write(2); false when it failed or was short.
    bool WriteTo(int nfd) const;

private:
    CSignalSafeLine &Char(char c);

    char m_szLine[512];
    size_t m_nLength;
};
