/*
 * Checks the version box in three data-driven tests, with a new frmAbout for each row: the version
 * line for given numbers, the text and place of the controls, and closing by button or key.
 * Controls are found by object name, so the names in the rows must equal those the box sets.
 */
#include "ui/WindowLook.h"
#include "ui/frmAbout.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

class tst_frmAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void versionText_data();
    void versionText();
    void controls_data();
    void controls();
    void closes_data();
    void closes();
};

void tst_frmAbout::initTestCase()
{
    // Runs before the first box is built, as the text measurements in controls depend on the font
    // in use.
    WindowLook::applyProgramFont();
}

void tst_frmAbout::versionText_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("text");
    QTest::newRow("this release") << 1 << 0 << 0 << QStringLiteral("ﾊﾞｰｼﾞｮﾝ 1.0.0");
    // Numbers are joined by dots without padding or cutting: 1, 2 and 10 give 1.2.10, not 1.2.1 or
    // 1.02.10.
    QTest::newRow("two-digit revision") << 1 << 2 << 10 << QStringLiteral("ﾊﾞｰｼﾞｮﾝ 1.2.10");
    QTest::newRow("bigger numbers") << 12 << 345 << 6789 << QStringLiteral("ﾊﾞｰｼﾞｮﾝ 12.345.6789");
}

void tst_frmAbout::versionText()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, revision);
    QFETCH(QString, text);
    frmAbout box(ProgramVersion{major, minor, revision});
    QCOMPARE(box.findChild<QLabel *>(QStringLiteral("lblVersion"))->text(), text);
}

void tst_frmAbout::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // empty: a picture
    QTest::addColumn<QRect>("place");
    auto row = [](const char *name, const QString &text, int x, int y, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << text << QRect(x, y, w, h);
    };
    row("imgImage1", QString(), 16, 16, 36, 36);
    row("lblTitle", QStringLiteral("Kolvex for Excel97"), 70, 16, 133, 24);
    // Built from programVersion(), so a new version number needs no change in this row.
    row("lblVersion", QStringLiteral("ﾊﾞｰｼﾞｮﾝ ") + programVersion().text(), 72, 40, 113, 15);
    row("imgImage2", QString(), 188, 36, 32, 32);
    row("imgImage4", QString(), 236, 38, 32, 32);
    row("imgImage3", QString(), 284, 36, 32, 32);
    row("lblDescription",
        QStringLiteral("指定したフォルダのファイルリストをエクセルファイルに出力します。"), 70, 91,
        177, 34);
    row("cmdOK", QStringLiteral("OK"), 272, 88, 98, 23);
}

void tst_frmAbout::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, place);

    frmAbout box;
    QCOMPARE(box.windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報 Kolvex for Excel97"));
    QCOMPARE(box.size(), QSize(385, 155));
    // The mask strips the hint bits, leaving just the window type to compare.
    QCOMPARE(box.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(box.windowFlags() & Qt::WindowCloseButtonHint);
    // The hint combines the minimize and maximize bits, so this fails if either one is set.
    QVERIFY(!(box.windowFlags() & Qt::WindowMinMaxButtonsHint));

    auto *widget = box.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    if (qobject_cast<QLabel *>(widget) && !text.isEmpty()) {
        // Texts may take more room here than the layout gave them, never less.
        QCOMPARE(widget->pos(), place.topLeft());
        QVERIFY(widget->width() >= place.width() && widget->height() >= place.height());
        auto *label = static_cast<QLabel *>(widget);
        // A wrapped label must fit in height at its present width; a single line must fit in
        // width.
        if (label->wordWrap())
            QVERIFY(label->heightForWidth(label->width()) <= label->height());
        else
            QVERIFY(label->sizeHint().width() <= label->width());
    } else {
        // Pictures and the button get no leeway: position and size must both be exact.
        QCOMPARE(widget->geometry(), place);
    }
    // The button is sorted out first, since the branches below cast to QLabel unchecked. A new row
    // must therefore name a label or a push button.
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
        QVERIFY(button->isDefault());
    } else if (text.isEmpty()) {
        // Our own pictures from the resources, each one of a kind.
        const QPixmap picture = static_cast<QLabel *>(widget)->pixmap();
        // The picture itself is 32 x 32 in each case, also for imgImage1, whose label is 36 x 36.
        QCOMPARE(picture.size(), QSize(32, 32));
        for (const char *other : {"imgImage1", "imgImage2", "imgImage3", "imgImage4"}) {
            if (name != QLatin1String(other))
                QVERIFY(box.findChild<QLabel *>(QLatin1String(other))->pixmap().toImage() !=
                        picture.toImage());
        }
    } else {
        QCOMPARE(static_cast<QLabel *>(widget)->text(), text);
    }
    const QFont title = box.findChild<QLabel *>(QStringLiteral("lblTitle"))->font();
    QVERIFY(title.bold());
    QCOMPARE(title.pointSize(), 9);
}

void tst_frmAbout::closes_data()
{
    QTest::addColumn<int>("key"); // 0: the button
    QTest::newRow("OK") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void tst_frmAbout::closes()
{
    QFETCH(int, key);
    frmAbout box;
    box.show();
    // The box must really be up first; one never shown would pass the final check without closing
    // anything.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    if (key == 0)
        box.findChild<QPushButton *>(QStringLiteral("cmdOK"))->click();
    else
        QTest::keyClick(&box, Qt::Key(key));
    // Read without waiting, so the box has to hide within the click or key event itself.
    QVERIFY(!box.isVisible());
}

QTEST_MAIN(tst_frmAbout)
#include "tst_frmabout.moc"
