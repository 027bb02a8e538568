#pragma once
// The compare command's words as a plain value.

#include "app/CommandLine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct CompareArguments
{
    QByteArray oldList;             // a catalogue, as given
    QByteArray newList;             // a catalogue, or a folder to walk now
    bool force = false;             // lists of different volumes are compared too
    std::optional<qint16> depth;    // the walk's, where the old catalogue says none
    std::optional<QString> pattern; // the same
    QByteArray output;              // -o: the file ("-" standard output); empty: the table
    std::optional<int> jobs;
    bool quiet = false;
};

using ParsedCompare = CommandLine::Parsed<CompareArguments>;

// `words` are the texts of the arguments after "compare" (NameText for the paths).
ParsedCompare parseCompareArguments(const QStringList &words);
