#include "ui/DialogPrompts.h"

#include "ui/MousePointer.h"
#include "ui/WindowLook.h"
#include "ui/frmVLabel.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>

namespace {
// Qt's own dialog gives the name column all the width it starts with, so in the Japanese face
// the size, kind and date columns show only their first letters. They take what their texts
// need; the name has the rest.
void fitFileColumns(QFileDialog &dialog)
{
    auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!details)
        return;
    QHeaderView *header = details->header();
    if (header->count() < 2)
        return;
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    dialog.resize(dialog.size().expandedTo(QSize(760, 440)));
}

// The filters as the dialog takes them: each is shown in the command's words, and the
// patterns it matches follow in a bracket of their own that the dialog does not show, so that
// "*.*" lists every file as it means to; taken as it stands it would leave out every name
// without a dot.
QStringList dialogFilters(const QStringList &filters)
{
    QStringList shown;
    for (const QString &filter : filters) {
        const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
        if (open < 0 || !filter.endsWith(QLatin1Char(')'))) {
            shown << filter;
            continue;
        }
        QStringList patterns = filter.mid(open + 1, filter.size() - open - 2)
                                   .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString &pattern : patterns) {
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        shown << filter + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return shown;
}

QString askForFile(QWidget &owner, const FileDialogSetup &setup, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(&owner);
    dialog.setObjectName(QStringLiteral("dlgCommonDialog1"));
    dialog.setAcceptMode(mode);
    // The open dialog does not insist that the file exists, and the save dialog asks
    // nothing about one that does: the commands decide both.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = dialogFilters(setup.filters);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters.first());
    dialog.setDefaultSuffix(setup.defaultSuffix);
    if (!setup.folder.isEmpty())
        dialog.setDirectory(setup.folder);
    dialog.selectFile(setup.fileName);
    fitFileColumns(dialog);
    const MousePointer::NormalWhileAsking normal;
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}
} // namespace

QString DialogPrompts::saveFile(const FileDialogSetup &setup)
{
    return askForFile(m_owner, setup, QFileDialog::AcceptSave);
}

QString DialogPrompts::openFile(const FileDialogSetup &setup)
{
    return askForFile(m_owner, setup, QFileDialog::AcceptOpen);
}

void DialogPrompts::volumeLabel(QString &label, const QString &before)
{
    // As the dialog is used: loaded over the label it finds, then given the proposal,
    // which through its change rule is the label at once.
    const QString proposal = label;
    label = before;
    frmVLabel dialog(label, &m_owner);
    dialog.txtText1->setText(proposal);
    dialog.exec();
}

bool DialogPrompts::confirm(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, WindowLook::displayText(text),
                    QMessageBox::Ok | QMessageBox::Cancel, &m_owner);
    box.setObjectName(QStringLiteral("confirm"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    const MousePointer::NormalWhileAsking normal;
    return box.exec() == QMessageBox::Ok;
}

void DialogPrompts::error(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, WindowLook::displayText(text), QMessageBox::Ok,
                    &m_owner);
    box.setObjectName(QStringLiteral("error"));
    const MousePointer::NormalWhileAsking normal;
    box.exec();
}
