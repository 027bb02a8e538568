#include "base/ProgramPaths.h"
#include "base/ProgramVersion.h"
#include "ui/SplashAnimation.h"
#include "ui/frmSplash.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

using Anim = SplashAnimation;

// The k-th number of a fixed stream in [0, 1).
double stream(int k)
{
    return std::fmod(k * 0.6180339887498949, 1.0);
}

// Random numbers from a fixed list, counted; past its end, the fixed stream.
struct ScriptedRandom
{
    QList<double> values;
    int calls = 0;

    double next()
    {
        const int k = calls++;
        if (k < values.size())
            return values.at(k);
        return stream(k);
    }
};

// The two draws of tile (i, j) on the first tick: its radius and then its angle.
int drawOf(int i, int j)
{
    return 2 * (i * Anim::Rows + j);
}

// A draw that gives exactly `whole` when multiplied by `scale` and cut to a whole number.
double drawFor(int whole, int scale)
{
    return (whole + 0.5) / scale;
}

void setTile(ScriptedRandom &random, int i, int j, int radius, int angle)
{
    const int k = drawOf(i, j);
    while (random.values.size() < k + 2)
        random.values << stream(int(random.values.size()));
    random.values[k] = drawFor(radius, 150);
    random.values[k + 1] = drawFor(angle, 360);
}

} // namespace

class tst_frmSplash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tablesFilledOnceThenSpin();
    void tilePlaces_data();
    void tilePlaces();
    void everyTileHomeOnTheLastStep();
    void windowClosesOnTheTickAfter();
    void windowAndCaption();
};

void tst_frmSplash::tablesFilledOnceThenSpin()
{
    ScriptedRandom random;
    Anim anim([&random] { return random.next(); });
    QCOMPARE(random.calls, 0);
    QCOMPARE(anim.SplashDone(), 1);

    QCOMPARE(anim.tick(), Anim::Tick::Drawn);
    QCOMPARE(random.calls, 2 * Anim::Columns * Anim::Rows);
    QList<int> radius, angle;
    for (int i = 0; i < Anim::Columns; ++i) {
        for (int j = 0; j < Anim::Rows; ++j) {
            const int k = drawOf(i, j);
            const int r = int(std::floor(stream(k) * 150));
            const int a = int(std::floor(stream(k + 1) * 360));
            QCOMPARE(anim.TileRadius(i, j), r);
            // The first tick has turned every tile by ten degrees already.
            QCOMPARE(anim.TileAngle(i, j), (a + 10) % 360);
            QVERIFY(r >= 0 && r <= 149);
            radius << r;
            angle << a;
        }
    }
    const int drawn = random.calls;

    for (int t = 2; t <= Anim::LastStep + 1; ++t)
        QCOMPARE(anim.tick(), Anim::Tick::Drawn);
    QCOMPARE(random.calls, drawn); // no draw after the first tick
    for (int i = 0; i < Anim::Columns; ++i) {
        for (int j = 0; j < Anim::Rows; ++j) {
            QCOMPARE(anim.TileRadius(i, j), radius.at(i * Anim::Rows + j));
            QCOMPARE(anim.TileAngle(i, j), (angle.at(i * Anim::Rows + j) + 10 * 51) % 360);
        }
    }
}

void tst_frmSplash::tilePlaces_data()
{
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("angle"); // as drawn, before the first turn
    QTest::addColumn<int>("tick");  // 1 is the first tick
    QTest::addColumn<QPoint>("place");

    // Radius 0 sits at home from the first tick on, whatever the angle.
    QTest::newRow("radius 0, first tick") << 4 << 7 << 0 << 123 << 1 << QPoint(100, 75);
    QTest::newRow("radius 0, middle") << 4 << 7 << 0 << 123 << 25 << QPoint(100, 75);
    // Turned to 90 degrees at full distance: straight below home, beyond the canvas.
    QTest::newRow("thrown off the canvas") << 2 << 3 << 100 << 80 << 1 << QPoint(90, 155);
    // Turned to 180 degrees at half the distance.
    QTest::newRow("half way") << 0 << 9 << 100 << 180 - 250 + 360 << 25 << QPoint(28, 85);
    // The 50th tick leaves 1/50 of radius 75, 1.5 pixels at 0 degrees: halves go to even.
    QTest::newRow("half up to even") << 0 << 0 << 75 << 220 << 50 << QPoint(82, 40);
    QTest::newRow("half down to even") << 1 << 0 << 75 << 220 << 50 << QPoint(86, 40);
    QTest::newRow("last step home") << 26 << 9 << 149 << 359 << 51 << QPoint(210, 85);
}

