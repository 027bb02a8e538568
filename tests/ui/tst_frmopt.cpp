/*
 * Drives the options dialog through its real widgets and checks what it shows, what it writes to
 * the SharedState it was given and what lands in the settings file. The home and configuration
 * folders point at temporary ones before the first settings object exists, and the store is
 * deleted before each test row. A typical test fills a SharedState, builds a frmOPT on it, finds
 * controls by object name, acts on them and presses OK or Cancel. It then compares the state in
 * memory with the keys read straight from the file.
 */
#include "base/SharedState.h"
#include "common/Immutable.h"
#include "ui/WindowLook.h"
#include "ui/frmOPT.h"
#include "ui/xNum.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Keys = QMap<QString, QString>;

// The keys of the store file's [option] group as they stand in the file.
Keys storedKeys(const QString &path)
{
    // The file is parsed here by hand so that checks see its literal text, such as "True" against
    // "true", and not a settings object's reading of it. A file that cannot be opened gives an
    // empty map, so a missing store and a store without keys look alike to callers.
    Keys keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    // Splitting at the line feed and trimming also removes a carriage return, so both line endings
    // give the same keys.
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Every header sets the flag afresh, so the keys of a group that follows [option] are
            // left out.
            inGroup = line == QLatin1String("[option]");
        } else if (inGroup && line.contains(QLatin1Char('='))) {
            // Only the first equals sign separates: "Nest=3" has it at index 4, giving key "Nest"
            // and value "3", and a later one would stay in the value. A key that occurs twice
            // keeps its last value.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            keys.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    return keys;
}

// Answers the next message box with OK and keeps its text.
void answerMessageBox(QString *text)
{
    // Call this before the click that raises the box: a modal box holds that click until it is
    // closed, so the answer has to come from a timer running in the box's own event loop. The
    // string must outlive the wait, because the timer writes to it.
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [text, poll] {
        // With no modal widget, or one that is not a message box, the cast gives null and the
        // timer tries again 10 ms later.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *text = box->text();
            // The timer stops before the click so that it answers one box only. It is running its
            // own timeout signal here, so it is released with deleteLater and not deleted on the
            // spot.
            poll->stop();
            poll->deleteLater();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll->start();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. The temporary folders and the
// write counter are shared by all tests; dialogs and states are built anew in each one.
class tst_frmOPT : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    // Qt Test pairs a slot with its table by name: the slot runs once for each row its "_data"
    // partner adds, with init() before every row.
    void controls_data();
    void controls();
    void tabOrder();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void numberFieldsShowTheirNumbers();
    void boxRulesAndStoredChoice_data();
    void boxRulesAndStoredChoice();
    void okStoresEveryKey();
    void numbersOutsideTheirRange();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void pattern_data();
    void pattern();
    void unwritableStore_data();
    void unwritableStore();

private:
    // Has to name the very file the dialog saves to, since the tests read, plant and delete it
    // directly.
    QString storePath() const { return m_config.path() + QStringLiteral("/Kolvex/Kolvex.ini"); }
    void writeStoreText(const QByteArray &text);
    static void openAndConfirm(SharedState &state);

    // Both folders are deleted with their contents when the test object goes, so they must be
    // members and not locals of initTestCase().
    QTemporaryDir m_home;
    QTemporaryDir m_config;
    // Counts the calls of writeStoreText() over the whole run, to give each written file a time of
    // its own.
    int m_writes = 0;
};

void tst_frmOPT::initTestCase()
{
    // An invalid temporary folder has an empty path, which would put the store directly under the
    // root. A failure here keeps the tests from running at all.
    QVERIFY(m_home.isValid());
    QVERIFY(m_config.isValid());
    // The store's place is fixed by the first settings object of the process.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // On Unix this variable takes precedence over ".config" in the home folder, so it decides
    // where the store lies; storePath() builds on the same folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // Set before any dialog is built, because the layout tests measure texts and control heights.
    WindowLook::applyProgramFont();
}

void tst_frmOPT::init()
{
    // Makes the existence of the file meaningful: after this, a store is there only if the test
    // planted it or the dialog wrote it. The result is ignored because there is often nothing to
    // remove.
    QFile::remove(storePath());
}

// A store file of exactly this text. Its time moves on every write so the settings cache never
// takes it for the file it read before.
void tst_frmOPT::writeStoreText(const QByteArray &text)
{
    QVERIFY(QDir().mkpath(m_config.path() + QStringLiteral("/Kolvex")));
    QFile f(storePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Closed before the time is set, since a write flushed later would move the modification time
    // back to the clock's.
    f.close();
    struct timespec times[2];
    // The first write gets second 1000000001, the next 1000000002, and so on. Two writes in quick
    // succession could share a time if it came from the clock.
    times[0].tv_sec = 1000000000 + ++m_writes;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(storePath()).constData(), times, 0) == 0);
}

