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
// numDevId is bound both ways to the identity record's DeviceID: it takes only ids of 1 to 127
// (keys that would make another text are refused), and a whole id is written when the user is
// done with it (Enter, leaving the box, or "修改"), never a prefix while it is typed. An id
// outside that range, as the 0 before the first identification, shows as an empty box. The box
// is refilled only when the record's id changes, so what the user typed (or cleared) stays until
// the drive reports another id. "修改" with an empty box sends nothing and frames the box red.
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
    static inline const QString kIdRefusedTip = QStringLiteral("请输入1到127的设备ID");

    // [in] driver: the engine whose identity and link are shown; it outlives the panel.
    explicit UcDevInfo(Motor_Driver& driver, QWidget* parent = nullptr);
    ~UcDevInfo() override;

    // "修改": takes the id in numDevId and sends the set-device-id command for it to the drive
    // under the engine's current id; an empty box sends nothing and is framed red.
    void ButtonChangeID_Click();

    // The id numDevId holds, or nothing when it holds no valid id.
    std::optional<int> TypedDevId() const;
    UcDevStatus* StatusPanel() const { return m_status; }

private:
    void SetupConnections();
    void ShowState();
    void TextBoxDevId_Edited();
    void ShowIdRefused(bool refused);

    std::unique_ptr<Ui::UcDevInfo> ui;
    Motor_Driver& m_driver;
    UcDevStatus* m_status;
    ShownRefresh* m_refresh;
    // The record's DeviceID the box was last filled from or wrote.
    std::optional<int> m_boxDevId;
};
