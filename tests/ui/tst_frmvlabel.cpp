/*
 * Checks a modal dialog that edits a volume label held by its caller. The dialog works directly on
 * the caller's string: each change in the text box goes into it at once, while `oldVname` keeps
 * the value found on opening, so leaving by Cancel or Esc has to put the old text back. The tests
 * cover the fixed layout, the window's flags and message, the ways of closing and the missing
 * icon. Busy or normal pointer state is shared by the whole process, so it is reset before each
 * test and checked on opening and after closing.
 */
#include "ui/MousePointer.h"
#include "ui/WindowLook.h"
#include "ui/frmVLabel.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

class tst_frmVLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void controls_data();
    void controls();
    void window();
    void closing_data();
    void closing();
    void typingChangesTheLabelAtOnce();
    void noIcon();

private:
    // Opens the dialog as the create-list run does: over the label it finds, then given the
    // proposal; `act` runs once it is up, and the dialog's own closing is waited for.
    void runDialog(QString &label, const QString &proposal,
                   const std::function<void(frmVLabel &)> &act);
};

void tst_frmVLabel::initTestCase()
{
    // The face the layout is drawn for, as the program uses it.
    WindowLook::applyProgramFont();
    // Widths depend on the face: the `lblLabel1` row expects 336 pixels, which is 28 characters of
    // 12 pixels each. Another family would make the layout checks fail for reasons outside the
    // dialog, so the run stops here.
    QVERIFY2(QApplication::font().family().contains(QStringLiteral("CJK")),
             qPrintable(QApplication::font().family()));
}

void tst_frmVLabel::init()
{
    // Qt Test calls this before each test function and each data row. Closing the dialog leaves
    // the pointer busy, which would otherwise carry over into the next row.
    MousePointer::setNormal();
}

void tst_frmVLabel::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("place");

    QTest::newRow("lblLabel2") << "lblLabel2"
                               << "ボリュームラベル" << QRect(62, 80, 95, 23);
    QTest::newRow("txtText1") << "txtText1"
                              << "" << QRect(160, 80, 171, 23);
    QTest::newRow("cmdOK") << "cmdOK"
                           << "OK" << QRect(160, 118, 73, 23);
    QTest::newRow("cmdCancel") << "cmdCancel"
                               << "キャンセル" << QRect(256, 118, 73, 23);
    // The longest of the four lines is 28 full-width characters: it starts where the etched
    // line starts, and is wider than the 315 pixels drawn for a narrower face.
    QTest::newRow("lblLabel1") << "lblLabel1"
                               << "" << QRect(32, 8, 336, 55);
    QTest::newRow("line1") << "line1"
                           << "" << QRect(32, 71, 328, 2);
}

void tst_frmVLabel::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, place);
    QString label;
    frmVLabel dialog(label);
    auto *control = dialog.findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), place);
    // An empty text in a label's row means "not compared here"; the message in `lblLabel1` is
    // checked in `window()`. Buttons and the text box are compared even when the text is empty, so
    // `txtText1` must start out blank.
    if (auto *l = qobject_cast<QLabel *>(control); l && !text.isEmpty())
        QCOMPARE(l->text(), text);
    if (auto *b = qobject_cast<QPushButton *>(control))
        QCOMPARE(b->text(), text);
    if (auto *e = qobject_cast<QLineEdit *>(control))
        QCOMPARE(e->text(), text);
}

void tst_frmVLabel::window()
{
    QString label = QStringLiteral("before");
    // Set busy first, so that finding the normal pointer below proves that the constructor changed
    // it.
    MousePointer::setBusy();
    frmVLabel dialog(label);
    // Loading puts the normal pointer back and remembers the label.
    QVERIFY(!MousePointer::isBusy());
    QCOMPARE(dialog.oldVname, QStringLiteral("before"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("ボリュームラベルの設定"));
    QCOMPARE(dialog.size(), QSize(390, 147));
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QVERIFY(dialog.isModal());
    QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("cmdOK"))->isDefault());

    QCOMPARE(frmVLabel::message(),
             QStringLiteral("ボリュームラベルの設定がされていません。\r\n"
                            "メディアの識別のために何か入力することをおすすめします。\r\n"
                            "エクセルファイルにボリューム名を書きますが、\r\n"
                            "メディアへ書き込むことはしません。"));
    // The label shows the four lines, each whole.
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lblLabel1"));
    // The label's text is read as HTML, so the comparison is of what the user sees, not of tags.
    // The two texts may break lines differently, hence both are split into lists of lines first.
    QTextDocument shown;
    shown.setHtml(message->text());
    QString plain = shown.toPlainText();
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    QCOMPARE(plain.split(QLatin1Char('\n')), frmVLabel::message().split(QStringLiteral("\r\n")));
    // A line wider than the label would be wrapped or cut off; the height check after the loop
    // does the same for the lines together.
    for (const QString &line : frmVLabel::message().split(QStringLiteral("\r\n")))
        QVERIFY2(message->fontMetrics().horizontalAdvance(line) <= message->width(),
                 qPrintable(line));
    QVERIFY2(message->sizeHint().height() <= message->height(),
             qPrintable(QString::number(message->sizeHint().height())));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.txtText1);
    // Tab goes from the text box to OK, then to Cancel.
    QCOMPARE(dialog.txtText1->nextInFocusChain(),
             dialog.findChild<QWidget *>(QStringLiteral("cmdOK")));
    QCOMPARE(dialog.findChild<QWidget *>(QStringLiteral("cmdOK"))->nextInFocusChain(),
             dialog.findChild<QWidget *>(QStringLiteral("cmdCancel")));
}

