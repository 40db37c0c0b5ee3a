#include "ui/styles/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QSet>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QTreeView>

#include <functional>

#include "ui/main/AppFont.h"
#include "ui/styles/StylePolisher.h"
#include "ui/styles/SymbolButton.h"
#include "ui/styles/ThemeFonts.h"
#include "ui/styles/ThemeStyle.h"

namespace {
const QString kStyleSheetFile = QStringLiteral(":/styles/ucStyles.qss");

const QString kColumnHeaderTheme = QStringLiteral("themeDataGridColumnHeader");
const QString kCellTheme = QStringLiteral("themeDataGridCell");
const QString kSymbolButtonTheme = QStringLiteral("themeSymbolButton");

QFont SymbolFont(int pixelSize)
{
    QFont font(ThemeFonts::LoadSymbolFont());
    font.setPixelSize(pixelSize > 0 ? pixelSize : Theme::kSymbolPixelSize);
    // No fallback to other fonts: a missing glyph stays blank rather than showing a stranger's.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// The recipes of "ucTheme", each run on the entry's first lookup.
using Recipe = std::function<QVariant()>;

const QHash<QString, Recipe>& Recipes()
{
    static const QHash<QString, Recipe> recipes = {
        {QStringLiteral("FontSegoeMDL2"), [] { return QVariant(SymbolFont(0)); }},
        {QStringLiteral("FontSegoeFluent"), [] { return QVariant(SymbolFont(0)); }},
        {QStringLiteral("AppBackgroundBrush"),
         [] { return QVariant(QBrush(QColor::fromRgba(0x1F202020))); }},
        {kSymbolButtonTheme, [] { return QVariant(kSymbolButtonTheme); }},
        {kColumnHeaderTheme, [] { return QVariant(kColumnHeaderTheme); }},
        {kCellTheme, [] { return QVariant(kCellTheme); }},
        // The two resources of the standard dark theme that the forms and themes name.
        {QStringLiteral("ButtonBackground"),
         [] { return QVariant(QBrush(QColor::fromRgba(0xFF4D4D4D))); }},
        {QStringLiteral("SystemControlForegroundBaseHighBrush"),
         [] { return QVariant(QBrush(QColor::fromRgba(0xFFFFFFFF))); }},
    };
    return recipes;
}

QHash<QString, QVariant> g_built; // UI thread only
QSet<QString> g_building;         // entries whose recipe is running

void SetTableThemes(QAbstractItemView* view, const QString& key)
{
    if (key == kColumnHeaderTheme)
    {
        QHeaderView* header = nullptr;
        if (auto* table = qobject_cast<QTableView*>(view))
        {
            header = table->horizontalHeader();
        }
        else if (auto* tree = qobject_cast<QTreeView*>(view))
        {
            header = tree->header();
        }
        if (header != nullptr)
        {
            header->setSortIndicatorShown(false);
            header->setHighlightSections(false);
        }
        view->setProperty("columnHeaderTheme", key);
    }
    else
    {
        if (auto* table = qobject_cast<QTableView*>(view))
        {
            table->verticalHeader()->setMinimumSectionSize(0);
        }
        view->setProperty("cellTheme", key);
    }
    Theme::Repolish(view);
    if (auto* table = qobject_cast<QTableView*>(view))
    {
        Theme::Repolish(table->horizontalHeader());
    }
    else if (auto* tree = qobject_cast<QTreeView*>(view))
    {
        Theme::Repolish(tree->header());
    }
}
} // namespace

void Theme::Apply()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    QApplication::setStyle(new ThemeStyle); // the application takes ownership
    QApplication::setPalette(Palette());

    ApplyAppFont();
    QFont font = QApplication::font();
    font.setFamilies({font.family(), ThemeFonts::kCjkFamily});
    font.setPixelSize(kFontPixelSize);
    // Latin text is drawn glyph by glyph as typed: the fonts' contextual alternates would turn
    // the "x" of a hex word ("0x00E0") into a multiplication sign. Scripts that need shaping are
    // still shaped.
    font.setStyleStrategy(QFont::PreferNoShaping);
    QApplication::setFont(font);
    ThemeFonts::LoadSymbolFont();

    qApp->setStyleSheet(StyleSheet());
    StylePolisher::Install();
}

