/*
 * Adapts the motor driver's trace commands to the interface the oscilloscope forms poll. Configure
 * clears the old reply event, hands over the rows and sends the request; the outcome is then read
 * from the driver's trace state without waiting, so a form asks TakeReply until it is true before
 * it relies on Refused or the rate range.
 */
#include "ui/osc/OscTraceControl.h"

#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"

namespace {
class DriverTraceControl : public OscTraceControl
{
public:
    explicit DriverTraceControl(Motor_Driver& driver) : m_driver(driver) {}

    bool IsTrace() const override { return m_driver.IsTrace(); }

    void Configure(const OSC_Config& config) override
    {
        Motor_CmdTrace& trace = m_driver.Data.Trace;
        // A reply still pending from an earlier request must not pass for this one's.
        trace.Event.Reset();
        // An absent list is replaced by an empty one, and the list is in place before the request
        // goes out.
        trace.Prms.Set(config.Prms ? config.Prms : std::make_shared<const OSC_Config::ParamList>());
        m_driver.TraceConfig(config.Freq(), config.Codes, config.NeedBytes);
    }

    bool TakeReply() override
    {
        // A refusal counts as a reply too, so Refused has to be asked separately.
        return m_driver.TraceConfigAnswer() != Motor_Driver::TraceAnswer::Pending;
    }
    bool Refused() const override
    {
        return m_driver.TraceConfigAnswer() == Motor_Driver::TraceAnswer::Refused;
    }
    int ChannelResult() const override { return m_driver.Data.Trace.ChannelResult.load(); }
    void ProbeChannel(int code) override { m_driver.TraceProbeChannel(code); }
    int FreqMin() const override { return m_driver.Data.Trace.FreqMin.load(); }
    int FreqMax() const override { return m_driver.Data.Trace.FreqMax.load(); }
    bool Start() override { return m_driver.TraceStart(); }
    bool Stop() override { return m_driver.TraceStop(); }

private:
    Motor_Driver& m_driver;
};
} // namespace

std::shared_ptr<OscTraceControl> OscTraceControl::ForDriver(Motor_Driver& driver)
{
    return std::make_shared<DriverTraceControl>(driver);
}
