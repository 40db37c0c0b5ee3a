#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

// The application's look: the Fusion style with a dark palette, the style sheet "ucStyles", the
// StylePolisher for what a style sheet cannot say, and the resource dictionary "ucTheme" that
// forms read by key.
//
// UI thread only. Apply() runs once at start-up, after the application object exists and before
// the first window is built; nothing changes the look afterwards.
class Theme
{
public:
    Theme() = delete;

    // Sizes are device-independent pixels.
    static constexpr int kFontPixelSize = 12;
    static constexpr int kTabFontPixelSize = 14;
    static constexpr int kSymbolPixelSize = 16;

    // Style, palette, fonts, style sheet and polisher for the whole application.
    static void Apply();

    // The dictionary entry for key (case-sensitive), built on its first lookup and shared
    // afterwards. Brushes come as QBrush, colours as QColor, font families as QFont, control
    // themes as their key text. An unknown key, or a lookup of an entry while that same entry is
    // being built, gives an invalid QVariant.
    static QVariant Resource(const QString& key);
    // Typed lookups: Qt::NoBrush, an invalid colour or the application font when the key does
    // not hold that kind.
    static QBrush Brush(const QString& key);
    static QColor Color(const QString& key);
    // A font family entry ("FontSegoeMDL2", "FontSegoeFluent") at pixelSize (kSymbolPixelSize
    // when 0). Both symbol families are drawn with Material Icons: draw only GlyphMap texts.
    static QFont Font(const QString& key, int pixelSize = 0);

    // Gives a widget the control theme key: "themeDataGridColumnHeader" and "themeDataGridCell"
    // on a QTableView or QTreeView; "themeSymbolButton" is the SymbolButton class itself and is
    // accepted on one. Returns false (and changes nothing) for an unknown key or a widget of
    // another kind.
    static bool SetControlTheme(QWidget* widget, const QString& key);

    // The families tried, in order, for a family a form names (ThemeFonts::Families holds
    // them, see ThemeFonts.h).
    static QStringList Families(const QString& formFamily);
    // A font of those families at pixelSize (kFontPixelSize when 0).
    static QFont FormFont(const QString& formFamily, int pixelSize = 0);
    // The family that draws the symbol glyphs ("Material Icons").
    static QString SymbolFamily();

    static QPalette Palette();
    // The text of "ucStyles".
    static QString StyleSheet();

    // Marks a widget for a changed dynamic property (a text class, a binding error) so the
    // style sheet is applied anew.
    static void Repolish(QWidget* widget);
};
