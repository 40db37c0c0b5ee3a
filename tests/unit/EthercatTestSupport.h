/*
 * Gives the Ethercat tests a simulated bus and a way to control it. SimControl opens the simulator
 * with dlopen and binds its sim_ functions to typed pointers; its helpers turn the simulator's
 * call log into strings that tests can compare. SimBusTest points the wrapper at the same library
 * path, so what a test sets through m_sim acts on the instance the wrapper talks to. That instance
 * can outlive a single test, so its state is reset both before and after each one.
 */
#pragma once

#include <QSemaphore>
#include <QString>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>

#include <string>
#include <vector>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"

// The simulated master library's control API, resolved from the very library the wrapper loads
// (the same path gives the same loaded instance).
struct SimControl
{
    // These pointers are null until Open succeeds. dlsym returns an untyped address, so each
    // signature must match the simulator's exported function by hand; a mismatch would still
    // compile and load.
    void (*reset)() = nullptr;
    void (*set_slave_count)(int) = nullptr;
    void (*set_silent)(int, int) = nullptr;
    void (*fail_object)(int, int, int, int, int) = nullptr;
    void (*set_delay_ms)(int) = nullptr;
    int (*set_object)(int, int, int, long long) = nullptr;
    int (*get_object)(int, int, int, long long*) = nullptr;
    int (*inject_fault)(int, int) = nullptr;
    int (*is_operational)() = nullptr;
    void (*set_foe_dir)(const char*) = nullptr;
    int (*call_count)() = nullptr;
    int (*call_line)(int, char*, int) = nullptr;
    void (*clear_calls)() = nullptr;
    void (*force_read)(int, int, int, int, long long) = nullptr;
    void (*set_unnamed)(int, int) = nullptr;
    long long (*call_time_ms)(int) = nullptr;
    void (*set_foe_per_slave)(int) = nullptr;
    void (*gate_call)(int, int) = nullptr;
    int (*gate_reached)() = nullptr;
    void (*gate_open)() = nullptr;
    void (*set_clock_ms)(long long) = nullptr;
    void (*gate_write)(int, int, int) = nullptr;
    void (*gate_write_value)(int, int, long long, int) = nullptr;
    int (*gate_wait_held)(int) = nullptr;

    void* handle = nullptr;