void tst_frmOPT::openAndConfirm(SharedState &state)
{
    // The dialog is never shown: click() works on a hidden button too, and the result is set all
    // the same. It is destroyed on return, so the state can then be given to another dialog.
    frmOPT dialog(state);
    dialog.findChild<QPushButton *>(QStringLiteral("cmdOK1"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void tst_frmOPT::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("place");

    // The name serves twice, as the title of the row and as the object name that controls() looks
    // up. The rectangle is in the dialog's coordinates.
    auto row = [](const char *name, const QString &text, int x, int y, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << text << QRect(x, y, w, h);
    };
    row("chkCheck0", QStringLiteral("スプラッシュ画面を表示"), 24, 8, 153, 23);
    row("chkCheck1", QStringLiteral("ページ毎にタイトルを挿入"), 24, 35, 153, 23);
    row("chkCheck2", QStringLiteral("１ページだけタイトル表示"), 24, 63, 153, 17);
    row("chkCheck4", QStringLiteral("ボリュームラベルが設定されていない時ラベルの入力確認をする."),
        24, 88, 225, 33);
    row("chkCheck5", QStringLiteral("フォルダのみの時非表示"), 224, 8, 153, 23);
    row("chkCheck3", QStringLiteral("CSV形式で、ファイル保存"), 224, 36, 153, 17);
    row("xNum1", QStringLiteral("ページ行数"), 24, 152, 145, 17);
    row("lblLabel1", QStringLiteral("( ５１行 ～ ６９行 )"), 192, 160, 105, 13);
    row("xNum2", QStringLiteral("検索階層"), 24, 176, 145, 17);
    row("lblLabel2", QStringLiteral("( １ ～ ８ )"), 192, 180, 61, 13);
    row("Label1", QStringLiteral("*"), 12, 208, 6, 12);
    row("lblLabel3", QStringLiteral("フィルタ"), 24, 208, 41, 13);
    row("txtText1", QStringLiteral("*.*"), 76, 204, 89, 21);
    row("cmdOK1", QStringLiteral("OK"), 216, 204, 73, 23);
    row("cmdCancel1", QStringLiteral("キャンセル"), 312, 204, 73, 23);
}

void tst_frmOPT::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, place);

    SharedState state;
    // The txtText1 row expects this text, so the state must hold it before the dialog is built.
    state.FilePattern = QStringLiteral("*.*");
    frmOPT dialog(state);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("オプション設定"));
    QCOMPARE(dialog.size(), QSize(396, 233));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    // The hint is a mask of the minimize and maximize bits, so a zero result means that neither
    // button is there.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint));

    auto *widget = dialog.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // The place as laid out; a text that needs more room here widens its control. The
    // numeric fields take the height their numbers need (numberFieldsShowTheirNumbers) and the
    // range beside each is centred on it.
    const QString field = name == QLatin1String("lblLabel1")   ? QStringLiteral("xNum1")
                          : name == QLatin1String("lblLabel2") ? QStringLiteral("xNum2")
                                                               : QString();
    // Width is a lower bound for every control; the branches then decide how strictly position and
    // height are held.
    QVERIFY(widget->width() >= place.width());
    if (qobject_cast<xNum *>(widget)) {
        QCOMPARE(widget->x(), place.x());
        // A field may grow upwards as well as downwards from its place, so xNum1, laid out at y
        // 152 and 17 high, may start higher but not lower.
        QVERIFY(widget->y() <= place.y());
        QVERIFY(widget->height() >= place.height());
    } else if (!field.isEmpty()) {
        const QRect beside = dialog.findChild<QWidget *>(field)->geometry();
        QCOMPARE(widget->x(), place.x());
        QCOMPARE(widget->geometry().center().y(), beside.center().y());
        QVERIFY(widget->height() >= place.height());
    } else if (name == QLatin1String("chkCheck4")) {
        // Its long text wraps onto two lines within its width.
        QCOMPARE(widget->pos(), place.topLeft());
        QCOMPARE(widget->width(), place.width());
        QVERIFY(widget->height() >= place.height());
        QVERIFY(widget->heightForWidth(widget->width()) <= widget->height());
        // Less than three line heights means at most two lines of text.
        QVERIFY(widget->heightForWidth(widget->width()) < 3 * widget->fontMetrics().height());
        // At its laid-out size the box ends at 88 + 33 - 1 = 120, so it can grow by 15 pixels
        // before this fails.
        QVERIFY(widget->geometry().bottom() < 136); // above the separator
    } else {
        QCOMPARE(widget->pos(), place.topLeft());
        QCOMPARE(widget->height(), place.height());
    }
    // chkCheck4 is left out because its text is meant to wrap, so its preferred width says nothing
    // about whether it fits.
    if (name != QLatin1String("chkCheck4") &&
        (qobject_cast<QCheckBox *>(widget) || qobject_cast<QLabel *>(widget))) {
        QVERIFY2(
            widget->sizeHint().width() <= widget->width(),
            qPrintable(QStringLiteral("%1 needs %2").arg(name).arg(widget->sizeHint().width())));
    }
    // QAbstractButton covers both check boxes and push buttons. A control of none of these kinds
    // leaves the text empty and fails the comparison, as every row expects some text.
    QString shown;
    if (auto *box = qobject_cast<QAbstractButton *>(widget))
        shown = box->text();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        shown = edit->text();
    else if (auto *number = qobject_cast<xNum *>(widget))
        shown = number->Caption();
    QCOMPARE(shown, text);

    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("cmdOK1"));
    QVERIFY(ok->isDefault());
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("cmdCancel1"))->isDefault());
    auto *pages = dialog.findChild<xNum *>(QStringLiteral("xNum1"));
    auto *depth = dialog.findChild<xNum *>(QStringLiteral("xNum2"));
    // These limits are the ones the range labels spell out in full-width digits, so a change to
    // one needs a change to the other.
    QCOMPARE(pages->MinValue(), 51);
    QCOMPARE(pages->MaxValue(), 69);
    QCOMPARE(depth->MinValue(), 1);
    QCOMPARE(depth->MaxValue(), 8);
}

