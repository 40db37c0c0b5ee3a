#include <gtest/gtest.h>

#include <QByteArray>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "bus/SerialPort.h"
#include "device/engine/Motor_CanFrame.h"
#include "drive/DriveSim.h"
#include "drive/FrameAssembler.h"
#include "drive/NumberedFrame.h"

// The simulated drive over a real pseudo-terminal, with the engine's own serial port as client.

namespace {

using Bytes = std::vector<std::uint8_t>;
using drivesim::DriveSim;
using drivesim::Options;
using WaitResult = SerialPort::WaitResult;
using namespace std::chrono_literals;

// Generous bounds: they only tell "answered" from "hung", never measure speed.
constexpr int kLongWaitMs = 10000;
constexpr auto kLongWait = std::chrono::milliseconds(kLongWaitMs);
// How long a test listens to make sure that nothing comes.
constexpr int kSilenceMs = 300;

constexpr int kHostId = 0xFD;
constexpr int kAltHostId = 0xFE;
constexpr std::uint64_t kUid = 0x0123456789ABCDEFull;

Bytes Request(int dev, int host, CANCOM_MODE type, std::array<std::uint8_t, 8> data = {})
{
    return *Motor_CanFrame::Combine(dev, host, type, 0, data);
}

Bytes ToBytes(const QByteArray& array)
{
    return {array.begin(), array.end()};
}

Options WithDrives(std::vector<drivesim::DriveSpec> drives)
{
    Options options;
    options.Drives = std::move(drives);
    return options;
}

class DriveSimTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_port)
        {
            m_port->Close();
        }
    }

    // Starts a simulator with [in] options and opens its pseudo-terminal as the adapter's port.
    void Connect(Options options = {})
    {
        m_sim = std::make_unique<DriveSim>(std::move(options));
        const std::string path = m_sim->Start();
        ASSERT_FALSE(path.empty()) << m_sim->LastError();
        OpenPort(path);
    }

    void OpenPort(const std::string& path)
    {
        m_port = CreateSerialPort();
        ASSERT_TRUE(m_port->Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                 SerialPort::StopBits::One, SerialPort::Parity::None))
            << m_port->LastError().toStdString();
        m_assembler = {};
    }

    // Switches the adapter into its framing, as the engine's opening does.
    void Switch()
    {
        ASSERT_TRUE(m_port->Write(QByteArrayView(
            DriveSim::kAtSwitch.data(), static_cast<qsizetype>(DriveSim::kAtSwitch.size()))));
        EXPECT_EQ(m_port->ReadUntil('\n', kLongWaitMs),
                  QByteArray(DriveSim::kAtAnswer.data(),
                             static_cast<qsizetype>(DriveSim::kAtAnswer.size())));
    }

    void Send(const Bytes& bytes)
    {
        ASSERT_TRUE(
            m_port->Write(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    }

    // Reads until [in] count whole frames have arrived or the long wait is over.
    std::vector<Bytes> ReadFrames(std::size_t count)
    {
        std::vector<Bytes> frames;
        const auto deadline = drivesim::Clock::now() + kLongWait;
        while (frames.size() < count && drivesim::Clock::now() < deadline)
        {
            if (m_port->Wait(100) != WaitResult::DataReady)
            {
                continue;
            }
            const QByteArray read = m_port->Read(4096);
            for (Bytes& frame : m_assembler.Feed(ToBytes(read)))
            {
                frames.push_back(std::move(frame));
            }
        }
        return frames;
    }

    // Whether nothing at all arrives within kSilenceMs.
    bool StaysQuiet() { return m_port->Wait(kSilenceMs) == WaitResult::TimedOut; }

    std::unique_ptr<DriveSim> m_sim;
    std::unique_ptr<SerialPort> m_port;
    drivesim::FrameAssembler m_assembler;
};

TEST_F(DriveSimTest, FramesCountOnlyAfterTheSwitchAndEveryOpeningCanSwitchAgain)
{
    Connect(WithDrives({{127, kUid}}));
    const Bytes identify = Request(127, kAltHostId, CANCOM_MODE::DEVICE_ID);

    // An adapter not yet switched passes no frame to the bus.
    Send(identify);
    EXPECT_TRUE(StaysQuiet());
    EXPECT_EQ(m_sim->GetCounters().FramesReceived, 0u);
    EXPECT_EQ(m_sim->GetCounters().BytesSkipped, identify.size());

    Switch();
    Send(identify);
    EXPECT_EQ(ReadFrames(1).size(), 1u);

    // The engine opens the port again: the switch comes again and is answered again.
    m_port->Close();
    OpenPort(m_sim->SlavePath());
    Switch();
    Send(identify);
    EXPECT_EQ(ReadFrames(1).size(), 1u);

    const std::vector<drivesim::Received> log = m_sim->ReceivedLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].What, drivesim::Received::Kind::AtSwitch);
    EXPECT_EQ(log[1].What, drivesim::Received::Kind::Frame);
    EXPECT_EQ(log[2].What, drivesim::Received::Kind::AtSwitch);
    EXPECT_EQ(log[1].Raw, identify);
    EXPECT_EQ(log[1].DeviceId, 127);
    EXPECT_EQ(log[1].HostId, kAltHostId);
    EXPECT_LE(log[0].Time, log[1].Time);
    EXPECT_EQ(m_sim->GetCounters().AtSwitches, 2u);
}

