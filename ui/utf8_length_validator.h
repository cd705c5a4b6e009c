// Accepts a text only while its UTF-8 form fits a number of bytes: what a
// byte-counted field (such as a service name in the SDT) can carry, whatever
// mix of one- and multi-byte characters is typed.
#pragma once

#include <QValidator>

class CUtf8LengthValidator : public QValidator
{
    Q_OBJECT

public:
    CUtf8LengthValidator(int nMaxBytes, QObject *pParent);

    State validate(QString &input, int &pos) const override;

private:
    int m_nMaxBytes;
};
