// The version label's text from the program's version file.
#pragma once

#include <QString>

#include <cstdint>

// The version file beside the program.
#define VERSION_FILE "./config/version.txt"

// "Version: " and the file's first bytes (at most 20, up to the first zero
// byte, as 8-bit characters, blanks trimmed at both ends); "Version: no" when
// the file cannot be opened for reading; a null text when it holds nothing.
// The file is only read, so a read-only installation shows its version too.
QString ReadVersionLabelText(const QString &strFileName);

// The label's text with the card's FPGA version appended as "(H7)" when the
// version is above 6; unchanged otherwise.
QString AppendFPGAVersion(const QString &strVersionText, uint32_t nFPGAVersion);
