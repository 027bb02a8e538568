#pragma once
// The options dialog: the eight stored settings and this run's file-name filter. It opens
// with the current values, keeps the two title boxes and the CSV box consistent, and on OK
// puts every value into the options and the store at once; Cancel changes nothing.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class xNum;
struct SharedState;

class frmOPT final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(frmOPT)

public:
    explicit frmOPT(SharedState &state, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void chkCheck1_Click(bool checked);
    void chkCheck2_Click(bool checked);
    void chkCheck3_Click(bool checked);
    void cmdOK1_Click();
    void cmdCancel1_Click();
    void storeOptions();

    SharedState &m_state;
    QCheckBox *chkCheck0;
    QCheckBox *chkCheck1;
    QCheckBox *chkCheck2;
    QCheckBox *chkCheck3;
    QCheckBox *chkCheck4;
    QCheckBox *chkCheck5;
    xNum *xNum1;
    xNum *xNum2;
    QLabel *lblLabel1;
    QLabel *lblLabel2;
    QLabel *Label1;
    QLabel *lblLabel3;
    QLineEdit *txtText1;
    QPushButton *cmdOK1;
    QPushButton *cmdCancel1;
};
