/*
 * Filters what a walk hands over and appends the rows that pass to a packed table, raising gypos
 * with each. Raw entries and rows prepared elsewhere take separate ways in but end in the same
 * push. When that push reports a sealed chunk, the number of sealed rows goes to the feed first,
 * then to the callback.
 */
#include "scan/FileList.h"

#include "base/SharedState.h"
#include "scan/LocalTimeTable.h"
#include "scan/RowFeed.h"

FileList::FileList(const SharedState &state) : m_state(state)
{
    ResetList();
}

LocalTimeTable &FileList::times()
{
    // Nothing locks this check, so the first call must be over before other threads use the table.
    if (!m_times)
        m_times = std::make_shared<LocalTimeTable>();
    return *m_times;
}

bool FileList::admits(QStringView name, EntryKind kind)
{
    if (kind == EntryKind::Folder)
        return m_state.options.listsFolders();
    // The built pattern is kept between names and rebuilt only when its text differs from the
    // current one.
    if (m_pattern.text() != m_state.FilePattern)
        m_pattern = NamePattern(m_state.FilePattern);
    // The QString borrows the name's characters without copying, so it must not outlive this call.
    return m_pattern.matches(QString::fromRawData(name.data(), name.size()));
}

void FileList::append(const FileEntry &row, const QString &volume)
{
    // Only a whole row is counted: the table holds exactly the counted rows.
    const bool sealed = Entries.push_back(row, volume);
    ++gypos;
    if (sealed)
        published();
}

void FileList::AddEntry(const QString &folder, QStringView name, const FindData &findData,
                        EntryKind kind)
{
    if (!admits(name, kind))
        return;
    RowFields fields;
    fields.Size = kind == EntryKind::Folder ? 0 : findData.size;
    times().fields(findData.lastWriteTime, fields.Date, fields.Time);
    fields.Type = kind;
    const bool sealed = Entries.push_back(folder, name, fields, m_state.VolumeLabel);
    ++gypos;
    if (sealed)
        published();
}

void FileList::AddRow(const FileEntry &row, const QString &judgedPattern, bool matches)
{
    if (row.Type == EntryKind::Folder) {
        if (!m_state.options.listsFolders())
            return;
    } else if (judgedPattern != m_state.FilePattern) {
        // A verdict reached under "*.txt" is void once the pattern is "*.cpp": the name is matched
        // again here.
        if (!admits(row.FileName, row.Type))
            return;
    } else if (!matches) {
        return;
    }
    // The current label wins; the row's own serves only when that is empty.
    append(row, m_state.VolumeLabel.isEmpty() ? row.Volume : m_state.VolumeLabel);
}

void FileList::AddRow(const QString &directory, QStringView name, const RowFields &fields,
                      const QString &judgedPattern, bool matches)
{
    if (fields.Type == EntryKind::Folder) {
        if (!m_state.options.listsFolders())
            return;
    } else if (judgedPattern != m_state.FilePattern) {
        if (!admits(name, fields.Type))
            return;
    } else if (!matches) {
        return;
    }
    const bool sealed = Entries.push_back(directory, name, fields, m_state.VolumeLabel);
    ++gypos;
    if (sealed)
        published();
}

void FileList::sealRows()
{
    // Sealing comes first, so the count published next takes in the last rows too.
    Entries.seal();
    published();
}

void FileList::published()
{
    if (!m_feed && !m_onSealed)
        return;
    const size_t rows = Entries.sealedRows();
    if (m_feed)
        m_feed->published(rows);
    if (m_onSealed)
        m_onSealed(rows);
}

void FileList::ResetList()
{
    // Only this list's hold is dropped; a copy sharing the table keeps it.
    m_times.reset();
    gypos = 0;
    Entries.clear();
}

void FileList::DiscardList()
{
    Entries.clear();
}

void FileList::leaveForExit()
{
    // Freeing a long list touches every page of it once more, for nothing; one list at a time
    // is kept, so a process that makes several runs holds only the last.
    static EntryTable *left = nullptr;
    delete left;
    left = new EntryTable(std::move(Entries));
}
