#pragma once
// The find command's words as a plain value: what a row must be to be shown, where the rows
// come from and where they go.

#include "app/CommandLine.h"
#include "scan/FileEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

// A last-write time as the rows give it (the local date and time texts), ordered as time goes;
// years of any number of digits keep their order.
struct RowTime
{
    qint64 year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    auto operator<=>(const RowTime &) const = default;

    // "1999/03/18" and "09:05:00" as a row holds them (also "1999-03-18", "9:05"); nothing
    // when they are not such texts.
    static std::optional<RowTime> fromRow(QStringView date, QStringView time);
    // What a person types: "YYYY/MM/DD" or "YYYY-MM-DD", then optionally a blank or "T" and
    // "hh:mm" or "hh:mm:ss"; nothing when it is not a real date and time.
    static std::optional<RowTime> fromTyped(const QString &text);
};

// What a row must be to be shown; an unset field admits every row.
struct RowFilter
{
    QString pattern;    // the wildcard (NamePattern), or with `regex` a regular expression
    bool regex = false; // the pattern matches anywhere in the text, case-blind
    bool path = false;  // matched against "folder/name", not the name alone
    std::optional<qint64> minSize, maxSize;
    std::optional<RowTime> newer; // at or after
    std::optional<RowTime> older; // before
    std::optional<EntryKind> type;
    QStringList volumes; // any of them, case-blind
};

struct FindArguments
{
    RowFilter filter;
    QList<QByteArray>
        sources;       // catalogues and folders of catalogues, as given; empty: the Kolvex folder
    bool all = false;  // every catalogue, not only the newest of each start folder
    QByteArray output; // -o: the file ("-" standard output); empty: the table
    bool print0 = false;
    std::optional<int> jobs;
    bool quiet = false;
};

using ParsedFind = CommandLine::Parsed<FindArguments>;

// `words` are the texts of the arguments after "find" (NameText for the paths among them).
ParsedFind parseFindArguments(const QStringList &words);

// A size as typed: whole bytes, or a number followed by K, M, G or T (powers of 1024).
std::optional<qint64> sizeFromTyped(const QString &text);

// The format an output file is written in, from its name: nothing when it says none.
enum class FoundFormat { Csv, Workbook };
std::optional<FoundFormat> foundFormatOf(const QByteArray &path);
// -o of a found or compare list, when given: a name whose format is known, else false with the
// one line that refuses it.
bool takeFoundOutput(const CommandLine::Given &given, QByteArray &output, QString &refused);
