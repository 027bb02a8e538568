#pragma once
// A numeric field with its caption: a label beside a spin box, with a minimum, a maximum and a
// value. A value set outside the range is shown as it is and kept until the person changes
// it; the first change brings it back into the range.

#include <QWidget>

class QLabel;
class QSpinBox;

class xNum final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(xNum)

public:
    explicit xNum(QWidget *parent = nullptr);

    QString Caption() const;
    void setCaption(const QString &caption);
    // The caption's width: fields below each other give their captions one width, so their
    // spin boxes start at one x. The default is what the caption's text needs.
    int captionWidthHint() const;
    void setCaptionWidth(int width);
    int MinValue() const { return m_min; }
    int MaxValue() const { return m_max; }
    void setRange(int minValue, int maxValue);
    double Value() const;
    void setValue(double value);

    QSpinBox *spinBox() const { return m_spin; }

private:
    void onValueChanged();

    QLabel *m_caption;
    QSpinBox *m_spin;
    int m_min = 0;
    int m_max = 99;
    bool m_outside = false; // showing a value from outside the range
};
