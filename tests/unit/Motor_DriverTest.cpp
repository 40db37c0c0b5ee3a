#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../LinkUpNote.h"
#include "ScriptedPeer.h"
#include "app/DriverOwner.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OscPlotViewModel.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Generous: these bounds only tell "happened" from "hung", never measure speed.
constexpr auto kPromptly = 10s;

// A serial port that records what the engine writes and how much each read took, around the
// platform's port.
class RecordingPort final : public SerialPort
{
public:
    RecordingPort() : m_inner(CreateSerialPort()) {}

    bool Open(const QString& name, int baud, int dataBits, StopBits stopBits,
              Parity parity) override
    {
        return m_inner->Open(name, baud, dataBits, stopBits, parity);
    }
    void Close() override { m_inner->Close(); }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    bool Write(QByteArrayView data) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_writes.push_back(data.toByteArray());
            m_writeTimes.push_back(Steady::now());
        }
        return m_inner->Write(data);
    }
    qsizetype BytesAvailable() override { return m_inner->BytesAvailable(); }
    QByteArray Read(qsizetype maxBytes) override
    {
        QByteArray bytes = m_inner->Read(maxBytes);
        if (!bytes.isEmpty())
        {
            std::lock_guard lock(m_mutex);
            m_reads.push_back(bytes.size());
        }
        return bytes;
    }
    WaitResult Wait(int timeoutMs) override { return m_inner->Wait(timeoutMs); }
    bool DiscardInput() override { return m_inner->DiscardInput(); }
    QString LastError() const override { return m_inner->LastError(); }

    std::vector<QByteArray> Writes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    std::vector<Steady::time_point> WriteTimes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writeTimes;
    }
    std::vector<qsizetype> Reads() const
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_writes.clear();
        m_writeTimes.clear();
        m_reads.clear();
    }

private:
    std::unique_ptr<SerialPort> m_inner;
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_writes;             // guarded by m_mutex
    std::vector<Steady::time_point> m_writeTimes; // guarded by m_mutex
    std::vector<qsizetype> m_reads;               // guarded by m_mutex
};

// Runs the event loop (posted log lines, queued events) until pred holds or the time is up.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPromptly)
{
    const Steady::time_point deadline = Steady::now() + timeout;
    while (!pred())
    {
        if (Steady::now() > deadline)
        {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Lets the engine run for a while, for checks that something does not happen.
void RunFor(std::chrono::milliseconds time)
{
    WaitUntil([] { return false; }, time);
}

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray RawOf(const ScriptedPeer::Frame& frame)
{
    return QByteArray(reinterpret_cast<const char*>(frame.raw.data()),
                      static_cast<qsizetype>(frame.raw.size()));
}

// The events an engine raised, as recorded on the raising thread.
struct StateLog
{
    std::mutex mutex;
    std::vector<std::pair<EVMODE, QVariant>> events; // guarded by mutex

    void Add(EVMODE mode, const QVariant& data)
    {
        std::lock_guard lock(mutex);
        events.emplace_back(mode, data);
    }
    int Count(EVMODE mode, const QVariant& data)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(events.begin(), events.end(), std::pair(mode, data)));
    }
};

// The engine on a pseudo-terminal with a scripted drive, a recording port and a clock the test
// moves by hand.
class DriverTest : public ::testing::Test
{
protected:
    DriverTest()
    {
        auto port = std::make_unique<RecordingPort>();
        m_port = port.get();
        driver = std::make_unique<Motor_Driver>(std::move(port));
        driver->SetClockForTest([this] {
            upNote.ClockRead();
            return now.load();
        });
        driver->OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                upNote.UpRaised();
            }
            states.Add(mode, data);
        });
    }
    ~DriverTest() override
    {
        driver.reset();
        Global::SetIsDebug(false);
    }

    bool Open()
    {
        return driver->Open(peer.PortName(), Global::kDefaultBaudRate, 8, SerialPort::StopBits::One,
                            SerialPort::Parity::None);
    }

    bool OpenLinked()
    {
        return Open() && WaitUntil([this] { return driver->CommOK(); });
    }

    std::vector<ScriptedPeer::Frame> FramesOfType(CANCOM_MODE type) const
    {
        std::vector<ScriptedPeer::Frame> out;
        for (const ScriptedPeer::Frame& f : peer.Frames())
        {
            if (f.type == static_cast<int>(type))
            {
                out.push_back(f);
            }
        }
        return out;
    }

    ScriptedPeer peer;
    RecordingPort* m_port = nullptr;
    std::unique_ptr<Motor_Driver> driver;
    std::atomic<std::uint64_t> now{1000};
    LinkUpNote upNote;
    StateLog states;
};

