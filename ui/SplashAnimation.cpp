/*
 * Draws each tile on a shrinking spiral: every step turns it by 10 degrees and shortens its
 * distance from home. All changes happen in tick: the first call also draws the random values, the
 * 51st puts the tiles in place and asks for the long interval, and the next returns Close.
 */
#include "ui/SplashAnimation.h"

#include <cmath>

SplashAnimation::SplashAnimation(Random random) : m_random(std::move(random)) {}

SplashAnimation::Tick SplashAnimation::tick()
{
    if (m_splashDone == -1)
        return Tick::Close;

    if (m_tickCount == 0) {
        // Radius first, then angle, tile by tile, columns outside: one fixed order of draws.
        for (int i = 0; i < Columns; ++i) {
            for (int j = 0; j < Rows; ++j) {
                m_radius[i][j] = qint16(std::floor(m_random() * 150));
                m_angle[i][j] = qint16(std::floor(m_random() * 360));
            }
        }
    }

    for (int i = 0; i < Columns; ++i) {
        for (int j = 0; j < Rows; ++j) {
            qint16 &angle = m_angle[i][j];
            // Kept within 0 to 359: 355 becomes 365, then 5.
            angle = qint16(angle + 10);
            if (angle > 359)
                angle = qint16(angle - 360);
            const double theta = angle * 3.1415926535 / 180;
            // A radius of 100 is drawn as 50 at count 25 and as 0 at count 50.
            const double r = double(LastStep - m_tickCount) * m_radius[i][j] / LastStep;
            // Halves go to the even neighbour (the default rounding mode).
            const QPoint home = tileHome(i, j);
            m_position[i][j] = QPoint(int(std::nearbyint(r * std::cos(theta) + home.x())),
                                      int(std::nearbyint(r * std::sin(theta) + home.y())));
        }
    }

    ++m_tickCount;
    if (m_tickCount > LastStep) {
        m_interval = HoldInterval;
        m_splashDone = -1;
    }
    return Tick::Drawn;
}
