/*
 * Opens the real save dialog through AskSaveFile and checks which filters it offers and which
 * files each one lists. That call does not return while the dialog is up, so the checks are
 * planted beforehand: a timer from whenDialogIsUp finds the dialog, runs the given look, and
 * cancels. The comparisons come after the call returns, on lists the look filled.
 */
#include "common/TestTree.h"

#include "base/Options.h"
#include "commands/FileChoice.h"
#include "ui/DialogPrompts.h"
#include "ui/WindowLook.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <functional>

using TestTree::Tree;

namespace {

// Runs `look` on the file dialog once it is up, then cancels it.
void whenDialogIsUp(const std::function<void(QFileDialog &)> &look)
{
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(10);
    // Captured by copy: the function object passed in is a temporary, gone before the first
    // timeout.
    QObject::connect(poll, &QTimer::timeout, poll, [look, poll] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the look runs, because the look waits in a nested event loop where
        // further timeouts would start it again.
        poll->stop();
        poll->deleteLater();
        look(*dialog);
        dialog->reject();
    });
    poll->start();
}

// The names the dialog lists in its folder, once it has read them.
QStringList listed(QFileDialog &dialog, qsizetype expected)
{
    auto *view = dialog.findChild<QListView *>(QStringLiteral("listView"));
    QStringList names;
    // At most 200 turns of 10 ms. If the count never fits, the last names read are returned, so
    // the caller's comparison shows them. An expected count of 0 returns at once, without reading.
    for (int turn = 0; turn < 200 && names.size() != expected; ++turn) {
        QTest::qWait(10);
        names.clear();
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
            names << model->index(row, 0, view->rootIndex()).data().toString();
    }
    names.sort();
    return names;
}

} // namespace

class tst_DialogPrompts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void saveDialogFilters();
};

void tst_DialogPrompts::initTestCase()
{
    WindowLook::applyProgramFont();
}

// The save dialog offers its filters in the command's words; "(*.*)" lists every file, a name
// without a dot too, and the first filter only what it names.
void tst_DialogPrompts::saveDialogFilters()
{
    Tree tree;
    tree.file(QStringLiteral("README"));
    tree.file(QStringLiteral("a.txt"));
    tree.file(QStringLiteral("list.csv"));
    QWidget owner;
    DialogPrompts prompts(owner);
    Options options;
    options.csv = true;
    QStringList shown, first, all;
    whenDialogIsUp([&](QFileDialog &dialog) {
        auto *kinds = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; i < kinds->count(); ++i)
            shown << kinds->itemText(i);
        first = listed(dialog, 1);
        // With fewer than two filters, value(1) gives an empty string rather than reading out of
        // range.
        dialog.selectNameFilter(dialog.nameFilters().value(1));
        all = listed(dialog, 3);
    });
    QByteArray output;
    QVERIFY(!AskSaveFile(prompts, options, output, tree.path(QStringLiteral("R060305")),
                         QStringLiteral(".csv")));
    QCOMPARE(shown, (QStringList{QStringLiteral("CSV ファイル (*.csv)"),
                                 QStringLiteral("すべてのファイル (*.*)")}));
    QCOMPARE(first, QStringList{QStringLiteral("list.csv")});
    QCOMPARE(all, (QStringList{QStringLiteral("README"), QStringLiteral("a.txt"),
                               QStringLiteral("list.csv")}));
}

QTEST_MAIN(tst_DialogPrompts)
#include "tst_dialogprompts.moc"
