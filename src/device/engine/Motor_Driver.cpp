// Motor_Driver: the port, the threads and the queues.

#include "device/engine/Motor_Driver.h"

#include <algorithm>
#include <exception>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "core/Global.h"
#include "core/TickMs.h"

namespace {
// Pauses of the open sequence and of the loops.
constexpr int kOpenSettleMs = 20;
constexpr int kATAnswerWaitMs = 100;
constexpr int kCloseFlushMs = 100;
constexpr int kReceiveWaitMs = 6;
// While nobody waits for a reply (a trace streaming, the polls, a bulk read counting its
// replies), a pass first lets this much arrive, so a stream is read in batches and costs no more
// than a wake-up a millisecond. A waited request or a firmware update ends the pause at once.
constexpr auto kBatchPause = std::chrono::milliseconds(1);
// A pass that found bytes it must leave waiting (the older firmware's 15-byte tail) waits this
// long for more before it looks again, instead of finding them at once and spinning.
constexpr auto kHeldBytesPause = std::chrono::microseconds(500);
// The last stretch of the quiet time before an awaited reply that is watched instead of slept.
constexpr auto kQuietSpinBelow = std::chrono::microseconds(Motor_Driver::kQuietUs);

// The bytes of one serial read as the "--" log line shows them: upper-case pairs joined by "-".
QString DashHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex('-').toUpper());
}

// Where the cut-off start of a frame begins at the end of [in] buf (buf.size() when there is
// none): the frame grammar of the adapter ("AT", the identifier with its low bits 100, a length of
// at most 8, the data, CR LF), scanned like the de-framing, which would drop such a tail.
qsizetype IncompleteTailStart(const QByteArray& buf)
{
    constexpr qsizetype kHeaderBytes = 7;
    const auto at = [&](qsizetype i) { return static_cast<std::uint8_t>(buf[i]); };
    qsizetype i = 0;
    while (i < buf.size())
    {
        const qsizetype left = buf.size() - i;
        if (at(i) != 'A' || (left >= 2 && at(i + 1) != 'T') ||
            (left >= 6 && (at(i + 5) & 0x03) != 0) ||
            (left >= kHeaderBytes && at(i + 6) > Motor_CanFrame::kMaxDataBytes))
        {
            ++i;
            continue;
        }
        if (left < kHeaderBytes)
        {
            return i;
        }
        const qsizetype size = kHeaderBytes + at(i + 6) + 2;
        if (left < size)
        {
            return i;
        }
        if (at(i + size - 2) == '\r' && at(i + size - 1) == '\n')
        {
            i += size;
        }
        else
        {
            ++i;
        }
    }
    return buf.size();
}

// The engine whose thread this is (null on every other thread): set by each engine thread as it
// starts, so the check needs no access to the thread objects that Open is still assigning.
thread_local const Motor_Driver* t_engineOfThread = nullptr;

QString ExceptionText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}
} // namespace

Motor_Driver::Motor_Driver(std::unique_ptr<SerialPort> port, QObject* parent)
    : ViewModelBase(parent), m_port(port ? std::move(port) : CreateSerialPort()),
      m_paramManager(std::make_unique<Motor_ParamManager>()), m_logList(new CommLogList(this))
{
    m_paramManager->setParent(this);
    // A member, parented so that moving the engine to the UI thread moves the records too; it is
    // destroyed (and leaves this parent) before the QObject base runs.
    Data.setParent(this);
    // Queued on purpose: the engine's threads never wait for the UI thread. The connection is
    // made here, once, so a raise from an engine thread allocates nothing of ours that the UI
    // thread then reads.
    connect(this, &Motor_Driver::LogLinesPending, this, &Motor_Driver::DrainLogLines,
            Qt::QueuedConnection);
}