// Golden reply bytes: host in bits 0-7, the drive in bits 8-15, W = (ID << 3) | 4 big-endian.
struct ReplyCase
{
    const char* name;
    Bytes request;
    Bytes reply;
};

TEST_F(DriveSimTest, RepliesMatchTheirGoldenBytes)
{
    const ReplyCase cases[] = {
        {"identification from 0xFE",
         Request(127, kAltHostId, CANCOM_MODE::DEVICE_ID),
         {0x41, 0x54, 0x00, 0x03, 0xFF, 0xF4, 0x08, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,
          0x0D, 0x0A}},
        {"identification from 0xFD",
         Request(127, kHostId, CANCOM_MODE::DEVICE_ID),
         {0x41, 0x54, 0x00, 0x03, 0xFF, 0xEC, 0x08, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,
          0x0D, 0x0A}},
        // Feedback at rest: every code at mid-range 0x7FFF, 25.0 degrees as 250; status 0x80 is
        // the run mode in bits 6-7.
        {"run",
         Request(127, kHostId, CANCOM_MODE::RUN),
         {0x41, 0x54, 0x14, 0x03, 0xFF, 0xEC, 0x08, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x00, 0xFA,
          0x0D, 0x0A}},
        {"reset",
         Request(127, kHostId, CANCOM_MODE::RESET),
         {0x41, 0x54, 0x10, 0x03, 0xFF, 0xEC, 0x08, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x00, 0xFA,
          0x0D, 0x0A}},
    };
    Connect(WithDrives({{127, kUid}}));
    Switch();
    for (const ReplyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Send(c.request);
        const std::vector<Bytes> frames = ReadFrames(1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.reply);
    }

    // The engine's receiving frame reads the reply as sent by drive 127 to the asking host.
    Send(Request(127, kAltHostId, CANCOM_MODE::DEVICE_ID));
    const std::vector<Bytes> frames = ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    Motor_CanFrame rx;
    ASSERT_TRUE(rx.Parse(frames[0]));
    EXPECT_EQ(rx.DevID, 127);
    EXPECT_EQ(rx.HostID, kAltHostId);
    EXPECT_EQ(rx.Type, static_cast<int>(CANCOM_MODE::DEVICE_ID));
}

