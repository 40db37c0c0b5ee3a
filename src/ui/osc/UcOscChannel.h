#pragma once

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "stores/Motor_ParamManager.h"

namespace Ui {
class UcOscChannel;
}

struct OSC_Channel;
class OscChannel;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class WinTemplate;
template <class T>
class OscDataContext;

// The channel strip of the oscilloscope view: show or hide the curve, line colour, channel name
// (opens the parameter picker), clear, Y axis, and the six measurement read-outs.
//
// Its data context is one channel of the view's chart model (SetChannel); the read-outs, the name
// and the colour follow it. The strip changes the live curve directly and stores the user's
// parameter, colour, axis and clearing edits into stored oscilloscope configuration slot 0 (section
// "OSC"), then tells the view:
// - OnClick (this strip, the channel's Number, the curve's visibility, its Y axis): the curve was
//   shown, hidden or moved to another axis (also raised by Refresh), or the strip was clicked;
// - OnClick2 (this strip, Number, visibility, -1): slot 0 was changed; the view reloads it.
// Edits reach slot 0 only while slot 0 holds a text and only for a channel Number 1 to 8; a slot 0
// text that is not a configuration is left as it is and reported. An axis change is stored
// without OnClick2.
//
// UI thread only.
class UcOscChannel : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::uint32_t kShownColor = 0xFFFFA500;  // orange
    static constexpr std::uint32_t kHiddenColor = 0xFF808080; // gray
    // The value format of the read-outs.
    static inline const QString kValueFormat = QStringLiteral("0.######");

    explicit UcOscChannel(QWidget* parent = nullptr);
    ~UcOscChannel() override;

    // The data context: the channel shown and edited; the strip holds it until replaced. Until
    // the first one, the form's sample channel is shown.
    void SetChannel(std::shared_ptr<OscChannel> channel);
    const std::shared_ptr<OscChannel>& Channel() const { return m_channel; }

    // The parameter store whose servo rows the picker offers; the engine's when never set.
    void SetParamStore(Motor_ParamManager* store);

    // Shows (true) or hides the curve: the series' visibility, the glyph colour and the axis
    // caption "Y" + (axis + 1), then OnClick. Nothing without a channel.
    void Refresh(bool show);

    // Shows or hides the measurement read-outs (gridMeas).
    void SetMeasureVisible(bool visible);

    // Whether the name, colour and read-outs follow the channel (true at construction). A hidden
    // view's strips stop following, so its channels' changes cost them nothing; following again
    // re-reads everything once.
    void SetFollowing(bool following);

    // The widest texts the value read-outs are sized for: a negative value with many digits.
    static QStringList WidestReadouts();
    // The six value read-outs: current, maximum, minimum, average, peak-to-peak, RMS.
    std::array<QLabel*, 6> ValueLabels() const;

signals:
    void OnClick(UcOscChannel* sender, int number, bool show, int axis);
    void OnClick2(UcOscChannel* sender, int number, bool show, int axis);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetupConnections();
    void SetupBindings();

    void TextBlockShow_Tapped();
    void TextBlockAxes_Tapped();
    void YAxes_Click();
    void ListBoxSelAxes_SelectionChanged(int index);
    void TextBoxPrm_PointerReleased();
    void SelParm_Click(QObject* tag, const Motor_ParameterPtr& parameter);
    void ButtonSelColor_Click();
    void ColorPicker_ColorChanged(const QColor& color);
    void ButtonClsPrm_Click();
    void UcOscChannel_PointerReleased();

    // The channel's Number when it is one of the eight (1 to 8), else 0.
    int ValidNumber() const;
    // Reads slot 0, applies change to its channel entry (0 to 7) and stores slot 0 again. False
    // (nothing stored) when slot 0 holds no text, cannot be read or cannot be written; a text
    // that is not a configuration is reported. The JSON text "null" stores the default
    // configuration unchanged.
    bool UpdateSlot0(int entry, const std::function<void(OSC_Channel&)>& change);
    void ShowColor(QPushButton* button, const QColor& color);

    std::unique_ptr<Ui::UcOscChannel> ui;
    std::shared_ptr<OscChannel> m_channel;
    OscDataContext<OscChannel>* m_context;
    bool m_bound = false;
    bool m_following = true;
    Motor_ParamManager* m_store = nullptr;
    // The channel Number the last colour, clear or axis button belonged to.
    int m_stripNumber = 1;
    QPointer<WinTemplate> m_colorWindow;
    QPointer<QPushButton> m_colorTarget;
    QMenu* m_axesFlyout;
    QListWidget* m_lsbAxes;
};
