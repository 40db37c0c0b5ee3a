/*
 * Shows a drive's warning word and fault word as hexadecimal text with one lamp per bit, on a form
 * and base class made for sharing. A word arrives from the driver's OnErrFlagUpdate or from a
 * typed query; both end in Refresh, which stores it and paints it only while the panel is visible.
 * showEvent paints the stored words. Init builds the lamps and LampsOf finds them by their order
 * among the stack's children, so that order ties a lamp to its bit.
 */
#include "ui/device/UcDevError.h"

#include <QKeyEvent>
#include <QLayout>

#include <cctype>
#include <limits>

#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "records/Motor_Status.h"
#include "ui/device/LampCheckBox.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/Theme.h"
#include "ui_UcDevError.h"

namespace {
constexpr char32_t kQueryGlyph = 0xE1A3;
constexpr int kQueryGlyphPx = 16;
constexpr int kMaxHexDigits = 8;

void Fill(QWidget* stack, const std::vector<Motor_StatusText>& texts, const QColor& lit)
{
    // Works on a list of its own, because deleting a child changes the stack's child list. Direct
    // children only, so a widget nested inside a lamp is not deleted twice.
    const QList<QWidget*> old = stack->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : old)
    {
        // Deleted at once rather than with deleteLater: a lamp still waiting for deletion would
        // stay among the children and shift the bits in LampsOf.
        delete child;
    }
    for (const Motor_StatusText& item : texts)
    {
        auto* lamp = new LampCheckBox(item.Text, stack);
        lamp->SetLitColor(lit);
        lamp->setChecked(item.Active);
        stack->layout()->addWidget(lamp);
    }
}

std::vector<LampCheckBox*> LampsOf(QWidget* stack)
{
    std::vector<LampCheckBox*> lamps;
    // Children in creation order, which is the order of the bits.
    for (QObject* child : stack->children())
    {
        if (auto* lamp = qobject_cast<LampCheckBox*>(child))
        {
            lamps.push_back(lamp);
        }
    }
    return lamps;
}

