#pragma once

#include <benchmark/benchmark.h>

#include <QString>

#include <string>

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
