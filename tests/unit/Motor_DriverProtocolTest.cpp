/*
 * Checks both directions of the drive protocol at byte level. Requests run against the driver and
 * peer of SilentPeerTest: a call is made, then the frames the peer captured are compared with
 * fixed bytes or shown to be absent. Replies are built with Motor_CanFrame::Combine and handed to
 * ParseFrames, after which the tests read the rows, records, events and log lines it filled. Rows
 * must be in the ParamManager tables before a read reply arrives, and events are reset between
 * steps where a signal from an earlier reply could be taken for the present one.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "SilentPeerTest.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"

// The request builders against a pseudo-terminal peer that answers nothing, and the reply parsers
// fed with frames directly.

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Makes a table row whose name is derived from its code, p2007 for 0x2007, so that expected texts
// can name it. It has no set value yet; a test that writes the row gives it one.
Motor_ParameterPtr Row(int code, DATA_TYPE type, const char* dataType, int sub = 0)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_SubIndex(sub);
    row->set_Type(type);
    row->set_DataType(QString::fromLatin1(dataType));
    row->set_Name(QStringLiteral("p%1").arg(code, 4, 16));
    return row;
}

class ProtocolRequestTest : public SilentPeerTest
{
protected:
    // Waits for at least count frames and returns all that were captured, so a surplus frame also
    // breaks the caller's comparison.
    std::vector<QByteArray> Sent(size_t count)
    {
        // The result is not needed here: if too few frames come, the short list fails in the
        // caller.
        WaitUntil([&] { return peer.Frames().size() >= count; });
        std::vector<QByteArray> out;
        for (const ScriptedPeer::Frame& f : peer.Frames())
        {
            out.push_back(RawOf(f));
        }
        return out;
    }
};

// Pins the wire format with complete frames written as hex text. The identifier holds the type in
// its top byte and the target in its lowest, as in 0300FD03: type 3, host FD, drive 3. Control
// puts the torque code where other requests have status and host, so 017FFF05 is type 1, torque
// 7FFF, drive 5.
TEST_F(ProtocolRequestTest, EveryRequestCarriesItsGoldenBytes)
{
    // Five bytes do not fit the four value bytes of one write frame, so this value needs two: B0
    // to B3 with piece index 0, then B4 with index 1 and three zeros.
    const std::array<std::uint8_t, 5> five{0xB0, 0xB1, 0xB2, 0xB3, 0xB4};
    const std::array<std::uint8_t, 4> zeros{};
    const std::array<std::uint8_t, 2> controlword{0x0F, 0x00};
    struct Case
    {
        const char* name;
        std::function<bool()> request;
        std::vector<std::pair<const char*, const char*>> frames; // identifier, data
    };
    // In control frames each value is a 16-bit code, high byte first, spread over its range. Zero
    // in a range of -200 to 200 is the middle: 200 / 400 * 65535 = 32767.5, sent as 7FFF. The last
    // two values start at 0, so zero gives 0000 there. Parameter codes go the other way, low byte
    // first: 0x2005 is 05 20, and 1.5 as a float is 00 00 C0 3F.
    const Case cases[] = {
        {"identification from the alternative host",
         [&] { return driver.GetDeviceInfo(true, 5); },
         {{"0000FE05", "0000000000000000"}}},
        {"control at the middle of every range",
         [&] { return driver.Control(5, 0, 0, 0, 0, 0); },
         {{"017FFF05", "7FFF7FFF00000000"}}},
        {"control at the top of every range",
         [&] { return driver.Control(1, 12.5, 50, 200, 1000, 100); },
         {{"01FFFF01", "FFFFFFFFFFFFFFFF"}}},
        // Beyond the ranges the codes stop at the ends: 250 Nm would otherwise wrap to about
        // -150 Nm and 13 rad to about -12 rad.
        {"control beyond the top of every range",
         [&] { return driver.Control(1, 13, 60, 250, 1200, 130); },
         {{"01FFFF01", "FFFFFFFFFFFFFFFF"}}},
        {"control below the bottom of every range",
         [&] { return driver.Control(1, -13, -60, -250, -1, -1); },
         {{"01000001", "0000000000000000"}}},
        {"jog at a speed beyond the range",
         [&] { return driver.SDO_JOG(true, 80.0f); },
         {{"1200FD7F", "057000000701FFFF"}}},
        {"run", [&] { return driver.Run(3); }, {{"0300FD03", "0000000000000000"}}},
        {"reset that clears a fault",
         [&] { return driver.Reset(1, true, 0); },
         {{"0400FD01", "0100000000000000"}}},
        {"encoder calibration with 1.5",
         [&] { return driver.EncoderCalibation(2, 1.5); },
         {{"0500FD02", "000000000000C03F"}}},
        {"set zero",
         [&] { return driver.SetZero(4, true, false, 0x105); },
         {{"0600FD04", "0100050000000000"}}},
        {"set device id",
         [&] { return driver.SetDeviceID(127, 9, 0x1122334455667788ull); },
         {{"0709FD7F", "8877665544332211"}}},
        {"write of five bytes in two pieces",
         [&] { return driver.WriteParameter(1, 0x2005, DATA_TYPE::F64, five, PARAM_OPER::MODIFY); },
         {{"0800FD01", "05200900B0B1B2B3"}, {"0800FD01", "05200901B4000000"}}},
        {"save all",
         [&] { return driver.WriteParameter(1, 0, DATA_TYPE::U8, zeros, PARAM_OPER::SAVE_ALL); },
         {{"0802FD01", "0000000000000000"}}},
        {"parameter read",
         [&] { return driver.ReadParameter(1, 0x2005); },
         {{"0900FD01", "0520000000000000"}}},
        {"SDO read",
         [&] { return driver.ReadSdoParameter(1, 0x7005, 0x102); },
         {{"1100FD01", "0570020100000000"}}},
        {"SDO write of two bytes",
         [&] { return driver.WriteSdoParameter(1, 0x6040, 0, controlword, false, false); },
         {{"1200FD01", "406000000F000000"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the frames of the previous case would be compared again.
        peer.ClearFrames();
        // A refused request sends nothing, so waiting for its frames would be in vain.
        ASSERT_TRUE(c.request());
        std::vector<QByteArray> expected;
        for (const auto& [id, data] : c.frames)
        {
            expected.push_back(SerialFrame(id, data));
        }
        // Number, order and content are compared at once.
        EXPECT_EQ(Sent(expected.size()), expected);
    }
}

// The captured frames are not cleared during the test, so the single check at the end covers all
// the requests made before it.
TEST_F(ProtocolRequestTest, RefusedRequestsSendNothingAndSaySo)
{
    // Eight bytes are too many for an SDO frame: after index and sub-index it has room for four.
    const std::array<std::uint8_t, 8> eight{1, 2, 3, 4, 5, 6, 7, 8};
    const Motor_ParameterPtr bad = Row(0x2001, DATA_TYPE::F32, "f32");
    bad->set_ValSet(QStringLiteral("not a number"));
    // The number 1 would fit in a byte, but the row's type fixes the length, and a U64 takes
    // eight.
    const Motor_ParameterPtr wide = Row(0x1018, DATA_TYPE::U64, "u64", 1);
    wide->set_ValSet(QStringLiteral("1"));
    // A row with code 0 is refused, since there is no parameter to ask for.
    const Motor_ParameterPtr noCode = Row(0, DATA_TYPE::U8, "u8");
    struct Case
    {
        const char* name;
        std::function<bool()> request;
    };
    const Case cases[] = {
        {"write without a value",
         [&] { return driver.WriteParameter(1, 0x2001, DATA_TYPE::U8, {}, PARAM_OPER::MODIFY); }},
        {"row write of a value that does not convert, waiting",
         [&] { return driver.WriteParameter(bad, false, true); }},
        {"row write of an absent row", [&] { return driver.WriteParameter(nullptr, false, true); }},
        {"read of a row without code", [&] { return driver.ReadParameter(noCode, true); }},
        {"SDO write of eight bytes",
         [&] { return driver.WriteSdoParameter(1, 0x1018, 1, eight, true, false); }},
        {"SDO row write of a 64-bit value", [&] { return driver.WriteSdoParameter(wide, true); }},
        {"SDO write without data",
         [&] { return driver.WriteSdoParameter(1, 0x6040, 0, {}, false, false); }},
        {"control with a torque that is no number",
         [&] { return driver.Control(1, 0, 0, std::nan(""), 0, 0); }},
        {"control with an infinite angle", [&] { return driver.Control(1, HUGE_VAL, 0, 0, 0, 0); }},
        {"jog at a speed that is no number",
         [&] { return driver.SDO_JOG(true, std::numeric_limits<float>::quiet_NaN()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.request());
    }
    // The reason is left where the caller can look for it: on the row for a row write, and in the
    // text of the SDO record.
    EXPECT_EQ(wide->Status(), Motor_Driver::kSdoTooLongText);
    EXPECT_EQ(driver.Data.ParamSDO.Set.Text.Get(), Motor_Driver::kSdoTooLongText);
    // The one refused write of this row is counted as an attempt although no frame went out.
    EXPECT_EQ(bad->TxCount(), 1);

    // While a trace runs: parameter writes and reads, and the SDO row read.
    driver.set_IsTrace(true);
    // This row has a code and a value that converts, so its refusals below come from the running
    // trace.
    const Motor_ParameterPtr ok = Row(0x2003, DATA_TYPE::U8, "u8");
    ok->set_ValSet(QStringLiteral("3"));
    EXPECT_FALSE(driver.WriteParameter(1, 0x2003, DATA_TYPE::U8, eight, PARAM_OPER::MODIFY));
    EXPECT_FALSE(driver.WriteParameter(ok, false, false));
    EXPECT_FALSE(driver.ReadParameter(1, 0x2003));
    EXPECT_FALSE(driver.ReadParameter(ok, false));
    EXPECT_FALSE(driver.ReadSdoParameter(ok, false));
    driver.set_IsTrace(false);
    // A frame needs time to reach the peer; checking at once could pass even if one had been sent.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(peer.Frames().empty());
}

// A set value its row's type cannot hold is refused before anything is sent: the write and
// its verification fail (red), the row says why instead of keeping an earlier write's status,
// and the log names the row. The last value inside the range does go out.
TEST_F(ProtocolRequestTest, SetValuesBeyondTheirTypeFailRedWithTheRangeAndSendNothing)
{
    // Starts with an empty log, so the lines found below are from this test.
    Global::LogLines().Clear();
    struct Case
    {
        DATA_TYPE type;
        const char* dataType;
        const char* text;
        bool sdo;
        const char* status;
    };
    // The whole numbers lie just past an end: 256 after 255, -129 before -128, 0x10000 = 65536
    // after 65535. 1e39 exceeds the largest float, about 3.4e38. Text that is no number of the
    // row's kind, such as abc, or 1.5 for an S16, gets the invalid-value status instead of a
    // range.
    const Case cases[] = {
        {DATA_TYPE::U8, "U8", "256", false, "失败-超出U8范围 0 ~ 255"},
        {DATA_TYPE::U8, "U8", "-1", false, "失败-超出U8范围 0 ~ 255"},
        {DATA_TYPE::S8, "S8", "-129", false, "失败-超出S8范围 -128 ~ 127"},
        {DATA_TYPE::U16, "U16", "0x10000", false, "失败-超出U16范围 0 ~ 65535"},
        {DATA_TYPE::S32, "S32", "2147483648", false, "失败-超出S32范围 -2147483648 ~ 2147483647"},
        {DATA_TYPE::F32, "F32", "1e39", false, "失败-超出F32范围 -3.4028235E+38 ~ 3.4028235E+38"},
        {DATA_TYPE::U32, "U32", "4294967296", true, "失败-超出U32范围 0 ~ 4294967295"},
        {DATA_TYPE::U8, "U8", "abc", true, "失败-设定值无效"},
        {DATA_TYPE::S16, "S16", "1.5", false, "失败-设定值无效"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const Motor_ParameterPtr row = Row(0x2001, c.type, c.dataType);
        row->set_ValSet(QString::fromUtf8(c.text));
        // Stands for the result of an earlier write; if it were still there below, the refusal
        // would have gone unreported.
        row->set_Status(QStringLiteral("成功"));
        // The flag chooses between the two write-and-verify calls, as both must refuse before
        // sending.
        const bool verified = c.sdo ? driver.WriteReadSdoParameter(row, true)
                                    : driver.WriteReadSvrParameter(row, true);
        EXPECT_FALSE(verified);
        EXPECT_EQ(row->SetColor(), Motor_Parameter::kColorFailed);
        EXPECT_EQ(row->Status(), QString::fromUtf8(c.status));
        EXPECT_EQ(row->ValSet(), QString::fromUtf8(c.text)) << "kept for the user to correct";
        // Calling last() needs a non-empty list, so the test stops here if nothing was logged.
        ASSERT_FALSE(Global::LogLines().Lines().isEmpty());
        EXPECT_TRUE(Global::LogLines().Lines().last().contains(QStringLiteral("0x2001")));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(peer.Frames().empty());

    const Motor_ParameterPtr edge = Row(0x2002, DATA_TYPE::U8, "U8");
    edge->set_ValSet(QStringLiteral("255"));
    // The return value is left aside; the frame that reaches the peer is the proof.
    driver.WriteParameter(edge, false, false);
    const std::vector<QByteArray> sent = Sent(1);
    ASSERT_EQ(sent.size(), 1u);
}

// Sets up the signs of an earlier successful exchange and then asks a peer that does not answer. A
// request has to clear its event before it waits; otherwise the old signal would end the wait at
// once and the old result 0 would pass for its own.
TEST_F(ProtocolRequestTest, SilentDriveMakesWaitingRequestsFalseNotThePreviousResult)
{
    auto items = std::make_shared<Motor_ParameterList>();
    const Motor_ParameterPtr row = Row(0x2003, DATA_TYPE::U8, "u8");
    row->set_ValSet(QStringLiteral("3"));
    items->push_back(row);
    driver.ParamManager().set_Items(items);
    // A previous write succeeded and its event is still set.
    driver.Data.Param.Set.Result.store(0);
    driver.Data.Param.Set.Event.Set();
    driver.Data.Param.Get.Event.Set();
    driver.Data.ParamSDO.Set.Event.Set();
    driver.Data.ParamSDO.Get.Event.Set();
    EXPECT_FALSE(driver.WriteParameter(row, false, true));
    EXPECT_FALSE(driver.ReadParameter(row, true));
    EXPECT_FALSE(driver.ReadSdoParameter(row, true));
    row->set_ValSet(QStringLiteral("1"));
    EXPECT_FALSE(driver.WriteSdoParameter(row, true));
    // The run mode follows an SDO write directly while a trace runs, except JOG.
    driver.set_IsTrace(true);
    // Mode numbers as four bytes, low byte first: 5 gives 转矩模式 and 7 is JOG.
    const std::array<std::uint8_t, 4> torque{5, 0, 0, 0};
    const std::array<std::uint8_t, 4> jog{7, 0, 0, 0};
    driver.WriteSdoParameter(1, 0x7005, 0, torque, true, false);
    EXPECT_EQ(driver.Data.FeedBack.RunMode(), TRYRUN_MODE::转矩模式);
    // JOG leaves the mode of the previous write in place, so the expectation is the same as above.
    driver.WriteSdoParameter(1, 0x7005, 0, jog, true, false);
    EXPECT_EQ(driver.Data.FeedBack.RunMode(), TRYRUN_MODE::转矩模式);
}

} // namespace

namespace {

// A reply of [in] type from drive [in] dev to host [in] host with status [in] s.
QByteArray Reply(CANCOM_MODE type, int s, const Bytes& data, int dev = 1, int host = 0xFD)
{
    // The defaults match the fixture, drive 1 answering host 0xFD; a test passes others when it
    // wants a different sender or receiver.
    const Bytes raw = *Motor_CanFrame::Combine(host, dev, type, s, data);
    return QByteArray(reinterpret_cast<const char*>(raw.data()),
                      static_cast<qsizetype>(raw.size()));
}

// The count returned tells taken from refused: a short parameter reply gives 0, while a frame of
// type 20, which files nothing, still gives 1.
int Feed(Motor_Driver& driver, const QByteArray& bytes)
{
    return driver.ParseFrames(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size())));
}

// Matches the text anywhere in a line and keeps looking for up to 2 s, so a line that reaches the
// list a little later is still found.
bool Logged(const QString& tail)
{
    return WaitUntil(
        [&] {
            // One copy is held for both iterators; begin and end from two calls could belong to
            // different lists.
            const QStringList lines = Global::LogLines().Lines();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const QString& line) { return line.contains(tail); });
        },
        2s);
}

// A driver without a port, with drive 1 selected and small tables installed. The members point at
// the same rows as the tables, so a test reads from them what the parser wrote.
class ProtocolReplyTest : public ::testing::Test
{
protected:
    ProtocolReplyTest()
    {
        driver.DevID.store(1);
        auto items = std::make_shared<Motor_ParameterList>();
        u32 = Row(0x2007, DATA_TYPE::U32, "u32");
        str = Row(0x2022, DATA_TYPE::STR, "string");
        fault = Row(0x200C, DATA_TYPE::U32, "u32");
        *items = {u32, str, fault};
        // Parameter replies look up their code in this list, SDO replies in the separate one set
        // below.
        driver.ParamManager().set_Items(items);
        auto sdos = std::make_shared<Motor_ParameterList>();
        enc = Row(0x7016, DATA_TYPE::U32, "u32");
        *sdos = {enc};
        driver.ParamManager().set_SDOs(sdos);
        // Links the fault word to its row: a read reply for 0x200C then also raises
        // OnErrFlagUpdate.
        driver.Data.MotorStatus.FaultRow.Set(fault);
    }

    Motor_Driver driver;
    Motor_ParameterPtr u32, str, fault, enc;
};

// The status byte holds two numbers: the low two bits are the operation and the rest the result.
// 0x26 is binary 100110, so operation 2 and result 9; 0x1B is operation 3 and result 6. SaveEvent
// follows operation 2 whether or not the save succeeded.
TEST_F(ProtocolReplyTest, WriteStatusBytesGiveTheResultTexts)
{
    struct Case
    {
        int s;
        int oper;
        int result;
        QString text;
        bool saveEvent;
    };
    const Case cases[] = {
        {0x00, 0, 0, QString(), false},
        {0x24, 0, 9, QStringLiteral("修改失败-保存失败"), false},
        {0x02, 2, 0, QString(), true},
        {0x26, 2, 9, QStringLiteral("保存所有参数失败-保存失败"), true},
        {0x30, 0, 12, QStringLiteral("修改失败-无此命令 12"), false},
        {0x05, 1, 1, QStringLiteral("保存失败-无此编号"), false},
        {0x1B, 3, 6, QStringLiteral("失败-设置数据超范围"), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.s);
        // The driver is shared by all cases, so both events are cleared; a signal left by the
        // previous case could count otherwise.
        driver.Data.Param.Set.Event.Reset();
        driver.Data.Param.Set.SaveEvent.Reset();
        EXPECT_EQ(Feed(driver, Reply(CANCOM_MODE::PARAM_WRITE, c.s, {7, 0x20, 4, 0, 0, 0, 0, 0})),
                  1);
        EXPECT_EQ(driver.Data.Param.Set.Oper.load(), c.oper);
        EXPECT_EQ(driver.Data.Param.Set.Result.load(), c.result);
        // Result 0 gives an empty text, which also has to replace the message of the case before.
        EXPECT_EQ(driver.Data.Param.Set.Text.Get(), c.text);
        EXPECT_TRUE(driver.Data.Param.Set.Event.WaitFor(0));
        EXPECT_EQ(driver.Data.Param.Set.SaveEvent.WaitFor(0), c.saveEvent);
    }
}

TEST_F(ProtocolReplyTest, ReadRepliesFillTheirRowAndRaiseTheFaultWord)
{
    std::vector<std::pair<int, int>> flags;
    driver.OnErrFlagUpdate.Add([&](int type, int value) { flags.emplace_back(type, value); });
    // Code 0x2007, type 4, piece 0, then the value with its low byte first: 10 27 00 00 is 0x2710
    // = 10000.
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 0x10, 0x27, 0, 0}));
    EXPECT_EQ(u32->Value(), QStringLiteral("10000"));
    EXPECT_TRUE(driver.Data.Param.Get.Event.WaitFor(0));
    EXPECT_EQ(driver.Data.Param.Get.Text.Get(),
              QStringLiteral("参数编码: 0x2007, 类型:4 数据: 10 27 00 00 ; p2007 10000 True"));

    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x0C, 0x20, 4, 0, 0x05, 0, 0, 0}));
    // Exactly one call is expected: reading 0x2007 above raised nothing.
    EXPECT_EQ(flags, (std::vector<std::pair<int, int>>{{1, 5}}));

    // A text in four pieces: no event before piece 3; piece 0 empties the buffer first.
    const char* text = "V1.2.3-abcdefghi";
    // The second round would give a doubled text if the bytes of the first were still in the
    // buffer.
    for (int round = 0; round < 2; ++round)
    {
        for (int piece = 0; piece < 4; ++piece)
        {
            Bytes data{0x22, 0x20, 10, static_cast<std::uint8_t>(piece)};
            for (int i = 0; i < 4; ++i)
            {
                // The sixteen letters fill the four pieces with no terminating zero, so the text
                // has to end with the last piece.
                data.push_back(static_cast<std::uint8_t>(text[piece * 4 + i]));
            }
            driver.Data.Param.Get.Event.Reset();
            Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, data));
            // Signalling before piece 3 would let a waiting reader go with only part of the text.
            EXPECT_EQ(driver.Data.Param.Get.Event.WaitFor(0), piece == 3) << piece;
        }
        EXPECT_EQ(str->Value(), QString::fromLatin1(text));
    }

    // A refusal goes to the row's status; a code no row has still completes the exchange.
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0x04, {0x07, 0x20, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(u32->Status(), QStringLiteral("失败-无此功能码! 0x2007"));
    // A refusal changes the status and keeps the last good value.
    EXPECT_EQ(u32->Value(), QStringLiteral("10000"));
    driver.Data.Param.Get.Event.Reset();
    // Code 0x2999 has no row. The event is set all the same, so whoever waits for the reply is
    // released.
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x99, 0x29, 4, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(driver.Data.Param.Get.Event.WaitFor(0));
    EXPECT_TRUE(
        driver.Data.Param.Get.Text.Get().endsWith(QStringLiteral(" ; 数据库中未找到匹配索引")));
}

// An 8-byte value comes in two pieces: only the second completes the read, so a wait never ends
// with half the value and a bulk read counts the row once.
TEST_F(ProtocolReplyTest, AnEightByteValueIsCompleteWithItsSecondPiece)
{
    const Motor_ParameterPtr f64 = Row(0x2025, DATA_TYPE::F64, "f64");
    auto items = std::make_shared<Motor_ParameterList>();
    *items = {u32, f64};
    // The new row has to be in the table before its reply comes, or there is nothing to fill.
    driver.ParamManager().set_Items(items);
    Motor_CmdParamGet& get = driver.Data.Param.Get;
    // Prepares a bulk read by hand: AllEvent is due when Count reaches 2, one for each row.
    get.Expected.store(2);
    get.Count.store(0);
    get.AllEvent.Reset();

    const auto bits = std::bit_cast<std::uint64_t>(1234.5678);
    for (std::uint8_t piece = 0; piece < 2; ++piece)
    {
        Bytes data{0x25, 0x20, static_cast<std::uint8_t>(DATA_TYPE::F64), piece};
        for (int i = 0; i < 4; ++i)
        {
            // Takes the bytes from the lowest up, so piece 1 starts at bit 32.
            data.push_back(static_cast<std::uint8_t>(bits >> (8 * (piece * 4 + i))));
        }
        get.Event.Reset();
        Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, data));
        EXPECT_EQ(get.Event.WaitFor(0), piece == 1) << int(piece);
        // Counting both pieces would reach 2 with one row still unread.
        EXPECT_EQ(get.Count.load(), piece == 1 ? 1 : 0) << int(piece);
    }
    EXPECT_DOUBLE_EQ(f64->ValueF(), 1234.5678);
    EXPECT_FALSE(get.AllEvent.WaitFor(0));

    // The reply for the second row brings the count to 2 and the bulk read to its end.
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(get.AllEvent.WaitFor(0));
}

// The bytes of piece [in] index of [in] value, as a read reply of [in] code carries them.
Bytes PieceOf(int code, DATA_TYPE type, const Bytes& value, int index)
{
    Bytes data{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
               static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index)};
    for (int i = 0; i < 4; ++i)
    {
        // Bytes past the end are sent as zero: piece 2 of an 8-byte value starts at 8 and is all
        // zeros. That lets a test send a piece the value does not have.
        const size_t at = static_cast<size_t>(index * 4 + i);
        data.push_back(at < value.size() ? value[at] : 0);
    }
    return data;
}

Bytes F64Bytes(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Bytes out;
    for (int i = 0; i < 8; ++i)
    {
        // Shifting puts the low byte first whatever the byte order of the machine, which is the
        // order the pieces carry.
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

// A lost piece of an 8-byte value once let the next piece complete a value of the wrong bytes,
// shown and reported as read.
TEST_F(ProtocolReplyTest, AValueInPiecesIsTakenOnlyWholeAndInOrder)
{
    const Bytes f64Value = F64Bytes(1234.5678);
    const Bytes textValue{'V', '1', '.', '2', '.', '3', '-', 'a',
                          'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    struct Case
    {
        const char* name;
        DATA_TYPE type;
        std::vector<int> pieces; // in the order they arrive
        bool taken;
    };
    // Piece 0 starts a value over, and any other piece must directly follow the last one taken. So
    // {1, 0, 1} first fails and then completes, {0, 0, 1} completes with its last two, and in {0,
    // 1, 3} the gap before 3 ends the attempt.
    const Case cases[] = {
        {"8 bytes in order", DATA_TYPE::F64, {0, 1}, true},
        {"8 bytes, first piece lost", DATA_TYPE::F64, {1}, false},
        {"8 bytes, first piece lost, then read again", DATA_TYPE::F64, {1, 0, 1}, true},
        {"8 bytes, pieces swapped", DATA_TYPE::F64, {1, 0}, false},
        {"8 bytes, a piece beyond the value", DATA_TYPE::F64, {0, 2}, false},
        {"8 bytes, started over", DATA_TYPE::F64, {0, 0, 1}, true},
        {"text in order", DATA_TYPE::STR, {0, 1, 2, 3}, true},
        {"text, a middle piece lost", DATA_TYPE::STR, {0, 1, 3}, false},
        {"text, the first piece lost", DATA_TYPE::STR, {1, 2, 3}, false},
        {"text, cut off and read again", DATA_TYPE::STR, {0, 1, 0, 1, 2, 3}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool text = c.type == DATA_TYPE::STR;
        const int code = text ? 0x2023 : 0x2025;
        // The new row starts without value and status, but the driver stays the same for all
        // cases, so pieces left by one case must not help the next.
        const Motor_ParameterPtr row = Row(code, c.type, text ? "string" : "f64");
        auto items = std::make_shared<Motor_ParameterList>();
        *items = {u32, row};
        driver.ParamManager().set_Items(items);
        Motor_CmdParamGet& get = driver.Data.Param.Get;
        // With one expected row, AllEvent shows whether the value was counted.
        get.Expected.store(1);
        get.Count.store(0);
        get.AllEvent.Reset();
        get.Event.Reset();
        for (const int index : c.pieces)
        {
            Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0,
                               PieceOf(code, c.type, text ? textValue : f64Value, index)));
        }
        EXPECT_EQ(get.Event.WaitFor(0), c.taken);
        EXPECT_EQ(get.AllEvent.WaitFor(0), c.taken) << "counted once, when whole";
        if (c.taken)
        {
            if (text)
            {
                EXPECT_EQ(row->Value(), QStringLiteral("V1.2.3-abcdefghi"));
            }
            else
            {
                EXPECT_DOUBLE_EQ(row->ValueF(), 1234.5678);
            }
            // Status is optional, and a complete value may leave it unset or empty. After {1, 0,
            // 1} the message about the lost piece has to be gone.
            EXPECT_EQ(row->Status().value_or(QString()), QString());
        }
        else
        {
            EXPECT_FALSE(row->Value().has_value()) << "no part of a value is shown";
            // The loss is reported through the status alone, as neither event is set.
            EXPECT_EQ(row->Status(), QStringLiteral("失败-漏帧"));
        }
    }
}

// A refusal of an 8-byte row was once swallowed by the piece check: no event, no status text.
TEST_F(ProtocolReplyTest, ARefusalOfAnyRowSetsTheEventAndTheStatusText)
{
    const Motor_ParameterPtr f64 = Row(0x2025, DATA_TYPE::F64, "f64");
    auto items = std::make_shared<Motor_ParameterList>();
    *items = {u32, str, f64};
    driver.ParamManager().set_Items(items);
    const Bytes value(16, 0x31);
    struct Case
    {
        const char* name;
        Motor_ParameterPtr row;
        int piecesBefore; // good pieces that came before the refusal
        int s;
        QString status;
    };
    // The result sits above the low two bits of the status byte: 0x04 is 1, 0x08 is 2 and 0x1C is
    // 7. Result 1 has its own text; 2 and 7 are shown as the bare number.
    const Case cases[] = {
        {"one piece", u32, 0, 0x04, QStringLiteral("失败-无此功能码! 0x2007")},
        {"8 bytes", f64, 0, 0x04, QStringLiteral("失败-无此功能码! 0x2025")},
        {"8 bytes, after its first piece", f64, 1, 0x08, QStringLiteral("2")},
        {"text", str, 0, 0x04, QStringLiteral("失败-无此功能码! 0x2022")},
        {"text, after three pieces", str, 3, 0x1C, QStringLiteral("7")},
    };
    Motor_CmdParamGet& get = driver.Data.Param.Get;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int code = c.row->Code();
        const DATA_TYPE type = c.row->Type();
        // Differs from the expected text, so the comparison below fails if the refusal does not
        // write the status.
        c.row->set_Status(QStringLiteral("an earlier reply"));
        // Kept as an optional, so a row without a value must still have none afterwards.
        const std::optional<QString> before = c.row->Value();
        for (int i = 0; i < c.piecesBefore; ++i)
        {
            get.Event.Reset();
            Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, PieceOf(code, type, value, i)));
            EXPECT_FALSE(get.Event.WaitFor(0)) << "piece " << i;
        }
        get.Event.Reset();
        // The refusal comes in place of the next piece, so it carries the index after the good
        // ones.
        Feed(driver, Reply(CANCOM_MODE::PARAM_READ, c.s,
                           PieceOf(code, type, Bytes(16, 0), c.piecesBefore)));
        // This successful wait also consumes the signal, so the check after the loop sees only an
        // event set by the remaining pieces.
        EXPECT_TRUE(get.Event.WaitFor(0));
        EXPECT_EQ(c.row->Status(), c.status);
        EXPECT_EQ(get.Text.Get(), c.status);
        EXPECT_EQ(c.row->Value(), before);
        // The pieces before the refusal are gone: the rest of the value completes nothing.
        const int last = type == DATA_TYPE::STR ? 3 : type == DATA_TYPE::F64 ? 1 : 0;
        // Starts behind the refused piece: an 8-byte value refused at piece 0 gets piece 1, a text
        // gets pieces 1 to 3. Where the refusal took the place of the last piece, the range is
        // empty.
        for (int i = c.piecesBefore + 1; i <= last; ++i)
        {
            Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, PieceOf(code, type, value, i)));
        }
        EXPECT_FALSE(get.Event.WaitFor(0));
        EXPECT_EQ(c.row->Value(), before);
    }
}

TEST_F(ProtocolReplyTest, FeedbackCalibrationAndSdoRepliesFillTheirRecords)
{
    // Status 0x85 combines the mode in its upper bits with the fault word in the lower ones, here
    // 5, which is two fault bits. The data are 16-bit codes, high byte first, for angle, speed and
    // torque: FFFF is the top of the speed range, 50, and 0000 the bottom of the torque range,
    // -200.
    Feed(driver, Reply(CANCOM_MODE::FEEDBACK, 0x85, {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
    const Motor_CmdFeedBack& fb = driver.Data.FeedBack;
    EXPECT_EQ(fb.FaultFlag(), 5);
    EXPECT_TRUE(fb.Fault_UnderVolt());
    EXPECT_TRUE(fb.Fault_OverTemp());
    EXPECT_FALSE(fb.Fault_OverCurr());
    EXPECT_EQ(fb.DevMode(), DEV_MODE::运行);
    // Six bytes carry no temperature, and the field is then 0.
    EXPECT_EQ(fb.Temp(), 0.0);
    EXPECT_DOUBLE_EQ(fb.Velocity(), 50.0);
    EXPECT_DOUBLE_EQ(fb.Torque(), -200.0);
    // The last two bytes are tenths of a degree, high byte first: 01 2C is 300, so 30.0.
    Feed(driver, Reply(CANCOM_MODE::FEEDBACK, 0, {0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x01, 0x2C}));
    EXPECT_DOUBLE_EQ(fb.Temp(), 30.0);

    // With status 1 the first six bytes are split into halves: byte 5, BC, gives B for
    // HallHigh[5], and byte 0, 12, gives 2 for HallLow[0]. The last two bytes are the fault and
    // the warning shown in the text.
    Feed(driver,
         Reply(CANCOM_MODE::ENCODER_CAL, 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x0F, 0xA0}));
    EXPECT_EQ(driver.Data.CalInfo.Cal.Text.Get(), QStringLiteral("霍尔故障: 0x0F, 告警: 0xA0"));
    EXPECT_EQ(driver.Data.CalInfo.Cal.HallHigh[5].load(), 0xB);
    EXPECT_EQ(driver.Data.CalInfo.Cal.HallLow[0].load(), 0x2);
    // With status 0 the first four bytes are read as a float instead: 00 00 C0 3F is 1.5.
    Feed(driver, Reply(CANCOM_MODE::ENCODER_CAL, 0, {0, 0, 0xC0, 0x3F, 0, 0, 0, 0}));
    EXPECT_EQ(driver.Data.CalInfo.Cal.Text.Get(), QStringLiteral("校准偏移: 1.5000"));
    Feed(driver, Reply(CANCOM_MODE::ENCODER_CAL, 7, {0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(driver.Data.CalInfo.Cal.Text.Get(), QStringLiteral("无效状态! 0x07"));
    // Two floats, low byte first: 3FC00000 is 1.5 and 40200000 is 2.5.
    Feed(driver, Reply(CANCOM_MODE::CAL_PROGRESS, 0, {0, 0, 0xC0, 0x3F, 0, 0, 0x20, 0x40}));
    EXPECT_EQ(driver.Data.CalInfo.CalIn.Text.Get(),
              QStringLiteral("当前角度: 1.5000, 旋转角度: 2.5000"));
    // Three 16-bit numbers, low byte first. FF FF must come out as 65535, not as -1.
    Feed(driver, Reply(CANCOM_MODE::CAL_RESULT, 0, {0x10, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(driver.Data.CalInfo.CalResult.Text.Get(),
              QStringLiteral("I: 16, Ind: 32, Ind: 65535"));
    EXPECT_TRUE(driver.Data.CalInfo.CalResult.Event.WaitFor(0));

    // Index 0x7016 and sub-index 0, then the data bytes 2, 3 and 0x11 = 17, which are filed in
    // Prop while the row gets its status.
    Feed(driver, Reply(CANCOM_MODE::SDO_READ, 0, {0x16, 0x70, 0, 0, 2, 3, 0x11, 0}));
    EXPECT_EQ(driver.Data.Prop.EncLow.load(), 2);
    EXPECT_EQ(driver.Data.Prop.EncHigh.load(), 3);
    EXPECT_EQ(driver.Data.Prop.EncBits.load(), 17);
    EXPECT_EQ(enc->Status(), QStringLiteral("OK"));
    Feed(driver, Reply(CANCOM_MODE::SDO_READ, 1, {0x16, 0x70, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(enc->Invalid());
    EXPECT_EQ(enc->Status(), QStringLiteral("失败-无此参数! 0x7016, 子索引:0"));
    // The tables hold no row for 0x6040, so the outcome is read from the Set record: a text and
    // the result 1.
    Feed(driver, Reply(CANCOM_MODE::SDO_WRITE, 1, {0x40, 0x60, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(driver.Data.ParamSDO.Set.Text.Get(),
              QStringLiteral("失败-无此功能码! 0x6040, 子索引:0"));
    EXPECT_EQ(driver.Data.ParamSDO.Set.Result.load(), 1);
}

TEST_F(ProtocolReplyTest, ShortRepliesAreLoggedErrorsThatSetNoEvent)
{
    struct Case
    {
        CANCOM_MODE type;
        Bytes data;
        AutoResetEvent* event;
    };
    // Each reply is shorter than its type needs and is paired with the event a complete one would
    // set.
    Case cases[] = {
        {CANCOM_MODE::PARAM_WRITE, {7, 0x20, 4}, &driver.Data.Param.Set.Event},
        {CANCOM_MODE::PARAM_READ, {7, 0x20, 4, 0, 1}, &driver.Data.Param.Get.Event},
        {CANCOM_MODE::SDO_READ, {0x16, 0x70}, &driver.Data.ParamSDO.Get.Event},
        {CANCOM_MODE::SDO_WRITE, {0x40}, &driver.Data.ParamSDO.Set.Event},
        {CANCOM_MODE::ENCODER_CAL, {1, 2, 3}, &driver.Data.CalInfo.Cal.Event},
        {CANCOM_MODE::CAL_PROGRESS, {1}, &driver.Data.CalInfo.CalIn.Event},
        {CANCOM_MODE::CAL_RESULT, {1, 2, 3, 4, 5}, &driver.Data.CalInfo.CalResult.Event},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        c.event->Reset();
        EXPECT_EQ(Feed(driver, Reply(c.type, 0, c.data)), 0);
        EXPECT_FALSE(c.event->WaitFor(0));
        EXPECT_TRUE(Logged(QStringLiteral(" Mode:%1").arg(static_cast<int>(c.type))));
    }
    // Still link activity; a 7-byte feedback has no temperature.
    EXPECT_TRUE(driver.CommOK());
    // A value other than 0 shows that the short reply really writes the field.
    driver.Data.FeedBack.set_Temp(9.0);
    // Unlike the types above, feedback is still taken at less than full length; half a temperature
    // is read as none.
    EXPECT_EQ(Feed(driver, Reply(CANCOM_MODE::FEEDBACK, 0, {1, 2, 3, 4, 5, 6, 7})), 1);
    EXPECT_EQ(driver.Data.FeedBack.Temp(), 0.0);
    // A frame of type 20 counts as activity and files nothing.
    driver.set_CommOK(false);
    EXPECT_EQ(Feed(driver, Reply(static_cast<CANCOM_MODE>(20), 0, {1, 2, 3, 4, 5, 6, 7, 8})), 1);
    EXPECT_TRUE(driver.CommOK());
}

TEST_F(ProtocolReplyTest, RepliesFromAnotherDriveOrToAnotherHostAreNotFiled)
{
    driver.ReadParameter(1, 0x2007); // no port: nothing sent, the expectation is armed
    struct Case
    {
        const char* name;
        int dev;
        int host;
    };
    // Each case breaks one of the two conditions and keeps the other: the reply must come from the
    // drive asked and go to a host id of ours.
    const Case cases[] = {
        {"another drive", 2, 0xFD},
        {"another host", 1, 0x10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared so that the check below shows that these frames bring it back although they are
        // dropped.
        driver.set_CommOK(false);
        Feed(driver,
             Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 9, 0, 0, 0}, c.dev, c.host));
        // A status with fault bits is sent so that a reply filed by mistake would show in
        // FaultFlag.
        Feed(driver, Reply(CANCOM_MODE::FEEDBACK, 0x3F, {0, 0, 0, 0, 0, 0, 0, 0}, c.dev, c.host));
        Feed(driver,
             Reply(CANCOM_MODE::SDO_READ, 0, {0x16, 0x70, 0, 0, 9, 9, 9, 0}, c.dev, c.host));
        EXPECT_TRUE(driver.CommOK());
        EXPECT_FALSE(u32->Value().has_value());
        EXPECT_FALSE(driver.Data.Param.Get.Event.WaitFor(0));
        EXPECT_EQ(driver.Data.FeedBack.FaultFlag(), 0);
        EXPECT_EQ(driver.Data.Prop.EncLow.load(), 0);
    }
    // Each dropped reply is counted, and with detailed logging it says why.
    EXPECT_EQ(driver.RepliesDropped(), 6u);
    driver.set_LogDetail(true);
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 9, 0, 0, 0}, 2, 0xFD));
    EXPECT_TRUE(Logged(QStringLiteral("回复已丢弃, 设备ID不符: 2, 请求的设备: 1")));
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 9, 0, 0, 0}, 1, 0x10));
    EXPECT_TRUE(Logged(QStringLiteral("回复已丢弃, 主机ID不符: 0x10")));
    driver.set_LogDetail(false);
    // Two cases with three replies each gave 6; the two logged ones make 8.
    EXPECT_EQ(driver.RepliesDropped(), 8u);

    // The alternative host id is ours.
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 9, 0, 0, 0}, 1, 0xFE));
    EXPECT_EQ(u32->Value(), QStringLiteral("9"));
    // So is the host id the drive answered identification to.
    Feed(driver, Reply(CANCOM_MODE::DEVICE_ID, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 0x10));
    // The identification is addressed to host 0x10 and is accepted all the same. From then on
    // replies to that host are filed, such as the read below, whose like was dropped further up.
    EXPECT_EQ(driver.Data.DevInfo.MasterID(), 0x10);
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 11, 0, 0, 0}, 1, 0x10));
    EXPECT_EQ(u32->Value(), QStringLiteral("11"));
    // Still 8: none of the last three replies was dropped.
    EXPECT_EQ(driver.RepliesDropped(), 8u);
}

TEST_F(ProtocolReplyTest, ParameterRepliesWaitForTheirTablesExceptSdoWrites)
{
    // Stands for the time before the tables are loaded: read replies have no row to fill and
    // complete nothing.
    driver.ParamManager().set_Items(nullptr);
    driver.ParamManager().set_SDOs(nullptr);
    Feed(driver, Reply(CANCOM_MODE::PARAM_READ, 0, {0x07, 0x20, 4, 0, 9, 0, 0, 0}));
    EXPECT_FALSE(driver.Data.Param.Get.Event.WaitFor(0));
    Feed(driver, Reply(CANCOM_MODE::SDO_READ, 0, {0x16, 0x70, 0, 0, 9, 9, 9, 0}));
    EXPECT_FALSE(driver.Data.ParamSDO.Get.Event.WaitFor(0));
    // A write reply is filed in the Set record and needs no row, so it completes the exchange
    // without a table.
    Feed(driver, Reply(CANCOM_MODE::SDO_WRITE, 0, {0x40, 0x60, 0, 0, 0x0F, 0, 0, 0}));
    EXPECT_TRUE(driver.Data.ParamSDO.Set.Event.WaitFor(0));
    EXPECT_EQ(driver.Data.ParamSDO.Set.Text.Get(),
              QStringLiteral("参数索引: 0x6040, 子索引:0 数据: 0F 00 00 00"));
}

} // namespace
