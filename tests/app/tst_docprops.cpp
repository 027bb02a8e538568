// The document properties of the workbooks `kolvex list` writes, read back by other programs
// (openpyxl, the custom properties part parsed as the format defines it, the validator,
// LibreOffice), against what other programs tell of the volume (df, findmnt, blkid): on
// volumes made by the test in image files and mounted through a loop device, on a memory file
// system and on the build tree's own.

#include "common/KolvexRun.h"
#include "common/TestTree.h"
#include "common/Workbook.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using KolvexRun::Result;

namespace {

struct Run
{
    int code = -1;
    QString out, err;
};

// Whether `program` ran to a good end; `error` says why not.
bool runs(const QString &program, const QStringList &args, QString &error)
{
    // A program that cannot be started makes waitForFinished return false, so a missing tool, a
    // crash, a non-zero exit and a run over two minutes all end in the same failure. A missing
    // program leaves nothing on standard error, and `error` is then just its name and a colon.
    QProcess p;
    p.start(program, args);
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    error = program + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError()).trimmed();
    return false;
}

// The mount that holds `folder` as findmnt tells it (target, fstype, uuid, source), read from
// its JSON, which spells names as they are; of several stacked there, the top one.
QJsonObject findmnt(const QString &folder)
{
    QProcess p;
    p.start(QStringLiteral("findmnt"),
            {QStringLiteral("-J"), QStringLiteral("-o"),
             QStringLiteral("TARGET,FSTYPE,UUID,SOURCE"), QStringLiteral("-T"), folder});
    // A tool that is absent or hangs for a minute gives an empty object, as does output that is no
    // JSON further down. checkVolume sees this as an empty target.
    if (!p.waitForFinished(60000))
        return {};
    const QJsonArray all = QJsonDocument::fromJson(p.readAllStandardOutput())
                               .object()[QStringLiteral("filesystems")]
                               .toArray();
    return all.isEmpty() ? QJsonObject() : all.last().toObject();
}

// A volume made in an image file and mounted through a loop device, unmounted when gone.
class MadeVolume
{
public:
    // False with `why` when this machine cannot make or mount it.
    bool make(const QString &type, const QString &id, const QString &label, QString &why)
    {
        // The cheap conditions come first and each failure leaves through `why`, so a caller can
        // skip the test with a reason. Nothing needs undoing on an early return: the image and the
        // folders go with m_dir, and m_mounted is still false.
        if (::geteuid() != 0) {
            why = QStringLiteral("mounting needs root");
            return false;
        }
        if (!m_dir.isValid()) {
            why = m_dir.errorString();
            return false;
        }
        const QString image = m_dir.filePath(QStringLiteral("volume.img"));
        QFile f(image);
        // The file is stretched to 32 MiB (32 << 20 = 33554432 bytes) before mkfs runs, as mkfs
        // takes the size of the volume from the size of the image.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(32) << 20)) {
            why = f.errorString();
            return false;
        }
        f.close();
        // mkfs.ext4 needs -F to work on a plain file instead of a block device. mkfs.vfat takes
        // its volume id as bare hex digits, so "1234-ABCD" is passed as "1234ABCD", while the book
        // is later compared with the dashed form.
        QStringList args;
        if (type == QLatin1String("ext4"))
            args = {QStringLiteral("-q"),
                    QStringLiteral("-F"),
                    QStringLiteral("-U"),
                    id,
                    QStringLiteral("-L"),
                    label,
                    image};
        else
            args = {QStringLiteral("-i"), QString(id).remove(QLatin1Char('-')),
                    QStringLiteral("-n"), label, image};
        // With a list of folders given, findExecutable looks in those alone and not in PATH, which
        // often lacks the sbin folders.
        const QString mkfs = QStandardPaths::findExecutable(
            QStringLiteral("mkfs.") + type, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (mkfs.isEmpty()) {
            why = QStringLiteral("mkfs.%1 is not installed (scripts/setup installs it)").arg(type);
            return false;
        }
        if (!runs(mkfs, args, why))
            return false;
        // A blank in the mount point: the mount table escapes it.
        m_point = m_dir.filePath(QStringLiteral("mount point"));
        if (!QDir().mkpath(m_point)) {
            why = QStringLiteral("cannot make the mount point");
            return false;
        }
        // On failure `why` first holds what mount printed; the next statement wraps that text in
        // its own message, reading the old value as %2 before it assigns the new one.
        if (!runs(QStringLiteral("mount"),
                  {QStringLiteral("-o"), QStringLiteral("loop"), image, m_point}, why)) {
            why = QStringLiteral("cannot mount a %1 image through a loop device here (%2)")
                      .arg(type, why);
            return false;
        }
        // Set only after mount has succeeded, so the destructor never unmounts a folder that this
        // object did not mount.
        m_mounted = true;
        return true;
    }
    // The body runs before the members are destroyed, so the volume is unmounted while m_dir still
    // exists. The other way round, removing the folder would reach into the mounted volume and
    // fail on the busy mount point.
    ~MadeVolume()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_point});
    }
    QString point() const { return m_point; }

