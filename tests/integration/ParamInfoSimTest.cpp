#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "../EngineWait.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "drive/SimParamInfo.h"

// The parameter information upload end to end: the engine asks the simulated drive over a
// pseudo-terminal for its descriptions and rebuilds the servo table from them.

namespace {

using drivesim::DriveSim;
using drivesim::Options;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A drive with three parameters only (for the second, shorter upload), one in each group the
// definitions use.
constexpr const char* kSmallTable = R"sql(
CREATE TABLE "T_ServoParam" ("Code" TEXT, "Name" TEXT, "Type" TEXT, "Prop" TEXT, "Unit" TEXT,
                             "Curr" TEXT, "Max" TEXT, "Min" TEXT);
INSERT INTO "T_ServoParam" VALUES
    ('0x2000', 'Alpha', 'F32', '设定', '', '1.5', '10', '-10'),
    ('0x3000', 'Beta',  'U8',  '只读', '', '3',   '0',  '0'),
    ('0x1000', 'Gamma', 'String', '只读', '', 'abc', '0', '0');
CREATE TABLE "T_SdoParam" ("Index" TEXT, "SubIndex" TEXT, "Name" TEXT, "Type" TEXT, "Prop" TEXT,
                           "Unit" TEXT, "Curr" TEXT, "Max" TEXT, "Min" TEXT);
)sql";

// Frames of the upload of [in] table: per parameter three name pieces, the attributes and two
// (number) or three (text) value pieces.
int UploadFrames(const drivesim::SimParamTable& table)
{
    int frames = 0;
    for (const drivesim::UploadItem& item : drivesim::UploadOrder(table))
    {
        frames += item.Param->IsText() ? 7 : 6;
    }
    return frames;
}

class ParamInfoSimTest : public ::testing::Test
{
protected:
    ParamInfoSimTest()
    {
        driver.OnParamUpdate.Add([this](bool svr, bool sdo) {
            std::lock_guard lock(updatesMutex);
            updates.push_back({svr, sdo});
        });
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                linkUps.fetch_add(1);
            }
        });
    }
    ~ParamInfoSimTest() override { driver.Close(); }

    // Starts a drive (by default one that answers the upload) and returns once the link
    // initialisation, whose upload runs first of all, is over.
    bool Start(Options options = {})
    {
        sim = std::make_unique<DriveSim>(std::move(options));
        const std::string path = sim->Start();
        return !path.empty() &&
               driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                           SerialPort::StopBits::One, SerialPort::Parity::None) &&
               WaitUntil([this] { return linkUps.load() >= 1; });
    }

    std::vector<std::pair<bool, bool>> TakeUpdates()
    {
        std::lock_guard lock(updatesMutex);
        return std::exchange(updates, {});
    }

    // The rows the upload of the drive's own table must give, in order.
    void ExpectTableOf(const drivesim::SimParamTable& table)
    {
        const std::vector<drivesim::UploadItem> order = drivesim::UploadOrder(table);
        const Motor_ParameterSnapshot items = driver.ParamManager().Items();
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
        {
            SCOPED_TRACE(order[i].Param->Name);
            const Motor_Parameter& row = *(*items)[i];
            EXPECT_EQ(row.Code(), order[i].Word);
            EXPECT_EQ(row.Name(), QString::fromStdString(order[i].Param->Name));
            EXPECT_EQ(row.Type(), order[i].Param->Type);
            const int group = order[i].Word >> 12;
            EXPECT_EQ(row.IsReadOnly(), group == 1 || group == 3);
        }
    }

    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
    std::mutex updatesMutex;
    std::vector<std::pair<bool, bool>> updates; // guarded by updatesMutex
    std::atomic<int> linkUps{0};
};

