/*
 * Builds the about box, a fixed-size modal dialog, wholly in the constructor: pictures, labels, a
 * dividing line and the OK button, each at fixed coordinates. Form_Load then fills in the title
 * and version, and the labels are fitted to their texts last. Each time the box is shown it is
 * centred on its screen.
 */
#include "ui/frmAbout.h"

#include "base/ProgramPaths.h"
#include "ui/DialogLayout.h"
#include "ui/WindowLook.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

const QString kTitle = QStringLiteral("Kolvex");

// The label belongs to parent, which deletes it. If the file cannot be loaded the pixmap is null
// and the label stays blank.
QLabel *picture(QWidget *parent, const char *name, const QString &file, int x, int y, int size)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, size, size);
    label->setScaledContents(true); // the 32 x 32 program icon is drawn stretched to 36 x 36
    label->setPixmap(QPixmap(ProgramPaths::resourceDir() + QLatin1Char('/') + file));
    return label;
}

QLabel *text(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, w, h);
    // A label centres its text vertically by default; these start at the top of their rectangle.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

frmAbout::frmAbout(const ProgramVersion &version, QWidget *parent)
    : QDialog(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_version(version)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報 Kolvex for Excel97"));
    setWindowIcon(WindowLook::noIcon());
    setFixedSize(385, 155);
    setModal(true);

    imgImage1 = picture(this, "imgImage1", QStringLiteral("icon/kolvex-32.png"), 16, 16, 36);
    imgImage2 = picture(this, "imgImage2", QStringLiteral("icons/about-folder.png"), 188, 36, 32);
    imgImage4 = picture(this, "imgImage4", QStringLiteral("icons/about-list.png"), 236, 38, 32);
    imgImage3 = picture(this, "imgImage3", QStringLiteral("icons/about-book.png"), 284, 36, 32);

    lblTitle = text(this, "lblTitle", 70, 16, 133, 24);
    QFont gothic = lblTitle->font();
    // Qt tries the families in this order; the label's own family comes last as the fallback.
    gothic.setFamilies(
        {QStringLiteral("MS PGothic"), QStringLiteral("Noto Sans CJK JP"), gothic.family()});
    gothic.setPointSize(9);
    gothic.setBold(true);
    lblTitle->setFont(gothic);
    lblVersion = text(this, "lblVersion", 72, 40, 113, 15);
    lblDescription = text(this, "lblDescription", 70, 91, 177, 34);
    lblDescription->setWordWrap(true);
    lblDescription->setText(
        QStringLiteral("指定したフォルダのファイルリストをエクセルファイルに出力します。"));

    auto *line1 = new QFrame(this);
    line1->setObjectName(QStringLiteral("line1"));
    line1->setGeometry(8, 76, 362, 2);
    line1->setFrameShape(QFrame::HLine);
    line1->setFrameShadow(QFrame::Sunken);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(272, 88, 98, 23);
    cmdOK->setDefault(true); // Enter; Esc closes the box as well
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);

    // Has to run before the fitting below: until then lblTitle and lblVersion are empty. It reads
    // m_version, which the initialiser list has already set.
    Form_Load();
    // Laid out for the original's font: the texts may take more room here.
    fitToText(*lblTitle, 184);
    fitToText(*lblVersion, 184);
    fitToText(*lblDescription, 266);
}

void frmAbout::Form_Load()
{
    lblVersion->setText(QStringLiteral("ﾊﾞｰｼﾞｮﾝ ") + m_version.text());
    lblTitle->setText(kTitle + QStringLiteral(" for Excel97"));
}

void frmAbout::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Done at each show, not once in the constructor, so a box that was moved and hidden opens
    // centred again.
    WindowLook::placeCentred(*this);
}

void frmAbout::cmdOK_Click()
{
    // Closes the box with the result Accepted, whereas Esc ends it as Rejected.
    accept();
}
