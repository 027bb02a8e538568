/*
 * Builds the fixed-size options dialog, fills it from the shared state and writes the choices back
 * when OK is clicked. The title and CSV boxes are tied together by slots on their toggled signals,
 * so the same rules hold for clicks and for loading. The constructor places the controls, refits
 * them to the font, connects the slots and loads last, because loading relies on those slots. OK
 * updates the running program's state first and the settings store second, so a failed save is
 * reported while the choices still count. Cancel changes neither.
 */
#include "ui/frmOPT.h"

#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "scan/NamePattern.h"
#include "ui/DialogLayout.h"
#include "ui/WindowLook.h"
#include "ui/xNum.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Makes a T at a fixed place in its parent's coordinates. The parent owns and deletes it, so a
// caller may drop the pointer. T must be constructible from the parent alone.
template <typename T> T *placed(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const QString &text, int x, int y, int w,
                    int h)
{
    auto *box = placed<QCheckBox>(parent, name, x, y, w, h);
    box->setText(text);
    return box;
}

// A check box whose text wraps within its width, as the long label-prompt box needs two lines.
class WrappingCheckBox final : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    // Draws the indicator, the wrapped text and the focus frame as separate pieces, so that the
    // text can be given its own rectangle and the word-wrap flag.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString text = option.text;
        option.text.clear();
        const QRect indicator =
            style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        QStyleOptionButton box = option;
        // A primitive is drawn by its option's rect, which initStyleOption set to the whole
        // widget; it has to be narrowed to the indicator first.
        box.rect = indicator;
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
        const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
        // QRect::right() is the last pixel inside, hence the 1. An indicator 13 wide at x 0 ends
        // at 12; with a gap of 6 the text starts at 19, leaving 206 pixels of a box 225 wide.
        const QRect label = rect().adjusted(indicator.right() + 1 + gap, 0, 0, 0);
        painter.drawItemText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, palette(),
                             isEnabled(), text, QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = fontMetrics().boundingRect(
                label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
    // The whole widget takes clicks, the second line of text included.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    bool hasHeightForWidth() const override { return true; }
    // The height of 10000 only keeps the wrapping from being bounded. The result covers the text
    // alone, not the indicator, so the constructor takes the larger of this and the placed height.
    int heightForWidth(int width) const override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        return fontMetrics()
            .boundingRect(QRect(0, 0, width - labelLeft(option), 10000), Qt::TextWordWrap, text())
            .height();
    }

private:
    // Must stay the same sum as in paintEvent: if the two differed, the text would be measured at
    // one width and wrapped at another.
    int labelLeft(const QStyleOptionButton &option) const
    {
        const QRect indicator =
            style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        return indicator.right() + 1 +
               style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    }
};

// A value the numeric field holds, as a stored 16-bit number: nearest, halves to even.
qint16 toInt16(double value)
{
    // In the default rounding mode 60.5 gives 60 and 61.5 gives 62.
    const double v = std::nearbyint(value);
    // Clamped while still a double, because converting a double outside the range of qint16 is
    // undefined. 40000 becomes 32767.
    return qint16(std::clamp(v, double(std::numeric_limits<qint16>::min()),
                             double(std::numeric_limits<qint16>::max())));
}

} // namespace

