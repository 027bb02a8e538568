#pragma once
// The status bar in its one-line text mode: a text that each new one replaces whole. A text
// wider than the bar is shortened in its path, never in the reason a failure gives after it,
// and never widens the window; the whole text is the bar's tool tip.

#include <QStatusBar>
#include <QString>

class SimpleStatusBar final : public QStatusBar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimpleStatusBar)

public:
    explicit SimpleStatusBar(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    // Cheap enough to call once per folder of a walk: it only asks for a repaint.
    void setText(const QString &text);
    // The text as the bar draws it at its width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textArea() const;

    QString m_text;
};
