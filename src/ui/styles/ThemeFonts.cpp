// ThemeFonts: the font families of the look and the symbol font (see ThemeFonts.h).
#include "ui/styles/ThemeFonts.h"

#include <QFontDatabase>

// Resources of a static library are registered by name from outside any namespace.
void InitThemeResources()
{
    Q_INIT_RESOURCE(vantriq);
}

namespace ThemeFonts {

namespace {
const QString kMaterialFile = QStringLiteral(":/fonts/MaterialIcons-Regular.ttf");
const QString kSystemMaterialFile = QStringLiteral(
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

QString g_symbolFamily; // set once by LoadSymbolFont, UI thread
} // namespace

const QString kCjkFamily = QStringLiteral("Noto Sans CJK SC");

QString LoadSymbolFont()
{
    if (!g_symbolFamily.isEmpty())
    {
        return g_symbolFamily;
    }
    InitThemeResources();
    for (const QString& file : {kMaterialFile, kSystemMaterialFile})
    {
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
        {
            g_symbolFamily = families.first();
            return g_symbolFamily;
        }
    }
    qWarning("Theme: the Material Icons font could not be loaded; symbols stay blank");
    g_symbolFamily = QStringLiteral("Material Icons");
    return g_symbolFamily;
}

QStringList Families(const QString& formFamily)
{
    if (formFamily == QLatin1String("Microsoft YaHei"))
    {
        return {formFamily, kCjkFamily, QStringLiteral("WenQuanYi Micro Hei")};
    }
    if (formFamily == QLatin1String("Cascadia Code") || formFamily == QLatin1String("Courier New"))
    {
        return {formFamily, QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono"),
                QStringLiteral("Noto Sans Mono CJK SC")};
    }
    if (formFamily == QLatin1String("Segoe MDL2 Assets") ||
        formFamily == QLatin1String("Segoe Fluent Icons"))
    {
        return {LoadSymbolFont()};
    }
    return {formFamily, kCjkFamily};
}

} // namespace ThemeFonts