// The window flags ask for a title but no close button, which leaves OK, Cancel and the Escape
// key, which QDialog treats as a rejection.
frmOPT::frmOPT(SharedState &state, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_state(state)
{
    setObjectName(QStringLiteral("frmOPT"));
    setWindowTitle(QStringLiteral("オプション設定"));
    setWindowIcon(QIcon(ProgramPaths::resourceDir() + QStringLiteral("/icons/options-16.png")));
    setFixedSize(396, 233);
    setModal(true);

    chkCheck0 =
        checkBox(this, "chkCheck0", QStringLiteral("スプラッシュ画面を表示"), 24, 8, 153, 23);
    chkCheck1 =
        checkBox(this, "chkCheck1", QStringLiteral("ページ毎にタイトルを挿入"), 24, 35, 153, 23);
    chkCheck2 =
        checkBox(this, "chkCheck2", QStringLiteral("１ページだけタイトル表示"), 24, 63, 153, 17);
    chkCheck4 = new WrappingCheckBox(this);
    chkCheck4->setObjectName(QStringLiteral("chkCheck4"));
    chkCheck4->setGeometry(24, 88, 225, 33);
    chkCheck4->setText(
        QStringLiteral("ボリュームラベルが設定されていない時ラベルの入力確認をする."));
    chkCheck5 =
        checkBox(this, "chkCheck5", QStringLiteral("フォルダのみの時非表示"), 224, 8, 153, 23);
    chkCheck3 =
        checkBox(this, "chkCheck3", QStringLiteral("CSV形式で、ファイル保存"), 224, 36, 153, 17);

    auto *line1 = placed<QFrame>(this, "line1", 24, 136, 328, 2);
    line1->setFrameShape(QFrame::HLine);
    line1->setFrameShadow(QFrame::Sunken);

    xNum1 = placed<xNum>(this, "xNum1", 24, 152, 145, 17);
    xNum1->setCaption(QStringLiteral("ページ行数"));
    // lblLabel1 spells out these limits, as lblLabel2 does those of xNum2; change them together.
    // The values set here last only until Form_Load.
    xNum1->setRange(51, 69);
    xNum1->setValue(60);
    lblLabel1 = placed<QLabel>(this, "lblLabel1", 192, 160, 105, 13);
    lblLabel1->setText(QStringLiteral("( ５１行 ～ ６９行 )"));

    xNum2 = placed<xNum>(this, "xNum2", 24, 176, 145, 17);
    xNum2->setCaption(QStringLiteral("検索階層"));
    xNum2->setRange(1, 8);
    xNum2->setValue(8);
    lblLabel2 = placed<QLabel>(this, "lblLabel2", 192, 180, 61, 13);
    lblLabel2->setText(QStringLiteral("( １ ～ ８ )"));

    Label1 = placed<QLabel>(this, "Label1", 12, 208, 6, 12);
    Label1->setText(QStringLiteral("*"));
    Label1->setStyleSheet(QStringLiteral("color: red;"));
    lblLabel3 = placed<QLabel>(this, "lblLabel3", 24, 208, 41, 13);
    lblLabel3->setText(QStringLiteral("フィルタ"));
    txtText1 = placed<QLineEdit>(this, "txtText1", 76, 204, 89, 21);
    lblLabel3->setBuddy(txtText1);

    cmdOK1 = placed<QPushButton>(this, "cmdOK1", 216, 204, 73, 23);
    cmdOK1->setText(QStringLiteral("OK"));
    cmdOK1->setDefault(true);
    cmdCancel1 = placed<QPushButton>(this, "cmdCancel1", 312, 204, 73, 23);
    cmdCancel1->setText(QStringLiteral("キャンセル"));

    // Laid out for the original's font: where the texts need more room here, the controls
    // grow to the right, never into the next column.
    for (QWidget *left : {static_cast<QWidget *>(chkCheck0), static_cast<QWidget *>(chkCheck1),
                          static_cast<QWidget *>(chkCheck2)})
        fitToText(*left, 220);
    for (QWidget *right : {static_cast<QWidget *>(chkCheck5), static_cast<QWidget *>(chkCheck3),
                           static_cast<QWidget *>(lblLabel1), static_cast<QWidget *>(lblLabel2)})
        fitToText(*right, 392);
    // The limit of 74 stops short of the filter field at x 76, just as 220 stops short of the
    // right column at 224.
    fitToText(*lblLabel3, 74);
    // The numeric fields were drawn 17 pixels high, for a face whose digits fit in that. Here
    // both take the height their spin boxes need in this font and stand above the filter's row
    // as they did (no lower than placed), a few pixels apart; the range beside each is centred
    // on it. The captions take the wider one's width, so the numbers stand one under the other.
    const int captionWidth = std::max(xNum1->captionWidthHint(), xNum2->captionWidthHint());
    const int fieldHeight =
        std::max({xNum1->height(), xNum1->sizeHint().height(), xNum2->sizeHint().height()});
    constexpr int kGap = 4;
    int below = txtText1->y();
    for (xNum *field : {xNum2, xNum1}) {
        field->setCaptionWidth(captionWidth);
        // Worked from the bottom up, since each field must clear what stands below it. With a
        // height of 26, xNum2 moves to 204 - 4 - 26 = 174 and xNum1 to 174 - 4 - 26 = 144; at 17
        // both keep their places, 176 and 152.
        field->setGeometry(field->x(), std::min(field->y(), below - kGap - fieldHeight),
                           field->width(), fieldHeight);
        below = field->y();
    }
    // Needs the final places from the loop above. Sharing the field's top and height is enough, as
    // a QLabel centres its text vertically by default.
    for (const auto &[range, field] : {std::pair{lblLabel1, xNum1}, std::pair{lblLabel2, xNum2}})
        range->setGeometry(range->x(), field->y(), range->width(), field->height());
    // The long box keeps its width and takes the height its two lines need here.
    chkCheck4->resize(chkCheck4->width(),
                      std::max(chkCheck4->height(), chkCheck4->heightForWidth(chkCheck4->width())));

    // Down the left column, then the right, where chkCheck5 stands above chkCheck3. Each call
    // starts from the widget the previous one ended on, so the chain has to be kept in order.
    setTabOrder(chkCheck0, chkCheck1);
    setTabOrder(chkCheck1, chkCheck2);
    setTabOrder(chkCheck2, chkCheck4);
    setTabOrder(chkCheck4, chkCheck5);
    setTabOrder(chkCheck5, chkCheck3);
    setTabOrder(chkCheck3, xNum1);
    setTabOrder(xNum1, xNum2);
    setTabOrder(xNum2, txtText1);
    setTabOrder(txtText1, cmdOK1);
    setTabOrder(cmdOK1, cmdCancel1);

    // The rules run on every change of state, whoever makes it: a click, another rule or
    // the loading below. Setting a box to the state it has is no change and runs nothing.
    connect(chkCheck1, &QCheckBox::toggled, this, &frmOPT::chkCheck1_Click);
    connect(chkCheck2, &QCheckBox::toggled, this, &frmOPT::chkCheck2_Click);
    connect(chkCheck3, &QCheckBox::toggled, this, &frmOPT::chkCheck3_Click);
    connect(cmdOK1, &QPushButton::clicked, this, &frmOPT::cmdOK1_Click);
    connect(cmdCancel1, &QPushButton::clicked, this, &frmOPT::cmdCancel1_Click);

    // Comes after the connections: a stored CSV choice ticks chkCheck2 only through
    // chkCheck3_Click.
    Form_Load();
}

void frmOPT::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    WindowLook::placeCentred(*this);
}