TEST_F(DriveSimTest, RunAndResetMoveTheDriveAndResetWithFlagClearsFaults)
{
    struct Step
    {
        const char* name;
        CANCOM_MODE type;
        std::uint8_t flag;
        int status; // feedback status byte: faults in bits 0-5, mode in bits 6-7
        DEV_MODE mode;
    };
    const Step steps[] = {
        {"run", CANCOM_MODE::RUN, 0, 0x85, DEV_MODE::运行},
        {"stop keeps the faults", CANCOM_MODE::RESET, 0, 0x05, DEV_MODE::停止},
        {"run again", CANCOM_MODE::RUN, 0, 0x85, DEV_MODE::运行},
        {"reset clears the faults", CANCOM_MODE::RESET, 1, 0x00, DEV_MODE::停止},
    };
    Connect(WithDrives({{3, kUid}}));
    ASSERT_TRUE(m_sim->SetFaults(3, 0x05)); // under-voltage and over-temperature
    Switch();
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        Send(Request(3, kHostId, step.type, {step.flag}));
        const std::vector<Bytes> frames = ReadFrames(1);
        ASSERT_EQ(frames.size(), 1u);
        Motor_CanFrame rx;
        ASSERT_TRUE(rx.Parse(frames[0]));
        EXPECT_EQ(rx.Type, static_cast<int>(CANCOM_MODE::FEEDBACK));
        EXPECT_EQ(rx.DevID, 3);
        EXPECT_EQ(rx.Aux, step.status);
        ASSERT_TRUE(m_sim->Motor(3).has_value());
        EXPECT_EQ(m_sim->Motor(3)->Mode, step.mode);
    }
}

TEST_F(DriveSimTest, SeveralDrivesOnOneBusEachAnswerTheirOwnId)
{
    Connect(WithDrives({{1, 0}, {5, 0}, {9, 0}}));
    Switch();
    for (int id = 1; id <= 10; ++id)
    {
        Send(Request(id, kAltHostId, CANCOM_MODE::DEVICE_ID));
    }
    const std::vector<Bytes> frames = ReadFrames(3);
    ASSERT_EQ(frames.size(), 3u);
    const int expected[] = {1, 5, 9};
    for (std::size_t i = 0; i < 3; ++i)
    {
        Motor_CanFrame rx;
        ASSERT_TRUE(rx.Parse(frames[i]));
        EXPECT_EQ(rx.DevID, expected[i]);
        std::uint64_t uid = 0;
        for (std::size_t b = 0; b < rx.Data.size(); ++b)
        {
            uid |= static_cast<std::uint64_t>(rx.Data[b]) << (8 * b);
        }
        EXPECT_EQ(uid, drivesim::DefaultUid(expected[i]));
    }
    EXPECT_NE(drivesim::DefaultUid(1), drivesim::DefaultUid(5));
    EXPECT_TRUE(StaysQuiet());
    EXPECT_EQ(m_sim->GetCounters().FramesUnaddressed, 7u);
}

TEST_F(DriveSimTest, SilentDriveLogsRequestsAndAnswersOnceItSpeaksAgain)
{
    Options options;
    options.Silent = true;
    Connect(options);
    Switch(); // the adapter answers even when its drives do not
    const Bytes identify = Request(127, kAltHostId, CANCOM_MODE::DEVICE_ID);
    Send(identify);
    EXPECT_TRUE(StaysQuiet());
    ASSERT_TRUE(m_sim->WaitForReceived(2, kLongWait));
    EXPECT_EQ(m_sim->ReceivedLog().back().Raw, identify);

    m_sim->SetSilent(false);
    Send(identify);
    EXPECT_EQ(ReadFrames(1).size(), 1u);
}

TEST_F(DriveSimTest, UnplugClosesTheClientsPortAndStartGivesAFreshOne)
{
    Connect();
    Switch();
    m_sim->Unplug();
    EXPECT_FALSE(m_sim->IsRunning());
    EXPECT_EQ(m_port->Wait(kLongWaitMs), WaitResult::Closed);
    EXPECT_FALSE(m_port->IsOpen());
    m_port->Close();

    const std::string path = m_sim->Start();
    ASSERT_FALSE(path.empty()) << m_sim->LastError();
    OpenPort(path);
    Switch();
    Send(Request(127, kHostId, CANCOM_MODE::DEVICE_ID));
    EXPECT_EQ(ReadFrames(1).size(), 1u);
}

TEST_F(DriveSimTest, StopHangsUpTheClient)
{
    Connect();
    m_sim->Stop();
    EXPECT_EQ(m_port->Wait(kLongWaitMs), WaitResult::Closed);
    EXPECT_FALSE(m_port->IsOpen());
}

