/*
 * Reads folders with POSIX calls and shows them as an indented list that can be walked by mouse or
 * keyboard. A chosen line reaches openItem, which hands the line's stored path to setPath. That
 * makes the path absolute, probes it, and only on success replaces m_path and has refresh rebuild
 * the lines through ListedNames and fill. Each line carries its full path and its depth in two
 * item roles: the delegate indents by the depth, and navigation goes by the path, not by the text
 * shown.
 */
#include "ui/FolderListBox.h"

#include "base/NameText.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
        // Only the left edge moves; the right edge stays, so the line gets narrower instead of
        // running out of its row.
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
        // Depth 3 gives 24 pixels; depth 9 is cut to 6 and gives 48. A line without the role
        // counts as depth 0.
        return std::min(index.data(kLevelRole).toInt(), kMostIndents) * kIndent;
    }
};

// Whether the folder can be listed, and if not, whether it is simply not there.
FolderListBox::Opened probe(const QByteArray &folder)
{
    // Really opening the folder also tests the right to read it, which a plain stat would not.
    DIR *dir = ::opendir(folder.constData());
    if (dir) {
        ::closedir(dir);
        return FolderListBox::Opened::Done;
    }
    // errno is still the one opendir set, as nothing else is called on this path. What is absent,
    // not a folder or on a lost device is NotReady; the rest, such as EACCES, is Failed.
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

// A folder that cannot be opened gives an empty list, just as an empty folder does; a caller that
// must tell them apart has to probe first, as setPath does.
QByteArrayList ListedNames(const QByteArray &folder, bool folders)
{
    QByteArrayList names;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns fd and closedir closes it, so fd is closed by hand only when
    // fdopendir failed.
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent *de = ::readdir(dir)) {
        const char *raw = de->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            continue;
        // As the lists always showed them: a link counts as what it leads to, a broken one as
        // a file.
        struct stat st;
        // The name is resolved against the open folder, so no path has to be joined.
        const bool isFolder = ::fstatat(fd, raw, &st, 0) == 0 && S_ISDIR(st.st_mode);
        if (isFolder == folders)
            names << QByteArray(raw);
    }
    ::closedir(dir);
    QCollator order;
    order.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QString, QByteArray>> byText;
    byText.reserve(size_t(names.size()));
    for (const QByteArray &name : names)
        byText.emplace_back(NameText::fromBytes(name), name);
    std::sort(byText.begin(), byText.end(), [&order](const auto &a, const auto &b) {
        const int c = order.compare(a.first, b.first);
        // Names that collate as equal, such as README and Readme, are ordered by their bytes,
        // README first. The result then does not depend on the order readdir gave.
        return c != 0 ? c < 0 : a.second < b.second;
    });
    names.clear();
    for (auto &[text, name] : byText)
        names << std::move(name);
    return names;
}

FolderListBox::FolderListBox(QWidget *parent) : QListWidget(parent)
{
    // The view does not take ownership of a delegate; the parent given here deletes it.
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemDoubleClicked, this, &FolderListBox::openItem);
}

// On failure the path and the lines stay as they were. On success the lines are rebuilt even for
// the same folder, but the signal goes out only for a new one, after the rebuild, so a listener
// finds the list up to date.
FolderListBox::Opened FolderListBox::setPath(const QByteArray &folder)
{
    QByteArray absolute = folder;
    // With /home as the working directory, docs becomes /home/docs. getcwd allocates its buffer
    // here, hence the free, which accepts null.
    if (!absolute.startsWith('/')) {
        char *cwd = ::getcwd(nullptr, 0);
        absolute = QByteArray(cwd ? cwd : "/") + '/' + folder;
        std::free(cwd);
    }
    // "." and ".." go as a path's text has them; the text is the bytes' exact form.
    const QByteArray clean = NameText::toBytes(QDir::cleanPath(NameText::fromBytes(absolute)));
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

// Does not probe: if the folder has vanished meanwhile, only the ancestors and the folder itself
// remain as lines.
void FolderListBox::refresh()
{
    fill(ListedNames(m_path, true));
}

void FolderListBox::fill(const QByteArrayList &subfolders)
{
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // The ancestors, the root first; the current folder is the last of them.
    QByteArrayList chain{QByteArray("/")};
    // For /usr/share/doc this adds /usr and /usr/share. The search starts at 1 so that the root is
    // not added twice.
    for (qsizetype at = m_path.indexOf('/', 1); at > 0; at = m_path.indexOf('/', at + 1))
        chain << m_path.left(at);
    if (m_path != "/")
        chain << m_path;
    int level = 0;
    QListWidgetItem *current = nullptr;
    for (const QByteArray &folder : chain) {
        const QByteArray name = level == 0 ? folder : folder.mid(folder.lastIndexOf('/') + 1);
        auto *item = new QListWidgetItem(open, NameText::fromBytes(name), this);
        item->setData(kPathRole, folder);
        // The loop leaves level one past the current folder's: with /usr/share the lines get 0, 1
        // and 2, and the subfolders below get 3.
        item->setData(kLevelRole, level++);
        current = item;
    }
    // The root already ends in a slash; adding another would give //etc.
    const QByteArray base = m_path.endsWith('/') ? m_path : m_path + '/';
    for (const QByteArray &name : subfolders) {
        auto *item = new QListWidgetItem(closed, NameText::fromBytes(name), this);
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
    // A successful setPath clears the list and deletes item, so the path is copied out first and
    // item must not be used afterwards.
    if (setPath(item->data(kPathRole).toByteArray()) != Opened::Done)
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