Motor_Driver::~Motor_Driver()
{
    {
        std::lock_guard lock(m_lifeMutex);
        StopThreads();
        m_port->Close();
    }
    // An update running on a page's worker uses this object until it returns; stopped, it ends
    // within its current stage's waits (a few seconds at most).
    while (m_otaRunning.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(kOtaStopPollMs));
    }
}

bool Motor_Driver::Open(const QString& portName, int baud, int dataBits,
                        SerialPort::StopBits stopBits, SerialPort::Parity parity)
{
    if (OnEngineThread())
    {
        Global::LogInfo(QStringLiteral("Open on an engine thread refused"), QStringLiteral("Open"));
        return false;
    }
    std::lock_guard lock(m_lifeMutex);
    // Earlier threads (still running, or ended by a lost port) are joined before the port is
    // touched again, and only then are new ones started.
    StopThreads();
    m_port->Close();

    m_portName.Set(portName);
    m_portBaud.store(baud);
    if (!m_port->Open(portName, baud, dataBits, stopBits, parity))
    {
        Global::LogInfo(m_port->LastError(), QStringLiteral("Open"));
        set_IsOpen(false);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kOpenSettleMs));
    // Before the receive thread exists, so the adapter's answer is not taken for a frame.
    SetATMode();

    // What the threads clear as they start is cleared here, before any of them runs: cleared by
    // the send thread itself, the queue could lose the data thread's first identification.
    ClearSendQueue();
    OldFirmware.store(false);
    m_stop.store(false);
    set_IsOpen(m_port->IsOpen());
    if (!IsOpen())
    {
        Global::LogInfo(m_port->LastError(), QStringLiteral("Open"));
        return false;
    }
    m_threadsRunning.store(3);
    m_receiveThread = std::thread(&Motor_Driver::Thread_Recevice, this);
    m_sendThread = std::thread(&Motor_Driver::Thread_SendProc, this);
    m_dataThread = std::thread(&Motor_Driver::Thread_DataProc, this);
    return true;
}

bool Motor_Driver::Close()
{
    if (OnEngineThread())
    {
        Global::LogInfo(QStringLiteral("Close on an engine thread refused"),
                        QStringLiteral("Close"));
        return false;
    }
    std::lock_guard lock(m_lifeMutex);
    if (Running())
    {
        if (IsTrace())
        {
            TraceStop();
        }
        // Lets the send thread write what is queued (the trace stop frame among it).
        SleepUnlessStopped(kCloseFlushMs);
    }
    StopThreads();
    m_port->Close();
    set_CommOK(false);
    set_IsOpen(m_port->IsOpen());
    return !m_port->IsOpen();
}

bool Motor_Driver::SetATMode()
{
    if (!m_port->IsOpen())
    {
        return false;
    }
    m_port->Write(QByteArrayView(kATModeCommand));
    if (m_port->Wait(kATAnswerWaitMs) == SerialPort::WaitResult::DataReady)
    {
        // The answer's content is not examined; it only must not reach the frame parser.
        m_port->ReadUntil('\n', kATAnswerWaitMs);
    }
    return true;
}

void Motor_Driver::StopThreads()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_stop.store(true);
    }
    m_stopCv.notify_all();
    NotifyReplyAwaited();
    {
        // Under the send thread's lock, so its wait cannot miss the stop.
        std::lock_guard lock(m_sendMutex);
    }
    m_sendCv.notify_all();
    for (std::thread* t : {&m_receiveThread, &m_sendThread, &m_dataThread})
    {
        if (t->joinable())
        {
            t->join();
        }
    }
}

bool Motor_Driver::Running() const
{
    return !m_stop.load() && m_port->IsOpen();
}

bool Motor_Driver::SleepUnlessStopped(int ms)
{
    std::unique_lock lock(m_stopMutex);
    return !m_stopCv.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return m_stop.load(); });
}

std::uint64_t Motor_Driver::Now() const
{
    return m_clock ? m_clock() : TickMs();
}

