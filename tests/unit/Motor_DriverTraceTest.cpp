/*
 * Exercises a motor driver's trace from the request bytes up to the values drawn on the chart. A
 * configuration goes out as a rate part and a channel part, the drive answers each, and once the
 * trace runs every sample arrives split over 8-byte frames. ParseFrames collects those frames in
 * Trace.SampleBuf until NeedBytes is reached, and ConvData then turns them into channel codes,
 * values and a sample time. The reply tests share that state through one driver, so the order of
 * the fed frames matters: IsTrace must be set before samples count, and a rate or channel reply
 * resets part of the time keeping.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "SilentPeerTest.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OscPlotViewModel.h"

// The trace: its requests against a pseudo-terminal peer that answers nothing, its replies fed
// to the dispatcher directly, and the sample conversion of the trace record.

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Builds a parameter row without any parameter file. The code is cut to 16 bits, and the name pads
// its hex digits with spaces to four places, so 0x2002 gives "p2002" and 0x11 gives "p  11".
Motor_ParameterPtr Row(int code, DATA_TYPE type, int size)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_Type(type);
    row->set_DataSize(size);
    row->set_Name(QStringLiteral("p%1").arg(code, 4, 16));
    return row;
}

// Wraps the rows as the shared constant list that Prms.Set takes. A null entry is allowed and
// stands for a channel without a parameter, which keeps its position but owns no bytes in a
// sample.
std::shared_ptr<const Motor_CmdTrace::ParamList> List(Motor_CmdTrace::ParamList rows)
{
    return std::make_shared<const Motor_CmdTrace::ParamList>(std::move(rows));
}

// Copies the float in the host's byte order. The frames carry floats with the low byte first, as
// the hex strings in the tests do, so the fed values are right only on a little-endian host.
QByteArray F32(float value)
{
    QByteArray bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// ---- Requests ----

class TraceRequestTest : public SilentPeerTest
{
protected:
    void SetUp() override
    {
        SilentPeerTest::SetUp();
        // A failed ASSERT inside the base SetUp only returns from that function, so the fatal
        // state has to be checked before the driver is used here.
        if (!HasFatalFailure())
        {
            // The device number is part of every identifier: with 1 the expected ones end in 01.
            driver.DevID.store(1);
        }
    }

    std::vector<QByteArray> Sent(size_t count)
    {
        // The result of the wait is not checked. On a timeout the returned list is simply too
        // short and the caller's comparison fails; a test that expects no frame at all spends the
        // whole two seconds here.
        WaitUntil([&] { return peer.Frames().size() >= count; }, 2s);
        std::this_thread::sleep_for(20ms); // nothing more may follow
        std::vector<QByteArray> out;
        for (const ScriptedPeer::Frame& f : peer.Frames())
        {
            out.push_back(RawOf(f));
        }
        return out;
    }
};

TEST_F(TraceRequestTest, ConfigurationStartAndStopCarryTheirGoldenBytes)
{
    // The lambdas below hold these vectors by reference, so they must outlive the case table.
    const std::vector<int> three{0x2002, 0x2011, 0x2010};
    const std::vector<int> six{1, 2, 3, 4, 5, 6};
    const std::vector<int> eight{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<int> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<int> seventeen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // Multi-byte fields go out low byte first: E8 03 is 0x03E8 or 1000, 11 00 is 17, and 00 10 0E
    // 00 is 0x000E1000 or 921600.
    constexpr const char* kRate = "E803110000100E00"; // 1000 Hz, 17, 921600
    struct Case
    {
        const char* name;
        std::function<bool()> request;
        std::vector<std::pair<const char*, const char*>> frames; // identifier, data
    };
    // The second identifier byte packs three fields: bits 0-1 select the request (0 rate, 1
    // channels, 2 start, 3 stop), bits 2-3 number the channel frame and bits 4-7 hold the code
    // count minus one. Six codes therefore give 0x51 and 0x55: count field 5, frames 0 and 1,
    // request 1. Each channel frame has room for four 16-bit codes, low byte first, and unused
    // positions are zero.
    const Case cases[] = {
        {"three codes: the rate, one channel frame",
         [&] { return driver.TraceConfig(1000, three, 10); },
         {{"0A00FD01", kRate}, {"0A21FD01", "0220112010200000"}}},
        {"six codes: two channel frames",
         [&] { return driver.TraceConfig(1000, six, 14); },
         {{"0A00FD01", kRate}, {"0A51FD01", "0100020003000400"}, {"0A55FD01", "0500060000000000"}}},
        {"eight codes",
         [&] { return driver.TraceConfig(1000, eight, 18); },
         {{"0A00FD01", kRate}, {"0A71FD01", "0100020003000400"}, {"0A75FD01", "0500060007000800"}}},
        // Eight positions are sent; the count in bits 4-7 is the whole length minus one, which
        // four bits hold up to 16 codes: nine give 0x8_.
        {"nine codes",
         [&] { return driver.TraceConfig(1000, nine, 18); },
         {{"0A00FD01", kRate}, {"0A81FD01", "0100020003000400"}, {"0A85FD01", "0500060007000800"}}},
        // Beyond 16 the count stays at its four bits' largest value instead of spilling over.
        {"seventeen codes",
         [&] { return driver.TraceConfig(1000, seventeen, 18); },
         {{"0A00FD01", kRate}, {"0AF1FD01", "0100020003000400"}, {"0AF5FD01", "0500060007000800"}}},
        {"no codes: the rate only",
         [&] { return driver.TraceConfig(1000, {}, 2); },
         {{"0A00FD01", kRate}}},
        // A probe asks one code alone as the channel list: no rate frame.
        {"probe of one channel",
         [&] { return driver.TraceProbeChannel(0x3001); },
         {{"0A01FD01", "0130000000000000"}}},
        {"start", [&] { return driver.TraceStart(); }, {{"0A02FD01", "0000000000000000"}}},
        {"stop", [&] { return driver.TraceStop(); }, {{"0A03FD01", "0000000000000000"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases run on one connection, so the frames of the previous case have to go before
        // the next request is made.
        peer.ClearFrames();
        ASSERT_TRUE(c.request());
        std::vector<QByteArray> expected;
        for (const auto& [id, data] : c.frames)
        {
            expected.push_back(SerialFrame(id, data));
        }
        // Whole lists are compared, so a surplus frame, a missing one or a wrong order fails as
        // well as a wrong byte.
        EXPECT_EQ(Sent(expected.size()), expected);
    }
    // The stop request was queued after the start, yet the flag is still set: the peer answers
    // nothing, and it is the drive's stop reply that clears it.
    EXPECT_TRUE(driver.IsTrace()) << "the start request was queued";
}

// Sixteen frames of 8 bytes hold 128 bytes, so the 129 asked for here is the smallest length that
// has to be refused.
TEST_F(TraceRequestTest, ASampleLongerThanSixteenFramesIsRefusedAndNothingSent)
{
    // The frame counter has four bits: such a sample could never be completed.
    EXPECT_FALSE(driver.TraceConfig(1000, std::vector<int>{1, 2}, 8 * 16 + 1));
    EXPECT_TRUE(Sent(1).empty());
    // A refusal must leave the sample length alone, or the parser would start to wait for a sample
    // size the drive was never asked for.
    EXPECT_EQ(driver.Data.Trace.NeedBytes.load(), 0);
}

// IsTrace follows the outcome of queueing the start request, not the call itself. A flag set
// regardless would report a running trace on a port that was never opened.
TEST(TraceStartTest, AStartThatCouldNotBeQueuedLeavesIsTraceFalse)
{
    Motor_Driver driver; // never opened
    EXPECT_FALSE(driver.TraceStart());
    EXPECT_FALSE(driver.IsTrace());
    EXPECT_FALSE(driver.TraceConfig(1000, std::vector<int>{1}, 6));
}

// ---- Replies ----

QByteArray TraceReply(int s, const QByteArray& data, int dev = 1, int host = 0xFD)
{
    const Bytes payload(data.begin(), data.end());
    // In a reply the host takes the target place and the drive the source place. The status byte s
    // has the part in bits 0-1 (0 rate, 1 channels, 2 sample data, 3 stop) and the result or error
    // in bits 2-3, so 0x09 is the channel part with result 2. For sample data, bits 4-7 are the
    // sequence number: 0x02 is the first frame and 0x12 the second.
    const Bytes raw = *Motor_CanFrame::Combine(host, dev, CANCOM_MODE::AUTO_UPLOAD, s, payload);
    return QByteArray(reinterpret_cast<const char*>(raw.data()),
                      static_cast<qsizetype>(raw.size()));
}

// Feeds replies into a driver whose port is never opened, so every effect can be checked as soon
// as Feed returns, with no peer and no waiting.
class TraceReplyTest : public ::testing::Test
{
protected:
    TraceReplyTest()
    {
        driver.DevID.store(1);
        pos = Row(0x2002, DATA_TYPE::F32, 4);
        mode = Row(0x200E, DATA_TYPE::U8, 1);
        vel = Row(0x2011, DATA_TYPE::F32, 4);
        auto items = std::make_shared<Motor_ParameterList>(Motor_ParameterList{pos, mode, vel});
        driver.ParamManager().set_Items(items);
        // The null entry puts an unbound channel between two bound ones, so a parser that skips
        // the position instead of leaving a gap shifts the later values and fails.
        trace.Prms.Set(List({pos, nullptr, mode, vel}));
        // The time stamp takes 2 bytes and the three bound rows 4, 1 and 4, which makes 11; the
        // unbound channel adds none.
        trace.NeedBytes.store(2 + 4 + 1 + 4);
        trace.Unit.store(10.0);
        plot.NewLine(false, 1000);
    }

    // Hands the raw bytes to the parser on the test's own thread and passes on the count it
    // returns.
    int Feed(const QByteArray& bytes)
    {
        return driver.ParseFrames(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      static_cast<size_t>(bytes.size())));
    }

    // One sample of the fixture's channels in two frames (11 bytes; the rest of the second frame
    // is filler the parser must ignore).
    void FeedSample(int stamp, float p, std::uint8_t m, float v)
    {
        // The stamp fills bytes 0-1, p 2-5, m 6 and v 7-10, so v straddles the two frames: one
        // byte in the first, three in the second. Five bytes of filler bring the 11 up to two full
        // frames. The stamp has to fit 16 bits.
        QByteArray bytes;
        bytes.append(static_cast<char>(stamp & 0xFF)).append(static_cast<char>(stamp >> 8));
        bytes.append(F32(p)).append(static_cast<char>(m)).append(F32(v));
        bytes.append(QByteArray(5, '\x55'));
        Feed(TraceReply(0x02, bytes.left(8)));
        Feed(TraceReply(0x12, bytes.mid(8)));
    }

    // Has to be declared before the two references below, which are bound to parts of it when the
    // fixture is constructed.
    Motor_Driver driver;
    Motor_CmdTrace& trace = driver.Data.Trace;
    OscPlotViewModel& plot = *driver.Data.OscPlot;
    Motor_ParameterPtr pos, mode, vel;
};

TEST_F(TraceReplyTest, ConfigurationAndStopRepliesFillTheRecordAndSetTheEvent)
{
    // The type reply holds one type per half byte, low half first: each 06 reads as F32 then U8,
    // and the 8 bytes give all 16 names, whatever the number of channels in use.
    const QString types = QStringLiteral(" F32 U8 F32 U8 U8 U8 U8 U8 U8 U8 U8 U8 U8 U8 U8 U8");
    struct Case
    {
        const char* name;
        int s;
        const char* data;
        QString text;
    };
    // The rate reply carries the stamp unit as a float, then the highest and the lowest rate, low
    // byte first: 00002041 is 10.0, 204E is 0x4E20 or 20000, and 6400 is 100.
    const Case cases[] = {
        {"rate accepted", 0x00, "00002041204E6400",
         QStringLiteral("配置成功, 时间戳单位: 10.0us, 可配置赔率范围: 100 ~ 20000Hz")},
        {"rate refused", 0x04, "00002041204E6400", QStringLiteral("频率配置超出范")},
        {"channels accepted", 0x31, "0606000000000000",
         QStringLiteral("配置成功, 通道个数: 3, 数据类型:") + types},
        {"illegal code", 0x05, "0000000000000000", QStringLiteral("配置失败-含有非法功能码")},
        {"too much data", 0x09, "0000000000000000",
         QStringLiteral("配置失败-监控功能码数据过多，与输出频率不匹配")},
        {"lost frame", 0x0D, "0000000000000000", QStringLiteral("配置失败-丢帧 ")},
        {"stopped", 0x03, "0000000000000000", QStringLiteral("成功停止")},
        {"stop with result 2", 0x0B, "0000000000000000", QStringLiteral("2")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        driver.set_IsTrace(true);
        // Values that no reset produces, so the checks below can tell a field that was cleared
        // from one that was left alone.
        trace.Time.store(5.0);
        trace.LastStamp.store(7);
        trace.Event.Reset();
        Feed(TraceReply(c.s, QByteArray::fromHex(c.data)));
        EXPECT_EQ(trace.Text.Get(), c.text);
        // A wait of zero does not block, so the event must already have been set while the reply
        // was parsed.
        EXPECT_TRUE(trace.Event.WaitFor(0));
        const int sub = c.s & 3;
        EXPECT_EQ(driver.IsTrace(), sub != 3) << "only the stop reply ends the trace";
        // The rate part restarts the stamps and the channel part restarts the time. Both happen
        // for refused replies too: 0x04 still clears LastStamp and 0x05 still clears Time.
        EXPECT_EQ(trace.LastStamp.load(), sub == 0 ? 0 : 7);
        EXPECT_EQ(trace.Time.load(), sub == 1 ? 0.0 : 5.0);
    }
    EXPECT_EQ(trace.Unit.load(), 10.0) << "kept from the refused rate reply too";
    EXPECT_EQ(trace.FreqMax.load(), 20000);
    EXPECT_EQ(trace.FreqMin.load(), 100);
    EXPECT_EQ(trace.ChTypes.Get()[0], DATA_TYPE::F32);
}

// The drive's verdict on a configuration waits for the rate's and the channels' replies, and a
// refusal of either part refuses it; a probe asks the channel part alone again.
TEST_F(TraceReplyTest, TheVerdictNeedsEveryReplyAndARefusalOfEitherPartRefuses)
{
    using Answer = Motor_Driver::TraceAnswer;
    const QByteArray rate = QByteArray::fromHex("00002041204E6400");
    const QByteArray types = QByteArray::fromHex("0606000000000000");
    const QByteArray none(8, '\0');
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, QByteArray>> replies; // status byte, data
        std::vector<Answer> after;                       // the verdict after each reply
        int channelResult;
    };
    // The channel result comes from bits 2-3 of the status byte, so 0x05 gives 1 and 0x09 gives 2.
    // It stays at -1 until a channel reply arrives, as in the case where the refused rate settles
    // the verdict alone.
    const Case cases[] = {
        {"both accepted", {{0x00, rate}, {0x21, types}}, {Answer::Pending, Answer::Accepted}, 0},
        {"an illegal code", {{0x00, rate}, {0x05, none}}, {Answer::Pending, Answer::Refused}, 1},
        {"too much data for the rate",
         {{0x00, rate}, {0x09, none}},
         {Answer::Pending, Answer::Refused},
         2},
        {"the rate refused", {{0x04, rate}}, {Answer::Refused}, -1},
        {"the channels first",
         {{0x21, types}, {0x00, rate}},
         {Answer::Pending, Answer::Accepted},
         0},
    };
    const std::vector<int> codes{0x2002, 0x2011};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The port is closed: nothing is sent, but no earlier verdict stands.
        driver.TraceConfig(100, codes, 9);
        // From the second case on, the driver still held the verdict of the case before, which a
        // new configuration has to withdraw even when it cannot be sent.
        EXPECT_EQ(driver.TraceConfigAnswer(), Answer::Pending);
        for (std::size_t i = 0; i < c.replies.size(); ++i)
        {
            Feed(TraceReply(c.replies[i].first, c.replies[i].second));
            EXPECT_EQ(driver.TraceConfigAnswer(), c.after[i]) << "after reply " << i;
        }
        EXPECT_EQ(trace.ChannelResult.load(), c.channelResult);
    }

    // A probe asks the channel part alone: the drive's answer to it decides.
    driver.TraceProbeChannel(0x2002);
    // The accepted rate from the last case is not enough to answer a probe; the verdict is open
    // again until a channel reply comes.
    EXPECT_EQ(driver.TraceConfigAnswer(), Answer::Pending);
    Feed(TraceReply(0x11, types));
    EXPECT_EQ(driver.TraceConfigAnswer(), Answer::Accepted);
    driver.TraceProbeChannel(0x2011);
    Feed(TraceReply(0x05, none));
    EXPECT_EQ(driver.TraceConfigAnswer(), Answer::Refused);
    EXPECT_EQ(trace.ChannelResult.load(), 1);
}

TEST_F(TraceReplyTest, RepliesFromAnotherDriveOrTooShortAreNotTaken)
{
    driver.set_IsTrace(true);
    trace.Text.Set(QStringLiteral("before"));
    // Three frames to ignore: a stop reply and a data frame from drive 2 while the driver belongs
    // to drive 1, then a stop reply from the right drive with only 4 data bytes. Taking either
    // stop reply would end the trace.
    Feed(TraceReply(0x03, QByteArray(8, '\0'), 2));
    Feed(TraceReply(0x02, QByteArray(8, '\0'), 2));
    Feed(TraceReply(0x03, QByteArray(4, '\0')));
    EXPECT_TRUE(driver.IsTrace());
    EXPECT_EQ(trace.Text.Get(), QStringLiteral("before"));
    EXPECT_FALSE(trace.Event.WaitFor(0));
    EXPECT_TRUE(trace.SampleBuf.isEmpty());
}

TEST_F(TraceReplyTest, SamplesAreAssembledAndDrawnChannelByChannel)
{
    driver.set_IsTrace(true);
    FeedSample(100, 1.5f, 3, -2.0f);
    ASSERT_EQ(plot.UpdateCount(), 1);
    plot.DrainStaged();
    const auto& channels = plot.Channels();
    EXPECT_EQ(channels[0]->Points().back().Value, 1.5);
    EXPECT_FALSE(channels[1]->Points().back().Value) << "an unbound channel is a gap";
    EXPECT_EQ(channels[2]->Points().back().Value, 3.0);
    EXPECT_EQ(channels[3]->Points().back().Value, -2.0);
    EXPECT_FALSE(channels[4]->Points().back().Value);
    // Chart ticks are 100 ns long, so 1 ms is 10000 of them.
    EXPECT_EQ(channels[0]->Points().back().Ticks, 10 * 1000) << "100 ticks of 10 us: 1 ms";
    EXPECT_EQ(pos->ValueF(), 1.5) << "the row shows the value too";
}

TEST_F(TraceReplyTest, ARateReplyWhoseUnitMakesNoTimeStillFilesTheSampleIntoItsRows)
{
    // The reply fuzz target's input: a rate reply whose time-stamp unit is the largest float,
    // then a sample, made the sample time an out-of-range count. NaN and infinities likewise.
    struct Case
    {
        const char* name;
        const char* unitHex; // little-endian float
    };
    const Case cases[] = {
        {"largest float", "FFFF7F7F"},
        {"NaN", "0000C07F"},
        {"infinity", "0000807F"},
        {"minus infinity", "000080FF"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        driver.set_IsTrace(true);
        // The unit under test replaces the first 4 bytes of an otherwise ordinary rate reply. This
        // reply also sets the last stamp back to 0, and the channel reply after it sets the time
        // back to 0, so no case inherits the clock of the one before.
        Feed(TraceReply(0x00, QByteArray::fromHex(c.unitHex) + QByteArray::fromHex("204E6400")));
        Feed(TraceReply(0x31, QByteArray::fromHex("0606000000000000")));
        // The chart keeps its count over the cases, so each one compares with the count at its own
        // start.
        const int drawn = plot.UpdateCount();
        FeedSample(100, 1.5f, 3, -2.0f);
        EXPECT_EQ(pos->ValueF(), 1.5);
        EXPECT_EQ(mode->ValueF(), 3.0);
        EXPECT_EQ(vel->ValueF(), -2.0);
        // A time that is no chart time draws nothing.
        EXPECT_EQ(plot.UpdateCount(), drawn);
        FeedSample(200, 2.5f, 4, -3.0f);
        EXPECT_EQ(pos->ValueF(), 2.5) << "the next sample is filed too";
    }
}

TEST_F(TraceReplyTest, AFrameWithSequenceZeroDiscardsAnUnfinishedSample)
{
    driver.set_IsTrace(true);
    Feed(TraceReply(0x02, QByteArray(8, '\x77'))); // first half of a sample that never ends
    // Only the new sample may count: its stamp 200 times the 10 us unit is the 2000 checked below.
    // Had the eight old bytes stayed in front, the stamp and the position would have been read
    // from them.
    FeedSample(200, 4.0f, 1, 0.5f);
    EXPECT_EQ(plot.UpdateCount(), 1);
    EXPECT_EQ(pos->ValueF(), 4.0);
    EXPECT_DOUBLE_EQ(trace.Time.load(), 2000.0);
}

TEST_F(TraceReplyTest, ABadFrameIsDroppedWithoutLosingTheSampleBeingAssembled)
{
    driver.set_IsTrace(true);
    QByteArray bytes;
    bytes.append('\x64').append('\0').append(F32(7.0f)).append('\x02').append(F32(8.0f));
    bytes.append(QByteArray(5, '\0'));
    Feed(TraceReply(0x02, bytes.left(8)));
    // Status 0x16 is sample data with sequence 1 and error 1. Appending its 8 bytes would bring
    // the buffer to 16, past the 11 needed, and complete the sample with a wrong velocity.
    Feed(TraceReply(0x16, QByteArray(8, '\x33'))); // err 1
    EXPECT_EQ(plot.UpdateCount(), 0);
    Feed(TraceReply(0x12, bytes.mid(8)));
    EXPECT_EQ(plot.UpdateCount(), 1);
    EXPECT_EQ(vel->ValueF(), 8.0);
}

TEST_F(TraceReplyTest, DataWhileNoTraceRunsIsNotASample)
{
    // A frame after the stop reply, or from a stream nobody started here.
    FeedSample(100, 1.0f, 1, 1.0f);
    EXPECT_EQ(plot.UpdateCount(), 0);
    EXPECT_FALSE(driver.IsTrace()) << "a data frame does not start the trace";
    EXPECT_EQ(trace.Time.load(), 0.0);
}

TEST_F(TraceReplyTest, WithoutChannelRowsTheBufferStaysBounded)
{
    driver.set_IsTrace(true);
    trace.Prms.Set(List({}));
    // Sequence 1 never triggers the discard that a first frame brings, and without rows no sample
    // is ever completed, so nothing else would empty the buffer. The 40 frames carry 320 bytes in
    // all.
    for (int i = 0; i < 40; ++i)
    {
        Feed(TraceReply(0x12, QByteArray(8, '\x01'))); // never a first frame
        ASSERT_LE(trace.SampleBuf.size(), Motor_CmdTrace::kMaxSampleBytes);
    }
    EXPECT_EQ(plot.UpdateCount(), 0);
}

TEST_F(TraceReplyTest, OnTraceUpdateComesWithEveryHundredthChartSample)
{
    driver.set_IsTrace(true);
    std::vector<double> times;
    // The unbound channel is reported as code 0, which keeps codes and values aligned by position.
    driver.OnTraceUpdate.Add([&](bool, double ms, std::vector<int> codes, std::vector<double>) {
        times.push_back(ms);
        EXPECT_EQ(codes, (std::vector<int>{0x2002, 0, 0x200E, 0x2011}));
    });
    // Stamps rise by 10 units of 10 us, so sample 100 has stamp 1000 and lies at 10 ms, sample 200
    // at 20 ms. The last 50 samples do not fill another hundred and bring no call.
    for (int i = 1; i <= 250; ++i)
    {
        FeedSample(i * 10, 1.0f, 1, 1.0f);
    }
    EXPECT_EQ(plot.UpdateCount(), 250);
    EXPECT_EQ(times, (std::vector<double>{10.0, 20.0})) << "samples 100 and 200, 0.1 ms apart";
}

TEST_F(TraceReplyTest, RecordingTakesTheSamplesFromTimeZeroAndDrawsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OscPlotViewModel& rec = *driver.Data.RecPlot;
    rec.Record.Prepare(dir.filePath(QStringLiteral("rec.csv")), QStringLiteral("flow"), 1000,
                       300000);
    driver.Data.Recording.store(true);
    driver.set_IsTrace(true);
    // A time left over from before the recording, which must not end up in the first row.
    trace.Time.store(123456.0);
    FeedSample(500, 1.0f, 1, 1.0f);
    EXPECT_EQ(rec.Record.RowCount(), 1);
    EXPECT_EQ(trace.Time.load(), 0.0) << "the first row restarts the time";
    // From the second row on the time advances by the stamp difference as usual: 600 minus 500 is
    // 100, times 10 us.
    FeedSample(600, 2.0f, 1, 1.0f);
    EXPECT_DOUBLE_EQ(trace.Time.load(), 1000.0) << "100 ticks later";
    EXPECT_EQ(rec.Record.RowCount(), 2);
    EXPECT_EQ(plot.UpdateCount(), 0);
    driver.Data.Recording.store(false);
}

// ---- Conversion of one sample ----

TEST(TraceConvDataTest, TimeStampsChannelsAndBoundsOfOneSample)
{
    const Motor_ParameterPtr a = Row(0x11, DATA_TYPE::U16, 2);
    const Motor_ParameterPtr b = Row(0x22, DATA_TYPE::S8, 1);
    const Motor_ParameterPtr c = Row(0x33, DATA_TYPE::U32, 4);
    struct Case
    {
        const char* name;
        Motor_CmdTrace::ParamList prms;
        int lastStamp;
        int needBytes;
        const char* bufHex;
        std::vector<int> codes;
        std::vector<double> values;
        double addedTicks;
    };
    // The step is the new stamp minus the last one, plus 65536 when that is not positive: 500
    // after 65000 gives 1036, and 700 after 700 gives 65536. A channel that has no row, or whose
    // bytes lie beyond the buffer or beyond NeedBytes, reports both code and value as 0. In the
    // run-out case the U32 needs 4 bytes and finds 2.
    const Case cases[] = {
        {"plain step", {a, b}, 100, 5, "C8003412FF", {0x11, 0x22}, {0x1234, -1}, 100},
        {"wrap 65000 to 500", {a}, 65000, 4, "F4010100", {0x11}, {1}, 1036},
        {"equal stamps are a full wrap", {a}, 700, 4, "BC020100", {0x11}, {1}, 65536},
        {"a first stamp of 0 is a full wrap", {a}, 0, 4, "00000100", {0x11}, {1}, 65536},
        {"an unbound channel takes no bytes",
         {a, nullptr, b},
         0,
         5,
         "0A000200FE",
         {0x11, 0, 0x22},
         {2, 0, -2},
         10},
        {"bytes run out: later channels stay 0",
         {a, c},
         0,
         8,
         "0A000300AABB",
         {0x11, 0},
         {3, 0},
         10},
        {"NeedBytes ends the sample", {a, b}, 0, 4, "0A00050009", {0x11, 0}, {5, 0}, 10},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Motor_CmdTrace trace;
        trace.Prms.Set(List(k.prms));
        trace.Unit.store(2.0);
        trace.Time.store(1000.0);
        trace.LastStamp.store(k.lastStamp);
        trace.NeedBytes.store(k.needBytes);
        trace.SampleBuf = QByteArray::fromHex(k.bufHex);
        std::vector<int> codes;
        std::vector<double> values;
        ASSERT_TRUE(trace.ConvData(codes, values));
        EXPECT_EQ(codes, k.codes);
        EXPECT_EQ(values, k.values);
        // The time grows by step times unit, so the plain case ends at 1000 + 2 * 100 = 1200.
        EXPECT_DOUBLE_EQ(trace.Time.load(), 1000.0 + 2.0 * k.addedTicks);
        // Conversion uses up the whole buffer, including bytes past NeedBytes such as the 09 of
        // the last case; left there, they would be read as part of the next sample.
        EXPECT_TRUE(trace.SampleBuf.isEmpty());
    }
}

TEST(TraceConvDataTest, AUnitFromTheDriveThatMakesNoCountStillConvertsTheSample)
{
    // The drive's configuration reply sets the unit as a float: NaN, infinities and huge or
    // negative units once made the sample time an out-of-range integer conversion.
    const Motor_ParameterPtr a = Row(0x11, DATA_TYPE::U16, 2);
    const float units[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           3.0e38f,
                           -3.0e38f,
                           -1.0f};
    for (const float unit : units)
    {
        SCOPED_TRACE(unit);
        Motor_CmdTrace trace;
        trace.Prms.Set(List({a}));
        trace.Unit.store(unit);
        trace.NeedBytes.store(4);
        // Stamp FFFF after a last stamp of 0 gives a step of 65535, the largest without a wrap,
        // which drives the product with a huge unit far beyond any integer range. The value 7 must
        // come out regardless.
        trace.SampleBuf = QByteArray::fromHex("FFFF0700");
        std::vector<int> codes;
        std::vector<double> values;
        ASSERT_TRUE(trace.ConvData(codes, values));
        EXPECT_EQ(values, std::vector<double>{7});
    }
}

TEST(TraceConvDataTest, WithoutChannelsNothingIsConvertedAndTheBytesStay)
{
    Motor_CmdTrace trace;
    trace.SampleBuf = QByteArray::fromHex("0A00010203040506");
    // Filled beforehand to show that the outputs are cleared even when the conversion reports
    // false, so a caller cannot mistake old values for a sample.
    std::vector<int> codes{9};
    std::vector<double> values{9};
    EXPECT_FALSE(trace.ConvData(codes, values));
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(trace.SampleBuf.size(), 8);
    // The buffer starts with stamp 10, so a last stamp still at 0 shows that the time keeping was
    // not touched either.
    EXPECT_EQ(trace.LastStamp.load(), 0);
}

} // namespace
