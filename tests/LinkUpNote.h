#pragma once

#include <atomic>
#include <thread>

// The engine's data thread notes when the link came up with its first clock reading after it
// raised the up edge (COMMSTA true). A test that moves an injected clock from the up edge waits
// until Noted(), or a loaded machine could let the note fall after the move.
class LinkUpNote
{
public:
    // From the injected clock: counts the readings of the thread that raised the last up edge.
    void ClockRead()
    {
        if (std::this_thread::get_id() == m_upThread.load())
        {
            m_reads.fetch_add(1);
        }
    }
    // From the COMMSTA(true) handler, on the raising thread (before the test can see the edge).
    void UpRaised()
    {
        m_reads.store(0);
        m_upThread.store(std::this_thread::get_id());
    }
    bool Noted() const { return m_reads.load() >= 1; }

private:
    std::atomic<std::thread::id> m_upThread{};
    std::atomic<int> m_reads{0};
};
