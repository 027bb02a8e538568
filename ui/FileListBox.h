#pragma once
// The file list: every file of one folder, hidden ones too, by name. It only shows; the
// options' file-name filter does not apply to it.

#include <QListWidget>
#include <QString>

class FileListBox final : public QListWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileListBox)

public:
    explicit FileListBox(QWidget *parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString &folder);

private:
    QString m_path;
};