void tst_frmOPT::tabOrder()
{
    SharedState state;
    frmOPT dialog(state);
    dialog.show();
    // QApplication::focusWidget() is null while no window of the program is active, so the keys
    // below would have no target.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<QWidget *>(QStringLiteral("chkCheck0"))->setFocus();

    // The numeric fields take the focus in their spin boxes.
    auto focused = [&dialog]() {
        // Climbs from the focused widget to the nearest one with a name, so an unnamed spin box
        // inside xNum1 is reported as "xNum1". The answer is empty when nothing has the focus or
        // the climb reaches the dialog.
        for (QWidget *w = QApplication::focusWidget(); w && w != &dialog; w = w->parentWidget()) {
            if (!w->objectName().isEmpty())
                return w->objectName();
        }
        return QString();
    };
    // The walk starts on chkCheck0, which therefore comes last: eleven Tabs over eleven controls
    // must end where they began, which proves the chain is closed.
    const QStringList expected = {
        QStringLiteral("chkCheck1"),  QStringLiteral("chkCheck2"), QStringLiteral("chkCheck4"),
        QStringLiteral("chkCheck5"),  QStringLiteral("chkCheck3"), QStringLiteral("xNum1"),
        QStringLiteral("xNum2"),      QStringLiteral("txtText1"),  QStringLiteral("cmdOK1"),
        QStringLiteral("cmdCancel1"), QStringLiteral("chkCheck0")};
    QStringList order;
    for (qsizetype k = 0; k < expected.size(); ++k) {
        // Each key goes to the widget that has the focus now, since the previous Tab moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << focused();
    }
    QCOMPARE(order, expected);
}

void tst_frmOPT::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK, Return") << "cmdOK1" << int(Qt::Key_Return) << true;
    QTest::newRow("OK, keypad Enter") << "cmdOK1" << int(Qt::Key_Enter) << true;
    QTest::newRow("キャンセル, Return") << "cmdCancel1" << int(Qt::Key_Return) << false;
    QTest::newRow("キャンセル, keypad Enter") << "cmdCancel1" << int(Qt::Key_Enter) << false;
    // Elsewhere Enter is the default button's.
    QTest::newRow("check box, Return") << "chkCheck0" << int(Qt::Key_Return) << true;
    QTest::newRow("numeric field, Return") << "xNum2" << int(Qt::Key_Return) << true;
}