TEST_F(DriveSimTest, SplitPacedWritesWithGarbageReassembleIntoEveryFrameInOrder)
{
    constexpr std::uint32_t kFrames = 300;
    Options options;
    options.SplitWrites = true;
    options.PaceLineRate = true;
    options.GarbageRate = 0.02;
    Connect(options);
    Switch();
    const auto started = drivesim::Clock::now();
    m_sim->StartStream({drivesim::StreamKind::Numbered, 127, kHostId, {}});
    std::vector<Bytes> frames = ReadFrames(kFrames);
    const auto elapsed = drivesim::Clock::now() - started;
    const std::uint64_t made = m_sim->StopStream();
    ASSERT_TRUE(m_sim->WaitOutputDrained(kLongWait));
    std::vector<Bytes> rest = ReadFrames(made - frames.size());
    frames.insert(frames.end(), rest.begin(), rest.end());

    ASSERT_EQ(frames.size(), made);
    for (std::uint32_t i = 0; i < made; ++i)
    {
        ASSERT_EQ(drivesim::ReadNumberedFrame(frames[i], 127, kHostId), i) << "frame " << i;
    }
    const drivesim::Counters counters = m_sim->GetCounters();
    EXPECT_GT(counters.CutWrites, 0u); // frames really were cut between writes
    EXPECT_GT(counters.GarbageBursts, 0u);
    EXPECT_EQ(m_assembler.GarbageBursts(), counters.GarbageBursts);
    EXPECT_EQ(m_assembler.GarbageBytes(), counters.GarbageBytes);
    // Paced at 921600 baud, 17-byte frames cannot come faster than 184 us each (a lower bound
    // only: a busy machine makes it slower, never faster).
    EXPECT_GE(elapsed, std::chrono::microseconds(184) * (kFrames - 2));
}

TEST_F(DriveSimTest, PacedRequestsAreTakenInOnlyOnceTheLineHasCarriedThem)
{
    // A slow line makes a frame's time (17 bytes, 10 bits a byte: 17.7 ms) stand out from the
    // host's own latency; the bounds below are lower bounds, which load never breaks.
    Options options = WithDrives({{127, kUid}});
    options.PaceLineRate = true;
    options.LineBaud = 9600;
    const auto frameTime = std::chrono::nanoseconds(17LL * 10 * 1000000000LL / options.LineBaud);
    Connect(options);
    Switch();
    const Bytes identify = Request(127, kHostId, CANCOM_MODE::DEVICE_ID);
    Bytes three;
    for (int i = 0; i < 3; ++i)
    {
        three.insert(three.end(), identify.begin(), identify.end());
    }
    const auto sent = drivesim::Clock::now();
    Send(three);
    ASSERT_EQ(ReadFrames(3).size(), 3u);
    const auto answered = drivesim::Clock::now();

    // One write of three frames reaches the drive one frame time after another, and each is
    // logged once, in order.
    std::vector<drivesim::Received> frames;
    for (const drivesim::Received& r : m_sim->ReceivedLog())
    {
        if (r.What == drivesim::Received::Kind::Frame)
        {
            frames.push_back(r);
        }
    }
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].Raw, identify) << "frame " << i;
        EXPECT_GE(frames[i].Time - sent, frameTime * static_cast<int>(i + 1)) << "frame " << i;
    }
    // The last reply leaves after the last request is in and takes its own frame time.
    EXPECT_GE(answered - sent, frameTime * 4);
}

TEST_F(DriveSimTest, ReplyDelayHoldsTheReplyBack)
{
    Options options;
    options.ReplyDelay = 150ms;
    Connect(options);
    Switch();
    const auto sent = drivesim::Clock::now();
    Send(Request(127, kHostId, CANCOM_MODE::DEVICE_ID));
    ASSERT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_GE(drivesim::Clock::now() - sent, options.ReplyDelay);
}

