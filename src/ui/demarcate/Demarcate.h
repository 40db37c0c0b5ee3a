#pragma once

#include <QFutureWatcher>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "ui/demarcate/DemarcateRun.h"

class Motor_Driver;

namespace Ui {
class Demarcate;
}

// The electrical-angle calibration and the mechanical zero of the current CAN drive. "标定"
// parses the coefficient (the fixed number format; a text that does not read is ignored
// silently), announces the long run, and runs RunCalibration on a pool task while the bar runs
// busy and the result box shows "等待..." in white. The verdict comes back through a
// QFutureWatcher owned by the page: "电角度标定完成! <s>sec" with the offset in cyan, or, when
// the drive reported a fault, gave no offset in time or the request could not be sent,
// "电角度标定失败! <s>sec" with the reason in red and a warning or error toast. "设零位" sends
// the zero frame at once, also during a calibration. A start while any calibration runs
// (IsCalibration, whichever page began it) is refused with a notice and sends nothing.
//
// The page's state lives in members; the widgets show it only while the page is visible (a
// closed tool window's page does no UI work and catches up when shown again).
//
// Threads: UI thread only; the calibration blocks one pool task and touches no widget.
class Demarcate : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kReplyTimeoutMs = 20000;
    static constexpr QRgb kWaitColour = 0xFFFFFFFFu;
    static constexpr QRgb kDoneColour = 0xFF00FFFFu;
    static constexpr QRgb kFailColour = 0xFFFF0000u;
    static inline const QString kTitle = QStringLiteral("电角度标定");
    static inline const QString kBusyText = QStringLiteral("另一个标定正在进行，请等待其结束!");
    static inline const QString kWaitText = QStringLiteral("等待...");
    static inline const QString kDoneTitle = QStringLiteral("电角度标定完成! ");
    static inline const QString kFailTitle = QStringLiteral("电角度标定失败! ");
    static inline const QString kTimedOutText = QStringLiteral("标定超时，未收到驱动器反馈!");
    static inline const QString kNotSentText = QStringLiteral("标定指令未发送，请检查连接!");

    // [in] driver: the engine; [in] replyTimeoutMs: how long a calibration waits for the offset.
    explicit Demarcate(Motor_Driver& driver, int replyTimeoutMs = kReplyTimeoutMs,
                       QWidget* parent = nullptr);
    ~Demarcate() override;

    // ---- Handlers ----
    void ButtonCliEncoder_Click();
    void ButtonZeroEncoder_Click();

    // ---- State, as shown ----
    bool Calibrating() const { return m_running; }
    const QString& ResultText() const { return m_result; }
    QRgb ResultColour() const { return m_resultColour; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Calibration_Finished();
    void ShowState();

    std::unique_ptr<Ui::Demarcate> ui;
    Motor_Driver& m_driver;
    int m_replyTimeoutMs;
    QFutureWatcher<CalibrationOutcome> m_watcher;
    bool m_running = false;
    QString m_result;
    QRgb m_resultColour = kWaitColour;
    std::uint64_t m_startTick = 0;
};