TEST_F(DriverTest, OpenSwitchesTheAdapterThenIdentifiesFromTheAlternativeHost)
{
    // Only the identification from 0xFE is answered: on a busy machine its answer may come after
    // the id search has begun, and an answer to the search (from 0xFD) would then be the last.
    peer.AnswerHost.store(false);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(OpenLinked());
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(driver->ThreadsRunning(), 3);
    // The adapter command is the very first thing written, before any frame.
    const std::vector<QByteArray> writes = m_port->Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), QByteArray("AT+AT\r\n"));
    EXPECT_EQ(peer.ATCommands(), 1);
    const std::vector<ScriptedPeer::Frame> frames = peer.Frames();
    ASSERT_FALSE(frames.empty());
    // Identification of 127 asked from 0xFE.
    EXPECT_EQ(RawOf(frames.front()), Hex("41540007F3FC0800000000000000000D0A"));

    ASSERT_TRUE(WaitUntil([this] { return states.Count(EVMODE::COMMSTA, true) == 1; }));
    const std::vector<DevId_Info> devices = driver->DevList();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].DeviceID, 127);
    EXPECT_EQ(devices[0].McuUID, peer.Uid.load());
    EXPECT_EQ(driver->FoundUID.load(), peer.Uid.load());
    EXPECT_EQ(driver->Data.DevInfo.MasterID(), 0xFE);
    EXPECT_EQ(driver->LastReplyTick.load(), now.load());
}

TEST_F(DriverTest, SilentDriveGetsTheIdSearchAndAnAnswerRestoresTheLink)
{
    // The drive ignores the identification from 0xFE; it answers the search when its id comes.
    peer.AnswerAlt.store(false);
    driver->set_LogCmdPack(true);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitUntil([this] { return FramesOfType(CANCOM_MODE::DEVICE_ID).size() >= 128; }))
        << FramesOfType(CANCOM_MODE::DEVICE_ID).size() << " identification frames, "
        << m_port->Writes().size() << " writes";
    ASSERT_TRUE(WaitUntil([this] { return driver->CommOK(); }));

    const std::vector<ScriptedPeer::Frame> ids = FramesOfType(CANCOM_MODE::DEVICE_ID);
    ASSERT_EQ(ids.size(), 128u);
    EXPECT_EQ(ids[0].host, 0xFE);
    EXPECT_EQ(ids[0].dev, 127);
    for (int i = 1; i <= 127; ++i)
    {
        EXPECT_EQ(ids[static_cast<size_t>(i)].dev, i);
        EXPECT_EQ(ids[static_cast<size_t>(i)].host, 0xFD);
    }
    EXPECT_EQ(RawOf(ids[1]), Hex("41540007E80C0800000000000000000D0A"));
    EXPECT_EQ(RawOf(ids[127]), Hex("41540007EBFC0800000000000000000D0A"));

    // At least 5 ms between the frames of the search, as the communication log stamps them
    // when they are queued: each is queued after a sleep of 5 ms that began once the one before
    // it was queued, so load can only widen the gaps.
    ASSERT_TRUE(WaitUntil([this] {
        int sent = 0;
        for (int i = 0; i < driver->LogList().Count(); ++i)
        {
            sent += driver->LogList().At(i).Desc == QStringLiteral(">>") ? 1 : 0;
        }
        return sent >= 128;
    }));
    std::vector<double> gaps; // from each frame of the search to the next
    double sinceSent = 0.0;
    int sent = 0;
    for (int i = 0; i < driver->LogList().Count() && sent < 128; ++i)
    {
        const XString& line = driver->LogList().At(i);
        sinceSent += line.DeltaTime;
        if (line.Desc != QStringLiteral(">>"))
        {
            continue;
        }
        if (sent >= 2) // the identification, then the search's first frame
        {
            gaps.push_back(sinceSent);
        }
        ++sent;
        sinceSent = 0.0;
    }
    ASSERT_EQ(gaps.size(), 126u);
    EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), Motor_Driver::kSweepGapMs - 1e-6);

    ASSERT_TRUE(WaitUntil([this] { return states.Count(EVMODE::COMMSTA, true) == 1; }));
    EXPECT_EQ(states.Count(EVMODE::COMMSTA, false), 1);
    EXPECT_EQ(driver->DevID.load(), 127);
}

TEST_F(DriverTest, SilenceDropsTheLinkAfter3000MsAndIdentificationRestoresIt)
{
    ASSERT_TRUE(OpenLinked());
    ASSERT_TRUE(
        WaitUntil([this] { return states.Count(EVMODE::COMMSTA, true) == 1 && upNote.Noted(); }));
    now.fetch_add(2999);
    RunFor(100ms);
    EXPECT_TRUE(driver->CommOK());

    // From here on the identifications are those that follow the drop (a late answer at opening
    // can let the opening's search run as well).
    peer.ClearFrames();
    const int drops = states.Count(EVMODE::COMMSTA, false);
    now.fetch_add(1);
    ASSERT_TRUE(WaitUntil([&] { return states.Count(EVMODE::COMMSTA, false) > drops; }));
    // A new identification from 0xFE; the drive answers it, so the link comes back. (Whether the
    // search also runs depends on the answer arriving within 100 ms, which a busy machine does not
    // promise, so it is not checked here.)
    ASSERT_TRUE(WaitUntil([this] { return states.Count(EVMODE::COMMSTA, true) == 2; }));
    const std::vector<ScriptedPeer::Frame> ids = FramesOfType(CANCOM_MODE::DEVICE_ID);
    ASSERT_GE(ids.size(), 1u);
    EXPECT_EQ(ids[0].host, 0xFE);
    EXPECT_EQ(ids[0].dev, 127);
}