// chkCheck3 is set after the two title boxes, so CSV wins over a title option stored with it: with
// allTitle and csv both on, chkCheck1 is ticked, then cleared again by chkCheck3_Click. With all
// three options off no slot runs and the boxes stay clear.
void frmOPT::Form_Load()
{
    const Options &o = m_state.options;
    txtText1->setText(m_state.FilePattern);
    chkCheck0->setChecked(o.splash);
    chkCheck1->setChecked(o.allTitle);
    chkCheck2->setChecked(o.oneTitle);
    chkCheck3->setChecked(o.csv);
    chkCheck4->setChecked(o.label);
    chkCheck5->setChecked(o.Folder);
    xNum1->setValue(o.PageLN);
    xNum2->setValue(o.Nest);
}

// Ticking this box while chkCheck2 is on clears chkCheck2, whose slot sets this box to the state
// it already has, and the chain ends there. CSV is cleared too, as it cannot go with a title on
// each page.
void frmOPT::chkCheck1_Click(bool checked)
{
    if (checked) {
        chkCheck2->setChecked(false);
        chkCheck3->setChecked(false);
    } else {
        chkCheck2->setChecked(true);
    }
}

// Keeps the two title boxes opposite. Unticking this one during CSV ticks chkCheck1, which in turn
// clears CSV.
void frmOPT::chkCheck2_Click(bool checked)
{
    chkCheck1->setChecked(!checked);
}

// Unticking CSV changes nothing else, so chkCheck2 stays ticked and the choice becomes the single
// title.
void frmOPT::chkCheck3_Click(bool checked)
{
    if (checked) {
        chkCheck1->setChecked(false);
        // Needed when both title boxes are clear, as on loading a CSV choice: the line above then
        // changes nothing and runs no slot.
        chkCheck2->setChecked(true);
    }
}

void frmOPT::cmdOK1_Click()
{
    Options &o = m_state.options;
    // The pattern lies outside options, so storeOptions does not hand it to the store.
    m_state.FilePattern = NamePattern::fromTyped(txtText1->text());
    o.splash = chkCheck0->isChecked();
    if (chkCheck1->isChecked()) {
        o.allTitle = true;
        o.oneTitle = false;
        o.csv = false;
    }
    if (chkCheck2->isChecked()) {
        o.oneTitle = true;
        o.allTitle = false;
        o.csv = false;
    }
    // Has to come last: with CSV on, chkCheck2 is ticked as well, so the block above has just set
    // oneTitle and cleared csv. If none of the three boxes is ticked, these options keep their
    // values.
    if (chkCheck3->isChecked()) {
        o.csv = true;
        o.oneTitle = false;
        o.allTitle = false;
    }
    o.label = chkCheck4->isChecked();
    o.Folder = chkCheck5->isChecked();
    o.PageLN = toInt16(xNum1->Value());
    o.Nest = toInt16(xNum2->Value());
    // Called before accept(), so a warning appears over the dialog while it is still open.
    storeOptions();
    accept();
}

// Saves the options and, on failure, shows the file concerned and the most specific reason found.
// It returns nothing, and the dialog closes as accepted either way.
void frmOPT::storeOptions()
{
    const auto store = SettingsStore::open();
    if (SettingsStore::write(*store, m_state.options))
        return;
    // A store file that is no regular file is left alone: the store given then is never saved.
    QString file = SettingsStore::irregularFile();
    QString reason;
    if (!file.isEmpty()) {
        reason = QStringLiteral("通常のファイルではありません。");
    } else {
        file = store->fileName();
        reason = SettingsStore::writeProblem(file);
        // With no problem found in the file itself, the store's status separates a malformed file
        // from a refused write.
        if (reason.isEmpty())
            reason = store->status() == QSettings::FormatError
                         ? QStringLiteral("設定ファイルの形式が正しくありません。")
                         : QStringLiteral("書き込みが拒否されました。");
    }
    // Both texts go into one arg() call, which fills the places in a single pass; with chained
    // calls, a "%2" inside the path would be taken for a place to fill.
    QMessageBox::warning(this, QStringLiteral("Kolvex"),
                         QStringLiteral("設定を保存できませんでした。\n%1\n%2\n\n"
                                        "変更した設定はプログラムを終了するまで有効です。")
                             .arg(QDir::toNativeSeparators(file), reason));
}

void frmOPT::cmdCancel1_Click()
{
    reject();
}
