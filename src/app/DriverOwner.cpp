#include "app/DriverOwner.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtDebug>

#include <mutex>
#include <utility>

#include "core/Handover.h"
#include "device/engine/CspTestRun.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/StepTestRun.h"
#include "device/ethercat/EthMotion.h"

namespace {
// The one engine. The mutex guards the pointer only: the engine itself is used outside it.
struct DriverState
{
    std::mutex mutex;
    Motor_Driver* driver = nullptr; // guarded by mutex
    bool postRoutineAdded = false;  // guarded by mutex
};

DriverState& TheDriverState()
{
    static auto* state = new DriverState;
    return *state;
}
} // namespace

Motor_Driver& DriverOwner::Driver()
{
    DriverState& state = TheDriverState();
    std::lock_guard lock(state.mutex);
    if (state.driver == nullptr)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
        {
            qWarning("DriverOwner::Driver: created without an application object");
        }
        state.driver = new Motor_Driver;
        // A first use on a pool task still leaves the engine (and its log list) on the UI thread.
        if (app != nullptr && state.driver->thread() != app->thread())
        {
            state.driver->moveToThread(app->thread());
            state.driver->Data.MoveModelsToThread(app->thread());
        }
        if (!state.postRoutineAdded)
        {
            // Runs while the application object is destroyed: the engine never outlives it.
            qAddPostRoutine(&DriverOwner::Shutdown);
            state.postRoutineAdded = true;
        }
    }
    return *state.driver;
}

void DriverOwner::Shutdown()
{
    Motor_Driver* driver = nullptr;
    {
        DriverState& state = TheDriverState();
        std::lock_guard lock(state.mutex);
        driver = std::exchange(state.driver, nullptr);
    }
    if (driver != nullptr)
    {
        // Whatever still runs (a window that never closed, a quit from outside) writes nothing
        // more from here on, and every pause of it ends now.
        driver->RaiseStop();
        // The step test, the curve stream, the EtherCAT ramp and back-and-forth command the drive
        // from threads of their own: each ends, with its final reset or stop, while the port is
        // still open.
        StepTestRun::StopAndJoinAll();
        CspTestRun::StopAndJoinAll();
        driver->EthMotionControl().Stop();
        driver->Close();
        // Pages run their waits (calibration, firmware update, reads) as pool tasks that hold
        // the driver; with the port closed each ends within its own time-out, and none may
        // outlive the driver.
        WaitForPool(*QThreadPool::globalInstance());
        delete driver;
    }
}