void Motor_Driver::SetClockForTest(Clock clock)
{
    std::lock_guard lock(m_lifeMutex);
    m_clock = std::move(clock);
}

void Motor_Driver::MarkEngineThread()
{
    t_engineOfThread = this;
#if defined(__linux__)
    // The engine's short sleeps (the quiet rule's 150 microseconds, the pacing) end when asked,
    // not up to the default 50 microseconds of timer slack later (the Windows build raises the
    // timer resolution at start-up instead).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

bool Motor_Driver::OnEngineThread() const
{
    return t_engineOfThread == this;
}

// ---- Receive thread ----

void Motor_Driver::Thread_Recevice()
{
    MarkEngineThread();
    // OldFirmware was cleared by Open before this thread started.
    QuietWatch watch;
    while (Running())
    {
        ReceivePass(watch);
    }
    set_CommOK(false);
    set_IsOpen(false);
    m_threadsRunning.fetch_sub(1);
}

qsizetype Motor_Driver::ReadSize(qsizetype waiting) const
{
    if (waiting >= kSerialFrameBytes)
    {
        return waiting - waiting % kSerialFrameBytes;
    }
    // Older firmware sends a 15-byte tail during an update that must wait for the rest.
    constexpr qsizetype kOldFirmwareTail = 15;
    if (waiting == kOldFirmwareTail && OldFirmware.load() && Data.OtaState.IsOta())
    {
        return 0;
    }
    return waiting;
}

void Motor_Driver::ReceivePass(QuietWatch& watch)
{
    qsizetype waiting = 0;
    try
    {
        // A reply someone waits for is taken as soon as the line is quiet after it; other
        // traffic is read a millisecond at a time.
        if (!ReplyAwaited())
        {
            std::unique_lock lock(m_replyAwaitedMutex);
            m_replyAwaitedCv.wait_for(lock, kBatchPause,
                                      [this] { return m_stop.load() || ReplyAwaited(); });
        }
        if (m_port->Wait(kReceiveWaitMs) != SerialPort::WaitResult::DataReady)
        {
            return;
        }
        // The quiet rule: read only once no byte has arrived for kQuietUs plus the one-shot
        // extra. "Arrived" is seen as the waiting count growing, checked at a fine step.
        for (;;)
        {
            waiting = m_port->BytesAvailable();
            if (waiting <= 0 || m_stop.load())
            {
                watch.lastCount = 0;
                return;
            }
            const Steady::time_point now = Steady::now();
            if (waiting != watch.lastCount)
            {
                watch.lastCount = waiting;
                watch.lastGrowth = now;
            }
            // The bulk reads' extra quiet time never holds back the reply a waited request is
            // waiting for.
            const int extraMs = m_waitedPending.load() > 0 ? 0 : QuietExtraMs.load();
            const auto quiet =
                std::chrono::microseconds(kQuietUs) + std::chrono::milliseconds(extraMs);
            const auto quietFor = now - watch.lastGrowth;
            if (quietFor >= quiet)
            {
                QuietExtraMs.store(0);
                break;
            }
            if (waiting >= kForceReadBytes)
            {
                break;
            }
            if (quiet - quietFor <= kQuietSpinBelow && ReplyAwaited())
            {
                // A reply someone waits for: the rest of the quiet time is watched, not slept,
                // as a wake-up comes tens of microseconds late on a busy or virtual machine.
                std::this_thread::yield();
                continue;
            }
            const auto step =
                std::min<Steady::duration>(quiet - quietFor, std::chrono::milliseconds(1));
            std::this_thread::sleep_for(
                std::max<Steady::duration>(step, std::chrono::microseconds(50)));
        }
        const qsizetype size = ReadSize(waiting);
        if (size == 0)
        {
            // The bytes stay waiting, so the port reports them ready at once: the next pass
            // would find them again without a pause.
            std::this_thread::sleep_for(kHeldBytesPause);
            return;
        }
        const QByteArray bytes = m_port->Read(size);
        // What stays waiting has not grown: the next pass may read it at once.
        watch.lastCount = waiting - bytes.size();
        if (bytes.isEmpty())
        {
            std::this_thread::sleep_for(kHeldBytesPause);
            return;
        }
        if (LogCmdPack())
        {
            LogHis(QStringLiteral("--"), DashHex(bytes), true);
        }
        // A frame cut by the read (the line paused inside it for longer than the quiet time) is
        // kept and completed by the next read instead of being lost.
        QByteArray data = watch.carry + bytes;
        const qsizetype complete = IncompleteTailStart(data);
        watch.carry = data.mid(complete);
        data.truncate(complete);
        const int frames =
            ParseFrames(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                  static_cast<size_t>(data.size())));
        m_framesReceived.fetch_add(static_cast<std::uint64_t>(frames));
    }
    catch (const std::exception& e)
    {
        if (LogDetail())
        {
            Global::LogInfo(ExceptionText(e) + QLatin1Char(' ') + QString::number(waiting),
                            QStringLiteral("Thread_Recevice"));
        }
    }
}

