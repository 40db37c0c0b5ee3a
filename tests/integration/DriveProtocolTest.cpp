/*
 * Sends requests to an in-memory drive and checks the frames, the parameter values and the motor
 * state that result. The protocol tests build a SimMotor with its own freshly loaded table and
 * pass requests to Ask, which looks up the handler, runs it on the motor and parses the replies;
 * Write and Read sit on top of Ask and handle values cut into four-byte pieces. Handlers change
 * the motor in place, so a request sees what earlier ones left behind and the order of cases
 * matters. Motion depends on the times handed to Advance, so no test sleeps. The table tests skip
 * the handlers and use SimParamTable directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/ExFunc.h"
#include "device/engine/Motor_CanFrame.h"
#include "drive/DriveReplies.h"
#include "drive/DriveSim.h"
#include "drive/SimParamTable.h"
#include "drive/SimTrace.h"
#include "records/Motor_Parameter.h"

// The simulated drive's parameter table and its answers to each request type, called directly
// (no pseudo-terminal): what a drive sends back, decoded as the engine decodes it.

namespace {

using Bytes = std::vector<std::uint8_t>;
using drivesim::ParamResult;
using drivesim::SimAccess;
using drivesim::SimMotor;
using drivesim::SimParam;
using drivesim::SimParamTable;

// Host id the requests carry by default; Read expects it back in the replies it checks.
constexpr int kHost = 0xFD;

// A failed load is recorded as a test failure with the loader's message, and the caller then goes
// on with an empty table. ASSERT_TRUE cannot be used here because it returns without a value.
SimParamTable ShippedTable()
{
    std::string error;
    std::optional<SimParamTable> table = SimParamTable::Load(drivesim::DefaultParamSource(), error);
    EXPECT_TRUE(table.has_value()) << error;
    return table.value_or(SimParamTable());
}

// The table is loaded anew on each call, so writes to one motor's parameters do not show in
// another's. Uid follows from the device id, which the device-id test relies on when it rebuilds
// the id's bytes.
SimMotor MotorWithTable(int deviceId = 1)
{
    SimMotor motor;
    motor.DeviceId = deviceId;
    motor.Uid = drivesim::DefaultUid(deviceId);
    motor.Params = ShippedTable();
    return motor;
}

// The frames drive [in,out] motor answers to one request, decoded in the receiving form.
std::vector<Motor_CanFrame> Ask(SimMotor& motor, CANCOM_MODE type, int aux, const Bytes& data,
                                int host = kHost)
{
    // The check is made twice on purpose: EXPECT_NE only records the failure, and the return below
    // keeps the null handler from being called.
    const drivesim::RequestHandler handler = drivesim::FindHandler(type);
    EXPECT_NE(handler, nullptr) << static_cast<int>(type);
    if (handler == nullptr)
    {
        return {};
    }
    // The device id is copied before the handler runs, so a request that renames the motor is
    // still addressed to the old id. What aux means depends on the request: the operation for a
    // parameter write, the torque's high byte for motion control, the new id for SET_DEVICE_ID.
    const drivesim::Request request{motor.DeviceId, host, aux, type, data};
    std::vector<Motor_CanFrame> frames;
    for (const drivesim::Reply& reply : handler(motor, request))
    {
        Motor_CanFrame frame;
        EXPECT_TRUE(frame.Parse(reply));
        frames.push_back(frame);
    }
    return frames;
}

// Lays out one parameter frame: code low byte first, type, piece number, then up to four value
// bytes. Code 0x2001 with piece 0 and the byte 7 gives 01 20, the type, 00, 07 00 00 00. The
// resize to 8 pads a short piece with zeros and would cut off anything past four value bytes.
Bytes Piece(int code, DATA_TYPE type, int piece, const Bytes& bytes)
{
    Bytes data{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
               static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(piece)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    data.resize(8, 0);
    return data;
}

// Writes [in] value in 4-byte pieces as the engine does; the status byte of every reply.
std::vector<int> Write(SimMotor& motor, int code, DATA_TYPE type, const Bytes& value,
                       PARAM_OPER oper = PARAM_OPER::MODIFY)
{
    std::vector<int> statuses;
    // Nine bytes go out as pieces 0, 1 and 2 with 4, 4 and 1 bytes. An empty value sends nothing
    // and gives no status, so operations without a value still pass four zero bytes.
    for (std::size_t at = 0, piece = 0; at < value.size(); at += 4, ++piece)
    {
        const Bytes part(value.begin() + static_cast<std::ptrdiff_t>(at),
                         value.begin() +
                             static_cast<std::ptrdiff_t>(std::min(at + 4, value.size())));
        for (const Motor_CanFrame& reply :
             Ask(motor, CANCOM_MODE::PARAM_WRITE, static_cast<int>(oper),
                 Piece(code, type, static_cast<int>(piece), part)))
        {
            EXPECT_EQ(reply.Type, static_cast<int>(CANCOM_MODE::PARAM_WRITE));
            statuses.push_back(reply.Aux);
        }
    }
    return statuses;
}

// Reads [in] code; the value bytes of the pieces, and [out] status of the last reply.
Bytes Read(SimMotor& motor, int code, int& status, int& pieces)
{
    const std::vector<Motor_CanFrame> replies =
        Ask(motor, CANCOM_MODE::PARAM_READ, 0, Piece(code, DATA_TYPE::U8, 0, {}));
    Bytes value;
    pieces = static_cast<int>(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i)
    {
        const Motor_CanFrame& reply = replies[i];
        EXPECT_EQ(reply.Type, static_cast<int>(CANCOM_MODE::PARAM_READ));
        EXPECT_EQ(reply.DevID, motor.DeviceId);
        EXPECT_EQ(reply.HostID, kHost);
        EXPECT_EQ(reply.Data[0] | reply.Data[1] << 8, code);
        // Pieces have to arrive in order, numbered from 0, because the value is joined simply by
        // appending.
        EXPECT_EQ(reply.Data[3], i);
        // Whole four-byte blocks are kept, padding included, so a one-byte parameter reads as four
        // bytes and the caller trims it to the size it expects.
        value.insert(value.end(), reply.Data.begin() + 4, reply.Data.end());
        status = reply.Aux;
    }
    return value;
}

// Converts text with ExFunc::MakeData, so the byte count follows the named type: u64 gives the
// eight bytes that fill two pieces.
Bytes Make(const char* type, const char* text)
{
    return ExFunc::MakeData(type, std::string_view(text)).value();
}

// Packs a reply status: the operation in the low two bits, the result above them. A result
// numbered 6 with operation 1 gives 6 * 4 + 1 = 25. Success with MODIFY is 0, which is why some
// checks compare with plain 0.
constexpr int Status(ParamResult result, PARAM_OPER oper = PARAM_OPER::MODIFY)
{
    return static_cast<int>(result) << 2 | static_cast<int>(oper);
}

TEST(SimParamTableTest, TheShippedDefinitionsGiveTypedValuesPermissionsAndRanges)
{
    const SimParamTable table = ShippedTable();
    // The counts are exact, so adding or removing a row in the shipped definitions means changing
    // them here too.
    EXPECT_EQ(table.ServoParams().size(), 41u);
    EXPECT_EQ(table.SdoParams().size(), 32u);
    // The encoder configuration the encoder page reads: 01 03 11 00.
    const SimParam* encoder = table.FindSdo(0x7016, 0);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(encoder->Value.begin(), encoder->Value.begin() + 4),
              (std::vector<std::uint8_t>{0x01, 0x03, 0x11, 0x00}));
    const SimParam* poles = table.FindServo(0x2001);
    ASSERT_NE(poles, nullptr);
    EXPECT_EQ(poles->Name, "PolePairs");
    EXPECT_EQ(poles->Type, DATA_TYPE::U8);
    EXPECT_EQ(poles->Access, SimAccess::ReadWrite);
    EXPECT_EQ(poles->Value, Bytes{14});
    EXPECT_EQ(poles->Minimum, 1.0);
    EXPECT_EQ(poles->Maximum, 50.0);
    EXPECT_EQ(table.FindServo(0x3000)->Access, SimAccess::ReadOnly);
    EXPECT_EQ(table.FindServo(0x2019)->Access, SimAccess::WriteOnly);
    EXPECT_EQ(table.FindServo(0x2019)->Value, Bytes{0}); // empty current value: zero
    // Number() gives a double; the cast back to float compares at the precision of the stored f32.
    EXPECT_FLOAT_EQ(static_cast<float>(table.FindServo(0x2002)->Number()), 6.5f);
    EXPECT_TRUE(table.FindServo(0x1001)->IsText());
    EXPECT_EQ(table.FindServo(0x3008)->Value.size(), 8u);
    EXPECT_EQ(table.FindServo(0x1234), nullptr);
    const SimParam* type = table.FindSdo(0x1000, 0);
    ASSERT_NE(type, nullptr);
    // Values are held low byte first: these four bytes read as 0x00020192.
    EXPECT_EQ(type->Value, (Bytes{0x92, 0x01, 0x02, 0x00}));
    // The subindex is part of the key: 0x1018 has a subindex 4, but asking for 5 gives null rather
    // than a neighbouring entry.
    EXPECT_NE(table.FindSdo(0x1018, 4), nullptr);
    EXPECT_EQ(table.FindSdo(0x1018, 5), nullptr);
    EXPECT_EQ(table.FindSdo(0x6060, 0)->Value, Bytes{8});

    // The database file the build makes holds the same table.
    std::string error;
    const std::optional<SimParamTable> fromDb =
        SimParamTable::Load(VANTRIQ_SHIPPED_DATABASE, error);
    ASSERT_TRUE(fromDb) << error;
    ASSERT_EQ(fromDb->ServoParams().size(), table.ServoParams().size());
    // Rows are compared position by position, which works because both tables list the servo
    // parameters in code order. Only the values are compared here.
    for (std::size_t i = 0; i < table.ServoParams().size(); ++i)
    {
        EXPECT_EQ(fromDb->ServoParams()[i].Value, table.ServoParams()[i].Value) << i;
    }
}

TEST(SimParamTableTest, DefinitionsThatDoNotReadAreErrorsNotEmptyTables)
{
    // Both tables are created up front, so a case that adds a row fails because of that row and
    // not because a table is missing.
    const char* kTables = R"(
        CREATE TABLE "T_SdoParam" ("Index", "SubIndex", "Name", "Type", "Prop", "Unit", "Curr",
                                   "Max", "Min");
        CREATE TABLE "T_ServoParam" ("Code", "Name", "Type", "Prop", "Unit", "Curr", "Max", "Min");
    )";
    struct Case
    {
        const char* name;
        std::string sql;
    };
    // The Prop words are 读写 for read-write and 只读 for read-only. A code splits into a group, its
    // top four bits, and an index, the lower twelve: 0x2001 is index 1 of group 2, and 0x1040 is
    // index 64 of group 1, which is past what that group takes. For numbers, group 2 holds the
    // writable ones and group 3 the read-only ones.
    const Case cases[] = {
        {"no tables", "SELECT 1;"},
        {"not SQL", "this is not SQL"},
        {"an unknown type",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('0x2001', 'a', 'q7', '读写',
                                   '', '0', '1', '0');)"},
        {"a code that is no number",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('zz', 'a', 'u8', '读写',
                                   '', '0', '1', '0');)"},
        {"a value that does not fit its type",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('0x2001', 'a', 'u8', '读写',
                                   '', '300', '1', '0');)"},
        // A code is the parameter's upload word: its group says what the parameter is.
        {"a read-only number among the writable ones",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('0x2001', 'a', 'u8', '只读',
                                   '', '0', '1', '0');)"},
        {"a writable number among the read-only ones",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('0x3001', 'a', 'u8', '读写',
                                   '', '0', '1', '0');)"},
        {"a text among the numbers",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('0x3001', 'a', 'string',
                                   '只读', '', '', '0', '0');)"},
        {"a writable text at word 0",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('0x0000', 'a', 'string',
                                   '读写', '', '', '0', '0');)"},
        {"an index beyond its group",
         std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES ('0x1040', 'a', 'string',
                                   '只读', '', '', '0', '0');)"},
        {"a code used twice", std::string(kTables) + R"(INSERT INTO "T_ServoParam" VALUES
                                   ('0x2001', 'a', 'u8', '读写', '', '0', '1', '0'),
                                   ('0x2001', 'b', 'u8', '读写', '', '0', '1', '0');)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(SimParamTable::FromSql(c.sql, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_FALSE(SimParamTable::Load("/nonexistent/params.sql", error));
    // The message has to name the path that could not be loaded, so that a wrong setting can be
    // found from the error alone.
    EXPECT_NE(error.find("/nonexistent/params.sql"), std::string::npos);

    drivesim::Options options;
    options.ParamSource = "/nonexistent/params.db";
    drivesim::DriveSim sim(options);
    // The same failure seen through the whole simulator: Start returns an empty result, and the
    // cause is left in LastError.
    EXPECT_TRUE(sim.Start().empty());
    EXPECT_NE(sim.LastError().find("parameter table"), std::string::npos);
}

TEST(SimParamTableTest, TablesAreFoundAsTheToolsLoaderFindsThem)
{
    // The last table whose name contains the pattern, ASCII case ignored; columns by name, in
    // any order, missing ones empty. The servo parameters come in code order.
    const char* kSql = R"(
        CREATE TABLE "A_ServoParam" ("Code", "Name", "Type");
        INSERT INTO "A_ServoParam" VALUES ('0x2000', 'first', 'u8');
        CREATE TABLE "z_servoparam_v2" ("Name", "Type", "Code", "Prop", "Curr");
        INSERT INTO "z_servoparam_v2" VALUES ('late', 'f32', '0x3001', '只读', '2.5'),
                                             ('early', 'u16', '0x3000', '只读', '7');
        CREATE TABLE "My""SdoParam" ("Index", "SubIndex", "Name", "Type", "Curr");
        INSERT INTO "My""SdoParam" VALUES ('0x6040', '0', 'Controlword', 'u16', '6');
    )";
    std::string error;
    const std::optional<SimParamTable> table = SimParamTable::FromSql(kSql, error);
    ASSERT_TRUE(table) << error;
    ASSERT_EQ(table->ServoParams().size(), 2u);
    EXPECT_EQ(table->ServoParams()[0].Name, "early");
    EXPECT_EQ(table->ServoParams()[0].Code, 0x3000);
    EXPECT_EQ(table->ServoParams()[0].Number(), 7.0);
    EXPECT_EQ(table->ServoParams()[1].Name, "late");
    EXPECT_EQ(table->ServoParams()[1].Access, SimAccess::ReadOnly);
    EXPECT_EQ(table->FindServo(0x2000), nullptr) << "the earlier table is not read";
    ASSERT_NE(table->FindSdo(0x6040, 0), nullptr);
    EXPECT_EQ(table->FindSdo(0x6040, 0)->Number(), 6.0);
}

TEST(SimParamTableTest, TheShippedCodesAreUploadWordsWithoutGaps)
{
    // Every group counts its indices from 0 without a gap (the upload counts them in order),
    // and group 0 stays empty (its first word, 0, names no row in the tool's table).
    const SimParamTable table = ShippedTable();
    // The next index expected in each group, selected by the top four bits of the code.
    std::array<int, 4> next{};
    for (const SimParam& param : table.ServoParams())
    {
        SCOPED_TRACE(param.Name);
        const int group = param.Code >> 12;
        EXPECT_EQ(group, drivesim::UploadGroupOf(param));
        EXPECT_NE(group, 0);
        // Compares first and then counts up. After 0x2000 the counter for group 2 is 1, so 0x2001
        // must follow. This needs the rows in code order, and after one gap the rest of that group
        // fails as well.
        EXPECT_EQ(param.Code & 0x0FFF, next[static_cast<std::size_t>(group)]++);
    }
    // The trace streams parameters of the table, in their own types.
    for (const int code : drivesim::SimTrace::SignalCodes())
    {
        SCOPED_TRACE(code);
        const SimParam* param = table.FindServo(code);
        ASSERT_NE(param, nullptr);
        // The types must agree as well as the codes, since a signal streamed in another type than
        // the table gives would be decoded wrongly.
        EXPECT_EQ(param->Type, drivesim::SimTrace::SignalType(code));
    }
    // The names the engine wires, each once.
    for (const char* name : {"WarnSta", "FaultSta", "MechPos", "MechVelF", "ElecOffset", "Traj_Vel",
                             "Traj_Acc", "AppCodeName"})
    {
        EXPECT_NE(table.FindServoByName(name), nullptr) << name;
    }
}

TEST(SimParamTableTest, WriteChecksPermissionRangeAndSize)
{
    SimParamTable table = ShippedTable();
    struct Case
    {
        int code;
        Bytes value;
        ParamResult result;
    };
    const float nan = std::nanf("");
    // Gives a float's IEEE bits low byte first. Shifting the integer, rather than copying memory,
    // makes the order independent of the host's own byte order.
    const auto f32 = [](float v) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        return Bytes{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    };
    // The cases share one table, so a successful write stays for the next ones: 0x2001 holds 50
    // when 51 and 0 are refused. The value {5, 0} is in range but is two bytes for a one-byte
    // type, so its size is what fails. NaN is false in every ordered comparison, so a check
    // written only as below minimum or above maximum would let it through.
    const Case cases[] = {
        {0x2001, {50}, ParamResult::Success},
        {0x2001, {51}, ParamResult::OutOfRange},
        {0x2001, {0}, ParamResult::OutOfRange},
        {0x2001, {5, 0}, ParamResult::WrongPiece},
        {0x3000, f32(1.0f), ParamResult::NotWritable},
        {0x2002, f32(40.0f), ParamResult::Success},
        {0x2002, f32(40.5f), ParamResult::OutOfRange},
        {0x2002, f32(nan), ParamResult::OutOfRange},
        {0x201A, {0x00, 0x80}, ParamResult::Success}, // -32768, the minimum
        {0x1002, Bytes(16, 'x'), ParamResult::NotWritable},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        SimParam* param = table.FindServo(c.code);
        ASSERT_NE(param, nullptr);
        // Taken anew for each case, because earlier cases may have changed the parameter; a
        // refused write must leave exactly these bytes.
        const Bytes before = param->Value;
        EXPECT_EQ(SimParamTable::Write(*param, c.value), c.result);
        EXPECT_EQ(param->Value, c.result == ParamResult::Success ? c.value : before);
    }
    // A text up to 16 bytes, stored up to its first zero byte; the defaults come back.
    SimParam* name = table.FindSdo(0x1008, 0);
    // SetValue puts a value straight into the parameter. It has no permission check, unlike Write,
    // and so can also fill read-only entries such as the run time.
    ASSERT_TRUE(SimParamTable::SetValue(*name, Bytes{'a', 'b', 0, 'c'}));
    EXPECT_EQ(name->Text(), "ab");
    EXPECT_FALSE(SimParamTable::SetValue(*name, Bytes(17, 'x')));
    // Covers both kinds of parameters: 0x2001 goes from the 50 written above back to 14, and the
    // SDO text becomes empty again.
    table.RestoreDefaults();
    EXPECT_EQ(table.FindServo(0x2001)->Value, Bytes{14});
    EXPECT_EQ(table.FindSdo(0x1008, 0)->Text(), "");
}

TEST(DriveProtocolTest, WritesInPiecesReadBackAsTheyWereWritten)
{
    SimMotor motor = MotorWithTable();
    struct Case
    {
        int code;
        DATA_TYPE type;
        Bytes value;
        int pieces; // of the read reply
    };
    const Case cases[] = {
        {0x2001, DATA_TYPE::U8, Make("u8", "7"), 1},
        {0x2002, DATA_TYPE::F32, Make("f32", "12.25"), 1},
        {0x201A, DATA_TYPE::S16, Make("s16", "-5"), 1},
        {0x2005, DATA_TYPE::U32, Make("u32", "100000"), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Write(motor, c.code, c.type, c.value), std::vector<int>{0});
        // -1 is no status that a drive sends here, so a read that gets no reply cannot pass for a
        // success.
        int status = -1;
        int pieces = 0;
        Bytes read = Read(motor, c.code, status, pieces);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(pieces, c.pieces);
        // Drops the padding: the u8 value 7 comes back as 07 00 00 00 and is cut to one byte
        // before comparing.
        read.resize(c.value.size());
        EXPECT_EQ(read, c.value);
    }
    // 64-bit values travel in two pieces; the read-only ones are put on the drive directly.
    SimParam* runTime = motor.Params.FindServo(0x3008);
    ASSERT_TRUE(SimParamTable::SetValue(*runTime, Make("u64", "0x0102030405060708")));
    int status = -1;
    int pieces = 0;
    EXPECT_EQ(Read(motor, 0x3008, status, pieces), Make("u64", "0x0102030405060708"));
    EXPECT_EQ(pieces, 2);

    // A text is written in as many pieces as it needs and read back in four, zero-padded.
    SimParam* serial = motor.Params.FindServo(0x1002);
    // Opens a read-only text for writing on this motor's own table, so that a value of more than
    // one piece can go through the normal write path.
    serial->Access = SimAccess::ReadWrite;
    // Nine characters make pieces of 4, 4 and 1, so three replies with status 0.
    EXPECT_EQ(Write(motor, 0x1002, DATA_TYPE::STR, Make("string", "SN-0042-X")),
              (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(serial->Text(), "SN-0042-X");
    Bytes text = Read(motor, 0x1002, status, pieces);
    // The reply's length comes from the 16 bytes a text can hold, not from the text stored.
    EXPECT_EQ(pieces, 4);
    Bytes expected = Make("string", "SN-0042-X");
    expected.resize(16, 0);
    EXPECT_EQ(text, expected);
    // A shorter text later replaces the whole of it.
    Write(motor, 0x1002, DATA_TYPE::STR, Make("string", "AB"));
    EXPECT_EQ(serial->Text(), "AB");
}

TEST(DriveProtocolTest, TheMotorMovesOnAndItsParametersReportIt)
{
    SimMotor motor = MotorWithTable();
    motor.WarnWord = 0x2;
    motor.FaultWord = 0x10;
    // Looks the parameter up by name at each call, so the value is the one the latest Advance
    // reported.
    const auto number = [&motor](const char* name) {
        return motor.Params.FindServoByName(name)->Number();
    };
    const std::chrono::steady_clock::time_point t0{};
    // The first call sets the starting time. Later calls move the motor by the time since the call
    // before: 2 rad/s for 0.5 s gives 1 rad.
    motor.Advance(t0);
    motor.Mode = DEV_MODE::运行;
    motor.Velocity = 2.0f;
    motor.Advance(t0 + std::chrono::milliseconds(500));
    EXPECT_FLOAT_EQ(motor.Position, 1.0f) << "the position follows the velocity while running";
    EXPECT_FLOAT_EQ(static_cast<float>(number("MechPos")), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(number("MechVelF")), 2.0f);
    // Stopped, the motor stays where it is.
    Ask(motor, CANCOM_MODE::RESET, 0, Bytes(8, 0));
    motor.Advance(t0 + std::chrono::milliseconds(1500));
    EXPECT_FLOAT_EQ(static_cast<float>(number("MechPos")), 1.0f);
    EXPECT_EQ(number("MechVelF"), 0.0);

    // The bus voltage and the temperatures wander a little, and differ from one time to the
    // next; the status words read as set, also after a fault-clearing reset.
    std::vector<double> volts;
    // Samples at 2, 8, 14 and 20 seconds; the first and last voltages are compared below.
    for (int s = 2; s <= 20; s += 6)
    {
        motor.Advance(t0 + std::chrono::seconds(s));
        volts.push_back(number("VBus"));
        EXPECT_NEAR(number("VBus"), 48.0, 0.5);
        EXPECT_NEAR(number("MotorTemp"), motor.TempC, 0.5);
        // Both temperatures wander together, so their difference stays at 5 while each one moves.
        // The small tolerance is for float rounding.
        EXPECT_NEAR(number("DriverTemp") - number("MotorTemp"), 5.0, 1e-3);
    }
    EXPECT_NE(volts.front(), volts.back());
    // A first byte of 1 makes this the fault-clearing reset. WarnWord and FaultWord (0x10, read as
    // 16) must survive it, because they are set from outside the protocol.
    Ask(motor, CANCOM_MODE::RESET, 0, Bytes{1, 0, 0, 0, 0, 0, 0, 0});
    motor.Advance(t0 + std::chrono::seconds(21));
    EXPECT_EQ(number("WarnSta"), 2.0);
    EXPECT_EQ(number("FaultSta"), 16.0);
    // Run time counts all the time since the first Advance, not only the half second in which the
    // motor was running.
    EXPECT_EQ(number("RunTime"), 21.0);
}

TEST(DriveProtocolTest, RefusedWritesCarryTheirResultCodeAndChangeNothing)
{
    SimMotor motor = MotorWithTable();
    struct Case
    {
        const char* name;
        int code;
        DATA_TYPE type;
        Bytes value;
        std::vector<int> statuses;
        Bytes polePairs; // the value of 0x2001 afterwards
    };
    // All cases use the same motor. The last one stores 20 before its second piece is refused, so
    // it has to stay last for the others to find 14.
    const Case cases[] = {
        {"unknown code", 0x2999, DATA_TYPE::U8, {1}, {Status(ParamResult::NoSuchCode)}, {14}},
        {"read-only",
         0x3003,
         DATA_TYPE::F32,
         Make("f32", "1"),
         {Status(ParamResult::NotWritable)},
         {14}},
        {"another type", 0x2001, DATA_TYPE::U16, {1, 0}, {Status(ParamResult::TypeMismatch)}, {14}},
        {"out of range", 0x2001, DATA_TYPE::U8, {99}, {Status(ParamResult::OutOfRange)}, {14}},
        // The first piece holds the whole value; the second is one too many.
        {"a piece too many",
         0x2001,
         DATA_TYPE::U8,
         {20, 0, 0, 0, 5},
         {Status(ParamResult::Success), Status(ParamResult::WrongPiece)},
         {20}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(motor, c.code, c.type, c.value), c.statuses);
        EXPECT_EQ(motor.Params.FindServo(0x2001)->Value, c.polePairs);
    }
    // A second piece without its first is a missing piece.
    const std::vector<Motor_CanFrame> lone =
        Ask(motor, CANCOM_MODE::PARAM_WRITE, 0, Piece(0x3008, DATA_TYPE::U64, 1, {1, 2, 3, 4}));
    ASSERT_EQ(lone.size(), 1u);
    motor.Params.FindServo(0x3008)->Access = SimAccess::ReadWrite;
    const std::vector<Motor_CanFrame> missing =
        Ask(motor, CANCOM_MODE::PARAM_WRITE, 0, Piece(0x3008, DATA_TYPE::U64, 1, {1, 2, 3, 4}));
    EXPECT_EQ(missing.at(0).Aux, Status(ParamResult::MissingPiece));

    // A drive that refuses writes says so, for writes and for "save all" alike.
    motor.RefuseWrites = true;
    EXPECT_EQ(Write(motor, 0x2001, DATA_TYPE::U8, {3}),
              std::vector<int>{Status(ParamResult::NotNow)});
    // Saving addresses no parameter: the code is 0 and the operation travels in the aux field. The
    // zero bytes are there only so that Write sends a frame.
    EXPECT_EQ(Write(motor, 0, DATA_TYPE::U8, {0, 0, 0, 0}, PARAM_OPER::SAVE_ALL),
              std::vector<int>{Status(ParamResult::CannotSaveNow, PARAM_OPER::SAVE_ALL)});
    // A refused save must not be counted.
    EXPECT_EQ(motor.Params.SaveCount(), 0);
    motor.RefuseWrites = false;
    EXPECT_EQ(Write(motor, 0, DATA_TYPE::U8, {0, 0, 0, 0}, PARAM_OPER::SAVE_ALL),
              std::vector<int>{Status(ParamResult::Success, PARAM_OPER::SAVE_ALL)});
    EXPECT_EQ(motor.Params.SaveCount(), 1);

    // Restore puts the defaults back.
    Write(motor, 0x2001, DATA_TYPE::U8, {3});
    // 0x2001 was 20 when the save above succeeded and is 3 now, yet it returns to 14: restoring
    // goes back to the table's definitions, not to the last saved values.
    EXPECT_EQ(Write(motor, 0, DATA_TYPE::U8, {0, 0, 0, 0}, PARAM_OPER::RESTORE),
              std::vector<int>{Status(ParamResult::Success, PARAM_OPER::RESTORE)});
    EXPECT_EQ(motor.Params.FindServo(0x2001)->Value, Bytes{14});

    // A read of an unknown code is one refusal.
    int status = -1;
    int pieces = 0;
    // Read also checks that the refusal repeats the requested code and has piece number 0, so a
    // refusal is laid out like any other reply.
    Read(motor, 0x2999, status, pieces);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(status, Status(ParamResult::NoSuchCode));
}

TEST(DriveProtocolTest, SdoObjectsAnswerReadsAndWritesWithTheirResult)
{
    SimMotor motor = MotorWithTable();
    struct Case
    {
        const char* name;
        CANCOM_MODE type;
        Bytes data;
        int status;
        Bytes value; // reply bytes 4-7
    };
    // Bytes 0 and 1 are the index, low byte first, and byte 2 is the subindex: 18 10 09 is 0x1018,
    // subindex 9. The status is the bare result here, not shifted as for parameter writes. The
    // object at 0x6040 is two bytes wide, so the trailing 9, 9 are ignored and come back as zeros.
    // The out-of-range write of 11 is answered with the 8 still in force.
    const Case cases[] = {
        {"read", CANCOM_MODE::SDO_READ, {0x00, 0x10, 0, 0}, 0, {0x92, 0x01, 0x02, 0x00}},
        {"read of an unknown object", CANCOM_MODE::SDO_READ, {0x18, 0x10, 9, 0}, 1, {0, 0, 0, 0}},
        {"write", CANCOM_MODE::SDO_WRITE, {0x40, 0x60, 0, 0, 0x0F, 0, 9, 9}, 0, {0x0F, 0, 0, 0}},
        {"write of a read-only object",
         CANCOM_MODE::SDO_WRITE,
         {0x41, 0x60, 0, 0, 1, 0},
         2,
         {0, 0, 0, 0}},
        {"write out of range", CANCOM_MODE::SDO_WRITE, {0x60, 0x60, 0, 0, 11}, 6, {8, 0, 0, 0}},
        {"write of an unknown object",
         CANCOM_MODE::SDO_WRITE,
         {0xFF, 0x70, 0, 0, 1},
         1,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes data = c.data;
        data.resize(8, 0);
        const std::vector<Motor_CanFrame> replies = Ask(motor, c.type, 0, data);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].Type, static_cast<int>(c.type));
        EXPECT_EQ(replies[0].Aux, c.status);
        // The first four bytes come back unchanged, on refusals too, so the answer can be matched
        // to its request.
        EXPECT_EQ(Bytes(replies[0].Data.begin(), replies[0].Data.begin() + 4),
                  Bytes(data.begin(), data.begin() + 4));
        EXPECT_EQ(Bytes(replies[0].Data.begin() + 4, replies[0].Data.end()), c.value);
    }
    EXPECT_EQ(motor.Params.FindSdo(0x6040, 0)->Value, (Bytes{0x0F, 0}));
}

// The run-mode objects: each mode's set value moves the running motor as that mode does, a jog
// turns it until its jog-off, and the mode reads back as written.
TEST(DriveProtocolTest, RunModeObjectsMoveTheMotorAsTheirModeSays)
{
    // Builds an SDO frame for subindex 0. With an empty value the same frame serves as a read
    // request.
    const auto sdoWrite = [](int index, Bytes value) {
        Bytes data{static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), 0, 0};
        data.insert(data.end(), value.begin(), value.end());
        data.resize(8, 0);
        return data;
    };
    const auto f32 = [](float v) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        return Bytes{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    };
    struct Case
    {
        const char* name;
        std::uint8_t mode;
        int index; // the set value's object, 0 for none
        float value;
        float expectedVelocity; // after one second of running
        float expectedPosition;
    };
    // Running lasts one second, so in the speed-driven modes the distance equals the speed.
    // Position mode covers 3 rad in 0.3 s and then rests, but only 10 of the 30 rad to the far
    // target. A set speed of 80 is accepted with status 0 and limited to 50, unlike a table write,
    // which is refused when out of range. Current mode gives 2 rad/s per unit, so 1.5 becomes 3;
    // open loop gives 1 per unit.
    const Case cases[] = {
        // Traj_Vel of the shipped table is 10 rad/s: 3 rad is reached within the second.
        {"position mode reaches its target and stops there", 1, 0x7013, 3.0f, 0.0f, 3.0f},
        {"position mode on its way to a far target", 1, 0x7013, -30.0f, -10.0f, -10.0f},
        {"velocity mode turns at the set speed", 2, 0x700A, 4.0f, 4.0f, 4.0f},
        {"velocity mode stops at the range's end", 2, 0x700A, 80.0f, 50.0f, 50.0f},
        {"current mode turns in proportion to Iq", 3, 0x7006, 1.5f, 3.0f, 3.0f},
        {"open loop turns in proportion to vq", 8, 0x7008, 2.0f, 2.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimMotor motor = MotorWithTable();
        const std::chrono::steady_clock::time_point t0{};
        motor.Advance(t0);
        std::vector<Motor_CanFrame> replies =
            Ask(motor, CANCOM_MODE::SDO_WRITE, 0, sdoWrite(0x7005, {c.mode, 0, 0, 0}));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].Aux, 0);
        replies = Ask(motor, CANCOM_MODE::SDO_WRITE, 0, sdoWrite(c.index, f32(c.value)));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].Aux, 0);
        // Set, not yet running: nothing moves.
        motor.Advance(t0 + std::chrono::milliseconds(500));
        EXPECT_EQ(motor.Position, 0.0f);
        Ask(motor, CANCOM_MODE::RUN, 0, Bytes(8, 0));
        motor.Advance(t0 + std::chrono::milliseconds(1500));
        EXPECT_NEAR(motor.Velocity, c.expectedVelocity, 1e-4);
        EXPECT_NEAR(motor.Position, c.expectedPosition, 1e-4);
        replies = Ask(motor, CANCOM_MODE::SDO_READ, 0, sdoWrite(0x7005, {}));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(Bytes(replies[0].Data.begin() + 4, replies[0].Data.end()),
                  (Bytes{c.mode, 0, 0, 0}));
    }

    // A jog turns the stopped motor at its speed (+1 rad/s: code 0x828E) until the jog-off;
    // it leaves the run mode as it was.
    SimMotor motor = MotorWithTable();
    const std::chrono::steady_clock::time_point t0{};
    motor.Advance(t0);
    // The bytes are the jog's mode 7, then 1 for on, then the speed code with its high byte first,
    // the reverse of the order used for indexes and floats. The code only approximates 1 rad/s,
    // hence the 0.01 tolerance after two seconds.
    Ask(motor, CANCOM_MODE::SDO_WRITE, 0, sdoWrite(0x7005, {7, 1, 0x82, 0x8E}));
    EXPECT_EQ(motor.Mode, DEV_MODE::运行);
    motor.Advance(t0 + std::chrono::seconds(2));
    EXPECT_NEAR(motor.Position, 2.0f, 0.01f);
    // A zero second byte ends the jog. The motor stops where it is and returns to the stopped
    // mode, and the 7 is not kept as its run mode.
    Ask(motor, CANCOM_MODE::SDO_WRITE, 0, sdoWrite(0x7005, {7, 0, 0, 0}));
    motor.Advance(t0 + std::chrono::seconds(3));
    EXPECT_NEAR(motor.Position, 2.0f, 0.01f);
    EXPECT_EQ(motor.Velocity, 0.0f);
    EXPECT_EQ(motor.Mode, DEV_MODE::停止);
    EXPECT_EQ(motor.RunMode, 0);
}

TEST(DriveProtocolTest, ControlMovesTheMotorOnlyWhileItRuns)
{
    SimMotor motor = MotorWithTable();
    // Angle 0x9FFF, speed 0x7FFF, torque code 0x8FFF (bits 8-23), Kp and Kd 0.
    const Bytes data{0x9F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0};
    // The torque code takes the place of the host id: 0x8F in aux is its high byte and 0xFF in the
    // host field its low byte. The request therefore names no host, and the feedback goes to the
    // fixed engine id. A stopped motor still answers, but does not take the command.
    std::vector<Motor_CanFrame> replies = Ask(motor, CANCOM_MODE::MOTION_CTRL, 0x8F, data, 0xFF);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Type, static_cast<int>(CANCOM_MODE::FEEDBACK));
    EXPECT_EQ(replies[0].HostID, drivesim::kEngineHostId);
    EXPECT_EQ(motor.Position, 0.0f);

    Ask(motor, CANCOM_MODE::RUN, 0, Bytes(8, 0));
    replies = Ask(motor, CANCOM_MODE::MOTION_CTRL, 0x8F, data, 0xFF);
    // No Advance is needed, as the command takes effect at once. 0x9FFF is about 62.5 percent of
    // the 16-bit range, so about 3.125 in -12.5 to 12.5, and 0x8FFF is about 25 in -200 to 200.
    // The speed code 0x7FFF lies just below the middle, so the speed is compared with a tolerance.
    EXPECT_FLOAT_EQ(motor.Position, Motor_Parameter::UIntToFloat(0x9FFF, -12.5f, 12.5f, 16));
    EXPECT_NEAR(motor.Velocity, 0.0f, 1e-3f);
    EXPECT_FLOAT_EQ(motor.Torque, Motor_Parameter::UIntToFloat(0x8FFF, -200.0f, 200.0f, 16));
    ASSERT_EQ(replies.size(), 1u);
    // Feedback sends its values high byte first, position at byte 0 and torque at byte 4. Only the
    // high bytes are compared. The motor's mode sits in bits 6 and 7 of the aux field.
    EXPECT_EQ(replies[0].Data[0], 0x9F);
    EXPECT_EQ(replies[0].Data[4], 0x8F);
    EXPECT_EQ((replies[0].Aux >> 6) & 3, static_cast<int>(DEV_MODE::运行));
}

TEST(DriveProtocolTest, CalibrationZeroAndDeviceIdAnswerAsADrive)
{
    SimMotor motor = MotorWithTable(5);
    motor.FaultFlags = 0x21;
    // The calibration value is sent as a float in bytes 4 to 7, low byte first; the final frame
    // returns it as the whole number 12 in its first byte.
    const auto bits = std::bit_cast<std::uint32_t>(12.0f);
    const Bytes cal{0,
                    0,
                    0,
                    0,
                    static_cast<std::uint8_t>(bits),
                    static_cast<std::uint8_t>(bits >> 8),
                    static_cast<std::uint8_t>(bits >> 16),
                    static_cast<std::uint8_t>(bits >> 24)};
    const std::vector<Motor_CanFrame> steps = Ask(motor, CANCOM_MODE::ENCODER_CAL, 0, cal);
    std::vector<std::pair<int, int>> kinds; // type, status
    for (const Motor_CanFrame& f : steps)
    {
        kinds.emplace_back(f.Type, f.Aux);
        EXPECT_EQ(f.Data.size(), 8u);
    }
    // The order is part of the check: four progress frames of type 15 with status 0 to 3, two of
    // type 5, then the closing frame of type 16.
    const std::vector<std::pair<int, int>> expected{{15, 0}, {15, 1}, {15, 2}, {15, 3},
                                                    {5, 1},  {5, 0},  {16, 0}};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(steps.back().Data[0], 12);
    // Calibration clears bit 5 (0x20) and leaves bit 0, so 0x21 becomes 0x01 and an unrelated
    // fault stays visible.
    EXPECT_EQ(motor.FaultFlags, 0x01);
    EXPECT_EQ(motor.Calibrations, 1);

    // Moved away from zero first, so that the reset of the position can be seen.
    motor.Position = 3.0f;
    Ask(motor, CANCOM_MODE::SET_ZERO, 0, Bytes{1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(motor.Position, 0.0f);
    EXPECT_EQ(motor.ZeroSets, 1);

    // The new id is taken only with the drive's own unique id.
    Bytes uid(8);
    for (std::size_t i = 0; i < 8; ++i)
    {
        // The unique id plus one, low byte first: a well-formed id that belongs to another drive.
        // The request must be ignored without any reply.
        uid[i] = static_cast<std::uint8_t>((motor.Uid + 1) >> (8 * i));
    }
    EXPECT_TRUE(Ask(motor, CANCOM_MODE::SET_DEVICE_ID, 9, uid).empty());
    EXPECT_EQ(motor.DeviceId, 5);
    for (std::size_t i = 0; i < 8; ++i)
    {
        uid[i] = static_cast<std::uint8_t>(motor.Uid >> (8 * i));
    }
    // The unique id is right this time, but 0 is not accepted as a device id and is likewise met
    // with silence.
    EXPECT_TRUE(Ask(motor, CANCOM_MODE::SET_DEVICE_ID, 0, uid).empty());
    const std::vector<Motor_CanFrame> named = Ask(motor, CANCOM_MODE::SET_DEVICE_ID, 9, uid);
    EXPECT_EQ(motor.DeviceId, 9);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].Type, static_cast<int>(CANCOM_MODE::DEVICE_ID));
    // The answer already comes from the new id, although the request was addressed to 5, so a
    // caller has to listen for 9.
    EXPECT_EQ(named[0].DevID, 9);
    EXPECT_EQ(Bytes(named[0].Data.begin(), named[0].Data.end()), uid);
}

} // namespace