TEST_F(ParamInfoSimTest,
       UploadBuildsTheServoTableFromAnEmptyDatabaseAndAShorterOneLeavesNoStaleRows)
{
    // No definitions are loaded: the link initialisation's upload alone fills the table.
    ASSERT_TRUE(!driver.ParamManager().Items() || driver.ParamManager().Items()->empty());
    ASSERT_TRUE(Start());
    EXPECT_TRUE(driver.Data.ParamInfo.Status().startsWith(QStringLiteral("上传成功!")));
    ExpectTableOf(sim->Motor(drivesim::kDefaultDeviceId)->Params);
    ASSERT_NE(driver.Data.MotorStatus.MechPosRow.Get(), nullptr) << "MechPos found by its name";
    const std::vector<std::pair<bool, bool>> first = TakeUpdates();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), std::make_pair(true, false));

    std::string error;
    const std::optional<drivesim::SimParamTable> small =
        drivesim::SimParamTable::FromSql(kSmallTable, error);
    ASSERT_TRUE(small) << error;
    ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId,
                                 [&](drivesim::SimMotor& m) { m.Params = *small; }));
    ASSERT_TRUE(driver.ReadAllParamInfo());
    ExpectTableOf(*small);
    EXPECT_EQ(driver.Data.MotorStatus.MechPosRow.Get(), nullptr) << "no row of the old table";
    EXPECT_EQ(TakeUpdates(), (std::vector<std::pair<bool, bool>>{{true, false}}));
}

TEST_F(ParamInfoSimTest, ALostFrameIsAFailureAndTheLinkInitialisationShowsIt)
{
    Options options;
    // The attributes of the second parameter: the first, a text, takes frames 0 to 6.
    options.ParamInfoDropFrame = 10;
    ASSERT_TRUE(Start(options));
    EXPECT_EQ(driver.Data.InitState.Color(), Motor_Driver::kInitFailedColor);
    TakeUpdates();
    const auto before = std::make_shared<const Motor_ParameterList>(
        Motor_ParameterList{std::make_shared<Motor_Parameter>()});
    driver.ParamManager().set_Items(before);

    QCoreApplication::processEvents();
    const qsizetype linesBefore = Global::LogLines().Lines().size();
    EXPECT_FALSE(driver.ReadAllParamInfo());
    EXPECT_TRUE(driver.Data.ParamInfo.Status().startsWith(QStringLiteral("上传失败! Err: ")))
        << driver.Data.ParamInfo.Status().toStdString();
    EXPECT_NE(driver.Data.ParamInfo.ErrFlags.load(), 0);
    EXPECT_EQ(TakeUpdates(), (std::vector<std::pair<bool, bool>>{{false, false}}));
    WaitUntil([&] { return Global::LogLines().Lines().size() > linesBefore; }, 2s);
    const QStringList lines = Global::LogLines().Lines().mid(linesBefore);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("获取全部参数信息失败!"));
    }));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("成功!"));
    }));
    // The summary came, with its errors: the table in use stays, and the log says so.
    EXPECT_EQ(driver.ParamManager().Items(), before);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("伺服参数表保持不变"));
    }));
}

TEST_F(ParamInfoSimTest, WithoutSummaryTheUploadFailsAfterItsWaitAndKeepsTheTable)
{
    std::string error;
    const std::optional<drivesim::SimParamTable> table =
        drivesim::SimParamTable::Load(drivesim::DefaultParamSource(), error);
    ASSERT_TRUE(table) << error;
    Options options;
    options.ParamInfoDropFrame = UploadFrames(*table); // the summary
    ASSERT_TRUE(Start(options));
    const auto before = std::make_shared<const Motor_ParameterList>(
        Motor_ParameterList{std::make_shared<Motor_Parameter>()});
    driver.ParamManager().set_Items(before);
    TakeUpdates();
    const Steady::time_point start = Steady::now();
    EXPECT_FALSE(driver.ReadAllParamInfo());
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(Motor_Driver::kParamInfoWaitMs));
    EXPECT_EQ(driver.ParamManager().Items(), before);
    EXPECT_EQ(TakeUpdates(), (std::vector<std::pair<bool, bool>>{{false, false}}));
}

TEST_F(ParamInfoSimTest, ADriveThatNeverAnswersFailsAfterTheFullWaitAndKeepsTheTable)
{
    ASSERT_TRUE(Start());
    const Motor_ParameterSnapshot before = driver.ParamManager().Items();
    sim->SetSilent(true);
    const Steady::time_point start = Steady::now();
    EXPECT_FALSE(driver.ReadAllParamInfo());
    // A slow drive gets the whole wait for its first description.
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(Motor_Driver::kParamInfoWaitMs));
    EXPECT_EQ(driver.ParamManager().Items(), before);
}

} // namespace
