// The written cells of a sheet and the pool of their texts, in process: what the sheet writer
// reads back from the cell store whatever order the writes came in, and how texts are numbered.

#include "parallel/Pool.h"
#include "xlsx/XlsxCells.h"

#include <QStringList>
#include <QTest>
#include <cmath>

namespace {

// Runs a script of writes, separated by ";":
//   t ROW COL N     text number N          n ROW COL V     number V
//   h ROW COL BITS  heading bits           ht ROW POINTS   row height
// Rows and columns are 0-based.
void run(xlsx::CellStore &store, const QString &script)
{
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList w = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString op = w.value(0);
        if (op == QLatin1String("t"))
            store.putText(w[1].toInt(), w[2].toInt(), w[3].toUInt());
        else if (op == QLatin1String("n"))
            store.putNumber(w[1].toInt(), w[2].toInt(), w[3].toLongLong());
        else if (op == QLatin1String("h"))
            store.putHeading(w[1].toInt(), w[2].toInt(), uint8_t(w[3].toUInt()));
        else if (op == QLatin1String("ht"))
            store.setRowHeight(w[1].toInt(), w[2].toFloat());
        else
            QTest::qFail(qPrintable(QStringLiteral("bad step: ") + step), __FILE__, __LINE__);
    }
}

QString columnName(uint32_t column)
{
    QString name;
    for (uint32_t c = column + 1; c > 0; c = (c - 1) / 26)
        name.prepend(QChar(u'A' + (c - 1) % 26));
    return name;
}

// What the sheet writer sees, one row after another:
//   "2 ht=13.5: A=s7 C=5 G=h3" — A1 numbering; s text, a number, h heading bits, - no value.
QString dump(const xlsx::CellStore &store)
{
    QStringList rows;
    xlsx::CellStore::Reader reader(store);
    while (reader.next()) {
        QString row = QString::number(reader.row() + 1);
        if (reader.hasHeight())
            row += QStringLiteral(" ht=") + QString::number(reader.height());
        row += QLatin1Char(':');
        for (const xlsx::Cell &c : reader.cells()) {
            row += QLatin1Char(' ') + columnName(c.column) + QLatin1Char('=');
            if (!c.hasValue)
                row += QLatin1Char('-');
            else if (xlsx::CellKind(c.kind) == xlsx::CellKind::Text)
                row += QLatin1Char('s') + QString::number(c.value);
            else if (xlsx::CellKind(c.kind) == xlsx::CellKind::Big)
                row += QString::number(store.bigNumber(c.value));
            else
                row += QString::number(c.value);
            if (c.heading)
                row += QLatin1Char('h') + QString::number(c.heading);
        }
        rows << row;
    }
    return rows.join(QStringLiteral(" | "));
}

} // namespace

class tst_XlsxCells : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
    void extent_data();
    void extent();
    void manyRowsInAnyOrder();

    void poolNumbering_data();
    void poolNumbering();
    void poolManyTexts();
    void poolLongTexts();
    void poolManyAtOnce_data();
    void poolManyAtOnce();
    void rowAtOnce_data();
    void rowAtOnce();
    void runsOfRows_data();
    void runsOfRows();
};