TEST_F(DriverTest, SilenceNeverDropsTheLinkDuringInitialisationOrWithDebugOn)
{
    ASSERT_TRUE(OpenLinked());
    struct Case
    {
        const char* name;
        std::function<void(bool)> hold;
    };
    const Case cases[] = {
        {"link initialisation", [this](bool on) { driver->Data.InitState.set_IsInit(on); }},
        {"debug switch", [](bool on) { Global::SetIsDebug(on); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Settled: every edge of the link so far has been raised (the first pass raises a down
        // edge 100 ms after its identification, when the link may already be up again).
        ASSERT_TRUE(WaitUntil([this] {
            const int ups = states.Count(EVMODE::COMMSTA, true);
            return driver->CommOK() && ups >= 1 && ups == states.Count(EVMODE::COMMSTA, false) &&
                   upNote.Noted();
        }));
        // The drop is counted as an event, not sampled: the drive answers the identification
        // that follows it, so on a busy machine the link can be back before a poll sees it down.
        const int drops = states.Count(EVMODE::COMMSTA, false);
        c.hold(true);
        now.fetch_add(10000);
        RunFor(150ms);
        EXPECT_TRUE(driver->CommOK());
        EXPECT_EQ(states.Count(EVMODE::COMMSTA, false), drops);
        c.hold(false);
        EXPECT_TRUE(WaitUntil([&] { return states.Count(EVMODE::COMMSTA, false) > drops; }));
    }
}

TEST_F(DriverTest, ReadsWholeFramesAndLeavesTheRestForTheNextPass)
{
    peer.AnswerAlt.store(false);
    peer.AnswerHost.store(false);
    ASSERT_TRUE(Open());
    const QByteArray twoFrames =
        ScriptedPeer::FeedbackFrame(127, 1) + ScriptedPeer::FeedbackFrame(127, 2);

    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::vector<qsizetype> reads;
    };
    const Case cases[] = {
        {"40 bytes: two frames, then the 6 left", twoFrames + QByteArray(6, '\x55'), {34, 6}},
        {"16 bytes: all", QByteArray(16, '\x55'), {16}},
        {"one frame", ScriptedPeer::FeedbackFrame(127, 3), {17}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_port->Clear();
        ASSERT_TRUE(peer.Send(c.bytes));
        const qsizetype total = c.bytes.size();
        ASSERT_TRUE(WaitUntil([&] {
            qsizetype sum = 0;
            for (qsizetype n : m_port->Reads())
            {
                sum += n;
            }
            return sum >= total;
        }));
        EXPECT_EQ(m_port->Reads(), c.reads);
    }
    // The two feedback frames counted as link activity.
    EXPECT_TRUE(driver->CommOK());
}

TEST_F(DriverTest, FifteenBytesWaitDuringAnUpdateOfOlderFirmware)
{
    peer.AnswerAlt.store(false);
    peer.AnswerHost.store(false);
    ASSERT_TRUE(Open());
    driver->Data.OtaState.set_IsOta(true);
    driver->OldFirmware.store(true);
    m_port->Clear();
    ASSERT_TRUE(peer.Send(QByteArray(15, '\x55')));
    RunFor(100ms);
    EXPECT_TRUE(m_port->Reads().empty());
    ASSERT_TRUE(peer.Send(QByteArray(2, '\x55')));
    ASSERT_TRUE(WaitUntil([this] { return !m_port->Reads().empty(); }));
    EXPECT_EQ(m_port->Reads(), std::vector<qsizetype>{17});
}

TEST_F(DriverTest, QuietExtraJoinsTwoBurstsIntoOneReadOnce)
{
    peer.AnswerAlt.store(false);
    peer.AnswerHost.store(false);
    ASSERT_TRUE(Open());
    RunFor(20ms);
    m_port->Clear();
    const QByteArray frame = ScriptedPeer::FeedbackFrame(127, 4);
    // The extra is far longer than the gap between the bursts, so a slow machine still joins them.
    driver->QuietExtraMs.store(500);
    ASSERT_TRUE(peer.Send(frame.left(10)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(peer.Send(frame.mid(10)));
    ASSERT_TRUE(WaitUntil([this] { return !m_port->Reads().empty(); }));
    EXPECT_EQ(m_port->Reads(), std::vector<qsizetype>{17});
    EXPECT_EQ(driver->QuietExtraMs.load(), 0);
}

// A frame that the line pauses inside for longer than the quiet time is read in two pieces; the
// first piece waits for the second instead of being dropped.
TEST_F(DriverTest, AFrameCutByAPauseIsCompletedByTheNextRead)
{
    peer.AnswerAlt.store(false);
    peer.AnswerHost.store(false);
    ASSERT_TRUE(Open());
    driver->set_LogCmdPack(true);
    RunFor(20ms);
    m_port->Clear();
    const int before = driver->LogList().Count();
    const QByteArray frame = ScriptedPeer::FeedbackFrame(127, 5);
    ASSERT_TRUE(peer.Send(QByteArray(3, '\x55') + frame.left(10)));
    ASSERT_TRUE(WaitUntil([this] { return !m_port->Reads().empty(); }));
    ASSERT_TRUE(peer.Send(frame.mid(10) + frame));
    ASSERT_TRUE(WaitUntil([this] { return m_port->Reads().size() >= 2; }));
    ASSERT_TRUE(WaitUntil([this] { return driver->CommOK(); }));

    std::vector<QString> received;
    ASSERT_TRUE(WaitUntil([&] {
        received.clear();
        for (int row = before; row < driver->LogList().Count(); ++row)
        {
            if (driver->LogList().At(row).Desc == QStringLiteral("<<"))
            {
                received.push_back(driver->LogList().At(row).Text);
            }
        }
        return received.size() >= 2;
    }));
    const QString whole = QString::fromLatin1(frame.toHex().toUpper());
    EXPECT_EQ(received, (std::vector<QString>{whole, whole}));
}

TEST_F(DriverTest, PushFramesWritesTheListInOneWriteAndLogsEachFrame)
{
    ASSERT_TRUE(OpenLinked());
    ASSERT_TRUE(WaitUntil([this] { return states.Count(EVMODE::COMMSTA, true) == 1; }));
    driver->set_LogCmdPack(true);
    std::vector<Motor_CanFrame> frames;
    QByteArray joined;
    for (int dev = 1; dev <= 3; ++dev)
    {
        frames.emplace_back(dev, 0xFD, CANCOM_MODE::RUN);
        joined.append(reinterpret_cast<const char*>(frames.back().Raw.data()),
                      static_cast<qsizetype>(frames.back().Raw.size()));
    }
    m_port->Clear();
    const int linesBefore = driver->LogList().Count();
    ASSERT_TRUE(driver->PushFrames(frames));
    ASSERT_TRUE(WaitUntil([this] { return FramesOfType(CANCOM_MODE::RUN).size() == 3; }));
    EXPECT_EQ(m_port->Writes(), std::vector<QByteArray>{joined});

    ASSERT_TRUE(WaitUntil([&] { return driver->LogList().Count() >= linesBefore + 3; }));
    for (int i = 0; i < 3; ++i)
    {
        const XString& line = driver->LogList().At(linesBefore + i);
        EXPECT_EQ(line.Desc, QStringLiteral(">>"));
        EXPECT_EQ(line.Text, QString::fromStdString(frames[static_cast<size_t>(i)].ToString()));
        EXPECT_FALSE(line.Text.contains(QLatin1Char(' ')));
        EXPECT_EQ(line.Count, 1);
    }
    // Empty input, and a closed port, queue nothing.
    EXPECT_FALSE(driver->PushFrames({}));
    EXPECT_TRUE(driver->Close());
    EXPECT_FALSE(driver->PushFrame(frames[0]));
}

TEST_F(DriverTest, ReceivedBytesAndFramesReachTheCommunicationLog)
{
    ASSERT_TRUE(OpenLinked());
    driver->set_LogCmdPack(true);
    const QByteArray frame = ScriptedPeer::FeedbackFrame(127, 0xAB);
    const int before = driver->LogList().Count();
    ASSERT_TRUE(peer.Send(frame));
    // The data thread's own requests (">>" lines) may land in between, so the lines of the read
    // are looked for rather than expected at fixed places. The raw lines show each read of the
    // port as it came: on a loaded machine the frame can share a read with the replies to those
    // requests, or be split over two, so the raw bytes are looked for in all of them together.
    const QString rawText = QString::fromLatin1(frame.toHex('-').toUpper());
    const QString frameText = QString::fromLatin1(frame.toHex().toUpper());
    auto rawSeen = [&] {
        QStringList raw;
        for (int i = before; i < driver->LogList().Count(); ++i)
        {
            const XString& line = driver->LogList().At(i);
            if (line.Desc == QStringLiteral("--"))
            {
                raw.append(line.Text);
            }
        }
        return raw.join(QLatin1Char('-')).contains(rawText);
    };
    auto received = [&]() -> std::optional<XString> {
        for (int i = before; i < driver->LogList().Count(); ++i)
        {
            const XString& line = driver->LogList().At(i);
            if (line.Desc == QStringLiteral("<<") && line.Text == frameText)
            {
                return line;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(WaitUntil([&] { return rawSeen() && received().has_value(); }));
    const std::optional<XString> line = received();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->TextColor, XString::kLightGreen);
}

TEST_F(DriverTest, FastQueueWaitsForFastModeThenLeavesAtItsPeriod)
{
    ASSERT_TRUE(OpenLinked());
    ASSERT_TRUE(WaitUntil([this] { return states.Count(EVMODE::COMMSTA, true) == 1; }));
    constexpr int kFrames = 100;
    constexpr int kPeriodMs = 2;
    driver->FastPeriodMs.store(kPeriodMs);
    for (int i = 0; i < kFrames; ++i)
    {
        Motor_CanFrame frame(1, 0xFD, CANCOM_MODE::SDO_WRITE);
        frame.Raw[7] = static_cast<std::uint8_t>(i);
        driver->PushFrameFast(frame);
    }
    RunFor(50ms);
    EXPECT_TRUE(FramesOfType(CANCOM_MODE::SDO_WRITE).empty());
    EXPECT_EQ(driver->FastQueueCount(), kFrames);

    m_port->Clear();
    const Steady::time_point fastOn = Steady::now();
    driver->FastMode.store(true);
    ASSERT_TRUE(
        WaitUntil([this] { return FramesOfType(CANCOM_MODE::SDO_WRITE).size() == kFrames; }));
    ASSERT_TRUE(WaitUntil([this] { return !driver->FastMode.load(); }));
    EXPECT_EQ(driver->FastQueueCount(), 0);

    // Whole and in order at the drive.
    const std::vector<ScriptedPeer::Frame> fast = FramesOfType(CANCOM_MODE::SDO_WRITE);
    for (size_t i = 0; i < fast.size(); ++i)
    {
        EXPECT_EQ(fast[i].data.at(0), static_cast<std::uint8_t>(i));
    }
    // The pacing, at the port: one block per write, and block k written no sooner than k
    // periods after fast mode went on (each write waits out the period after the one before; a
    // busy machine can only make the writes later). How close the pacing keeps to its period
    // is measured by the engine benchmark, not here.
    const std::vector<QByteArray> writes = m_port->Writes();
    const std::vector<Steady::time_point> times = m_port->WriteTimes();
    ASSERT_EQ(writes.size(), static_cast<size_t>(kFrames));
    for (size_t k = 0; k < times.size(); ++k)
    {
        EXPECT_GE(times[k] - fastOn, std::chrono::milliseconds(kPeriodMs) * static_cast<int>(k))
            << "block " << k;
    }
}

TEST(Motor_DriverFastQueue, BlockMomentsStayOnTheirGridHoweverLateEachWriteComes)
{
    // The schedule alone, on given times: late writes and wake-ups shift no later moment, and
    // only a stream far behind its grid starts a new one.
    using Steady = std::chrono::steady_clock;
    using std::chrono::microseconds;
    const Steady::time_point t0{};
    const auto period = std::chrono::milliseconds(1);
    struct Case
    {
        const char* name;
        microseconds now; // when the block before went out, from t0 (its moment)
        microseconds next;
    };
    const Case cases[] = {
        {"on time", microseconds(0), microseconds(1000)},
        {"written late within its period", microseconds(700), microseconds(1000)},
        {"written after the next moment: that block goes at once", microseconds(1500),
         microseconds(1000)},
        {"ten periods behind: still caught up", microseconds(11000), microseconds(1000)},
        {"further behind: a new grid from now", microseconds(11001), microseconds(11001)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Motor_Driver::NextFastMoment(t0, period, t0 + c.now), t0 + c.next);
    }
    // A thousand blocks, each written 300 us late: the thousandth moment is exactly 1000
    // periods on, not 1000 x 300 us later.
    Steady::time_point moment = t0;
    for (int k = 0; k < 1000; ++k)
    {
        moment = Motor_Driver::NextFastMoment(moment, period, moment + microseconds(300));
    }
    EXPECT_EQ(moment, t0 + period * 1000);
}

TEST_F(DriverTest, RequestsCarryTheirGoldenBytes)
{
    peer.AnswerAlt.store(false);
    peer.AnswerHost.store(false);
    peer.DeviceId.store(200); // answers nothing
    ASSERT_TRUE(Open());
    // The identification and search on opening run first; the requests below follow them.
    ASSERT_TRUE(WaitUntil([this] { return FramesOfType(CANCOM_MODE::DEVICE_ID).size() >= 128; }));
    RunFor(20ms);
    peer.ClearFrames();

    struct Case
    {
        const char* name;
        std::function<bool()> request;
        const char* bytes;
    };
    const Case cases[] = {
        {"identification of 5 from the host id", [this] { return driver->GetDeviceInfo(false, 5); },
         "41540007E82C0800000000000000000D0A"},
        {"reset that clears a fault", [this] { return driver->Reset(1, true, 0); },
         "41542007E80C0801000000000000000D0A"},
        {"reset that stops, with a value", [this] { return driver->Reset(127, false, 0x1234); },
         "41542007EBFC0800340000000000000D0A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        peer.ClearFrames();
        ASSERT_TRUE(c.request());
        ASSERT_TRUE(WaitUntil([this] { return !peer.Frames().empty(); }));
        EXPECT_EQ(RawOf(peer.Frames().front()), Hex(c.bytes));
    }
    // A reset ends a timed run and zeroes the countdown.
    driver->AutoStopSec.store(5.0);
    driver->StartTimedRun();
    driver->set_CountdownTime(0.7);
    driver->Reset(1, false, 0);
    EXPECT_FALSE(driver->RunTimerArmed.load());
    EXPECT_EQ(driver->CountdownTime(), 0.0);
}

// The timed stop counts on the 64-bit engine clock, so it fires whatever the uptime: at start,
// across 2^31 ms (where a signed 32-bit tick turns negative) and across 2^32 ms (where it wraps).
class TimedStopTest : public DriverTest, public ::testing::WithParamInterface<std::uint64_t>
{};

TEST_P(TimedStopTest, FiresAfterItsSeconds)
{
    now.store(GetParam());
    driver->set_LogDetail(true);
    ASSERT_TRUE(OpenLinked());
    ASSERT_TRUE(WaitUntil([this] { return states.Count(EVMODE::COMMSTA, true) == 1; }));
    peer.ClearFrames();

    // The link holds while the clock jumps: the drive's last reply is stamped at the new time
    // before the clock gets there, so a pass that read the clock before the jump or after it
    // sees no silence. (Holding it by the initialisation flag lost a race: a pass could check
    // the flag before it was set and read the clock after the jump.)
    const auto jumpWithReply = [this](std::uint64_t ms) {
        driver->LastReplyTick.store(now.load() + ms);
        now.fetch_add(ms);
    };
    driver->AutoStopSec.store(10.0);
    driver->StartTimedRun();
    jumpWithReply(5000);
    ASSERT_TRUE(WaitUntil([this] { return std::abs(driver->CountdownTime() - 0.5) < 1e-9; }));
    EXPECT_TRUE(FramesOfType(CANCOM_MODE::RESET).empty());

    jumpWithReply(5000);
    ASSERT_TRUE(WaitUntil([this] { return states.Count(EVMODE::AUTO, false) == 1; }));
    ASSERT_TRUE(WaitUntil([this] { return FramesOfType(CANCOM_MODE::RESET).size() == 1; }));
    EXPECT_EQ(RawOf(FramesOfType(CANCOM_MODE::RESET)[0]),
              Hex("41542007EBFC0800000000000000000D0A"));
    EXPECT_EQ(driver->CountdownTime(), 0.0);
    EXPECT_FALSE(driver->RunTimerArmed.load());

    ASSERT_TRUE(WaitUntil([] {
        const QStringList lines = Global::LogLines().Lines();
        return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.endsWith(QStringLiteral("计时自动停机! 10sec"));
        });
    }));
    // Only once, and the link never dropped.
    RunFor(50ms);
    EXPECT_EQ(FramesOfType(CANCOM_MODE::RESET).size(), 1u);
    EXPECT_EQ(states.Count(EVMODE::COMMSTA, false), 1); // the one before the drive answered
}

INSTANTIATE_TEST_SUITE_P(Uptimes, TimedStopTest,
                         ::testing::Values(std::uint64_t{1000}, (std::uint64_t{1} << 31) - 7000,
                                           (std::uint64_t{1} << 32) - 7000));

// The panels arm the timed stop through the engine: a limit that is not a finite number above 0
// changes nothing; a good one restarts the count from now, also over a run already counted.
TEST_F(DriverTest, ArmingTheTimedStopTakesOnlyAGoodLimitAndCountsFromNow)
{
    driver->AutoStopSec.store(-1.0);
    for (const double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()})
    {
        EXPECT_FALSE(driver->ArmTimedStop(bad)) << bad;
        EXPECT_EQ(driver->AutoStopSec.load(), -1.0);
        EXPECT_FALSE(driver->RunTimerArmed.load());
    }
    driver->StartTimedRun(); // an earlier run, counted from 1000
    now.store(4000);
    ASSERT_TRUE(driver->ArmTimedStop(2.5));
    EXPECT_EQ(driver->AutoStopSec.load(), 2.5);
    EXPECT_TRUE(driver->RunTimerArmed.load());
    EXPECT_EQ(driver->RunStartTick.load(), 4000u);
    driver->DisarmTimedStop();
    EXPECT_LE(driver->AutoStopSec.load(), 0.0);
}

TEST_F(DriverTest, UnplugEndsEveryThreadAndTheEngineOpensAgain)
{
    ASSERT_TRUE(OpenLinked());
    peer.Unplug();
    ASSERT_TRUE(WaitUntil([this] { return driver->ThreadsRunning() == 0; }));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->CommOK());
    EXPECT_TRUE(driver->Close());

    ScriptedPeer second;
    ASSERT_TRUE(driver->Open(second.PortName(), Global::kDefaultBaudRate, 8,
                             SerialPort::StopBits::One, SerialPort::Parity::None));
    EXPECT_TRUE(WaitUntil([this] { return driver->CommOK(); }));
    EXPECT_EQ(driver->ThreadsRunning(), 3);
    EXPECT_TRUE(driver->Close());
    EXPECT_EQ(driver->ThreadsRunning(), 0);
}

TEST_F(DriverTest, RepeatedOpenAndCloseWhileFramesFlow)
{
    driver->set_LogCmdPack(true);
    peer.StartStream(1);
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(Open());
        EXPECT_EQ(driver->ThreadsRunning(), 3);
        driver->PushFrame(Motor_CanFrame(1, 0xFD, CANCOM_MODE::RUN));
        RunFor(std::chrono::milliseconds(5 + cycle % 4 * 5));
        ASSERT_TRUE(driver->Close());
        EXPECT_EQ(driver->ThreadsRunning(), 0);
        EXPECT_FALSE(driver->IsOpen());
        EXPECT_FALSE(driver->CommOK());
    }
    peer.StopStream();
    RunFor(20ms);
    EXPECT_GT(driver->LogList().Count(), 0);
}

TEST_F(DriverTest, OpenFailureStartsNoThread)
{
    EXPECT_FALSE(driver->Open(QStringLiteral("/dev/vantriq-no-such-port"), Global::kDefaultBaudRate,
                              8, SerialPort::StopBits::One, SerialPort::Parity::None));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(driver->ThreadsRunning(), 0);
    EXPECT_FALSE(driver->SetATMode());
    EXPECT_TRUE(driver->Close());
}

TEST_F(DriverTest, CloseFromAnEngineThreadIsRefused)
{
    std::atomic<int> result{-1};
    driver->OnStateChanged.Add([&](EVMODE mode, const QVariant&) {
        if (mode == EVMODE::COMMSTA && result.load() < 0)
        {
            result.store(driver->Close() ? 1 : 0); // the data thread cannot join itself
        }
    });
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitUntil([&] { return result.load() >= 0; }));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(driver->ThreadsRunning(), 3);
    EXPECT_TRUE(driver->Close());
}

// ---- Replies without a port ----

QByteArray Join(const std::vector<QByteArray>& parts)
{
    QByteArray out;
    for (const QByteArray& p : parts)
    {
        out += p;
    }
    return out;
}

int Parse(Motor_Driver& driver, const QByteArray& bytes)
{
    return driver.ParseFrames(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size())));
}

