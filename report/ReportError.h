#pragma once
// The one failure type of the report layer: a code for programs and a text for people.

#include <QString>
#include <stdexcept>

class ReportError : public std::runtime_error
{
public:
    ReportError(int code, const QString &text)
        : std::runtime_error(text.toStdString()), m_code(code), m_text(text)
    {
    }
    int code() const { return m_code; }
    const QString &text() const { return m_text; }

private:
    int m_code;
    QString m_text;
};