// Enter presses the button that has the focus; only elsewhere is it OK.
void tst_frmOPT::enterPressesFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, confirmed);

    SharedState state;
    state.FilePattern = QStringLiteral("*.*");
    // The starting values differ from the edits below, 8 against 3 and "*.*" against "*.txt", so
    // the state shows whether the edits were taken over.
    state.options.Nest = 8;
    frmOPT dialog(state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<xNum *>(QStringLiteral("xNum2"))->spinBox()->setValue(3);
    dialog.findChild<QLineEdit *>(QStringLiteral("txtText1"))->setText(QStringLiteral("*.txt"));
    // The focus is set after the edits and just before the key, because it alone decides which
    // button Enter presses.
    dialog.findChild<QWidget *>(focus)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(confirmed ? QDialog::Accepted : QDialog::Rejected));
    // init() removed the store, so a file here can only come from OK. After Cancel storedKeys()
    // finds none, and the missing key reads as an empty string.
    QCOMPARE(QFileInfo::exists(storePath()), confirmed);
    QCOMPARE(storedKeys(storePath()).value(QStringLiteral("Nest")),
             confirmed ? QStringLiteral("3") : QString());
    QCOMPARE(state.options.Nest, qint16(confirmed ? 3 : 8));
    QCOMPARE(state.FilePattern, confirmed ? QStringLiteral("*.txt") : QStringLiteral("*.*"));
}

