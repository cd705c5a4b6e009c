/*
 * Implements the two typing validators: each sorts the text into acceptable, still being typed
 * (Intermediate) or refused (Invalid), and leaves the cursor position alone.
 */
#include "ui/setting_menu_validators.h"

#include "ui/setting_validation.h"

CIPv4Validator::CIPv4Validator(QObject *pParent)
    : QValidator(pParent)
{
}

QValidator::State CIPv4Validator::validate(QString &strInput, int &) const
{
    if (IsIPv4Address(strInput))
        return Acceptable;
    return IsIPv4AddressPrefix(strInput) ? Intermediate : Invalid;
}

CNumberValidator::CNumberValidator(uint32_t nMin, uint32_t nMax, QObject *pParent)
    : QValidator(pParent)
    , m_nMin(nMin)
    , m_nMax(nMax)
{
}

QValidator::State CNumberValidator::validate(QString &strInput, int &) const
{
    if (strInput.isEmpty())
        return Intermediate;
    uint32_t nValue = 0;
    if (!IsPlainDecimal(strInput, &nValue) || nValue > m_nMax)
        return Invalid;
    // Below nMin stays Intermediate, as more digits can raise it: with 10 to 500, "5" passes while
    // typing, "50" is acceptable and "600" is refused.
    return nValue < m_nMin ? Intermediate : Acceptable;
}