TEST(Motor_DriverReplies, IdentificationRepliesFillTheDeviceListOnce)
{
    Motor_Driver driver;
    std::atomic<std::uint64_t> now{42};
    driver.SetClockForTest([&] { return now.load(); });
    StateLog states;
    driver.OnStateChanged.Add([&](EVMODE mode, const QVariant& data) { states.Add(mode, data); });

    const QByteArray first = ScriptedPeer::IdentityReply(0xFD, 5, 0xA1);
    const QByteArray second = ScriptedPeer::IdentityReply(0xFD, 9, 0xB2);
    EXPECT_EQ(Parse(driver, Join({first, first, second, QByteArray("garbage")})), 3);
    const std::vector<DevId_Info> expected{{5, 0xA1}, {9, 0xB2}};
    EXPECT_EQ(driver.DevList(), expected);
    // The first device found becomes the current one; the second changes nothing.
    EXPECT_EQ(driver.DevID.load(), 5);
    EXPECT_EQ(driver.FoundUID.load(), 0xA1u);
    EXPECT_EQ(states.Count(EVMODE::CANID, QVariant(QString())), 1);
    EXPECT_TRUE(driver.CommOK());
    EXPECT_EQ(driver.LastReplyTick.load(), 42u);
    // The identity record stays the current device's: the second drive does not overwrite it.
    EXPECT_EQ(driver.Data.DevInfo.DeviceID(), 5);
    EXPECT_EQ(driver.Data.DevInfo.McuUID(), 0xA1u);
}

