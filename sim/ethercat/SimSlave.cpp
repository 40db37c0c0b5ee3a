#include "SimSlave.h"

#include <algorithm>
#include <cmath>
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

constexpr int kMitKp = 0x2160;
constexpr int kMitKd = 0x2161;
constexpr int kRatioNumerator = 0x2201;
constexpr int kRatioDenominator = 0x2202;

constexpr double kCountsPerRev = 131072.0;
constexpr double kTwoPi = 6.283185307179586;
// The step of the axis: whole steps only, the rest is carried to the next access, so the motion
// depends on the time that passed and not on how it was cut into accesses.
constexpr std::int64_t kStepUs = 100;
// Beyond this many steps in one access the steps grow (still stable): a long idle costs little.
constexpr std::int64_t kMaxSteps = 100000;
// Time constants (s): a target position or speed is taken up within a few ms; the torque mode's
// speed follows its torque more slowly; a disabled axis coasts to rest.
constexpr double kFollowS = 0.005;
constexpr double kTorqueSpeedS = 0.05;
constexpr double kCoastS = 0.02;
// The MIT axis: inertia (kg m^2), friction (N m s/rad) and the drive's torque limit (N m).
constexpr double kInertia = 0.01;
constexpr double kFriction = 0.5;
constexpr double kTorqueLimit = 100.0;

// 0.1 rpm of the motor -> counts/s of the axis, and back.
double CountsPerSecond(double raw, double ratio)
{
    return raw * kCountsPerRev / (600.0 * ratio);
}

double RawSpeed(double countsPerSecond, double ratio)
{
    return countsPerSecond * 600.0 * ratio / kCountsPerRev;
}

std::int64_t Round(double value)
{
    // Far beyond any int64 only after a runaway: the objects then wrap as the drive's do.
    if (!std::isfinite(value) || std::abs(value) > 9.0e18)
    {
        return 0;
    }
    return std::llround(value);
}

// A first-order follower of [in] target over [in] h seconds with time constant [in] tau: the new
// value and, in [out] integral, the integral of the value over the step (both exact).
double Follow(double value, double target, double h, double tau, double* integral = nullptr)
{
    const double decay = std::exp(-h / tau);
    if (integral != nullptr)
    {
        *integral = target * h + (value - target) * tau * (1.0 - decay);
    }
    return target + (value - target) * decay;
}

} // namespace

SimSlave::SimSlave(int position, std::int64_t nowUs)
    : m_name("Vantriq Sim Drive " + std::to_string(position))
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
    m_lastUs = nowUs;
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

double SimSlave::Ratio() const
{
    // The objects are read as the tool reads them: 32-bit signed.
    const auto numerator = static_cast<std::int32_t>(Value(kRatioNumerator));
    const auto denominator = static_cast<std::int32_t>(Value(kRatioDenominator));
    if (denominator == 0)
    {
        return 1.0;
    }
    const std::int64_t ratio = std::int64_t{numerator} / denominator;
    return ratio > 0 ? static_cast<double>(ratio) : 1.0;
}

void SimSlave::Advance(std::int64_t nowUs)
{
    const std::int64_t elapsed = nowUs - m_lastUs;
    if (elapsed <= 0)
    {
        return; // a clock set back stands until it passes the last time again
    }
    m_lastUs = nowUs;
    const double ratio = Ratio();
    // A value a test put into an actual object is where the axis stands from then on.
    if (Value(kPositionActual) != m_shown[0])
    {
        m_position = static_cast<double>(Value(kPositionActual));
    }
    if (Value(kVelocityActual) != m_shown[1])
    {
        m_speed = CountsPerSecond(static_cast<double>(Value(kVelocityActual)), ratio);
    }
    if (Value(kTorqueActual) != m_shown[2])
    {
        m_torque = static_cast<double>(Value(kTorqueActual));
    }
    const std::int64_t total = m_carryUs + elapsed;
    std::int64_t steps = total / kStepUs;
    m_carryUs = total % kStepUs;
    double h = static_cast<double>(kStepUs) / 1e6;
    if (steps > kMaxSteps)
    {
        h *= static_cast<double>(steps) / static_cast<double>(kMaxSteps);
        steps = kMaxSteps;
    }
    const std::int64_t mode = Value(kModes);
    for (std::int64_t i = 0; i < steps; ++i)
    {
        Step(h, mode, ratio);
    }
    Put(kPositionActual, 0, Round(m_position));
    // The speed saturates at the object's range (a position jump is a huge speed for one step).
    Put(kVelocityActual, 0,
        std::clamp<std::int64_t>(Round(RawSpeed(m_speed, ratio)), INT32_MIN, INT32_MAX));
    Put(kTorqueActual, 0, std::clamp<std::int64_t>(Round(m_torque), INT16_MIN, INT16_MAX));
    m_shown[0] = Value(kPositionActual);
    m_shown[1] = Value(kVelocityActual);
    m_shown[2] = Value(kTorqueActual);
}

