#include "core/WindowPlacement.h"

#include <QStringList>

#include <algorithm>

namespace {
int WholeNumber(const QString& part)
{
    bool ok = false;
    const int value = part.trimmed().toInt(&ok);
    return ok ? value : 0;
}

int ClampPosition(int value, int largest)
{
    return value < 0 || value > largest ? 0 : value;
}

int ClampExtent(int value, int largest)
{
    return value < 0 || value > largest ? largest : value;
}
} // namespace

WindowPlacement::Placement WindowPlacement::Parse(const QString& text, QSize largest)
{
    Placement placement;
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() >= 4)
    {
        const int x = ClampPosition(WholeNumber(parts[0]), largest.width());
        const int y = ClampPosition(WholeNumber(parts[1]), largest.height());
        const int w = ClampExtent(WholeNumber(parts[2]), largest.width());
        const int h = ClampExtent(WholeNumber(parts[3]), largest.height());
        placement.Geometry = QRect(x, y, w, h);
    }
    placement.Maximize = text.contains(QLatin1String("Maximized"));
    return placement;
}

std::optional<QString> WindowPlacement::Format(State state, const QRect& geometry,
                                               const QString& storedText)
{
    switch (state)
    {
    case State::Minimized:
        return std::nullopt;
    case State::Maximized:
    {
        QString text = storedText.isEmpty() ? kDefaultText : storedText;
        return text.replace(QLatin1String("Normal"), QLatin1String("Maximized"));
    }
    case State::Normal:
    case State::FullScreen:
        break;
    }
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(geometry.x())
        .arg(geometry.y())
        .arg(geometry.width())
        .arg(geometry.height())
        .arg(StateName(state));
}

QString WindowPlacement::StateName(State state)
{
    switch (state)
    {
    case State::Normal:
        return QStringLiteral("Normal");
    case State::Minimized:
        return QStringLiteral("Minimized");
    case State::Maximized:
        return QStringLiteral("Maximized");
    case State::FullScreen:
        return QStringLiteral("FullScreen");
    }
    return QStringLiteral("Normal");
}

QRect WindowPlacement::ToolWindowGeometry(QSize wanted, QSize minimum, const QRect& owner,
                                          const QRect& bar, const QRect& available,
                                          const QMargins& frame)
{
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const int belowTop = bar.bottom() + 1 + kToolWindowGap;
    const int belowRoom = available.bottom() + 1 - belowTop;
    const int aboveBottom = bar.top() - kToolWindowGap; // one past the frame's last row
    const int aboveRoom = aboveBottom - available.top();
    const bool above = belowRoom < wanted.height() + frameHeight && aboveRoom > belowRoom &&
                       aboveRoom >= minimum.height() + frameHeight;
    const int room = above ? aboveRoom : belowRoom;
    const int height = std::max(minimum.height(), std::min(wanted.height(), room - frameHeight));
    const int width =
        std::max(minimum.width(), std::min(wanted.width(), available.width() - frameWidth));
    const int frameTop = above ? aboveBottom - (height + frameHeight) : belowTop;
    // Centred on the owner, pulled back inside the screen; a window wider than the screen starts
    // at its left edge.
    const int centred = owner.center().x() + 1 - (width + frameWidth) / 2;
    const int frameLeft =
        std::max(available.left(), std::min(centred, available.right() + 1 - (width + frameWidth)));
    return QRect(frameLeft + frame.left(), frameTop + frame.top(), width, height);
}
