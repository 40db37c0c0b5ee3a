/*
 * Checks the look that Theme gives the application: its palette, fonts, named resources, symbol
 * glyphs and the way controls are painted. The fixture applies the theme once, and the tests then
 * read the process-wide palette and font or build small windows against them. Properties are read
 * straight from the widgets, while colours are judged by grabbing a widget into an image and
 * searching its pixels with the helper functions. Widgets are mostly shown before they are
 * measured, since polishing and layout happen then.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

#include "ui/styles/Expander.h"
#include "ui/styles/GlyphCheckBox.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/RepeatButton.h"
#include "ui/styles/SymbolButton.h"
#include "ui/styles/Theme.h"

namespace {
// Holds no state of its own; what the tests share is the themed QApplication, so a test that
// changed the application's palette or font would alter the results of those after it.
class ThemeTest : public ::testing::Test
{
protected:
    // GoogleTest calls this once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { Theme::Apply(); }
};

// Whether some pixel of image is within tolerance of color (alpha ignored).
bool HasPixelNear(const QImage& image, QColor color, int tolerance = 40)
{
    // The scan stops at the first match, so a single pixel is enough. An image without pixels
    // gives false.
    for (int y = 0; y < image.height(); ++y)
    {
        for (int x = 0; x < image.width(); ++x)
        {
            const QColor c = image.pixelColor(x, y);
            // Each channel is compared on its own, not as a summed distance. For yellow (255, 255,
            // 0) with tolerance 20, (240, 238, 15) matches, while white fails on blue alone.
            if (std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
            {
                return true;
            }
        }
    }
    return false;
}

// The first row that holds a pixel near color, or -1.
int FirstRowNear(const QImage& image, QColor color, int tolerance = 40)
{
    for (int y = 0; y < image.height(); ++y)
    {
        // A strip one pixel high is cut out for each row, so the colour rule stays the one in
        // HasPixelNear.
        if (HasPixelNear(image.copy(0, y, image.width(), 1), color, tolerance))
        {
            // Rows run from the top, so this is the upper edge of whatever is drawn in that
            // colour; SymbolButtonStates uses it to measure how far a glyph moves.
            return y;
        }
    }
    return -1;
}

TEST_F(ThemeTest, PaletteAndNamedResources)
{
    const QPalette palette = QApplication::palette();
    // rgba() gives 0xAARRGGBB, so the leading FF also demands full opacity.
    EXPECT_EQ(palette.color(QPalette::Window).rgba(), 0xFF202020u);
    EXPECT_EQ(palette.color(QPalette::Button).rgba(), 0xFF4D4D4Du);
    EXPECT_EQ(palette.color(QPalette::Highlight).rgba(), 0xFF0078D7u);
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text).rgba(), 0xFF808080u);
    // pixelSize() is -1 for a font sized in points, so this also requires the size to be set in
    // pixels.
    EXPECT_EQ(QApplication::font().pixelSize(), 12);

    // The alpha 0x1F is 31 of 255, about 12 %; BackgroundBrushPixels checks what that blends to.
    EXPECT_EQ(Theme::Brush(QStringLiteral("AppBackgroundBrush")).color().rgba(), 0x1F202020u);
    EXPECT_EQ(Theme::Color(QStringLiteral("ButtonBackground")).rgba(), 0xFF4D4D4Du);
    EXPECT_EQ(Theme::Color(QStringLiteral("SystemControlForegroundBaseHighBrush")).rgba(),
              0xFFFFFFFFu);
    // Both keys must lead to the same symbol family and size.
    for (const char* key : {"FontSegoeMDL2", "FontSegoeFluent"})
    {
        const QFont font = Theme::Font(QString::fromLatin1(key));
        EXPECT_EQ(font.family(), Theme::SymbolFamily()) << key;
        EXPECT_EQ(font.pixelSize(), 16) << key;
    }
    for (const char* key : {"themeSymbolButton", "themeDataGridColumnHeader", "themeDataGridCell"})
    {
        // These resources are plain strings equal to their own key, and two of them are the names
        // that GridCheckGlyphsAndFlatHeader passes to SetControlTheme.
        EXPECT_EQ(Theme::Resource(QString::fromLatin1(key)).toString(), QString::fromLatin1(key));
    }
    // Keys are case-sensitive; the entries no form refers to are not built at all.
    for (const char* key : {"appbackgroundbrush", "themeBorder", "themeStatus", "CascadiaCode",
                            "Dark", "Defaul", "gradientTable", "ctDataNum"})
    {
        EXPECT_FALSE(Theme::Resource(QString::fromLatin1(key)).isValid()) << key;
    }
    // A lookup returns the one built value every time.
    EXPECT_EQ(Theme::Brush(QStringLiteral("AppBackgroundBrush")),
              Theme::Brush(QStringLiteral("AppBackgroundBrush")));
}

TEST_F(ThemeTest, FormFamiliesHaveOpenSubstitutes)
{
    // value(1) is the first substitute after the requested family; on a shorter list it yields an
    // empty string, so the check fails instead of reading past the end.
    EXPECT_EQ(Theme::Families(QStringLiteral("Microsoft YaHei")).value(1),
              QStringLiteral("Noto Sans CJK SC"));
    EXPECT_TRUE(Theme::Families(QStringLiteral("Cascadia Code"))
                    .contains(QStringLiteral("DejaVu Sans Mono")));
    EXPECT_TRUE(Theme::Families(QStringLiteral("Courier New"))
                    .contains(QStringLiteral("DejaVu Sans Mono")));
    // The whole list is compared here: the symbol family must stand alone, with no text font as a
    // fallback.
    EXPECT_EQ(Theme::Families(QStringLiteral("Segoe MDL2 Assets")),
              QStringList{Theme::SymbolFamily()});
    EXPECT_TRUE(QApplication::font().families().contains(QStringLiteral("Noto Sans CJK SC")));
}

// Every symbol code point the forms use.
constexpr char32_t kFormSymbols[] = {
    0xE002, 0xE003, 0xE005, 0xE010, 0xE011, 0xE012, 0xE013, 0xE105, 0xE10A, 0xE149, 0xE15B, 0xE1A3,
    0xE1AD, 0xE715, 0xE735, 0xE759, 0xE777, 0xE78B, 0xE799, 0xE7EE, 0xE815, 0xE8C4, 0xE8F2, 0xE916,
    0xE921, 0xE922, 0xE923, 0xE947, 0xEB4F, 0xECE7, 0xECE9, 0xF59F, 0xF5A0, 0xF5B0, 0xF8A6};

TEST_F(ThemeTest, EveryFormSymbolMapsToAMaterialGlyphNeverToItself)
{
    // QRawFont stands for the physical font that was actually chosen, which a QFont's requested
    // family name does not reveal.
    const QRawFont raw = QRawFont::fromFont(Theme::Font(QStringLiteral("FontSegoeFluent")));
    ASSERT_TRUE(raw.isValid());
    // If another font had been substituted, the supportsCharacter results below would describe
    // that font, so the test stops here.
    ASSERT_EQ(raw.familyName(), Theme::SymbolFamily());
    for (const char32_t symbol : kFormSymbols)
    {
        const QString glyph = GlyphMap::Glyph(symbol);
        // toUcs4() counts code points, so a glyph stored as a surrogate pair still counts as one.
        // This must be an ASSERT, because first() on the next line needs a non-empty list.
        ASSERT_EQ(glyph.toUcs4().size(), 1) << std::hex << unsigned(symbol);
        const char32_t material = glyph.toUcs4().first();
        EXPECT_NE(material, symbol) << std::hex << unsigned(symbol);
        EXPECT_TRUE(raw.supportsCharacter(material))
            << std::hex << unsigned(symbol) << " -> " << unsigned(material);
    }
    // The table may list each symbol once only: insert() reports false in second when the symbol
    // is already in the set.
    std::set<char32_t> seen;
    for (const GlyphMap::Entry& entry : GlyphMap::Entries())
    {
        EXPECT_TRUE(seen.insert(entry.Symbol).second) << std::hex << unsigned(entry.Symbol);
    }
}

TEST_F(ThemeTest, UnmappedSymbolIsBlank)
{
    // U+E5CD is itself a Material glyph ("close"): drawn raw it would show a wrong icon.
    for (const char32_t symbol : {char32_t{0xE5CD}, char32_t{0xE000}, char32_t{0x41}})
    {
        // Three kinds of unmapped input: a code point the icon font could draw, one from the
        // private use area, and the ordinary letter A.
        EXPECT_FALSE(GlyphMap::IsMapped(symbol));
        EXPECT_TRUE(GlyphMap::Glyph(symbol).isEmpty());
    }
}

TEST_F(ThemeTest, BackgroundBrushPixels)
{
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(40, 40);
    // The panel is a child of host but lives on the stack. Declared after host, it is destroyed
    // first and leaves the parent's child list, so host does not delete it again.
    QWidget panel(&host);
    // A child widget paints its Window brush only with this flag; without it the brush set below
    // would have no effect on the picture.
    panel.setAutoFillBackground(true);
    QPalette p = panel.palette();
    p.setBrush(QPalette::Window, Theme::Brush(QStringLiteral("AppBackgroundBrush")));
    panel.setPalette(p);
    panel.setGeometry(0, 0, 40, 40);
    const QImage image = host.grab().toImage();
    // 12 % of 202020 over the window's own 202020: the same grey.
    EXPECT_EQ(image.pixelColor(20, 20).rgb() & 0xFFFFFF, 0x202020u);
}

TEST_F(ThemeTest, SymbolButtonStates)
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* button = new SymbolButton(0xF5B0, QString());
    layout->addWidget(button);
    host.resize(80, 40);
    // Showing the host activates the layout, which gives the button the slot size checked at the
    // end.
    host.show();

    const QImage rest = button->grab().toImage();
    EXPECT_FALSE(HasPixelNear(rest, QColor(255, 255, 0)));
    // With tolerance 20 a channel may reach 20 at most, so neither the window grey 0x20 (32) nor
    // the button face 0x4D (77) is taken for the black glyph.
    const int restTop = FirstRowNear(rest, QColor(0, 0, 0), 20);
    ASSERT_GE(restTop, 0) << "black glyph at rest";

    // The event is sent to the button directly, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(HasPixelNear(button->grab().toImage(), QColor(255, 255, 0), 20))
        << "yellow glyph under the pointer";
    // Ends the hover, so the pressed and disabled looks below are examined without it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);

    button->setDown(true);
    // A pressed button draws its glyph one pixel lower, so its first black row moves from restTop
    // to restTop + 1.
    EXPECT_EQ(FirstRowNear(button->grab().toImage(), QColor(0, 0, 0), 20), restTop + 1);
    button->setDown(false);

    button->setEnabled(false);
    const QImage disabled = button->grab().toImage();
    // White at half opacity over the face: lighter than the face, not full white, not black.
    EXPECT_EQ(FirstRowNear(disabled, QColor(0, 0, 0), 20), -1);
    // White at half opacity over 0x4D gives about (255 + 77) / 2 = 166. The accepted range is 144
    // ± 30, that is 114 to 174, which leaves out the face itself at 77.
    EXPECT_TRUE(HasPixelNear(disabled, QColor(0x90, 0x90, 0x90), 30));

    // Without an alignment from the form it fills its slot.
    EXPECT_EQ(button->width(),
              host.width() - layout->contentsMargins().left() - layout->contentsMargins().right());
}

TEST_F(ThemeTest, FormForegroundWinsOverStateColours)
{
    SymbolButton button(0xE7EE, QStringLiteral("Login"));
    // The colour is set before the pointer enters, and the hover yellow must not replace it.
    button.SetForeground(QColor::fromRgba(0xFFADFF2F));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.GlyphColor().rgba(), 0xFFADFF2Fu);
    // An invalid colour takes the form's choice away. No leave event was sent, so the button is
    // still hovered and turns yellow.
    button.SetForeground(QColor());
    EXPECT_EQ(button.GlyphColor().rgba(), 0xFFFFFF00u);
}

TEST_F(ThemeTest, GridCheckGlyphsAndFlatHeader)
{
    // Declared before the view, so the model is destroyed after the view that reads it.
    QStandardItemModel model(2, 1);
    for (int row = 0; row < 2; ++row)
    {
        auto* item = new QStandardItem;
        item->setCheckable(true);
        item->setCheckState(row == 0 ? Qt::Checked : Qt::Unchecked);
        model.setItem(row, 0, item);
    }
    QTableView view;
    view.setModel(&model);
    view.setItemDelegateForColumn(0, new GlyphCheckDelegate(&view));
    ASSERT_TRUE(Theme::SetControlTheme(&view, QStringLiteral("themeDataGridColumnHeader")));
    ASSERT_TRUE(Theme::SetControlTheme(&view, QStringLiteral("themeDataGridCell")));
    // A name that is no control theme is refused with false; Theme::Resource does not know this
    // one either.
    EXPECT_FALSE(Theme::SetControlTheme(&view, QStringLiteral("themeBorder")));
    view.resize(200, 120);
    view.show();
    // Rows take their final height here, so this has to come before the picture and the visualRect
    // calls that locate the cells in it.
    view.resizeRowsToContents();

    // visualRect gives viewport coordinates, so the viewport is grabbed and not the whole view
    // with its headers.
    const QImage image = view.viewport()->grab().toImage();
    // Inside the cells, clear of the grid lines.
    const QRect ticked = view.visualRect(model.index(0, 0)).adjusted(2, 2, -2, -2);
    const QRect unticked = view.visualRect(model.index(1, 0)).adjusted(2, 2, -2, -2);
    const QColor blue = QColor::fromRgba(GlyphCheck::kTickedColor);
    const QColor grey = QColor::fromRgba(GlyphCheck::kUntickedColor);
    // Each cell must show its own colour and lack the other one, so swapped glyphs or two glyphs
    // in one cell would fail.
    EXPECT_TRUE(HasPixelNear(image.copy(ticked), blue, 20));
    EXPECT_FALSE(HasPixelNear(image.copy(ticked), grey, 10));
    EXPECT_TRUE(HasPixelNear(image.copy(unticked), grey, 20));
    EXPECT_FALSE(HasPixelNear(image.copy(unticked), blue, 20));
    EXPECT_FALSE(view.horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(view.verticalHeader()->minimumSectionSize(), 0);
}

TEST_F(ThemeTest, PolishedPropertiesOfTheStyleRules)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* expander = new Expander(QStringLiteral("参数"));
    auto* inner = new QVBoxLayout(expander->Content());
    auto* expanderEdit = new QLineEdit;
    inner->addWidget(expanderEdit);
    auto* plainEdit = new QLineEdit;
    auto* button = new QPushButton(QStringLiteral("OK"));
    auto* repeat = new RepeatButton(QStringLiteral("+"));
    auto* combo = new QComboBox;
    auto* ownCursor = new QPushButton(QStringLiteral("own"));
    // Set before the window is shown, so the theme meets a widget that already has a cursor and
    // must leave it alone.
    ownCursor->setCursor(Qt::CrossCursor);
    auto* tabs = new QTabBar;
    tabs->addTab(QStringLiteral("数据记录"));
    // expanderEdit is missing here because it already sits in the expander's content and is shown
    // along with it.
    for (QWidget* w : std::initializer_list<QWidget*>{expander, plainEdit, button, repeat, combo,
                                                      ownCursor, tabs})
    {
        layout->addWidget(w);
    }
    // Showing polishes the widgets, and the style rules take effect then; the checks below depend
    // on it.
    window.show();

    // The mask drops the vertical flags, so just the horizontal part is compared.
    EXPECT_EQ(expanderEdit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(expanderEdit->font().pixelSize(), 14);
    EXPECT_EQ(plainEdit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_TRUE(plainEdit->alignment() & Qt::AlignVCenter);
    EXPECT_EQ(plainEdit->font().pixelSize(), 12);
    EXPECT_TRUE(plainEdit->font().families().contains(QStringLiteral("DejaVu Sans Mono")));
    EXPECT_EQ(tabs->font().pixelSize(), 14);
    EXPECT_EQ(expander->Content()->contentsMargins(), QMargins(5, 5, 5, 10));

    for (QWidget* w : std::initializer_list<QWidget*>{button, repeat, combo, plainEdit, tabs})
    {
        EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor) << w->metaObject()->className();
    }
    EXPECT_EQ(ownCursor->cursor().shape(), Qt::CrossCursor);
    // Only the plain push button stretches; RepeatButton is a kind of its own.
    EXPECT_EQ(button->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(repeat->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

// "No background" means the window's own shows through: a list pane and a flat grid header on a
// tab show the window's dark grey, not a light band of the tab pane's.
TEST_F(ThemeTest, ListPanesAndFlatHeadersOnATabShowTheWindowBackground)
{
    // The items hold no text, so only the header captions could disturb the sampled pixels.
    QStandardItemModel model(3, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("数据")});
    QTabWidget tabs;
    auto* list = new QListView;
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    list->setModel(&model);
    auto* grid = new QTableView;
    grid->setModel(&model);
    ASSERT_TRUE(Theme::SetControlTheme(grid, QStringLiteral("themeDataGridColumnHeader")));
    tabs.addTab(list, QStringLiteral("日志"));
    tabs.addTab(grid, QStringLiteral("通讯"));
    tabs.resize(300, 200);
    tabs.show();
    // The mask removes the alpha byte, and the sampled pixels below are masked the same way to
    // compare equal.
    const QRgb window = QApplication::palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    // What the user sees over a child: the tabs drawn with everything under it.
    const auto seen = [&tabs](QWidget* w) {
        // The grab starts from the tab widget, since a picture taken from the child alone would
        // leave out the tab pane that shows through it.
        return tabs.grab(QRect(w->mapTo(&tabs, QPoint(0, 0)), w->size())).toImage();
    };

    // Below the rows, clear of any text.
    const QImage listImage = seen(list->viewport());
    EXPECT_EQ(listImage.pixel(listImage.width() / 2, listImage.height() - 5) & 0xFFFFFF, window);

    // Only the current page is visible, so the list is captured before this switch and the header
    // after it.
    tabs.setCurrentIndex(1);
    QHeaderView* header = grid->horizontalHeader();
    const QImage headerImage = seen(header);
    // Beside the last section, and at the left edge of the first below its caption.
    EXPECT_EQ(headerImage.pixel(headerImage.width() - 3, headerImage.height() / 2) & 0xFFFFFF,
              window);
    EXPECT_EQ(headerImage.pixel(2, 1) & 0xFFFFFF, window);
}

TEST_F(ThemeTest, PasswordBoxesMaskWithAsterisks)
{
    QLineEdit box;
    box.setEchoMode(QLineEdit::Password);
    box.setText(QStringLiteral("5270"));
    box.show();
    // displayText() holds one mask character for each character typed, and Qt asks the style which
    // character to use.
    EXPECT_EQ(box.displayText(), QStringLiteral("****"));
}

// Whether some pixel of [in] image is at least as bright as [in] floor in every channel.
bool HasPixelBrighterThan(const QImage& image, int floor)
{
    for (int y = 0; y < image.height(); ++y)
    {
        for (int x = 0; x < image.width(); ++x)
        {
            const QColor c = image.pixelColor(x, y);
            // All three channels must reach the floor, so this finds white and light grey but not
            // strong colours: yellow (255, 255, 0) fails on blue.
            if (c.red() >= floor && c.green() >= floor && c.blue() >= floor)
            {
                return true;
            }
        }
    }
    return false;
}

// Every kind of control draws its text white while it can be used and grey once disabled,
// inside an expander and out: "开始升级" during a run must not look clickable.
TEST_F(ThemeTest, DisabledControlsDrawTheirTextGreyEverywhere)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* expander = new Expander(QStringLiteral("参数"));
    auto* inner = new QVBoxLayout(expander->Content());
    layout->addWidget(expander);
    // Returns the widget it has placed, so the table below can build, place and list a control in
    // one expression.
    const auto place = [&](QWidget* w, bool inExpander) {
        (inExpander ? inner : layout)->addWidget(w);
        return w;
    };
    auto* comboPlain = new QComboBox;
    comboPlain->addItem(QStringLiteral("设定 MMMM"));
    auto* comboInside = new QComboBox;
    comboInside->addItem(QStringLiteral("设定 MMMM"));
    auto* editInside = new QLineEdit(QStringLiteral("1234 MMMM"));
    const std::pair<const char*, QWidget*> controls[] = {
        {"push button", place(new QPushButton(QStringLiteral("开始升级 MMMM")), false)},
        {"push button in an expander", place(new QPushButton(QStringLiteral("写入 MMMM")), true)},
        {"combo box", place(comboPlain, false)},
        {"combo box in an expander", place(comboInside, true)},
        {"text box in an expander", place(editInside, true)},
        {"text box", place(new QLineEdit(QStringLiteral("1234 MMMM")), false)},
        {"check box", place(new QCheckBox(QStringLiteral("全选 MMMM")), false)},
        {"radio button", place(new QRadioButton(QStringLiteral("位置模式 MMMM")), false)},
        {"label", place(new QLabel(QStringLiteral("DEV ID: MMMM")), false)},
    };
    window.resize(300, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Lies between the white of usable text (255) and the disabled grey 0x80 (128), with room for
    // white that smoothing has dimmed a little.
    constexpr int kNearWhite = 230;
    // As the window shows the control, over the window's own dark ground.
    const auto shot = [&window](QWidget* control) {
        return window.grab(QRect(control->mapTo(&window, QPoint(0, 0)), control->size())).toImage();
    };
    for (const auto& [name, control] : controls)
    {
        SCOPED_TRACE(name);
        control->setEnabled(true);
        EXPECT_TRUE(HasPixelBrighterThan(shot(control), kNearWhite)) << "enabled";
        // The same widget is pictured in both states, so the difference comes from enabling alone.
        control->setEnabled(false);
        // The grey looked for in this picture is 128 ± 24, that is 104 to 152, which neither the
        // 0x4D face (77) nor the 0x20 ground (32) can satisfy.
        const QImage disabled = shot(control);
        EXPECT_FALSE(HasPixelBrighterThan(disabled, kNearWhite)) << "disabled";
        // Still readable: the grey text stands out from the face.
        EXPECT_TRUE(HasPixelNear(disabled, QColor(0x80, 0x80, 0x80), 24)) << "disabled";
    }
}

// The glyphs [in] font draws for [in] text, in order, as a widget lays them out.
QList<quint32> DrawnGlyphs(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    // One line is enough: it gets no width limit, so the text is not wrapped. Without a line the
    // layout would have no glyph runs.
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    // A text can be split into several runs, for example where a fallback font steps in, so their
    // indexes are joined.
    for (const QGlyphRun& run : layout.glyphRuns())
    {
        glyphs += run.glyphIndexes();
    }
    return glyphs;
}

// Hex words and numbers are drawn as typed, in the text font and in the text boxes' monospace
// font: the "x" of "0x00E0" stays the letter x, whatever alternates the font offers.
TEST_F(ThemeTest, DigitsAndTheLetterXAreDrawnAsTyped)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("0x00E0"));
    auto* edit = new QLineEdit(QStringLiteral("0x00E0"));
    layout->addWidget(label);
    layout->addWidget(edit);
    // The fonts are read from the widgets after this, once the theme has polished them; the text
    // box's font differs from the label's.
    window.show();
    for (const auto& [name, font] :
         {std::pair{"text font", label->font()}, std::pair{"text box font", edit->font()}})
    {
        SCOPED_TRACE(name);
        // The letter x stands between digits with and without spaces, the places where a font may
        // swap it for a multiplication sign.
        for (const char* text : {"0x00E0", "0x2000", "1x2", "12 x 34"})
        {
            SCOPED_TRACE(text);
            const QString typed = QString::fromLatin1(text);
            QList<quint32> asTyped;
            for (const QChar c : typed)
            {
                // A character laid out alone has no neighbours, so no substitution that depends on
                // context can apply to it.
                asTyped += DrawnGlyphs(font, QString(c));
            }
            // Glyph indexes are compared, not characters. For "1x2" three single glyphs must equal
            // the three of the whole word; a replaced x changes an index, and a ligature shortens
            // the list.
            EXPECT_EQ(DrawnGlyphs(font, typed), asTyped);
        }
    }
}
} // namespace
