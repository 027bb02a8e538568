/*
 * Checks that options survive a trip through the INI store, that foreign or missing texts read as
 * defaults, and that a FIFO, folder or device link in the store's place neither blocks the program
 * nor gets changed. The tests share one temporary configuration folder, which initTestCase has to
 * announce before the first store is opened. init and cleanup clear the store's place around each
 * test, so every data row starts without a store. Options are compared through their one-line text
 * from describe, and the cases that could block run in a forked child.
 */
#include "base/Options.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Flattens the options to one line, so a single QCOMPARE covers all of them and a mismatch shows
// which one differs. An option left out here would go unchecked in those comparisons.
QString describe(const Options &o)
{
    auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("splash=%1 allTitle=%2 oneTitle=%3 label=%4 csv=%5 PageLN=%6 "
                          "Nest=%7 Folder=%8")
        .arg(b(o.splash))
        .arg(b(o.allTitle))
        .arg(b(o.oneTitle))
        .arg(b(o.label))
        .arg(b(o.csv))
        .arg(o.PageLN)
        .arg(o.Nest)
        .arg(b(o.Folder));
}

} // namespace

class tst_Options : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void storedTexts_data();
    void storedTexts();
    void missingKeysGiveDefaults();
    void storeThatIsNoFile_data();
    void storeThatIsNoFile();

private:
    // roundTrip compares this path with the store's own fileName(), which is what lets the other
    // tests plant files here or expect none.
    QString storePath() const { return m_config.path() + QStringLiteral("/Kolvex/Kolvex.ini"); }
    void writeStoreText(const QByteArray &text);

    QTemporaryDir m_config;
    // Counts over the whole process and is not reset by init, so no two data rows give their store
    // file the same time.
    int m_writes = 0;
};

