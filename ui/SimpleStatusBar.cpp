#include "ui/SimpleStatusBar.h"

#include <QPainter>
#include <QStyle>

#include <utility>
#include <vector>

namespace {

const QChar kEllipsis(0x2026);

// An index that does not split a surrogate pair: moved back onto the pair's first half.
qsizetype onCharacter(const QString &text, qsizetype i)
{
    return i > 0 && i < text.size() && text.at(i).isLowSurrogate() ? i - 1 : i;
}

// `text` with the middle of [from, to) replaced by an ellipsis, keeping as much of both ends
// of that span as lets the whole fit in `width`; empty when even the bare ellipsis is too wide.
QString elideSpan(const QFontMetrics &metrics, const QString &text, qsizetype from, qsizetype to,
                  int width)
{
    auto shortened = [&](qsizetype kept) {
        const qsizetype left = onCharacter(text, from + (kept + 1) / 2);
        const qsizetype right = onCharacter(text, to - kept / 2);
        return text.left(left) + kEllipsis + text.mid(right);
    };
    if (from >= to || metrics.horizontalAdvance(shortened(0)) > width)
        return QString();
    qsizetype low = 0, high = to - from - 1; // the most characters of the span kept that fit
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(shortened(mid)) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return shortened(low);
}

// Where the reason of a failure starts: the bracketed part the text ends with, else its end.
qsizetype reasonStart(const QString &text)
{
    if (!text.endsWith(QLatin1Char(')')))
        return text.size();
    int depth = 0;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text.at(i) == QLatin1Char(')'))
            ++depth;
        else if (text.at(i) == QLatin1Char('(') && --depth == 0)
            return i;
    }
    return text.size();
}

} // namespace

SimpleStatusBar::SimpleStatusBar(QWidget *parent) : QStatusBar(parent) {}

void SimpleStatusBar::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    update();
}

QRect SimpleStatusBar::textArea() const
{
    // Room on the right for the size grip.
    const int grip = isSizeGripEnabled() ? style()->pixelMetric(QStyle::PM_SizeGripSize) : 0;
    return rect().adjusted(4, 0, -(4 + grip), 0);
}

QString SimpleStatusBar::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = textArea().width();
    if (metrics.horizontalAdvance(m_text) <= width)
        return m_text;
    // The texts name a folder or a file, a failure with its reason after the path. What gives
    // way first is the path's folders, then the text before its name, then the name: the
    // reason stays whole as long as it fits at all.
    const qsizetype reason = reasonStart(m_text);
    const qsizetype path = m_text.indexOf(QLatin1Char('/'));
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    if (path >= 0 && path < reason) {
        const qsizetype name = m_text.lastIndexOf(QLatin1Char('/'), reason - 1);
        spans = {{path + 1, name}, {0, name}};
    }
    spans.emplace_back(0, reason);
    for (const auto &[from, to] : spans) {
        if (QString shown = elideSpan(metrics, m_text, from, to, width); !shown.isEmpty())
            return shown;
    }
    return metrics.elidedText(m_text, Qt::ElideMiddle, width);
}

void SimpleStatusBar::paintEvent(QPaintEvent *event)
{
    QStatusBar::paintEvent(event);
    if (m_text.isEmpty() || !currentMessage().isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textArea(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                     shownText());
}