TEST_F(DriveSimTest, GarbledReplyDiffersInExactlyOneByte)
{
    Options options = WithDrives({{127, kUid}});
    options.GarbleRate = 1.0;
    Connect(options);
    Switch();
    Send(Request(127, kHostId, CANCOM_MODE::DEVICE_ID));
    const Bytes golden = {0x41, 0x54, 0x00, 0x03, 0xFF, 0xEC, 0x08, 0xEF, 0xCD,
                          0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x0D, 0x0A};
    // A garbled frame may no longer be a frame at all, so the raw bytes are compared.
    Bytes got;
    while (got.size() < golden.size() && m_port->Wait(kLongWaitMs) == WaitResult::DataReady)
    {
        const Bytes read = ToBytes(m_port->Read(64));
        got.insert(got.end(), read.begin(), read.end());
    }
    ASSERT_EQ(got.size(), golden.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < golden.size(); ++i)
    {
        differing += got[i] != golden[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 1u);
    EXPECT_EQ(m_sim->GetCounters().FramesGarbled, 1u);
}

} // namespace

namespace {

TEST_F(DriveSimTest, RawBytesArriveUnchangedInOneWrite)
{
    // Two frames and six bytes of a third: the engine's read sizes are tested with such lines.
    Bytes raw;
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        const Bytes frame = drivesim::MakeNumberedFrame(i, 127, kHostId);
        raw.insert(raw.end(), frame.begin(), frame.end());
    }
    raw.resize(40);
    Connect();
    Switch();
    m_sim->SendRaw(raw);
    ASSERT_TRUE(m_sim->WaitOutputDrained(kLongWait));
    Bytes got;
    while (got.size() < raw.size() && m_port->Wait(kLongWaitMs) == WaitResult::DataReady)
    {
        const Bytes read = ToBytes(m_port->Read(64));
        got.insert(got.end(), read.begin(), read.end());
    }
    EXPECT_EQ(got, raw);
    EXPECT_EQ(m_sim->GetCounters().Writes, 2u); // the switch's answer, then the raw bytes
}

// The soak's verdict rests on this: no single altered byte passes as an intact frame.
TEST(NumberedFrameTest, EveryAlteredByteIsCaught)
{
    const Bytes frame = drivesim::MakeNumberedFrame(0x00C0FFEE, 127, kHostId);
    ASSERT_EQ(frame.size(), 17u);
    EXPECT_EQ(drivesim::ReadNumberedFrame(frame, 127, kHostId), 0x00C0FFEEu);
    EXPECT_FALSE(drivesim::ReadNumberedFrame(frame, 126, kHostId).has_value());
    for (std::size_t at = 0; at < frame.size(); ++at)
    {
        for (const std::uint8_t flip : {0x01, 0x80, 0xFF})
        {
            Bytes altered = frame;
            altered[at] ^= flip;
            EXPECT_FALSE(drivesim::ReadNumberedFrame(altered, 127, kHostId).has_value())
                << "byte " << at << " ^ " << int{flip};
        }
    }
}

// A single UnPackAT drops a frame cut by the end of a read; the assembler carries it over.
TEST(FrameAssemblerTest, FramesFedByteByByteComeOutWholeAndGarbageIsCounted)
{
    const Bytes garbage = {0x41, 0x00, 0x0D, 0x0A, 0x54};
    Bytes line;
    for (std::uint32_t i = 0; i < 5; ++i)
    {
        if (i % 2 == 1)
        {
            line.insert(line.end(), garbage.begin(), garbage.end());
        }
        const Bytes frame = drivesim::MakeNumberedFrame(i, 127, kHostId);
        line.insert(line.end(), frame.begin(), frame.end());
    }
    drivesim::FrameAssembler assembler;
    std::vector<Bytes> frames;
    for (const std::uint8_t b : line)
    {
        for (Bytes& frame : assembler.Feed(std::span<const std::uint8_t>(&b, 1)))
        {
            frames.push_back(std::move(frame));
        }
    }
    ASSERT_EQ(frames.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(drivesim::ReadNumberedFrame(frames[i], 127, kHostId), i);
    }
    EXPECT_EQ(assembler.GarbageBursts(), 2u);
    EXPECT_EQ(assembler.GarbageBytes(), 2 * garbage.size());
    EXPECT_EQ(assembler.PendingBytes(), 0u);
}

} // namespace
