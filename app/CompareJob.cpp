#include "app/CompareJob.h"

#include "app/CompareArguments.h"
#include "app/Console.h"
#include "app/FoundOutput.h"
#include "app/StartFolder.h"
#include "app/TerminalText.h"
#include "app/Usage.h"
#include "base/Failure.h"
#include "base/LocalZone.h"
#include "base/NameText.h"
#include "base/OutputFile.h"
#include "base/SharedState.h"
#include "base/VolumeFacts.h"
#include "commands/VolumeName.h"
#include "parallel/Pool.h"
#include "parallel/ThreadCount.h"
#include "scan/FileList.h"
#include "scan/FolderWalker.h"
#include "scan/NamePattern.h"
#include "scan/ScanError.h"

#include <QDateTime>
#include <QHash>

#include <cerrno>
#include <new>
#include <sys/stat.h>

namespace CompareJob {

namespace {

// The folder every row's folder lies in: the start folder when all of them do, else the
// longest folder they share.
QString baseFolder(const ListSide &side)
{
    auto within = [](const QString &folder, const QString &base) {
        return folder.startsWith(base) &&
               (folder.size() == base.size() || base.endsWith(QLatin1Char('/')) ||
                folder[base.size()] == QLatin1Char('/'));
    };
    if (!side.startFolder.isEmpty()) {
        bool all = true;
        for (const CatalogueRow &r : side.rows)
            if (!within(r.folder, side.startFolder)) {
                all = false;
                break;
            }
        if (all)
            return side.startFolder;
    }
    if (side.rows.empty())
        return QString();
    QString base = side.rows.front().folder;
    const QString *last = nullptr;
    for (const CatalogueRow &r : side.rows) {
        if (last && r.folder == *last) // rows of one folder come together
            continue;
        last = &r.folder;
        while (!within(r.folder, base)) {
            const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0) {
                base = slash == 0 ? QStringLiteral("/") : QString();
                if (base.isEmpty() || within(r.folder, base))
                    break;
                return QString();
            }
            base.truncate(slash);
        }
    }
    return base;
}

// A row's folder below the base, without a leading slash: "" for the base itself.
QStringView below(const QString &folder, const QString &base)
{
    QStringView rest = QStringView(folder).sliced(std::min(base.size(), folder.size()));
    while (rest.startsWith(u'/'))
        rest = rest.sliced(1);
    return rest;
}

// The old rows a walk by the words' depth and pattern gives: where the old list does not say
// them (a CSV file, a book made before it told them) and the words do, rows past that depth or
// outside that pattern are what the new walk leaves out too, not files removed since.
void keepWhatTheWalkLists(ListSide &side, std::optional<qint16> depth,
                          const std::optional<QString> &pattern)
{
    if (!depth && !pattern)
        return;
    const QString base = baseFolder(side);
    const NamePattern names(pattern.value_or(QString()));
    std::erase_if(side.rows, [&](const CatalogueRow &r) {
        if (pattern && r.kind != EntryKind::Folder && !names.matches(r.name))
            return true;
        if (!depth)
            return false;
        const QStringView rest = below(r.folder, base);
        const qsizetype level = rest.isEmpty() ? 1 : rest.count(u'/') + 2;
        return level > *depth;
    });
}

// The rows of one list by folder and name: open addressing over the rows' own texts, so a
// million rows cost two arrays, not a million nodes.
class RowIndex
{
public:
    RowIndex(const std::vector<CatalogueRow> &rows, const QString &base,
             const std::vector<size_t> &hashes)
        : m_rows(rows), m_base(base), m_hashes(hashes)
    {
        size_t size = 16;
        while (size < rows.size() * 2)
            size *= 2;
        m_mask = size - 1;
        m_slots.assign(size, 0);
        for (size_t i = 0; i < rows.size(); ++i) {
            size_t at = hashes[i] & m_mask;
            while (m_slots[at] != 0)
                at = (at + 1) & m_mask;
            m_slots[at] = i + 1;
        }
    }
    // The first row of that folder (below the base) and name; SIZE_MAX when there is none.
    size_t find(size_t hash, QStringView folder, QStringView name) const
    {
        for (size_t at = hash & m_mask; m_slots[at] != 0; at = (at + 1) & m_mask) {
            const size_t i = m_slots[at] - 1;
            if (m_hashes[i] == hash && m_rows[i].name == name &&
                below(m_rows[i].folder, m_base) == folder)
                return i;
        }
        return SIZE_MAX;
    }

private:
    const std::vector<CatalogueRow> &m_rows;
    const QString &m_base;
    const std::vector<size_t> &m_hashes;
    std::vector<size_t> m_slots; // a row's position + 1; 0 is empty
    size_t m_mask = 0;
};

size_t keyHash(QStringView folder, QStringView name)
{
    return qHash(folder, qHash(name, size_t(0x9E3779B97F4A7C15ull)));
}

// The hashes of every row's folder and name, in pieces on the workers.
std::vector<size_t> keyHashes(const std::vector<CatalogueRow> &rows, const QString &base,
                              parallel::Pool *workers)
{
    std::vector<size_t> hashes(rows.size());
    constexpr size_t kPiece = 1 << 16;
    auto piece = [&](size_t p) {
        const size_t end = std::min(rows.size(), (p + 1) * kPiece);
        for (size_t i = p * kPiece; i < end; ++i)
            hashes[i] = keyHash(below(rows[i].folder, base), rows[i].name);
    };
    const size_t pieces = (rows.size() + kPiece - 1) / kPiece;
    if (workers)
        workers->forEach(pieces, piece);
    else
        for (size_t p = 0; p < pieces; ++p)
            piece(p);
    return hashes;
}

// What a row's time is compared by: its texts, or the instant when the zones differ.
struct TimeRule
{
    bool instants = false;
    int beforeOffset = 0, afterOffset = 0;

