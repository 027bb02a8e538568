#include "base/EraDate.h"

#include <QTest>

class tst_EraDate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data();
    void text();
};

void tst_EraDate::text_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("expected");

    auto row = [](int y, int m, int d, const char *expected) {
        QTest::addRow("%04d-%02d-%02d", y, m, d) << QDate(y, m, d) << QString::fromLatin1(expected);
    };
    // Last day of one era, first day of the next.
    row(1926, 12, 24, "T151224");
    row(1926, 12, 25, "S011225");
    row(1989, 1, 7, "S640107");
    row(1989, 1, 8, "H010108");
    row(2019, 4, 30, "H310430");
    row(2019, 5, 1, "R010501");
    // Inside an era; a new year does not start a new era year count.
    row(1999, 3, 18, "H110318");
    row(2024, 3, 5, "R060305");
    row(2020, 1, 1, "R020101");
    row(1912, 7, 29, "M450729");
    row(1912, 7, 30, "T010730");
}

void tst_EraDate::text()
{
    QFETCH(QDate, day);
    QFETCH(QString, expected);
    QCOMPARE(EraDateText(day), expected);
}

QTEST_APPLESS_MAIN(tst_EraDate)
#include "tst_eradate.moc"
