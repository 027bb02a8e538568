#pragma once
// The status bar in its one-line text mode: a text that each new one replaces whole. A text
// wider than the bar keeps its start and its end, and never widens the window.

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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};