// ---- Send thread ----

void Motor_Driver::Thread_SendProc()
{
    MarkEngineThread();
    // SendQueue was emptied by Open before this thread started.
    while (Running())
    {
        if (FastMode.load() && m_fastCount.load() > 0)
        {
            DrainFastQueue();
        }
        if (m_sendCount.load() == 0 || m_holdSend.load())
        {
            WaitForSendWork();
            continue;
        }
        SendNextBlock();
    }
    m_threadsRunning.fetch_sub(1);
}

bool Motor_Driver::ReplyAwaited() const
{
    return m_waitedPending.load() > 0 || Data.OtaState.IsOta();
}

void Motor_Driver::NotifyReplyAwaited()
{
    {
        // Under the receive thread's lock, so its pause cannot miss the change.
        std::lock_guard lock(m_replyAwaitedMutex);
    }
    m_replyAwaitedCv.notify_all();
}

void Motor_Driver::WaitForSendWork()
{
    std::unique_lock lock(m_sendMutex);
    m_sendCv.wait_for(lock, std::chrono::milliseconds(kSendIdleWaitMs), [this] {
        return m_stop.load() || (!m_sendQueue.empty() && !m_holdSend.load()) ||
               (FastMode.load() && m_fastCount.load() > 0);
    });
}

bool Motor_Driver::StreamBroken(std::uint64_t generation) const
{
    return m_stop.load() || !FastMode.load() || Stops.Current() != generation;
}

void Motor_Driver::PaceUntil(Steady::time_point due) const
{
    const Steady::time_point sleepUntil = due - kPaceSpinMargin;
    if (Steady::now() < sleepUntil && !m_stop.load())
    {
        std::this_thread::sleep_until(sleepUntil);
    }
    // The last stretch busy on purpose: a sleep's wake-up is too late by a varying fraction of a
    // millisecond, the spin is exact.
    while (Steady::now() < due && !m_stop.load())
    {}
}