// The numbers are shown whole, in fields that start at one x below each other.
void tst_frmOPT::numberFieldsShowTheirNumbers()
{
    SharedState state;
    frmOPT dialog(state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *pages = dialog.findChild<xNum *>(QStringLiteral("xNum1"));
    auto *depth = dialog.findChild<xNum *>(QStringLiteral("xNum2"));
    // Starts as a null rectangle, which intersects nothing, so the first field passes the overlap
    // check.
    QRect previous;
    for (xNum *field : {pages, depth}) {
        QSpinBox *spin = field->spinBox();
        const int frame = spin->style()->pixelMetric(QStyle::PM_SpinBoxFrameWidth, nullptr, spin);
        // A line of digits needs the font's height plus the frame above and below it.
        QVERIFY2(spin->height() >= spin->fontMetrics().height() + 2 * frame,
                 qPrintable(QStringLiteral("%1: %2 high for a line of %3")
                                .arg(field->objectName())
                                .arg(spin->height())
                                .arg(spin->fontMetrics().height())));
        QVERIFY(spin->height() >= spin->sizeHint().height());
        // Whole inside its field, the field between the separator and the filter.
        QVERIFY(field->rect().contains(spin->geometry()));
        // The separator lies at y 136, and 204 is the top of the filter's text field.
        QVERIFY(field->geometry().top() > 136);
        QVERIFY(field->geometry().bottom() < 204);
        QVERIFY(!field->geometry().intersects(previous));
        previous = field->geometry();
    }
    // Each spin box has a position relative to its own field, so both are mapped to the dialog
    // before they are compared.
    const int pagesX = pages->spinBox()->mapTo(&dialog, QPoint()).x();
    const int depthX = depth->spinBox()->mapTo(&dialog, QPoint()).x();
    QCOMPARE(pagesX, depthX);
    QCOMPARE(pages->spinBox()->width(), depth->spinBox()->width());
    // The longer caption is not cut to make room.
    for (xNum *field : {pages, depth}) {
        auto *caption = field->findChild<QLabel *>();
        QVERIFY(caption->sizeHint().width() <= caption->width());
        // right() is the last pixel of the caption itself, so a strict comparison is enough to
        // rule out overlap.
        QVERIFY(caption->geometry().right() < field->spinBox()->geometry().left());
    }
}

// What the three boxes show after loading and after one action of the person, and what OK
// then stores for the three settings they edit.
void tst_frmOPT::boxRulesAndStoredChoice_data()
{
    // "boxes" and "stored" run in opposite orders: A O C against csv, oneTitle, allTitle. So "-xx"
    // with "TFF" means that O is shown checked together with C, yet oneTitle is stored as False.
    QTest::addColumn<bool>("csv");
    QTest::addColumn<bool>("oneTitle");
    QTest::addColumn<bool>("allTitle");
    QTest::addColumn<QString>("click");  // the box the person clicks: A, O, C, or none
    QTest::addColumn<QString>("boxes");  // A O C as shown afterwards, "x" checked, "-" not
    QTest::addColumn<QString>("stored"); // csv oneTitle allTitle after OK

    // Loading, from every combination of the three settings.
    QTest::newRow("load none") << false << false << false << ""
                               << "---"
                               << "FFF";
    QTest::newRow("load all") << false << false << true << ""
                              << "x--"
                              << "FFT";
    QTest::newRow("load one") << false << true << false << ""
                              << "-x-"
                              << "FTF";
    // With both title settings on, oneTitle wins and allTitle is dropped on OK.
    QTest::newRow("load one all") << false << true << true << ""
                                  << "-x-"
                                  << "FTF";
    QTest::newRow("load csv") << true << false << false << ""
                              << "-xx"
                              << "TFF";
    QTest::newRow("load csv all") << true << false << true << ""
                                  << "-xx"
                                  << "TFF";
    QTest::newRow("load csv one") << true << true << false << ""
                                  << "-xx"
                                  << "TFF";
    // csv outranks both title settings: with all three on, only csv is stored as True.
    QTest::newRow("load csv one all") << true << true << true << ""
                                      << "-xx"
                                      << "TFF";

    // The person's six actions.
    QTest::newRow("checks A from one") << false << true << false << "A"
                                       << "x--"
                                       << "FFT";
    // Checking A clears O and C together, so the csv choice is given up.
    QTest::newRow("checks A from csv") << true << false << false << "A"
                                       << "x--"
                                       << "FFT";
    // Unchecking A switches to O and does not leave all three clear. After any of these clicks
    // exactly one of the three settings is stored as True; only "load none" ends with none.
    QTest::newRow("unchecks A") << false << false << true << "A"
                                << "-x-"
                                << "FTF";
    QTest::newRow("checks O from all") << false << false << true << "O"
                                       << "-x-"
                                       << "FTF";
    QTest::newRow("checks O from none") << false << false << false << "O"
                                        << "-x-"
                                        << "FTF";
    QTest::newRow("unchecks O from one") << false << true << false << "O"
                                         << "x--"
                                         << "FFT";
    // C cannot stay without O: unchecking O drops C as well and falls back to A.
    QTest::newRow("unchecks O from csv") << true << false << false << "O"
                                         << "x--"
                                         << "FFT";
    QTest::newRow("checks C from all") << false << false << true << "C"
                                       << "-xx"
                                       << "TFF";
    QTest::newRow("checks C from none") << false << false << false << "C"
                                        << "-xx"
                                        << "TFF";
    // O was already checked along with C and stays so, which turns the stored choice from csv into
    // oneTitle.
    QTest::newRow("unchecks C") << true << false << false << "C"
                                << "-x-"
                                << "FTF";
}

void tst_frmOPT::boxRulesAndStoredChoice()
{
    QFETCH(bool, csv);
    QFETCH(bool, oneTitle);
    QFETCH(bool, allTitle);
    QFETCH(QString, click);
    QFETCH(QString, boxes);
    QFETCH(QString, stored);

    SharedState state;
    state.options.csv = csv;
    state.options.oneTitle = oneTitle;
    state.options.allTitle = allTitle;
    frmOPT dialog(state);
    // The letters of the table stand for these boxes: A is chkCheck1, O is chkCheck2 and C is
    // chkCheck3.
    auto *a = dialog.findChild<QCheckBox *>(QStringLiteral("chkCheck1"));
    auto *o = dialog.findChild<QCheckBox *>(QStringLiteral("chkCheck2"));
    auto *c = dialog.findChild<QCheckBox *>(QStringLiteral("chkCheck3"));
    // click() acts as the person would, toggling the box and sending clicked(), which setChecked()
    // does not send. An empty letter leaves the boxes as they were loaded.
    if (click == QLatin1String("A"))
        a->click();
    else if (click == QLatin1String("O"))
        o->click();
    else if (click == QLatin1String("C"))
        c->click();

    auto mark = [](QCheckBox *box) {
        return box->isChecked() ? QLatin1Char('x') : QLatin1Char('-');
    };
    QCOMPARE(QString() + mark(a) + mark(o) + mark(c), boxes);

    dialog.findChild<QPushButton *>(QStringLiteral("cmdOK1"))->click();
    const Keys keys = storedKeys(storePath());
    // Only the exact text "True" counts; "true", any other text or a missing key gives F.
    auto flag = [](const QString &text) { return text == QLatin1String("True") ? 'T' : 'F'; };
    QCOMPARE(QString() + QLatin1Char(flag(keys.value(QStringLiteral("csv")))) +
                 QLatin1Char(flag(keys.value(QStringLiteral("oneTitle")))) +
                 QLatin1Char(flag(keys.value(QStringLiteral("allTitle")))),
             stored);
    // The state must agree with the file, so the same expected text is used for both.
    QCOMPARE(QString() + QLatin1Char(state.options.csv ? 'T' : 'F') +
                 QLatin1Char(state.options.oneTitle ? 'T' : 'F') +
                 QLatin1Char(state.options.allTitle ? 'T' : 'F'),
             stored);
}

void tst_frmOPT::okStoresEveryKey()
{
    // A store with texts of its own and keys missing: OK writes all eight in the store's form.
    writeStoreText("[option]\nsplash=true\nNest=3\nother=kept\n");
    // The values set here differ from the planted file where it matters: splash is "true" in the
    // file and false in the state, and False is what must be stored.
    SharedState state;
    state.options.splash = false;
    state.options.label = false;
    state.options.Folder = false;
    state.options.PageLN = 55;
    state.options.Nest = 3;
    openAndConfirm(state);

    const Keys expected = {
        {QStringLiteral("splash"), QStringLiteral("False")},
        {QStringLiteral("allTitle"), QStringLiteral("False")},
        {QStringLiteral("oneTitle"), QStringLiteral("True")},
        {QStringLiteral("label"), QStringLiteral("False")},
        {QStringLiteral("csv"), QStringLiteral("False")},
        {QStringLiteral("PageLN"), QStringLiteral("55")},
        {QStringLiteral("Nest"), QStringLiteral("3")},
        {QStringLiteral("Folder"), QStringLiteral("False")},
        {QStringLiteral("other"), QStringLiteral("kept")},
    };
    // Whole maps are compared, so a missing or surplus key fails too. There are nine entries: the
    // eight settings and "other", which the dialog does not know and must leave alone.
    QCOMPARE(storedKeys(storePath()), expected);

    // Every box and field goes to its own key.
    frmOPT dialog(state);
    // These three settings are False after the first OK, so one click makes each True. The numbers
    // go to opposite ends of their ranges, 69 and 1.
    dialog.findChild<QCheckBox *>(QStringLiteral("chkCheck0"))->click();
    dialog.findChild<QCheckBox *>(QStringLiteral("chkCheck4"))->click();
    dialog.findChild<QCheckBox *>(QStringLiteral("chkCheck5"))->click();
    dialog.findChild<xNum *>(QStringLiteral("xNum1"))->spinBox()->setValue(69);
    dialog.findChild<xNum *>(QStringLiteral("xNum2"))->spinBox()->setValue(1);
    dialog.findChild<QPushButton *>(QStringLiteral("cmdOK1"))->click();
    const Keys after = storedKeys(storePath());
    QCOMPARE(after.value(QStringLiteral("splash")), QStringLiteral("True"));
    QCOMPARE(after.value(QStringLiteral("label")), QStringLiteral("True"));
    QCOMPARE(after.value(QStringLiteral("Folder")), QStringLiteral("True"));
    QCOMPARE(after.value(QStringLiteral("PageLN")), QStringLiteral("69"));
    QCOMPARE(after.value(QStringLiteral("Nest")), QStringLiteral("1"));
    QVERIFY(state.options.splash && state.options.label && state.options.Folder);
    QCOMPARE(state.options.PageLN, qint16(69));
    QCOMPARE(state.options.Nest, qint16(1));
}

void tst_frmOPT::numbersOutsideTheirRange()
{
    // Stored values the fields would not offer are shown as they are and kept on OK.
    SharedState state;
    state.options.PageLN = 100;
    state.options.Nest = 0;
    {
        // The inner block destroys this dialog before the next one is built on the same state.
        frmOPT dialog(state);
        auto *pages = dialog.findChild<xNum *>(QStringLiteral("xNum1"));
        auto *depth = dialog.findChild<xNum *>(QStringLiteral("xNum2"));
        QCOMPARE(pages->Value(), 100.0);
        QCOMPARE(pages->spinBox()->text(), QStringLiteral("100"));
        QCOMPARE(depth->Value(), 0.0);
        dialog.findChild<QPushButton *>(QStringLiteral("cmdOK1"))->click();
    }
    QCOMPARE(state.options.PageLN, qint16(100));
    QCOMPARE(state.options.Nest, qint16(0));
    QCOMPARE(storedKeys(storePath()).value(QStringLiteral("PageLN")), QStringLiteral("100"));

    // The person's first step brings each back into its range, and the range holds.
    frmOPT dialog(state);
    auto *pages = dialog.findChild<xNum *>(QStringLiteral("xNum1"));
    auto *depth = dialog.findChild<xNum *>(QStringLiteral("xNum2"));
    // One step down from 100 gives 69 and not 99: the value is brought to the nearest limit. In
    // the same way one step up from 0 gives 1.
    pages->spinBox()->stepDown();
    QCOMPARE(pages->Value(), 69.0);
    pages->spinBox()->stepUp();
    QCOMPARE(pages->Value(), 69.0);
    depth->spinBox()->stepUp();
    QCOMPARE(depth->Value(), 1.0);
    depth->spinBox()->stepDown();
    QCOMPARE(depth->Value(), 1.0);
    dialog.findChild<QPushButton *>(QStringLiteral("cmdOK1"))->click();
    QCOMPARE(state.options.PageLN, qint16(69));
    QCOMPARE(state.options.Nest, qint16(1));
}

void tst_frmOPT::cancelChangesNothing_data()
{
    QTest::addColumn<bool>("byKey"); // Esc instead of the button
    QTest::newRow("cmdCancel1") << false;
    QTest::newRow("Esc") << true;
}

void tst_frmOPT::cancelChangesNothing()
{
    QFETCH(bool, byKey);
    writeStoreText("[option]\ncsv=True\n");
    // The raw bytes are kept, not the parsed keys, so even a rewrite with the same settings in
    // another form or order would be noticed.
    const QByteArray before = [this] {
        QFile f(storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    SharedState state;
    state.FilePattern = QStringLiteral("*.txt");
    // A copy taken before the dialog exists, to compare with field by field after Cancel.
    const Options kept = state.options;
    frmOPT dialog(state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // chkCheck2 is not clicked because the box rules move it anyway. From oneTitle alone,
    // chkCheck1 gives "x--" and chkCheck3 then gives "-xx", so the dialog ends on a choice that
    // differs from the state.
    for (const char *name : {"chkCheck0", "chkCheck1", "chkCheck3", "chkCheck4", "chkCheck5"})
        dialog.findChild<QCheckBox *>(QLatin1String(name))->click();
    dialog.findChild<xNum *>(QStringLiteral("xNum1"))->spinBox()->setValue(51);
    dialog.findChild<xNum *>(QStringLiteral("xNum2"))->spinBox()->setValue(2);
    dialog.findChild<QLineEdit *>(QStringLiteral("txtText1"))->setText(QStringLiteral("*.doc"));
    // Esc is sent to the dialog itself, whose own key handling rejects it, so this way does not
    // pass through the button.
    if (byKey)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.findChild<QPushButton *>(QStringLiteral("cmdCancel1"))->click();

    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(state.FilePattern, QStringLiteral("*.txt"));
    QCOMPARE(state.options.splash, kept.splash);
    QCOMPARE(state.options.allTitle, kept.allTitle);
    QCOMPARE(state.options.oneTitle, kept.oneTitle);
    QCOMPARE(state.options.csv, kept.csv);
    QCOMPARE(state.options.label, kept.label);
    QCOMPARE(state.options.Folder, kept.Folder);
    QCOMPARE(state.options.PageLN, kept.PageLN);
    QCOMPARE(state.options.Nest, kept.Nest);
    QFile f(storePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void tst_frmOPT::pattern_data()
{
    // "typed" goes into the text field and "pattern" is what the state must hold after OK.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("as typed") << "*.txt"
                              << "*.txt";
    QTest::newRow("blanks around") << "   *.csv  "
                                   << "*.csv";
    QTest::newRow("blanks inside kept") << " a b*.txt "
                                        << "a b*.txt";
    // Only spaces are dropped, as on the command line: other white space may be in a name.
    QTest::newRow("ideographic blanks kept")
        << QStringLiteral("\u3000*.xlsx\u3000") << QStringLiteral("\u3000*.xlsx\u3000");
    // The outer spaces go and the tab, now first, stays. QString::trimmed() would fail this row
    // and the one above, since it takes tabs and ideographic spaces as well.
    QTest::newRow("tab kept, spaces dropped") << " \t*.txt "
                                              << "\t*.txt";
    // Nothing is left once the spaces are dropped, so this ends like the empty text, in "*.*".
    QTest::newRow("blanks only") << "    "
                                 << "*.*";
    QTest::newRow("empty") << ""
                           << "*.*";
}

void tst_frmOPT::pattern()
{
    QFETCH(QString, typed);
    QFETCH(QString, pattern);

    SharedState state;
    state.FilePattern = QStringLiteral("*.*");
    frmOPT dialog(state);
    auto *text = dialog.findChild<QLineEdit *>(QStringLiteral("txtText1"));
    QCOMPARE(text->text(), QStringLiteral("*.*"));
    text->setText(typed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(text, Qt::Key_Return); // Enter is OK
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(state.FilePattern, pattern);

    // The pattern is never stored: the next start has "*.*" again.
    QFile f(storePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray stored = f.readAll();
    // Every pattern in the table contains "*.", so this one search finds any of them, under
    // whatever key it might be stored.
    QVERIFY(!stored.contains("*."));
    // The store did not exist before OK, so it holds the eight settings and nothing else.
    QCOMPARE(storedKeys(storePath()).size(), 8);

    // Opened again, the dialog shows the pattern in force.
    frmOPT again(state);
    QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("txtText1"))->text(), pattern);
}

void tst_frmOPT::unwritableStore_data()
{
    QTest::addColumn<QString>("refusing"); // what stands in the way
    QTest::addColumn<QString>("reason");   // empty: the system's for EPERM
    QTest::newRow("file refuses") << "file"
                                  << "";
    QTest::newRow("folder refuses") << "folder"
                                    << "";
    // Never opened: reading it would hold the dialog forever.
    QTest::newRow("store is a FIFO") << "fifo"
                                     << "通常のファイルではありません。";
}

void tst_frmOPT::unwritableStore()
{
    QFETCH(QString, refusing);
    QFETCH(QString, reason);
    const QString folder = m_config.path() + QStringLiteral("/Kolvex");
    const bool fileExists = refusing != QLatin1String("folder");
    // Its path stays empty in the FIFO row, and then apply() is not called.
    Immutable guard;
    if (refusing == QLatin1String("file")) {
        // Written before the file is made immutable, as it could not be written afterwards.
        writeStoreText("[option]\nNest=8\n");
        guard.path = storePath();
    } else if (refusing == QLatin1String("folder")) {
        // With the folder gone and its parent immutable, the store's folder cannot be created
        // again.
        QDir(folder).removeRecursively();
        guard.path = m_config.path();
    } else {
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::mkfifo(QFile::encodeName(storePath()).constData(), 0600) == 0);
    }
    // The immutable flag also stops root, which permission bits would not, and makes writes fail
    // with EPERM. Setting it needs privileges and support from the file system, so the row is
    // skipped where either is lacking.
    if (!guard.path.isEmpty() && !guard.apply())
        QSKIP("chattr +i does not work on this file system");

    SharedState state;
    frmOPT dialog(state);
    dialog.findChild<xNum *>(QStringLiteral("xNum2"))->spinBox()->setValue(4);
    dialog.findChild<QLineEdit *>(QStringLiteral("txtText1"))->setText(QStringLiteral("*.log"));
    QString message;
    answerMessageBox(&message);
    dialog.findChild<QPushButton *>(QStringLiteral("cmdOK1"))->click();

    // The person is told which file and the system's reason; the values hold for this run.
    QVERIFY2(message.contains(QStringLiteral("設定を保存できませんでした。")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(storePath())), qPrintable(message));
    const QString why = reason.isEmpty() ? qt_error_string(EPERM) : reason;
    QVERIFY2(message.contains(why), qPrintable(message));
    // The dialog closes as accepted although nothing was saved, so a failed save does not lose
    // what was entered.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(state.options.Nest, qint16(4));
    QCOMPARE(state.FilePattern, QStringLiteral("*.log"));
    // Immutable files can still be read: the store keeps its 8 while the state already has 4.
    if (refusing == QLatin1String("file"))
        QCOMPARE(storedKeys(storePath()).value(QStringLiteral("Nest")), QStringLiteral("8"));
    else if (refusing == QLatin1String("fifo"))
        QVERIFY(!QFileInfo(storePath()).isFile());
    // Nothing may have been created in the attempt. The file and FIFO rows have this folder from
    // the start, so the check is not for them.
    if (!fileExists)
        QVERIFY(!QFileInfo::exists(folder));
    // Removing the FIFO only takes its name away and does not open it, so this cannot block.
    if (refusing == QLatin1String("fifo"))
        QFile::remove(storePath());
}

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_frmOPT)
#include "tst_frmopt.moc"
