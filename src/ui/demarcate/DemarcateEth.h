#pragma once

#include <QList>
#include <QMap>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

#include "bus/StopGeneration.h"
#include "device/ethercat/EthLockWaiter.h"

class Motor_Driver;

namespace Ui {
class DemarcateEth;
}

// The EtherCAT zero-value page ("零位清零"): the user ticks slaves in the slave tree, "读取" reads
// each ticked slave's zero value (object 0x3048) and "设零位" writes it back to the same slave's
// zero-point object (0x22D0).
//
// The values are kept by slave, never by list position: a write sends each ticked slave the value
// read from that very slave by the latest read, and reports a ticked slave without one (its read
// failed, or it was ticked after the read) as failed, writing nothing to it. A failed read is
// marked in the result text, which then turns red.
//
// A stop always wins: "设零位" takes the driver's stop generation at the click and checks it
// (and an emergency stop waiting for the bus) before each slave's write; once a stop has come it
// writes nothing more and says "零点记录已中止!" with the slaves already written, never done.
//
// Both exchanges wait for the bus lock without blocking the UI thread (EthLockWaiter), in the
// order they were asked for. The read runs on the UI thread while holding the bus; the writes,
// one exchange per slave, run on the page's own thread with the values and the selection of the
// moment their turn came, so the UI thread stays free to take the stop's click between them, and
// their verdict comes back queued. The page's state lives in members; the widgets show it only
// while the page is visible (a closed tool window's page does no UI work and catches up when
// shown again). UI thread only, but for the writes' thread.
class DemarcateEth : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kZeroReadIndex = 0x3048;
    static constexpr int kZeroWriteIndex = 0x22D0;
    static constexpr int kSubIndex = 0;
    static constexpr QRgb kReadingColour = 0xFFFFFFFFu;
    static constexpr QRgb kDoneColour = 0xFF00FFFFu;
    static constexpr QRgb kFailColour = 0xFFFF0000u;
    static inline const QString kSource = QStringLiteral("ButtonZeroEncoder_Click");
    static inline const QString kNoSlaveTitle = QStringLiteral("电角度标定");
    static inline const QString kNoSlaveText = QStringLiteral("请至少选择一个从机进行标定!");
    static inline const QString kFailTitle = QStringLiteral("零点记录失败!");
    static inline const QString kDoneTitle = QStringLiteral("零点记录完成!");
    static inline const QString kStoppedTitle = QStringLiteral("零点记录已中止!");
    static inline const QString kStoppedText = QStringLiteral("急停: 零点未写入");

    // [in] driver: the engine; it outlives the page. The slave tree is built from its last scan.
    explicit DemarcateEth(Motor_Driver& driver, QWidget* parent = nullptr);
    ~DemarcateEth() override;

    // ---- Handlers ----
    void ButtonCliEncoder_Click();
    void ButtonZeroEncoder_Click();

    // ---- State ----
    // The ticked slaves, in tick order.
    const QList<int>& Selection() const { return m_selection; }
    // The values of the latest read, by slave (slaves whose read failed are absent).
    const QMap<int, std::int32_t>& ZeroValues() const { return m_zeroValues; }
    bool Reading() const { return m_reading; }
    // Zero-point writes asked for whose verdict has not come yet.
    int WritesRunning() const { return m_writes; }
    const QString& ResultText() const { return m_result; }
    QRgb ResultColour() const { return m_resultColour; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What a run of the zero-point writes came to.
    struct WriteOutcome
    {
        enum class Kind
        {
            Done,
            Failed,
            Stopped, // an emergency stop ended it
            Gone     // the page went
        };
        Kind Ended = Kind::Done;
        QStringList Written;       // the values written, in order
        QStringList WrittenSlaves; // the slaves that took them
        QStringList FailedSlaves;
    };

    void ReadZeroValues(const EthLockGuard& guard);
    // On the writes' thread: takes the bus (unless stopped or gone first) and writes each slave
    // of [in] selection its value of [in] values, looking at the stop before each.
    static WriteOutcome WriteZeroValues(Motor_Driver& driver, const std::atomic<bool>& gone,
                                        const StopToken& token, const QList<int>& selection,
                                        const QMap<int, std::int32_t>& values);
    void WriteFinished(const WriteOutcome& outcome);
    // [in] writtenSlaves: the slaves that got their value before the stop.
    void WriteStopped(const QStringList& writtenSlaves);
    void ShowState();

    std::unique_ptr<Ui::DemarcateEth> ui;
    Motor_Driver& m_driver;
    QList<int> m_selection;
    QMap<int, std::int32_t> m_zeroValues;
    bool m_reading = false;
    QString m_result;
    QRgb m_resultColour = kReadingColour;
    int m_writes = 0;
    // Set when the page goes: a write still waiting for the bus gives up, one under way stops.
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_pool;     // one thread: the writes, in order
    EthLockWaiter m_waiter; // last: its waits end before the state above goes
};
