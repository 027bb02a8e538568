#include "ui/frmVLabel.h"

#include "ui/MousePointer.h"
#include "ui/WindowLook.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

frmVLabel::frmVLabel(QString &volumeLabel, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_volumeLabel(volumeLabel)
{
    setObjectName(QStringLiteral("frmVLabel"));
    setWindowTitle(QStringLiteral("ボリュームラベルの設定"));
    setWindowIcon(WindowLook::noIcon());
    setFixedSize(390, 147);
    setModal(true);

    lblLabel1 = new QLabel(this);
    lblLabel1->setObjectName(QStringLiteral("lblLabel1"));
    // Four lines in 55 pixels, the longest 28 characters wide. In a Japanese face of 9 points,
    // whose kana are all full width, that needs 336 pixels: the label starts where the etched
    // line starts, and its lines are a little closer than the face's own spacing.
    lblLabel1->setGeometry(32, 8, 336, 55);
    lblLabel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblLabel1->setTextFormat(Qt::RichText);

    // The etched separator: a dark line over a white one.
    auto *line1 = new QFrame(this);
    line1->setObjectName(QStringLiteral("line1"));
    line1->setFrameShape(QFrame::HLine);
    line1->setFrameShadow(QFrame::Sunken);
    line1->setGeometry(32, 71, 328, 2);

    lblLabel2 = new QLabel(QStringLiteral("ボリュームラベル"), this);
    lblLabel2->setObjectName(QStringLiteral("lblLabel2"));
    // As high as the entry beside it and centred, so its text stands on the entry's line; at
    // 88, 17 the Japanese face, whose lines are as high as the label, hangs it lower.
    lblLabel2->setGeometry(62, 80, 95, 23);
    lblLabel2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    txtText1 = new QLineEdit(this);
    txtText1->setObjectName(QStringLiteral("txtText1"));
    txtText1->setGeometry(160, 80, 171, 23);
    lblLabel2->setBuddy(txtText1);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(160, 118, 73, 23);
    cmdOK->setDefault(true);

    cmdCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(256, 118, 73, 23);

    setTabOrder(txtText1, cmdOK);
    setTabOrder(cmdOK, cmdCancel);

    connect(txtText1, &QLineEdit::textChanged, this, &frmVLabel::txtText1_Change);
    connect(cmdOK, &QPushButton::clicked, this, &frmVLabel::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmVLabel::cmdCancel_Click);

    Form_Load();
    txtText1->setFocus();
    WindowLook::placeCentred(*this);
}

QString frmVLabel::message()
{
    return QStringLiteral("ボリュームラベルの設定がされていません。\r\n"
                          "メディアの識別のために何か入力することをおすすめします。\r\n"
                          "エクセルファイルにボリューム名を書きますが、\r\n"
                          "メディアへ書き込むことはしません。");
}

void frmVLabel::Form_Load()
{
    // The caller may have put up the busy pointer; the person is asked with the normal one.
    MousePointer::setNormal();
    oldVname = m_volumeLabel;
    // Four lines of the face's own spacing would need about 70 pixels.
    const int percent = std::min(100, 52 * 100 / (4 * lblLabel1->fontMetrics().lineSpacing()));
    lblLabel1->setText(
        QStringLiteral("<div style=\"line-height:%1%\">").arg(percent) +
        message().toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("<br>")) +
        QStringLiteral("</div>"));
}

void frmVLabel::txtText1_Change(const QString &text)
{
    m_volumeLabel = text;
}

void frmVLabel::cmdOK_Click()
{
    m_volumeLabel = txtText1->text();
    // The scan starts as soon as the dialog has closed.
    MousePointer::setBusy();
    accept();
}

void frmVLabel::cmdCancel_Click()
{
    m_volumeLabel = oldVname;
    MousePointer::setBusy();
    QDialog::reject();
}

void frmVLabel::reject()
{
    cmdCancel_Click();
}
