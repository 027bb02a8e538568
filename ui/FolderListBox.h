#pragma once
// The folder list: the current folder's ancestors from the root down, the current folder
// itself, then its subfolders. A double click or Enter on a line opens that folder; the
// current folder is the one opened, not merely the highlighted line. Paths are the bytes the
// file system holds; the lines show their names' texts (NameText).

#include <QByteArray>
#include <QByteArrayList>
#include <QListWidget>

// The names in `folder` of its subfolders (`folders`) or of everything else, as the lists show
// them: by their texts, case-blind, in the locale's order.
QByteArrayList ListedNames(const QByteArray &folder, bool folders);

class FolderListBox final : public QListWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderListBox)

public:
    explicit FolderListBox(QWidget *parent = nullptr);

    enum class Opened {
        Done,     // the folder is current
        NotReady, // it or its volume is not there (no medium, unmounted, removed)
        Failed,   // it is there but cannot be read; the current folder stays
    };

    QByteArray path() const { return m_path; }
    // Opens the folder and emits pathChanged when it became current.
    Opened setPath(const QByteArray &folder);
    // The subfolders read again, the current one kept.
    void refresh();

Q_SIGNALS:
    void pathChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openItem(QListWidgetItem *item);
    void fill(const QByteArrayList &subfolders);

    QByteArray m_path;
};
