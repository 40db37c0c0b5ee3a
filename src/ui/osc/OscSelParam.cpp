/*
 * Shows the parameters on offer as a grid of buttons in one picker window shared by the whole
 * process. ShowParam either builds that window or re-targets the open one to a new tag, callback
 * and owner. A click runs the callback with the tag and the parameter, then closes the window.
 * Closing or destroying it ends in Wp_Closed, which takes the highlight off the tagged box and
 * clears the shared state. That state lives in globals, so the order in which they are read and
 * overwritten matters.
 */
#include "ui/osc/OscSelParam.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <limits>

#include "records/Motor_Enums.h"
#include "ui/osc/OscPlainText.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui_OscSelParam.h"

namespace {
const QString kTitle = QStringLiteral("选择参数");
constexpr std::uint32_t kTypeColor = 0xFF808080;
constexpr int kTypeWidthPx = 24;
constexpr int kDescMarginPx = 2;
constexpr int kPaddingPx = 2;
constexpr int kMarginPx = 2;
// Under the pointer or focused: a faint face, so the keyboard focus can be seen.
constexpr std::uint32_t kHoverFace = 0x30FFFFFF;

// Process-wide picker state (UI thread only). The window is held as a QWidget: its destroyed
// signal comes from ~QWidget, when it is no longer a WinTemplate.
QPointer<QWidget> g_pickerWindow;
// The object the choice is for; it reads as null once deleted.
QPointer<QObject> g_pickerTag;
bool g_pickerOpen = false;

// Null without a window, and also while the window is being destroyed and is only a QWidget any
// more.
WinTemplate* PickerTemplate()
{
    return qobject_cast<WinTemplate*>(g_pickerWindow.data());
}

OscSelParam* PanelOf(WinTemplate* window)
{
    return window != nullptr ? qobject_cast<OscSelParam*>(window->Panel()) : nullptr;
}

// The owner's x + width as a 32-bit integer (a value beyond it saturates).
int RightOf(const QWidget* window)
{
    // Added as doubles, so the sum cannot overflow before it is clamped.
    const double x = static_cast<double>(window->x()) + static_cast<double>(window->width());
    if (std::isnan(x))
    {
        return 0;
    }
    return static_cast<int>(std::clamp(x, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}
} // namespace

// The parameter must not be null, as it is read at once. Its texts and colour are copied here, so
// painting does not ask it again.
OscParamButton::OscParamButton(Motor_ParameterPtr parameter, QWidget* parent)
    : QAbstractButton(parent), m_parameter(std::move(parameter))
{
    m_typeText = EnumName(m_parameter->Type()).toLower();
    m_descText = m_parameter->Desc();
    m_descColor = QColor::fromRgba(DescColorOf(m_parameter->Type()));
    // The code is padded to four hex digits and only the digits are upper-cased: 0x2a gives
    // "0x002A".
    m_toolTip = QStringLiteral("0x") +
                QStringLiteral("%1").arg(m_parameter->Code(), 4, 16, QLatin1Char('0')).toUpper() +
                QLatin1Char(' ') + m_parameter->Name();
    setToolTip(OscPlainText::ToolTip(m_toolTip));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setContentsMargins(kMarginPx, kMarginPx, kMarginPx, kMarginPx);
}

// Both signed integer types share one colour, floats have their own, and the rest is white.
std::uint32_t OscParamButton::DescColorOf(DATA_TYPE type)
{
    switch (type)
    {
    case DATA_TYPE::S16:
    case DATA_TYPE::S32:
        return 0xFFFFFFE0;
    case DATA_TYPE::F32:
        return 0xFFE0FFFF;
    default:
        return 0xFFFFFFFF;
    }
}

QSize OscParamButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Must match the insets in paintEvent: 8 for margin and padding, 24 for the type, 4 around the
    // description, so 36 px plus the text.
    const int width = 2 * (kMarginPx + kPaddingPx) + kTypeWidthPx + 2 * kDescMarginPx +
                      metrics.horizontalAdvance(m_descText);
    const int height = 2 * (kMarginPx + kPaddingPx + kDescMarginPx) + metrics.height();
    return {width, height};
}

void OscParamButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect face = rect().adjusted(kMarginPx, kMarginPx, -kMarginPx, -kMarginPx);
    if (underMouse() || hasFocus() || isDown())
    {
        painter.fillRect(face, QColor::fromRgba(kHoverFace));
    }
    const QRect inner = face.adjusted(kPaddingPx, kPaddingPx, -kPaddingPx, -kPaddingPx);
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(kTypeColor));
    painter.drawText(QRect(inner.left(), inner.top(), kTypeWidthPx, inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_typeText);
    painter.setPen(m_descColor);
    // The description starts right of the fixed type column, so descriptions line up below each
    // other whatever the type's name.
    const QRect desc =
        inner.adjusted(kTypeWidthPx + kDescMarginPx, kDescMarginPx, -kDescMarginPx, -kDescMarginPx);
    painter.drawText(desc, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_descText);
}

// Fills the grid column by column: the button with index n lands in row n % kRowCount and column n
// / kRowCount. Rows not offered take no cell, and a null snapshot gives an empty panel.
OscSelParam::OscSelParam(const Motor_ParameterSnapshot& rows, const QString& selected)
    : ui(std::make_unique<Ui::OscSelParam>())
{
    ui->setupUi(this);
    int column = 0;
    int row = 0;
    for (const Motor_ParameterPtr& parameter : rows ? *rows : Motor_ParameterList())
    {
        if (!parameter || !IsOffered(*parameter))
        {
            continue;
        }
        auto* button = new OscParamButton(parameter, this);
        connect(button, &QAbstractButton::clicked, this, [this, button] { Btn_Click(button); });
        ui->gridParams->addWidget(button, row, column, Qt::AlignLeft | Qt::AlignVCenter);
        // The first parameter with the selected name gets the focus later; further ones of that
        // name are passed over.
        if (!selected.isEmpty() && parameter->Name() == selected && !m_focusButton)
        {
            m_focusButton = button;
        }
        if (++row == kRowCount)
        {
            row = 0;
            ++column;
        }
    }
}

