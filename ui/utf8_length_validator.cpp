/*
 * A validator whose limit counts UTF-8 bytes, not characters.
 */
#include "ui/utf8_length_validator.h"

CUtf8LengthValidator::CUtf8LengthValidator(int nMaxBytes, QObject *pParent)
    : QValidator(pParent)
    , m_nMaxBytes(nMaxBytes)
{
}

QValidator::State CUtf8LengthValidator::validate(QString &input, int &) const
{
    // With a limit of 4, "éé" (4 bytes) passes but "ééé" (6 bytes) fails.
    return input.toUtf8().size() <= m_nMaxBytes ? Acceptable : Invalid;
}
