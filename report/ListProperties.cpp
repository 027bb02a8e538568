/*
 * Turns the facts of a run, the label, the row count and the sheet names into the workbook's
 * document properties. The core title, creator and times are set first, then the custom properties
 * are collected in a local list that moves into the result at the end. The start time is
 * normalised once, before both parts use it.
 */
#include "report/ListProperties.h"

#include "base/NameText.h"
#include "base/ProgramVersion.h"

#include <QTimeZone>

xlsx::DocumentProperties listProperties(const ListFacts &facts, const QString &label, qint64 rows,
                                        const QStringList &sheets)
{
    using xlsx::CustomProperty;
    xlsx::DocumentProperties p;
    // An unlabelled volume's label is the start folder itself: said once.
    QString title = label;
    // Label "DISK1" with folder "/data" gives "DISK1 /data"; with no label the folder stands
    // alone, and with no folder the label does.
    if (!facts.startFolder.isEmpty() && facts.startFolder != label)
        title = label.isEmpty() ? facts.startFolder : label + QLatin1Char(' ') + facts.startFolder;
    if (!title.isEmpty())
        p.core.title = title;
    p.core.creator = QStringLiteral("Kolvex");
    // Seconds are what the properties hold: the created time and WalkStarted agree. The book
    // is new, so the template's own modified time would date it before it was made.
    QDateTime started = facts.walkStarted;
    // An invalid time skips this and stays invalid, so the created, modified and WalkStarted
    // values are all left out together.
    if (started.isValid())
        started = QDateTime::fromSecsSinceEpoch(started.toSecsSinceEpoch(), QTimeZone::utc());
    if (started.isValid()) {
        p.core.created = started;
        p.core.modified = started;
    }

    std::vector<CustomProperty> custom;
    auto text = [&](const char *name, const QString &value) {
        if (!value.isEmpty())
            custom.push_back(CustomProperty::text(QLatin1String(name), value));
    };
    // Tests presence, not value: a volume with 0 bytes free still gets "0". Decimal text holds the
    // full 64-bit range, which a four-byte integer could not.
    auto bytes = [&](const char *name, const std::optional<quint64> &value) {
        if (value)
            custom.push_back(CustomProperty::text(QLatin1String(name), QString::number(*value)));
    };
    text("KolvexList", facts.kind);
    text("KolvexVersion", programVersion().text());
    text("VolumeLabel", label);
    text("VolumeUUID", facts.volume.uuid);
    text("FileSystemType", facts.volume.fileSystemType);
    bytes("VolumeCapacity", facts.volume.capacity);
    bytes("VolumeFree", facts.volume.available);
    if (facts.volume.mountPoint)
        text("MountPoint", NameText::fromBytes(*facts.volume.mountPoint));
    text("StartFolder", facts.startFolder);
    if (facts.depth != 0)
        custom.push_back(CustomProperty::int4(QStringLiteral("Depth"), facts.depth));
    text("Pattern", facts.pattern);
    custom.push_back(CustomProperty::boolean(QStringLiteral("FolderRows"), facts.folderRows));
    // Written even for 0 rows, unlike the facts that go through the helpers above.
    custom.push_back(CustomProperty::text(QStringLiteral("RowCount"), QString::number(rows)));
    text("Sheets", sheets.join(QLatin1Char('\n')));
    if (started.isValid())
        custom.push_back(CustomProperty::fileTime(QStringLiteral("WalkStarted"), started));
    text("TimeZone", facts.zone.name);
    // An offset of 0 seconds counts as known here; only an absent one is skipped.
    if (facts.zone.offsetSeconds)
        text("TimeZoneOffset", utcOffsetText(*facts.zone.offsetSeconds));
    // Both helpers append to this list by reference, so any new property must be added before the
    // move.
    p.custom = std::move(custom);
    return p;
}
