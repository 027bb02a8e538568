/*
 * Each setPath replaces the rows with the names ListedNames gives for that folder.
 */
#include "ui/FileListBox.h"

#include "base/NameText.h"
#include "ui/FolderListBox.h"

FileListBox::FileListBox(QWidget *parent) : QListWidget(parent)
{
    // Qt measures one row for all, which keeps long lists quick to lay out.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void FileListBox::setPath(const QByteArray &folder)
{
    m_path = folder;
    clear();
    for (const QByteArray &name : ListedNames(folder, false))
        addItem(NameText::fromBytes(name));
}
