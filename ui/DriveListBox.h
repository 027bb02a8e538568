#pragma once
// The drive list: the mounted volumes that hold files, each shown as its mount point and its
// label. Pseudo file systems, the system's runtime mounts and read-only package images are
// left out; the volume of the current folder and of the program are always in it. Mount points
// are the bytes the file system holds; the list shows their texts (NameText).

#include <QByteArray>
#include <QComboBox>
#include <QString>

class DriveListBox final : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DriveListBox)

public:
    explicit DriveListBox(QWidget *parent = nullptr);

    // The mount point of the chosen volume ("/", "/media/stick").
    QByteArray drive() const;
    // Chooses the volume that holds `path`, adding it when the list lacks it. Emits nothing:
    // only the person's choice is a change.
    void setDrive(const QByteArray &path);

    // Reads the mounted volumes again, keeping the choice.
    void refresh();
    // One more entry; the list keeps it until the next refresh.
    void addVolume(const QByteArray &root, const QString &label);

    // The mount point of the volume that holds `path`.
    static QByteArray volumeOf(const QByteArray &path);

Q_SIGNALS:
    // The person chose another volume.
    void driveChanged();

protected:
    void showPopup() override;

private:
    int indexOf(const QByteArray &root) const;
    void insertVolume(const QByteArray &root, const QString &label, const QByteArray &type);

    bool m_silent = false;
};
