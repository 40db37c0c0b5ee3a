#pragma once

#include <functional>
#include <mutex>
#include <set>

// The live runs of one kind of test thread (Run), so that the emergency stop and shutdown reach
// every one of them, whatever window hosts it. A run adds itself when it is made and removes
// itself before it stops and joins in its destructor. Any thread; the registry's mutex is held
// while the runs are stopped and joined, so no run can go meanwhile.
template <class Run>
class RunRegistry
{
public:
    static void Add(Run* run)
    {
        State& state = Get();
        std::lock_guard lock(state.mutex);
        state.runs.insert(run);
    }

    static void Remove(Run* run)
    {
        State& state = Get();
        std::lock_guard lock(state.mutex);
        state.runs.erase(run);
    }

    // Calls [in] stop (a member of Run) on every live run.
    template <class Stop>
    static void StopAll(Stop stop)
    {
        State& state = Get();
        std::lock_guard lock(state.mutex);
        for (Run* run : state.runs)
        {
            std::invoke(stop, run);
        }
    }

    // Stops every live run, then waits for each through [in] join (shutdown: before the driver
    // goes).
    template <class Stop, class Join>
    static void StopAndJoinAll(Stop stop, Join join)
    {
        State& state = Get();
        std::lock_guard lock(state.mutex);
        for (Run* run : state.runs)
        {
            std::invoke(stop, run);
        }
        for (Run* run : state.runs)
        {
            std::invoke(join, run);
        }
    }

private:
    struct State
    {
        std::mutex mutex;
        std::set<Run*> runs; // guarded by mutex
    };

    static State& Get()
    {
        static State state;
        return state;
    }
};