TEST(Motor_DriverReplies, UndecodableFramesAreNoLinkActivity)
{
    Motor_Driver driver;
    QByteArray bad = ScriptedPeer::FeedbackFrame(1, 0);
    bad[6] = 9; // a length byte above 8
    EXPECT_EQ(Parse(driver, bad), 0);
    EXPECT_FALSE(driver.CommOK());
    EXPECT_EQ(driver.LastReplyTick.load(), 0u);
    EXPECT_EQ(Parse(driver, QByteArray()), 0);
}

// ---- Communication log ----

TEST(Motor_DriverLog, KeepsTheNewest50000LinesAndClearRestartsTheNumbers)
{
    Motor_Driver driver;
    constexpr int kLines = CommLogList::kMaxLines + 1;
    for (int i = 0; i < kLines; ++i)
    {
        driver.LogHis(QStringLiteral(">>"), QStringLiteral("x"), true);
    }
    ASSERT_EQ(driver.LogList().Count(), CommLogList::kMaxLines);
    EXPECT_EQ(driver.LogList().At(0).Num, 2u);
    EXPECT_EQ(driver.LogList().At(CommLogList::kMaxLines - 1).Num,
              static_cast<std::uint32_t>(kLines));

    // The servo rows' exchange counters start again with the log.
    auto rows = std::make_shared<Motor_ParameterList>();
    for (int i = 0; i < 2; ++i)
    {
        rows->push_back(std::make_shared<Motor_Parameter>());
        rows->back()->set_TxCount(3 + i);
        rows->back()->set_RxCount(7 + i);
    }
    driver.ParamManager().set_Items(rows);

    driver.LogClear();
    EXPECT_EQ(driver.LogList().Count(), 0);
    for (const Motor_ParameterPtr& row : *rows)
    {
        EXPECT_EQ(row->TxCount(), 0);
        EXPECT_EQ(row->RxCount(), 0);
    }
    driver.LogHis(QStringLiteral("<<"), QByteArray("\x01\xAB", 2), true);
    ASSERT_EQ(driver.LogList().Count(), 1);
    EXPECT_EQ(driver.LogList().At(0).Num, 1u);
    EXPECT_EQ(driver.LogList().At(0).Text, QStringLiteral("01 AB"));
    EXPECT_EQ(driver.LogList().At(0).Bytes, 5);
}

