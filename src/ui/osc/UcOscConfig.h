#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

#include "stores/Motor_ParamManager.h"

namespace Ui {
class UcOscConfig;
}

class OSC_Config;
class OscTraceControl;
class QComboBox;
class QLineEdit;
class QPushButton;
class WinTemplate;
template <class T>
class OscDataContext;

// The oscilloscope configuration dialog's panel: the five stored configurations of a section
// (slots 0 to 4, "配置1" to "配置5") with description, output frequency and, per channel, the
// parameter (chosen in the parameter picker), value axis and colour.
//
// The caller hosts it in a WinTemplate shown modal; "确定" stores the rows into the shown slot
// and closes that window with the result slot + 1 (1 to 5); closed any other way the window
// gives 0. Choosing another slot stores the rows into the slot shown so far, then shows the
// chosen one; a slot that cannot be read is reported and the rows, the slot shown and the
// selection stay. The edited configuration is the caller's until the first slot change, then a
// fresh one (Config()).
//
// UI thread only; "设置" never blocks: it asks the trace for the drive's reply on a timer, for at
// most kRangeWaitMs.
class UcOscConfig : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSlotCount = 5;
    static constexpr int kRowCount = 8;
    static constexpr int kRangeWaitMs = 100;
    static constexpr std::uint32_t kValidColor = 0xFFFFFFFF;   // a bound channel's name
    static constexpr std::uint32_t kInvalidColor = 0xFF808080; // an unbound one's

    // [in] config: the configuration to edit (its KeyName is the section, its Number the slot
    //      shown first). [in] store: the CAN parameter store whose servo rows the channels bind
    //      to and the picker offers. With either null the panel stays empty.
    // [in] trace: the drive's trace that "设置" configures.
    UcOscConfig(std::shared_ptr<OSC_Config> config, Motor_ParamManager* store,
                std::shared_ptr<OscTraceControl> trace, QWidget* parent = nullptr);
    ~UcOscConfig() override;

    // Shows config in the rows; nothing when config or store is null.
    void Init(std::shared_ptr<OSC_Config> config, Motor_ParamManager* store);
    // Shows config in the rows and makes it the edited configuration.
    void InitChannel(const std::shared_ptr<OSC_Config>& config);
    // Takes the rows into the edited configuration and stores it into slot (and "Config_Last").
    // False, reported, when it could not be stored.
    bool SaveConfig(int slot);

    const std::shared_ptr<OSC_Config>& Config() const { return m_oscConfig; }
    int SlotNumber() const { return m_slotNumber; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupRows();
    void SetupConnections();

    void ButtonFreq_Click();
    void FreqRange_Tick();
    void ButtonSelColor_Click(int row);
    void ColorPicker_ColorChanged(const QColor& color);
    void TextBoxPrm_PointerReleased(int row);
    void ButtonClsPrm_Click(QPushButton* button);
    void ComboBoxCfg_Activated(int index);
    void ButtonOK_Click();

    Motor_ParameterSnapshot Rows() const;
    WinTemplate* HostWindow() const;

    std::unique_ptr<Ui::UcOscConfig> ui;
    QString m_keyName = QStringLiteral("OSC");
    std::shared_ptr<OSC_Config> m_oscConfig;
    OscDataContext<OSC_Config>* m_context;
    Motor_ParamManager* m_store = nullptr;
    std::shared_ptr<OscTraceControl> m_trace;
    int m_slotNumber = 0;
    std::array<QPushButton*, kRowCount> m_colorButtons{};
    std::array<QLineEdit*, kRowCount> m_nameBoxes{};
    std::array<QComboBox*, kRowCount> m_axisBoxes{};
    std::array<QPushButton*, kRowCount> m_clearButtons{};
    QPointer<WinTemplate> m_colorWindow;
    QPointer<QPushButton> m_colorTarget;
    QTimer m_rangeTimer;
    QElapsedTimer m_rangeWait;
};
