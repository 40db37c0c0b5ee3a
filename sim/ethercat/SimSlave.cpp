#include "SimSlave.h"

#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

constexpr int kControlword = 0x6040;
constexpr int kStatusword = 0x6041;
constexpr int kModes = 0x6060;
constexpr int kModesDisplay = 0x6061;
constexpr int kPositionActual = 0x6064;
constexpr int kVelocityActual = 0x606C;
constexpr int kTorqueTarget = 0x6071;
constexpr int kTorqueActual = 0x6077;
constexpr int kPositionTarget = 0x607A;
constexpr int kVelocityTarget = 0x60FF;
constexpr int kErrorCode = 0x603F;
constexpr int kZeroValueRead = 0x3048;
constexpr int kZeroValueWrite = 0x22D0;
constexpr int kCalibrationMode = 0x2000;
constexpr std::int64_t kCalibrationModeNormal = 0xF0;

// Profile and cyclic modes of 0x6060.
constexpr std::int64_t kModePp = 1;
constexpr std::int64_t kModePv = 3;
constexpr std::int64_t kModePt = 4;
constexpr std::int64_t kModeCsp = 8;
constexpr std::int64_t kModeCsv = 9;
constexpr std::int64_t kModeCst = 10;
// The drive's own MIT mode: holds 0x607A, as the position modes do.
constexpr std::int64_t kModeMit = 5;

// Half the remaining distance per exchange, so a poll sees the value move and then arrive.
std::int64_t Toward(std::int64_t actual, std::int64_t target)
{
    const std::int64_t diff = target - actual;
    if (diff >= -1 && diff <= 1)
    {
        return target;
    }
    return actual + diff / 2;
}

} // namespace

SimSlave::SimSlave(int position) : m_name("Vantriq Sim Drive " + std::to_string(position))
{
    // Identity and communication objects.
    Add(0x1000, 0, 4, false, false, 0x00020192);
    Add(0x1011, 1, 4, false, true, 0);
    Add(0x1018, 0, 1, false, false, 4);
    Add(0x1018, 1, 4, false, false, 0x00000ABC);
    Add(0x1018, 2, 4, false, false, 0x00001001);
    Add(0x1018, 3, 4, false, false, 0x00000001);
    Add(0x1018, 4, 4, false, false, static_cast<std::int64_t>(position));
    // Drive objects.
    Add(kErrorCode, 0, 2, false, false, 0);
    Add(kControlword, 0, 2, false, true, 0);
    Add(kStatusword, 0, 2, false, false, 0);
    Add(kModes, 0, 1, true, true, kModeCsp);
    Add(kModesDisplay, 0, 1, true, false, kModeCsp);
    Add(kPositionActual, 0, 4, true, false, 0);
    Add(kVelocityActual, 0, 4, true, false, 0);
    Add(kTorqueTarget, 0, 2, true, true, 0);
    Add(kTorqueActual, 0, 2, true, false, 0);
    Add(kPositionTarget, 0, 4, true, true, 0);
    Add(kVelocityTarget, 0, 4, true, true, 0);
    // Vendor objects: calibration mode, zero value (read and write), MIT gains and the two
    // factors whose quotient scales the displayed velocity.
    // The calibration mode rests at 0x00F0 (normal operation); each slave's encoder stands at a
    // zero value of its own, so a mix-up between slaves shows.
    Add(kCalibrationMode, 0, 2, false, true, kCalibrationModeNormal);
    Add(kZeroValueRead, 0, 4, true, false, 4096 * static_cast<std::int64_t>(position) + 123);
    Add(kZeroValueWrite, 0, 4, true, true, 0);
    Add(0x2160, 0, 4, false, true, 0);
    Add(0x2161, 0, 4, false, true, 0);
    Add(0x2201, 0, 4, false, true, 1);
    Add(0x2202, 0, 4, false, true, 1);
    // The EtherCAT parameter table's vendor parameters (Pn001 is 0x2001, PnF12 is 0x2F12).
    Add(0x2001, 0, 2, false, true, 14);
    Add(0x2002, 0, 2, false, true, 650);
    Add(0x2003, 0, 2, false, true, 1800);
    Add(0x2010, 0, 2, false, true, 300);
    Add(0x2011, 0, 2, false, true, 100);
    Add(0x2012, 0, 2, false, true, 2000);
    Add(0x2020, 0, 4, false, true, 3000);
    Add(0x2021, 0, 2, false, true, 300);
    Add(0x2F01, 0, 2, true, true, 0);
    Add(0x2F02, 0, 2, true, true, 0);
    Add(0x2F12, 0, 4, false, true, 0);
    UpdateStatusword();
}

void SimSlave::Add(int index, int subIndex, int size, bool isSigned, bool writable,
                   std::int64_t value)
{
    Object object;
    object.size = size;
    object.isSigned = isSigned;
    object.writable = writable;
    object.value = Narrow(object, value);
    m_objects[Key(index, subIndex)] = object;
}

std::int64_t SimSlave::Narrow(const Object& object, std::int64_t value) const
{
    const int bits = object.size * 8;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    const std::uint64_t low = static_cast<std::uint64_t>(value) & mask;
    if (object.isSigned && (low >> (bits - 1)) != 0)
    {
        return static_cast<std::int64_t>(low) - static_cast<std::int64_t>(mask) - 1;
    }
    return static_cast<std::int64_t>(low);
}

std::int64_t SimSlave::Value(int index, int subIndex) const
{
    const auto it = m_objects.find(Key(index, subIndex));
    return it == m_objects.end() ? 0 : it->second.value;
}