TEST(Motor_DriverLog, NothingIsLoggedDuringATraceUnlessDebugIsOn)
{
    Motor_Driver driver;
    driver.LogHis(QStringLiteral("--"), QStringLiteral("a"), false);
    EXPECT_EQ(driver.LogList().Count(), 0);
    driver.set_IsTrace(true);
    driver.LogHis(QStringLiteral("--"), QStringLiteral("a"), true);
    EXPECT_EQ(driver.LogList().Count(), 0);
    Global::SetIsDebug(true);
    driver.LogHis(QStringLiteral("--"), QStringLiteral("a"), true);
    Global::SetIsDebug(false);
    EXPECT_EQ(driver.LogList().Count(), 1);
}

TEST(Motor_DriverLog, LinesFromOtherThreadsArriveInTheirOrderWithoutWaiting)
{
    Motor_Driver driver;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
    {
        threads.emplace_back([&driver, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                driver.LogHis(QStringLiteral("<<"), QString::number(t), true);
            }
        });
    }
    for (std::thread& t : threads)
    {
        t.join(); // they finished without the UI thread running
    }
    EXPECT_EQ(driver.LogList().Count(), 0);
    ASSERT_TRUE(WaitUntil([&] { return driver.LogList().Count() == 3 * kPerThread; }));
    for (int row = 0; row < driver.LogList().Count(); ++row)
    {
        EXPECT_EQ(driver.LogList().At(row).Num, static_cast<std::uint32_t>(row + 1));
    }
}