private:
    // Holds both the image and the mount point, so it has to outlive the mount.
    QTemporaryDir m_dir;
    QString m_point;
    bool m_mounted = false;
};

// A memory file system of its own, of a known size.
class MemoryVolume
{
public:
    bool make(QString &why)
    {
        if (::geteuid() != 0 || !m_dir.isValid()) {
            why = QStringLiteral("mounting needs root");
            return false;
        }
        // The file system is mounted over the temporary folder itself, so point() is that folder's
        // own path. The size is fixed at 4 MiB, which ordinaryFolder expects back as a capacity of
        // 4194304 bytes.
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=4m"), QStringLiteral("kolvex-test"),
                               m_dir.path()}) != 0) {
            why = QStringLiteral("cannot mount a tmpfs here");
            return false;
        }
        m_mounted = true;
        return true;
    }
    // As with MadeVolume, unmounting has to come before m_dir removes its folder, which the member
    // order and this body ensure.
    ~MemoryVolume()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir.path()});
    }
    QString point() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// Indexes the custom properties by name for value(). Order is lost and a repeated name keeps only
// its last entry, so checks on order and duplicates go through names() instead.
QJsonObject byName(const QJsonObject &props)
{
    QJsonObject out;
    for (const auto &v : props[QStringLiteral("custom")].toArray())
        out[v.toObject()[QStringLiteral("name")].toString()] = v.toObject();
    return out;
}

// Keeps the order of the part and any repeated name, which checkShape relies on when it compares
// whole lists.
QStringList names(const QJsonObject &props)
{
    QStringList out;
    for (const auto &v : props[QStringLiteral("custom")].toArray())
        out << v.toObject()[QStringLiteral("name")].toString();
    return out;
}

// A property that is absent gives an empty string, not an error, so comparing with an empty
// expected value also passes when the property is missing. A JSON number or boolean would give an
// empty string too: the tests count on each value being text, with Depth as "8" and FolderRows as
// "false".
QString value(const QJsonObject &custom, const char *name)
{
    return custom[QLatin1String(name)].toObject()[QStringLiteral("value")].toString();
}

