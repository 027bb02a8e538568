#pragma once
// The splash screen's animation without a widget: the logo cut into 27 x 10 tiles of 5 x 5
// pixels that fly from random distances and angles into place, one step per timer tick, so
// tests can drive it tick by tick and read every tile's place.

#include <QPoint>
#include <array>
#include <functional>

class SplashAnimation
{
public:
    static constexpr int Columns = 27;
    static constexpr int Rows = 10;
    static constexpr int TileSize = 5;
    static constexpr int HomeLeft = 80;
    static constexpr int HomeTop = 40;
    static constexpr int LastStep = 50;       // the tick with this count draws the logo assembled
    static constexpr int FastInterval = 1;    // ms: as fast as the timer goes
    static constexpr int HoldInterval = 1000; // ms: the assembled logo stays this long

    // A uniform random number in [0, 1).
    using Random = std::function<double()>;
    explicit SplashAnimation(Random random);

    enum class Tick { Drawn, Close };
    // One timer tick: moves every tile one step, or, once the logo has been held, says the
    // splash is to close.
    Tick tick();

    // Where tile (i, j) was drawn by the last tick: the top left of its 5 x 5 square.
    QPoint tilePosition(int i, int j) const { return m_position[i][j]; }
    // The square of the logo that tile (i, j) shows.
    static QPoint tileSource(int i, int j) { return {TileSize * i, TileSize * j}; }
    static QPoint tileHome(int i, int j)
    {
        return {HomeLeft + TileSize * i, HomeTop + TileSize * j};
    }

    int TickCount() const { return m_tickCount; }
    int SplashDone() const { return m_splashDone; }
    int TileRadius(int i, int j) const { return m_radius[i][j]; }
    int TileAngle(int i, int j) const { return m_angle[i][j]; }
    // The timer interval the next tick wants.
    int interval() const { return m_interval; }

private:
    template <typename T> using Grid = std::array<std::array<T, Rows>, Columns>;

    Random m_random;
    int m_tickCount = 0;
    int m_splashDone = 1; // 1 while it plays, -1 once the logo is assembled
    int m_interval = FastInterval;
    Grid<qint16> m_radius{};
    Grid<qint16> m_angle{};
    Grid<QPoint> m_position{};
};