void SimSlave::Put(int index, int subIndex, std::int64_t value)
{
    const auto it = m_objects.find(Key(index, subIndex));
    if (it != m_objects.end())
    {
        it->second.value = Narrow(it->second, value);
    }
}

bool SimSlave::Read(int index, int subIndex, void* buffer, int bufferSize)
{
    Follow();
    const auto it = m_objects.find(Key(index, subIndex));
    if (it == m_objects.end() || buffer == nullptr)
    {
        return false;
    }
    const auto raw = static_cast<std::uint64_t>(it->second.value);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
    {
        bytes[i] = static_cast<unsigned char>(raw >> (8 * i));
    }
    const int count = it->second.size < bufferSize ? it->second.size : bufferSize;
    std::memcpy(buffer, bytes, static_cast<size_t>(count)); // little-endian host assumed
    return true;
}

bool SimSlave::Write(int index, int subIndex, std::int64_t value)
{
    const auto it = m_objects.find(Key(index, subIndex));
    if (it == m_objects.end() || !it->second.writable)
    {
        return false;
    }
    it->second.value = Narrow(it->second, value);
    if (index == kControlword)
    {
        OnControlword(static_cast<std::uint16_t>(it->second.value));
    }
    else if (index == kModes)
    {
        Put(kModesDisplay, 0, it->second.value);
    }
    else if (index == kZeroValueWrite)
    {
        Put(kZeroValueRead, 0, it->second.value);
    }
    Follow();
    return true;
}

bool SimSlave::Set(int index, int subIndex, std::int64_t value)
{
    const auto it = m_objects.find(Key(index, subIndex));
    if (it == m_objects.end())
    {
        return false;
    }
    it->second.value = Narrow(it->second, value);
    return true;
}

bool SimSlave::Get(int index, int subIndex, std::int64_t& value) const
{
    const auto it = m_objects.find(Key(index, subIndex));
    if (it == m_objects.end())
    {
        return false;
    }
    value = it->second.value;
    return true;
}

void SimSlave::InjectFault(std::uint16_t errorCode)
{
    Put(kErrorCode, 0, errorCode);
    m_state = PowerState::Fault;
    UpdateStatusword();
}

void SimSlave::OnControlword(std::uint16_t cw)
{
    const bool faultResetEdge = (cw & 0x80) != 0 && (m_lastControlword & 0x80) == 0;
    m_lastControlword = cw;
    if (m_state == PowerState::Fault)
    {
        if (faultResetEdge)
        {
            Put(kErrorCode, 0, 0);
            m_state = PowerState::SwitchOnDisabled;
        }
        UpdateStatusword();
        return;
    }
    if ((cw & 0x02) == 0)
    {
        // Disable voltage.
        m_state = PowerState::SwitchOnDisabled;
    }
    else if ((cw & 0x06) == 0x02)
    {
        // Quick stop.
        m_state = m_state == PowerState::OperationEnabled ? PowerState::QuickStopActive
                                                          : PowerState::SwitchOnDisabled;
    }
    else if ((cw & 0x0F) == 0x06 || (cw & 0x0F) == 0x0E)
    {
        // Shutdown.
        if (m_state != PowerState::QuickStopActive)
        {
            m_state = PowerState::ReadyToSwitchOn;
        }
    }
    else if ((cw & 0x0F) == 0x07)
    {
        // Switch on (or disable operation).
        if (m_state == PowerState::ReadyToSwitchOn || m_state == PowerState::OperationEnabled)
        {
            m_state = PowerState::SwitchedOn;
        }
    }
    else if ((cw & 0x0F) == 0x0F)
    {
        // Enable operation.
        if (m_state == PowerState::SwitchedOn || m_state == PowerState::QuickStopActive)
        {
            m_state = PowerState::OperationEnabled;
        }
    }
    UpdateStatusword();
}

void SimSlave::UpdateStatusword()
{
    std::uint16_t sw = 0;
    switch (m_state)
    {
    case PowerState::SwitchOnDisabled:
        sw = 0x0040;
        break;
    case PowerState::ReadyToSwitchOn:
        sw = 0x0031;
        break;
    case PowerState::SwitchedOn:
        sw = 0x0033;
        break;
    case PowerState::OperationEnabled:
        sw = 0x0037;
        break;
    case PowerState::QuickStopActive:
        sw = 0x0017;
        break;
    case PowerState::Fault:
        sw = 0x0008;
        break;
    }
    Put(kStatusword, 0, sw | 0x0200); // remote
}

void SimSlave::Follow()
{
    const std::int64_t mode = Value(kModes);
    std::int64_t position = Value(kPositionActual);
    std::int64_t velocity = Value(kVelocityActual);
    std::int64_t torque = Value(kTorqueActual);
    if (m_state != PowerState::OperationEnabled)
    {
        velocity = Toward(velocity, 0);
        torque = Toward(torque, 0);
    }
    else if (mode == kModePp || mode == kModeCsp || mode == kModeMit)
    {
        const std::int64_t before = position;
        position = Toward(position, Value(kPositionTarget));
        velocity = position - before;
        torque = Toward(torque, 0);
    }
    else if (mode == kModePv || mode == kModeCsv)
    {
        velocity = Toward(velocity, Value(kVelocityTarget));
        position += velocity / 100;
        torque = Toward(torque, 0);
    }
    else if (mode == kModePt || mode == kModeCst)
    {
        // An unloaded axis: the torque accelerates it, friction holds the speed to torque x 4.
        torque = Toward(torque, Value(kTorqueTarget));
        velocity = Toward(velocity, torque * 4);
        position += velocity / 100;
    }
    Put(kPositionActual, 0, position);
    Put(kVelocityActual, 0, velocity);
    Put(kTorqueActual, 0, torque);
}

} // namespace sim