TEST(Motor_DriverLog, ABacklogBeyondTheCapFromAnotherThreadKeepsItsNewestLinesInOrder)
{
    Motor_Driver driver;
    constexpr int kExtra = 1234;
    constexpr int kLines = CommLogList::kMaxLines + kExtra;
    std::thread([&driver] {
        for (int i = 1; i <= kLines; ++i)
        {
            driver.LogHis(QStringLiteral("<<"), QString::number(i), true);
        }
    }).join(); // the whole backlog waited for the UI thread
    EXPECT_EQ(driver.LogList().Count(), 0);
    ASSERT_TRUE(WaitUntil([&] { return driver.LogList().Count() == CommLogList::kMaxLines; }));
    for (int row = 0; row < driver.LogList().Count(); ++row)
    {
        const XString& line = driver.LogList().At(row);
        ASSERT_EQ(line.Num, static_cast<std::uint32_t>(kExtra + 1 + row)) << "row " << row;
        ASSERT_EQ(line.Text, QString::number(kExtra + 1 + row)) << "row " << row;
    }
    // Lines after the drain follow on, and the oldest give way one for one.
    driver.LogHis(QStringLiteral(">>"), QStringLiteral("next"), true);
    ASSERT_EQ(driver.LogList().Count(), CommLogList::kMaxLines);
    EXPECT_EQ(driver.LogList().At(0).Num, static_cast<std::uint32_t>(kExtra + 2));
    EXPECT_EQ(driver.LogList().At(CommLogList::kMaxLines - 1).Text, QStringLiteral("next"));
}

