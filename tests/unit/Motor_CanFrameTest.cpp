/*
 * Checks how CAN frames are built, decoded, split by direction and cut out of a serial read,
 * mostly against literal byte strings. The tables hold hex text that FromHex turns into bytes, and
 * each table is walked by one test that names the failing row with SCOPED_TRACE. A serial frame is
 * 41 54, four bytes with the 29-bit identifier shifted left by three, a length byte, the payload,
 * then 0D 0A. The shared frames are built by Combine itself, so the literal tables anchor the
 * tests that use them. The log tests change application-wide state and put it back after each
 * test.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/App.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_CanFrame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// "41 54 0D" -> {0x41, 0x54, 0x0D}; blanks are ignored.
Bytes FromHex(std::string_view text)
{
    Bytes bytes;
    // high holds the first digit of a pair, and -1 means that none is pending. A digit left over
    // at the end is dropped, so the text needs an even number of digits.
    int high = -1;
    for (const char c : text)
    {
        if (c == ' ')
        {
            continue;
        }
        // Clearing bit 0x20 folds lower case onto upper case: 'a' (0x61) becomes 'A' (0x41) and
        // gives 10. Only hex digits may reach this line, as other characters are not detected.
        const int nibble = (c >= '0' && c <= '9') ? c - '0' : (c & ~0x20) - 'A' + 10;
        if (high < 0)
        {
            high = nibble;
        }
        else
        {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Builds a frame that is expected to be valid. A refusal by Combine is recorded as a test failure
// and yields an empty buffer, so the caller goes on without touching an empty optional.
Bytes Frame(int dev, int host, CANCOM_MODE type, int aux, const Bytes& data)
{
    const auto frame = Motor_CanFrame::Combine(dev, host, type, aux, data);
    EXPECT_TRUE(frame.has_value());
    return frame.value_or(Bytes{});
}

// A 17-byte request and a 9-byte one (no data) for the stream tests.
const Bytes kFrameA =
    Frame(1, 0xFD, CANCOM_MODE::PARAM_WRITE, 0, FromHex("11 22 33 44 55 66 77 88"));
// Device and host are given in reverse, as in a reply: the two low identifier bytes are 02 FD,
// which a receiving frame reads as device 2 and host 0xFD. Six data bytes make 15 bytes in all.
const Bytes kFrameB = Frame(0xFD, 2, CANCOM_MODE::FEEDBACK, 0x80, FromHex("01 02 03 04 05 06"));
const Bytes kFrameEmpty = Frame(7, 0xFD, CANCOM_MODE::RESET, 0, {});

// ---------------------------------------------------------------------------------------------
// Building

TEST(Motor_CanFrameTest, MakeIdPutsTheThirdArgumentInTheTopByte)
{
    EXPECT_EQ(Motor_CanFrame::MakeID(1, 2, 3, 4), 0x03040201u);
    // Each argument is taken as its low byte.
    EXPECT_EQ(Motor_CanFrame::MakeID(0x101, -1, 0x208, 0x3FD), 0x08FDFF01u);
}

struct CombineCase
{
    const char* name;
    int dev;
    int host;
    int type;
    int aux;
    const char* data;
    const char* serial;
};

// ParamWrite traced: type 8, aux 0, host FD and device 01 form 0x0800FD01; shifted left by three
// it is 0x4007E808, and with 4 in the low bits it goes out as 40 07 E8 0C. OtaData carries 41 54
// and 0D 0A as payload to show that such bytes are sent unescaped, so a receiver has to go by the
// length byte.
const CombineCase kCombineCases[] = {
    {"ParamWrite", 1, 0xFD, 8, 0, "01 02 03 04 05 06 07 08",
     "41 54 40 07 E8 0C 08 01 02 03 04 05 06 07 08 0D 0A"},
    {"IdentifyFromHostFE", 127, 0xFE, 0, 0, "00 00 00 00 00 00 00 00",
     "41 54 00 07 F3 FC 08 00 00 00 00 00 00 00 00 0D 0A"},
    {"SweepId1", 1, 0xFD, 0, 0, "", "41 54 00 07 E8 0C 00 0D 0A"},
    {"ParamRead", 5, 0xFD, 9, 0, "12 70", "41 54 48 07 E8 2C 02 12 70 0D 0A"},
    {"AutoUploadWithAux", 3, 0xFD, 10, 0x02, "AA", "41 54 50 17 E8 1C 01 AA 0D 0A"},
    {"OtaData", 0x22, 0xFD, 13, 0x12, "41 54 0D 0A", "41 54 68 97 E9 14 04 41 54 0D 0A 0D 0A"},
    {"ParamInfoAllBytesHigh", 127, 0xFF, 19, 0xAB, "FF", "41 54 9D 5F FB FC 01 FF 0D 0A"},
    {"FeedbackReply", 0xFD, 1, 2, 2, "", "41 54 10 10 0F EC 00 0D 0A"},
    {"Type31", 1, 0xFD, 31, 0, "", "41 54 F8 07 E8 0C 00 0D 0A"},
    // The identifier has 29 bits: a type above 31 loses its top bits.
    {"Type32LosesItsTopBit", 1, 0xFD, 32, 0, "", "41 54 00 07 E8 0C 00 0D 0A"},
};

TEST(Motor_CanFrameTest, CombineGivesTheExactSerialBytes)
{
    for (const CombineCase& c : kCombineCases)
    {
        SCOPED_TRACE(c.name);
        const auto frame = Motor_CanFrame::Combine(c.dev, c.host, static_cast<CANCOM_MODE>(c.type),
                                                   c.aux, FromHex(c.data));
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(*frame, FromHex(c.serial));
    }
}

TEST(Motor_CanFrameTest, CombineRefusesMoreThanEightDataBytes)
{
    const Bytes nine(9, 0x55);
    EXPECT_FALSE(Motor_CanFrame::Combine(1, 0xFD, CANCOM_MODE::PARAM_WRITE, 0, nine).has_value());
    const Bytes eight(8, 0x55);
    EXPECT_TRUE(Motor_CanFrame::Combine(1, 0xFD, CANCOM_MODE::PARAM_WRITE, 0, eight).has_value());
    // No payload at all is an empty payload.
    EXPECT_EQ(Motor_CanFrame::Combine(1, 0xFD, CANCOM_MODE::DEVICE_ID, 0),
              FromHex("41 54 00 07 E8 0C 00 0D 0A"));
}

TEST(Motor_CanFrameTest, ConstructorsSetUpSendingAndReceivingFrames)
{
    const Motor_CanFrame sending(1, 0xFD, CANCOM_MODE::PARAM_WRITE);
    EXPECT_EQ(sending.Raw, FromHex("41 54 40 07 E8 0C 08 00 00 00 00 00 00 00 00 0D 0A"));
    EXPECT_TRUE(sending.Desc.empty());
    EXPECT_FALSE(sending.Swapped);
    EXPECT_EQ(sending.ToString(), "41544007E80C0800000000000000000D0A");

    const Motor_CanFrame receiving;
    // Without arguments the frame is set up for receiving: Swapped is true, so DevID is taken from
    // the second-lowest identifier byte.
    EXPECT_TRUE(receiving.Swapped);
    EXPECT_TRUE(receiving.Data.empty());
    EXPECT_TRUE(receiving.Raw.empty());
    EXPECT_TRUE(receiving.Desc.empty());
    EXPECT_EQ(receiving.ToString(), "");
}

// ---------------------------------------------------------------------------------------------
// Decoding one buffer

struct GetCase
{
    const char* name;
    const char* buffer;
    // The return value alone does not tell that something was decoded: a buffer of an unsupported
    // size also gives true, with id 0 and length 0.
    bool ok;
    bool isAT;
    std::uint32_t id;
    int len;
    const char* data;
    const char* desc;
};

// The serial identifier is the word shifted right by three: 0x4007E80F becomes 0x0800FD01, the
// same as 0x4007E80C. A declared length has to be at most 8 and leave room for the framing:
// SerialPayloadWouldCoverCrLf holds 11 bytes, while four data bytes need 7 + 4 + 2 = 15. Surplus
// bytes are tolerated, as in SerialDeclaresFewerBytesThanItHolds, where two of eight are returned.
// After a length error the identifier and the declared length are still reported, with an empty
// payload.
const GetCase kGetCases[] = {
    {"Empty", "", false, false, 0, 0, "", "无数据"},
    {"SerialEightBytes", "41 54 40 07 E8 0C 08 01 02 03 04 05 06 07 08 0D 0A", true, true,
     0x0800FD01, 8, "01 02 03 04 05 06 07 08", ""},
    {"SerialNoData", "41 54 00 07 E8 0C 00 0D 0A", true, true, 0x0000FD01, 0, "", ""},
    {"SerialLowBitsOfWordIgnored", "41 54 40 07 E8 0F 00 0D 0A", true, true, 0x0800FD01, 0, "", ""},
    {"SerialAllIdBits", "41 54 FF FF FF FF 00 0D 0A", true, true, 0x1FFFFFFF, 0, "", ""},
    {"SerialDeclaresFewerBytesThanItHolds", "41 54 40 07 E8 0C 02 01 02 03 04 05 06 07 08 0D 0A",
     true, true, 0x0800FD01, 2, "01 02", ""},
    {"SerialLengthByteNine", "41 54 40 07 E8 0C 09 01 02 03 04 05 06 07 08 0D 0A", false, true,
     0x0800FD01, 9, "", "CAN数据长度错误"},
    // Short buffers that declare more payload than they hold: no read past the buffer.
    {"SerialNineBytesClaimingEight", "41 54 40 07 E8 0C 08 0D 0A", false, true, 0x0800FD01, 8, "",
     "CAN数据长度错误"},
    {"SerialPayloadWouldCoverCrLf", "41 54 40 07 E8 0C 04 01 02 0D 0A", false, true, 0x0800FD01, 4,
     "", "CAN数据长度错误"},
    // Sizes outside 9-17 (serial) and 5-13 (plain) are not decoded, and that is no error.
    {"SerialEighteenBytes", "41 54 40 07 E8 0C 09 01 02 03 04 05 06 07 08 09 0D 0A", true, true, 0,
     0, "", ""},
    {"AtCrLfOnly", "41 54 0D 0A", true, true, 0, 0, "", ""},
    {"PlainFourBytes", "08 00 FD 01", true, false, 0, 0, "", ""},
    {"PlainFourteenBytes", "08 00 FD 01 08 01 02 03 04 05 06 07 08 09", true, false, 0, 0, "", ""},
    {"PlainThirteenBytes", "08 00 FD 01 08 11 22 33 44 55 66 77 88", true, false, 0x0800FD01, 8,
     "11 22 33 44 55 66 77 88", ""},
    {"PlainIdNotShiftedNorMasked", "FF 34 56 78 00", true, false, 0xFF345678, 0, "", ""},
    {"PlainClaimingEight", "08 00 FD 01 08 11", false, false, 0x0800FD01, 8, "", "CAN数据长度错误"},
    {"PlainLengthByteNine", "08 00 FD 01 09 01 02 03 04 05 06 07 08", false, false, 0x0800FD01, 9,
     "", "CAN数据长度错误"},
    // "AT" at the start without CR LF at the end is a plain frame: its length byte is 0xE8.
    {"AtWithoutCrLfIsPlain", "41 54 40 07 E8 0C 02 01 02 0D 0B", false, false, 0x41544007, 0xE8, "",
     "CAN数据长度错误"},
    {"CrLfWithoutAtIsPlain", "00 00 00 01 02 AA BB 0D 0A", true, false, 0x00000001, 2, "AA BB", ""},
};

TEST(Motor_CanFrameTest, GetCanFrameDecodesOrFailsCleanly)
{
    for (const GetCase& c : kGetCases)
    {
        SCOPED_TRACE(c.name);
        Motor_CanFrame frame;
        // Outputs start dirty so that clearing them is checked too.
        bool isAT = !c.isAT;
        std::uint32_t id = 0xDEADBEEF;
        int len = -1;
        Bytes data{0x99};
        const Bytes buffer = FromHex(c.buffer);
        EXPECT_EQ(frame.GetCANFrame(buffer, isAT, id, len, data), c.ok);
        EXPECT_EQ(isAT, c.isAT);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(data, FromHex(c.data));
        EXPECT_EQ(frame.Desc, c.desc);
        EXPECT_EQ(frame.Raw, buffer);
        // The identifier fields are left alone.
        EXPECT_EQ(frame.ID, 0u);
        EXPECT_EQ(frame.Type, 0);
    }
}

struct ParseCase
{
    const char* name;
    const char* buffer;
    // Direction of the frame: false puts the lowest identifier byte in DevID and the next one in
    // HostID, true exchanges the two.
    bool swapped;
    std::int32_t devId;
    std::int32_t hostId;
    std::int32_t aux;
    std::int32_t type;
    const char* data;
};

// The first two rows decode one buffer both ways: 0x10100FEC shifted right by three is 0x020201FD,
// so FD and 01 change places between DevID and HostID while type and aux stay 2. In the plain row
// nothing is masked, which lets the type be 0xFF, beyond the 31 that a serial identifier can hold.
const ParseCase kParseCases[] = {
    // A feedback reply from device 1 to host 0xFD with status byte 2: identifier 02 02 01 FD.
    {"ReplySwapped", "41 54 10 10 0F EC 02 7F FF 0D 0A", true, 1, 0xFD, 2, 2, "7F FF"},
    {"ReplyNotSwapped", "41 54 10 10 0F EC 02 7F FF 0D 0A", false, 0xFD, 1, 2, 2, "7F FF"},
    {"RequestNotSwapped", "41 54 40 07 E8 0C 00 0D 0A", false, 1, 0xFD, 0, 8, ""},
    {"UnnamedType21", "41 54 A8 0F F3 FC 00 0D 0A", true, 0xFE, 0x7F, 0x01, 21, ""},
    {"PlainTypeTakesTheWholeTopByte", "FF 12 34 56 01 AB", true, 0x34, 0x56, 0x12, 0xFF, "AB"},
};

TEST(Motor_CanFrameTest, ParseSplitsTheIdentifierByDirection)
{
    for (const ParseCase& c : kParseCases)
    {
        SCOPED_TRACE(c.name);
        Motor_CanFrame frame;
        frame.Swapped = c.swapped;
        ASSERT_TRUE(frame.Parse(FromHex(c.buffer)));
        EXPECT_EQ(frame.DevID, c.devId);
        EXPECT_EQ(frame.HostID, c.hostId);
        EXPECT_EQ(frame.Aux, c.aux);
        EXPECT_EQ(frame.Type, c.type);
        EXPECT_EQ(frame.Data, FromHex(c.data));
        EXPECT_TRUE(frame.Desc.empty());
    }
}

// Encodes and decodes 22 types at each payload length with one reused frame. After the longest
// payload of one type comes the empty one of the next, so bytes left over from an earlier Parse
// would be noticed.
TEST(Motor_CanFrameTest, EveryTypeAndLengthRoundTrips)
{
    Motor_CanFrame frame;
    frame.Swapped = false;
    for (int type = 0; type <= 21; ++type)
    {
        for (std::size_t n = 0; n <= Motor_CanFrame::kMaxDataBytes; ++n)
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " length " << n);
            Bytes data(n);
            for (std::size_t k = 0; k < n; ++k)
            {
                data[k] = static_cast<std::uint8_t>(0xA0 + type + k);
            }
            const Bytes serial =
                Frame(0x40 + type, 0xFD, static_cast<CANCOM_MODE>(type), 0xC3, data);
            ASSERT_TRUE(frame.Parse(serial));
            EXPECT_EQ(frame.ID, Motor_CanFrame::MakeID(0x40 + type, 0xFD, type, 0xC3));
            EXPECT_EQ(frame.DevID, 0x40 + type);
            EXPECT_EQ(frame.HostID, 0xFD);
            EXPECT_EQ(frame.Aux, 0xC3);
            EXPECT_EQ(frame.Type, type);
            EXPECT_EQ(frame.Data, data);
        }
    }
}

TEST(Motor_CanFrameTest, FailedParseLeavesTheErrorAndNoStaleFields)
{
    Motor_CanFrame frame;
    // Fills the fields first; on a fresh frame the zero checks below would prove nothing.
    ASSERT_TRUE(frame.Parse(kFrameA));
    ASSERT_NE(frame.ID, 0u);

    const Bytes lying = FromHex("41 54 40 07 E8 0C 08 0D 0A");
    EXPECT_FALSE(frame.Parse(lying));
    EXPECT_EQ(frame.Desc, "CAN数据长度错误");
    EXPECT_EQ(frame.ToString(), "CAN数据长度错误");
    EXPECT_EQ(frame.Raw, lying);
    EXPECT_EQ(frame.ID, 0u);
    EXPECT_EQ(frame.DevID, 0);
    EXPECT_EQ(frame.Type, 0);
    EXPECT_EQ(frame.Aux, 0);
    EXPECT_TRUE(frame.Data.empty());

    EXPECT_FALSE(frame.Parse(Bytes{}));
    EXPECT_EQ(frame.ToString(), "无数据");
    EXPECT_TRUE(frame.Raw.empty());

    // The next good frame clears the error.
    ASSERT_TRUE(frame.Parse(kFrameEmpty));
    EXPECT_TRUE(frame.Desc.empty());
    EXPECT_EQ(frame.ToString(), "41542007E83C000D0A");
}

// Passes the frame's own members as input. An implementation that cleared or overwrote its outputs
// before it had read the input would lose the bytes here.
TEST(Motor_CanFrameTest, ParseOfItsOwnRawIsSafe)
{
    Motor_CanFrame frame;
    frame.Raw = kFrameA;
    ASSERT_TRUE(frame.Parse(frame.Raw));
    EXPECT_EQ(frame.Raw, kFrameA);
    EXPECT_EQ(frame.Data, FromHex("11 22 33 44 55 66 77 88"));

    // The payload output may be the frame's own Data, holding the bytes to decode.
    bool isAT = false;
    std::uint32_t id = 0;
    int len = 0;
    frame.Data = kFrameB;
    ASSERT_TRUE(frame.GetCANFrame(frame.Data, isAT, id, len, frame.Data));
    EXPECT_EQ(frame.Data, FromHex("01 02 03 04 05 06"));
}

TEST(Motor_CanFrameTest, ResetKeepsHostIdAndDirection)
{
    Motor_CanFrame frame;
    // Gives the fields values that Reset has to remove: device 2, aux 0x80, six data bytes and the
    // raw buffer. Desc is empty after a good Parse, so the next line fills it by hand.
    ASSERT_TRUE(frame.Parse(kFrameB));
    frame.Desc = "x";
    frame.Reset();
    EXPECT_EQ(frame.ID, 0u);
    EXPECT_EQ(frame.DevID, 0);
    EXPECT_EQ(frame.Aux, 0);
    EXPECT_EQ(frame.Type, 0);
    EXPECT_TRUE(frame.Data.empty());
    EXPECT_TRUE(frame.Raw.empty());
    EXPECT_TRUE(frame.Desc.empty());
    EXPECT_EQ(frame.HostID, 0xFD);
    EXPECT_TRUE(frame.Swapped);
}

TEST(Motor_CanFrameTest, ToStringIsDescElseUpperCaseHex)
{
    Motor_CanFrame frame;
    frame.Raw = {0x41, 0x54, 0x0a, 0xbc};
    EXPECT_EQ(frame.ToString(), "41540ABC");
    frame.Desc = "CAN数据长度错误";
    EXPECT_EQ(frame.ToString(), "CAN数据长度错误");
}

// ---------------------------------------------------------------------------------------------
// Cutting a serial read into frames

Bytes Head(const Bytes& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes Tail(const Bytes& bytes, std::size_t from)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

struct UnpackCase
{
    const char* name;
    Bytes read;
    std::vector<Bytes> frames;
};

// The rows pin the scan's rules: 41 54 starts a frame only if the two lowest bits of the
// identifier word are 0, the length is at most 8 and CR LF stands where the length puts it.
// Otherwise the bytes are garbage and the search goes on. An accepted frame is skipped whole.
std::vector<UnpackCase> UnpackCases()
{
    // Data bytes that hold a complete 10-byte frame ending on the outer frame's CR LF: found only
    // by a scan that looks inside a frame it has already taken.
    const Bytes atInData =
        Frame(1, 0xFD, CANCOM_MODE::PARAM_WRITE, 0, FromHex("41 54 00 07 E8 0C 01 99"));
    // A real frame that starts two bytes into a cut-off candidate ("AT AT ... n = 8").
    const Bytes insideCandidate = Frame(0, 1, CANCOM_MODE::DEVICE_ID, 0, {});
    // CutOffCandidateEndsTheScan traced: after the first 41 54 the word is 41 54 00 00 and the
    // length 08, so 17 bytes are wanted while the read has 2 + 9 + 1 = 12. The scan ends there
    // although the inner frame starts at offset 2 with ten bytes left. The split-frame rows show
    // that nothing is carried from one read to the next: kFrameB appears in neither result.
    return {
        {"Empty", {}, {}},
        {"OneByte", FromHex("41"), {}},
        {"OneFrameExactly", kFrameA, {kFrameA}},
        {"BackToBack",
         Concat({kFrameA, kFrameB, kFrameEmpty, kFrameA, FromHex("00")}),
         {kFrameA, kFrameB, kFrameEmpty, kFrameA}},
        {"GarbageBetweenFrames",
         Concat({kFrameA, FromHex("00 13 37"), kFrameB}),
         {kFrameA, kFrameB}},
        {"GarbageAroundAFrame",
         Concat({FromHex("FF 00 41"), kFrameA, FromHex("54 0D 0A 41 54")}),
         {kFrameA}},
        {"AtInsideDataBytes", Concat({atInData, kFrameB}), {atInData, kFrameB}},
        {"GarbageAtLowBitsOne",
         Concat({FromHex("41 54 00 07 E8 0D 00 0D 0A"), kFrameB}),
         {kFrameB}},
        {"GarbageAtLowBitsTwo",
         Concat({FromHex("41 54 00 07 E8 0E 00 0D 0A"), kFrameB}),
         {kFrameB}},
        {"GarbageAtLengthNine",
         Concat({FromHex("41 54 40 07 E8 0C 09 01 02 03 04 05 06 07 08 09 0D 0A"), kFrameB}),
         {kFrameB}},
        {"GarbageAtWithoutCrLf",
         Concat({FromHex("41 54 00 07 E8 0C 00 0D 0B"), kFrameB}),
         {kFrameB}},
        {"FrameThenFirstTenBytesOfAnother", Concat({kFrameA, Head(kFrameA, 10)}), {kFrameA}},
        {"SplitFrameFirstRead", Concat({kFrameA, Head(kFrameB, 5)}), {kFrameA}},
        {"SplitFrameSecondRead", Concat({Tail(kFrameB, 5), kFrameA}), {kFrameA}},
        {"ReadEndingInA", Concat({kFrameA, FromHex("41")}), {kFrameA}},
        {"ReadEndingInGarbageAndA", Concat({kFrameA, FromHex("00 00 41")}), {kFrameA}},
        // A frame is looked for only where at least 10 bytes remain: a frame without data that
        // ends exactly at the end of a read is not found.
        {"NineByteFrameAtEndOfRead", Concat({kFrameA, kFrameEmpty}), {kFrameA}},
        {"NineByteFrameAlone", kFrameEmpty, {}},
        {"NineByteFrameWithOneMoreByte", Concat({kFrameEmpty, FromHex("00")}), {kFrameEmpty}},
        // A candidate that runs past the end ends the scan, even when a frame starts inside it.
        {"CutOffCandidateEndsTheScan",
         Concat({FromHex("41 54"), insideCandidate, FromHex("00")}),
         {}},
        {"CutOffCandidateAfterAFrame",
         Concat({kFrameB, FromHex("41 54 00 07 E8 0C 08 01 02 03 04 05 06")}),
         {kFrameB}},
    };
}

TEST(Motor_CanFrameTest, UnPackAtRecoversTheCompleteFrames)
{
    for (const UnpackCase& c : UnpackCases())
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Motor_CanFrame::UnPackAT(c.read), c.frames);
    }
}

// The debug log of UnPackAT goes to the application log, kept for each test in a temporary folder
// at a fixed time. The test runs on the UI thread, so lines reach the log list directly.
class Motor_CanFrameDebugLogTest : public testing::Test
{
protected:
    // Saves the location before replacing it, then drains events and clears the list so that lines
    // from earlier tests are not counted. Debug is switched on last, when the list is already
    // empty.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldAppPath = App::AppPath();
        m_oldAppName = App::AppName();
        App::SetLocation(m_dir.path(), QStringLiteral("VantriqTest"));
        Global::SetClockForTest([] { return QDateTime(QDate(2024, 3, 14), QTime(9, 5, 3, 120)); });
        QCoreApplication::processEvents();
        Global::LogLines().Clear();
        Global::SetIsDebug(true);
    }

    // Undoes SetUp with debug switched off first, so that no new debug line can arrive between
    // draining the events and clearing the list. The empty function removes the fixed clock.
    void TearDown() override
    {
        Global::SetIsDebug(false);
        QCoreApplication::processEvents();
        Global::LogLines().Clear();
        Global::SetClockForTest({});
        App::SetLocation(m_oldAppPath, m_oldAppName);
    }

    // Removed with its contents when the fixture is destroyed, which comes after TearDown has
    // moved the application location away from it.
    QTemporaryDir m_dir;
    QString m_oldAppPath;
    QString m_oldAppName;
};

TEST_F(Motor_CanFrameDebugLogTest, DroppedTailIsLoggedOnceWithItsSource)
{
    // Four tails that are lost: a cut-off candidate of ten bytes, two stubs too short to examine,
    // and a complete nine-byte frame, one byte below the ten that the scan needs. The frame before
    // the tail is returned all the same.
    const Bytes droppingReads[] = {
        Concat({kFrameA, Head(kFrameA, 10)}),
        Concat({kFrameA, Head(kFrameA, 3)}),
        Concat({kFrameA, FromHex("41")}),
        Concat({kFrameA, kFrameEmpty}),
    };
    for (const Bytes& read : droppingReads)
    {
        Global::LogLines().Clear();
        EXPECT_EQ(Motor_CanFrame::UnPackAT(read), std::vector<Bytes>{kFrameA});
        const QStringList lines = Global::LogLines().Lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("2024-03-14 09:05:03.120 UnPackAT: ")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" [UnPackAT]"))) << lines[0].toStdString();
    }
}

TEST_F(Motor_CanFrameDebugLogTest, CompleteReadsPlainGarbageAndDebugOffLogNothing)
{
    // None of these leaves the start of a frame behind. The garbage in the third read has no 0x41,
    // and the rejected candidate in the fourth lies before a complete frame.
    const Bytes quietReads[] = {
        kFrameA,
        Concat({kFrameA, kFrameB}),
        Concat({kFrameA, FromHex("00 13 37 54 0D 0A")}),
        Concat({FromHex("41 54 00 07 E8 0D 00 0D 0A"), kFrameB}),
    };
    for (const Bytes& read : quietReads)
    {
        EXPECT_FALSE(Motor_CanFrame::UnPackAT(read).empty());
    }
    Global::SetIsDebug(false);
    EXPECT_EQ(Motor_CanFrame::UnPackAT(Concat({kFrameA, Head(kFrameA, 10)})).size(), 1u);
    // The list was not cleared in between, so this one count covers the four quiet reads as well
    // as the one with debug off.
    EXPECT_EQ(Global::LogLines().Count(), 0);
}

} // namespace
