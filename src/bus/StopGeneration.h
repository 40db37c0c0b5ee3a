#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class StopGeneration;

// What an operation that writes to a drive takes when the user asks for it: the stop generation
// of that moment. Stopped() turns true once any emergency stop (or the quit) has raised the
// generation since, and stays true: the operation then writes nothing more and says it was
// stopped. A default token belongs to no engine and is never stopped.
class StopToken
{
public:
    StopToken() = default;

    bool Stopped() const;
    // Sleeps [in] ms unless a stop comes first; false when stopped (at once when it already is).
    bool Pause(int ms) const;

private:
    friend class StopGeneration;
    StopToken(const StopGeneration* owner, std::uint64_t taken) : m_owner(owner), m_taken(taken) {}

    const StopGeneration* m_owner = nullptr;
    std::uint64_t m_taken = 0;
};

// The engine's stop generation: a counter that every emergency stop raises first, before any of
// its writes, so that nothing asked for before the stop can reach a drive after them. Raising
// wakes every StopToken::Pause and every waiter registered through WaitFor. Any thread.
class StopGeneration
{
public:
    StopToken Take() const { return StopToken(this, m_value.load()); }
    std::uint64_t Current() const { return m_value.load(); }

    // Raises the generation and wakes every pause; returns the new generation.
    std::uint64_t Raise()
    {
        std::uint64_t raised = 0;
        {
            std::lock_guard lock(m_mutex);
            raised = m_value.fetch_add(1) + 1;
        }
        m_cv.notify_all();
        return raised;
    }

    // Waits up to [in] ms or until a stop newer than [in] token; false when stopped.
    bool Pause(const StopToken& token, int ms) const
    {
        std::unique_lock lock(m_mutex);
        return !m_cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                              [&] { return m_value.load() != token.m_taken; });
    }

private:
    friend class StopToken;
    std::atomic<std::uint64_t> m_value{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
};

inline bool StopToken::Stopped() const
{
    return m_owner != nullptr && m_owner->Current() != m_taken;
}

inline bool StopToken::Pause(int ms) const
{
    if (m_owner == nullptr)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 0 : ms));
        return true;
    }
    return m_owner->Pause(*this, ms);
}