void tst_XlsxCells::reads_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("rows");
    auto row = [](const char *tag, const char *script, const char *rows) {
        QTest::newRow(tag) << QString::fromLatin1(script) << QString::fromLatin1(rows);
    };

    row("nothing", "", "");
    row("in order", "t 0 0 1; n 0 2 5; t 1 0 2", "1: A=s1 C=5 | 2: A=s2");
    row("columns backwards in a row", "t 0 6 1; t 0 5 2; t 0 0 3", "1: A=s3 F=s2 G=s1");
    row("rows out of order", "t 5 0 1; t 2 0 2; t 9 1 3; t 2 1 4",
        "3: A=s2 B=s4 | 6: A=s1 | 10: B=s3");
    row("a row left and taken up again", "t 1 0 1; t 4 0 2; t 1 3 3; t 4 1 4",
        "2: A=s1 D=s3 | 5: A=s2 B=s4");

    // Later writes win, wherever the earlier one is kept.
    row("same cell in the current row", "t 0 0 1; t 0 0 2", "1: A=s2");
    row("same cell, row left behind", "t 1 0 1; t 2 0 2; n 1 0 7", "2: A=7 | 3: A=s2");
    row("same cell twice late", "t 3 0 1; t 1 0 2; t 5 0 0; t 1 0 3",
        "2: A=s3 | 4: A=s1 | 6: A=s0");
    row("same cell among others", "t 0 0 1; t 0 1 2; t 0 2 3; t 0 1 9", "1: A=s1 B=s9 C=s3");

    // Heading bits add up, before or after the value, and a value keeps them.
    row("bits add up", "h 0 0 1; h 0 0 2; h 0 0 4", "1: A=-h7");
    row("heading, then value", "h 0 0 1; t 0 0 3", "1: A=s3h1");
    row("value, then heading", "t 0 0 3; h 0 0 4", "1: A=s3h4");
    row("heading added late", "h 0 0 1; t 5 0 1; h 0 0 2; t 0 0 8", "1: A=s8h3 | 6: A=s1");
    row("a heading does not clear a value", "n 0 0 5; t 3 0 1; h 0 0 4", "1: A=5h4 | 4: A=s1");

    // Numbers: 0 to 2^32 - 1 kept in the cell, the rest beside.
    row("numbers", "n 0 0 0; n 0 1 4294967295; n 0 2 4294967296; n 0 3 -1",
        "1: A=0 B=4294967295 C=4294967296 D=-1");
    row("extremes", "n 0 0 -9223372036854775808; n 0 1 9223372036854775807",
        "1: A=-9223372036854775808 B=9223372036854775807");
    row("big overwritten by small", "n 0 0 -5; n 0 0 5", "1: A=5");
    row("small overwritten by big late", "n 0 0 5; t 1 0 1; n 0 0 -5", "1: A=-5 | 2: A=s1");

    // Row heights: a row with a height alone is still a row; the last height wins.
    row("height of the current row", "t 0 0 1; ht 0 13.5", "1 ht=13.5: A=s1");
    row("height before the cells", "ht 0 13.5; t 0 0 1; t 0 1 2", "1 ht=13.5: A=s1 B=s2");
    row("height alone", "ht 4 20", "5 ht=20:");
    row("height twice", "ht 0 10; ht 0 12", "1 ht=12:");
    row("height of a row left behind", "t 1 0 1; t 3 0 1; ht 1 9", "2 ht=9: A=s1 | 4: A=s1");
    row("late heights, the last wins", "ht 3 10; t 5 0 1; ht 3 11; ht 3 12", "4 ht=12: | 6: A=s1");
    row("late height over a main one", "t 1 0 1; ht 1 10; t 4 0 1; ht 1 15",
        "2 ht=15: A=s1 | 5: A=s1");
    row("late height of a row never written", "t 4 0 1; ht 2 9", "3 ht=9: | 5: A=s1");
    row("height 0", "ht 0 0; t 0 0 1", "1 ht=0: A=s1");
    row("far corner", "t 1048575 16383 1; t 0 0 2", "1: A=s2 | 1048576: XFD=s1");
}

void tst_XlsxCells::reads()
{
    QFETCH(QString, script);
    QFETCH(QString, rows);
    xlsx::CellStore store;
    run(store, script);
    store.finish();
    QCOMPARE(dump(store), rows);
    // A second reader sees the very same: the sheet is made once to measure, then written.
    QCOMPARE(dump(store), rows);
}

void tst_XlsxCells::extent_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("hasCells");
    QTest::addColumn<QList<int>>("box"); // min row, max row, min column, max column
    QTest::newRow("nothing") << QString() << true << false << QList<int>{};
    QTest::newRow("a height alone is no cell")
        << QStringLiteral("ht 3 10") << false << false << QList<int>{};
    QTest::newRow("one cell") << QStringLiteral("t 4 2 0") << false << true
                              << QList<int>{4, 4, 2, 2};
    QTest::newRow("cells out of order") << QStringLiteral("t 4 2 0; n 9 0 1; t 1 5 0; ht 20 10")
                                        << false << true << QList<int>{1, 9, 0, 5};
    QTest::newRow("a heading counts")
        << QStringLiteral("t 2 2 0; h 7 8 1") << false << true << QList<int>{2, 7, 2, 8};
}

void tst_XlsxCells::extent()
{
    QFETCH(QString, script);
    QFETCH(bool, empty);
    QFETCH(bool, hasCells);
    QFETCH(QList<int>, box);
    xlsx::CellStore store;
    run(store, script);
    QCOMPARE(store.empty(), empty);
    QCOMPARE(store.hasCells(), hasCells);
    if (hasCells) {
        QCOMPARE((QList<int>{store.minRow(), store.maxRow(), store.minColumn(), store.maxColumn()}),
                 box);
    }
}