void SimSlave::Step(double h, std::int64_t mode, double ratio)
{
    double moved = 0.0;
    if (m_state != PowerState::OperationEnabled)
    {
        // No torque: the axis coasts to rest.
        m_speed = Follow(m_speed, 0.0, h, kCoastS, &moved);
        m_position += moved;
        m_torque = Follow(m_torque, 0.0, h, kFollowS);
    }
    else if (mode == kModePp || mode == kModeCsp)
    {
        const auto target = static_cast<double>(static_cast<std::int32_t>(Value(kPositionTarget)));
        double next = Follow(m_position, target, h, kFollowS);
        if (std::abs(target - next) < 0.5)
        {
            next = target;
        }
        m_speed = (next - m_position) / h;
        m_position = next;
        m_torque = Follow(m_torque, 0.0, h, kFollowS);
    }
    else if (mode == kModePv || mode == kModeCsv)
    {
        const double target = CountsPerSecond(
            static_cast<double>(static_cast<std::int32_t>(Value(kVelocityTarget))), ratio);
        m_speed = Follow(m_speed, target, h, kFollowS, &moved);
        m_position += moved;
        m_torque = Follow(m_torque, 0.0, h, kFollowS);
    }
    else if (mode == kModePt || mode == kModeCst)
    {
        // An unloaded axis: the torque accelerates it, friction holds the speed to torque x 4.
        m_torque = Follow(m_torque, static_cast<double>(Value(kTorqueTarget)), h, kFollowS);
        m_speed = Follow(m_speed, CountsPerSecond(m_torque * 4.0, ratio), h, kTorqueSpeedS, &moved);
        m_position += moved;
    }
    else if (mode == kModeMit)
    {
        // Implicit Euler over the spring (Kp) and the dampers (Kd, friction): stable at any gain.
        const double radPerCount = kTwoPi / kCountsPerRev;
        const double theta = m_position * radPerCount;
        const double omega = m_speed * radPerCount;
        // A drive takes no negative gain.
        const double kp = std::max(0, static_cast<std::int32_t>(Value(kMitKp)));
        const double kd = std::max(0, static_cast<std::int32_t>(Value(kMitKd)));
        const double feed = static_cast<std::int16_t>(Value(kTorqueTarget));
        const double thetaTarget =
            static_cast<double>(static_cast<std::int32_t>(Value(kPositionTarget))) * radPerCount;
        const double omegaTarget =
            static_cast<double>(static_cast<std::int32_t>(Value(kVelocityTarget))) * kTwoPi *
            kTwoPi / kCountsPerRev;
        double next =
            (omega + h / kInertia * (feed + kp * (thetaTarget - theta) + kd * omegaTarget)) /
            (1.0 + h * (kFriction + kd) / kInertia + h * h * kp / kInertia);
        double torque = feed + kp * (thetaTarget - theta - h * next) + kd * (omegaTarget - next);
        if (std::abs(torque) > kTorqueLimit)
        {
            // At the limit the drive gives what it can; friction still brakes.
            torque = torque > 0 ? kTorqueLimit : -kTorqueLimit;
            next = (omega + h / kInertia * torque) / (1.0 + h * kFriction / kInertia);
        }
        m_torque = torque;
        m_position = (theta + h * next) / radPerCount;
        m_speed = next / radPerCount;
    }
    else
    {
        m_speed = Follow(m_speed, 0.0, h, kCoastS, &moved);
        m_position += moved;
    }
}

} // namespace sim