bool Motor_Driver::PaceStream(Steady::time_point due, std::uint64_t generation)
{
    const Steady::time_point sleepUntil = due - m_paceMargin;
    if (Steady::now() < sleepUntil)
    {
        {
            // Whoever cuts the stream or raises a stop notifies m_sendCv under m_sendMutex, so
            // this wait cannot miss it, however long the interval.
            std::unique_lock lock(m_sendMutex);
            if (m_sendCv.wait_until(lock, sleepUntil, [&] { return StreamBroken(generation); }))
            {
                return false;
            }
        }
        // The spin covers the oversleep that most wake-ups bring, with some room, not the rare
        // late one: the estimate climbs a step on a wake-up later than itself and falls three
        // on one earlier, so it settles where a quarter of the wake-ups come earlier. A virtual
        // machine's wake-ups come 25 to 60 us late with a tail past a millisecond; a margin
        // that covered the tail's average spun most of every period's last 100 us.
        const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max<Steady::duration>(Steady::now() - sleepUntil, Steady::duration::zero()));
        m_paceOversleep = std::clamp<std::chrono::nanoseconds>(
            m_paceOversleep + (late > m_paceOversleep ? kPaceLearnStep : -3 * kPaceLearnStep),
            std::chrono::nanoseconds::zero(), kPaceSpinMargin);
        m_paceMargin = std::clamp<std::chrono::nanoseconds>(m_paceOversleep + kPaceSpinRoom,
                                                            kPaceSpinRoom, kPaceSpinMargin);
    }
    // The last stretch busy, as in PaceUntil.
    while (Steady::now() < due)
    {
        if (StreamBroken(generation))
        {
            return false;
        }
    }
    return true;
}

Motor_Driver::Steady::time_point Motor_Driver::NextFastMoment(Steady::time_point previous,
                                                              Steady::duration period,
                                                              Steady::time_point now)
{
    const Steady::time_point next = previous + period;
    // A block whose moment has passed goes at once, so the stream catches up with its grid; a
    // stream held up for longer than kFastMaxLagPeriods starts a new grid instead of sending
    // the missed blocks back to back.
    if (now - next > period * kFastMaxLagPeriods)
    {
        return now;
    }
    return next;
}

void Motor_Driver::DrainFastQueue()
{
    // A stop raised from here on ends the stream, whoever switches fast mode off.
    const std::uint64_t generation = Stops.Current();
    // The blocks' moments lie on one grid from the first block on, so the stream keeps its pace
    // however late a single write or wake-up comes.
    Steady::time_point moment{};
    bool first = true;
    while (!StreamBroken(generation))
    {
        QByteArray block;
        {
            std::lock_guard lock(m_fastMutex);
            if (m_fastQueue.empty() || !FastMode.load())
            {
                break;
            }
            block = std::move(m_fastQueue.front());
            m_fastQueue.pop_front();
            m_fastCount.store(static_cast<int>(m_fastQueue.size()));
        }
        if (first)
        {
            moment = Steady::now();
            first = false;
        }
        if (!m_port->Write(block))
        {
            Global::LogInfo(m_port->LastError(), QStringLiteral("Thread_SendProc"));
        }
        m_fastWritten.fetch_add(1);
        // The next block's moment: FastPeriodMs after this one's.
        moment =
            NextFastMoment(moment, std::chrono::milliseconds(FastPeriodMs.load()), Steady::now());
        if (!PaceStream(moment, generation))
        {
            break;
        }
    }
    {
        std::lock_guard lock(m_fastMutex);
        SetAsideFastQueue();
    }
    FastMode.store(false);
}

void Motor_Driver::SendNextBlock()
{
    // The block is taken and written under the lock, so emptying the queue (firmware update)
    // never races with a block half on its way.
    std::lock_guard lock(m_sendMutex);
    if (m_sendQueue.empty())
    {
        return;
    }
    const QByteArray block = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
    m_sendCount.store(static_cast<int>(m_sendQueue.size()));
    if (!block.isEmpty() && !m_port->Write(block))
    {
        Global::LogInfo(m_port->LastError(), QStringLiteral("Thread_SendProc"));
    }
}

// ---- Queues ----

bool Motor_Driver::PushFrames(std::span<const Motor_CanFrame> frames)
{
    if (!Running() || frames.empty())
    {
        return false;
    }
    QByteArray block;
    const bool log = LogCmdPack();
    for (const Motor_CanFrame& frame : frames)
    {
        if (frame.Raw.empty())
        {
            continue;
        }
        block.append(reinterpret_cast<const char*>(frame.Raw.data()),
                     static_cast<qsizetype>(frame.Raw.size()));
        if (log)
        {
            LogHis(QStringLiteral(">>"), QString::fromStdString(frame.ToString()), true);
        }
    }
    if (block.isEmpty())
    {
        return false;
    }
    {
        std::lock_guard lock(m_sendMutex);
        m_sendQueue.push_back(std::move(block));
        m_sendCount.store(static_cast<int>(m_sendQueue.size()));
    }
    m_sendCv.notify_one();
    return true;
}

