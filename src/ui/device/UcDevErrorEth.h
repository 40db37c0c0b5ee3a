#pragma once

#include <QHash>

#include <deque>

#include "ui/device/UcDevError.h"

class QTimer;

// The EtherCAT error panel of the device information tab: the last error code a slave reported
// (at least four hexadecimal digits), the reporting slave, and a lamp per known code, of which
// only the reported one is lit. Fed by the driver's OnErrFlagUpdate (slave, code), queued.
//
// Each report stays on screen for at least kHoldMs: reports that arrive meanwhile wait in a
// queue that a timer drains, so neither the raiser nor the UI thread ever waits. A newer report
// of a slave replaces its report still waiting, which keeps the queue as short as the number of
// slaves however fast the reports come. While hidden the panel keeps only the last report and
// shows it once shown again.
class UcDevErrorEth : public UcDevErrorBase
{
    Q_OBJECT

public:
    static constexpr int kHoldMs = 400;

    struct Report
    {
        int Slave = 0;
        std::int32_t Code = 0;
    };

    // [in] driver: the engine whose events feed the panel; it outlives the panel.
    explicit UcDevErrorEth(Motor_Driver& driver, QWidget* parent = nullptr);

    // Shows the report now when nothing is on hold, else queues it.
    void Refresh2(int slave, std::int32_t code);
    // The hold of the report on screen is over: shows the next one waiting, if any.
    void Timer_Tick();

    // "0x" and the code in upper-case hexadecimal, at least four digits.
    static QString CodeText(std::int32_t code);
    // Position 1 to 25 of [in] key in the code table; 0 when it has none.
    int Position(const QString& key) const { return m_codes.value(key, 0); }
    int CodeCount() const { return static_cast<int>(m_codes.size()); }
    std::size_t Waiting() const { return m_waiting.size(); }
    bool Holding() const;

    static QString SlaveText(int slave);

protected:
    const std::vector<Motor_StatusText>& FaultTexts() const override;
    void Query(int kind, std::int32_t value) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowNext();
    void Show(const Report& report);

    QHash<QString, int> m_codes;
    std::deque<Report> m_waiting;
    QTimer* m_hold;
};
