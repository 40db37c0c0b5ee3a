/*
 * Builds raw reply frames by hand, passes them to Motor_Driver::ParseFrames and then reads what
 * was left in Data.ParamInfo. A description reply is judged against the position of the one before
 * it, so the tests seed LastKind, LastIndex, LastGroup and Received before they feed, and a
 * sequence has to be fed in its protocol order. A summary reply compares its counts with Received,
 * adds to ErrFlags and sets Status and DoneEvent. The last test skips the parser: it fills the
 * record directly and checks the rows and the status row pointers that ConvToParmTable makes from
 * it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "device/engine/Motor_Driver.h"

// The parameter information upload: replies fed to the dispatcher directly (no port), the
// decoder's entries, counts and flags, and the table built from a hand-filled record.

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs one upload reply as it would come from drive dev to host 0xFD. The kind of reply travels
// in the status position of the frame, and dev defaults to the id 1 that the parser tests store in
// DevID.
QByteArray Frame(int kind, const Bytes& data, int dev = 1)
{
    const Bytes raw = *Motor_CanFrame::Combine(0xFD, dev, CANCOM_MODE::PARAM_INFO, kind, data);
    // QByteArray copies the bytes here, which is needed because raw ends with this function.
    return QByteArray(reinterpret_cast<const char*>(raw.data()),
                      static_cast<qsizetype>(raw.size()));
}

// A description reply: the parameter word and six payload bytes.
QByteArray Item(int kind, int word, Bytes payload = {})
{
    // Cuts or zero-fills to exactly six bytes. A shorter text gets its terminating zero this way,
    // while a six-letter one such as KpGain fills the piece and finds its zero only in the next
    // one.
    payload.resize(6, 0);
    // Low byte first: 0x2005 goes out as 05 20. The top hex digit selects the group and the rest
    // the index, so this is group 2, index 5, and 0x212C is group 2, index 300.
    Bytes data{static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
    data.insert(data.end(), payload.begin(), payload.end());
    return Frame(kind, data);
}

// Packs the closing reply, kind 9. The counts of groups 0 and 1 take one byte each, those of
// groups 2 and 3 two bytes with the low one first, so 300 is sent as 2C 01. The echo and timer
// bytes sit where a description reply has its parameter word.
QByteArray Summary(int echo, int timer, int c0, int c1, int c2, int c3)
{
    return Frame(9, {static_cast<std::uint8_t>(echo), static_cast<std::uint8_t>(timer),
                     static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c1),
                     static_cast<std::uint8_t>(c2), static_cast<std::uint8_t>(c2 >> 8),
                     static_cast<std::uint8_t>(c3), static_cast<std::uint8_t>(c3 >> 8)});
}

// The terminating zero is left out; Item's padding supplies it where the text leaves room.
Bytes Ascii(const char* text)
{
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// Returns what ParseFrames returns, which the tests use as the number of frames taken: a dropped
// frame adds nothing.
int Feed(Motor_Driver& driver, const QByteArray& bytes)
{
    return driver.ParseFrames(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size())));
}

// The expected and seeded flag words are plain ints, so a flag must be cast before it can be used
// as one.
constexpr int F(FLAG_PARA_ERROR flag)
{
    return static_cast<int>(flag);
}

// Position of the previous reply in the order kind, index, group: {8, 4, 2} means kind 8 of index
// 4 in group 2.
struct Last
{
    int kind, index, group;
};

// Each case runs on its own driver: position and counts are seeded, the frames are fed, then the
// taken frames, flags, counts and entries are compared. ErrFlags is compared as a whole, so an
// additional flag fails a case as much as a missing one.
TEST(ParamInfoParserTest, RepliesFillEntriesCountsAndFlags)
{
    using Info = Motor_CmdParamInfo;
    struct Case
    {
        const char* name;
        Last last;                   // the previous reply's position
        std::array<int, 4> received; // counts before
        std::vector<QByteArray> frames;
        int decoded; // frames the dispatcher took
        int flags;
        std::array<int, 4> receivedAfter;
        // Left null where the flags and counts already tell the result.
        std::function<void(const Info&)> check;
    };
    // Kinds 0 to 2 carry the name, 3 the attributes, 4 and 5 a number, 6 to 8 a text. A reply
    // whose predecessor in that order was lost sets ITEM, such as kind 4 straight after kind 2.
    // The four counts belong to WStr, RStr, WParm and RParm. In these cases a count rises when the
    // reply's index equals it: index 5 at count 5 gives 6, while index 3 at count 1 is a gap, sets
    // POINT_CONT and leaves 1.
    const Case cases[] = {
        {"a name in three pieces, the first reply counting the item",
         {8, 4, 2},
         {0, 0, 5, 0},
         {Item(0, 0x2005, Ascii("KpGain")), Item(1, 0x2005), Item(2, 0x2005)},
         3,
         0,
         {0, 0, 6, 0},
         [](const Info& info) { EXPECT_EQ(info.WParm[5].Name, QStringLiteral("KpGain")); }},
        {"a second piece without a first",
         {3, 0, 0},
         {1, 0, 0, 0},
         {Item(1, 0x0000)},
         1,
         F(FLAG_PARA_ERROR::ITEM),
         {1, 0, 0, 0},
         nullptr},
        {"attributes of a writable number",
         {2, 0, 2},
         {0, 0, 0, 0},
         {Item(3, 0x2000, {0x9C, 0xFF, 100, 0, 2, 0x46})},
         1,
         0,
         {0, 0, 1, 0},
         [](const Info& info) {
             const Motor_ParamInfo& e = info.WParm[0];
             // Bytes 9C FF are -100 as a signed 16-bit number, low byte first, and the fifth byte
             // is a power of ten: -100 * 10^2 = -10000, and 100 * 10^2 = 10000 for the maximum.
             EXPECT_EQ(e.Minimum, -10000.0);
             EXPECT_EQ(e.Maximum, 10000.0);
             EXPECT_EQ(e.Type, DATA_TYPE::F32);
             // The single last byte, 0x46, yields both the type and the permission.
             EXPECT_EQ(e.Perm, 2);
             EXPECT_EQ(e.Code, 0x2000);
         }},
        {"attributes with a negative exponent",
         {2, 0, 2},
         {0, 0, 1, 0},
         {Item(3, 0x2000, {0x9C, 0xFF, 100, 0, 0xFE, 0x46})},
         1,
         0,
         {0, 0, 1, 0},
         [](const Info& info) {
             // The exponent byte is signed: 0xFE is -2, so -100 * 10^-2 = -1.
             EXPECT_EQ(info.WParm[0].Minimum, -1.0);
             EXPECT_EQ(info.WParm[0].Maximum, 1.0);
         }},
        {"an index beyond its group",
         {0, 300, 2},
         {0, 0, 400, 0},
         {Item(1, 0x212C)},
         1,
         F(FLAG_PARA_ERROR::NUM),
         {0, 0, 400, 0},
         nullptr},
        {"a number for a text group",
         {3, 0, 0},
         {1, 0, 0, 0},
         {Item(4, 0x0000, {1, 0, 0, 0})},
         1,
         F(FLAG_PARA_ERROR::ITEM_MATCH),
         {1, 0, 0, 0},
         [](const Info& info) { EXPECT_EQ(info.WStr[0].Code, 0); }},
        {"a group above 3 is dropped",
         {8, 1, 1},
         {0, 0, 0, 0},
         {Item(0, 0x4001)},
         0,
         0,
         {0, 0, 0, 0},
         nullptr},
        {"a skipped index",
         {8, 1, 0},
         {1, 0, 0, 0},
         {Item(0, 0x0003)},
         1,
         F(FLAG_PARA_ERROR::POINT_CONT),
         {1, 0, 0, 0},
         nullptr},
        {"a continuation of another index",
         {0, 1, 2},
         {0, 0, 5, 0},
         {Item(1, 0x2002)},
         1,
         F(FLAG_PARA_ERROR::POINT),
         {0, 0, 5, 0},
         nullptr},
        {"a continuation in another group",
         {0, 2, 3},
         {0, 0, 5, 0},
         {Item(1, 0x2002)},
         1,
         F(FLAG_PARA_ERROR::TYPE),
         {0, 0, 5, 0},
         nullptr},
        {"an unknown kind",
         {8, 0, 2},
         {0, 0, 1, 0},
         {Item(10, 0x2000)},
         1,
         F(FLAG_PARA_ERROR::NO_TYPE),
         {0, 0, 1, 0},
         nullptr},
        {"a name without its zero changes nothing",
         {8, 4, 2},
         {0, 0, 5, 0},
         {Item(0, 0x2005, Ascii("ABCDEF")), Item(1, 0x2005, Ascii("GHIJKL")),
          Item(2, 0x2005, Ascii("MNOPQR"))},
         2,
         0,
         {0, 0, 6, 0},
         [](const Info& info) {
             // Eighteen letters fill all three pieces and leave no terminating zero, so the third
             // reply is not taken and no part of the name is stored. The item stays counted
             // because the first piece already did that.
             EXPECT_EQ(info.WParm[5].Name, QString());
             EXPECT_EQ(info.LastKind.load(), 1) << "the dropped reply left no position";
         }},
        {"a text value of a text group",
         {3, 0, 1},
         {0, 1, 0, 0},
         {Item(6, 0x1000, Ascii("V1.2.3")), Item(7, 0x1000, Ascii("-beta")), Item(8, 0x1000)},
         3,
         0,
         {0, 1, 0, 0},
         [](const Info& info) {
             // Six letters fill the first piece, and the padding after -beta ends the text.
             EXPECT_EQ(info.RStr[0].Text, QStringLiteral("V1.2.3-beta"));
             EXPECT_EQ(info.RStr[0].Type, DATA_TYPE::STR);
             EXPECT_EQ(info.RStr[0].Code, 0x1000);
         }},
        {"a text value for a number group",
         {7, 0, 2},
         {0, 0, 1, 0},
         {Item(8, 0x2000)},
         1,
         F(FLAG_PARA_ERROR::ITEM_MATCH),
         {0, 0, 1, 0},
         nullptr},
        // Without its attributes a value would be read as whatever type the entry had.
        {"a value whose attributes were lost",
         {2, 0, 2},
         {0, 0, 1, 0},
         {Item(4, 0x2000, {0x00, 0x00, 0xC0, 0x3F, 0, 0})},
         1,
         F(FLAG_PARA_ERROR::ITEM),
         {0, 0, 1, 0},
         [](const Info& info) { EXPECT_EQ(info.WParm[0].Code, 0); }},
        {"attributes whose name was lost",
         {8, 0, 2},
         {0, 0, 1, 0},
         {Item(3, 0x2000)},
         1,
         F(FLAG_PARA_ERROR::ITEM),
         {0, 0, 1, 0},
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Motor_Driver driver;
        // Frame sends from drive 1 by default; with another id here the replies would not be
        // filed.
        driver.DevID.store(1);
        Info& info = driver.Data.ParamInfo;
        // The position must be set before the first frame is fed, since that frame is judged
        // against it and the replies taken move it on.
        info.LastKind = c.last.kind;
        info.LastIndex = c.last.index;
        info.LastGroup = c.last.group;
        for (std::size_t g = 0; g < 4; ++g)
        {
            info.Received[g] = c.received[g];
        }
        int decoded = 0;
        for (const QByteArray& frame : c.frames)
        {
            decoded += Feed(driver, frame);
        }
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(info.ErrFlags.load(), c.flags);
        for (std::size_t g = 0; g < 4; ++g)
        {
            EXPECT_EQ(info.Received[g].load(), c.receivedAfter[g]) << "group " << g;
        }
        // An empty std::function throws when called.
        if (c.check)
        {
            c.check(info);
        }
    }
}

TEST(ParamInfoParserTest, NumbersConvertFromTheBytesTheirTypeNeedsAndNeverFromFewer)
{
    Motor_Driver driver;
    driver.DevID.store(1);
    Motor_CmdParamInfo& info = driver.Data.ParamInfo;
    info.LastKind = 2; // each value follows its name and attributes
    // A 4-byte float converts at the first value piece.
    Feed(driver, Item(3, 0x2000, {0, 0, 0, 0, 0, static_cast<std::uint8_t>(DATA_TYPE::F32)}));
    // 00 00 C0 3F is the float 1.5 with its low byte first. AA BB lie beyond the four bytes an F32
    // needs and must not affect the value.
    Feed(driver, Item(4, 0x2000, {0x00, 0x00, 0xC0, 0x3F, 0xAA, 0xBB}));
    EXPECT_EQ(info.WParm[0].Value, 1.5);
    EXPECT_EQ(info.WParm[0].ValueText, QStringLiteral("1.5"));
    // An 8-byte number: six bytes are too few (not zero-padded); the second piece completes it.
    info.LastKind = 2;
    // The attribute reply has to come before the value: it gives the entry the type by which the
    // value bytes are read.
    Feed(driver, Item(3, 0x3000, {0, 0, 0, 0, 0, static_cast<std::uint8_t>(DATA_TYPE::U64)}));
    Feed(driver, Item(4, 0x3000, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Filled up with zeros, these six bytes would read as 1, a plausible but wrong number.
    EXPECT_EQ(info.RParm[0].ValueText, QString()) << "six bytes of a U64 are no value";
    // Two more bytes complete the eight: 01 00 00 00 00 00 00 01, low byte first, is 2^56 + 1 =
    // 72057594037927937. The four FF bytes are surplus. As a double the expected literal rounds to
    // 2^56.
    Feed(driver, Item(5, 0x3000, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(info.RParm[0].Value, 72057594037927937.0);
    EXPECT_EQ(info.ErrFlags.load(), 0);
}

// Received is fixed at 1, 2, 3, 4, so the summary alone decides which groups differ. A mismatch is
// added to the flags collected earlier, and the status names the flags that are set.
TEST(ParamInfoParserTest, TheSummaryDecidesTheStatusFromEveryError)
{
    struct Case
    {
        const char* name;
        int earlierFlags;
        QByteArray summary;
        QString status;
    };
    const Case cases[] = {
        // timerNum 0x50 must not be read as a group above 3.
        {"counts agree", 0, Summary(3, 0x50, 1, 2, 3, 4),
         QStringLiteral("上传成功! echoNum:3 timerNum:80 wSTR:1 rSTR:2 wParm:3 rParm:4")},
        {"group 3 count differs", 0, Summary(3, 0x50, 1, 2, 3, 5),
         QStringLiteral("上传失败! Err: READ_PARA_NUM_MATCH")},
        {"counts agree but a piece was lost", F(FLAG_PARA_ERROR::ITEM), Summary(0, 0, 1, 2, 3, 4),
         QStringLiteral("上传失败! Err: ITEM")},
        {"two counts differ", 0, Summary(0, 0, 0, 2, 300, 4),
         QStringLiteral("上传失败! Err: WRITE_STR_NUM_MATCH, WRITE_PARA_NUM_MATCH")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Motor_Driver driver;
        driver.DevID.store(1);
        Motor_CmdParamInfo& info = driver.Data.ParamInfo;
        const std::array<int, 4> received{1, 2, 3, 4};
        for (std::size_t g = 0; g < 4; ++g)
        {
            info.Received[g] = received[g];
        }
        info.ErrFlags = c.earlierFlags;
        info.LastKind = 5;
        info.LastIndex = 7;
        ASSERT_EQ(Feed(driver, c.summary), 1);
        EXPECT_EQ(info.Status(), c.status);
        // Set for a failed upload too, so a waiting caller is released either way.
        EXPECT_TRUE(info.DoneEvent.WaitFor(0));
        EXPECT_EQ(info.LastKind.load(), 5) << "the summary is no item";
        EXPECT_EQ(info.LastIndex.load(), 7);
        // Success and an empty flag word go together: count mismatches found by the summary itself
        // must also end up in ErrFlags.
        EXPECT_EQ(info.ErrFlags.load() == 0, c.status.startsWith(QStringLiteral("上传成功")));
    }
}

TEST(ParamInfoParserTest, ReplyFromAnotherDriveIsNotTaken)
{
    Motor_Driver driver;
    driver.DevID.store(1);
    // From drive 1 this summary would set DoneEvent, and the name piece below, group 2 index 0,
    // would raise Received[2] to 1.
    Feed(driver, Frame(9, {0, 0, 0, 0, 0, 0, 0, 0}, 2));
    Feed(driver, Frame(0, {0x00, 0x20, 'A', 0, 0, 0, 0, 0}, 2));
    EXPECT_FALSE(driver.Data.ParamInfo.DoneEvent.WaitFor(0));
    EXPECT_EQ(driver.Data.ParamInfo.Received[2].load(), 0);
}

Motor_ParamInfo Entry(int code, const char* name, DATA_TYPE type = DATA_TYPE::F32)
{
    Motor_ParamInfo e;
    e.Code = code;
    e.Name = QString::fromLatin1(name);
    e.Type = type;
    e.Minimum = -1;
    e.Maximum = 2;
    return e;
}

// The record is filled with gaps: WStr[0] and WParm[0] have code 0 and must give no row. Rows come
// out in group order, WStr, RStr, WParm, RParm, and by index within a group.
TEST(ConvToParmTableTest, RowsFromTheUploadWithPropertiesDictionaryAndRunDataRows)
{
    Motor_Driver driver;
    Motor_CmdParamInfo& info = driver.Data.ParamInfo;
    info.WStr[1] = Entry(0x0001, "Alias", DATA_TYPE::STR);
    info.RStr[0] = Entry(0x1000, "FwVer", DATA_TYPE::STR);
    info.WParm[0] = Entry(0, "NoCode"); // never described: left out
    for (int i = 1; i <= 5; ++i)
    {
        info.WParm[static_cast<std::size_t>(i)] = Entry(0x2000 + i, "");
    }
    info.WParm[1].Name = QStringLiteral("Kp");
    info.RParm[0] = Entry(0x3000, "FaultSta ", DATA_TYPE::U32);
    info.RParm[1] = Entry(0x3001, "MechPos");
    info.RParm[2] = Entry(0x3002, "mechpos");
    // Decides how the writable numbers are labelled: indices 1 to 3 come out as 配置, 4 and 5 as 设定.
    info.EchoNum = 3;
    driver.ParamManager().set_Dicts(std::make_shared<const Dict_ParameterList>(Dict_ParameterList{
        {QStringLiteral("Kp"), QStringLiteral("比例增益"), QStringLiteral("-"),
         QStringLiteral("速度环")},
        {QStringLiteral("Kp"), QStringLiteral("second"), QString(), QString()},
    }));
    // Stands for a row of an earlier table. No entry filled in above belongs to WarnRow, so the
    // conversion has to clear the pointer rather than leave it.
    const auto stale = std::make_shared<Motor_Parameter>();
    driver.Data.MotorStatus.WarnRow.Set(stale);

    const Motor_ParameterList rows = driver.ConvToParmTable();

    struct Expected
    {
        const char* sCode;
        const char* prop;
        const char* dataType;
    };
    const Expected expected[] = {
        {"0x0001", "读写", "STR"}, {"0x1000", "只读", "STR"}, {"0x2001", "配置", "F32"},
        {"0x2002", "配置", "F32"}, {"0x2003", "配置", "F32"}, {"0x2004", "设定", "F32"},
        {"0x2005", "设定", "F32"}, {"0x3000", "只读", "U32"}, {"0x3001", "只读", "F32"},
        {"0x3002", "只读", "F32"},
    };
    // Stops here on a wrong count, because the loop and the fixed positions below index into rows.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->sCode(), QString::fromLatin1(expected[i].sCode));
        EXPECT_EQ(rows[i]->Prop(), QString::fromUtf8(expected[i].prop));
        EXPECT_EQ(rows[i]->DataType(), QString::fromLatin1(expected[i].dataType));
        EXPECT_FALSE(rows[i]->Value()) << "no value before the first read";
    }
    EXPECT_EQ(rows[2]->Code(), 0x2001) << "the group bits stay in the code";
    EXPECT_EQ(rows[2]->Desc(), QStringLiteral("比例增益")) << "the first dictionary match";
    EXPECT_EQ(rows[2]->Group(), QStringLiteral("速度环"));
    EXPECT_EQ(rows[3]->Desc(), QString()) << "no dictionary entry";
    EXPECT_EQ(rows[2]->Minimum(), -1.0);
    EXPECT_EQ(rows[2]->Maximum(), 2.0);
    EXPECT_EQ(driver.Data.MotorStatus.FaultRow.Get(), rows[7]) << "name trimmed, lower-cased";
    EXPECT_EQ(driver.Data.MotorStatus.MechPosRow.Get(), rows[9]) << "the last match wins";
    EXPECT_EQ(driver.Data.MotorStatus.WarnRow.Get(), nullptr) << "no row of the old table";
}

} // namespace
