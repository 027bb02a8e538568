/*
 * Searches catalogue files for matching rows and hands the result to a table, a file or a
 * NUL-separated stream. run() works in a fixed order: parse the words, list the files, open them,
 * choose which to search, read those in parallel, join the rows, write. A fault in one catalogue
 * is reported and remembered in a flag, so the others are still searched and the status becomes
 * Trouble at the end. Catalogues are passed between the steps as positions, so the parallel lists
 * must stay in step.
 */
#include "app/FindJob.h"

#include "app/Console.h"
#include "app/FoundOutput.h"
#include "app/FoundRows.h"
#include "app/TerminalText.h"
#include "app/Usage.h"
#include "base/Failure.h"
#include "base/NameText.h"
#include "base/OutputFile.h"
#include "base/ProgramPaths.h"
#include "parallel/Pool.h"
#include "parallel/ThreadCount.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <new>
#include <sys/stat.h>

namespace FindJob {

namespace {

// A catalogue or folder named to be read: "-" is a file of that name here, not the standard
// output that Console::shown takes it for.
QString sourceShown(const QByteArray &path)
{
    return TerminalText::escaped(NameText::fromBytes(path));
}

// The extension is compared without regard to case; names beginning with a dot are passed over
// even when it fits.
bool isCatalogueName(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    return (lower.endsWith(".xlsx") || lower.endsWith(".csv")) && !name.startsWith('.');
}

} // namespace

// Sources keep the order given. Duplicates are not removed: a file named directly and again
// through its folder is listed twice.
std::vector<QByteArray> listedCatalogues(const QList<QByteArray> &sources,
                                         QList<QByteArray> &missing)
{
    std::vector<QByteArray> files;
    for (const QByteArray &source : sources) {
        struct stat st
        {
        };
        // stat follows links, so a link to a folder is read as a folder. Whatever the reason for a
        // failure, the source counts as missing.
        if (::stat(source.constData(), &st) != 0) {
            missing << source;
            continue;
        }
        // Anything that is not a folder is taken without looking at its name; opening it later
        // decides whether it can be read.
        if (!S_ISDIR(st.st_mode)) {
            files.push_back(source);
            continue;
        }
        DIR *dir = ::opendir(source.constData());
        if (!dir) {
            missing << source;
            continue;
        }
        std::vector<QByteArray> names;
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (!isCatalogueName(name))
                continue;
            const QByteArray path = source.endsWith('/') ? source + name : source + '/' + name;
            struct stat fs
            {
            };
            // A folder called "old.csv", or an entry gone since it was read, is skipped without
            // being reported as missing.
            if (::stat(path.constData(), &fs) == 0 && S_ISREG(fs.st_mode))
                names.push_back(path);
        }
        ::closedir(dir);
        // readdir gives no useful order. Sorting a list of this folder's own makes results
        // repeatable without mixing the sources.
        std::sort(names.begin(), names.end());
        files.insert(files.end(), names.begin(), names.end());
    }
    return files;
}

// The first pass finds the winning position for each key; the second walks the list again so that
// the kept positions stay ascending, which the hash's own order would not give.
std::vector<size_t> newestOfEach(const std::vector<CatalogueProperties> &catalogues)
{
    // The newest of each volume and start folder, by its walk's start; the first of equals.
    QHash<QString, size_t> newest;
    // The prefixes keep a UUID from equalling a label with the same text, and the zero character
    // keeps "ab" + "c" apart from "a" + "bc". An empty key means the catalogue cannot be compared
    // with others.
    auto keyOf = [](const CatalogueProperties &p) -> QString {
        const QString volume = !p.volumeUuid.isEmpty()    ? QStringLiteral("u:") + p.volumeUuid
                               : !p.volumeLabel.isEmpty() ? QStringLiteral("l:") + p.volumeLabel
                                                          : QString();
        if (volume.isEmpty() || p.startFolder.isEmpty() || !p.walkStarted.isValid())
            return QString();
        return volume + QChar(0) + p.startFolder;
    };
    for (size_t i = 0; i < catalogues.size(); ++i) {
        const QString key = keyOf(catalogues[i]);
        if (key.isEmpty())
            continue;
        // With starts 10:00, 12:00 and 12:00 at positions 0, 1 and 2 under one key, position 1 is
        // left.
        const auto at = newest.find(key);
        if (at == newest.end())
            newest.insert(key, i);
        else if (catalogues[i].walkStarted > catalogues[*at].walkStarted)
            *at = i;
    }
    std::vector<size_t> kept;
    for (size_t i = 0; i < catalogues.size(); ++i) {
        const QString key = keyOf(catalogues[i]);
        // Each non-empty key was inserted by the first pass, so value() cannot fall back to a
        // default 0 here.
        if (key.isEmpty() || newest.value(key) == i)
            kept.push_back(i);
    }
    return kept;
}

