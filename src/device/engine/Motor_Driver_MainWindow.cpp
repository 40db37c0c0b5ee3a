// Motor_Driver: what the main window needs of the engine beyond the links themselves.

#include "device/engine/Motor_Driver.h"

#include "device/engine/CspTestRun.h"
#include "device/engine/StepTestRun.h"

Motor_ParamManager_eth& Motor_Driver::ParamManagerEth()
{
    if (!m_paramManagerEth)
    {
        m_paramManagerEth = std::make_unique<Motor_ParamManager_eth>(EthLock, ServiceUnlocked);
        m_paramManagerEth->SetAbortRequest(&EthAbortRequests);
        // Parented so it moves with the engine; the unique pointer destroys it (and it leaves this
        // parent) before the QObject base runs.
        m_paramManagerEth->setParent(this);
    }
    return *m_paramManagerEth;
}

EthercatLink& Motor_Driver::EthLink()
{
    if (!m_ethLink)
    {
        m_ethLink = std::make_unique<EthercatLink>(*this);
    }
    return *m_ethLink;
}

EthMotion& Motor_Driver::EthMotionControl()
{
    if (!m_ethMotion)
    {
        m_ethMotion = std::make_unique<EthMotion>(*this);
    }
    return *m_ethMotion;
}

std::uint64_t Motor_Driver::RaiseStop()
{
    // Nothing asked for before the stop goes out after it: what waits is dropped, the stream is
    // cut (its pace woken at once, whatever the interval) and the stop's own writes go next.
    // The raise and the drop are one step under the send thread's lock: a stream's pace that
    // wakes (for any reason) and sees the new generation ends its stream and takes the next
    // request under that lock, so it must find the queue already empty.
    std::uint64_t raised = 0;
    {
        std::lock_guard lock(m_sendMutex);
        raised = Stops.Raise();
        m_sendQueue.clear();
        m_sendCount.store(0);
    }
    CutStream();
    // The tests that run on threads of their own end now, a hold or a pause woken at once.
    StepTestRun::StopAll();
    CspTestRun::StopAll();
    return raised;
}
