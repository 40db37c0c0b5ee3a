#pragma once

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"

// Starts [in] sim and opens [in] driver on its pseudo-terminal at the line rate. False, with the
// benchmark skipped and the reason given, when either fails.
inline bool OpenOnSim(drivesim::DriveSim& sim, Motor_Driver& driver, benchmark::State& state)
{
    const std::string path = sim.Start();
    if (path.empty())
    {
        state.SkipWithError(sim.LastError().c_str());
        return false;
    }
    if (!driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                     SerialPort::StopBits::One, SerialPort::Parity::None))
    {
        state.SkipWithError("the engine could not open the simulated drive's port");
        return false;
    }
    return true;
}

// The median of [in] values (0 for none).
inline double Median(std::vector<double> values)
{
    if (values.empty())
    {
        return 0.0;
    }
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    if (values.size() % 2 == 1)
    {
        return *mid;
    }
    return (*mid + *std::max_element(values.begin(), mid)) / 2.0;
}

// CPU time of the calling thread, in seconds.
inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits (at most [in] timeout) until [in] driver has the link up and its initialisation ended,
// then a little longer, so that a measurement does not share the line with it.
inline bool WaitLinkInitialised(Motor_Driver& driver,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((!driver.CommOK() || driver.Data.InitState.IsInit() ||
            driver.Data.InitState.Step() != INIT_STEP::初始化结束) &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    return driver.CommOK();
}
