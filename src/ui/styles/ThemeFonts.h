// ThemeFonts: the font families of the look, and the symbol font loaded from the resources.
// Apart from Theme so that the StylePolisher, which Theme installs, takes the monospace families
// of text boxes from here instead of depending on Theme in turn.
#pragma once

#include <QString>
#include <QStringList>

// Registers the library's resources (the fonts, the style sheet); harmless when done already.
void InitThemeResources();

// UI thread only.
namespace ThemeFonts {
// The Chinese fallback that follows the application font and the families without substitutes.
extern const QString kCjkFamily;

// The family that draws the symbol glyphs ("Material Icons"), the font loaded on the first call.
QString LoadSymbolFont();

// The families tried, in order, for a family a form names: open substitutes follow the
// Windows ones ("Microsoft YaHei", "Cascadia Code", "Courier New"); the two symbol fonts give
// Material Icons. Any other family is followed by the Chinese fallback.
QStringList Families(const QString& formFamily);
} // namespace ThemeFonts
