// Reads catalogues through the reader and counts their rows (and the rows whose name holds a
// text, as a search that matches nothing still reads every row): for bench/catalogue.
//
//     catalogue-read [--jobs N] [--contains TEXT] [--print] CATALOGUE...

#include "catalogue/Catalogue.h"
#include "parallel/Pool.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

// Reads the catalogues as tasks on one pool and adds up their counts. A catalogue that fails does
// not stop the totals from being printed, but the exit status is then 2.
int main(int argc, char **argv)
{
    int jobs = 1;
    QString needle;
    bool print = false;
    std::vector<QByteArray> paths;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but comes last fails this test and ends up among the paths.
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc)
            jobs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--print") == 0)
            print = true;
        else if (std::strcmp(argv[i], "--contains") == 0 && i + 1 < argc)
            needle = QString::fromUtf8(argv[++i]);
        else
            paths.emplace_back(argv[i]);
    }
    parallel::Pool pool(jobs);
    // Atomic because tasks for different catalogues may add to them at the same time.
    std::atomic<qint64> rows{0}, matched{0};
    const auto errors = readCatalogues(pool, paths.size(), [&](size_t i, parallel::Pool &on) {
        const Catalogue catalogue(paths[i]);
        // Counted per catalogue and added to the totals only after readRows returns, so one that
        // throws halfway adds nothing. They are plain integers, so the row callback must not run
        // for two rows of a catalogue at once.
        qint64 n = 0, m = 0;
        catalogue.readRows(
            [&](const CatalogueRow &row) {
            ++n;
            if (print)
                std::printf("%s\n", QStringList{row.volume, row.folder, row.name,
                                                 QString::number(row.size), row.date, row.time,
                                                 QString(QLatin1Char(char(row.kind))), row.sheet,
                                                 QString::number(row.line)}
                                         .join(QLatin1Char('|'))
                                         .toUtf8()
                                         .constData());
            // Without --contains the needle is empty and the matched total stays 0, where
            // contains() would accept every name.
            if (!needle.isEmpty() && row.name.contains(needle, Qt::CaseInsensitive))
                ++m;
            return true;
            },
            on);
        rows += n;
        matched += m;
    });
    int status = 0;
    for (const auto &e : errors)
        if (e) {
            // Errors go to standard error, which keeps them out of the rows and totals on standard
            // output.
            std::fprintf(stderr, "%s\n", e->text().toUtf8().constData());
            status = 2;
        }
    std::printf("%lld rows, %lld matched\n", static_cast<long long>(rows.load()),
                static_cast<long long>(matched.load()));
    return status;
}
