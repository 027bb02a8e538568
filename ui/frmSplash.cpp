/*
 * Shows a borderless window in which the logo's tiles move until the animation reports its end,
 * then hands over to the main window. Each timer tick advances m_animation, redraws the tiles from
 * m_source into m_canvas and asks picture1 to repaint, which copies that canvas to the screen. The
 * canvas is shared: draw() writes it and picture1 only reads it. The closing tick stops the timer,
 * runs the callback and closes the window, which also deletes it.
 */
#include "ui/frmSplash.h"

#include "base/ProgramPaths.h"
#include "base/ProgramVersion.h"
#include "ui/WindowLook.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

namespace {
constexpr int kCanvasWidth = 281; // 4215 x 1755 twips
constexpr int kCanvasHeight = 117;

SplashAnimation::Random clockSeeded()
{
    // Copies of the returned function share one generator through the pointer, so a copy continues
    // the sequence rather than repeating it.
    auto generator = std::make_shared<QRandomGenerator>(
        quint32(QDateTime::currentMSecsSinceEpoch() & 0xffffffffu));
    return [generator] { return generator->generateDouble(); };
}
} // namespace

// picture1: shows the canvas image the ticks draw into.
class frmSplash::Canvas final : public QWidget
{
public:
    Canvas(const QImage &image, QWidget *parent) : QWidget(parent), m_image(image)
    {
        // Qt need not clear the background first, because the image covers the whole widget: both
        // are 281 x 117.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    const QImage &m_image;
};

frmSplash::frmSplash(std::function<void()> showMainWindow, SplashAnimation::Random random,
                     QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_showMainWindow(std::move(showMainWindow)),
      m_animation(random ? std::move(random) : clockSeeded()),
      m_source(SplashAnimation::Columns * SplashAnimation::TileSize,
               SplashAnimation::Rows * SplashAnimation::TileSize, QImage::Format_RGB32),
      m_canvas(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32)
{
    setObjectName(QStringLiteral("frmSplash"));
    // The window deletes itself once it is closed, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(286, 152); // 4290 x 2280 twips
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    setPalette(black);
    setAutoFillBackground(true);

    // The logo is read once; a missing picture leaves black tiles and stops nothing.
    m_source.fill(Qt::black);
    const QImage logo(ProgramPaths::resourceDir() + QStringLiteral("/logo.png"));
    if (!logo.isNull()) {
        QPainter painter(&m_source);
        // Drawn unscaled from the top left corner; whatever reaches beyond the tile grid is cut
        // off.
        painter.drawImage(0, 0, logo);
    }
    // A new QImage holds uninitialised pixels, and picture1 may be painted before the first tick.
    m_canvas.fill(Qt::black);

    picture1 = new Canvas(m_canvas, this);
    picture1->setObjectName(QStringLiteral("picture1"));
    picture1->setGeometry(0, 0, kCanvasWidth, kCanvasHeight);

    lblLabel1 = new QLabel(this);
    lblLabel1->setObjectName(QStringLiteral("lblLabel1"));
    QFont narrow(QStringLiteral("Arial Narrow"));
    narrow.setPointSizeF(9.75);
    narrow.setStretch(QFont::SemiCondensed);
    lblLabel1->setFont(narrow);
    lblLabel1->setAlignment(Qt::AlignCenter);
    lblLabel1->setText(captionText());
    lblLabel1->move(108, 124);
    lblLabel1->adjustSize();
    lblLabel1->setVisible(false);

    tmrTimer1 = new QTimer(this);
    tmrTimer1->setObjectName(QStringLiteral("tmrTimer1"));
    tmrTimer1->setTimerType(Qt::PreciseTimer);
    tmrTimer1->setInterval(SplashAnimation::FastInterval);
    connect(tmrTimer1, &QTimer::timeout, this, &frmSplash::tmrTimer1_Timer);

    Form_Load();
    tmrTimer1->start();
}

QString frmSplash::captionText()
{
    return QStringLiteral("ﾊﾞｰｼﾞｮﾝ ") + programVersion().text();
}

void frmSplash::Form_Load()
{
    lblLabel1->setVisible(true);
}

void frmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    WindowLook::placeCentred(*this);
}

void frmSplash::tmrTimer1_Timer()
{
    if (m_animation.tick() == SplashAnimation::Tick::Close) {
        tmrTimer1->stop();
        // The main window first: closing the last window on screen would end the program.
        if (m_showMainWindow)
            m_showMainWindow();
        close();
        return;
    }
    draw();
    // The pace can change from tick to tick, so the animation is asked again after each one.
    tmrTimer1->setInterval(m_animation.interval());
}

void frmSplash::draw()
{
    QPainter painter(&m_canvas);
    painter.fillRect(m_canvas.rect(), Qt::black);
    constexpr int size = SplashAnimation::TileSize;
    for (int i = 0; i < SplashAnimation::Columns; ++i) {
        for (int j = 0; j < SplashAnimation::Rows; ++j) {
            // Tiles are painted column by column, so where two overlap in flight the later one
            // covers the earlier.
            const QPoint source = SplashAnimation::tileSource(i, j);
            painter.drawImage(m_animation.tilePosition(i, j), m_source,
                              QRect(source.x(), source.y(), size, size));
        }
    }
    painter.end();
    picture1->update();
}
