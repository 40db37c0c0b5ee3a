/*
 * Each test starts a writer thread that makes kWrites passes over shared objects, while the test's
 * own thread reads them until the atomic done flag is set. The writer is joined before the closing
 * checks, so those see the last pass and no intermediate one. Several written values follow a
 * pattern, such as a number range or a fixed prefix, by which the reader can tell a proper value
 * from a mixed-up one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/engine/Motor_Data.h"
#include "records/Motor_Parameter.h"

// A writer thread files values while another thread reads the same objects, as the receive
// thread and the UI do. Meant for the ThreadSanitizer build: there it fails on any data race;
// in the other builds it checks that every value read is one that was written.

namespace {

// Below 65536, so every loop index fits the two bytes of a U16 value.
constexpr int kWrites = 5000;

TEST(RecordsConcurrencyTest, RowWrittenByOneThreadWhileAnotherReads)
{
    Motor_Parameter row;
    row.set_Type(DATA_TYPE::U16);
    row.set_ValFmt(QStringLiteral("0"));
    row.set_Unit(QStringLiteral("rpm"));
    std::atomic_bool done{false};

    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i)
        {
            // The index is filed low byte first: the last pass, 4999 or 0x1387, gives 0x87 then
            // 0x13, and the row must end up showing 4999.
            QByteArray piece(2, '\0');
            piece[0] = static_cast<char>(i & 0xFF);
            piece[1] = static_cast<char>((i >> 8) & 0xFF);
            row.ClearBuffData();
            row.AppendBuffData(piece);
            row.Update(row.buffData());
            row.set_Status(i % 2 == 0 ? QString() : QStringLiteral("失败-漏帧"));
            row.set_Invalid(i % 3 == 0);
        }
        done = true;
    });

    int reads = 0;
    // Testing reads forces one full pass even if the writer is done before this loop starts.
    while (!done || reads == 0)
    {
        const std::optional<QString> value = row.Value();
        if (value)
        {
            bool ok = false;
            const int number = value->toInt(&ok);
            // EXPECT and not ASSERT: an ASSERT would return from the test while writer is still
            // joinable, and destroying such a std::thread ends the process.
            EXPECT_TRUE(ok && number >= 0 && number < kWrites) << value->toStdString();
        }
        const std::uint32_t color = row.Color();
        EXPECT_TRUE(color == Motor_Parameter::kColorChanged ||
                    color == Motor_Parameter::kColorUnchanged);
        (void)row.ValueI();
        (void)row.Status();
        (void)row.ToString();
        row.set_ValSet(QString::number(reads)); // the user edits while values arrive
        ++reads;
    }
    writer.join();
    EXPECT_EQ(row.RxCount(), kWrites);
    EXPECT_EQ(row.Value(), QString::number(kWrites - 1));
}

TEST(RecordsConcurrencyTest, RecordsWrittenByOneThreadWhileAnotherReads)
{
    Motor_Data data;
    auto row = std::make_shared<Motor_Parameter>();
    std::atomic_bool done{false};

    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i)
        {
            data.FeedBack.set_Position(i * 0.5);
            data.DevInfo.set_ProdModel(QStringLiteral("M%1").arg(i));
            data.Param.Set.Text.Set(i % 2 == 0 ? QString() : QStringLiteral("修改失败-错帧"));
            data.Param.Set.Result = i % 16;
            data.ParamSDO.Get.Data.Set(QByteArray(4, static_cast<char>(i)));
            data.MotorStatus.FaultRow.Set(i % 2 == 0 ? row : nullptr);
            data.Param.Get.Event.Set();
        }
        done = true;
    });

    while (!done)
    {
        (void)data.FeedBack.Position();
        const QString model = data.DevInfo.ProdModel();
        EXPECT_TRUE(model.isEmpty() || model.startsWith(QLatin1Char('M')));
        (void)data.Param.Set.Text.Get();
        EXPECT_LT(data.Param.Set.Result.load(), 16);
        const QByteArray bytes = data.ParamSDO.Get.Data.Get();
        // The writer stores 4 bytes, so 16 can only be the size held before its first pass.
        EXPECT_TRUE(bytes.size() == 4 || bytes.size() == 16);
        const std::shared_ptr<Motor_Parameter> fault = data.MotorStatus.FaultRow.Get();
        EXPECT_TRUE(fault == nullptr || fault == row);
        data.Param.Get.Event.WaitFor(0);
    }
    writer.join();
    // The last value is 4999 * 0.5 = 2499.5, which binary floating point holds exactly, so
    // comparing with == is sound.
    EXPECT_EQ(data.FeedBack.Position(), (kWrites - 1) * 0.5);
}

} // namespace