    // Returns false if the library cannot be loaded or a function is absent. Binding stops at the
    // first absent name, which leaves the later pointers null, while handle stays set so that the
    // library can still be closed.
    bool Open(const char* path)
    {
        // RTLD_NOW makes unresolved function references fail here instead of at a later call.
        // RTLD_LOCAL keeps the simulator's symbols out of global lookup, so they are reached
        // through the handle.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            return false;
        }
        if (!Resolve(gate_call, "sim_gate_call") || !Resolve(gate_reached, "sim_gate_reached") ||
            !Resolve(gate_open, "sim_gate_open") || !Resolve(set_clock_ms, "sim_set_clock_ms") ||
            !Resolve(gate_write, "sim_gate_write") ||
            !Resolve(gate_write_value, "sim_gate_write_value") ||
            !Resolve(gate_wait_held, "sim_gate_wait_held"))
        {
            return false;
        }
        return Resolve(reset, "sim_reset") && Resolve(set_slave_count, "sim_set_slave_count") &&
               Resolve(set_silent, "sim_set_silent") && Resolve(fail_object, "sim_fail_object") &&
               Resolve(set_delay_ms, "sim_set_delay_ms") && Resolve(set_object, "sim_set_object") &&
               Resolve(get_object, "sim_get_object") && Resolve(inject_fault, "sim_inject_fault") &&
               Resolve(is_operational, "sim_is_operational") &&
               Resolve(set_foe_dir, "sim_set_foe_dir") && Resolve(call_count, "sim_call_count") &&
               Resolve(call_line, "sim_call_line") && Resolve(clear_calls, "sim_clear_calls") &&
               Resolve(force_read, "sim_force_read") && Resolve(set_unnamed, "sim_set_unnamed") &&
               Resolve(call_time_ms, "sim_call_time_ms") &&
               Resolve(set_foe_per_slave, "sim_set_foe_per_slave");
    }

    template <typename Fn>
    bool Resolve(Fn& fn, const char* name)
    {
        // Fn is deduced from the member passed in, so the cast takes that member's own signature.
        fn = reinterpret_cast<Fn>(dlsym(handle, name));
        return fn != nullptr;
    }

    // Copies the log as it stands at the call. Each line is read up to its terminating zero, so
    // call_line has to terminate the text within the 512 bytes it is given.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        const int n = call_count();
        for (int i = 0; i < n; ++i)
        {
            char buffer[512];
            call_line(i, buffer, sizeof buffer);
            lines.emplace_back(buffer);
        }
        return lines;
    }

    // The call log with the time of each line, in ms (only differences mean something).
    struct TimedCall
    {
        std::string Line;
        long long AtMs = 0;
    };
    std::vector<TimedCall> TimedCalls() const
    {
        std::vector<TimedCall> out;
        const std::vector<std::string> lines = Calls();
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // The index into the copied lines is also the index into the simulator's log, so the
            // log must not be cleared while this runs.
            out.push_back({lines[i], call_time_ms(static_cast<int>(i))});
        }
        return out;
    }

    // Calls whose line starts with `prefix`.
    int CountCalls(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& line : Calls())
        {
            // rfind with position 0 matches at the start of the line only. It compares text, not
            // whole words: "sdo_iRead" also matches a line beginning with "sdo_iRead16", so end
            // the prefix with a space to tell them apart.
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // The SDO writes to slave 1, as "0xINDEX=value" in call order.
    std::vector<std::string> Writes() const
    {
        std::vector<std::string> out;
        for (const std::string& line : Calls())
        {
            char index[16] = {};
            long long value = 0;
            // Both fields must match, and the literal ":00" limits this to subindex 0. A line
            // starting "sdo_iWrite 1 0x6040:00 15" gives "0x6040=15"; text after the value is
            // ignored. The width 15 leaves room for the terminator in index.
            if (std::sscanf(line.c_str(), "sdo_iWrite 1 %15[0-9A-Fx]:00 %lld", index, &value) == 2)
            {
                out.push_back(std::string(index) + "=" + std::to_string(value));
            }
        }
        return out;
    }

    long long Object(int slave, int index, int subIndex) const
    {
        long long value = 0;
        // A failed lookup is recorded as a test failure but does not stop the test, and the caller
        // still gets a number back.
        EXPECT_EQ(get_object(slave, index, subIndex, &value), 1);
        return value;
    }
};

// The wrapper pointed at the simulated library of the build folder, with a fresh bus of
// `slaves` slaves already scanned on the simulated adapter.
class SimBusTest : public ::testing::Test
{
protected:
    static constexpr const char* kAdapter = "sim-eth0";

    // Leaves the bus unscanned; a test that needs slaves calls Scan or inits itself.
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Open(VANTRIQ_SIM_ETHERCAT_LIBRARY)) << dlerror();
        Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
        m_sim.reset();
    }

    void TearDown() override
    {
        // The reset has to come before dlclose, because the function pointers lead into the
        // library and may dangle once it is unloaded.
        m_sim.reset();
        Ethercat::SetLibraryPath({});
        if (m_sim.handle != nullptr)
        {
            dlclose(m_sim.handle);
        }
    }

    // Scans a bus of `slaves` slaves; returns the names.
    QStringList Scan(int slaves)
    {
        // Takes the bus lock for the scan and frees it on return, so call it without holding a
        // guard. The number must not exceed Ethercat::kSlaveSlots: a larger bus is clamped and
        // would fail the count check.
        m_sim.set_slave_count(slaves);
        EthLockGuard guard(m_lock);
        // Starts at a value no scan can report, so a count that was never filled in does not pass
        // as an empty bus.
        int count = -1;
        QStringList names;
        EXPECT_GT(Ethercat::inits(guard, QString::fromLatin1(kAdapter), count, names), 0);
        EXPECT_EQ(count, slaves);
        return names;
    }

    SimControl m_sim;
    // The engine's bus lock, as Motor_Driver::EthLock holds it.
    QSemaphore m_lock{1};

    // Compares with exactly 1, so a permit released twice, which would leave 2, is caught as well
    // as one still held.
    bool LockFree() const { return m_lock.available() == 1; }
};
