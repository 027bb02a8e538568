// The table of local-time offsets per day gives exactly the texts of the lookup it stands in
// for (localtime_r), in zones with odd offsets, changes of offset at odd hours, a skipped day,
// leap seconds, and for times outside the table; and so from several threads at once.

#include "common/TestTree.h"
#include "scan/FileList.h"
#include "scan/LocalTimeTable.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>

#include <thread>
#include <vector>

namespace {

// Writes one instant as "date time", either through the table or through the direct lookup. With
// fromTable false the table is not touched, so any instance will do.
QString texts(qint64 t, bool fromTable, LocalTimeTable &table)
{
    DateText date;
    std::array<char, 8> time;
    if (fromTable)
        table.fields(t, date, time);
    else
        FileTimeFields(t, date, time);
    // The date varies in length with the year and the time is always 8 characters; neither is read
    // as a terminated string, so both lengths are passed.
    return QString::fromLatin1(date.chars.data(), date.length) + QLatin1Char(' ') +
           QString::fromLatin1(time.data(), time.size());
}

qint64 utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toSecsSinceEpoch();
}

// Times to check: every minute around the given instants, every 397 minutes through the years
// most files carry, and some spread over the table's range and beyond it.
std::vector<qint64> timesAround(const QList<qint64> &instants)
{
    // Three hours either side in steps of a minute make 361 times per instant, enough to see the
    // offset before and after a change.
    std::vector<qint64> times;
    for (qint64 at : instants)
        for (qint64 t = at - qint64(3) * 3600; t <= at + qint64(3) * 3600; t += 60)
            times.push_back(t);
    // 397 has no common factor with the 1440 minutes of a day, so the samples drift through the
    // times of day.
    for (qint64 t = utc(1965, 1, 1, 0, 0); t < utc(2045, 1, 1, 0, 0); t += qint64(397) * 60)
        times.push_back(t);
    // A fixed seed makes a failure repeatable.
    QRandomGenerator rng(7);
    // Spreads from -2.3 to 6.7 thousand million seconds, roughly 1897 to 2182. The bound is a
    // double because it does not fit an int.
    for (int i = 0; i < 5000; ++i)
        times.push_back(qint64(rng.bounded(9'000'000'000.0)) - 2'300'000'000LL);
    // Takes the seconds on both sides of the start of 1900 and of 2200, then times far outside
    // them.
    for (qint64 t : {qint64(0), qint64(-1), utc(1900, 1, 1, 0, 0) - 1, utc(1900, 1, 1, 0, 0),
                     utc(2199, 12, 31, 23, 59) + 59, utc(2200, 1, 1, 0, 0), qint64(1) << 40,
                     -(qint64(1) << 40), qint64(253402300799), qint64(253402300800)})
        times.push_back(t);
    return times;
}

} // namespace

class tst_LocalTimeTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsLookup_data();
    void sameAsLookup();
    void sharedByThreads();
    void newTableSeesNewZone();
};

void tst_LocalTimeTable::sameAsLookup_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<qint64>>("changes"); // instants where the offset changes

    QTest::newRow("UTC") << QByteArray("UTC") << QList<qint64>{};
    QTest::newRow("Asia/Tokyo") << QByteArray("Asia/Tokyo")
                                << QList<qint64>{utc(1951, 9, 8, 15, 0)};
    // At 07:00 UTC on 12 March 2023 the clock jumps: 06:59 UTC reads 01:59 and 07:00 UTC reads
    // 03:00.
    QTest::newRow("America/New_York")
        << QByteArray("America/New_York")
        << QList<qint64>{utc(2023, 3, 12, 7, 0), utc(2023, 11, 5, 6, 0), utc(1918, 3, 31, 7, 0)};
    QTest::newRow("Europe/London")
        << QByteArray("Europe/London")
        << QList<qint64>{utc(2024, 3, 31, 1, 0), utc(1968, 10, 27, 0, 0)};
    QTest::newRow("Australia/Lord_Howe (half-hour change)")
        << QByteArray("Australia/Lord_Howe") << QList<qint64>{utc(2024, 4, 6, 15, 0)};
    // The offset grows from 5:30 to 5:45 at local midnight, so the new year begins at 00:15.
    QTest::newRow("Asia/Kathmandu (+05:45)")
        << QByteArray("Asia/Kathmandu") << QList<qint64>{utc(1985, 12, 31, 18, 30)};
    // 29 December 23:59 is followed by 31 December 00:00.
    QTest::newRow("Pacific/Apia (a day skipped)")
        << QByteArray("Pacific/Apia") << QList<qint64>{utc(2011, 12, 30, 10, 0)};
    QTest::newRow("Africa/Casablanca (changes in Ramadan)")
        << QByteArray("Africa/Casablanca") << QList<qint64>{utc(2024, 3, 10, 2, 0)};
    // This zone counts leap seconds: 26 earlier ones plus the 60 seconds of the minute make 86,
    // which is 23:59:60 itself.
    QTest::newRow("right/UTC (leap seconds)")
        << QByteArray("right/UTC") << QList<qint64>{utc(2016, 12, 31, 23, 59) + 86};
    // POSIX offsets count westward, so JST-9 is nine hours ahead of UTC.
    QTest::newRow("POSIX rule") << QByteArray("JST-9JDT,M3.5.0,M10.5.0")
                                << QList<qint64>{utc(2024, 3, 30, 17, 0)};
}

