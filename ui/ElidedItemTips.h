#pragma once
// Tool tips for a list whose lines are cut short: pointing at a line that ends in "…" shows
// its whole text. Lines shown whole, and lines with a tip of their own, are left as they are.

#include <QObject>

class QAbstractItemView;

class ElidedItemTips final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedItemTips)

public:
    // Watches `view`'s viewport and lives as long as the view.
    explicit ElidedItemTips(QAbstractItemView &view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView &m_view;
};
