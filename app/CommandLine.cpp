/*
 * Turns a command's words into an outcome, a list of the options given and the operands, using
 * Qt's parser set up from the command's usage table. The constructor does all the parsing; the
 * lookups only search the stored list, so they can be called in any order. A refused parse leaves
 * that list and the operands empty, so the outcome is to be read first. For an outcome other than
 * a run, answer() prints the help, the release or the refusal.
 */
#include "app/CommandLine.h"

#include "app/Console.h"
#include "app/TerminalText.h"
#include "app/Usage.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <vector>

namespace CommandLine {

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// The spelling the person used for an option Qt names without dashes.
QString spelled(const QStringList &words, const QString &name)
{
    // Qt reports z for both --z=1 and -z, so the words decide: the first gives --z, and without
    // such a word a single letter gets one dash.
    QString longForm = QStringLiteral("--") + name;
    for (const QString &w : words)
        if (w == longForm || w.startsWith(longForm + QLatin1Char('=')))
            return longForm;
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

Given::Given(const Usage::Command &command, const QStringList &words)
{
    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    std::vector<Usage::Option> table = command.options;
    table.insert(table.end(), Usage::commonOptions().begin(), Usage::commonOptions().end());
    // Each long name is an option of its own (--csv and --xlsx share a line of --help, not a
    // meaning); the short name goes with the first.
    QList<QCommandLineOption> options;
    for (const Usage::Option &o : table) {
        for (std::size_t i = 0; i < o.longNames.size(); ++i) {
            QStringList names;
            if (i == 0 && o.shortName != 0)
                names << QString(QLatin1Char(o.shortName));
            names << text(o.longNames[i]);
            // An empty argument text makes a plain flag, and the parse then refuses a value such
            // as --csv=x.
            options << QCommandLineOption(names, QString(), text(o.argument));
        }
    }
    p.addOptions(options);

    // The parser skips its first word as the program's name, so one is put in front.
    if (!p.parse(QStringList{QStringLiteral("kolvex")} + words)) {
        m_outcome = Outcome::Refused;
        if (!p.unknownOptionNames().isEmpty()) {
            m_error = QStringLiteral("不明なオプションです: ") +
                      spelled(words, p.unknownOptionNames().first());
            return;
        }
        // Qt's own texts, which it never translates unless told to.
        static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'"));
        static const QRegularExpression unexpected(
            QStringLiteral("^Unexpected value after '(.*)'"));
        if (const auto m = missing.match(p.errorText()); m.hasMatch())
            m_error = QStringLiteral("値がありません: ") + m.captured(1);
        else if (const auto u = unexpected.match(p.errorText()); u.hasMatch())
            m_error = QStringLiteral("値は取りません: ") + u.captured(1);
        else
            m_error = p.errorText();
        return;
    }

    // The k-th time an option with a value was given holds its k-th value.
    QHash<QString, int> seen;
    // Qt returns the names as typed, but the values of all spellings together. With -o a.csv
    // --output b.xlsx both names become output, and k is 0 and then 1, picking a.csv and then
    // b.xlsx. A flag has no values, so it is kept with a null string.
    for (const QString &typed : p.optionNames()) {
        QString name = typed;
        if (typed.size() == 1)
            for (const Usage::Option &o : table)
                if (o.shortName == typed.front().toLatin1())
                    name = text(o.longNames.front());
        const QStringList values = p.values(name);
        const int k = seen[name]++;
        m_given.append({name, k < values.size() ? values[k] : QString()});
    }
    m_operands = p.positionalArguments();
    // Help wins over the release when both are given, whatever their order.
    if (isSet(QStringLiteral("help")))
        m_outcome = Outcome::Help;
    else if (isSet(QStringLiteral("version")))
        m_outcome = Outcome::Version;
}

bool Given::isSet(const QString &name) const
{
    for (const Option &o : m_given)
        if (o.name == name)
            return true;
    return false;
}

QString Given::last(const QString &name) const
{
    const QStringList all = values(name);
    return all.isEmpty() ? QString() : all.last();
}

QStringList Given::values(const QString &name) const
{
    QStringList all;
    for (const Option &o : m_given)
        if (o.name == name)
            all << o.value;
    return all;
}

QStringList Given::names() const
{
    QStringList all;
    for (const Option &o : m_given)
        all << o.name;
    return all;
}

std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    bool ok = false;
    // A number too large for int or trailing letters clear ok; base 10 reads 010 as ten and
    // refuses 0x10.
    const int n = text.toInt(&ok, 10);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

QString morePointer(const QString &command)
{
    return QStringLiteral(" (詳しくは kolvex ") + command + QStringLiteral(" --help)");
}

void answer(Outcome outcome, const QString &error, const Usage::Command &command)
{
    switch (outcome) {
    case Outcome::Help:
        Console::print(stdout, text(Usage::helpText(command)));
        break;
    case Outcome::Version:
        Console::print(stdout, QStringLiteral("kolvex " KOLVEX_VERSION "\n"));
        break;
    case Outcome::Refused:
        // The error can carry words as typed, so it is escaped before the pointer is added.
        Console::message(TerminalText::escaped(error) + morePointer(text(command.name)));
        break;
    case Outcome::Run:
        break;
    }
}

} // namespace CommandLine