// ---- The engine of the run ----

TEST(DriverOwnerTest, OneEngineUntilShutdownThenANewOne)
{
    Motor_Driver* first = &DriverOwner::Driver();
    EXPECT_EQ(&DriverOwner::Driver(), first);
    EXPECT_EQ(first->thread(), QCoreApplication::instance()->thread());
    Motor_Driver* fromPool = nullptr;
    std::thread([&] { fromPool = &DriverOwner::Driver(); }).join();
    EXPECT_EQ(fromPool, first);
    DriverOwner::Shutdown();
    DriverOwner::Shutdown(); // harmless twice
    Motor_Driver& again = DriverOwner::Driver();
    EXPECT_FALSE(again.IsOpen());
    DriverOwner::Shutdown();
}

TEST(DriverOwnerTest, FirstUseOnAnotherThreadStillLivesOnTheUiThread)
{
    Motor_Driver* made = nullptr;
    std::thread([&] { made = &DriverOwner::Driver(); }).join();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(made->LogList().thread(), QCoreApplication::instance()->thread());
    // The shared oscilloscope models too: released on a finished thread they would never be
    // deleted.
    EXPECT_EQ(made->Data.OscPlot->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(made->Data.RecPlot->thread(), QCoreApplication::instance()->thread());
    DriverOwner::Shutdown();
}

} // namespace