void tst_frmVLabel::runDialog(QString &label, const QString &proposal,
                              const std::function<void(frmVLabel &)> &act)
{
    // Order matters: the constructor remembers the label as it was, then setting the proposal
    // overwrites the label through the text box. In `closing()`, `oldVname` is therefore "before"
    // while the label already reads "/media/stick".
    frmVLabel dialog(label);
    dialog.txtText1->setText(proposal);
    // Queued now, run by the event loop that `exec()` starts. The captured references stay valid
    // because `exec()` blocks until the dialog closes, so `act` must close it or the test hangs.
    QTimer::singleShot(0, &dialog, [&] {
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!MousePointer::isBusy());
        act(dialog);
    });
    dialog.exec();
}

void tst_frmVLabel::closing_data()
{
    QTest::addColumn<QString>("keys"); // typed over the proposal; empty: left as it is
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QString>("how"); // OK, Enter, Cancel, Esc
    QTest::addColumn<QString>("label");

    // Has to equal the proposal that `closing()` passes to `runDialog()`, as the unchanged rows
    // expect it back.
    const QString proposal = QStringLiteral("/media/stick");
    QTest::newRow("OK unchanged") << "" << false << "OK" << proposal;
    QTest::newRow("Enter unchanged") << "" << false << "Enter" << proposal;
    QTest::newRow("cleared, OK") << "" << true << "OK"
                                 << "";
    QTest::newRow("typed, OK") << "DISK1" << true << "OK"
                               << "DISK1";
    // The comparison is exact, so blanks at either end must survive.
    QTest::newRow("blanks kept") << "  DISK1 " << true << "Enter"
                                 << "  DISK1 ";
    // Typing makes the label "/media/stickXYZ" first; Cancel then has to bring back "before".
    QTest::newRow("edited, Cancel") << "XYZ" << false << "Cancel"
                                    << "before";
    QTest::newRow("edited, Esc") << "XYZ" << true << "Esc"
                                 << "before";
}

void tst_frmVLabel::closing()
{
    QFETCH(QString, keys);
    QFETCH(bool, clear);
    QFETCH(QString, how);
    QString label = QStringLiteral("before");
    runDialog(label, QStringLiteral("/media/stick"), [&](frmVLabel &dialog) {
        if (clear)
            dialog.txtText1->clear();
        else
            dialog.txtText1->end(false);
        // After `end(false)` the cursor stands at the end with nothing selected, so the keys are
        // appended instead of replacing a selection.
        QTest::keyClicks(dialog.txtText1, keys);
        if (how == QLatin1String("OK"))
            QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("cmdOK")),
                              Qt::LeftButton);
        else if (how == QLatin1String("Cancel"))
            QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("cmdCancel")),
                              Qt::LeftButton);
        else
            QTest::keyClick(dialog.txtText1,
                            how == QLatin1String("Esc") ? Qt::Key_Escape : Qt::Key_Return);
    });
    // Compares with the "label" column, which is not fetched because the local `label` is the
    // string the dialog writes to.
    QTEST(label, "label");
    // Both ways out leave the busy pointer: the scan starts at once.
    QVERIFY(MousePointer::isBusy());
}

// Whatever puts text into the box, the label follows it on every change.
void tst_frmVLabel::typingChangesTheLabelAtOnce()
{
    QString label;
    frmVLabel dialog(label);
    // Set by code, before the dialog is shown: the label must follow this as well as real typing.
    dialog.txtText1->setText(QStringLiteral("/home"));
    QCOMPARE(label, QStringLiteral("/home"));
    dialog.show();
    dialog.txtText1->setFocus();
    dialog.txtText1->end(false);
    QTest::keyClicks(dialog.txtText1, QStringLiteral("/x"));
    QCOMPARE(label, QStringLiteral("/home/x"));
    QTest::keyClick(dialog.txtText1, Qt::Key_Backspace);
    QCOMPARE(label, QStringLiteral("/home/"));
    // The edits above leave the remembered value at what it was on construction, here empty.
    QCOMPARE(dialog.oldVname, QString());
}

// The dialog has no icon: neither its owner's nor the program's stands in for one.
void tst_frmVLabel::noIcon()
{
    // Qt falls back to the application's icon for a window without one. With icons set here and on
    // the owner, an inherited one would show up in the pixels below.
    QApplication::setWindowIcon(WindowLook::programIcon());
    QWidget owner;
    owner.setWindowIcon(WindowLook::programIcon());
    QVERIFY(!owner.windowIcon().isNull());
    QString label;
    frmVLabel dialog(label, &owner);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Both the widget's icon and the one on the native window are looked at; the latter exists
    // only once the dialog has been shown.
    for (const QIcon &icon : {dialog.windowIcon(), dialog.windowHandle()->icon()}) {
        for (const int size : {16, 32}) {
            // An icon with no pixmap gives an empty image and passes, as does one that is
            // transparent throughout.
            const QImage shown = icon.pixmap(size, size).toImage();
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    QVERIFY2(qAlpha(shown.pixel(x, y)) == 0,
                             qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
        }
    }
    // The application icon is process-wide, so it is cleared again.
    QApplication::setWindowIcon(QIcon());
}

QTEST_MAIN(tst_frmVLabel)
#include "tst_frmvlabel.moc"
