/*
 * Tests catalogue rows against a filter and gives the word shown for each kind of change. The
 * constructor prepares one of two pattern tests, wildcard or regular expression, and matches()
 * applies the filter's conditions in turn, leaving at the first that fails.
 */
#include "app/FoundRows.h"

RowMatcher::RowMatcher(const RowFilter &filter)
    : m_filter(filter), m_wildcard(filter.regex ? QString() : filter.pattern)
{
    if (filter.regex) {
        m_regex =
            QRegularExpression(filter.pattern, QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::UseUnicodePropertiesOption);
        m_regex.optimize();
    }
}

bool RowMatcher::admitsVolume(const QString &volume) const
{
    // No volumes listed admits every row; otherwise one whole name must be equal, ignoring case.
    if (m_filter.volumes.isEmpty())
        return true;
    for (const QString &v : m_filter.volumes)
        if (v.compare(volume, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool RowMatcher::matches(const CatalogueRow &row, const QString &volume) const
{
    const RowFilter &f = m_filter;
    if (f.type && row.kind != *f.type)
        return false;
    if (f.minSize && row.size < *f.minSize)
        return false;
    if (f.maxSize && row.size > *f.maxSize)
        return false;
    // Once either bound is set, a row without a usable time fails. The lower bound is inclusive
    // and the upper exclusive: from 10:00 to 12:00, a row of 10:00 passes and one of 12:00 does
    // not.
    if (f.newer || f.older) {
        const auto t = RowTime::fromRow(row.date, row.time);
        if (!t || (f.newer && *t < *f.newer) || (f.older && !(*t < *f.older)))
            return false;
    }
    if (!admitsVolume(volume))
        return false;
    if (f.path) {
        QString path = row.folder;
        // Folder "/" and name "a" must give "/a", not "//a".
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += row.name;
        return f.regex ? m_regex.match(path).hasMatch() : m_wildcard.matches(path);
    }
    return f.regex ? m_regex.match(row.name).hasMatch() : m_wildcard.matches(row.name);
}

QString changeText(Change change)
{
    switch (change) {
    case Change::Added:
        return QStringLiteral("追加");
    case Change::Removed:
        return QStringLiteral("削除");
    case Change::Changed:
        return QStringLiteral("変更");
    case Change::Moved:
        return QStringLiteral("移動");
    case Change::None:
        break;
    }
    return QString();
}
