#pragma once
// What every failure Kolvex throws is: a code for programs and a text for people. Each layer
// throws its own kind (OutputError, ScanError, ReportError, the zip reader's and writer's), and
// a command's one catch of Failure tells any of them, on the terminal or in the window.

#include <QString>
#include <stdexcept>

class Failure : public std::runtime_error
{
public:
    // `code` is in the thrower's own table (the component's ErrorCode, an errno value, a
    // kind of fault); 0 where it has none.
    Failure(int code, const QString &text)
        : std::runtime_error(text.toStdString()), m_code(code), m_text(text)
    {
    }
    int code() const { return m_code; }
    const QString &text() const { return m_text; }

private:
    int m_code;
    QString m_text;
};

// The system's text for an errno value ("No space left on device").
QString systemReason(int error);
