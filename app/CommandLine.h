#pragma once
// A command's words taken apart by the options its usage table names (and the common -h and
// -V), so a command takes exactly the options that --help, the manual page and the
// completions offer, each with a value exactly when the table gives it an argument.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Usage {
struct Command;
}

namespace CommandLine {

// What the words asked for: the command's run, its --help, the release, or nothing, for a
// reason told in one line.
enum class Outcome { Run, Help, Version, Refused };

// What a command's words came to: its arguments to run with, or what to answer instead.
template <typename Arguments> struct Parsed
{
    Outcome outcome = Outcome::Run;
    QString error; // a refusal's one line, without the pointer to --help
    Arguments arguments;
};

// The options as given, each under its long name (-o is "output"), in the order given.
class Given
{
public:
    // `words` are the arguments after the command's name.
    Given(const Usage::Command &command, const QStringList &words);

    Outcome outcome() const { return m_outcome; }
    const QString &error() const { return m_error; } // why the words were refused

    bool isSet(const QString &name) const;
    // The value given last, which is the one that holds; null when the option is not given.
    QString last(const QString &name) const;
    QStringList values(const QString &name) const;
    // The long name of every option given, once per time it was given, in order.
    QStringList names() const;
    const QStringList &operands() const { return m_operands; }

private:
    struct Option
    {
        QString name;
        QString value;
    };
    QList<Option> m_given;
    QStringList m_operands;
    Outcome m_outcome = Outcome::Run;
    QString m_error;
};

// A whole number from `low` to `high` in decimal digits, else nothing.
std::optional<int> wholeNumber(const QString &text, int low, int high);

// The last value of the option `name`, when given, into `number`: a whole number from `low` to
// `high`, else false with the one line that refuses it.
template <typename Number>
bool takeNumber(const Given &given, const QString &name, int low, int high,
                std::optional<Number> &number, QString &refused)
{
    if (!given.isSet(name))
        return true;
    const QString value = given.last(name);
    const std::optional<int> n = wholeNumber(value, low, high);
    if (!n) {
        refused = QStringLiteral("--") + name + QStringLiteral(" は ") + QString::number(low) +
                  QStringLiteral(" から ") + QString::number(high) +
                  QStringLiteral(" の整数です: ") + value;
        return false;
    }
    number = Number(*n);
    return true;
}

// A command's words taken apart by its usage, then into its value by `take` (given, value),
// which returns the one line that refuses them, or nothing. `Parsed` holds `outcome`, `error`
// and `arguments`; refused arguments are left as a fresh value.
template <typename Parsed, typename Take>
Parsed parseWith(const Usage::Command &command, const QStringList &words, Take take)
{
    const Given given(command, words);
    Parsed parsed;
    parsed.outcome = given.outcome();
    parsed.error = given.error();
    if (parsed.outcome != Outcome::Run)
        return parsed;
    parsed.error = take(given, parsed.arguments);
    if (!parsed.error.isEmpty()) {
        parsed.outcome = Outcome::Refused;
        parsed.arguments = decltype(parsed.arguments)();
    }
    return parsed;
}

// Where a refused command's words point to: " (詳しくは kolvex NAME --help)".
QString morePointer(const QString &command);

// Tells what a parse that is not a run asked for: `command`'s --help or the release on
// standard output, or the refusal on standard error in one line, naming the word at fault and
// the way to more (`error` of a refusal with control characters escaped).
void answer(Outcome outcome, const QString &error, const Usage::Command &command);

} // namespace CommandLine
