#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "EthercatTestSupport.h"

// The simulated slave's axis moves with time, not with the number of exchanges: under the
// hand-set clock of the simulated library, the motion of a mode follows only from its targets
// and the time that passed, however often the slave was asked in between.
namespace {

constexpr double kCountsPerRad = 131072.0 / 6.283185307179586;

class SimSlaveMotionTest : public SimBusTest
{
protected:
    void SetUp() override
    {
        SimBusTest::SetUp();
        Scan(2);
        m_sim.set_clock_ms(0);
    }

    void Write(int slave, int index, std::int32_t value)
    {
        EthLockGuard guard(m_lock);
        ASSERT_EQ(Ethercat::sdo_iWrite(guard, slave, index, 0, value), 1) << std::hex << index;
    }

    std::int32_t Read(int slave, int index)
    {
        EthLockGuard guard(m_lock);
        std::int32_t value = 0;
        EXPECT_EQ(Ethercat::sdo_iRead(guard, slave, index, 0, value), 1) << std::hex << index;
        return value;
    }

    // Both slaves enabled in [in] mode (0x6060).
    void Enable(int mode)
    {
        for (int slave : {1, 2})
        {
            Write(slave, 0x6060, mode);
            for (int controlword : {6, 7, 15})
            {
                Write(slave, 0x6040, controlword);
            }
            ASSERT_EQ(Read(slave, 0x6041) & 0x6F, 0x27);
        }
    }

    double Rad(int slave) { return Read(slave, 0x6064) / kCountsPerRad; }
};

struct VelocityCase
{
    const char* What;
    std::int32_t Raw; // 0x60FF in 0.1 rpm of the motor
    int Ratio;        // 0x2201 (0x2202 = 1)
    double Seconds;
    double Rad; // how far the axis turns
};

// Velocity mode: the axis turns at the commanded speed for the time that passed. Slave 1 is read
// every 5 ms, slave 2 only at the end: both stand at the same count.
TEST_F(SimSlaveMotionTest, VelocityModeTurnsAtTheCommandedSpeedWhateverTheExchanges)
{
    const VelocityCase cases[] = {
        // The velocity tab's 2 rad/s at ratio 1 (191 raw) for 5 s.
        {"2 rad/s for 5 s", 191, 1, 5.0, 191 / 600.0 * 6.283185307179586 * 5.0},
        // Far below 100 raw still turns.
        {"5 raw for 10 s", 5, 1, 10.0, 5 / 600.0 * 6.283185307179586 * 10.0},
        // A ratio of 36: the motor turns 36 times per turn of the axis.
        {"ratio 36, 3441 raw (1 rad/s) for 2 s", 3441, 36, 2.0,
         3441 / 600.0 / 36 * 6.283185307179586 * 2.0},
        {"backwards", -1000, 1, 1.0, -1000 / 600.0 * 6.283185307179586},
    };
    Enable(9);
    long long now = 0;
    for (const VelocityCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        for (int slave : {1, 2})
        {
            ASSERT_EQ(m_sim.set_object(slave, 0x2201, 0, c.Ratio), 1);
            Write(slave, 0x60FF, c.Raw);
        }
        const double start1 = Rad(1);
        const double start2 = Rad(2);
        ASSERT_DOUBLE_EQ(start1, start2);
        const long long end = now + static_cast<long long>(c.Seconds * 1000);
        for (; now < end; now += 5)
        {
            m_sim.set_clock_ms(now);
            Read(1, 0x6064);
        }
        now = end;
        m_sim.set_clock_ms(now);
        const double moved = Rad(1) - start1;
        // Within the few ms the speed takes to come up.
        EXPECT_NEAR(moved, c.Rad, std::abs(c.Rad) * 0.01 + 0.01);
        EXPECT_EQ(Read(1, 0x6064), Read(2, 0x6064)) << "the same motion however often asked";
        // The actual speed shows the command once it is up.
        EXPECT_NEAR(Read(1, 0x606C), c.Raw, 1);
    }
    // Without a clock that moves, nothing moves.
    const std::int32_t standing = Read(1, 0x6064);
    for (int i = 0; i < 1000; ++i)
    {
        Read(1, 0x6064);
    }
    EXPECT_EQ(Read(1, 0x6064), standing);
}

// Position mode takes up its target within a few ms; MIT pulls toward its target through Kp and
// damps through Kd, and without Kp it holds no position.
TEST_F(SimSlaveMotionTest, PositionAndMitModesFollowTheirTargetsAsADriveDoes)
{
    Enable(8);
    Write(1, 0x607A, 131072);
    m_sim.set_clock_ms(10);
    EXPECT_GT(Read(1, 0x6064), 0);
    EXPECT_LT(Read(1, 0x6064), 131072) << "on its way";
    m_sim.set_clock_ms(1000);
    EXPECT_EQ(Read(1, 0x6064), 131072);

    struct MitCase
    {
        const char* What;
        std::int32_t Kp;
        std::int32_t Kd;
        double TargetRad;
        double AfterRad; // where the axis stands 2 s later
    };
    const MitCase cases[] = {
        {"Kp 10 pulls to 1 rad", 10, 0, 1.0, 1.0},
        {"Kp 10, Kd 1 back to 0", 10, 1, 0.0, 0.0},
        {"no Kp: the target pulls nothing", 0, 1, 3.0, 0.0},
    };
    Enable(5);
    long long now = 1000;
    for (const MitCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        Write(1, 0x6071, 0);
        Write(1, 0x607A, static_cast<std::int32_t>(c.TargetRad * kCountsPerRad));
        Write(1, 0x60FF, 0);
        Write(1, 0x2160, c.Kp);
        Write(1, 0x2161, c.Kd);
        now += 2000;
        m_sim.set_clock_ms(now);
        EXPECT_NEAR(Rad(1), c.AfterRad, 0.005);
        EXPECT_NEAR(Read(1, 0x606C), 0, 1) << "at rest";
    }
    // A feed-forward torque turns the free axis (friction holds its speed).
    Write(1, 0x2161, 0);
    Write(1, 0x6071, 1);
    now += 1000;
    m_sim.set_clock_ms(now);
    const double before = Rad(1);
    now += 1000;
    m_sim.set_clock_ms(now);
    EXPECT_NEAR(Rad(1) - before, 1.0 / 0.5, 0.01) << "1 N m against 0.5 N m s/rad: 2 rad/s";
}

// A disabled axis coasts to rest; a fault stops the drive's torque the same way.
TEST_F(SimSlaveMotionTest, ADisabledOrFaultedAxisCoastsToRest)
{
    Enable(9);
    Write(1, 0x60FF, 6000); // 600 rpm
    Write(2, 0x60FF, 6000);
    m_sim.set_clock_ms(1000);
    Write(1, 0x6040, 6);
    ASSERT_EQ(m_sim.inject_fault(2, 0x7500), 1);
    const double at1 = Rad(1);
    const double at2 = Rad(2);
    m_sim.set_clock_ms(2000);
    const double coasted = Rad(1) - at1;
    EXPECT_GT(coasted, 0.0);
    EXPECT_LT(coasted, 10.0) << "far less than a second at 62.8 rad/s";
    EXPECT_DOUBLE_EQ(Rad(2) - at2, coasted);
    m_sim.set_clock_ms(3000);
    EXPECT_DOUBLE_EQ(Rad(1) - at1, coasted) << "at rest";
    EXPECT_EQ(Read(1, 0x606C), 0);
}

} // namespace