void tst_XlsxCells::manyRowsInAnyOrder()
{
    // More rows than one block holds: even rows forwards, then odd rows backwards (all of them
    // behind the last row), then a number into column A of every third row.
    constexpr int kRows = 150000;
    xlsx::CellStore store;
    for (int r = 0; r < kRows; r += 2)
        store.putText(r, 0, uint32_t(r));
    for (int r = kRows - 1; r > 0; r -= 2)
        store.putText(r, 1, uint32_t(r));
    for (int r = 0; r < kRows; r += 3)
        store.putNumber(r, 0, r + 1);
    store.finish();

    xlsx::CellStore::Reader reader(store);
    for (int r = 0; r < kRows; ++r) {
        QVERIFY(reader.next());
        QCOMPARE(reader.row(), r);
        std::vector<std::pair<uint32_t, uint32_t>> expected; // column, value
        if (r % 3 == 0)
            expected.emplace_back(0, uint32_t(r + 1));
        else if (r % 2 == 0)
            expected.emplace_back(0, uint32_t(r));
        if (r % 2 == 1)
            expected.emplace_back(1, uint32_t(r));
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const xlsx::Cell &c : reader.cells())
            got.push_back({c.column, c.value});
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("row %1 is not as written").arg(r + 1)));
    }
    QVERIFY(!reader.next());
}

void tst_XlsxCells::poolNumbering_data()
{
    QTest::addColumn<QStringList>("seeds");
    QTest::addColumn<QStringList>("interned");
    QTest::addColumn<QList<uint>>("numbers");
    QTest::addColumn<int>("size");

    auto list = [](const char *s) {
        return QString::fromUtf8(s).split(QLatin1Char(','), Qt::SkipEmptyParts);
    };
    QTest::newRow("first seen, first numbered")
        << QStringList() << list("b,a,c") << QList<uint>{0, 1, 2} << 3;
    QTest::newRow("the same text once")
        << QStringList() << list("a,b,a,a,b,c") << QList<uint>{0, 1, 0, 0, 1, 2} << 3;
    QTest::newRow("case counts") << QStringList() << list("a,A") << QList<uint>{0, 1} << 2;
    QTest::newRow("template items first")
        << list("h1,h2") << list("x,h2,y") << QList<uint>{2, 1, 3} << 4;
    // A table may hold a text twice: both keep their numbers, the first is shared.
    QTest::newRow("template duplicates")
        << list("h,h,k") << list("h,k,n") << QList<uint>{0, 2, 3} << 4;
}

void tst_XlsxCells::poolNumbering()
{
    QFETCH(QStringList, seeds);
    QFETCH(QStringList, interned);
    QFETCH(QList<uint>, numbers);
    QFETCH(int, size);
    xlsx::StringPool pool;
    for (const QString &s : seeds)
        pool.seed(s.toStdString());
    QList<uint> got;
    for (const QString &s : interned)
        got << pool.intern(s.toStdString(), false);
    QCOMPARE(got, numbers);
    QCOMPARE(int(pool.size()), size);
    for (int i = 0; i < int(interned.size()); ++i)
        QCOMPARE(QString::fromUtf8(pool.text(got[i]).data(), qsizetype(pool.text(got[i]).size())),
                 interned[i]);
}

void tst_XlsxCells::poolManyTexts()
{
    // Far more texts than the first table has slots, each twice; the preserve mark is the
    // first writer's.
    constexpr uint32_t kTexts = 100000;
    xlsx::StringPool pool;
    pool.seed("seeded");
    for (uint32_t i = 0; i < kTexts; ++i)
        QCOMPARE(pool.intern("file" + std::to_string(i), i % 7 == 0), i + 1);
    for (uint32_t i = kTexts; i-- > 0;) {
        if (pool.intern("file" + std::to_string(i), false) != i + 1)
            QFAIL(qPrintable(QStringLiteral("file%1 numbered anew").arg(i)));
    }
    QCOMPARE(pool.size(), size_t(kTexts + 1));
    QCOMPARE(pool.intern("seeded", true), 0u);
    for (uint32_t i = 0; i < kTexts; i += 997) {
        QCOMPARE(pool.text(i + 1), std::string_view("file" + std::to_string(i)));
        QCOMPARE(pool.preserve(i + 1), i % 7 == 0);
    }
}

void tst_XlsxCells::poolLongTexts()
{
    // Long texts get storage of their own; the short ones around them stay intact.
    xlsx::StringPool pool;
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        const size_t length = i % 4 == 0 ? (300000 + size_t(i)) : size_t(10 + i * 1000);
        texts.push_back(std::string(length, char('a' + i % 26)) + std::to_string(i));
    }
    for (size_t i = 0; i < texts.size(); ++i)
        QCOMPARE(pool.intern(texts[i], false), uint32_t(i));
    for (size_t i = 0; i < texts.size(); ++i) {
        QVERIFY(pool.text(i) == texts[i]);
        QCOMPARE(pool.intern(texts[i], false), uint32_t(i));
    }
}

