// What the system tells of a volume and of the local zone, in process: the mount table read as
// the kernel writes it, the mount that holds a folder, the zone's name as the C library takes
// it and its offset at a moment.

#include "base/LocalZone.h"
#include "base/VolumeFacts.h"

#include <QByteArray>
#include <QTest>

#include <cstdlib>
#include <ctime>

using VolumeFactsDetail::Mount;

// Runs the parsing and lookup functions on tables built in the tests, so the machine's own mounts
// play no part. Only the zone tests touch process-wide state, the TZ variable, which is saved once
// and put back after every row.
class tst_VolumeFacts : public QObject
{
    Q_OBJECT

    QByteArray m_tz;
    // qgetenv() gives an empty array both for an unset TZ and for an empty one, yet the two mean
    // different zones to the C library; this flag tells them apart when restoring.
    bool m_hadTz = false;

private Q_SLOTS:
    void initTestCase()
    {
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        m_tz = qgetenv("TZ");
    }
    void cleanup()
    {
        if (m_hadTz)
            qputenv("TZ", m_tz);
        else
            qunsetenv("TZ");
        // Changing the variable alone does not update the zone the C library has already loaded.
        tzset();
    }

    // Four of the lines parse. Dropped are the one with too few fields, the one whose device
    // numbers are not digits, the one without the lone dash, and the empty one. The kept lines
    // carry none, one or two optional fields, so the file system type has to be found from the
    // dash and not by a fixed position.
    void mountTable()
    {
        // The kernel's own lines: optional fields of any number, and a blank, a tab, a line
        // feed and a backslash in a name written as octal escapes.
        const QByteArray table =
            "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
            "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
            "46 28 7:3 / /media/USB\\040STICK rw shared:5 master:2 - vfat /dev/loop3 rw\n"
            "47 28 0:50 /sub /mnt/tab\\011and\\012line\\134x rw - tmpfs none rw\n"
            "broken line\n"
            "48 28 x:y / /bad rw - ext4 /dev/x rw\n"
            "49 28 8:1 / /no-dash rw ext4 /dev/sda1 rw\n"
            "\n";
        const std::vector<Mount> mounts = VolumeFactsDetail::parseMountInfo(table);
        // Checked first, since QCOMPARE leaves the test on a mismatch and the indexes below need
        // four entries.
        QCOMPARE(int(mounts.size()), 4);
        QCOMPARE(mounts[1].mountPoint, QByteArray("/"));
        QCOMPARE(mounts[1].fileSystemType, QByteArray("ext4"));
        QCOMPARE(mounts[1].source, QByteArray("/dev/vda"));
        QCOMPARE(mounts[1].major, 254u);
        QCOMPARE(mounts[2].mountPoint, QByteArray("/media/USB STICK"));
        QCOMPARE(mounts[2].fileSystemType, QByteArray("vfat"));
        QCOMPARE(mounts[2].major, 7u);
        QCOMPARE(mounts[2].minor, 3u);
        // The octal escapes become single bytes: 011 is 9, a tab; 012 is 10, a line feed; 134 is
        // 92, a backslash.
        QCOMPARE(mounts[3].mountPoint, QByteArray("/mnt/tab\tand\nline\\x"));
        QCOMPARE(mounts[3].source, QByteArray("none"));
    }

