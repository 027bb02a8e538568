/*
 * Loads and saves the settings as text in one group of an INI store. open() looks at the candidate
 * files before any QSettings is built on them, then hands out either the user's store or a
 * detached one. read() and write() take whichever it gave, and write() tells the detached one by
 * its type. Each value read passes through a converter that falls back to the default of a freshly
 * made Options.
 */
#include "base/Options.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>
#include <sys/stat.h>

namespace {
const QString kGroup = QStringLiteral("option");

bool readBool(QSettings &store, const char *key, bool fallback)
{
    const QVariant v = store.value(QLatin1String(key));
    if (!v.isValid())
        return fallback;
    const QString text = v.toString().trimmed();
    // The store's own texts; anything else is not a boolean of ours.
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return fallback;
}

qint16 readInt16(QSettings &store, const char *key, qint16 fallback)
{
    const QVariant v = store.value(QLatin1String(key));
    if (!v.isValid())
        return fallback;
    bool ok = false;
    // Parsed as a wider int so that the range can be checked before narrowing: 40000 converts,
    // exceeds 32767 and gives the fallback instead of wrapping to a negative number.
    const int value = v.toString().trimmed().toInt(&ok, 10);
    if (!ok || value < std::numeric_limits<qint16>::min() ||
        value > std::numeric_limits<qint16>::max())
        return fallback;
    return static_cast<qint16>(value);
}

QString boolText(bool b)
{
    // These words must stay the ones readBool accepts, or saved flags would come back as defaults.
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// An empty store in a folder of its own that goes away with it: what a store that cannot be
// read gives, without touching the file that stands in the store's place.
struct DetachedFolder
{
    QTemporaryDir folder;
};

// The folder is the first base because bases are built in order: its path must exist when
// QSettings gets its file name. Destruction runs in reverse, so QSettings finishes with its file
// before the folder is removed.
class DetachedStore final : private DetachedFolder, public QSettings
{
public:
    DetachedStore() : QSettings(folder.path() + QStringLiteral("/Kolvex.ini"), QSettings::IniFormat)
    {
    }
};

// The files the user-scope store reads, the application's and the organisation's, in each
// configuration folder.
bool storeIsRegularOrAbsent()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    folders.prepend(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    for (const QString &folder : folders) {
        for (const QString &file : {folder + QStringLiteral("/Kolvex/Kolvex.ini"),
                                    folder + QStringLiteral("/Kolvex.ini")}) {
            struct stat st;
            // stat opens nothing, so a FIFO cannot block here, and it follows symbolic links, so a
            // link is judged by its target. A file that cannot be examined counts as absent.
            if (::stat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISREG(st.st_mode))
                return false;
        }
    }
    return true;
}
} // namespace

namespace SettingsStore {

std::unique_ptr<QSettings> open()
{
    if (!storeIsRegularOrAbsent())
        return std::make_unique<DetachedStore>();
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Kolvex"), QStringLiteral("Kolvex"));
}

Options read(QSettings &store)
{
    const Options d;
    Options o;
    store.beginGroup(kGroup);
    o.splash = readBool(store, "splash", d.splash);
    o.allTitle = readBool(store, "allTitle", d.allTitle);
    o.oneTitle = readBool(store, "oneTitle", d.oneTitle);
    o.label = readBool(store, "label", d.label);
    o.csv = readBool(store, "csv", d.csv);
    o.PageLN = readInt16(store, "PageLN", d.PageLN);
    o.Nest = readInt16(store, "Nest", d.Nest);
    o.Folder = readBool(store, "Folder", d.Folder);
    store.endGroup();
    return o;
}

bool write(QSettings &store, const Options &o)
{
    // A detached store could take the values without an error and still lose them with its folder,
    // so saving to it is reported as failed.
    if (dynamic_cast<DetachedStore *>(&store))
        return false;
    store.beginGroup(kGroup);
    store.setValue(QStringLiteral("splash"), boolText(o.splash));
    store.setValue(QStringLiteral("allTitle"), boolText(o.allTitle));
    store.setValue(QStringLiteral("oneTitle"), boolText(o.oneTitle));
    store.setValue(QStringLiteral("label"), boolText(o.label));
    store.setValue(QStringLiteral("csv"), boolText(o.csv));
    store.setValue(QStringLiteral("PageLN"), QString::number(o.PageLN));
    store.setValue(QStringLiteral("Nest"), QString::number(o.Nest));
    store.setValue(QStringLiteral("Folder"), boolText(o.Folder));
    store.endGroup();
    // setValue may leave the values in memory; sync writes them out now, so that the status below
    // covers the writing too.
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace SettingsStore