    std::optional<qint64> instant(const CatalogueRow &r, int offset) const
    {
        const auto local = catalogueLocalSeconds(r.date, r.time);
        return local ? std::optional<qint64>(*local - offset) : std::nullopt;
    }
    bool same(const CatalogueRow &b, const CatalogueRow &a) const
    {
        if (!instants)
            return b.date == a.date && b.time == a.time;
        const auto x = instant(b, beforeOffset), y = instant(a, afterOffset);
        return x && y ? *x == *y : b.date == a.date && b.time == a.time;
    }
    QString key(const CatalogueRow &r, int offset) const
    {
        if (instants)
            if (const auto t = instant(r, offset))
                return QString::number(*t);
        return r.date + QLatin1Char(' ') + r.time;
    }
};

QString described(const CatalogueRow &r)
{
    return QStringLiteral("%1 バイト %2 %3").arg(r.size).arg(r.date, r.time);
}

} // namespace

FoundRows compareLists(const ListSide &before, const ListSide &after, Counts &counts,
                       parallel::Pool *workers)
{
    counts = Counts();
    // Local times of one zone compare as their texts (each row's own offset is in them); of
    // two zones, or of offsets that differ where a zone is not named, as instants.
    TimeRule rule;
    if (before.offsetSeconds && after.offsetSeconds) {
        const bool named = !before.zone.isEmpty() && !after.zone.isEmpty();
        rule.instants =
            named ? before.zone != after.zone : *before.offsetSeconds != *after.offsetSeconds;
        rule.beforeOffset = *before.offsetSeconds;
        rule.afterOffset = *after.offsetSeconds;
    }
    const QString beforeBase = baseFolder(before);
    const QString afterBase = baseFolder(after);

    const std::vector<size_t> oldHashes = keyHashes(before.rows, beforeBase, workers);
    const std::vector<size_t> newHashes = keyHashes(after.rows, afterBase, workers);
    const RowIndex old(before.rows, beforeBase, oldHashes);
    // Each new row's old one, looked up in pieces on the workers; SIZE_MAX: none.
    std::vector<size_t> was(after.rows.size());
    {
        constexpr size_t kPiece = 1 << 16;
        auto piece = [&](size_t p) {
            const size_t end = std::min(after.rows.size(), (p + 1) * kPiece);
            for (size_t j = p * kPiece; j < end; ++j)
                was[j] = old.find(newHashes[j], below(after.rows[j].folder, afterBase),
                                  after.rows[j].name);
        };
        const size_t pieces = (after.rows.size() + kPiece - 1) / kPiece;
        if (workers)
            workers->forEach(pieces, piece);
        else
            for (size_t p = 0; p < pieces; ++p)
                piece(p);
    }
    std::vector<char> matched(before.rows.size(), 0);

    FoundRows out;
    out.catalogues = {QByteArray(), QByteArray()};
    std::vector<size_t> added; // positions in out.rows
    for (size_t j = 0; j < after.rows.size(); ++j) {
        const CatalogueRow &r = after.rows[j];
        if (was[j] == SIZE_MAX) {
            added.push_back(out.rows.size());
            out.rows.push_back({r, 1, Change::Added, QString()});
            continue;
        }
        if (matched[was[j]])
            continue; // a name twice in one folder: the first holds
        matched[was[j]] = 1;
        const CatalogueRow &o = before.rows[was[j]];
        if (o.size != r.size || o.kind != r.kind || !rule.same(o, r))
            out.rows.push_back({r, 1, Change::Changed, described(o)});
    }

    // A file that went away and one that came with the same name, size and time: moved.
    QMultiHash<QString, size_t> gone;
    for (size_t i = 0; i < before.rows.size(); ++i) {
        const CatalogueRow &r = before.rows[i];
        if (!matched[i] && r.kind == EntryKind::File)
            gone.insert(r.name + QChar(0) + QString::number(r.size) + QChar(0) +
                            rule.key(r, rule.beforeOffset),
                        i);
    }
    for (const size_t k : added) {
        FoundRow &f = out.rows[k];
        if (f.row.kind != EntryKind::File || gone.isEmpty())
            continue;
        const QString key = f.row.name + QChar(0) + QString::number(f.row.size) + QChar(0) +
                            rule.key(f.row, rule.afterOffset);
        // The first that went, of several alike.
        size_t first = SIZE_MAX;
        for (auto it = gone.constFind(key); it != gone.cend() && it.key() == key; ++it)
            first = std::min(first, it.value());
        if (first == SIZE_MAX)
            continue;
        gone.remove(key, first);
        matched[first] = 1;
        f.change = Change::Moved;
        f.before = before.rows[first].folder;
    }
    for (size_t i = 0; i < before.rows.size(); ++i)
        if (!matched[i])
            out.rows.push_back({before.rows[i], 0, Change::Removed, QString()});
    for (const FoundRow &f : out.rows) {
        switch (f.change) {
        case Change::Added:
            ++counts.added;
            break;
        case Change::Removed:
            ++counts.removed;
            break;
        case Change::Changed:
            ++counts.changed;
            break;
        case Change::Moved:
            ++counts.moved;
            break;
        case Change::None:
            break;
        }
    }
    return out;
}