QVariant Theme::Resource(const QString& key)
{
    if (const auto it = g_built.constFind(key); it != g_built.cend())
    {
        return *it;
    }
    const auto recipe = Recipes().constFind(key);
    if (recipe == Recipes().cend() || g_building.contains(key))
    {
        return {};
    }
    g_building.insert(key);
    const QVariant value = (*recipe)();
    g_building.remove(key);
    g_built.insert(key, value);
    return value;
}

QBrush Theme::Brush(const QString& key)
{
    const QVariant value = Resource(key);
    if (value.metaType() == QMetaType::fromType<QBrush>())
    {
        return value.value<QBrush>();
    }
    if (value.metaType() == QMetaType::fromType<QColor>())
    {
        return QBrush(value.value<QColor>());
    }
    return QBrush(Qt::NoBrush);
}

QColor Theme::Color(const QString& key)
{
    const QVariant value = Resource(key);
    if (value.metaType() == QMetaType::fromType<QColor>())
    {
        return value.value<QColor>();
    }
    if (value.metaType() == QMetaType::fromType<QBrush>())
    {
        return value.value<QBrush>().color();
    }
    return {};
}

QFont Theme::Font(const QString& key, int pixelSize)
{
    const QVariant value = Resource(key);
    if (value.metaType() != QMetaType::fromType<QFont>())
    {
        return QApplication::font();
    }
    QFont font = value.value<QFont>();
    if (pixelSize > 0)
    {
        font.setPixelSize(pixelSize);
    }
    return font;
}

bool Theme::SetControlTheme(QWidget* widget, const QString& key)
{
    if (widget == nullptr)
    {
        return false;
    }
    if (key == kSymbolButtonTheme)
    {
        return qobject_cast<SymbolButton*>(widget) != nullptr;
    }
    if (key != kColumnHeaderTheme && key != kCellTheme)
    {
        return false;
    }
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    if (qobject_cast<QTableView*>(widget) == nullptr && qobject_cast<QTreeView*>(widget) == nullptr)
    {
        return false;
    }
    SetTableThemes(view, key);
    return true;
}

QStringList Theme::Families(const QString& formFamily)
{
    return ThemeFonts::Families(formFamily);
}

QFont Theme::FormFont(const QString& formFamily, int pixelSize)
{
    QFont font = QApplication::font();
    font.setFamilies(Families(formFamily));
    font.setPixelSize(pixelSize > 0 ? pixelSize : kFontPixelSize);
    return font;
}

QString Theme::SymbolFamily()
{
    return ThemeFonts::LoadSymbolFont();
}

QPalette Theme::Palette()
{
    const auto rgb = [](QRgb value) { return QColor::fromRgba(value); };
    QPalette p;
    p.setColor(QPalette::Window, rgb(0xFF202020));
    p.setColor(QPalette::WindowText, rgb(0xFFFFFFFF));
    p.setColor(QPalette::Base, rgb(0xFF1C1C1C));
    p.setColor(QPalette::AlternateBase, rgb(0xFF2B2B2B));
    p.setColor(QPalette::ToolTipBase, rgb(0xFF2B2B2B));
    p.setColor(QPalette::ToolTipText, rgb(0xFFFFFFFF));
    p.setColor(QPalette::PlaceholderText, rgb(0xFF808080));
    p.setColor(QPalette::Text, rgb(0xFFFFFFFF));
    p.setColor(QPalette::Button, rgb(0xFF4D4D4D));
    p.setColor(QPalette::ButtonText, rgb(0xFFFFFFFF));
    p.setColor(QPalette::BrightText, rgb(0xFFFFFF00));
    p.setColor(QPalette::Light, rgb(0xFF5A5A5A));
    p.setColor(QPalette::Midlight, rgb(0xFF454545));
    p.setColor(QPalette::Mid, rgb(0xFF333333));
    p.setColor(QPalette::Dark, rgb(0xFF1A1A1A));
    p.setColor(QPalette::Shadow, rgb(0xFF000000));
    p.setColor(QPalette::Highlight, rgb(0xFF0078D7));
    p.setColor(QPalette::HighlightedText, rgb(0xFFFFFFFF));
    p.setColor(QPalette::Link, rgb(0xFF4CC2FF));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    {
        p.setColor(QPalette::Disabled, role, rgb(0xFF808080));
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, rgb(0xFF404040));
    return p;
}

QString Theme::StyleSheet()
{
    InitThemeResources();
    QFile file(kStyleSheetFile);
    if (!file.open(QIODevice::ReadOnly))
    {
        qWarning("Theme: the style sheet is missing from the resources");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void Theme::Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}