bool Motor_Driver::PushFrame(const Motor_CanFrame& frame)
{
    return PushFrames(std::span(&frame, 1));
}

bool Motor_Driver::SendFrameNow(const Motor_CanFrame& frame)
{
    if (!Running() || frame.Raw.empty())
    {
        return false;
    }
    if (LogCmdPack())
    {
        LogHis(QStringLiteral(">>"), QString::fromStdString(frame.ToString()), true);
    }
    const QByteArrayView bytes(reinterpret_cast<const char*>(frame.Raw.data()),
                               static_cast<qsizetype>(frame.Raw.size()));
    {
        // Under the queue's lock, as the send thread writes: the frame goes out after every
        // block queued before it and before any queued after it.
        std::lock_guard lock(m_sendMutex);
        if (m_sendQueue.empty() && !m_holdSend.load() && !FastMode.load())
        {
            if (!m_port->Write(bytes))
            {
                Global::LogInfo(m_port->LastError(), QStringLiteral("Thread_SendProc"));
            }
            return true;
        }
        m_sendQueue.emplace_back(bytes.toByteArray());
        m_sendCount.store(static_cast<int>(m_sendQueue.size()));
    }
    m_sendCv.notify_one();
    return true;
}

void Motor_Driver::PushFrameFast(const Motor_CanFrame& frame)
{
    if (frame.Raw.empty())
    {
        return;
    }
    {
        std::lock_guard lock(m_fastMutex);
        m_fastQueue.emplace_back(reinterpret_cast<const char*>(frame.Raw.data()),
                                 static_cast<qsizetype>(frame.Raw.size()));
        m_fastCount.store(static_cast<int>(m_fastQueue.size()));
    }
    // Not under m_sendMutex (a block being written holds it): a wake-up missed here is caught
    // by the send thread's bounded wait.
    m_sendCv.notify_one();
}

int Motor_Driver::FastQueueCount() const
{
    std::lock_guard lock(m_fastMutex);
    return static_cast<int>(m_fastQueue.size());
}

void Motor_Driver::ClearFastQueue()
{
    std::deque<QByteArray> cut;
    {
        std::lock_guard lock(m_fastMutex);
        m_fastQueue.clear();
        m_fastCount.store(0);
        cut.swap(m_cutFrames);
    }
    // The last cut's frames are freed here, outside the lock the send thread takes.
}

void Motor_Driver::SetAsideFastQueue()
{
    if (m_cutFrames.empty())
    {
        m_cutFrames.swap(m_fastQueue);
    }
    else
    {
        m_fastQueue.clear();
    }
    m_fastCount.store(0);
}

void Motor_Driver::CutStream()
{
    {
        std::lock_guard lock(m_fastMutex);
        m_streamCuts.fetch_add(1);
        FastMode.store(false);
        SetAsideFastQueue();
    }
    {
        // Under the send thread's lock, so its pace cannot miss the cut.
        std::lock_guard lock(m_sendMutex);
    }
    m_sendCv.notify_all();
}

bool Motor_Driver::StartFastStream(std::uint64_t cutsSeen)
{
    {
        std::lock_guard lock(m_fastMutex);
        if (m_streamCuts.load() != cutsSeen || m_fastQueue.empty())
        {
            return false;
        }
        FastMode.store(true);
    }
    m_sendCv.notify_one();
    return true;
}

void Motor_Driver::ClearSendQueue()
{
    std::lock_guard lock(m_sendMutex);
    m_sendQueue.clear();
    m_sendCount.store(0);
}