void tst_Options::initTestCase()
{
    // The store's place is fixed by the first QSettings of the process.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_Options::init()
{
    QFile::remove(storePath());
}

// A store left as no regular file would hold up every test after it.
void tst_Options::cleanup()
{
    // The kind of entry need not be known: unlink takes files, FIFOs and links (the link, not its
    // target), rmdir takes an empty folder, and the call that does not fit fails without effect.
    for (const QString &p : {storePath(), m_config.path() + QStringLiteral("/Kolvex.ini"),
                             m_config.path() + QStringLiteral("/elsewhere.fifo")}) {
        ::unlink(QFile::encodeName(p).constData());
        ::rmdir(QFile::encodeName(p).constData());
    }
}

// A store file of exactly this text. Its time moves on every write so the settings cache
// never takes it for the file it read before.
void tst_Options::writeStoreText(const QByteArray &text)
{
    QVERIFY(QDir().mkpath(m_config.path() + QStringLiteral("/Kolvex")));
    QFile f(storePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    struct timespec times[2];
    // The first write gets 1000000001, the next 1000000002: whole seconds apart, so they differ
    // even where a file system keeps coarse times.
    times[0].tv_sec = 1000000000 + ++m_writes;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // Has to come after the close, since writing out buffered bytes would set the time back to
    // now.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(storePath()).constData(), times, 0) == 0);
}

void tst_Options::roundTrip_data()
{
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("pageLines");
    QTest::addColumn<int>("nest");

    // roundTrip uses the flag as it is for splash, allTitle and csv, and inverted for oneTitle,
    // label and Folder. This row and the next therefore store each of the six with both values.
    QTest::newRow("every flag on") << true << 69 << 1;
    QTest::newRow("every flag off") << false << 51 << 8;
    // The columns are int but roundTrip narrows them to qint16, so rows have to stay within -32768
    // to 32767 for the text comparison to hold.
    QTest::newRow("16-bit ends") << true << -32768 << 32767;
    QTest::newRow("zero and negative depth") << false << 0 << -1;
}

void tst_Options::roundTrip()
{
    QFETCH(bool, flag);
    QFETCH(int, pageLines);
    QFETCH(int, nest);

    Options written;
    written.splash = flag;
    written.allTitle = flag;
    written.oneTitle = !flag;
    written.label = !flag;
    written.csv = flag;
    written.PageLN = qint16(pageLines);
    written.Nest = qint16(nest);
    written.Folder = !flag;
    {
        // Writing and reading use separate stores in separate blocks, so the values compared come
        // from a store opened after the writing one went out of scope.
        auto store = SettingsStore::open();
        SettingsStore::write(*store, written);
    }
    {
        auto store = SettingsStore::open();
        QCOMPARE(store->fileName(), storePath());
        QCOMPARE(describe(SettingsStore::read(*store)), describe(written));
    }

    // The file holds the store's own texts: True/False and plain decimal digits.
    QFile f(storePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    const QString on = QStringLiteral("True"), off = QStringLiteral("False");
    QStringList expected{QStringLiteral("[option]"),
                         QStringLiteral("splash=") + (flag ? on : off),
                         QStringLiteral("allTitle=") + (flag ? on : off),
                         QStringLiteral("oneTitle=") + (flag ? off : on),
                         QStringLiteral("label=") + (flag ? off : on),
                         QStringLiteral("csv=") + (flag ? on : off),
                         QStringLiteral("PageLN=") + QString::number(pageLines),
                         QStringLiteral("Nest=") + QString::number(nest),
                         QStringLiteral("Folder=") + (flag ? off : on)};
    // Only the group line has a fixed place; the order of the keys is left open. It is checked
    // before sorting, because sorting moves it between the capitalised keys and the lower-case
    // ones in both lists.
    QCOMPARE(lines.value(0), expected.value(0));
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
}

// Texts as another program (or a hand edit) may leave them: anything that is not one of the
// store's own forms reads as the key's default.
void tst_Options::storedTexts_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // describe() of the options read

    const Options defaults;
    // Starts from the defaults and changes one option, so a row also proves that the key's text
    // leaves the other seven alone.
    auto with = [&](const std::function<void(Options &)> &change) {
        Options o = defaults;
        change(o);
        return describe(o);
    };

    // Each text has to be wrong for flags and numbers alike, as every key is paired with every
    // text. For the numbers, 99999 and -40000 are outside 16 bits and 3.5 is no integer.
    const QList<QByteArray> bad{"yes", "", "abc", "99999", "-40000", "3.5"};
    for (const QByteArray key :
         {"splash", "allTitle", "oneTitle", "label", "csv", "PageLN", "Nest", "Folder"}) {
        for (const QByteArray &text : bad)
            QTest::addRow("%s=%s", key.constData(), text.constData())
                << key << text << describe(defaults);
    }

    QTest::newRow("splash=False") << QByteArray("splash") << QByteArray("False")
                                  << with([](Options &o) { o.splash = false; });
    QTest::newRow("csv=True") << QByteArray("csv") << QByteArray("True")
                              << with([](Options &o) { o.csv = true; });
    QTest::newRow("Folder=False") << QByteArray("Folder") << QByteArray("False")
                                  << with([](Options &o) { o.Folder = false; });
    QTest::newRow("Nest=3") << QByteArray("Nest") << QByteArray("3")
                            << with([](Options &o) { o.Nest = 3; });
    // The default depth is 8, yet 0 and 12 come back as stored: reading does not clamp the depth.
    QTest::newRow("Nest=0") << QByteArray("Nest") << QByteArray("0")
                            << with([](Options &o) { o.Nest = 0; });
    QTest::newRow("Nest=12") << QByteArray("Nest") << QByteArray("12")
                             << with([](Options &o) { o.Nest = 12; });
    QTest::newRow("PageLN=-32768") << QByteArray("PageLN") << QByteArray("-32768")
                                   << with([](Options &o) { o.PageLN = -32768; });
    // One above the largest 16-bit value. A plain narrowing would turn it into -32768, which the
    // row above accepts as a real value.
    QTest::newRow("PageLN=32768") << QByteArray("PageLN") << QByteArray("32768")
                                  << describe(defaults);
}

void tst_Options::storedTexts()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    writeStoreText("[option]\n" + key + '=' + text + '\n');
    auto store = SettingsStore::open();
    QCOMPARE(describe(SettingsStore::read(*store)), expected);
}

void tst_Options::missingKeysGiveDefaults()
{
    // First start: splash, depth 8, 60 rows a page, folder rows hidden, CSV off, title on the
    // first page only, label prompt on.
    const QString defaults = QStringLiteral("splash=true allTitle=false oneTitle=true label=true "
                                            "csv=false PageLN=60 Nest=8 Folder=true");
    {
        auto store = SettingsStore::open();
        QCOMPARE(describe(SettingsStore::read(*store)), defaults);
    }
    // Reading writes nothing: the first run leaves no store behind.
    QVERIFY(!QFile::exists(storePath()));

    // A group without keys has to read the same as no file at all.
    writeStoreText("[option]\n");
    {
        auto store = SettingsStore::open();
        QCOMPARE(describe(SettingsStore::read(*store)), defaults);
    }

    // Keys outside the group are not ours.
    writeStoreText("[General]\nNest=3\nsplash=False\n[other]\nNest=2\n");
    {
        // QSettings treats keys under [General] as keys without a group, so a reader that did not
        // enter its own group would find Nest=3 here.
        auto store = SettingsStore::open();
        QCOMPARE(describe(SettingsStore::read(*store)), defaults);
    }
}

void tst_Options::storeThatIsNoFile_data()
{
    QTest::addColumn<QString>("place"); // relative to the configuration folder
    QTest::addColumn<QString>("kind");  // fifo, folder, link to a device
    QTest::newRow("FIFO") << QStringLiteral("Kolvex/Kolvex.ini") << QStringLiteral("fifo");
    // QSettings falls back to the organisation's file for keys the application's file lacks, so a
    // FIFO there can block a reader just as well.
    QTest::newRow("FIFO as the organisation's file")
        << QStringLiteral("Kolvex.ini") << QStringLiteral("fifo");
    QTest::newRow("link to a FIFO")
        << QStringLiteral("Kolvex/Kolvex.ini") << QStringLiteral("fifo-link");
    // Opening this succeeds, unlike a FIFO without a writer, but reading to the end would never
    // finish.
    QTest::newRow("link to an endless device")
        << QStringLiteral("Kolvex/Kolvex.ini") << QStringLiteral("zero-link");
    QTest::newRow("folder") << QStringLiteral("Kolvex/Kolvex.ini") << QStringLiteral("folder");
}

// A store that is no regular file gives the defaults at once and is left as it is.
void tst_Options::storeThatIsNoFile()
{
    QFETCH(QString, place);
    QFETCH(QString, kind);

    QVERIFY(QDir().mkpath(m_config.path() + QStringLiteral("/Kolvex")));
    const QString path = m_config.path() + QLatin1Char('/') + place;
    const QByteArray raw = QFile::encodeName(path);
    const QString fifo = m_config.path() + QStringLiteral("/elsewhere.fifo");
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(raw.constData(), 0600) == 0);
    } else if (kind == QLatin1String("fifo-link")) {
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(QFile::link(fifo, path));
    } else if (kind == QLatin1String("zero-link")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        QVERIFY(QDir().mkpath(path));
    }

    // In a child, so that a store that blocks fails the test instead of hanging it.
    const pid_t pid = ::fork();
    // The child leaves by _exit, which skips destructors, so it cannot remove the temporary folder
    // the parent still uses. Status 2 means the options read were not the defaults, 3 that the
    // write claimed success, 0 that both went as expected. The alarm's signal ends a blocked child
    // after 20 seconds.
    if (pid == 0) {
        ::alarm(20);
        auto store = SettingsStore::open();
        const Options o = SettingsStore::read(*store);
        if (describe(o) != describe(Options()))
            ::_exit(2);
        Options changed;
        // One value differs from the default, so the write has a real change to store and still
        // has to report failure.
        changed.splash = false;
        ::_exit(SettingsStore::write(*store, changed) ? 3 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFEXITED(status), "the store held the program up");
    QCOMPARE(WEXITSTATUS(status), 0);

    struct stat st;
    // lstat looks at the entry itself, so a link that was replaced by a regular file is noticed.
    QVERIFY(::lstat(raw.constData(), &st) == 0);
    if (kind == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(st.st_mode));
    else if (kind == QLatin1String("folder"))
        QVERIFY(S_ISDIR(st.st_mode));
    else
        QVERIFY(S_ISLNK(st.st_mode));
    if (kind == QLatin1String("fifo-link")) {
        QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
}

QTEST_GUILESS_MAIN(tst_Options)
#include "tst_options.moc"
