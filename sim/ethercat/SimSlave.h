#pragma once

// One simulated CiA 402 slave of the simulated master library: an object dictionary of
// (index, sub-index) -> value with each object's size and access, the controlword state machine
// reflected in the statusword, and an axis that moves with time under the run mode: the actual
// values follow their targets by the time that passed, not by the number of exchanges. The bus
// hands in its clock (Advance), so a test that drives the clock by hand gets the same motion
// however often it reads. Plain C++, no Qt. Not thread-safe: the library serialises every call.
//
// Units of the axis: 131072 counts per revolution on 0x6064 and 0x607A; 0x60FF and 0x606C in
// 0.1 rpm of the motor, which turns `ratio` times per turn of the axis (0x2201 / 0x2202, 1 when
// that does not form a positive quotient); torque as its raw number. In MIT mode (0x6060 = 5) the
// axis is a small inertia with friction, driven by torque = 0x6071 + Kp (0x2160) x (target -
// position, rad) + Kd (0x2161) x (target speed - speed, rad/s), the target speed being 0x60FF x
// (2 pi)^2 / 131072, as the tool writes it.

#include <cstdint>
#include <map>
#include <string>

namespace sim {

class SimSlave
{
public:
    // CiA 402 power states, as the statusword shows them (bits 0-3, 5, 6).
    enum class PowerState
    {
        SwitchOnDisabled,
        ReadyToSwitchOn,
        SwitchedOn,
        OperationEnabled,
        QuickStopActive,
        Fault
    };

    struct Object
    {
        std::int64_t value = 0;
        int size = 4;          // bytes: 1, 2 or 4
        bool isSigned = false; // how a value is narrowed to its size
        bool writable = true;
    };

    // [in] nowUs: the bus clock (microseconds) at the scan.
    explicit SimSlave(int position, std::int64_t nowUs = 0);

    const std::string& Name() const { return m_name; }

    // Moves the axis on to [in] nowUs under the targets it holds (called before every access).
    void Advance(std::int64_t nowUs);
    // Counts time from [in] nowUs on without moving (the bus clock was switched).
    void Rebase(std::int64_t nowUs) { m_lastUs = nowUs; }

    // Reads the object into `buffer` (size bytes, little-endian, at most bufferSize): bytes of
    // the buffer beyond the object's size keep what the caller preset. False: no such object.
    bool Read(int index, int subIndex, void* buffer, int bufferSize);
    // Writes the low bytes of value; false for a missing or read-only object.
    bool Write(int index, int subIndex, std::int64_t value);

    // Test access without the exchange rules (read-only objects included); false when absent.
    bool Set(int index, int subIndex, std::int64_t value);
    bool Get(int index, int subIndex, std::int64_t& value) const;

    // Enters the fault state with this error code (0x603F).
    void InjectFault(std::uint16_t errorCode);

    PowerState State() const { return m_state; }

private:
    static std::uint32_t Key(int index, int subIndex)
    {
        return (static_cast<std::uint32_t>(index & 0xFFFF) << 8) |
               static_cast<std::uint32_t>(subIndex & 0xFF);
    }
    void Add(int index, int subIndex, int size, bool isSigned, bool writable,
             std::int64_t value = 0);
    std::int64_t Narrow(const Object& object, std::int64_t value) const;
    std::int64_t Value(int index, int subIndex = 0) const;
    void Put(int index, int subIndex, std::int64_t value);
    void OnControlword(std::uint16_t controlword);
    void UpdateStatusword();
    // One step of [in] h seconds of the axis.
    void Step(double h, std::int64_t mode, double ratio);
    double Ratio() const;

    std::string m_name;
    std::map<std::uint32_t, Object> m_objects;
    PowerState m_state = PowerState::SwitchOnDisabled;
    std::uint16_t m_lastControlword = 0;
    // The axis: position in counts, speed in counts/s, torque raw; what 0x6064, 0x606C and
    // 0x6077 show, with the fractions the objects cannot hold.
    double m_position = 0.0;
    double m_speed = 0.0;
    double m_torque = 0.0;
    std::int64_t m_lastUs = 0;
    std::int64_t m_carryUs = 0; // time not yet stepped (less than one step)
    // What the last Advance left in 0x6064, 0x606C and 0x6077: another value was put there.
    std::int64_t m_shown[3] = {0, 0, 0};
};

} // namespace sim
