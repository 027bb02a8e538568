#pragma once
// The volume label dialog: asks for a label when the volume being listed has none. The label
// goes into the report only; nothing is ever written to the medium.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class frmVLabel final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(frmVLabel)

public:
    // `volumeLabel` is the run's label: the dialog changes it as the person types, and OK
    // or Cancel leave it as they say. Loading sets the normal pointer.
    explicit frmVLabel(QString &volumeLabel, QWidget *parent = nullptr);

    QString oldVname; // the label as it was when the dialog was loaded; Cancel puts it back

    QLineEdit *txtText1 = nullptr;

    // The four lines of the message, separated by CR LF.
    static QString message();

public Q_SLOTS:
    void cmdOK_Click();
    void cmdCancel_Click();
    void reject() override; // Esc is Cancel

private:
    void Form_Load();
    void txtText1_Change(const QString &text);

    QString &m_volumeLabel;
    QLabel *lblLabel1 = nullptr;
    QLabel *lblLabel2 = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
};
