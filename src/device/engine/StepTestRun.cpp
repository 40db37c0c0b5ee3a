#include "device/engine/StepTestRun.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "core/Global.h"
#include "core/NumberText.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/RunRegistry.h"
#include "records/StepTest.h"

StepRig StepRig::DriverRig(Motor_Driver& driver)
{
    StepRig rig;
    rig.Run = [&driver] { driver.Run(driver.DevID.load()); };
    rig.StopDrive = [&driver] { driver.Reset(driver.DevID.load(), false, 0); };
    rig.SetPosition = [&driver](double pos) { driver.SDO_SetPosition(pos); };
    rig.MechPos = [&driver]() -> std::optional<double> {
        if (const std::shared_ptr<Motor_Parameter> row = driver.Data.MotorStatus.MechPosRow.Get())
        {
            return row->ValueF();
        }
        return std::nullopt;
    };
    rig.DevSta = [&driver] { return driver.Data.MotorStatus.DevSta(); };
    rig.Linked = [&driver] { return driver.CommOK(); };
    rig.TakeStop = [&driver] { return driver.Stops.Take(); };
    return rig;
}

StepTestRun::StepTestRun(StepTest& model, StepRig rig) : m_model(model), m_rig(std::move(rig))
{
    RunRegistry<StepTestRun>::Add(this);
}

StepTestRun::~StepTestRun()
{
    RunRegistry<StepTestRun>::Remove(this);
    Interrupt();
    Join();
}

bool StepTestRun::Begin(std::function<void()> ended)
{
    if (m_running.load())
    {
        return false;
    }
    Join(); // the previous thread has ended; release it
    // First: a stop raised from here on ends this test, even before its thread runs.
    m_token = m_rig.TakeStop ? m_rig.TakeStop() : StopToken();
    m_endedByStop.store(false);
    {
        std::lock_guard lock(m_wakeMutex);
        m_woken = false;
    }
    m_running.store(true);
    m_thread = std::thread([this, ended = std::move(ended)] {
        RunHere();
        if (ended)
        {
            ended();
        }
        m_running.store(false);
    });
    return true;
}

void StepTestRun::EndAfterHold()
{
    std::lock_guard lock(m_sendMutex);
    m_model.set_Start(false);
}

void StepTestRun::Stop()
{
    EndAfterHold();
    {
        std::lock_guard lock(m_wakeMutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

void StepTestRun::Interrupt()
{
    Stop();
}

void StepTestRun::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
    {
        m_thread.join();
    }
}

void StepTestRun::StopAll()
{
    RunRegistry<StepTestRun>::StopAll(&StepTestRun::Interrupt);
}

void StepTestRun::StopAndJoinAll()
{
    RunRegistry<StepTestRun>::StopAndJoinAll(&StepTestRun::Interrupt, &StepTestRun::Join);
}

std::int64_t StepTestRun::HoldMs(double seconds)
{
    if (!(seconds > 0.0))
    {
        return 0; // NaN and negatives
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const double ms = seconds * 1000.0;
    return ms >= static_cast<double>(kMax) ? kMax : NumberText::TruncateToInt64(ms);
}

std::uint64_t StepTestRun::Now() const
{
    return m_rig.Tick ? m_rig.Tick() : TickMs();
}

void StepTestRun::Wait(std::int64_t ms)
{
    if (m_rig.Sleep)
    {
        m_rig.Sleep(ms);
        return;
    }
    // A stop of the generation wakes this wait through Interrupt (the engine interrupts every
    // step test as it raises a stop); the token is checked too, so a stop that came before the
    // wait began ends it at once.
    std::unique_lock lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return m_woken || m_token.Stopped(); });
}

void StepTestRun::RunHere()
{
    m_model.set_CurNum(0.0);
    m_model.set_CurIndex(0);
    // Since when a step waits for its arrival without a position row (0: it has one).
    std::uint64_t blindSince = 0;
    for (bool first = true;; first = false)
    {
        if (!first)
        {
            Wait(kPassMs);
        }
        std::int64_t holdMs = -1; // the reached step's hold, or -1 when none was reached
        {
            std::lock_guard lock(m_sendMutex);
            if (!m_model.Start() || m_token.Stopped())
            {
                break;
            }
            if (m_rig.Linked && !m_rig.Linked())
            {
                // Commands to a drive that cannot answer; what reaches it later would be stale.
                Global::LogInfo(kLinkLostText, kLogSource);
                break;
            }
            int index = m_model.CurIndex();
            if (index < 0)
            {
                index = 0;
                m_model.set_CurIndex(0);
            }
            const StepItems items = m_model.Items();
            if (items->empty())
            {
                break; // nothing to run
            }
            if (index < static_cast<int>(items->size()))
            {
                StepParamerer& step = *(*items)[index];
                const std::optional<double> target = step.Target();
                if (step.Value().isEmpty())
                {
                    m_model.set_CurIndex(index + 1);
                }
                else if (step.StartTick.load() == 0)
                {
                    step.StartTick.store(Now());
                    if (step.IsStop())
                    {
                        m_rig.StopDrive();
                    }
                    else if (target)
                    {
                        if (m_rig.DevSta() != DEV_STA::运行)
                        {
                            m_rig.Run();
                        }
                        m_rig.SetPosition(*target);
                    }
                }
                else
                {
                    step.set_Time(static_cast<double>(Now() - step.StartTick.load()) / 1000.0);
                    const std::optional<double> pos = m_rig.MechPos();
                    if (pos && target && std::fabs(*pos - *target) < kArrivedRad)
                    {
                        holdMs = HoldMs(step.HoldTime());
                    }
                    // A table being replaced leaves the row out for a moment; a table that
                    // never loaded leaves it out for good, and the step would wait for ever
                    // with the drive at its target.
                    if (!target || pos)
                    {
                        blindSince = 0;
                    }
                    else if (blindSince == 0)
                    {
                        blindSince = Now();
                    }
                    else if (static_cast<std::int64_t>(Now() - blindSince) >= kBlindMs)
                    {
                        Global::LogInfo(kNoPositionText, kLogSource);
                        break;
                    }
                }
            }
        }
        if (holdMs >= 0)
        {
            Wait(holdMs);
            if (m_token.Stopped())
            {
                break;
            }
            m_model.set_CurIndex(m_model.CurIndex() + 1);
        }
        if (m_model.CurIndex() >= static_cast<int>(m_model.Items()->size()))
        {
            m_model.Reset();
            if (!m_model.Repeat())
            {
                m_model.set_CurNum(m_model.CurNum() + 1.0);
                if (m_model.CurNum() >= m_model.RepCount())
                {
                    break;
                }
            }
        }
        if (m_rig.DevSta() == DEV_STA::故障)
        {
            Global::LogInfo(kFaultText, kLogSource);
            break;
        }
    }
    m_model.Reset();
    m_rig.StopDrive();
    if (m_token.Stopped())
    {
        m_endedByStop.store(true);
        // Said aloud: a test a stop ended must not look as if it had run to its end.
        Global::LogInfo(kStoppedText, kLogSource);
    }
}
