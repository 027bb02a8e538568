#pragma once
// The one failure type of the scan layer: a folder that had to be read and could not be.

#include <QString>
#include <stdexcept>

class ScanError : public std::runtime_error
{
public:
    explicit ScanError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text)
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
