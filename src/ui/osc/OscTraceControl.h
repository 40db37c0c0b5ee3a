#pragma once

#include <memory>

class Motor_Driver;
class OSC_Config;

// What the oscilloscope forms need of the drive's trace: configure rate and channels, learn
// whether the drive answered, and read the rate range it reported. The forms never wait on the
// engine: they ask TakeReply on a timer until their time limit.
//
// UI thread; the engine's implementation reads atomics and an event that the receive thread
// sets.
class OscTraceControl
{
public:
    virtual ~OscTraceControl() = default;

    // A trace is running.
    virtual bool IsTrace() const = 0;
    // Forgets an earlier answer, hands config's bound rows (Prms, from GetParam) to the sample
    // decoder and sends config's Freq, Codes and NeedBytes to the current device. Does not wait.
    virtual void Configure(const OSC_Config& config) = 0;
    // Whether the drive answered since Configure (or ProbeChannel): every reply that request
    // asks for is in. Never waits.
    virtual bool TakeReply() = 0;
    // Once answered: whether the drive refused the configuration (its rate or its channels), and
    // the drive's result for the channel part (1: a code it cannot trace). A refused
    // configuration must not be started.
    virtual bool Refused() const { return false; }
    virtual int ChannelResult() const { return 0; }
    // Asks the drive whether it takes [in] code as its only channel; TakeReply, Refused and
    // ChannelResult then tell. A control without it sends nothing.
    virtual void ProbeChannel(int /*code*/) {}
    // The rate range of the drive's last frequency reply, Hz.
    virtual int FreqMin() const = 0;
    virtual int FreqMax() const = 0;

    // ---- Start and stop, for the oscilloscope view (a control without them sends nothing) ----
    // Whether the start request was queued.
    virtual bool Start() { return false; }
    // Whether the stop request was queued; the stop reply clears IsTrace.
    virtual bool Stop() { return false; }

    // The trace of driver, which must outlive the control.
    static std::shared_ptr<OscTraceControl> ForDriver(Motor_Driver& driver);
};
