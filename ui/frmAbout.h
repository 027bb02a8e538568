#pragma once
// The version information box: the program's title, its version and what it does.

#include "base/ProgramVersion.h"

#include <QDialog>

class QLabel;
class QPushButton;

class frmAbout final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(frmAbout)

public:
    explicit frmAbout(QWidget *parent = nullptr) : frmAbout(programVersion(), parent) {}
    // A box for another release, as tests need.
    explicit frmAbout(const ProgramVersion &version, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void cmdOK_Click();

    ProgramVersion m_version;
    QLabel *imgImage1;
    QLabel *imgImage2;
    QLabel *imgImage4;
    QLabel *imgImage3;
    QLabel *lblTitle;
    QLabel *lblVersion;
    QLabel *lblDescription;
    QPushButton *cmdOK;
};
