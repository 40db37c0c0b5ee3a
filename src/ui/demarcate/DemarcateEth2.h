#pragma once

#include <QRgb>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bus/StopGeneration.h"
#include "device/ethercat/EthLockWaiter.h"

class Motor_Driver;

namespace Ui {
class DemarcateEth2;
}

// The EtherCAT calibration-mode page ("标定"), always on slave 1: "读取" shows the calibration
// mode word (object 0x2000) as "0x" and upper-case hex; "写入" writes the mode chosen in cboTest
// (for 0x00E0 after a shutdown controlword and a 1 s pause) and shows " <value>, "; "使能" runs
// the enable sequence that starts the drive's own calibration. It carries the slave tree hidden
// and never fills it.
//
// Every exchange's result is checked: a read or write the slave did not confirm shows its box in
// red, a failed shutdown writes no mode, and the enable sequence stops at the first write that
// fails (enabling a drive whose target velocity was not zeroed could move it) and says so. With no
// mode chosen "写入" sends nothing and asks for one.
//
// A stop always wins: each press of "写入" and of "使能" takes the driver's stop generation when
// it is made, and checks it before each write and after each wait (for the bus, the 1 s pause,
// the pauses of the sequence). Once an emergency stop has come, the press writes nothing more and
// says so ("急停: ..."), whether it was queued behind another press, waiting for the bus or in a
// pause. An emergency stop waiting for the bus also ends a running sequence at its next step.
// The enable starts the drive's calibration: it is refused with a notice while another page's
// calibration runs (IsCalibration), and keeps IsCalibration set while this page's enables run.
//
// Threads: the read and the write wait for the bus lock without blocking the UI thread
// (EthLockWaiter) and make their exchange on the UI thread; the 1 s pause before the 0x00E0
// write is a timer, with the write button already disabled. The enable sequence holds the bus
// lock on the page's own pool thread for about 1.2 s and hands its outcome back queued. The
// page's destructor ends a running sequence at its next step and waits for it. The widgets show
// the page's state only while it is visible. UI thread only, apart from that pool thread.
class DemarcateEth2 : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSlave = 1;
    static constexpr int kSubIndex = 0;
    static constexpr int kModeIndex = 0x2000;
    static constexpr int kControlword = 0x6040;
    static constexpr int kTargetTorque = 0x6071;
    static constexpr int kTargetVelocity = 0x60FF;
    static constexpr int kShutdown = 6;
    static constexpr int kSwitchOn = 7;
    static constexpr int kEnableOperation = 0x0F;
    // The values of cboTest's items, by position.
    static constexpr std::array<int, 4> kModeValues = {0xE0, 0xF0, 0xE1, 0xF1};
    // The position whose write comes after a shutdown and kShutdownPauseMs.
    static constexpr int kShutdownFirst = 0;
    static constexpr int kShutdownPauseMs = 1000;
    static constexpr QRgb kWritingColour = 0xFFFFFFFFu;
    static constexpr QRgb kDoneColour = 0xFF00FFFFu;
    static constexpr QRgb kFailColour = 0xFFFF0000u;
    static inline const QString kSource = QStringLiteral("ButtonZeroEncoder_Click");
    static inline const QString kEnableTitle = QStringLiteral("电角度标定");
    static inline const QString kEnableText = QStringLiteral("标定时间较长，请耐心等候!");
    static inline const QString kPageTitle = QStringLiteral("标定");
    static inline const QString kNoModeText = QStringLiteral("请先选择标定系数!");
    static inline const QString kShutdownFailedText =
        QStringLiteral("从站1停机失败，标定系数未写入!");
    static inline const QString kEnableAbortedText = QStringLiteral("急停: 使能已中止");
    static inline const QString kWriteStoppedText = QStringLiteral("急停: 标定系数未写入");
    static inline const QString kCalibrationBusyText =
        QStringLiteral("另一个标定正在进行，请等待其结束!");

    // One write of the enable sequence and the pause after it.
    struct EnableStep
    {
        int Index;
        int Value;
        int PauseMs;
    };
    // 0x6071 = 0, 0x60FF = 0, 0x6040 = 6, 100 ms, 0x6040 = 7, 100 ms, 0x6040 = 0x0F, 1000 ms.
    static std::vector<EnableStep> EnableSequence();

    // How the enable sequence ended.
    struct EnableOutcome
    {
        enum class Kind
        {
            Done,
            Failed,  // a write was not confirmed: FailedStep is it, nothing after it was sent
            Aborted, // an emergency stop came (raised the stop generation or asked for the bus)
            Stopped  // the page went away
        };
        Kind Ended = Kind::Done;
        EnableStep FailedStep{0, 0, 0};
    };

    // [in] driver: the engine; it outlives the page.
    explicit DemarcateEth2(Motor_Driver& driver, QWidget* parent = nullptr);
    ~DemarcateEth2() override;

    // ---- Handlers ----
    void ButtonReadPn2000_Click();
    void ButtonCliEncoder_Click();
    void ButtonZeroEncoder_Click();

    // ---- State ----
    const QString& ModeText() const { return m_modeText; }
    bool ModeReadFailed() const { return m_modeFailed; }
    const QString& ResultText() const { return m_result; }
    QRgb ResultColour() const { return m_resultColour; }
    bool Writing() const { return m_writing; }
    // Enable sequences asked for that have not reported back, and how the last one ended.
    int EnablesRunning() const { return m_enables; }
    const EnableOutcome& LastEnable() const { return m_lastEnable; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Ends a running enable sequence when the page goes (its pauses look at it every slice).
    struct StopSignal
    {
        std::mutex mutex;
        bool stopped = false; // guarded by mutex
        // Enables asked for whose sequence has not ended; while above 0 this page holds the
        // driver's IsCalibration. Guarded by mutex.
        int enables = 0;
    };

    void WriteMode(int value, const StopToken& token);
    void FinishWrite(QString text, QRgb colour);
    // The write ends without writing (more): an emergency stop came since the press.
    void WriteStopped();
    void Enable_Finished(const EnableOutcome& outcome);
    // Clears IsCalibration once this page's last enable has ended (the sequence's thread).
    static void EndCalibration(Motor_Driver& driver, StopSignal& stop);
    static EnableOutcome RunEnable(Motor_Driver& driver, StopSignal& stop, const StopToken& token);
    void ShowState();

    std::unique_ptr<Ui::DemarcateEth2> ui;
    Motor_Driver& m_driver;
    QString m_modeText;
    bool m_modeFailed = false;
    bool m_writing = false;
    QString m_result;
    QRgb m_resultColour = kWritingColour;
    int m_enables = 0;
    EnableOutcome m_lastEnable;
    std::shared_ptr<StopSignal> m_stop = std::make_shared<StopSignal>();
    QThreadPool m_pool; // one thread: the enable sequences, in order
    EthLockWaiter m_waiter;
};