void tst_XlsxCells::poolManyAtOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("count");
    QTest::newRow("one thread") << 1 << 5000;
    QTest::newRow("more threads than texts") << 8 << 5;
    QTest::newRow("eight threads") << 8 << 200000;
    QTest::newRow("three threads") << 3 << 60000;
}

namespace {
// "t12" and the like, made without operator+ (GCC 12 warns wrongly on it inlined).
std::string named(const char *prefix, uint64_t n)
{
    std::string text(prefix);
    text.append(std::to_string(n));
    return text;
}
} // namespace

void tst_XlsxCells::poolManyAtOnce()
{
    // Texts seen before (seeded, twice over, or interned), texts new to the pool and their
    // repeats, in three calls with single texts between them: each gets the number interning
    // one after another gives, whatever the threads, and the pool holds them in that order.
    QFETCH(int, threads);
    QFETCH(int, count);
    xlsx::StringPool one, many;
    for (xlsx::StringPool *pool : {&one, &many}) {
        pool->seed("t3");
        pool->seed("t3");
        pool->seed("seed");
        pool->intern("t5", true);
    }
    std::vector<std::string> texts;
    texts.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        texts.push_back(named("t", uint64_t((i * 7919) % (count / 3 + 4))));
    for (int call = 0; call < 3; ++call) {
        std::vector<xlsx::PreparedText> prepared;
        for (const std::string &t : texts) {
            xlsx::PreparedText p{};
            p.data = t.data();
            p.length = uint32_t(t.size());
            p.hash = xlsx::StringPool::hash(t);
            p.preserve = t.size() % 2;
            prepared.push_back(p);
        }
        std::vector<uint32_t> got(texts.size());
        parallel::Pool workers(threads);
        many.internAll(prepared.data(), prepared.size(), got.data(), workers, threads);
        for (size_t i = 0; i < texts.size(); ++i) {
            const uint32_t want = one.intern(texts[i], texts[i].size() % 2);
            if (got[i] != want)
                QFAIL(qPrintable(QStringLiteral("call %1, text %2 (%3): %4, not %5")
                                     .arg(call)
                                     .arg(i)
                                     .arg(QString::fromStdString(texts[i]))
                                     .arg(got[i])
                                     .arg(want)));
        }
        QCOMPARE(many.intern(named("between ", uint64_t(call)), false),
                 one.intern(named("between ", uint64_t(call)), false));
        // The texts go; the pool keeps its own copies.
        for (std::string &t : texts)
            t = named("t", std::stoul(t.substr(1)) + uint64_t(count) / 4);
    }
    QCOMPARE(many.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        QCOMPARE(many.text(i), one.text(i));
        QCOMPARE(many.preserve(i), one.preserve(i));
    }
}

void tst_XlsxCells::rowAtOnce_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("cells"); // COL KIND VALUE, kind t (text) or n (number)
    QTest::addColumn<float>("height");
    QTest::newRow("a new row") << "t 0 0 1; ht 0 9" << 2 << "0 t 4; 3 n 5; 1 t 6" << 13.5f;
    QTest::newRow("first of all") << "" << 0 << "2 t 1" << NAN;
    QTest::newRow("no cells, a height") << "t 0 0 1" << 1 << "" << 20.0f;
    QTest::newRow("a row behind") << "t 5 0 1" << 2 << "0 t 4; 1 n -3" << 13.5f;
    QTest::newRow("the last row again") << "t 2 1 1; h 2 4 1" << 2 << "1 t 4; 4 n 7" << 13.5f;
    QTest::newRow("a column twice") << "" << 1 << "0 t 1; 2 n 9; 0 t 2" << 13.5f;
    QTest::newRow("big numbers") << "n 0 0 5000000000" << 1 << "0 n -1; 1 n 4294967296" << NAN;
    QTest::newRow("far columns") << "" << 1 << "70 t 1; 3 t 2" << NAN;
}