ExitStatus run(const QStringList &words)
{
    const ParsedFind parsed = parseFindArguments(words);
    // Whatever is answered without being a refusal ends with Found, whose value 0 means success to
    // a shell.
    if (parsed.outcome != CommandLine::Outcome::Run) {
        CommandLine::answer(parsed.outcome, parsed.error, *Usage::command("find"));
        return parsed.outcome == CommandLine::Outcome::Refused ? ExitStatus::Trouble
                                                               : ExitStatus::Found;
    }
    const FindArguments &a = parsed.arguments;
    bool trouble = false;

    QList<QByteArray> sources = a.sources;
    // Noted before the default is added, since `sources` is not empty afterwards and the handling
    // of missing folders depends on it.
    const bool ownFolder = sources.isEmpty();
    if (ownFolder)
        sources << QFile::encodeName(ProgramPaths::userFolderName());
    QList<QByteArray> missing;
    const std::vector<QByteArray> files = listedCatalogues(sources, missing);
    // A Kolvex folder not made yet holds no catalogue, like an empty one.
    if (ownFolder)
        missing.clear();
    for (const QByteArray &m : missing) {
        Console::message(QStringLiteral("カタログがありません: ") + sourceShown(m));
        trouble = true;
    }
    // A file named on the command line that is a list find or compare wrote is said to be
    // one; such a list in a folder is passed over without a word.

    std::vector<Catalogue> opened;
    // Entry i describes opened[i]; newestOfEach returns positions in this list that are then used
    // on `opened`.
    std::vector<CatalogueProperties> properties;
    for (const QByteArray &file : files) {
        // The try is inside the loop so that one unreadable file does not end the search of the
        // rest.
        try {
            Catalogue c(file);
            if (!c.properties().isCatalogue()) {
                // Asks a.sources, not `sources`: only a path exactly as typed was named by the
                // user. Files found in a folder carry a joined path.
                if (a.sources.contains(file)) {
                    Console::message(QStringLiteral("カタログではありません (") +
                                     c.properties().list + QStringLiteral(" の一覧): ") +
                                     sourceShown(file));
                    trouble = true;
                }
                continue;
            }
            // Taken before `c` is moved away on the next line.
            properties.push_back(c.properties());
            opened.push_back(std::move(c));
        } catch (const CatalogueError &e) {
            Console::message(TerminalText::escaped(e.text()));
            trouble = true;
        }
    }
    std::vector<size_t> searched;
    if (a.all)
        for (size_t i = 0; i < opened.size(); ++i)
            searched.push_back(i);
    else
        searched = newestOfEach(properties);

    // Nothing to search is nothing found, but said, as an empty Kolvex folder is easily missed.
    if (opened.empty() && !trouble) {
        // Left out after trouble, because the messages already printed explain why nothing was
        // opened.
        QStringList where;
        for (const QByteArray &s : sources)
            where << sourceShown(s);
        Console::message(QStringLiteral("探すカタログがありません: ") +
                         where.join(QStringLiteral(", ")));
    }

    parallel::Pool workers(parallel::jobsFor(a.jobs.value_or(0)));
    // One slot per catalogue, made ahead, so catalogues read at the same time do not share a list
    // and the rows can be joined in catalogue order whichever finishes first.
    std::vector<std::vector<FoundRow>> found(searched.size());
    // Fewer catalogues than workers: each is read on several of them.
    const auto errors =
        readCatalogues(workers, searched.size(), [&](size_t i, parallel::Pool &rowWorkers) {
            // A matcher of its own for each catalogue's thread: a regular expression is made per
            // thread rather than shared by all of them.
            const RowMatcher matcher(a.filter);
            const Catalogue &c = opened[searched[i]];
            const QString label = c.properties().volumeLabel;
            std::vector<FoundRow> &into = found[i];
            c.readRows(
                [&](const CatalogueRow &row) {
                    // A row's own volume goes before the catalogue's label. The same text is
                    // tested and stored, so the filter and the output agree.
                    const QString &volume = row.volume.isEmpty() ? label : row.volume;
                    if (matcher.matches(row, volume)) {
                        FoundRow f;
                        f.row = row;
                        f.row.volume = volume;
                        // The position within `searched`, not `opened`. If `searched` is {1, 3},
                        // rows of opened[3] carry 1, and rows.catalogues[1] below is its path.
                        f.catalogue = int(i);
                        into.push_back(std::move(f));
                    }
                    return true;
                },
                rowWorkers);
        });
    FoundRows rows;
    for (size_t i = 0; i < searched.size(); ++i) {
        // Added even for a catalogue with no rows or with an error; leaving one out would shift
        // the indexes the rows carry.
        rows.catalogues.push_back(opened[searched[i]].path());
        if (errors[i]) {
            Console::message(TerminalText::escaped(errors[i]->text()));
            trouble = true;
        }
        // The rows read before a fault are shown too: they are what the catalogue holds.
        for (FoundRow &r : found[i])
            rows.rows.push_back(std::move(r));
        // Swapping with an empty vector gives the storage back, which clear() would not, so
        // moved-out lists do not pile up beside the joined one.
        std::vector<FoundRow>().swap(found[i]);
    }

    // Trouble outranks rows found: matches from one catalogue and a fault in another still end
    // with 2.
    const ExitStatus ending = trouble             ? ExitStatus::Trouble
                              : rows.rows.empty() ? ExitStatus::NotFound
                                                  : ExitStatus::Found;
    try {
        if (a.print0) {
            const QByteArray out = FoundOutput::nulSeparated(rows);
            // Written by length because the text contains NULs. The flush is part of the test,
            // since a buffered write may fail only there.
            if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()) ||
                std::fflush(stdout) != 0) {
                Console::message(QStringLiteral("書き込めません: 標準出力 (") +
                                 systemReason(errno) + QLatin1Char(')'));
                return ExitStatus::Trouble;
            }
        } else if (!a.output.isEmpty()) {
            ListFacts facts;
            facts.kind = QStringLiteral("found");
            facts.pattern = a.filter.pattern;
            QByteArray written = a.output;
            if (foundFormatOf(a.output) == FoundFormat::Workbook)
                written = FoundOutput::writeBook(rows, FoundOutput::Kind::Found, a.output, facts,
                                                 workers);
            else
                FoundOutput::writeCsv(rows, FoundOutput::Kind::Found, a.output);
            // When the list itself goes to standard output, the count goes to standard error so
            // that it does not end up in the data.
            if (!a.quiet)
                Console::print(isStandardOutputPath(a.output) ? stderr : stdout,
                               QStringLiteral("%1 件: ").arg(rows.rows.size()) +
                                   Console::shown(written) + QLatin1Char('\n'));
        } else if (!rows.rows.empty()) {
            // Reached only with at least one row, so an empty search prints no lone heading; the
            // exit status tells it.
            if (!Console::print(stdout, FoundOutput::table(rows, FoundOutput::Kind::Found,
                                                           FoundOutput::terminalColumns()))) {
                Console::message(QStringLiteral("書き込めません: 標準出力 (") +
                                 systemReason(errno) + QLatin1Char(')'));
                return ExitStatus::Trouble;
            }
        }
    } catch (const Failure &e) {
        Console::message(TerminalText::escaped(e.text()));
        return ExitStatus::Trouble;
    } catch (const std::bad_alloc &) {
        throw; // told by main, without taking memory
    }
    return ending;
}

} // namespace FindJob