// The properties' order and types, as the catalogue reader takes them.
const QList<QPair<QString, QString>> &contract()
{
    // The order here is significant, as checkShape derives both the expected names and their ids
    // from it. Sizes and the row count are text, where the signed 32 bits of vt:i4 would end at
    // 2147483647, less than 2 GiB in bytes.
    static const QList<QPair<QString, QString>> c = {
        {QStringLiteral("KolvexList"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("KolvexVersion"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("VolumeLabel"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("VolumeUUID"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("FileSystemType"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("VolumeCapacity"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("VolumeFree"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("MountPoint"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("StartFolder"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("Depth"), QStringLiteral("vt:i4")},
        {QStringLiteral("Pattern"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("FolderRows"), QStringLiteral("vt:bool")},
        {QStringLiteral("RowCount"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("Sheets"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("WalkStarted"), QStringLiteral("vt:filetime")},
        {QStringLiteral("TimeZone"), QStringLiteral("vt:lpwstr")},
        {QStringLiteral("TimeZoneOffset"), QStringLiteral("vt:lpwstr")},
    };
    return c;
}

// The contract's names without those left out, in its order, numbered from 2 on, each of its
// type; empty when so, else what is wrong.
QString checkShape(const QJsonObject &props, const QStringList &leftOut)
{
    QStringList expected;
    for (const auto &[name, type] : contract()) {
        if (!leftOut.contains(name))
            expected << name;
    }
    // One comparison of whole lists catches a missing, an extra, a repeated and a misplaced name.
    // The loop below can therefore take it that each name is in the contract.
    if (names(props) != expected)
        return QStringLiteral("names: ") + names(props).join(QLatin1Char(' '));
    // Ids 0 and 1 are reserved in the format, so the first property has 2. Ids follow the
    // properties actually present: with all seventeen the last is 18, and without VolumeUUID
    // FileSystemType moves from 6 to 5 and the last is 17, with no gap.
    int pid = 2;
    for (const auto &v : props[QStringLiteral("custom")].toArray()) {
        const QJsonObject p = v.toObject();
        const QString name = p[QStringLiteral("name")].toString();
        if (p[QStringLiteral("pid")].toInt() != pid++)
            return QStringLiteral("pid of ") + name;
        for (const auto &[n, type] : contract()) {
            if (n == name && p[QStringLiteral("type")].toString() != type)
                return QStringLiteral("type of ") + name;
        }
        // A value that is not known has to be left out as a whole property; one that is present
        // but blank fails here.
        if (p[QStringLiteral("value")].toString().isEmpty())
            return QStringLiteral("empty ") + name;
    }
    // The part has to be declared with this content type in the package, or other programs do not
    // take it for custom properties even when its XML is right.
    if (props[QStringLiteral("customType")].toString() !=
        QLatin1String("application/vnd.openxmlformats-officedocument.custom-properties+xml"))
        return QStringLiteral("content type ") + props[QStringLiteral("customType")].toString();
    return {};
}

} // namespace

// Each test builds a folder with known contents, lists it into a new book through m_session, and
// compares the properties read back with an independent source: the system's tools, the rows of
// the same book, or the options given. The helpers return a text that is empty on success, so a
// failing QCOMPARE shows what was wrong. Tests that need a mount skip where none can be made.
class tst_DocProps : public QObject
{
    Q_OBJECT

    std::unique_ptr<KolvexRun::Session> m_session;
    // Shared by all tests of the run, while the session is made anew for each. Books therefore
    // need distinct names, which m_books supplies.
    QTemporaryDir m_out;
    int m_books = 0;

    // `kolvex list FOLDER ARGS -o BOOK`, with the book's properties; the walk's start is
    // between `before` and `after`.
    QJsonObject listed(const QString &folder, const QStringList &args, QString &book,
                       QDateTime *before = nullptr, QDateTime *after = nullptr)
    {
        book = m_out.filePath(QStringLiteral("book%1.xlsx").arg(++m_books));
        // Both bounds are cut to whole seconds because WalkStarted has no finer part. A run begun
        // at 12:00:00.5 with its walk at 12:00:00.7 is recorded as 12:00:00, which would lie
        // before an uncut lower bound.
        if (before)
            *before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        const Result r = m_session->run(QStringList{QStringLiteral("list"), folder} + args +
                                        QStringList{QStringLiteral("-o"), book});
        if (after)
            *after = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        // QVERIFY returns without a value and so cannot be used in this function. The program's
        // error text goes to the test log and the empty object tells the caller, which has to
        // check isEmpty() before it reads any property.
        if (r.code != 0) {
            qWarning().noquote() << r.errText();
            return {};
        }
        return TestWorkbook::properties(book);
    }

    // The volume as df tells it: capacity and space free for a user, in bytes.
    static QStringList dfSizes(const QString &folder)
    {
        // The output is a heading line and one padded line of two numbers; section() drops the
        // heading and simplified() the padding, leaving for example "4194304" twice. When df gives
        // nothing, the split still yields one empty string, so a caller has to check for two
        // items. The available figure leaves out blocks reserved for root.
        QProcess p;
        p.start(QStringLiteral("df"),
                {QStringLiteral("-B1"), QStringLiteral("--output=size,avail"), folder});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput())
            .section(QLatin1Char('\n'), 1)
            .simplified()
            .split(QLatin1Char(' '));
    }

    // The start folder, the mount point, the file system's type and UUID and its sizes as the
    // book tells them against what the system's own tools tell; empty when they agree. The
    // free space of a volume others write on meanwhile (`shared`) agrees within some MiB.
    static QString checkVolume(const QJsonObject &custom, const QString &folder,
                               const QString &uuid, bool shared = false)
    {
        const QJsonObject mount = findmnt(folder);
        const QString target = mount[QStringLiteral("target")].toString();
        // Without this check a failed findmnt would show up further down as a wrong mount point in
        // the book.
        if (target.isEmpty())
            return QStringLiteral("findmnt knows no mount for ") + folder;
        if (value(custom, "StartFolder") != folder)
            return QStringLiteral("StartFolder ") + value(custom, "StartFolder");
        if (value(custom, "MountPoint") != target)
            return QStringLiteral("MountPoint ") + value(custom, "MountPoint") +
                   QStringLiteral(" for ") + target;
        if (value(custom, "FileSystemType") != mount[QStringLiteral("fstype")].toString())
            return QStringLiteral("FileSystemType ") + value(custom, "FileSystemType");
        // An empty `uuid` means the book must give none, since value() is empty for an absent
        // property.
        if (value(custom, "VolumeUUID") != uuid)
            return QStringLiteral("VolumeUUID ") + value(custom, "VolumeUUID") +
                   QStringLiteral(" for ") + uuid;
        const QStringList sizes = dfSizes(folder);
        // value(1) gives an empty string, read as 0, when df returned too few items, so this line
        // is harmless before the count is checked below.
        const qint64 drift =
            std::abs(value(custom, "VolumeFree").toLongLong() - sizes.value(1).toLongLong());
        // The count is tested first, as sizes[0] and sizes[1] need both items. Capacity has to
        // match to the byte in either case; free space may differ by up to 256 MiB when `shared`,
        // since df runs after the book was written and others may have used the disk in between.
        if (sizes.size() != 2 || value(custom, "VolumeCapacity") != sizes[0] ||
            (shared ? drift > (qint64(256) << 20) : value(custom, "VolumeFree") != sizes[1]))
            return QStringLiteral("sizes %1 %2 for %3")
                .arg(value(custom, "VolumeCapacity"), value(custom, "VolumeFree"),
                     sizes.join(QLatin1Char(' ')));
        return {};
    }

    // LibreOffice reads the book: its rows come out as CSV.
    QString libreOfficeRows(const QString &book)
    {
        // Failures come back as text in place of the rows. The callers count lines and look for a
        // file name, so such a message fails their check and is printed by it. A missing
        // LibreOffice thus fails the test and does not skip it.
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty())
            return QStringLiteral("soffice is not installed");
        QTemporaryDir work;
        QProcess lo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A home and a profile of its own keep the conversion apart from the user's settings and
        // from a LibreOffice already open, which would otherwise take over the request for the
        // same profile.
        env.insert(QStringLiteral("HOME"), work.path());
        lo.setProcessEnvironment(env);
        lo.start(soffice, {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                           QStringLiteral("-env:UserInstallation=file://") + work.path() +
                               QStringLiteral("/profile"),
                           QStringLiteral("--convert-to"),
                           QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                           QStringLiteral("--outdir"), work.path(), book});
        if (!lo.waitForFinished(300000))
            return QStringLiteral("LibreOffice did not finish");
        // The converter names its output after the input, so book1.xlsx becomes book1.csv in the
        // work folder. Whether that file exists decides success; the exit code is not consulted.
        QFile csv(work.filePath(QFileInfo(book).completeBaseName() + QStringLiteral(".csv")));
        if (!csv.open(QIODevice::ReadOnly))
            return QStringLiteral("LibreOffice wrote nothing: ") +
                   QString::fromUtf8(lo.readAllStandardError());
        return QString::fromUtf8(csv.readAll());
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so an environment
    // or wrapper set by one row does not reach the next.
    void init()
    {
        QVERIFY(m_out.isValid());
        m_session = std::make_unique<KolvexRun::Session>();
    }

    void madeVolume_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("label");
        // The ids are chosen here and handed to mkfs, so the expected value is known beforehand
        // and does not come from a tool that could share an error with the program.
        QTest::newRow("ext4") << QStringLiteral("ext4")
                              << QStringLiteral("0d1b2c3e-4f50-4617-8293-a4b5c6d7e8f9")
                              << QStringLiteral("KOLVEX4");
        QTest::newRow("vfat") << QStringLiteral("vfat") << QStringLiteral("1234-ABCD")
                              << QStringLiteral("KOLVEXFAT");
    }

    // The UUID and the type of a volume made here come back from the book, with the rest of
    // the contract: every property in its order and type, none empty.
    void madeVolume()
    {
        QFETCH(QString, type);
        QFETCH(QString, uuid);
        QFETCH(QString, label);
        MadeVolume volume;
        QString why;
        if (!volume.make(type, uuid, label, why))
            QSKIP(qPrintable(why));
        // The listing starts below the root of the volume, so StartFolder and MountPoint have to
        // differ and a mix-up of the two is seen.
        const QString folder = volume.point() + QStringLiteral("/list");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        for (const char *name : {"/a.txt", "/b.txt", "/sub/c.txt"}) {
            QFile f(folder + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // Tokyo has a fixed offset without summer time, so +09:00 holds on any day the test runs.
        // WalkStarted has to stay in UTC despite this zone.
        m_session->environment << QStringLiteral("TZ=Asia/Tokyo");

        QString book;
        QDateTime before, after;
        const QJsonObject props = listed(folder, {}, book, &before, &after);
        QVERIFY(!props.isEmpty());
        QCOMPARE(checkShape(props, {}), QString());
        const QJsonObject custom = byName(props);
        // The volume belongs to this test alone, so its free space is compared exactly.
        QCOMPARE(checkVolume(custom, folder, uuid), QString());
        QCOMPARE(value(custom, "FileSystemType"), type);
        QCOMPARE(value(custom, "MountPoint"), volume.point());
        QCOMPARE(value(custom, "KolvexList"), QStringLiteral("catalogue"));
        const Result version = m_session->run({QStringLiteral("--version")});
        QCOMPARE(QStringLiteral("kolvex ") + value(custom, "KolvexVersion"),
                 version.outText().trimmed());
        QCOMPARE(value(custom, "Depth"), QStringLiteral("8"));
        QCOMPARE(value(custom, "Pattern"), QStringLiteral("*.*"));
        QCOMPARE(value(custom, "FolderRows"), QStringLiteral("false"));
        // Three files are counted and the folder "sub" is not, as FolderRows is false. The CSV
        // further down has one line more, for the heading.
        QCOMPARE(value(custom, "RowCount"), QStringLiteral("3"));
        QCOMPARE(value(custom, "Sheets"), QStringLiteral("Kolvex"));
        QCOMPARE(value(custom, "TimeZone"), QStringLiteral("Asia/Tokyo"));
        QCOMPARE(value(custom, "TimeZoneOffset"), QStringLiteral("+09:00"));

        // The label as the rows carry it, and the walk's start as the creation time.
        const QJsonObject sheet = TestWorkbook::read(book);
        // F2 is the label in the first row below the heading. The property is held to what the
        // rows say, not to the label given to mkfs.
        const QString rowLabel = sheet[QStringLiteral("cells")]
                                     .toObject()[QStringLiteral("F2")]
                                     .toObject()[QStringLiteral("v")]
                                     .toString();
        QCOMPARE(value(custom, "VolumeLabel"), rowLabel);
        const QJsonObject core = props[QStringLiteral("core")].toObject();
        QCOMPARE(core[QStringLiteral("creator")].toString(), QStringLiteral("Kolvex"));
        // The title is the label, a blank and the start folder. Where the rows carry the folder
        // itself as label, it appears once and not twice.
        QCOMPARE(core[QStringLiteral("title")].toString(),
                 rowLabel == folder ? folder : rowLabel + QLatin1Char(' ') + folder);
        const QString walk = value(custom, "WalkStarted");
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                     .match(walk)
                     .hasMatch(),
                 qPrintable(walk));
        // The creation time is read back without a zone mark, so the Z is added before the two are
        // compared as text.
        QCOMPARE(core[QStringLiteral("created")].toString() + QLatin1Char('Z'), walk);
        const QDateTime started = QDateTime::fromString(walk, Qt::ISODate);
        // The bounds are local times and `started` is UTC, but QDateTime compares the instants
        // they stand for.
        QVERIFY2(started >= before && started <= after, qPrintable(walk));
        // A new book is modified when it is made, not when its template was.
        QCOMPARE(core[QStringLiteral("modified")].toString(),
                 core[QStringLiteral("created")].toString());

        // The validator's findings come as a JSON array, so "[]" means it found none.
        QCOMPARE(TestWorkbook::validate(book), QStringLiteral("[]"));
        const QString rows = libreOfficeRows(book);
        QVERIFY2(rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() == 4 &&
                     rows.contains(QStringLiteral("c.txt")),
                 qPrintable(rows));
    }

    void ordinaryFolder_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("a memory file system") << QStringLiteral("tmpfs");
        QTest::newRow("the build tree's file system") << QStringLiteral("build");
    }

    // A volume without a UUID has none in the book; its type, place and sizes are there.
    void ordinaryFolder()
    {
        QFETCH(QString, where);
        // Declared outside the branches, like inBuild, so that the volume or folder lives until
        // the book has been checked. With the build folder this object mounts nothing and its
        // destructor does nothing.
        MemoryVolume memory;
        std::unique_ptr<QTemporaryDir> inBuild;
        QString folder;
        QString uuid;
        if (where == QLatin1String("tmpfs")) {
            QString why;
            if (!memory.make(why))
                QSKIP(qPrintable(why));
            folder = memory.point();
        } else {
            inBuild = std::make_unique<QTemporaryDir>(
                QFileInfo(QStringLiteral(KOLVEX_BINARY)).absolutePath() +
                QStringLiteral("/docprops-XXXXXX"));
            QVERIFY(inBuild->isValid());
            folder = inBuild->path();
            // The UUID as udev or the superblock give it, where either does.
            const QJsonObject mount = findmnt(folder);
            uuid = mount[QStringLiteral("uuid")].toString();
            const QString source = mount[QStringLiteral("source")].toString();
            QProcess blkid;
            // Only a source that is a path can be probed; a name such as "tmpfs" is no device.
            // With -p blkid reads the superblock itself and not its cache. If it may not read the
            // device its output is empty, and the book is then expected to have no UUID either.
            if (uuid.isEmpty() && source.startsWith(QLatin1Char('/'))) {
                blkid.start(QStringLiteral("blkid"),
                            {QStringLiteral("-p"), QStringLiteral("-s"), QStringLiteral("UUID"),
                             QStringLiteral("-o"), QStringLiteral("value"), source});
                blkid.waitForFinished(60000);
                uuid = QString::fromUtf8(blkid.readAllStandardOutput()).trimmed();
            }
        }
        QFile f(folder + QStringLiteral("/only.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        QString book;
        const QJsonObject props =
            listed(folder, {QStringLiteral("--label"), QStringLiteral("L")}, book);
        QVERIFY(!props.isEmpty());
        const QJsonObject custom = byName(props);
        // Without a UUID the property has to be absent, and the ids of those after it close up.
        QCOMPARE(checkShape(props, uuid.isEmpty() ? QStringList{QStringLiteral("VolumeUUID")}
                                                  : QStringList{}),
                 QString());
        QCOMPARE(checkVolume(custom, folder, uuid, where == QLatin1String("build")), QString());
        if (where == QLatin1String("tmpfs")) {
            QCOMPARE(value(custom, "FileSystemType"), QStringLiteral("tmpfs"));
            QCOMPARE(value(custom, "VolumeCapacity"), QString::number(4 << 20));
        }
        // The session's zone.
        QCOMPARE(value(custom, "TimeZone"), QStringLiteral("UTC"));
        QCOMPARE(value(custom, "TimeZoneOffset"), QStringLiteral("+00:00"));
        QCOMPARE(TestWorkbook::validate(book), QStringLiteral("[]"));
        const QString rows = libreOfficeRows(book);
        // One heading line and one file make two lines; SkipEmptyParts drops the empty piece after
        // the last line break.
        QVERIFY2(rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() == 2 &&
                     rows.contains(QStringLiteral("only.txt")),
                 qPrintable(rows));
    }

    // The options of the walk, as given for this run, and the rows the book holds.
    void walkOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("depth");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("folderRows");
        QTest::newRow("the defaults, heading once")
            << QStringList{} << QStringLiteral("8") << QStringLiteral("*.*")
            << QStringLiteral("false");
        // With two lines to a page and the heading on each, the sheet holds several heading rows,
        // which RowCount must not include.
        QTest::newRow("depth, pattern, folders, heading on every page")
            << QStringList{QStringLiteral("-d"),        QStringLiteral("2"),
                           QStringLiteral("-p"),        QStringLiteral("*.txt"),
                           QStringLiteral("--folders"), QStringLiteral("--layout"),
                           QStringLiteral("all"),       QStringLiteral("--page-lines"),
                           QStringLiteral("2")}
            << QStringLiteral("2") << QStringLiteral("*.txt") << QStringLiteral("true");
        // A listing without rows still has to give its count, as "0" and not as a missing
        // property.
        QTest::newRow("nothing listed")
            << QStringList{QStringLiteral("-p"), QStringLiteral("*.none")} << QStringLiteral("8")
            << QStringLiteral("*.none") << QStringLiteral("false");
    }

    void walkOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, depth);
        QFETCH(QString, pattern);
        QFETCH(QString, folderRows);
        TestTree::Tree tree;
        tree.file(QStringLiteral("a.txt"));
        tree.file(QStringLiteral("b.dat"));
        tree.file(QStringLiteral("sub/c.txt"));
        tree.file(QStringLiteral("sub/deeper/d.txt"));
        QString book;
        const QJsonObject props =
            listed(tree.root(),
                   args + QStringList{QStringLiteral("--label"), QStringLiteral("VOL 1")}, book);
        QVERIFY(!props.isEmpty());
        const QJsonObject custom = byName(props);
        QCOMPARE(value(custom, "Depth"), depth);
        QCOMPARE(value(custom, "Pattern"), pattern);
        QCOMPARE(value(custom, "FolderRows"), folderRows);
        QCOMPARE(value(custom, "VolumeLabel"), QStringLiteral("VOL 1"));
        QCOMPARE(props[QStringLiteral("core")].toObject()[QStringLiteral("title")].toString(),
                 QStringLiteral("VOL 1 ") + tree.root());
        // The rows the sheet holds, its heading rows not counted.
        const QJsonObject cells = TestWorkbook::read(book)[QStringLiteral("cells")].toObject();
        // The expected count comes from the sheet and not from a number written here, so one check
        // serves every data row. A listed row is known by "F" or "D" in column G; a heading has
        // other text there, however often it repeats.
        int rows = 0;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const QString v = it.value().toObject()[QStringLiteral("v")].toString();
            if (it.key().startsWith(QLatin1Char('G')) &&
                (v == QLatin1String("F") || v == QLatin1String("D")))
                ++rows;
        }
        QCOMPARE(value(custom, "RowCount"), QString::number(rows));
        QCOMPARE(TestWorkbook::validate(book), QStringLiteral("[]"));
    }

    // A start folder whose name is no UTF-8 is spelled as the rows spell its folder.
    void nameThatIsNoUtf8()
    {
        TestTree::Tree tree;
        // The byte E9 alone is no complete UTF-8 sequence. The path is kept as bytes and made with
        // mkdir and open directly, since a QString could not carry the name unchanged.
        const QByteArray folder = QFile::encodeName(tree.root()) + "/caf\xe9";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        const QByteArray file = folder + "/a.txt";
        // If open fails it gives -1 and close then fails on that, so the one comparison covers
        // both calls.
        QVERIFY(::close(::open(file.constData(), O_WRONLY | O_CREAT, 0644)) == 0);
        const QString book = m_out.filePath(QStringLiteral("bytes.xlsx"));
        m_session->environment << QStringLiteral("ROOT=") + tree.root()
                               << QStringLiteral("BOOK=") + book;
        // The shell puts the raw byte together itself, octal 351 being hex E9, because the
        // arguments of run() are QStrings. The paths go in through the environment and stand in
        // quotes, so no blank in them splits an argument.
        const Result r = m_session->shell(
            QStringLiteral("\"$KOLVEX\" list \"$ROOT/$(printf 'caf\\351')\" -o \"$BOOK\""));
        QVERIFY2(r.code == 0, qPrintable(r.errText()));
        const QJsonObject custom = byName(TestWorkbook::properties(book));
        // The expected text has a real backslash, an x and two upper-case hex digits in place of
        // the byte.
        const QString spelled = tree.root() + QStringLiteral("/caf\\xE9");
        QCOMPARE(value(custom, "StartFolder"), spelled);
        QCOMPARE(TestWorkbook::read(book)[QStringLiteral("cells")]
                     .toObject()[QStringLiteral("B2")]
                     .toObject()[QStringLiteral("v")]
                     .toString(),
                 spelled);
    }

    // Nothing in the properties names the machine or the person: not the host's name (one of
    // its own, in a namespace of its own where that can be had), not the login.
    void noHostOrUserName()
    {
        TestTree::Tree tree;
        tree.file(QStringLiteral("a.txt"));
        QString host = QStringLiteral("kolvexhostprobe");
        const QString user = QStringLiteral("kolvexuserprobe");
        m_session->environment << QStringLiteral("USER=") + user
                               << QStringLiteral("LOGNAME=") + user;
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        // A trial run with `true` tells whether this user may have a namespace of its own; having
        // the tool installed is not enough.
        if (!unshare.isEmpty() &&
            QProcess::execute(unshare, {QStringLiteral("--uts"), QStringLiteral("true")}) == 0) {
            // The last "sh" becomes $0 of the script, so the program and its arguments, appended
            // after it, arrive complete as "$@". The host name changes only inside the namespace,
            // and exec then puts the program in the shell's place.
            m_session->wrapper = {unshare,
                                  QStringLiteral("--uts"),
                                  QStringLiteral("sh"),
                                  QStringLiteral("-c"),
                                  QStringLiteral("hostname %1 && exec \"$@\"").arg(host),
                                  QStringLiteral("sh")};
        } else {
            // The buffer is zeroed and one byte is held back, so the name is terminated even if it
            // had to be cut.
            char name[256] = {};
            ::gethostname(name, sizeof name - 1);
            host = QString::fromUtf8(name);
        }
        QString book;
        const QJsonObject props = listed(tree.root(), {}, book);
        QVERIFY(!props.isEmpty());
        QStringList shunned{host, user};
        // The login's own name, where no path in the book holds it anyway.
        if (const passwd *pw = ::getpwuid(::getuid())) {
            // A start folder or book path below the user's home may rightly contain the login, and
            // looking for it would then fail on the path. In that case only the probe names are
            // searched for.
            const QString login = QString::fromUtf8(pw->pw_name);
            if (!tree.root().contains(login) && !m_out.path().contains(login))
                shunned << login;
        }
        const QJsonObject raw = props[QStringLiteral("raw")].toObject();
        // Without this the loop would pass on a book whose custom properties were never read.
        QVERIFY(raw.contains(QStringLiteral("docProps/custom.xml")));
        for (auto it = raw.begin(); it != raw.end(); ++it) {
            for (const QString &name : shunned) {
                // A name of one or two letters would turn up by chance inside ordinary XML, so it
                // is not searched for.
                if (name.size() >= 3)
                    QVERIFY2(!it.value().toString().contains(name, Qt::CaseInsensitive),
                             qPrintable(it.key() + QStringLiteral(" holds ") + name));
            }
        }
    }
};

// The tests need an event loop for their processes but no display, so the main without a GUI is
// enough. The class has its Q_OBJECT in this source file, which is why the generated moc code is
// included after it.
QTEST_GUILESS_MAIN(tst_DocProps)
#include "tst_docprops.moc"