void tst_XlsxCells::rowAtOnce()
{
    QFETCH(QString, before);
    QFETCH(int, row);
    QFETCH(QString, cells);
    QFETCH(float, height);
    xlsx::CellStore each, atOnce;
    run(each, before);
    run(atOnce, before);
    std::vector<xlsx::Cell> row_;
    for (const QString &spec : cells.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList w = spec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const int column = w[0].toInt();
        if (w[1] == QLatin1String("t")) {
            each.putText(row, column, w[2].toUInt());
            xlsx::Cell c{};
            c.column = uint32_t(column);
            c.kind = uint32_t(xlsx::CellKind::Text);
            c.hasValue = 1;
            c.value = w[2].toUInt();
            row_.push_back(c);
        } else {
            each.putNumber(row, column, w[2].toLongLong());
            row_.push_back(atOnce.numberCell(column, w[2].toLongLong()));
        }
    }
    if (!std::isnan(height))
        each.setRowHeight(row, height);
    atOnce.putRow(row, row_.data(), row_.size(), height);
    each.finish();
    atOnce.finish();
    QCOMPARE(dump(atOnce), dump(each));
    QCOMPARE(atOnce.minRow(), each.minRow());
    QCOMPARE(atOnce.maxRow(), each.maxRow());
    QCOMPARE(atOnce.minColumn(), each.minColumn());
    QCOMPARE(atOnce.maxColumn(), each.maxColumn());
}

void tst_XlsxCells::runsOfRows_data()
{
    // "r ROWS" list rows written whole from the next row on ("R" with a size past 32 bits);
    // any other step as run() takes it, on both stores alike.
    QTest::addColumn<QString>("script");
    QTest::newRow("one run") << "r 300";
    QTest::newRow("a heading between runs")
        << "h 0 0 1; t 0 0 9; r 59; h 60 0 1; t 60 0 9; ht 60 13.5; r 59; r 3";
    QTest::newRow("a big size breaks the run") << "r 10; R 1; r 10; R 2; r 5";
    QTest::newRow("the last row written again") << "r 10; t 9 3 77; t 9 0 78; r 4";
    QTest::newRow("its height changed") << "r 10; ht 9 20; r 4";
    QTest::newRow("a row of the run written late") << "r 10; t 4 0 99; n 2 9 5; ht 3 30; r 3";
    QTest::newRow("a gap between runs") << "r 5; skip 7; r 5";
}

void tst_XlsxCells::runsOfRows()
{
    // A run keeps rows as the cells would be one by one: the same rows and cells read, from
    // any row on, and the same rows at the same places in order.
    QFETCH(QString, script);
    xlsx::CellStore each, atOnce;
    int next = 0;
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList w = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w[0] == QLatin1String("skip")) {
            next += w[1].toInt();
        } else if (w[0] == QLatin1String("r") || w[0] == QLatin1String("R")) {
            for (int k = 0; k < w[1].toInt(); ++k, ++next) {
                const int64_t size =
                    w[0] == QLatin1String("R") ? int64_t(5000000000) + k : 100 + next;
                // The list's columns: F after G.
                const int columns[] = {0, 1, 2, 3, 4, 6, 5};
                std::vector<xlsx::Cell> row;
                for (const int c : columns) {
                    if (c == 2) {
                        each.putNumber(next, c, size);
                        row.push_back(atOnce.numberCell(c, size));
                        continue;
                    }
                    const uint32_t text = uint32_t(next * 10 + c);
                    each.putText(next, c, text);
                    xlsx::Cell cell{};
                    cell.column = uint32_t(c);
                    cell.kind = uint32_t(xlsx::CellKind::Text);
                    cell.hasValue = 1;
                    cell.value = text;
                    row.push_back(cell);
                }
                each.setRowHeight(next, 13.5f);
                atOnce.putRow(next, row.data(), row.size(), 13.5f);
            }
        } else {
            run(each, step);
            run(atOnce, step);
            next = std::max(next, w.value(1).toInt() + 1);
        }
    }
    each.finish();
    atOnce.finish();
    QCOMPARE(dump(atOnce), dump(each));
    QCOMPARE(atOnce.inOrderRows(), each.inOrderRows());
    QCOMPARE(atOnce.rowCount(), each.rowCount());
    QCOMPARE(atOnce.cellCount(), each.cellCount());
    for (size_t i = 0; i < each.inOrderRows(); ++i)
        QCOMPARE(atOnce.rowAt(i), each.rowAt(i));
    for (uint32_t from = 0; from <= uint32_t(next); ++from) {
        xlsx::CellStore::Reader a(atOnce), b(each);
        a.seek(from);
        b.seek(from);
        QCOMPARE(a.upcoming(), b.upcoming());
        for (int k = 0; k < 3 && b.next(); ++k) {
            QVERIFY(a.next());
            QCOMPARE(a.row(), b.row());
            QCOMPARE(a.cells().size(), b.cells().size());
            for (size_t c = 0; c < b.cells().size(); ++c)
                QCOMPARE(a.cells()[c].value, b.cells()[c].value);
        }
    }
}

QTEST_APPLESS_MAIN(tst_XlsxCells)
#include "tst_xlsxcells.moc"
