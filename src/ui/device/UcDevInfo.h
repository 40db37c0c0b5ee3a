#pragma once

#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class UcDevInfo;
}

class Motor_Driver;
class ShownRefresh;
class UcDevStatus;

// The device information panel of the main window: the product model, the MCU unique id and
// the device id of the drive on the CAN link, the link state, the device status panel below
// them, and "修改", which gives the drive the id typed into numDevId.
//
// numDevId is bound both ways to the identity record's DeviceID: a valid number typed (1 to
// 127) is written at once; an id outside that range, as the 0 before the first identification,
// shows as an empty box. The box is refilled only when the record's id changes, so what the
// user typed (or cleared) stays until the drive reports another id.
//
// UI thread only; the records are written by the engine's threads and reach the display only
// while the panel is shown (ShownRefresh).
class UcDevInfo : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinDevId = 1;
    static constexpr int kMaxDevId = 127;
    static inline const QString kUidFormat = QStringLiteral("0x{0:X16}");

    // [in] driver: the engine whose identity and link are shown; it outlives the panel.
    explicit UcDevInfo(Motor_Driver& driver, QWidget* parent = nullptr);
    ~UcDevInfo() override;

    // "修改": sends the set-device-id command for the id in numDevId to the drive under the
    // engine's current id; an empty or invalid box sends nothing.
    void ButtonChangeID_Click();

    // The id numDevId holds, or nothing when it holds no valid id.
    std::optional<int> TypedDevId() const;
    UcDevStatus* StatusPanel() const { return m_status; }

private:
    void SetupConnections();
    void ShowState();
    void TextBoxDevId_Edited();

    std::unique_ptr<Ui::UcDevInfo> ui;
    Motor_Driver& m_driver;
    UcDevStatus* m_status;
    ShownRefresh* m_refresh;
    // The record's DeviceID the box was last filled from or wrote.
    std::optional<int> m_boxDevId;
};
