#pragma once

#include <QThreadPool>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "bus/SerialPortNames.h"
#include "records/Motor_Enums.h"

namespace Ui {
class Communication;
}

class EthercatLink;
class Motor_Driver;
class ShownRefresh;

// The connection page ("通讯设置"): chooses the link (CAN or EtherCAT), announces it through the
// driver's ConnectType and OnCommunicate, and on CAN opens or closes the driver's serial port
// and waits while the driver initialises the link, showing the initialisation's progress. On
// EtherCAT the connect button hands over to the engine's EthercatLink (scan, enabling, link
// watch), whose state the page shows: the button's caption and enabled state, the slave count
// and the link state, and its notices as toasts.
//
// A page built while the CAN port is open and the EtherCAT link is down starts on CAN and shows
// that link; otherwise it starts on EtherCAT. Choosing CAN suspends the EtherCAT link.
//
// Threads: the page lives on the UI thread. The open-or-close step and its wait run on the
// page's own pool (one thread) and finish on the UI thread through its queue, so the window
// stays responsive during an initialisation of up to 30 s; the button is disabled meanwhile.
// The wait stops early when the page goes away or the application quits, and both wait for the
// step to end, so it never outlives the driver. The display follows the driver and the EtherCAT
// link only while the page is shown (ShownRefresh); a hidden page shows no notices.
class Communication : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLinkCan = 1;
    static constexpr int kLinkEthercat = 2;
    static constexpr int kBaudRates[] = {9600, 115200, 230400, 512000, 921600, 1000000, 2000000};
    static inline const QString kSelectedColor = QStringLiteral("#21961F");
    static inline const QString kUnselectedColor = QStringLiteral("#898683");
    static inline const QString kConnText = QStringLiteral("连接");
    static inline const QString kDisconnText = QStringLiteral("断开");
    static inline const QString kSettingsSection = QStringLiteral("Common");
    static inline const QString kSettingsName = QStringLiteral("SerialPort");
    static inline const QString kSettingsDefault = QStringLiteral("COM1,921600");

    // The wait after an open: polled every kWaitPollMs; it ends once the step is 6 or more, or
    // when the time since its start passes kShortWaitMs, or kLongWaitMs once a step above 2 has
    // been seen.
    static constexpr int kWaitPollMs = 100;
    static constexpr std::int64_t kShortWaitMs = 1000;
    static constexpr std::int64_t kLongWaitMs = 30000;

    // The wait's clock and sleep: Now gives milliseconds; Sleep pauses and returns false when
    // the wait is to stop. Tests drive the wait through a fake pair.
    struct WaitClock
    {
        std::function<std::uint64_t()> Now;
        std::function<bool(int ms)> Sleep;
    };
    // The wait rule on [in] step (read each round), with [in] clock.
    static void WaitForInit(const std::function<INIT_STEP()>& step, const WaitClock& clock);

    // [in] driver: the engine; it outlives the page. [in] enumerate lists the serial devices.
    explicit Communication(Motor_Driver& driver,
                           SerialPortEnumerator enumerate = &SystemSerialPorts,
                           QWidget* parent = nullptr);
    ~Communication() override;

    // ---- Handlers, named as the page names them ----
    void ButtonCan_Click();
    void ButtonEthercat_Click();
    // The connect button; [in] sender is null for an automatic reconnect of the EtherCAT link,
    // which never reaches the CAN branch.
    void ButtonConn_Click2(QObject* sender);
    void ComboBoxPort_DropDownOpened();

    // Whether a CAN open-or-close step is running.
    bool StepRunning() const { return m_stepRunning; }

    // The first page of a run preselects the port and baud of the setting "Common"/"SerialPort";
    // tests make the next page read it again.
    static void ForgetRestoredChoiceForTest();

private:
    void SetupConnections();
    void Preselect();
    void SetLinkButtons(bool can);
    void RunCanStep(const QString& port, int baud);
    void FinishCanStep();
    void ShowState();
    void ShowNotice(const QString& title, const QString& message, int kind);
    void StopStep();

    // The stop of the running step's wait; shared with the pool thread.
    struct StopSignal
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool stopped = false; // guarded by mutex
    };

    std::unique_ptr<Ui::Communication> ui;
    Motor_Driver& m_driver;
    EthercatLink& m_link;
    SerialPortEnumerator m_enumerate;
    ShownRefresh* m_refresh;
    std::shared_ptr<StopSignal> m_stop;
    bool m_stepRunning = false;
    QThreadPool m_pool; // the CAN step; drained before the page goes
};
