#pragma once

#include <QIcon>
#include <QPixmap>

// The main window's own pictures, drawn rather than shipped: the logo of the title strip, the
// emergency-stop sign of its tool bar and the application icon. UI thread only.
namespace MainArt {
// The logo at [in] width by [in] height device-independent pixels.
QPixmap Logo(int width, int height);
// The emergency-stop sign: a red mushroom button on a yellow ring, [in] size pixels square.
QPixmap EStop(int size);
QIcon AppIcon();
} // namespace MainArt
