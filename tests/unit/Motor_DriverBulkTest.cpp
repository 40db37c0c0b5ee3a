/*
 * Checks two sides of the motor driver: whether a set value counts as verified against what the
 * drive returned, and which frames its operations put on the link. The verification cases need
 * only a row. The request tests run an operation, wait until the peer has recorded the expected
 * frames, pause briefly so that surplus frames show up too, and then compare payload bytes, order
 * and pacing. Bulk reads are expected to fail for lack of answers while their requests are still
 * checked. Rows are shared pointers, so a test can change one after handing the table to the
 * driver.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "SilentPeerTest.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"

// The link operations against a pseudo-terminal peer that answers nothing: what they send, in
// which order and how far apart, and what they leave out. The value verification is tested on
// rows directly.

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSdoRead = static_cast<int>(CANCOM_MODE::SDO_READ);
constexpr int kSdoWrite = static_cast<int>(CANCOM_MODE::SDO_WRITE);
constexpr int kParamRead = static_cast<int>(CANCOM_MODE::PARAM_READ);
constexpr int kParamWrite = static_cast<int>(CANCOM_MODE::PARAM_WRITE);
constexpr int kReset = static_cast<int>(CANCOM_MODE::RESET);

// Builds a table row with just what a request or a conversion needs; marks, properties and set
// values are added by each test. The name comes from the code in hexadecimal: 0x2000 gives p2000.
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

// Freezes the list but not the rows: the snapshot holds the same shared pointers as the caller's
// vector, so a later set_IsRead on a row is seen by the driver.
Motor_ParameterSnapshot Snapshot(Motor_ParameterList rows)
{
    return std::make_shared<const Motor_ParameterList>(std::move(rows));
}

// Low byte first: {0x05, 0x70} gives 0x7005. The caller makes sure that at + 1 lies inside the
// data.
int LE16(const Bytes& data, size_t at)
{
    return data[at] | (data[at + 1] << 8);
}

// Gives the four bytes of the single-precision pattern, lowest first, whatever the byte order of
// the machine: 1.5f is 0x3FC00000 and becomes 00 00 C0 3F.
Bytes Float32(float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// ---- Verification of a written value ----

struct VerifyCase
{
    const char* name;
    DATA_TYPE type;
    const char* dataType;
    const char* valFmt; // nullptr: none
    Bytes readBack;     // what the drive returned
    const char* valSet;
    bool verified;
};

class VerifyTest : public ::testing::TestWithParam<VerifyCase>
{};

// Update takes the returned bytes as the row's current value, set_ValSet stores the text that was
// to be written, and SetValueVerified judges the two. No link is involved, so a row alone is
// enough.
TEST_P(VerifyTest, ComparesTheSetValueAsTheRowsTypeCarriesIt)
{
    const VerifyCase& c = GetParam();
    const Motor_ParameterPtr row = Row(0x2000, c.type, c.dataType);
    if (c.valFmt != nullptr)
    {
        row->set_ValFmt(QString::fromLatin1(c.valFmt));
    }
    ASSERT_TRUE(row->Update(QByteArray(reinterpret_cast<const char*>(c.readBack.data()),
                                       static_cast<qsizetype>(c.readBack.size()))));
    row->set_ValSet(QString::fromUtf8(c.valSet));
    EXPECT_EQ(Motor_Driver::SetValueVerified(*row), c.verified) << c.name;
}

// Numbers are compared in the row's own type: 0.1 is no exact single, so the set text has to be
// rounded to single precision before it can equal the returned value, and 0xFFFF in an s16 row is
// -1, the same as the bytes FF FF. {0x11, 0x00} is 17 and differs from 16. Text rows compare as
// text: 1.50 and 1.5 differ there though they are equal numbers, and the closing zero byte is not
// part of abc. A set text that does not parse as the type is not verified.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerifyTest,
    ::testing::Values(
        VerifyCase{"trailing zero of a float", DATA_TYPE::F32, "f32", nullptr, Float32(1.5f),
                   "1.50", true},
        VerifyCase{"float that single precision rounds", DATA_TYPE::F32, "f32", nullptr,
                   Float32(0.1f), "0.1", true},
        // The display format cuts the value text to two decimals; the number is still compared.
        VerifyCase{"float shown shorter than it was set", DATA_TYPE::F32, "f32", "0.00",
                   Float32(1.234f), "1.234", true},
        VerifyCase{"float the drive changed", DATA_TYPE::F32, "f32", nullptr, Float32(1.25f), "1.5",
                   false},
        VerifyCase{"float in exponent form", DATA_TYPE::F32, "f32", nullptr, Float32(1500.0f),
                   "1.5e3", true},
        // Hexadecimal set values once never verified (the text did not read as a number).
        VerifyCase{
            "hexadecimal set value", DATA_TYPE::U16, "u16", nullptr, {0x10, 0x00}, "0x10", true},
        VerifyCase{"hexadecimal bit pattern of a signed value",
                   DATA_TYPE::S16,
                   "s16",
                   nullptr,
                   {0xFF, 0xFF},
                   "0xFFFF",
                   true},
        VerifyCase{
            "integer the drive clamped", DATA_TYPE::U16, "u16", nullptr, {0x11, 0x00}, "16", false},
        VerifyCase{"negative integer",
                   DATA_TYPE::S32,
                   "s32",
                   nullptr,
                   {0xFB, 0xFF, 0xFF, 0xFF},
                   "-5",
                   true},
        VerifyCase{
            "integer with blanks and sign", DATA_TYPE::U8, "u8", nullptr, {0x07}, " +7 ", true},
        // Two texts that are no numbers once always verified, whatever the drive sent back.
        VerifyCase{
            "text the drive kept", DATA_TYPE::STR, "str", nullptr, {'a', 'b', 'c', 0}, "abc", true},
        VerifyCase{"text the drive did not take",
                   DATA_TYPE::STR,
                   "str",
                   nullptr,
                   {'a', 'b', 'd', 0},
                   "abc",
                   false},
        VerifyCase{"numeric text row compared as text",
                   DATA_TYPE::STR,
                   "str",
                   nullptr,
                   {'1', '.', '5', '0'},
                   "1.5",
                   false},
        VerifyCase{"set text that is no number of the type",
                   DATA_TYPE::U16,
                   "u16",
                   nullptr,
                   {0x05, 0x00},
                   "five",
                   false}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) {
        // Test names may hold only letters, digits and underscores, so the index is used; the
        // descriptive name, which has blanks, is printed on failure instead.
        return "Case" + std::to_string(info.index);
    });

// ---- Requests against a silent peer ----

class LinkRequestTest : public SilentPeerTest
{
protected:
    // Picks the recorded frames of one type in their order of arrival, which lets a test ignore
    // traffic of other types.
    std::vector<ScriptedPeer::Frame> FramesOf(int type) const
    {
        std::vector<ScriptedPeer::Frame> out;
        for (const ScriptedPeer::Frame& f : peer.Frames())
        {
            if (f.type == type)
            {
                out.push_back(f);
            }
        }
        return out;
    }

    // Waits until the peer holds [in] count frames of [in] type and returns them.
    std::vector<ScriptedPeer::Frame> Await(int type, size_t count)
    {
        // The result is not needed: after a time-out the caller gets the frames that did come, and
        // its own check of the count reports the shortfall.
        WaitUntil([&] { return FramesOf(type).size() >= count; });
        std::this_thread::sleep_for(20ms); // nothing further may follow
        return FramesOf(type);
    }

    // Milliseconds from [in] start to the arrival of the last frame at the peer. A paced read
    // queues its last row only once the gaps of the rows before it have passed since it began,
    // which was after start: so this is at least the sum of those gaps, however busy the
    // machine (load makes it longer, never shorter).
    double MsToLastFrame(Steady::time_point start) const
    {
        // Needs at least one recorded frame, so callers assert the count first.
        return std::chrono::duration<double, std::milli>(peer.Frames().back().at - start).count();
    }
};

TEST_F(LinkRequestTest, MotorOperationsWriteTheirObjectsWithTheirBytes)
{
    struct SdoWrite
    {
        int index;
        // May be shorter than the four value bytes on the wire; the rest is expected to be zero,
        // so {3, 0} is compared as {3, 0, 0, 0}.
        Bytes data;
    };
    struct Case
    {
        const char* name;
        std::function<void()> operation;
        std::vector<SdoWrite> writes;
    };
    // The jog value follows from (1 + 50) / 100 * 65535 = 33422.85, cut to 33422 = 0x828E. Jog
    // writes the run mode's object 0x7005 as well, but starts its value with 7. The motor
    // parameters go out in another order than the arguments: the second argument, 7, comes first
    // as 0x7017, and the first, 3, follows as 0x7024.
    const Case cases[] = {
        {"run mode",
         [&] { driver.SDO_SetRunMode(TRYRUN_MODE::速度模式); },
         {{0x7005, {2, 0, 0, 0}}}},
        // The code of +1 rad/s over [-50, 50] in 16 bits is 0x828E, sent high byte first.
        {"jog on", [&] { driver.SDO_JOG(true, 1.0f); }, {{0x7005, {7, 1, 0x82, 0x8E}}}},
        {"jog off ignores the speed",
         [&] { driver.SDO_JOG(false, 30.0f); },
         {{0x7005, {7, 0, 0, 0}}}},
        {"position", [&] { driver.SDO_SetPosition(1.5); }, {{0x7013, Float32(1.5f)}}},
        {"velocity", [&] { driver.SDO_SetVelocity(-2.0); }, {{0x700A, Float32(-2.0f)}}},
        {"current",
         [&] { driver.SDO_SetCurrent(0.5, 0.25); },
         {{0x7006, Float32(0.5f)}, {0x7007, Float32(0.25f)}}},
        {"open loop",
         [&] { driver.SDO_SetOpenLoop(3.0, 4.0); },
         {{0x7008, Float32(3.0f)}, {0x7009, Float32(4.0f)}}},
        {"protection current", [&] { driver.SDO_SetProtect(12.5); }, {{0x701E, Float32(12.5f)}}},
        {"encoder", [&] { driver.SDO_SetEncoder(2, 3, 17); }, {{0x7016, {2, 3, 17, 0}}}},
        {"motor parameters in their order, the model as LE16",
         [&] { driver.SDO_SetMotorParam(3, 7, 10.5, 101, 0.5, 0.2, 0.1); },
         {{0x7017, Float32(7.0f)},
          {0x7024, {3, 0}},
          {0x7018, Float32(10.5f)},
          {0x7019, Float32(101.0f)},
          {0x7020, Float32(0.5f)},
          {0x7021, Float32(0.2f)},
          {0x7022, Float32(0.1f)}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        peer.ClearFrames();
        c.operation();
        const std::vector<ScriptedPeer::Frame> frames = Await(kSdoWrite, c.writes.size());
        ASSERT_EQ(frames.size(), c.writes.size());
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const Bytes& d = frames[i].data;
            ASSERT_EQ(d.size(), 8u);
            EXPECT_EQ(frames[i].dev, 0x7F);
            // Payload layout: object index in bytes 0 and 1, sub-index in 2 and 3, both low byte
            // first, value in 4 to 7.
            EXPECT_EQ(LE16(d, 0), c.writes[i].index);
            EXPECT_EQ(LE16(d, 2), 0);
            Bytes value(c.writes[i].data);
            value.resize(4, 0);
            EXPECT_EQ(Bytes(d.begin() + 4, d.end()), value) << "write " << i;
        }
    }
}

// The call fails for lack of answers, yet the requests are expected in full: one unanswered read
// does not stop the ones after it. 0x7024 comes last here, unlike in the write, where it is
// second.
TEST_F(LinkRequestTest, MotorReadAsksTheSevenObjectsAndFailsWithoutAnswers)
{
    EXPECT_FALSE(driver.SDO_GetMotorParam());
    const std::vector<ScriptedPeer::Frame> frames = Await(kSdoRead, 7);
    std::vector<int> indexes;
    for (const ScriptedPeer::Frame& f : frames)
    {
        indexes.push_back(LE16(f.data, 0));
    }
    EXPECT_EQ(indexes, (std::vector<int>{0x7017, 0x7018, 0x7019, 0x7020, 0x7021, 0x7022, 0x7024}));
}

TEST_F(LinkRequestTest, ServoBulkReadSendsTheNamedRowsPacedAndTimesOutWithoutReplies)
{
    Motor_ParameterList rows;
    for (int i = 0; i < 20; ++i)
    {
        // Every second row a text, whose value comes in four replies.
        rows.push_back(i % 2 == 1 ? Row(0x3000 + i, DATA_TYPE::STR, "str")
                                  : Row(0x3000 + i, DATA_TYPE::F32, "f32"));
        rows.back()->set_IsRead(false);
    }
    driver.ParamManager().set_Items(Snapshot(rows));

    // Nothing marked for reading: nothing sent.
    EXPECT_FALSE(driver.ReadAllParamValue(false, 2.0));
    // Gives a wrongly sent frame time to arrive; an immediate look could miss it.
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(FramesOf(kParamRead).empty());

    // The rows are shared with the table already handed over, so marking them here is enough;
    // set_Items is not called again.
    rows[3]->set_IsRead(true);
    rows[7]->set_IsRead(true);
    EXPECT_FALSE(driver.ReadAllParamValue(false, 2.0));
    std::vector<ScriptedPeer::Frame> frames = Await(kParamRead, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(LE16(frames[0].data, 0), 0x3003);
    EXPECT_EQ(LE16(frames[1].data, 0), 0x3007);

    peer.ClearFrames();
    const Steady::time_point start = Steady::now();
    // With true the marks are ignored: twenty rows are read although only two are marked.
    EXPECT_FALSE(driver.ReadAllParamValue(true, 2.0));
    // The single wait of a silent drive lasts at least its 500 ms beyond the gaps.
    EXPECT_GE(Steady::now() - start, 500ms);
    frames = Await(kParamRead, rows.size());
    ASSERT_EQ(frames.size(), rows.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(LE16(frames[i].data, 0), 0x3000 + static_cast<int>(i));
    }
    // 19 gaps before the last row, 2 ms each and 2 ms longer after each of the nine text rows
    // among them: 56 ms (38 ms without the longer gaps).
    EXPECT_GE(MsToLastFrame(start), 56.0);
    // Counts rows, not replies: twenty, although a text row's value comes in four replies.
    EXPECT_EQ(driver.Data.Param.Get.Expected.load(), 20);
}

TEST_F(LinkRequestTest, SdoBulkReadLeavesOutWriteOnlyAndUnlessAllInvalidRows)
{
    // One row for each case: plain, write-only, invalid, and one with sub-index 1 to show that the
    // sub-index reaches the request.
    Motor_ParameterList rows{Row(0x7005, DATA_TYPE::U8, "u8"), Row(0x7006, DATA_TYPE::F32, "f32"),
                             Row(0x7007, DATA_TYPE::F32, "f32"),
                             Row(0x7008, DATA_TYPE::F32, "f32", 1)};
    rows[1]->set_IsWriteOnly(true);
    rows[2]->set_Invalid(true);
    driver.ParamManager().set_SDOs(Snapshot(rows));
    std::vector<std::pair<bool, bool>> updates;
    driver.OnParamUpdate.Add([&](bool svr, bool sdo) { updates.emplace_back(svr, sdo); });

    EXPECT_FALSE(driver.ReadAllSdoValue(false, 2.0));
    std::vector<ScriptedPeer::Frame> frames = Await(kSdoRead, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(LE16(frames[0].data, 0), 0x7005);
    EXPECT_EQ(LE16(frames[1].data, 0), 0x7008);
    EXPECT_EQ(LE16(frames[1].data, 2), 1);

    peer.ClearFrames();
    const Steady::time_point start = Steady::now();
    // With true the invalid row 0x7007 is read too, while the write-only 0x7006 still stays out.
    EXPECT_FALSE(driver.ReadAllSdoValue(true, 2.0));
    frames = Await(kSdoRead, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(LE16(frames[1].data, 0), 0x7007);
    // The fixed 5 ms gap whatever the caller asked for: two gaps before the last row.
    EXPECT_GE(MsToLastFrame(start), 10.0);
    // One event for each of the two reads, with both flags false after a read without answers.
    EXPECT_EQ(updates, (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));

    // No SDO table: nothing to read, no event.
    driver.ParamManager().set_SDOs(Snapshot({}));
    EXPECT_FALSE(driver.ReadAllSdoValue(true, 2.0));
    EXPECT_EQ(updates.size(), 2u);
}

// Separates two outcomes: without a table the result is not Ok, while a table with no row to write
// gives Ok with a count of 0.
TEST_F(LinkRequestTest, WriteAllWithNothingToWriteSendsNothingAndSavesNothing)
{
    EXPECT_FALSE(driver.WriteAllParamValue(true, 0).Ok) << "no servo table";
    EXPECT_FALSE(driver.WriteAllSdoValue(true, 0).Ok) << "no SDO table";

    Motor_ParameterList servo{Row(0x2000, DATA_TYPE::U16, "u16"),
                              Row(0x2001, DATA_TYPE::U16, "u16"),
                              Row(0x2002, DATA_TYPE::U16, "u16")};
    servo[0]->set_Prop(QStringLiteral("设定"));
    servo[0]->set_ValSet(QString()); // empty set value
    servo[1]->set_Prop(QStringLiteral("只读"));
    servo[1]->set_ValSet(QStringLiteral("5"));  // not a "设定" row
    servo[2]->set_Prop(QStringLiteral("设定")); // no set value at all
    driver.ParamManager().set_Items(Snapshot(servo));
    Motor_ParameterList sdo{Row(0x7005, DATA_TYPE::U8, "u8")};
    sdo[0]->set_Invalid(true);
    sdo[0]->set_ValSet(QStringLiteral("1"));
    driver.ParamManager().set_SDOs(Snapshot(sdo));

    const Motor_Driver::WriteAllResult servoResult = driver.WriteAllParamValue(true, 0);
    const Motor_Driver::WriteAllResult sdoResult = driver.WriteAllSdoValue(true, 0);
    EXPECT_TRUE(servoResult.Ok);
    EXPECT_EQ(servoResult.Count, 0);
    EXPECT_TRUE(sdoResult.Ok);
    EXPECT_EQ(sdoResult.Count, 0);
    std::this_thread::sleep_for(50ms);
    // The save command is itself a parameter write, so this also proves that no save was sent.
    EXPECT_TRUE(FramesOf(kParamWrite).empty());
    EXPECT_TRUE(FramesOf(kSdoWrite).empty());
}

TEST_F(LinkRequestTest, WriteAllAgainstASilentDriveFailsEveryRowAndStillSaves)
{
    Motor_ParameterList servo{Row(0x2000, DATA_TYPE::U16, "u16"),
                              Row(0x2001, DATA_TYPE::F32, "f32")};
    for (const Motor_ParameterPtr& row : servo)
    {
        row->set_Prop(QStringLiteral("设定"));
        row->set_ValSet(QStringLiteral("3"));
    }
    driver.ParamManager().set_Items(Snapshot(servo));

    const Motor_Driver::WriteAllResult result = driver.WriteAllParamValue(true, 0);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Count, 2);
    EXPECT_EQ(result.Succeeded, 0);
    const std::vector<ScriptedPeer::Frame> writes = Await(kParamWrite, 3);
    // Two row writes and then the save; the failures before it do not hold it back.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].aux, static_cast<int>(PARAM_OPER::SAVE_ALL));
    // The save names no row: index and sub-index are zero.
    EXPECT_EQ(Bytes(writes[2].data.begin(), writes[2].data.begin() + 4), (Bytes{0, 0, 0, 0}));
    // No read-back of a write the drive never acknowledged; the set values stay.
    EXPECT_TRUE(FramesOf(kParamRead).empty());
    for (const Motor_ParameterPtr& row : servo)
    {
        EXPECT_EQ(row->SetColor(), Motor_Parameter::kColorFailed);
        EXPECT_EQ(row->ValSet(), QStringLiteral("3"));
    }
}

TEST_F(LinkRequestTest, EmergencyStopOvertakesTheFastStream)
{
    // One position per millisecond, so the 3000 queued positions would take about three seconds
    // and the stop falls well inside the curve.
    driver.FastPeriodMs.store(1);
    constexpr int kCurve = 3000; // three seconds of positions
    for (int i = 0; i < kCurve; ++i)
    {
        driver.SDO_SetPositionFast(i * 0.001);
    }
    driver.FastMode.store(true);
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(kSdoWrite).size() >= 20; }));

    driver.EmergencyStop();
    EXPECT_FALSE(driver.FastMode.load());
    EXPECT_EQ(driver.FastQueueCount(), 0);
    const std::vector<ScriptedPeer::Frame> resets = Await(kReset, 5);
    ASSERT_EQ(resets.size(), 5u);
    for (const ScriptedPeer::Frame& reset : resets)
    {
        // The first data byte tells the two uses of a reset apart: 0 here, 1 in the fault reset
        // test below.
        EXPECT_EQ(reset.data[0], 0) << "a stop, not a fault reset";
    }
    // The rest of the curve was dropped: no position after the first reset.
    const std::vector<ScriptedPeer::Frame> all = peer.Frames();
    bool stopped = false;
    int positions = 0;
    for (const ScriptedPeer::Frame& f : all)
    {
        // Stays true from the first reset on, so the check below covers the whole remainder of the
        // recording.
        stopped = stopped || f.type == kReset;
        if (f.type == kSdoWrite)
        {
            ++positions;
            EXPECT_FALSE(stopped) << "a position was sent after the stop";
        }
    }
    // Excludes the case in which the whole curve went out before the stop, where the order check
    // would pass by itself.
    EXPECT_LT(positions, kCurve);
}

TEST_F(LinkRequestTest, EmergencyStopGoesAheadOfQueuedRequests)
{
    // The send thread is held on a fast stream while ordinary requests pile up behind it.
    for (int i = 0; i < 2000; ++i)
    {
        driver.SDO_SetPositionFast(0.0);
    }
    driver.FastMode.store(true);
    ASSERT_TRUE(WaitUntil([&] { return !FramesOf(kSdoWrite).empty(); }));
    const Motor_ParameterPtr row = Row(0x3000, DATA_TYPE::F32, "f32");
    for (int i = 0; i < 20; ++i)
    {
        driver.ReadParameter(row, false);
    }
    driver.EmergencyStop();
    const std::vector<ScriptedPeer::Frame> resets = Await(kReset, 5);
    ASSERT_EQ(resets.size(), 5u);
    // The stop drops the fast stream but not the ordinary requests: the twenty reads still arrive
    // after it.
    const std::vector<ScriptedPeer::Frame> reads = Await(kParamRead, 20);
    ASSERT_EQ(reads.size(), 20u);
    // By the order of arrival, not by time stamps: frames read in one go share theirs.
    const std::vector<ScriptedPeer::Frame> all = peer.Frames();
    // Gives the position of the first frame of a type in the recording, or the recording's size if
    // there is none; the counts asserted above make sure that both types occur.
    const auto first = [&](int type) {
        return std::find_if(all.begin(), all.end(),
                            [type](const ScriptedPeer::Frame& f) { return f.type == type; }) -
               all.begin();
    };
    EXPECT_LT(first(kReset), first(kParamRead));
}

TEST_F(LinkRequestTest, FaultResetReadsTheStatusWordsBetweenItsTwoResetsUnlessTracing)
{
    const Motor_ParameterPtr warn = Row(0x3010, DATA_TYPE::U32, "u32");
    const Motor_ParameterPtr fault = Row(0x3011, DATA_TYPE::U32, "u32");
    driver.Data.MotorStatus.WarnRow.Set(warn);
    driver.Data.MotorStatus.FaultRow.Set(fault);

    driver.ResetHandle();
    // Waits on the total rather than on one type, because the order across the types is what is
    // checked.
    WaitUntil([&] { return peer.Frames().size() >= 4; });
    std::this_thread::sleep_for(20ms);
    std::vector<ScriptedPeer::Frame> frames = peer.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, kReset);
    EXPECT_EQ(frames[0].data[0], 1);
    EXPECT_EQ(frames[1].type, kParamRead);
    EXPECT_EQ(LE16(frames[1].data, 0), 0x3010);
    EXPECT_EQ(LE16(frames[2].data, 0), 0x3011);
    EXPECT_EQ(frames[3].type, kReset);
    EXPECT_EQ(frames[3].data[0], 1);

    peer.ClearFrames();
    // While tracing, the two status reads are left out and the two resets follow each other
    // directly.
    driver.set_IsTrace(true);
    driver.ResetHandle();
    WaitUntil([&] { return peer.Frames().size() >= 2; });
    std::this_thread::sleep_for(20ms);
    frames = peer.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, kReset);
    EXPECT_EQ(frames[1].type, kReset);
    driver.set_IsTrace(false);
}

TEST_F(LinkRequestTest, RunDataReadsItsRowsOrWalksTheCodesUpward)
{
    driver.Data.MotorStatus.MechPosRow.Set(Row(0x3016, DATA_TYPE::F32, "f32"));
    driver.Data.MotorStatus.MechVelRow.Set(Row(0x3017, DATA_TYPE::F32, "f32"));
    EXPECT_TRUE(driver.ReadRunData(false));
    std::vector<ScriptedPeer::Frame> frames = Await(kParamRead, 2);
    ASSERT_EQ(frames.size(), 2u) << "the empty spare slot sends nothing";
    EXPECT_EQ(LE16(frames[0].data, 0), 0x3016);
    EXPECT_EQ(LE16(frames[1].data, 0), 0x3017);

    peer.ClearFrames();
    EXPECT_FALSE(driver.ReadRunData(true)) << "an empty servo table reads nothing";
    driver.ParamManager().set_Items(
        Snapshot({Row(0x2000, DATA_TYPE::U8, "u8"), Row(0x3003, DATA_TYPE::U8, "u8")}));
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(driver.ReadRunData(true));
    }
    frames = Await(kParamRead, 5);
    std::vector<int> codes;
    for (const ScriptedPeer::Frame& f : frames)
    {
        codes.push_back(LE16(f.data, 0));
    }
    // The walk starts at 0x3001, returns to 0x3000 after 0x3002 and goes on; codes without a row
    // in the table are requested too, and the table's 0x3003 is not among them.
    EXPECT_EQ(codes, (std::vector<int>{0x3001, 0x3002, 0x3000, 0x3001, 0x3002}));
}

} // namespace