void tst_LocalTimeTable::sameAsLookup()
{
    QFETCH(QByteArray, zone);
    QFETCH(QList<qint64>, changes);

    const TestTree::ZoneScope scope(zone);
    // Made inside the scope, since a table belongs to the zone in force when it is filled.
    LocalTimeTable table;
    for (qint64 t : timesAround(changes)) {
        const QString expected = texts(t, false, table);
        const QString got = texts(t, true, table);
        // Compared by hand so that the message can name the instant.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("%1 s: %2, lookup %3").arg(t).arg(got, expected)));
    }
}

void tst_LocalTimeTable::sharedByThreads()
{
    const TestTree::ZoneScope scope("America/New_York");
    const std::vector<qint64> times = timesAround({utc(2023, 3, 12, 7, 0)});
    std::vector<QString> expected;
    {
        // Serves only as the argument texts() requires; the expected values come from the lookup,
        // before any thread starts.
        LocalTimeTable reference;
        for (qint64 t : times)
            expected.push_back(texts(t, false, reference));
    }
    LocalTimeTable table; // filled by all of them at once
    // One counter per thread, so no two threads write to the same element.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    threads.reserve(8);
    // k is captured by value because the loop goes on changing it while the threads run.
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (size_t i = 0; i < times.size(); ++i) {
                // 7919 is prime and does not divide the number of times, so each thread visits
                // each index once. Thread 0 takes 0, 7919, 15838 and thread 1 starts at 104729,
                // which makes them fill different days at the same moment.
                const size_t j = (i * 7919 + size_t(k) * 104729) % times.size();
                if (texts(times[j], true, table) != expected[j])
                    ++wrong[size_t(k)];
            }
        });
    // The counters may be read only after all threads have ended.
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(wrong, std::vector<int>(8, 0));
}

// A list made after the zone changed shows the new zone's times.
void tst_LocalTimeTable::newTableSeesNewZone()
{
    const qint64 t = utc(2023, 12, 31, 23, 30);
    // This class has no init(), so the shared state is reset here.
    TestTree::resetShared();
    FileList list(TestTree::state());
    DateText date;
    std::array<char, 8> time;
    {
        const TestTree::ZoneScope scope("UTC");
        list.ResetList();
        list.times().fields(t, date, time);
        QCOMPARE(QString::fromLatin1(time.data(), 8), QStringLiteral("23:30:00"));
    }
    const TestTree::ZoneScope scope("Asia/Tokyo");
    // The same list is reused, so the reset has to replace offsets remembered for UTC; otherwise
    // the time would still read 23:30:00.
    list.ResetList();
    list.times().fields(t, date, time);
    QCOMPARE(QString::fromLatin1(date.chars.data(), date.length), QStringLiteral("2024/01/01"));
    QCOMPARE(QString::fromLatin1(time.data(), 8), QStringLiteral("08:30:00"));
}

QTEST_GUILESS_MAIN(tst_LocalTimeTable)
#include "tst_localtimetable.moc"
