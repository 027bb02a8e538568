#include "ui/FolderListBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <cerrno>
#include <dirent.h>

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndent = 8;      // pixels per level
constexpr int kMostIndents = 6; // deeper lines keep this indent, so names stay readable

// Indents each line by its depth below the root.
class IndentDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem shifted(option);
        shifted.rect.setLeft(option.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += indent(index);
        return size;
    }

private:
    static int indent(const QModelIndex &index)
    {
        return std::min(index.data(kLevelRole).toInt(), kMostIndents) * kIndent;
    }
};

// Whether the folder can be listed, and if not, whether it is simply not there.
FolderListBox::Opened probe(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir) {
        ::closedir(dir);
        return FolderListBox::Opened::Done;
    }
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case EIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
    case ENOTCONN:
    case ESTALE:
        return FolderListBox::Opened::NotReady;
    default:
        return FolderListBox::Opened::Failed;
    }
}
} // namespace

FolderListBox::FolderListBox(QWidget *parent) : QListWidget(parent)
{
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemDoubleClicked, this, &FolderListBox::openItem);
}

FolderListBox::Opened FolderListBox::setPath(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const Opened opened = probe(clean);
    if (opened != Opened::Done)
        return opened;
    const bool changed = clean != m_path;
    m_path = clean;
    refresh();
    if (changed)
        Q_EMIT pathChanged();
    return Opened::Done;
}

void FolderListBox::refresh()
{
    const QStringList subfolders =
        QDir(m_path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                               QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    fill(subfolders);
}

void FolderListBox::fill(const QStringList &subfolders)
{
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // The ancestors, the root first; the current folder is the last of them.
    QStringList chain;
    for (QDir d(m_path);;) {
        chain.prepend(d.absolutePath());
        if (d.isRoot() || !d.cdUp())
            break;
    }
    int level = 0;
    QListWidgetItem *current = nullptr;
    for (const QString &folder : chain) {
        const QString name = level == 0 ? QDir::toNativeSeparators(folder) : QDir(folder).dirName();
        auto *item = new QListWidgetItem(open, name, this);
        item->setData(kPathRole, folder);
        item->setData(kLevelRole, level++);
        current = item;
    }
    const QString base = m_path.endsWith(QLatin1Char('/')) ? m_path : m_path + QLatin1Char('/');
    for (const QString &name : subfolders) {
        auto *item = new QListWidgetItem(closed, name, this);
        item->setData(kPathRole, base + name);
        item->setData(kLevelRole, level);
    }
    setCurrentItem(current);
    // The parent line at the top: where the folder is, and as many subfolders as fit.
    const int at = row(current);
    scrollToItem(item(at > 0 ? at - 1 : at), QAbstractItemView::PositionAtTop);
}

void FolderListBox::openItem(QListWidgetItem *item)
{
    if (!item)
        return;
    if (setPath(item->data(kPathRole).toString()) != Opened::Done)
        QApplication::beep();
}

void FolderListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openItem(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}
