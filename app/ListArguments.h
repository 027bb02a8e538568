#pragma once
// The list command's words as a plain value, and the settings of its run: the stored options
// with those words laid over them for this run alone.

#include "app/CommandLine.h"
#include "base/Options.h"
#include "commands/CreateList.h"
#include "report/CsvWriter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ListArguments
{
    QByteArray folder;                  // as given: the bytes of the path
    std::vector<OutputRequest> outputs; // the CSV file first; empty: the stored option decides
    std::optional<qint16> depth;
    QString pattern = QStringLiteral("*.*");
    std::optional<bool> folders; // list folder rows
    std::optional<QString> label;
    CsvEncoding encoding = CsvEncoding::Cp932;
    std::optional<bool> oneTitle; // --layout
    std::optional<qint16> pageLines;
    std::optional<int> jobs;
    bool open = false;
    bool quiet = false;
};

using ParsedList = CommandLine::Parsed<ListArguments>;

// `words` are the texts of the arguments after "list" (NameText, so that a path among them is
// opened as the very bytes it was given as).
ParsedList parseListArguments(const QStringList &words);

// What the run reads: the options, the name filter and the files to write.
struct ListSettings
{
    Options options;
    QString pattern;
    std::vector<OutputRequest> outputs;
};

// The stored options with the flags laid over them: the flags hold for this run only and
// are never stored.
ListSettings settleListRun(const ListArguments &given, const Options &stored);