OscSelParam::~OscSelParam()
{
    // The window goes with its panel: its state must not outlive it.
    if (PanelOf(PickerTemplate()) == this)
    {
        Wp_Closed(g_pickerWindow.data());
    }
}

// Finds the buttons as direct children, which holds because the constructor creates each with the
// panel as parent.
QList<OscParamButton*> OscSelParam::Buttons() const
{
    return findChildren<OscParamButton*>(Qt::FindDirectChildrenOnly);
}

// Only read-only parameters that are not strings can be picked.
bool OscSelParam::IsOffered(const Motor_Parameter& row)
{
    return row.IsReadOnly() && row.Type() != DATA_TYPE::STR;
}

bool OscSelParam::IsHighlighted(const QWidget* box)
{
    return box != nullptr && box->property(kHighlightProperty).toBool();
}

WinTemplate* OscSelParam::PickerWindow()
{
    return PickerTemplate();
}

QObject* OscSelParam::PickerTag()
{
    return g_pickerTag.data();
}

// Both are needed: the flag is set only at the end of ShowParam, and the pointer turns null when
// the window is gone.
bool OscSelParam::PickerOpen()
{
    return g_pickerOpen && !g_pickerWindow.isNull();
}

// Does nothing for a tag that is no line edit or already has the wanted state. Qt does not
// re-evaluate style sheet selectors when a dynamic property changes, hence the repolish.
void OscSelParam::SetHighlight(QObject* tag, bool on)
{
    auto* box = qobject_cast<QLineEdit*>(tag);
    if (box == nullptr || IsHighlighted(box) == on)
    {
        return;
    }
    box->setProperty(kHighlightProperty, on);
    Theme::Repolish(box);
}

// Does nothing unless the owner's window is visible. An open picker is reused with the buttons it
// already has; rows are read only when a new one is built.
void OscSelParam::ShowParam(QWidget* owner, QObject* tag, const Motor_ParameterSnapshot& rows,
                            ParamClick callback)
{
    QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
    if (ownerWindow == nullptr || !ownerWindow->isVisible())
    {
        return;
    }
    QString selected;
    if (PickerOpen())
    {
        // The old box must lose its highlight before the tag is overwritten, as nothing else
        // remembers that box.
        SetHighlight(g_pickerTag, false);
    }
    g_pickerTag = tag;
    if (auto* box = qobject_cast<QLineEdit*>(tag))
    {
        SetHighlight(box, true);
        // A line edit's text doubles as the name of the parameter to focus.
        selected = box->text();
    }
    if (PickerOpen())
    {
        // Re-targeted: the choice now belongs to this caller, which knows what the tag is for.
        OscSelParam* panel = PanelOf(PickerTemplate());
        if (panel != nullptr)
        {
            panel->m_callback = std::move(callback);
            panel->m_callbackOwner = owner;
        }
        g_pickerWindow->raise();
        g_pickerWindow->activateWindow();
        return;
    }

    auto* panel = new OscSelParam(rows, selected);
    panel->m_callback = std::move(callback);
    panel->m_callbackOwner = owner;
    auto* window = new WinTemplate(panel, kTitle, kWidth, kHeight, ownerWindow);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->adjustSize();
    window->move(RightOf(ownerWindow), ownerWindow->y());
    // finished: closed by a choice or by the user; destroyed: gone with its owner's window.
    const QObject* identity = window;
    // The identity is only compared, never dereferenced, so it may outlive the window.
    connect(window, &QDialog::finished, window, [identity] { Wp_Closed(identity); });
    // The application is the context here because the window itself is going away. After a normal
    // close this is the second call; it finds the state cleared or, if a new picker was built
    // meanwhile, another window and leaves that alone.
    connect(window, &QObject::destroyed, QCoreApplication::instance(),
            [identity] { Wp_Closed(identity); });
    g_pickerWindow = window;
    window->show();
    if (panel->m_focusButton)
    {
        panel->m_focusButton->setFocus();
    }
    g_pickerOpen = true;
}

// Runs the callback before closing, because the closing clears the tag the callback receives.
void OscSelParam::Btn_Click(OscParamButton* button)
{
    if (button == nullptr || !button->Parameter())
    {
        return;
    }
    // The callback may re-target or delete widgets: take what it needs first.
    const ParamClick callback = m_callback;
    const QPointer<QObject> callbackOwner = m_callbackOwner;
    const Motor_ParameterPtr parameter = button->Parameter();
    const QPointer<QWidget> window = button->window();
    // If the widget that asked is gone, the choice is dropped and the window just closes.
    if (callback && callbackOwner)
    {
        callback(g_pickerTag.data(), parameter);
    }
    // The callback may have deleted the window, in which case the guarded pointer is null.
    if (window)
    {
        window->close();
    }
}

// Can run more than once for the same window without harm. A null g_pickerWindow passes the check
// too, since a window being destroyed may already read as none.
void OscSelParam::Wp_Closed(const QObject* window)
{
    // Only the current window's closing clears the state: an older window deleted late must not
    // clear the one built after it.
    if (!g_pickerWindow.isNull() && g_pickerWindow.data() != window)
    {
        return;
    }
    // The highlight goes first, while the tag still names the box.
    SetHighlight(g_pickerTag, false);
    g_pickerOpen = false;
    g_pickerTag = nullptr;
}
