#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// The stored text of a window's placement, "x,y,width,height,state" with no blanks, and the
// rules that turn it into a placement and back. Pure: the UI applies the result to a window.
class WindowPlacement
{
public:
    static inline const QString kValueName = QStringLiteral("Window_Position");
    static inline const QString kDefaultText = QStringLiteral("-1,-1,800,480,Normal");
    // The largest size when the primary screen is not known.
    static constexpr QSize kFallbackLargest{1920, 1080};

    enum class State
    {
        Normal,
        Minimized,
        Maximized,
        FullScreen
    };

    struct Placement
    {
        // Set when the text has at least four parts; otherwise the window keeps its geometry.
        std::optional<QRect> Geometry;
        bool Maximize = false;
    };

    // Reads a stored text: the first four parts as whole numbers (0 when a part is not one);
    // x or y outside [0, largest] becomes 0, a width or height outside it becomes the largest.
    // The window is maximized when the text contains "Maximized".
    static Placement Parse(const QString& text, QSize largest);

    // The text to store for a window in the given state, or nothing while it is minimized. A
    // maximized window keeps the stored normal geometry (storedText, "Normal" replaced by
    // "Maximized"); otherwise the geometry and the state's name are written.
    static std::optional<QString> Format(State state, const QRect& geometry,
                                         const QString& storedText);

    static QString StateName(State state);

    // Between a tool window's frame and the bar it opens below.
    static constexpr int kToolWindowGap = 8;

    // Where a new tool window opens, so that the owner's tool bar (with its stop) stays in sight:
    // its frame ([in] frame around the window) kToolWindowGap below [in] bar, centred on [in]
    // owner, inside [in] available (the screen's free area, all rectangles global), with [in]
    // wanted shrunk to fit but never below [in] minimum. Where the room below the bar is too
    // short for the whole window and the room above the bar is taller, the window goes above
    // instead; where it fits in neither, it keeps its minimum below the bar, reaching past the
    // screen's bottom rather than over the bar. The result is the window's geometry inside its
    // frame. Where the user moves a window afterwards is the user's choice.
    static QRect ToolWindowGeometry(QSize wanted, QSize minimum, const QRect& owner,
                                    const QRect& bar, const QRect& available,
                                    const QMargins& frame);
};
