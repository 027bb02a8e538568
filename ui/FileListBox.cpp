#include "ui/FileListBox.h"

#include <QDir>

FileListBox::FileListBox(QWidget *parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void FileListBox::setPath(const QString &folder)
{
    m_path = folder;
    clear();
    addItems(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System,
                                    QDir::Name | QDir::IgnoreCase | QDir::LocaleAware));
}
