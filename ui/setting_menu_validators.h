// The typing validators of the channel settings menu's fields. They follow the
// rules a save checks (ui/setting_validation.h): what they call acceptable a
// save accepts; a text that can still become acceptable is let through while
// it is being typed.
#pragma once

#include <QValidator>

#include <cstdint>

// A dotted IPv4 address: four decimal numbers 0 to 255 without leading zeros.
class CIPv4Validator : public QValidator
{
    Q_OBJECT

public:
    explicit CIPv4Validator(QObject *pParent);
    State validate(QString &strInput, int &nPos) const override;
};

// A decimal number nMin to nMax, digits only, without a leading zero.
class CNumberValidator : public QValidator
{
    Q_OBJECT

public:
    CNumberValidator(uint32_t nMin, uint32_t nMax, QObject *pParent);
    State validate(QString &strInput, int &nPos) const override;

private:
    uint32_t m_nMin;
    uint32_t m_nMax;
};
