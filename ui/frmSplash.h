#pragma once
// The splash screen: the logo flies together tile by tile on the fastest timer, stays
// assembled for a second, then the splash closes itself and the main window is shown. It has
// no buttons and takes no input.

#include "ui/SplashAnimation.h"

#include <QImage>
#include <QWidget>
#include <functional>

class QLabel;
class QTimer;

class frmSplash final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(frmSplash)

public:
    // `showMainWindow` creates and shows the main window when the splash is done. Without
    // `random` the tiles are scattered by a generator seeded from the clock.
    explicit frmSplash(std::function<void()> showMainWindow, SplashAnimation::Random random = {},
                       QWidget *parent = nullptr);

    // One tick of tmrTimer1; public so tests can drive the animation step by step.
    void tmrTimer1_Timer();

    const SplashAnimation &animation() const { return m_animation; }
    const QImage &canvas() const { return m_canvas; }
    QTimer *timer() const { return tmrTimer1; }

    static QString captionText();

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Canvas;

    void Form_Load();
    void draw();

    std::function<void()> m_showMainWindow;
    SplashAnimation m_animation;
    QImage m_source; // the logo, black beyond its edge up to the grid's 135 x 50
    QImage m_canvas; // what picture1 shows
    Canvas *picture1;
    QLabel *lblLabel1;
    QTimer *tmrTimer1;
};
