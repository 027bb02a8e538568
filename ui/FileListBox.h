#pragma once
// The file list: every file of one folder, hidden ones too, by name. It only shows; the
// options' file-name filter does not apply to it. The folder is the bytes of its path; the lines
// show the names' texts (NameText).

#include <QByteArray>
#include <QListWidget>

class FileListBox final : public QListWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileListBox)

public:
    explicit FileListBox(QWidget *parent = nullptr);

    QByteArray path() const { return m_path; }
    void setPath(const QByteArray &folder);

private:
    QByteArray m_path;
};