std::optional<std::int32_t> ParseHexWord(const QString& digits)
{
    if (digits.isEmpty())
    {
        return std::nullopt;
    }
    for (const QChar c : digits)
    {
        // The ASCII check comes first, since toLatin1 cannot represent every character. A sign or
        // blank after the prefix is refused here as well.
        if (c.unicode() > 0x7F || std::isxdigit(static_cast<unsigned char>(c.toLatin1())) == 0)
        {
            return std::nullopt;
        }
    }
    qsizetype first = 0;
    // Stops before the last digit, so "0000" keeps one zero; "000000001F" counts as two
    // significant digits and passes the limit.
    while (first < digits.size() - 1 && digits[first] == u'0')
    {
        ++first;
    }
    if (digits.size() - first > kMaxHexDigits)
    {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> value = NumberText::ParseHex(digits.toStdString());
    if (!value)
    {
        return std::nullopt;
    }
    // Eight digits fit 32 bits, so nothing is cut; the bit pattern is kept, and 80000000 becomes
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<std::int32_t> ParseDecimalWord(const QString& text)
{
    // Whole numbers only: no exponent, and a point only when zeros alone follow it (which
    // ParseInt64 checks, with the blanks, the leading or trailing sign and group separators).
    if (text.contains(u'e', Qt::CaseInsensitive))
    {
        return std::nullopt;
    }
    const std::optional<std::int64_t> value =
        NumberText::ParseInt64(text.toStdString(), NumberText::Style::Number);
    // Parsed in 64 bits so that 2147483648 is seen as too large instead of wrapping; a word with
    // the top bit set has to be typed in hexadecimal or as a negative number.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
    {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}
} // namespace

UcDevErrorBase::UcDevErrorBase(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UcDevError>()), m_driver(driver)
{
    ui->setupUi(this);
    const QFont glyphFont = Theme::Font(QStringLiteral("FontSegoeMDL2"), kQueryGlyphPx);
    for (QPushButton* button : {ui->btnWarn, ui->btnFault})
    {
        button->setFont(glyphFont);
        button->setText(GlyphMap::Glyph(kQueryGlyph));
    }
    ui->txbWarn->installEventFilter(this);
    ui->txbFault->installEventFilter(this);
    connect(ui->btnWarn, &QPushButton::clicked, this, [this] { QueryBox(ui->txbWarn); });
    connect(ui->btnFault, &QPushButton::clicked, this, [this] { QueryBox(ui->txbFault); });
}

UcDevErrorBase::~UcDevErrorBase() = default;

// Must not run from the base constructor: FaultTexts is pure virtual there.
void UcDevErrorBase::Init()
{
    const Motor_Status& status = m_driver.Data.MotorStatus;
    Fill(ui->spnWarning, status.Warnings(), kWarningColor);
    Fill(ui->spnFault, FaultTexts(), kFaultColor);
}

std::optional<std::int32_t> UcDevErrorBase::ParseQuery(const QString& text)
{
    QString word = text.isEmpty() ? QStringLiteral("0") : text;
    word.replace(QStringLiteral("0X"), QStringLiteral("0x"));
    if (word.startsWith(QStringLiteral("0x")))
    {
        // A bare "0x" leaves no digits and is refused, unlike an empty box, which reads as 0.
        return ParseHexWord(word.remove(QStringLiteral("0x")));
    }
    return ParseDecimalWord(word);
}

void UcDevErrorBase::QueryBox(QLineEdit* box)
{
    const int kind = box == ui->txbFault ? 1 : 0;
    if (const std::optional<std::int32_t> value = ParseQuery(box->text()))
    {
        Query(kind, *value);
    }
}

QLineEdit* UcDevErrorBase::WarnBox() const
{
    return ui->txbWarn;
}

QLineEdit* UcDevErrorBase::FaultBox() const
{
    return ui->txbFault;
}

std::vector<LampCheckBox*> UcDevErrorBase::WarningLamps() const
{
    return LampsOf(ui->spnWarning);
}

std::vector<LampCheckBox*> UcDevErrorBase::FaultLamps() const
{
    return LampsOf(ui->spnFault);
}

bool UcDevErrorBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == ui->txbWarn || watched == ui->txbFault))
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
        {
            QueryBox(static_cast<QLineEdit*>(watched));
            // Consumed, so the line edit does not also handle the key.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

UcDevError::UcDevError(Motor_Driver& driver, QWidget* parent) : UcDevErrorBase(driver, parent)
{
    ui->slave->hide();
    // The panel as context: raised on the receive thread, the word is queued to the UI thread
    // and the raiser goes on at once; raised on the UI thread it is shown before Raise returns.
    m_driver.OnErrFlagUpdate.Add(this, [this](int kind, int word) { Refresh(kind, word); });
}

QString UcDevError::WordText(std::int32_t word)
{
    // Goes through unsigned so that -1 prints as 0xFFFFFFFF; toUpper binds to the digits alone,
    // leaving the prefix in lower case.
    return QStringLiteral("0x") +
           QStringLiteral("%1")
               .arg(static_cast<std::uint32_t>(word), 8, 16, QLatin1Char('0'))
               .toUpper();
}

void UcDevError::Refresh(int kind, std::int32_t word)
{
    const int section = kind == 0 ? 0 : 1;
    m_words[section] = word;
    if (isVisible())
    {
        Show(section);
    }
}

const std::vector<Motor_StatusText>& UcDevError::FaultTexts() const
{
    return m_driver.Data.MotorStatus.Faults();
}

void UcDevError::Query(int kind, std::int32_t value)
{
    // A typed word replaces the stored one and stays until the next word for that section.
    Refresh(kind, value);
}

void UcDevError::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Show(0);
    Show(1);
}

void UcDevError::Show(int section)
{
    if (!m_words[section])
    {
        return;
    }
    const auto word = static_cast<std::uint32_t>(*m_words[section]);
    QLineEdit* box = section == 0 ? ui->txbWarn : ui->txbFault;
    box->setText(WordText(*m_words[section]));
    int bit = 0;
    for (LampCheckBox* lamp : section == 0 ? WarningLamps() : FaultLamps())
    {
        // Shifting a 32-bit value by 32 or more is undefined, so lamps past bit 31 stay off. Word
        // 0x5 lights lamps 0 and 2.
        lamp->setChecked(bit < 32 && ((word >> bit) & 1U) != 0);
        ++bit;
    }
}