namespace {

struct Opened
{
    QByteArray path;
    std::optional<Catalogue> catalogue;
    ListSide side;
    QString label, uuid;
};

void copyRows(const Catalogue &c, ListSide &side, parallel::Pool &workers)
{
    if (const auto n = c.properties().rowCount; n && *n > 0 && *n < (qint64(1) << 28))
        side.rows.reserve(size_t(*n));
    c.readRows(
        [&](const CatalogueRow &row) {
            side.rows.push_back(row);
            return true;
        },
        workers);
}

void takeProperties(Opened &o)
{
    const CatalogueProperties &p = o.catalogue->properties();
    o.side.startFolder = p.startFolder;
    o.side.zone = p.timeZone;
    o.side.offsetSeconds = p.timeZoneOffsetSeconds;
    o.label = p.volumeLabel;
    o.uuid = p.volumeUuid;
}

class QuietFeedback final : public RunFeedback
{
};

} // namespace

ExitStatus run(const QStringList &words)
{
    const ParsedCompare parsed = parseCompareArguments(words);
    if (parsed.outcome != CommandLine::Outcome::Run) {
        CommandLine::answer(parsed.outcome, parsed.error, *Usage::command("compare"));
        return parsed.outcome == CommandLine::Outcome::Refused ? ExitStatus::Trouble
                                                               : ExitStatus::Same;
    }
    const CompareArguments &a = parsed.arguments;
    parallel::Pool workers(parallel::jobsFor(a.jobs.value_or(0)));

    Opened before, after;
    before.path = a.oldList;
    after.path = a.newList;
    struct stat st
    {
    };
    const bool live = ::stat(a.newList.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    // A list find or compare wrote is refused as the catalogue it is not.
    auto open = [](Opened &o) {
        o.catalogue.emplace(o.path);
        if (!o.catalogue->properties().isCatalogue())
            throw CatalogueError(CatalogueError::Kind::NotCatalogue, o.path,
                                 o.catalogue->properties().list +
                                     QStringLiteral(" の一覧で、カタログではありません"));
        takeProperties(o);
    };
    try {
        open(before);
        if (!live)
            open(after);
    } catch (const CatalogueError &e) {
        Console::message(TerminalText::escaped(e.text()));
        return ExitStatus::Trouble;
    }

    // The rows: both catalogues at once, or the old one and then the walk.
    Opened *const sides[2] = {&before, &after};
    const auto errors =
        readCatalogues(workers, live ? 1 : 2, [&](size_t i, parallel::Pool &rowWorkers) {
            copyRows(*sides[i]->catalogue, sides[i]->side, rowWorkers);
        });
    for (const auto &e : errors)
        if (e) {
            Console::message(TerminalText::escaped(e->text()));
            return ExitStatus::Trouble;
        }
    // Without a word of the old list's, its rows tell: a CSV file's volume column.
    if (before.label.isEmpty() && !before.side.rows.empty())
        before.label = before.side.rows.front().volume;
    if (!live && after.label.isEmpty() && !after.side.rows.empty())
        after.label = after.side.rows.front().volume;

    if (live) {
        QString why;
        const std::optional<QByteArray> folder = startFolderPath(a.newList, why);
        if (!folder) {
            Console::message(TerminalText::escaped(why));
            return ExitStatus::Trouble;
        }
        const CatalogueProperties &p = before.catalogue->properties();
        SharedState state;
        state.options.Nest = p.depth > 0 ? p.depth : a.depth.value_or(8);
        // Folder rows when the old list has them: its word, else its rows.
        bool folders = false;
        if (p.folderRows)
            folders = *p.folderRows;
        else
            for (const CatalogueRow &r : before.side.rows)
                if (r.kind == EntryKind::Folder) {
                    folders = true;
                    break;
                }
        state.options.Folder = !folders;
        state.FilePattern =
            !p.pattern.isEmpty() ? p.pattern : a.pattern.value_or(QStringLiteral("*.*"));
        keepWhatTheWalkLists(before.side, p.depth > 0 ? std::nullopt : a.depth,
                             p.pattern.isEmpty() ? a.pattern : std::nullopt);
        const QString startText = NameText::fromBytes(*folder);
        // A volume without a label of its own cannot say it is another: the rows take the
        // label the old list gave it (list --label, or the start folder's path).
        after.label = GetVol(*folder);
        state.VolumeLabel = after.label.isEmpty() ? before.label : after.label;
        after.uuid = volumeFactsOf(*folder).uuid;
        const LocalZone zone = localZoneAt(QDateTime::currentSecsSinceEpoch());
        after.side.zone = zone.name;
        after.side.offsetSeconds = zone.offsetSeconds;
        after.side.startFolder = startText;

        FileList list(state);
        QuietFeedback feedback;
        FolderWalker walker(list, state.options, feedback);
        walker.setJobs(workers.jobs());
        try {
            walker.ScanFolder(1, *folder);
        } catch (const ScanError &e) {
            Console::message(TerminalText::escaped(e.text()));
            return ExitStatus::Trouble;
        }
        if (walker.startError() != 0) {
            Console::message(QStringLiteral("フォルダを読めません: ") + Console::shown(*folder) +
                             QStringLiteral(" (") + systemReason(walker.startError()) +
                             QLatin1Char(')'));
            return ExitStatus::Trouble;
        }
        if (walker.unreadableFolders() > 0)
            Console::message(QStringLiteral("読めなかったフォルダが %1 個あります")
                                 .arg(walker.unreadableFolders()));
        after.side.rows.reserve(size_t(list.gypos));
        for (qint32 i = 0; i < list.gypos; ++i) {
            const FileEntry &e = list.Entries[size_t(i)];
            CatalogueRow r;
            r.name = e.FileName;
            r.folder = e.Directory;
            r.size = e.Size;
            r.date = e.dateText();
            r.time = e.timeText();
            r.volume = e.Volume;
            r.kind = e.Type;
            after.side.rows.push_back(std::move(r));
        }
        list.DiscardList();
    }

    // The volume by its UUID where both say one, else by its label.
    const bool byUuid = !before.uuid.isEmpty() && !after.uuid.isEmpty();
    const bool differ =
        byUuid ? before.uuid != after.uuid
               : !before.label.isEmpty() && !after.label.isEmpty() && before.label != after.label;
    if (differ && !a.force) {
        Console::message(QStringLiteral("ボリュームが違います: ") +
                         TerminalText::escaped(byUuid ? before.uuid : before.label) +
                         QStringLiteral(" と ") +
                         TerminalText::escaped(byUuid ? after.uuid : after.label) +
                         QStringLiteral(" (比べるには --force)"));
        return ExitStatus::Trouble;
    }

    Counts counts;
    FoundRows rows = compareLists(before.side, after.side, counts, &workers);
    rows.catalogues = {before.path, after.path};
    std::vector<CatalogueRow>().swap(before.side.rows);
    std::vector<CatalogueRow>().swap(after.side.rows);

    const QString summary = QStringLiteral("追加 %1、削除 %2、変更 %3、移動 %4")
                                .arg(counts.added)
                                .arg(counts.removed)
                                .arg(counts.changed)
                                .arg(counts.moved);
    try {
        if (!a.output.isEmpty()) {
            ListFacts facts;
            facts.kind = QStringLiteral("compare");
            QByteArray written = a.output;
            if (foundFormatOf(a.output) == FoundFormat::Workbook)
                written = FoundOutput::writeBook(rows, FoundOutput::Kind::Changes, a.output, facts,
                                                 workers);
            else
                FoundOutput::writeCsv(rows, FoundOutput::Kind::Changes, a.output);
            if (!a.quiet)
                Console::print(isStandardOutputPath(a.output) ? stderr : stdout,
                               summary + QStringLiteral(": ") + Console::shown(written) +
                                   QLatin1Char('\n'));
        } else {
            QString text;
            if (!rows.rows.empty())
                text = FoundOutput::table(rows, FoundOutput::Kind::Changes,
                                          FoundOutput::terminalColumns());
            if (!a.quiet)
                text += summary + QLatin1Char('\n');
            if (!Console::print(stdout, text)) {
                Console::message(QStringLiteral("書き込めません: 標準出力 (") +
                                 systemReason(errno) + QLatin1Char(')'));
                return ExitStatus::Trouble;
            }
        }
    } catch (const Failure &e) {
        Console::message(TerminalText::escaped(e.text()));
        return ExitStatus::Trouble;
    }
    return counts.total() > 0 ? ExitStatus::Changed : ExitStatus::Same;
}

} // namespace CompareJob
