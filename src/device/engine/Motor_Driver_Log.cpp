// Motor_Driver: the communication log.

#include <QThread>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"

void Motor_Driver::LogHis(const QString& desc, const QString& text, bool enable)
{
    if (!enable || (IsTrace() && !Global::IsDebug()))
    {
        return;
    }
    AddLogLine(desc, text);
}

void Motor_Driver::LogHis(const QString& desc, const QByteArray& bytes, bool enable)
{
    if (!enable || (IsTrace() && !Global::IsDebug()))
    {
        return;
    }
    AddLogLine(desc, XString::HexText(bytes));
}

void Motor_Driver::AddLogLine(const QString& desc, const QString& text)
{
    bool post = false;
    {
        // Numbering, the shared time of the previous update and the queue for the UI thread
        // change together under one lock, so lines reach LogList in the order of their numbers.
        std::lock_guard lock(m_logMutex);
        XString line(desc);
        line.Num = ++m_lineNum;
        const Steady::time_point now = Steady::now();
        if (!m_lastUpdate)
        {
            m_lastUpdate = now;
        }
        const double deltaMs =
            std::chrono::duration<double, std::milli>(now - *m_lastUpdate).count();
        m_lastUpdate = now;
        line.Update(text, deltaMs);
        m_pendingLines.push_back(std::move(line));
        // LogList keeps only the newest kMaxLines, so older waiting lines need not wait longer.
        // A queue: dropping the oldest costs the same at any backlog.
        if (m_pendingLines.size() > static_cast<size_t>(CommLogList::kMaxLines))
        {
            m_pendingLines.pop_front();
        }
        post = !m_drainPosted;
        m_drainPosted = true;
    }
    if (thread() == QThread::currentThread())
    {
        DrainLogLines();
    }
    else if (post)
    {
        // A drain still queued when the engine is gone is dropped with the engine.
        Q_EMIT LogLinesPending();
    }
}

void Motor_Driver::DrainLogLines()
{
    std::deque<XString> lines;
    {
        std::lock_guard lock(m_logMutex);
        lines.swap(m_pendingLines);
        m_drainPosted = false;
    }
    m_logList->Append(std::move(lines));
}

void Motor_Driver::LogClear()
{
    {
        std::lock_guard lock(m_logMutex);
        m_lineNum = 0;
        m_pendingLines.clear();
    }
    m_logList->Clear();
    // The exchange counters of the servo rows start again with the log.
    const Motor_ParameterSnapshot items = m_paramManager->Items();
    if (items)
    {
        for (const Motor_ParameterPtr& row : *items)
        {
            if (row)
            {
                row->set_TxCount(0);
                row->set_RxCount(0);
            }
        }
    }
}