void tst_frmSplash::tilePlaces()
{
    QFETCH(int, i);
    QFETCH(int, j);
    QFETCH(int, radius);
    QFETCH(int, angle);
    QFETCH(int, tick);
    QFETCH(QPoint, place);

    ScriptedRandom random;
    setTile(random, i, j, radius, angle);
    Anim anim([&random] { return random.next(); });
    for (int t = 0; t < tick; ++t)
        anim.tick();
    QCOMPARE(anim.TileRadius(i, j), radius);
    QCOMPARE(anim.tilePosition(i, j), place);
}

void tst_frmSplash::everyTileHomeOnTheLastStep()
{
    ScriptedRandom random;
    frmSplash splash({}, [&random] { return random.next(); });
    splash.timer()->stop(); // the test is the timer

    splash.tmrTimer1_Timer();
    int away = 0;
    for (int i = 0; i < Anim::Columns; ++i)
        for (int j = 0; j < Anim::Rows; ++j)
            away += splash.animation().tilePosition(i, j) != Anim::tileHome(i, j);
    QVERIFY(away > 200); // the first tick has them scattered
    for (int t = 2; t <= Anim::LastStep; ++t)
        splash.tmrTimer1_Timer();
    QCOMPARE(splash.timer()->interval(), Anim::FastInterval);

    splash.tmrTimer1_Timer(); // the 51st
    for (int i = 0; i < Anim::Columns; ++i)
        for (int j = 0; j < Anim::Rows; ++j)
            QCOMPARE(splash.animation().tilePosition(i, j), Anim::tileHome(i, j));

    // The canvas shows the logo in place, black beyond its edge and around it.
    const QImage logo(ProgramPaths::resourceDir() + QStringLiteral("/logo.png"));
    QCOMPARE(logo.size(), QSize(106, 43));
    const QImage canvas = splash.canvas();
    QCOMPARE(canvas.size(), QSize(281, 117));
    QImage expected(canvas.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            expected.setPixel(Anim::HomeLeft + x, Anim::HomeTop + y, logo.pixel(x, y));
    QCOMPARE(canvas, expected);
}

void tst_frmSplash::windowClosesOnTheTickAfter()
{
    int shown = 0;
    QPointer<frmSplash> splash = new frmSplash([&shown] { ++shown; });
    splash->timer()->stop();
    QCOMPARE(splash->timer()->interval(), 1);
    splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(splash));
    splash->timer()->stop();

    for (int t = 1; t <= Anim::LastStep + 1; ++t)
        splash->tmrTimer1_Timer();
    // The 51st tick drew the logo assembled: it stays for one interval of a second.
    QCOMPARE(splash->animation().TickCount(), 51);
    QCOMPARE(splash->animation().SplashDone(), -1);
    QCOMPARE(splash->timer()->interval(), 1000);
    QVERIFY(splash->isVisible());
    QCOMPARE(shown, 0);

    splash->tmrTimer1_Timer(); // the 52nd
    QCOMPARE(shown, 1);
    QVERIFY(!splash->isVisible() || splash.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(splash.isNull()); // unloaded: gone, its timer with it
}

void tst_frmSplash::windowAndCaption()
{
    // Left alone, the splash plays on its own timer and hands over to the main window.
    int shown = 0;
    QPointer<frmSplash> splash = new frmSplash([&shown] { ++shown; });
    QCOMPARE(splash->size(), QSize(286, 152));
    QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(splash->windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
    QCOMPARE(splash->palette().color(QPalette::Window), QColor(Qt::black));
    auto *canvas = splash->findChild<QWidget *>(QStringLiteral("picture1"));
    QVERIFY(canvas);
    QCOMPARE(canvas->geometry(), QRect(0, 0, 281, 117));
    auto *label = splash->findChild<QLabel *>(QStringLiteral("lblLabel1"));
    QVERIFY(label);
    QCOMPARE(label->text(), frmSplash::captionText());
    QCOMPARE(frmSplash::captionText(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ ") + programVersion().text());
    QCOMPARE(label->pos(), QPoint(108, 124));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    splash->show();
    QVERIFY(label->isVisible());
    QVERIFY(splash->timer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 10000);
    QTRY_VERIFY(splash.isNull());
}

QTEST_MAIN(tst_frmSplash)
#include "tst_frmsplash.moc"