    void mountHolding_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("mount"); // index in the table below; -1 for none
        QTest::newRow("the root") << QByteArray("/") << 0;
        QTest::newRow("a folder on the root") << QByteArray("/home/x") << 0;
        QTest::newRow("a mount point itself") << QByteArray("/mnt/a") << 1;
        QTest::newRow("below a mount point") << QByteArray("/mnt/a/b/c") << 1;
        // /mnt/ab starts with the text /mnt/a, but a match must end at a slash or at the end of
        // the path, so the root holds it.
        QTest::newRow("a name that only begins like one") << QByteArray("/mnt/ab") << 0;
        QTest::newRow("the deepest of nested ones") << QByteArray("/mnt/a/inner/x") << 2;
        // Entries 3 and 4 share /srv. The later mount covers the earlier one, so a tie in length
        // goes to the higher index.
        QTest::newRow("the last of those stacked on one point") << QByteArray("/srv/d") << 4;
    }

    void mountHolding()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, mount);
        std::vector<Mount> mounts(5);
        mounts[0].mountPoint = "/";
        mounts[1].mountPoint = "/mnt/a";
        mounts[2].mountPoint = "/mnt/a/inner";
        mounts[3].mountPoint = "/srv";
        mounts[4].mountPoint = "/srv";
        const Mount *m = VolumeFactsDetail::mountHolding(mounts, path);
        // The subtraction is valid only because the result points into the caller's vector and not
        // at a copy.
        QCOMPARE(m ? int(m - mounts.data()) : -1, mount);
        // With an empty table there is no root to fall back on, so the result is null.
        QVERIFY(!VolumeFactsDetail::mountHolding({}, path));
    }

    void zone_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("offsetText");
        const qint64 winter = 1736000000; // 2025-01-04
        const qint64 summer = 1751600000; // 2025-07-04
        QTest::newRow("a zone's name")
            << QByteArray("Asia/Tokyo") << winter << QStringLiteral("Asia/Tokyo") << 32400
            << QStringLiteral("+09:00");
        // A leading colon is accepted in TZ but is not part of the name. The offset is -(3 * 3600
        // + 30 * 60) = -12600, a zone that is not on a whole hour.
        QTest::newRow("with the colon")
            << QByteArray(":America/St_Johns") << winter << QStringLiteral("America/St_Johns")
            << -12600 << QStringLiteral("-03:30");
        // Berlin is one hour ahead in winter, so 7200 shows that the offset belongs to the given
        // moment and not to the zone's standard time.
        QTest::newRow("summer time")
            << QByteArray("Europe/Berlin") << summer << QStringLiteral("Europe/Berlin") << 7200
            << QStringLiteral("+02:00");
        // Both the zoneinfo folder and the posix level below it are cut from the name.
        QTest::newRow("a zone file's path")
            << QByteArray("/usr/share/zoneinfo/posix/Asia/Kolkata") << winter
            << QStringLiteral("Asia/Kolkata") << 19800 << QStringLiteral("+05:30");
        // POSIX rules count hours west of Greenwich as positive, so JST-9 lies nine hours east. A
        // rule has no zone name, so its own text is reported.
        QTest::newRow("a rule") << QByteArray("JST-9") << winter << QStringLiteral("JST-9") << 32400
                                << QStringLiteral("+09:00");
        QTest::newRow("set but empty")
            << QByteArray("") << winter << QStringLiteral("UTC") << 0 << QStringLiteral("+00:00");
    }

    // The name the C library goes by, and the offset the rows' times were made with.
    void zone()
    {
        QFETCH(QByteArray, tz);
        QFETCH(qint64, at);
        QFETCH(QString, name);
        QFETCH(int, offset);
        QFETCH(QString, offsetText);
        qputenv("TZ", tz);
        const LocalZone zone = localZoneAt(at);
        QCOMPARE(zone.name, name);
        // The offset is optional and must be present before it is dereferenced below.
        QVERIFY(zone.offsetSeconds.has_value());
        QCOMPARE(*zone.offsetSeconds, offset);
        QCOMPARE(utcOffsetText(*zone.offsetSeconds), offsetText);
        // The rows' own clock agrees.
        const auto t = time_t(at);
        // tm_gmtoff holds seconds east of UTC with summer time included, the same measure as
        // offsetSeconds. POSIX does not oblige localtime_r() to read TZ again, and this function
        // does not call tzset() itself, so the check relies on the zone state at this point
        // matching the new TZ.
        struct tm local = {};
        QVERIFY(localtime_r(&t, &local));
        QCOMPARE(int(local.tm_gmtoff), offset);
    }

    void offsetText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << QStringLiteral("+00:00");
        QTest::newRow("east") << 45 * 60 + 12 * 3600 << QStringLiteral("+12:45");
        QTest::newRow("west") << -(9 * 3600 + 30 * 60) << QStringLiteral("-09:30");
        // -3675 seconds is 1 hour, 1 minute and 15 seconds west. The remainder is cut toward zero;
        // rounding down would give -01:02.
        QTest::newRow("seconds dropped") << -(3600 + 75) << QStringLiteral("-01:01");
    }

    void offsetText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(utcOffsetText(seconds), text);
    }
};

// No window system is needed, so the tests also run without a display. The moc include below
// supplies the meta-object code for a Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(tst_VolumeFacts)
#include "tst_volumefacts.moc"
